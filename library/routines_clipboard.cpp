// read-clipboard and write-clipboard: values to and from the clipboard's formats (platform/clipboard.h).
#include <cstring>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/file.h"
#include "datatypes/image.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "library/routines.h"
#include "platform/clipboard.h"
#include "platform/os.h"
#include "runtime/error.h"
#include "runtime/image_store.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace oka::library {

namespace {

namespace clipboard = platform::clipboard;
using clipboard::Entry;
using clipboard::Format;

// Reads the text as UTF-8 into a new node and gives the cell the type asked for, String or File.
// Returning the cell lets a caller make and append a value in one expression.
Cell* text_at(Cell* cell, Type type, const std::string& text) {
    Node node = unicode::load_utf8_new(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    *cell = Cell::of(type).set_node(node);
    return cell;
}

// The files as a block of file! values, made in `cell`.
void files_at(Cell* cell, const std::vector<uint8_t>& uri_list) {
    // The block grows in a pushed cell and is copied to the result at the end. Each path's
    // temporary cell is popped once appended, so the stack leaves at the height it had.
    Cell* files = block::make_at(stack::push_next(), 4);
    for (const std::string& path : clipboard::files_of(uri_list))
        block::rs_append(*files, *text_at(stack::push_next(), Type::File, path)), stack::pop(1);
    *cell = *files;
    stack::pop(1);
}

// An image of the process's own pixels format: width, height, then the pixels.
void pixels_at(Cell* cell, const std::vector<uint8_t>& bytes) {
    uint32_t size[2] = {0, 0};
    if (bytes.size() >= 8) std::memcpy(size, bytes.data(), 8);
    // The pixel bytes must match the size exactly, at 4 bytes a pixel: 2 by 3 needs 8 + 24 = 32
    // bytes. With fewer than 8 bytes the size stays 0 by 0 and the unsigned subtraction wraps to a
    // huge number, so the answer is none.
    if (!os_image::fits_q(size[0], size[1]) || bytes.size() - 8 != uint64_t(size[0]) * size[1] * 4)
        return (void)none::make_at(cell);
    image::make_from_argb(cell, size[0], size[1], bytes.data() + 8);
}

void value_at(Cell* cell, const Entry& entry) {
    switch (entry.format) {
    case Format::text: text_at(cell, Type::String, std::string(entry.bytes.begin(), entry.bytes.end())); break;
    case Format::files: files_at(cell, entry.bytes); break;
    case Format::pixels: pixels_at(cell, entry.bytes); break;
    // Bytes that hold no image make load_binary answer none, which then becomes the result. The
    // two cells pushed on the way are popped only after the copy.
    default:  // an image file
        *cell = *image::load_binary(*binary::load(entry.bytes.data(), uint32_t(entry.bytes.size())));
        stack::pop(2);
    }
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// With the current directory /home/u, a/b becomes /home/u/a/b; steps such as .. are kept as they
// are.
std::string absolute(std::string path) {
    if (path.starts_with('/')) return path;
    std::string folder = platform::get_current_dir();
    if (!folder.ends_with('/')) folder += '/';
    return folder + path;
}

// Starts at the block's current position, not its beginning. The first value that is neither a
// file nor a string raises the error.
std::vector<std::string> paths_of(const Cell& block) {
    std::vector<std::string> paths;
    uint32_t length = block::rs_length_q(block);
    for (uint32_t i = block.head(); i < length; i++) {
        const Cell& value = *block::rs_abs_at(block, i);
        if (!value.is(Type::File) && !value.is(Type::String)) fire(Err::script_invalid_arg, &value);
        paths.push_back(absolute(file::os_path_checked(value)));
    }
    return paths;
}

// An image as PNG bytes and as the process's own pixels; nothing for an image without pixels.
std::vector<Entry> image_entries(const Cell& image) {
    if (image::pixel_count(image) == 0) return {};
    std::vector<uint8_t> png = binary::encode(image::encode(image, int(image::Container::png)), -1, {});
    // The PNG bytes are already copied into the vector, so the encoded cell can go.
    stack::pop(1);
    uint32_t size[2] = {image::width_of(image), image::height_of(image)};
    // Same layout as pixels_at reads: 8 bytes of width and height, then the pixels.
    std::vector<uint8_t> pixels(8);
    std::memcpy(pixels.data(), size, 8);
    os_image::Lock lock(image::pixels_of(image), false);
    auto words = reinterpret_cast<const uint8_t*>(lock.pixels().data());
    pixels.insert(pixels.end(), words, words + lock.pixels().size_bytes());
    return {{Format::png, std::move(png)}, {Format::pixels, std::move(pixels)}};
}

std::vector<Entry> entries_of(const Cell& value) {
    switch (value.type()) {
    case Type::None: return {};
    case Type::String: return {{Format::text, bytes_of(binary::utf8_of(value))}};
    case Type::Block: return {{Format::files, clipboard::uri_list_of(paths_of(value))}};
    case Type::Image: return image_entries(value);
    default: fire(Err::script_invalid_arg, &value);
    }
}

}  // namespace

// false when the clipboard cannot be reached, none when it holds none of the formats.
void read_clipboard_r(Cell* arguments) {
    clipboard::Content content = clipboard::read();
    if (!content.reached) return (void)logic::make_at(arguments, false);
    if (!content.entry) return (void)none::make_at(arguments);
    value_at(arguments, *content.entry);
}

// The entries are complete before the clipboard is touched, so an invalid value raises its error
// with nothing written.
void write_clipboard_r(Cell* arguments) { logic::make_at(arguments, clipboard::write(entries_of(arguments[0]))); }

}  // namespace oka::library
