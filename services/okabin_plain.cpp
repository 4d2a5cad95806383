// The OKABIN plain record form: every record a sequence of 32-bit little-endian words starting with a
// header word (the type id in bits 0-7, marks and small fields in the others), byte data padded to
// whole words, 64-bit floats aligned to 8 bytes of the records by a zero padding word.
#include <algorithm>
#include <bit>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/native.h"
#include "datatypes/tuple.h"
#include "runtime/error.h"
#include "runtime/registry.h"
#include "services/okabin_internal.h"
#include "services/okabin_values.h"

namespace oka::okabin {

namespace {

// The header word's marks and fields besides the type id (bits 0-7) and the new line (bit 31).
constexpr uint32_t kReference = 1u << 19;
constexpr uint32_t kNegative = 1u << 22;  // money!
constexpr uint32_t kNegated = 1u << 23;   // bitset!
constexpr uint32_t kHandlers = 1u << 24;  // object!
constexpr uint32_t kBare = 1u << 25;      // a word bound to the global context; in the boot data, a set-word record
constexpr uint32_t kKindShift = 26;       // context!: the kind in bits 26-27, then self, on the stack, values follow
constexpr uint32_t kSelf = 1u << 28;
constexpr uint32_t kOnStack = 1u << 29;
constexpr uint32_t kValuesFollow = 1u << 30;
constexpr uint32_t kNewLine = 1u << 31;
constexpr uint32_t kSizeShift = 8;          // the unit size of byte data, a tuple's length
constexpr uint32_t kPathMark = 255;         // before a path; as a type id, a bare reference
constexpr uint32_t kNoRoot = uint32_t(-1);  // a boot word bound to the global context

// The shift binds before the mask, so bits 8-15 come out as a number: a header with 0x400 set
// there gives 4.
uint32_t size_field(uint32_t header) { return header >> kSizeShift & 0xFF; }

// ---- reading ----

// A count of items of at least `unit` bytes each, which must fit in what is left.
uint32_t count(Input& in, uint32_t unit) {
    // The position is kept before the read, so a fault points at the count word. Dividing what is
    // left avoids a 32-bit product that wraps: n = 0x40000000 with a unit of 4 would multiply to 0
    // and pass. Callers size vectors by the result, so the test has to come first.
    const uint8_t* at = in.pos;
    uint32_t n = in.u32();
    if (n > in.left() / unit) in.fail(at);
    return n;
}

// The mark, the length and the indexes of a reference path.
Cell referenced(Input& in, const Record& r, bool marked) {
    // `marked` tells whether the path mark is still ahead. read_record passes false, because the
    // mark was the header it has just consumed; the other callers pass true.
    const uint8_t* at = in.pos;
    if (marked && in.u32() != kPathMark) in.fail(at);
    uint32_t n = count(in, 4);
    // A path without indexes would make resolve return the target block itself, so at least one is
    // required.
    if (n < 1) in.fail(at);
    std::vector<uint32_t> path(n);
    for (uint32_t& index : path) index = in.u32();
    return resolve(in, path, r.at);
}

// Past byte data and its padding to a whole word of the records.
void skip_bytes(Input& in, size_t n) {
    // The n bytes must already be known to lie in the input, as the position moves over them
    // without a need() call. Padding is measured from the start of the records, not from the
    // memory address: 5 bytes at offset 8 end at 13, so 3 more are skipped to reach 16.
    in.pos += n;
    size_t odd = size_t(in.pos - in.payload) % 4;
    if (odd) {
        in.need(4 - odd);
        in.pos += 4 - odd;
    }
}

// The high word comes first, as put_halves writes it: 1.0 is the word 0x3FF00000, then 0. The two
// initializers run in the order written, so the words cannot be swapped.
double read_f64(Input& in) {
    uint64_t high = in.u32(), low = in.u32();
    uint64_t bits = high << 32 | low;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void read_record(Input& in, Node parent);

// n must have passed through count, since it sizes the vector. Each index has its own position, so
// a bad one faults where it stands and not at the start of the list.
std::vector<uint32_t> read_symbols(Input& in, uint32_t n) {
    std::vector<uint32_t> symbols(n);
    for (uint32_t& symbol : symbols) {
        const uint8_t* at = in.pos;
        symbol = in.symbol(in.u32(), at);
    }
    return symbols;
}

// The flags come from the header and the words from the input; the values, if the header promises
// them, are still unread on return. Kind 2 with the self mark shifts down to 6, and the mask with
// 3 leaves 2.
ContextRecord read_context(Input& in, uint32_t header) {
    std::vector<uint32_t> symbols = read_symbols(in, count(in, 4));
    return {_context::Kind(header >> kKindShift & 3), bool(header & kOnStack), bool(header & kSelf),
            bool(header & kValuesFollow), std::move(symbols)};
}

// Takes the context header that write_context puts inside an object's or a function's record. It
// is read directly and not through read_record, so neither a padding word nor a path mark is
// accepted here.
ContextRecord read_inner_context(Input& in) {
    const uint8_t* at = in.pos;
    uint32_t header = in.u32();
    if ((header & 0xFF) != uint8_t(Type::Context)) in.fail(at);
    return read_context(in, header);
}

// The same three types that owner_of_word lets the writer put after a word.
bool owner_type_q(uint32_t header) {
    Type type = Type(header & 0xFF);
    return type == Type::Object || type == Type::Function || type == Type::Error;
}

// After the symbol index come two layouts. Without a codec there follow a root and an index, and
// with kBare a value to assign. With one there follows the index, then nothing for a bare word, a
// path for a reference, or else the whole record of the owner.
void read_word(Input& in, const Record& r, uint32_t header, Node parent) {
    const uint8_t* at = in.pos;
    uint32_t symbol_index = in.u32();
    uint32_t symbol = in.symbol(symbol_index, at);
    if (!in.codec) {
        uint32_t root = in.u32();
        int32_t index = int32_t(in.u32());
        // The length before the append is the index the word will get. It has to be taken here,
        // because the value record read below is appended to the same block and assign_set_word
        // needs to find the word in front of it.
        uint32_t start = mem::buffer(parent)->length();
        append(parent, root == kNoRoot ? global_word(in, r, symbol_index, at) : boot_word(in, r, symbol, root, index));
        if (!(header & kBare)) return;
        read_record(in, parent);
        return assign_set_word(in, r, parent, start);
    }
    // Read even for a bare word, which doesn't use it: write_word puts the position in all its
    // forms, and leaving it unread would make it the next record's header.
    int32_t index = int32_t(in.u32());
    if (header & kBare) return (void)append(parent, global_word(in, r, symbol_index, at));
    if (r.reference)
        return (void)append(parent, bound_word(in, r, symbol, context_carried(referenced(in, r, true)), index));
    // A look ahead: the owner's header is copied without moving the position, so the owner's
    // record can still be read from its first word.
    in.need(4);
    uint32_t owner;
    std::memcpy(&owner, in.pos, 4);
    if (!owner_type_q(owner)) in.fail(in.pos);
    append_word_with_owner(in, r, symbol, index, parent);
}

void read_series(Input& in, const Record& r, uint32_t header, Node parent) {
    Kind kind = kind_of(r.type);
    // Maps and bitsets have no head word, matching put_series_start. Reading one here would take
    // their count for a head.
    bool headed = kind != Kind::map && kind != Kind::bitset;
    uint32_t unit = kind == Kind::text || kind == Kind::vector ? size_field(header) : 1;
    // The unit multiplies the length further down, so it is tested first, for references too:
    // put_series_start gives them the unit field as well. Eight bytes suit a vector but not text.
    if (unit != 1 && unit != 2 && unit != 4 && !(kind == Kind::vector && unit == 8)) in.fail(r.at);
    uint32_t head = headed ? in.u32() : 0;
    // A reference shares the earlier buffer but brings its own head, which is why the head stands
    // before the path.
    if (r.reference) return (void)append(parent, shared_series(in, r, head, referenced(in, r, true)));
    const uint8_t* at = in.pos;
    switch (kind) {
    case Kind::cells:
    // The smallest record is one word, so n records need at least 4 * n bytes.
    case Kind::hash: return append_block(in, r, head, count(in, 4), parent);
    case Kind::map: return append_map(in, r, count(in, 4), parent, at);
    case Kind::text: {
        // This length counts units and not bytes, so the unit goes along to append_text. The size
        // is widened to size_t before the multiplication, because 0x40000000 units of 4 bytes
        // overflow 32 bits.
        uint32_t n = in.u32();
        append_text(in, r, head, n, unit, parent, at);
        return skip_bytes(in, size_t(n) * unit);
    }
    case Kind::vector: {
        uint32_t n = in.u32();
        Type element = Type(in.u32() & 0xFF);
        append_vector_record(in, r, head, element, unit, n, parent, at);
        return skip_bytes(in, size_t(n) * unit);
    }
    case Kind::image: {
        // Width is in the low half and height in the high half: 0x00030002 is 2 wide and 3 high.
        uint32_t size = in.u32();  // 4 bytes a pixel keep the payload aligned
        return read_image(in, r, head, size & 0xFFFF, size >> 16, parent, at);
    }
    default: {  // binary!, bitset!
        uint32_t n = count(in, 1);
        append_bytes(in, r, head, n, r.type == Type::Bitset && (header & kNegated), parent);
        skip_bytes(in, n);
    }
    }
}

void read_owner(Input& in, const Record& r, uint32_t header, Node parent) {
    if (r.reference) return (void)append(parent, shared_owner(in, r, referenced(in, r, true)));
    if (r.type == Type::Function) {
        in.u32(), in.u32();  // the spec's and body's lengths: their block records give them again
        return append_function(in, r, read_inner_context(in), parent);
    }
    int32_t class_id = int32_t(in.u32());
    // Both words have to be consumed although their values are dropped, or the first would be
    // taken for the context's header.
    if (header & kHandlers) in.u32(), in.u32();  // the handlers are found again from the fields
    append_object(in, r, class_id, header & kHandlers, read_inner_context(in), parent);
}

Cell read_scalar(Input& in, const Record& r, uint32_t header) {
    Cell value = r.cell();
    const uint8_t* at = in.pos;
    switch (kind_of(r.type)) {
    case Kind::datatype: {
        uint32_t id = in.u32();
        // The range is tested before registered_q sees the id, and 0 is refused because a zero
        // type id marks padding in this form.
        if (id == 0 || id >= uint32_t(kTypeTableSize) || !datatype::registered_q(Type(id))) in.fail(at);
        value.set_named_type(Type(id));
        break;
    }
    case Kind::empty: break;
    case Kind::logic: value.set_truth(in.u32() != 0); break;
    case Kind::char_:
        value.set_code_point(in.u32());
        if (value.code_point() > 0x10FFFF) in.fail(at);
        break;
    case Kind::integer: value.set_int32(int32_t(in.u32())); break;
    case Kind::float_:
    case Kind::percent: value.set_f64(read_f64(in)); break;
    case Kind::pair: value.set_x(int32_t(in.u32())), value.set_y(int32_t(in.u32())); break;
    case Kind::point2d:
    case Kind::point3d: {
        // A braced list evaluates its items from left to right, which fixes the order of the
        // reads. A 2D point has two words in its record; its third coordinate becomes 0.0.
        std::array<uint32_t, 3> bits{in.u32(), in.u32(), r.type == Type::Point3D ? in.u32() : 0};
        value.set_coordinates(std::bit_cast<Float32x3>(bits));
        break;
    }
    case Kind::date:
        // The time follows as two plain halves with no padding word, and the date is checked once
        // both parts are in place.
        value.set_date_word(in.u32());
        value.set_time_slot(read_f64(in));
        if (!date_q(value)) in.fail(at);
        break;
    case Kind::typeset: value.set_type_bits(Words3{in.u32(), in.u32(), in.u32()}); break;
    case Kind::tuple: {
        uint32_t n = size_field(header);
        // The length bounds the copy into the 12-byte array below. The record holds 12 bytes
        // whatever the length, so the position moves by 12 and not by n.
        if (n < tuple::kMinBytes || n > tuple::kMaxBytes) in.fail(r.at);
        in.need(12);
        Bytes12 bytes{};  // the bytes past the count stay zero
        std::memcpy(bytes.data(), in.pos, n);
        value.set_tuple_bytes(bytes);
        in.pos += 12;
        // The cell keeps the length from bit 19 up, while the record has it from bit 8: a length
        // of 4 is 0x400 in the record and 0x200000 in the cell.
        value.header |= n << 19;
        break;
    }
    case Kind::money:
        in.need(12);
        if (!money_digits_q(in.pos)) in.fail(at);
        Bytes12 bytes;
        std::memcpy(bytes.data(), in.pos, 12);
        value.set_money_bytes(bytes);
        in.pos += 12;
        // The sign is dropped for a zero amount, so no negative zero is made.
        if ((header & kNegative) && !money_zero_q(value)) value.header |= money::kSignBit;
        break;
    case Kind::issue:
        value.set_context(_context::global).set_symbol(in.symbol(in.u32(), at, Spelling::issue)).set_position(-1);
        break;
    default: in.fail(r.at);
    }
    return value;
}

// Reads one record and appends its value to `parent`, recursing through the readers of words,
// series and owners. Those readers handle kReference themselves, since each has words of its own
// to take before the path.
void read_record(Input& in, Node parent) {
    Nesting nesting(in.depth);
    Record r{.at = in.pos};
    uint32_t header = 0;
    // A word with a zero low byte is skipped, and r.at moves along so that later faults point at
    // the real header.
    while (!(header & 0xFF)) {  // padding words
        r.at = in.pos;
        header = in.u32();
    }
    r.new_line = header & kNewLine;
    if ((header & 0xFF) == kPathMark) {
        // `found` is a copy of the cell, so marking a new line on it leaves the value first
        // decoded as it was.
        Cell found = referenced(in, r, false);
        if (r.new_line) found.header |= kCellNewLine;
        return (void)append(parent, found);
    }
    if ((header & 0xFF) >= uint32_t(kTypeTableSize)) in.fail(r.at);
    r.type = Type(header & 0xFF);
    // Without the exception, an op wrapping a type whose id has bit 3 set would look like a
    // reference, as 8 << 16 is bit 19.
    r.reference = (header & kReference) && r.type != Type::Op;  // an op's bits 16-23 hold the type it wraps
    Kind kind = kind_of(r.type);
    if (kind == Kind::no_codec) error::fire_on_type(Err::access_no_codec, r.type);
    if (kind == Kind::invalid || !datatype::registered_q(r.type)) in.fail(r.at);
    const uint8_t* at = in.pos;
    if (series_kind_q(kind)) return read_series(in, r, header, parent);
    switch (kind) {
    case Kind::word: return read_word(in, r, header, parent);
    case Kind::object:
    case Kind::function: return read_owner(in, r, header, parent);
    case Kind::error:
        if (r.reference) return (void)append(parent, shared_owner(in, r, referenced(in, r, true)));
        break;
    default: break;
    }
    // The kinds that accept a reference have returned by now, so the mark on what remains is a
    // fault.
    if (r.reference) in.fail(r.at);
    switch (kind) {
    case Kind::context: return append_standalone_context(in, r, read_context(in, header), parent);
    case Kind::native: return append_native(in, r, in.u32(), parent, at);
    case Kind::op: return append_op(in, r, parent);
    case Kind::error: return append_error(in, r, in.u32(), parent, at);
    default: append(parent, read_scalar(in, r, header));
    }
}

// ---- writing ----

void put(Output& out, uint32_t word) {
    // The bytes go out in the machine's own order, so the little-endian form relies on a
    // little-endian host.
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    out.bytes.insert(out.bytes.end(), bytes, bytes + 4);
}

// Byte data and zero bytes to a whole word.
void put_bytes(Output& out, const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.bytes.insert(out.bytes.end(), p, p + n);
    // Rounds the whole output up, which works because everything before it is whole words: 5 bytes
    // after 8 make 13, padded to 16. Zero bytes add nothing.
    out.bytes.resize((out.bytes.size() + 3) & ~size_t(3), 0);
}

void put_path(Output& out, const uint32_t* path) {
    put(out, kPathMark);
    // path[0] is the number of indexes, hence `<=`: the entry 2, 0, 3 is written as 255, 2, 0, 3.
    for (uint32_t i = 0; i <= path[0]; i++) put(out, path[i]);
}

// A double as its high 32 bits, then its low ones.
void put_halves(Output& out, double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    put(out, uint32_t(bits >> 32)), put(out, uint32_t(bits));
}

void put_f64(Output& out, uint32_t header, double value) {
    // The output is always whole words, so one zero word is enough. At size 12 the zero goes to
    // 12, the header to 16 and the halves to 20 and 24; read_record skips the zero as padding.
    if (out.bytes.size() % 8) put(out, 0);
    put(out, header), put_halves(out, value);
}

void write_record(Output& out, const Cell& value);

// Each case must put the same words in the same order as read_scalar takes them; a change to one
// needs the same change in the other.
void write_scalar(Output& out, const Cell& value, uint32_t header) {
    switch (kind_of(value.type())) {
    case Kind::datatype: put(out, header), put(out, uint32_t(value.named_type())); break;
    case Kind::empty: put(out, header); break;
    case Kind::logic: put(out, header), put(out, value.truth() ? 1 : 0); break;
    case Kind::char_:
    case Kind::integer: put(out, header), put(out, uint32_t(value.int32())); break;
    case Kind::float_:
    case Kind::percent: put_f64(out, header, value.f64()); break;
    case Kind::pair: put(out, header), put(out, uint32_t(value.x())), put(out, uint32_t(value.y())); break;
    case Kind::point2d:
    case Kind::point3d: {
        auto bits = std::bit_cast<std::array<uint32_t, 3>>(value.coordinates());
        put(out, header), put(out, bits[0]), put(out, bits[1]);
        if (value.is(Type::Point3D)) put(out, bits[2]);
        break;
    }
    case Kind::date: put(out, header), put(out, value.date_word()), put_halves(out, value.time_slot()); break;
    case Kind::typeset: put(out, header), put_bytes(out, value.type_bits().data(), 12); break;
    case Kind::tuple:
        put(out, header | tuple::length_of(value) << kSizeShift);
        put_bytes(out, value.tuple_bytes().data(), 12);
        break;
    case Kind::money:
        put(out, header | (value.header & money::kSignBit ? kNegative : 0));
        put_bytes(out, value.money_bytes().data(), 12);
        break;
    case Kind::issue: put(out, header), put(out, out.symbol(value.symbol())); break;
    default: fire(Err::access_no_codec, &value);
    }
}

void write_context(Output& out, Node context) {
    const Cell cell = *_context::context_cell(context);
    uint32_t n = _context::word_count(context);
    bool on_stack = cell.header & kValuesOnStack;
    bool values = false;
    // The header must say whether values follow, so they are scanned before it is written. One
    // value that is set makes all n follow, which keeps value i at path index i; if all are unset,
    // the record ends after the symbols.
    for (uint32_t i = 0; !on_stack && i < n && !values; i++)
        values = !_context::value_at(cell, int32_t(i))->is(Type::Unset);
    put(out, uint8_t(Type::Context) | uint32_t(_context::kind_of(cell)) << kKindShift | (on_stack ? kOnStack : 0) |
                 (cell.header & _context::kHasSelf ? kSelf : 0) | (values ? kValuesFollow : 0));
    put(out, n);
    for (uint32_t i = 0; i < n; i++) put(out, out.symbol(_context::word_at(context, i)->symbol()));
    for (uint32_t i = 0; values && i < n; i++)
        write_record(out, *_context::value_at(*_context::context_cell(context), int32_t(i)));
}

// The caller must have entered the owner's context, so that the counter starts at 0 and the values
// written here get the indexes resolve expects.
void write_owner(Output& out, const Cell& owner, uint32_t header) {
    switch (owner.type()) {
    case Type::Object: {
        put(out, header | (owner.handlers() ? kHandlers : 0));
        put(out, owner.class_id());
        if (owner.handlers()) {
            Cell record = Cell::of(Type::Block).set_node(owner.handlers());
            put(out, uint32_t(block::rs_abs_at(record, 0)->x())), put(out, uint32_t(block::rs_abs_at(record, 1)->x()));
        }
        write_context(out, owner.context());
        break;
    }
    case Type::Function: {
        Cell spec = function::spec_of(owner), body = *function::extra(owner, function::kBody);
        put(out, header);
        put(out, series::rs_buffer_length_q(spec));
        put(out, body.is(Type::Block) ? series::rs_buffer_length_q(body) : 0);
        write_context(out, owner.context());
        // In a path through a function, index 0 is the spec and 1 the body, so the counter is set
        // to match before each is written.
        out.counter = 0;
        write_record(out, spec);
        out.counter = 1;
        write_record(out, body);
        break;
    }
    default: {  // error!
        Cell context = *_context::context_cell(owner.context());
        put(out, header);
        put(out, error_code_of(owner));
        // The first field written here has path index 0, and resolve adds 3 to find it among the
        // context's values. The words are not written, unlike an object's.
        for (uint32_t i = error::kArg1; i < error::kFiles; i++)
            write_record(out, *_context::value_at(context, int32_t(i)));
    }
    }
}

void write_word(Output& out, const Cell& word, uint32_t header) {
    Cell owner = owner_of_word(word);
    if (owner.is(Type::Unset)) {
        put(out, header | kBare), put(out, out.symbol(word.symbol())), put(out, uint32_t(word.position()));
        return;
    }
    // The lookup uses the word's context, the same key key_of gives for an object, so a word and
    // its object share one record. The pointer leads into out.paths, which enter may reallocate,
    // so it must not be used after that call.
    const uint32_t* path = out.find(word.context());
    put(out, header | (path ? kReference : 0)), put(out, out.symbol(word.symbol())),
        put(out, uint32_t(word.position()));
    if (path) return put_path(out, path);
    // The context is entered before its owner is written, so a word inside that is bound to the
    // same context finds a path instead of recursing without end.
    out.enter(word.context());
    write_owner(out, owner, uint8_t(owner.type()));
    out.leave();
}

// The header of a series record with its unit size, and its head where it has one.
void put_series_start(Output& out, const Cell& value, uint32_t header) {
    Kind kind = kind_of(value.type());
    if (kind == Kind::text || kind == Kind::binary || kind == Kind::vector)
        header |= mem::buffer(value.node())->unit() << kSizeShift;
    if (value.is(Type::Bitset) && bitset_negated_q(value)) header |= kNegated;
    put(out, header);
    if (kind != Kind::map && kind != Kind::bitset) put(out, head_of(value));
}

void write_series_contents(Output& out, const Cell& value) {
    if (value.is(Type::Image)) {
        put(out, value.image_size());  // height << 16 | width
        std::span<const uint8_t> pixels = ImagePixels(value).bytes();
        return put_bytes(out, pixels.data(), pixels.size());
    }
    const SeriesBuffer& buffer = *mem::buffer(value.node());
    uint32_t n = buffer.length(), unit = buffer.unit();
    const uint8_t* bytes = mem::ptr(buffer.offset);
    switch (kind_of(value.type())) {
    case Kind::cells:
    case Kind::hash:
        put(out, n);
        // Cells are written from the start of the buffer, whatever the value's head, because path
        // indexes are counted from there too.
        for (uint32_t i = 0; i < n; i++) write_record(out, *block::rs_abs_at(value, i));
        break;
    case Kind::map:  // the live entries: a removed key leaves a value cell of no type
        // The count covers keys and values of live entries. Removed ones don't advance the
        // counter, so indexes match the map as it will be read: with the second of three entries
        // removed, the count is 4 and the third key has index 2.
        put(out, 2 * map::rs_length_q(value));
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            if (block::rs_abs_at(value, i + 1)->header == 0) continue;
            write_record(out, *block::rs_abs_at(value, i));
            write_record(out, *block::rs_abs_at(value, i + 1));
        }
        break;
    case Kind::vector:
        put(out, n), put(out, uint32_t(value.element_type()));
        put_bytes(out, bytes, size_t(n) * unit);
        break;
    default:  // text, binary!, bitset!
        put(out, n);
        put_bytes(out, bytes, size_t(n) * unit);
    }
}

void write_record(Output& out, const Cell& value) {
    Nesting nesting(out.depth);
    Kind kind = kind_of(value.type());
    uint32_t header = uint8_t(value.type()) | (value.new_line() ? kNewLine : 0);
    if (kind == Kind::word) {
        write_word(out, value, header);
        out.counter++;
        return;
    }
    // Null for values that cannot be shared, which are then written in full each time.
    Node key = key_of(value);
    const uint32_t* path = key ? out.find(key) : nullptr;
    bool owner = kind == Kind::object || kind == Kind::function || kind == Kind::error;
    if (path) {
        if (owner)
            put(out, header | kReference);
        else
            put_series_start(out, value, header | kReference);
        put_path(out, path);
    } else if (kind == Kind::native) {
        put(out, header), put(out, value.entry());
        write_record(out, Cell::of(Type::Block).set_node(value.spec()));
        // The nested write_record has already counted the spec, and the increment at the end will
        // count the native. Taking one back leaves the pair as a single position; otherwise the
        // paths of all later siblings would be off by one.
        out.counter--;
    } else if (kind == Kind::op) {
        put(out, header | uint32_t(op_wrapped_type(value)) << kOpWrappedShift);
        write_record(out, op::unwrap(value));
        // As for a native, the wrapped value and the op count as one position; resolve unwraps an
        // op without using up an index.
        out.counter--;
    } else if (owner) {
        out.enter(key);
        write_owner(out, value, header);
        out.leave();
    } else if (key || kind == Kind::image) {  // an empty image has no buffer that others could share
        if (key) out.enter(key);
        put_series_start(out, value, header);
        write_series_contents(out, value);
        if (key) out.leave();
    } else {
        write_scalar(out, value, header);
    }
    // leave has restored the counter to this value's own index, so this moves it on to the next
    // sibling.
    out.counter++;
}

}  // namespace

void read_plain(Input& in, bool symbols, const uint8_t* container_end) {
    // Two words, the root count and the length, must be present. The error shows at most the first
    // 16 bytes.
    if (in.left() < 8)
        error::fire_with_bytes(Err::script_invalid_data, in.data,
                               uint32_t(std::min<size_t>(size_t(in.end - in.data), 16)));
    in.u32();  // the root count: the records say how many roots there are
    const uint8_t* at = in.pos;
    uint32_t length = in.u32();
    if (symbols) {
        const uint8_t* table_at = in.pos;
        uint32_t count = in.u32(), size = in.u32();
        in.read_symbol_table(count, size, container_end, table_at);
    }
    // The length covers the records alone, as it is compared after any symbol table has been
    // passed. It must be whole words and end within the container before in.end is set from it.
    if (length > size_t(container_end - in.pos) || length % 4) in.fail(at);
    // The base for the padding in skip_bytes, so it has to be set before the first record is read.
    in.payload = in.pos;
    in.end = in.pos + length;
    in.read_record = read_record;
    while (in.pos < in.end) read_record(in, in.target);
}

void write_plain(Output& out, const Cell& value) { write_record(out, value); }

}  // namespace oka::okabin
