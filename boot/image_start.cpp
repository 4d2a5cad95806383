#include "boot/image_start.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "boot/boot.h"
#include "boot/heap_image.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/virtual_memory.h"
#include "runtime/collector.h"
#include "runtime/image_state.h"

namespace oka::boot {

namespace {

heap_image::Stamp this_build() {
    return {platform::program_build_id(), platform::page_size(), platform::kSpaceAddress};
}

// The image's file opened for reading, or why what bears its name is no image. Only a regular file is
// one: the file is opened without waiting (a FIFO's open waits for a writer), then asked what it is.
// `fd` is -1 when there is no image; `refusal` is then empty when nothing bears the name at all.
struct ImageFile {
    int fd = -1;
    std::string refusal;
};

// Why the image's path could not be opened: "" when nothing bears that name.
std::string why_unopened(const std::string& path, int error) {
    struct stat about;
    if (error == ENOENT) return lstat(path.c_str(), &about) == 0 ? "a link to a missing file" : "";
    if (error == ELOOP) return "a loop of symbolic links";
    if (stat(path.c_str(), &about) == 0 && !S_ISREG(about.st_mode)) return "not a regular file";  // a socket
    return "cannot be read: " + platform::error_text(error);
}

ImageFile open_image_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {-1, why_unopened(path, errno)};
    struct stat about;
    if (fstat(fd, &about) == 0 && S_ISREG(about.st_mode)) return {fd, ""};  // reads of it never wait
    close(fd);
    return {-1, "not a regular file"};
}

// Fills `into` with the bytes of `fd` from `at`: false when the file gives fewer. Read, not mapped:
// the file may be rewritten while start-up reads it, and a mapped page that a truncation takes away
// faults, where a read only comes up short.
bool read_exactly(int fd, uint64_t at, std::span<uint8_t> into) {
    for (size_t done = 0; done < into.size();) {
        ssize_t got = pread(fd, into.data() + done, into.size() - done, off_t(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// The image's file as heap_image::check reads it.
heap_image::File image_in(int fd) {
    struct stat about;
    uint64_t size = fstat(fd, &about) == 0 ? uint64_t(about.st_size) : 0;
    return {size, [fd](uint64_t at, std::span<uint8_t> into) { return read_exactly(fd, at, into); }};
}

void refuse(const std::string& reason) {
    std::string line = heap_image::refusal_line(reason);
    std::fputs(line.c_str(), stderr);
}

std::vector<platform::CommittedRange> as_committed(const std::vector<heap_image::Range>& ranges) {
    std::vector<platform::CommittedRange> committed;
    for (const heap_image::Range& r : ranges) committed.push_back({r.offset, r.bytes});
    return committed;
}

// The image's runs of pages where they lie in the language memory.
std::vector<std::span<const uint8_t>> pages_in_place(const heap_image::Contents& contents) {
    std::vector<std::span<const uint8_t>> pages;
    for (const heap_image::Range& run : contents.runs)
        pages.emplace_back(reinterpret_cast<const uint8_t*>(platform::kSpaceAddress + run.offset), run.bytes);
    return pages;
}

void give_up_ranges(const std::vector<heap_image::Range>& ranges) {
    for (const heap_image::Range& r : ranges) platform::free_virtual(r.offset);
}

// The image's pages read straight into their ranges and checked there; "" when they are those it
// was written with.
std::string read_into_place(int fd, const heap_image::Contents& contents) {
    if (!platform::commit_from_file(as_committed(contents.ranges), as_committed(contents.runs), fd, contents.pages_at))
        return "its pages could not be read into the language memory";
    std::string damage = heap_image::check_pages(contents, pages_in_place(contents));
    if (!damage.empty()) give_up_ranges(contents.ranges);
    return damage;
}

// What an image read into the language memory leaves for putting back its C++ state: its ranges and
// the pieces of that state, read out of the file, which is closed before the language thread starts.
struct ImageRead {
    std::vector<heap_image::Range> ranges;
    std::vector<image_state::Bytes> pieces;
};
std::optional<ImageRead> image_read;

// Reads the image in `fd` into the language memory and keeps the pieces of its C++ state for
// start_from_heap_image: "" when it did, else why the image is refused.
std::string read_image(int fd) {
    auto checked = heap_image::check(image_in(fd), this_build());
    if (auto* reason = std::get_if<std::string>(&checked)) return *reason;
    auto& contents = std::get<heap_image::Contents>(checked);
    std::string damage = read_into_place(fd, contents);
    if (damage.empty()) image_read = ImageRead{std::move(contents.ranges), std::move(contents.pieces)};
    return damage;
}

}  // namespace

std::string heap_image_path() { return platform::program_path() + ".heap"; }

std::string write_heap_image(const std::string& path) {
    if (platform::program_build_id() == 0) return "no heap image: the program has no build ID to stamp it with";
    collector::do_cycle();
    std::vector<image_state::Bytes> saved = image_state::save();
    std::vector<std::span<const uint8_t>> pieces(saved.begin(), saved.end());
    std::vector<heap_image::Range> ranges;
    for (const platform::CommittedRange& r : platform::committed_ranges()) ranges.push_back({r.offset, r.bytes});
    std::vector<uint8_t> image =
        heap_image::write(this_build(), ranges, reinterpret_cast<const uint8_t*>(platform::kSpaceAddress), pieces);
    // Written beside the image it replaces, which it takes the place of whole: a program starting
    // meanwhile reads the old image or the new one, never one half written.
    platform::NewFile file;
    bool written = file.open(path.c_str()) == 0 &&
                   platform::write_data(file.fd(), image.data(), image.size()) == int64_t(image.size()) &&
                   file.finish() == 0;
    return written ? "" : "cannot write " + path;
}

bool read_heap_image() {
    const char* wanted = platform::get_env("OKA_HEAP_IMAGE");
    if (wanted && std::strcmp(wanted, "off") == 0) return false;
    if (platform::program_build_id() == 0) return false;
    ImageFile image = open_image_file(heap_image_path());
    if (!image.refusal.empty()) refuse(image.refusal);
    if (image.fd < 0) return false;
    std::string refusal = read_image(image.fd);
    close(image.fd);
    if (!refusal.empty()) refuse(refusal);
    return refusal.empty();
}

bool start_from_heap_image() {
    if (!image_read) return false;
    ImageRead read = std::move(*image_read);
    image_read.reset();
    std::vector<std::span<const uint8_t>> pieces(read.pieces.begin(), read.pieces.end());
    if (!image_state::fits(pieces)) {
        give_up_ranges(read.ranges);
        refuse("its C++ state is laid out otherwise");
        return false;
    }
    image_state::restore(pieces);
    install_routine_tables();
    return true;
}

}  // namespace oka::boot
