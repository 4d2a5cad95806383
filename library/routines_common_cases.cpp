// The common cases of everyday library functions written in Oka, run in C++: the loop of replace/all
// over text, split, the joining of rejoin and the integer remainder of modulo. replace, rejoin and
// modulo stay whole in Oka and call their routine for the case it takes: the routine takes only what it
// can finish as the function's own code would, through the same actions and the same matching, and
// answers none for the rest, which that code then does. split is its routine whole: the function keeps
// its spec block and calls _split, which takes every text and delimiter that spec lets in. So no error
// ever arises in a routine (but the lack of memory): every error comes from the function's code or its
// spec's argument check, naming what raised it. The actions called here write their answer into the
// routine's result slot, its first argument: the arguments are read before any is called.
#include <algorithm>
#include <cstdint>

#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/unset.h"
#include "evaluator/parse.h"
#include "library/routines.h"
#include "runtime/dispatch.h"
#include "runtime/stack.h"
#include "runtime/types.h"

namespace oka::library {

namespace {

bool text_q(const Cell& value) { return is_a(value.type(), TypeClass::any_string); }

// What the loop of replace puts in place of a match, and where it finds one, as long as neither can
// raise an error: text patterns in text; text, a binary or a char in a binary; text, a binary or a char
// as the new value.
bool replace_taken_q(const Cell& text, const Cell& pattern, const Cell& value) {
    auto text_bytes_or_char = [](const Cell& cell) {
        return text_q(cell) || cell.is(Type::Binary) || cell.is(Type::Char);
    };
    if (!text_bytes_or_char(value)) return false;
    return text_q(text) ? text_q(pattern) : text.is(Type::Binary) && text_bytes_or_char(pattern);
}

// A copy of a series position moved to an absolute index.
Cell* push_at(const Cell& series, uint32_t index) {
    Cell* position = stack::push(series);
    position->set_head(index);
    return position;
}

}  // namespace

// replace/all built aside, in text or a binary: from the head of `text` on, each match that find finds
// (/case as `case?` says) is replaced by `value` in `kept`, the units between the matches appended
// before it; the answer is the position after the last match, from where replace appends the rest.
// Find's search is made once, and the value's units once, as change writes them at a tail.
void _replace_r(Cell* arguments) {
    Cell* saved = stack::top;
    Cell* kept = stack::push(arguments[0]);
    Cell* text = stack::push(arguments[1]);
    Cell* pattern = stack::push(arguments[2]);
    Cell* value = stack::push(arguments[3]);
    bool exact = logic::truth(arguments[4]);
    if (!replace_taken_q(*text, *pattern, *value)) {
        stack::top = saved;
        none::make_at(arguments);
        return;
    }
    Cell* written = string::rs_make_at(stack::push_next(), 16);
    written->set_type(kept->type());
    actions::call<Act::change>(written, value, EditOptions{});
    written->set_head(0);
    string::Finder finder(*text, pattern, exact);
    uint32_t from = std::min(text->head(), series::rs_buffer_length_q(*text));
    *arguments = *text;
    arguments->set_head(string::append_replaced(*kept, *text, from, finder, *written));
    stack::top = saved;
}

// split whole: the pieces of the text between its delimiters, each as the parse rule of split copies
// it, up `to` the delimiter found as parse finds it (its letter case ignored, with find's search, made
// once); an empty delimiter cuts one character at a time, and a delimiter that ends the text leaves an
// empty string after it.
void _split_r(Cell* arguments) {
    Cell* saved = stack::top;
    Cell* text = stack::push(arguments[0]);
    Cell* delimiter = stack::push(arguments[1]);
    Cell* pieces = block::make_at(stack::push_next(), 8);
    uint32_t step = delimiter->is(Type::String) ? uint32_t(series::rs_length_q(*delimiter)) : 1;
    string::Finder finder(*text, delimiter, false);
    uint32_t end = series::rs_buffer_length_q(*text), index = std::min(text->head(), end);
    for (;;) {
        Cell* work = stack::top;
        if (index >= end) {
            block::rs_append(*pieces, *string::rs_make_at(stack::push_next(), 0));
            break;
        }
        int64_t found = step == 0 ? index + 1 : finder.first_from(*text, index, end);
        uint32_t stop = found < 0 ? end : uint32_t(found);
        block::rs_append(*pieces, *parse::push_copy(*text, index, stop));
        stack::top = work;
        if (step == 0 ? stop >= end : end - stop < step) break;
        index = stop + step;
    }
    *arguments = *pieces;
    stack::top = saved;
}

// rejoin's joining, once the block is reduced: a copy of the first value when it is a text or a list,
// else its text, with the other values appended. An empty block is its own answer. A first value of
// another series kind (a binary, a vector, an image), to which append may refuse values, or unset,
// which has no text, is rejoin's code's.
void _rejoin_r(Cell* arguments) {
    Cell* saved = stack::top;
    Cell* block = stack::push(arguments[0]);
    uint32_t head = block->head();
    if (head >= series::rs_buffer_length_q(*block)) {
        stack::top = saved;
        return;
    }
    Cell* first = stack::push(*block::rs_abs_at(*block, head));
    Type type = first->type();
    Cell* joined;
    if (is_a(type, TypeClass::any_string) || is_a(type, TypeClass::any_block)) {
        joined = stack::push(*actions::call<Act::copy>(first, unset::push(), CopyOptions{}));
    } else if (is_a(type, TypeClass::series) || type == Type::Unset) {
        stack::top = saved;
        none::make_at(arguments);
        return;
    } else {
        joined = string::rs_make_at(stack::push_next(), 16);
        actions::call<Act::form>(first, joined, nullptr, 0);
    }
    actions::call<Act::append>(joined, push_at(*block, head + 1), EditOptions{}, true);
    *arguments = *joined;
    stack::top = saved;
}

// modulo of two integers: the remainder of the first by the magnitude of the second, never negative.
// A zero divisor, whose error the remainder raises, and the lowest integer, which has no magnitude
// (its absolute value raises the overflow), are modulo's code's, as are all other operands.
void _modulo_r(Cell* arguments) {
    const Cell &a = arguments[0], &b = arguments[1];
    if (!a.is(Type::Integer) || !b.is(Type::Integer) || integer::get(b) == 0 || integer::get(a) == INT32_MIN ||
        integer::get(b) == INT32_MIN) {
        none::make_at(arguments);
        return;
    }
    int32_t divisor = integer::get(b) < 0 ? -integer::get(b) : integer::get(b);
    int32_t remainder = integer::get(a) % divisor;
    integer::make_at(arguments, remainder < 0 ? remainder + divisor : remainder);
}

}  // namespace oka::library
