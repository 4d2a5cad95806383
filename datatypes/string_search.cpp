// Comparison, search and sorting of string!. Case folds both sides through case_folding::change_char,
// the same for every unit size, so that two texts compare, and a text sorts, alike however they are
// stored: to upper case where texts are matched (the case that string hashes fold to, so that texts
// that match hash alike), to lower case where they are ordered (so that "_" and the other signs that lie
// between the two cases of the letters sort before the letters, whatever their case).
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/bitset.h"
#include "datatypes/char.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/ownership.h"
#include "datatypes/string_internal.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "runtime/case_folding.h"
#include "runtime/dispatch.h"
#include "runtime/error.h"
#include "runtime/sort.h"
#include "runtime/stack.h"
#include "runtime/types.h"

namespace oka::string {

namespace {

uint32_t fold(uint32_t code_point) { return case_folding::change_char(code_point, true); }
uint32_t fold_for_order(uint32_t code_point) { return case_folding::change_char(code_point, false); }

enum class Fold : uint8_t { none, to_match, to_order };

uint32_t folded(uint32_t code_point, Fold how) {
    return how == Fold::to_match ? fold(code_point) : how == Fold::to_order ? fold_for_order(code_point) : code_point;
}

bool is_ordering(int32_t op) { return op >= kCompareLesser && op <= kCompareCaseSort; }

bool is_case_sensitive(int32_t op) {
    return op == kCompareStrictEqual || op == kCompareCaseSort || op == kCompareStrictEqualWord;
}

// ---- comparing texts ----

template <class A, class B>
int32_t compare_units(const uint8_t* a, const uint8_t* b, uint32_t count, Fold how) {
    for (uint32_t i = 0; i < count; i++) {
        uint32_t x = unicode::unit_at<A>(a, i), y = unicode::unit_at<B>(b, i);
        if (x != y) {
            x = folded(x, how);
            y = folded(y, how);
        }
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

// The order of the first `count` code points of two texts.
int32_t compare_texts(const Text& a, const Text& b, uint32_t count, Fold how) {
    return unicode::with_unit(a.unit, [&]<class A>(A) {
        return unicode::with_unit(
            b.unit, [&]<class B>(B) { return compare_units<A, B>(a.data.get(), b.data.get(), count, how); });
    });
}

uint32_t head_char(const Cell& position) { return rs_abs_at(position, position.head()); }

// ---- find and select ----

// The code points a search of text looks for: a char's, a text's, a word's name, any other value's
// formed text. A binary is refused.
std::u32string text_target_of(Cell* value) {
    switch (value->type()) {
    case Type::Char: return std::u32string(1, char32_t(value->code_point()));
    case Type::Word: return code_points_of(Cell::of(Type::String).set_node(word::to_string(*value)));
    case Type::String:
    case Type::File:
    case Type::Url:
    case Type::Email:
    case Type::Ref: return code_points_of(*value);
    case Type::Binary: fire(Err::script_invalid_arg, value);
    default: {
        Cell* formed = rs_make_at(stack::push_next(), 16);
        actions::call<Act::form>(value, formed, nullptr, 0);
        std::u32string text = code_points_of(*formed);
        stack::pop(1);
        return text;
    }
    }
}

// What a search of a binary looks for: bytes. A number is the byte of its value (binary::kNoByte when
// it is no byte), a char the byte of its code point, a binary its bytes; any other value its text's
// UTF-8 encoding, as it stands among bytes.
std::u32string byte_target_of(Cell* value) {
    switch (value->type()) {
    case Type::Integer:
    case Type::Float: {
        double number = float_::number_of(*value);
        bool byte = number >= 0 && number <= 255 && number == double(uint8_t(number));
        return std::u32string(1, byte ? char32_t(number) : char32_t(binary::kNoByte));
    }
    case Type::Char: return std::u32string(1, char32_t(value->code_point()));
    case Type::Binary: return code_points_of(*value);
    default: {
        std::u32string bytes;
        for (char32_t c : text_target_of(value)) {
            uint8_t utf8[4];
            uint32_t length = unicode::cp_to_utf8(c, utf8);
            bytes.append(utf8, utf8 + length);
        }
        return bytes;
    }
    }
}

template <class Unit>
bool matches_at(const uint8_t* units, uint32_t at, const Finder& finder) {
    if (finder.bitset) return bitset::has_codepoint(*finder.bitset, unicode::unit_at<Unit>(units, at));
    for (uint32_t k = 0; k < finder.text.size(); k++) {
        uint32_t code_point = unicode::unit_at<Unit>(units, at + k);
        if ((finder.folded ? fold(code_point) : code_point) != finder.text[k]) return false;
    }
    return true;
}

// The first match of exact code points from `from` on, in units of one byte: by memmem, which skips to
// each candidate, instead of a test at every position.
int64_t first_in_bytes(const uint8_t* units, uint32_t from, uint32_t end, const std::u32string& text) {
    std::string needle;
    for (char32_t c : text) {
        if (c > 0xFF) return -1;  // no unit of one byte holds it
        needle += char(c);
    }
    auto* hit = static_cast<const uint8_t*>(memmem(units + from, end - from, needle.data(), needle.size()));
    return hit ? hit - units : -1;
}

// The folded code point of each unit of one byte, read in a text's search loop at every position.
const std::array<uint32_t, 256> kFoldedBytes = [] {
    std::array<uint32_t, 256> folded{};
    for (uint32_t byte = 0; byte < 256; byte++) folded[byte] = fold(byte);
    return folded;
}();

template <class Unit>
uint32_t folded_unit(const uint8_t* units, uint32_t at) {
    uint32_t code_point = unicode::unit_at<Unit>(units, at);
    return sizeof(Unit) == 1 ? kFoldedBytes[code_point] : fold(code_point);
}

// The first match from `from` on, testing each position's first code point before the rest: most
// positions of a text fail there.
template <class Unit>
int64_t first_match(const uint8_t* units, uint32_t from, uint32_t end, const Finder& finder) {
    uint32_t last = end - finder.length();
    if (finder.bitset) {
        for (uint32_t at = from; at <= last; at++)
            if (bitset::has_codepoint(*finder.bitset, unicode::unit_at<Unit>(units, at))) return at;
        return -1;
    }
    uint32_t first = finder.text[0];
    bool single = finder.text.size() == 1;
    if (!finder.folded) {
        for (uint32_t at = from; at <= last; at++)
            if (unicode::unit_at<Unit>(units, at) == first && (single || matches_at<Unit>(units, at, finder)))
                return at;
        return -1;
    }
    for (uint32_t at = from; at <= last; at++)
        if (folded_unit<Unit>(units, at) == first && (single || matches_at<Unit>(units, at, finder))) return at;
    return -1;
}

// The search of find and select: the positions of the plan, tested for the value's code points.
Found search(Cell* series, Cell* value, const SelectOptions& options, bool match) {
    std::optional<SearchPlan> plan = plan_search(*series, options, match);
    if (!plan) return kNotFound;
    Finder finder(*series, value, options.case_ || options.same);
    if (plan->step == 1 && !plan->reverse && !plan->last && !plan->match) {
        int64_t at = finder.first_from(*series, uint32_t(plan->head), uint32_t(plan->head + plan->count));
        return at < 0 ? kNotFound : Found{at, finder.length()};
    }
    BufPtr<uint8_t> units = series::unit_at(*series, 0);
    return unicode::with_unit(mem::buffer(series->node())->unit(), [&]<class Unit>(Unit) {
        return scan(*plan, finder.length(), [&](uint32_t at) { return matches_at<Unit>(units.get(), at, finder); });
    });
}

// ---- sort ----

// How two elements of a sort compare: a record of `record` units, compared whole or by the unit at
// `offset`, or by a function. Bytes never fold.
struct SortOrder {
    bool bytes;
    uint32_t unit;
    uint32_t record;
    uint32_t offset;
    bool whole;
    bool folded;
    bool reverse;
    const Cell* function;  // a /compare function (a frame argument), or null
};

template <class Unit>
int compare_elements(const void* a, const void* b, intptr_t order_address, intptr_t) {
    const SortOrder& order = *reinterpret_cast<const SortOrder*>(order_address);
    auto x = static_cast<const uint8_t*>(a), y = static_cast<const uint8_t*>(b);
    uint32_t from = order.whole ? 0 : order.offset, to = order.whole ? order.record : order.offset + 1;
    for (uint32_t i = from; i < to; i++) {
        uint32_t p = unicode::unit_at<Unit>(x, i), q = unicode::unit_at<Unit>(y, i);
        if (order.folded) {
            p = fold_for_order(p);
            q = fold_for_order(q);
        }
        if (p != q) return (p < q) != order.reverse ? -1 : 1;
    }
    return 0;
}

// A function's argument for an element: its record as a new string (binary), or its code point as a
// char! (its byte as an integer!).
void make_argument(Cell* cell, const uint8_t* element, const SortOrder& order) {
    if (!order.whole) {
        uint32_t unit = unicode::unit_at(element, order.unit, 0);
        order.bytes ? integer::make_at(cell, int32_t(unit)) : char_::make_at(cell, unit);
        return;
    }
    make_at_unit(cell, order.record, order.unit);
    splice(cell->node(), 0, 0, Run{element, 0, 0, order.unit, order.record});
    if (order.bytes) cell->set_type(Type::Binary);
}

// The element that should come second is the function's first argument, so that true keeps the order;
// /reverse swaps them.
int call_function(const void* a, const void* b, intptr_t order_address, intptr_t) {
    const SortOrder& order = *reinterpret_cast<const SortOrder*>(order_address);
    Cell* arguments = none::push();
    none::push();
    make_argument(arguments, static_cast<const uint8_t*>(order.reverse ? a : b), order);
    make_argument(arguments + 1, static_cast<const uint8_t*>(order.reverse ? b : a), order);
    return series::function_order(*order.function, arguments);
}

void sort_elements(uint8_t* units, uint32_t elements, const SortOrder& order, bool stable) {
    SortCompare compare =
        order.function
            ? call_function
            : unicode::with_unit(order.unit, []<class Unit>(Unit) -> SortCompare { return compare_elements<Unit>; });
    (stable ? sort::merge_sort : sort::qsort)(units, elements, order.record * order.unit, intptr_t(&order), 0, compare);
}

// A function may change the very string being sorted (grow it into a new buffer, clear it), so its
// elements are sorted in a copy outside the series buffers, which nothing can move. The order is
// written back through the node; a string whose length the function changed keeps what the function
// made of it, and the sort raises script protected, as a block's does.
void sort_by_function(const Cell& series, uint32_t head, uint32_t count, const SortOrder& order, bool stable) {
    const uint8_t* first = series::unit_at(series, head).get();
    std::vector<uint8_t> units(first, first + count * order.unit);
    uint32_t length = rs_abs_length_q(series);
    sort_elements(units.data(), count / order.record, order, stable);
    if (rs_abs_length_q(series) != length) fire(Err::script_protected);
    for (uint32_t i = 0; i < count; i++)
        write_char(series.node(), head + i, unicode::unit_at(units.data(), order.unit, i));
}

}  // namespace

// ---- a search made again and again ----

Finder::Finder(const Cell& series, Cell* value, bool exact) : folded(!exact && !series.is(Type::Binary)) {
    if (value->is(Type::Bitset)) {
        bitset = value;
        return;
    }
    text = series.is(Type::Binary) ? byte_target_of(value) : text_target_of(value);
    if (folded) std::transform(text.begin(), text.end(), text.begin(), fold);
}

int64_t Finder::first_from(const Cell& series, uint32_t from, uint32_t end) const {
    if (length() == 0 || uint64_t(from) + length() > end) return -1;
    BufPtr<uint8_t> units = series::unit_at(series, 0);
    uint32_t unit = mem::buffer(series.node())->unit();
    if (unit == 1 && !folded && !bitset) return first_in_bytes(units.get(), from, end, text);
    return unicode::with_unit(unit, [&]<class Unit>(Unit) { return first_match<Unit>(units.get(), from, end, *this); });
}

// ---- the positions a search tests ----

std::optional<SearchPlan> plan_search(const Cell& series, const SelectOptions& options, bool match) {
    bool reverse = options.reverse;
    uint32_t length = rs_abs_length_q(series);
    if (length == 0 || (series.head() >= length && !reverse)) return std::nullopt;
    if (options.any || options.with) fire(Err::internal_not_done);
    int64_t step = series::record_size(options.skip);
    if (step < 1) fire(Err::script_out_of_range, options.skip);
    int64_t head = clamped_head(series);
    int64_t count = reverse ? head : length - head;
    if (options.part) {
        int64_t limit = series::search_part_count(series, *options.part, reverse);
        if (limit < 1) return std::nullopt;
        count = std::min(count, limit);
    }
    if (reverse && (head == 0 || match)) return std::nullopt;
    return SearchPlan{head, count, step, length, reverse, options.last, match};
}

// ---- comparison ----

int32_t equal_q(const Cell& value1, const Cell& value2, int32_t op, bool match) {
    Text a = text_of(value1), b = text_of(value2);
    bool same = a.data.get() == b.data.get() && a.length == b.length;
    if (op == kCompareSame) return same ? 0 : -1;
    if (same) return 0;
    Fold how = is_case_sensitive(op) ? Fold::none : is_ordering(op) ? Fold::to_order : Fold::to_match;
    if (match) {
        if (b.length == 0) return op == kCompareFind ? 1 : 0;
        return a.length < b.length ? 1 : compare_texts(a, b, b.length, how);
    }
    if (a.length != b.length && !is_ordering(op)) return 1;
    int32_t order = compare_texts(a, b, std::min(a.length, b.length), how);
    if (order != 0) return order;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

// Texts of two string-like types are only equal or unequal, never ordered; a bounded view compares
// as the string! it shows.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    uint8_t type2 = uint8_t(value2->header);
    Type other = type2 == kBoundedStringType ? Type::String : Type(type2);
    bool mixed = value1->type() != other;
    if (mixed && !(is_a(other, TypeClass::any_string) && (op == kCompareEqual || op == kCompareNotEqual)))
        return kNotComparable;
    return equal_q(*value1, *value2, op, false);
}

bool match_value_q(const Cell& position, const Cell& value, int32_t op) {
    switch (value.type()) {
    case Type::String:
    case Type::File:
    case Type::Url:
    case Type::Email:
    case Type::Ref: return equal_q(position, value, op, true) == 0;
    case Type::Char: {
        if (rs_tail_q(position)) return false;
        uint32_t code_point = head_char(position);
        return op == kCompareStrictEqual ? code_point == value.code_point()
                                         : fold(code_point) == fold(value.code_point());
    }
    case Type::Tag: {
        if (!tag_delimited_q(position, value)) return false;
        Cell inside = position;
        inside.set_head(inside.head() + 1);
        return equal_q(inside, value, op, true) == 0;
    }
    default: return false;
    }
}

bool tag_delimited_q(const Cell& position, const Cell& tag) {
    uint64_t close = uint64_t(position.head()) + rs_length_q(tag) + 1;
    return close < rs_abs_length_q(position) && head_char(position) == '<' &&
           rs_abs_at(position, uint32_t(close)) == '>';
}

bool char_in_bitset_q(const Cell& position, const Cell& bitset) {
    return !rs_tail_q(position) && bitset::has_codepoint(bitset, head_char(position));
}

int32_t rs_find_char(const Cell& string, uint32_t code_point) {
    for (uint32_t i = clamped_head(string); i < rs_abs_length_q(string); i++)
        if (rs_abs_at(string, i) == code_point) return int32_t(i);
    return -1;
}

bool find_char_step(const Cell& string, uint32_t code_point, uint32_t step, bool case_) {
    uint32_t wanted = case_ ? code_point : fold(code_point);
    for (uint32_t i = clamped_head(string); i < rs_abs_length_q(string); i += step) {
        uint32_t found = rs_abs_at(string, i);
        if ((case_ ? found : fold(found)) == wanted) return true;
    }
    return false;
}

bool match_q(const Cell& string, const char* literal) {
    uint32_t head = clamped_head(string), length = rs_abs_length_q(string);
    for (uint32_t i = 0; literal[i]; i++)
        if (head + i >= length || rs_abs_at(string, head + i) != uint8_t(literal[i])) return false;
    return true;
}

// ---- actions ----

const Cell* find(Cell* series, Cell* value, const FindOptions& options) {
    Found found = search(series, value, options, options.match);
    if (found.at < 0) return &none::value;
    Cell* position = stack::push(*series);
    position->set_head(uint32_t(found.at + (options.tail ? found.length : 0)));
    return position;
}

const Cell* select(Cell* series, Cell* value, const SelectOptions& options) {
    Found found = search(series, value, options, false);
    uint64_t after = uint64_t(found.at) + found.length;
    if (found.at < 0 || after >= rs_abs_length_q(*series)) return &none::value;
    uint32_t unit = rs_abs_at(*series, uint32_t(after));
    return series->is(Type::Binary) ? integer::push(int32_t(unit)) : char_::push(unit);
}

const Cell* sort(Cell* series, const SortOptions& options) {
    series::SortPlan plan = series::plan_sort(*series, options);
    bool owned = ownership::check(*series, Word::sort, nullptr, int32_t(plan.head), int32_t(plan.count));
    if (owned) plan = series::plan_sort(*series, options);  // the handler may have changed the string
    series->set_head(plan.head);
    bool bytes = series->is(Type::Binary);
    SortOrder order{bytes,           mem::buffer(series->node())->unit(),
                    plan.record,     plan.offset,
                    plan.whole,      !options.case_ && !bytes,
                    options.reverse, plan.function};
    if (order.function)
        sort_by_function(*series, plan.head, plan.count, order, options.stable);
    else
        sort_elements(series::unit_at(*series, plan.head).get(), plan.count / plan.record, order, options.stable);
    if (owned) ownership::check(*series, Word::sorted, nullptr, int32_t(plan.head), int32_t(plan.count));
    return series;
}

}  // namespace oka::string
