#include "datatypes/email.h"

#include <algorithm>
#include <array>

#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/words.h"
#include "runtime/error.h"
#include "runtime/registry.h"
#include "runtime/stack.h"

namespace oka::email {

namespace {

// The C1 controls, which an address holds as they are: the lexer reads them so in an address, which
// has no room for a ^(hex) escape.
constexpr auto kC1Controls = [] {
    std::array<char32_t, 0x20> controls{};
    for (uint32_t i = 0; i < controls.size(); i++) controls[i] = char32_t(0x80 + i);
    return controls;
}();

bool digit_q(uint32_t c) { return c >= '0' && c <= '9'; }

// True when the digits from `from` are not continued as an integer up to the "@" (a letter comes
// first): written as they are, they would begin a number that the lexer then refuses.
bool digits_end_before_at_q(const Cell& address, uint32_t from) {
    uint32_t end = address.head() + string::rs_length_q(address);
    for (uint32_t i = address.head() + from; i < end; i++) {
        uint32_t c = string::rs_abs_at(address, i);
        if (c == '@') return false;
        if (!digit_q(c) && c != '\'') return true;
    }
    return false;
}

// The index of the character that, written as itself, would begin a token of another kind (-1 for
// none): a first character that begins a tag, a lit-word or a number, a first digit that the text
// before the "@" does not continue as an integer, and the same after a first "-", which a digit, or a
// "." before a digit, would make a number's sign, and after a first ":" (a get-word's) a "<", a "'" or a
// digit. A caret before that character keeps the address one token (the caret escape of these
// characters is the character; a "-" has none of its own).
int32_t caret_at(const Cell& address) {
    uint32_t length = string::rs_length_q(address);
    if (length == 0) return -1;
    uint32_t first = string::rs_abs_at(address, address.head());
    if (first == '<' || first == '\'' || first == '+' || first == '.') return 0;
    if (digit_q(first)) return digits_end_before_at_q(address, 0) ? 0 : -1;
    if (first == ':' && length >= 2) {
        uint32_t second = string::rs_abs_at(address, address.head() + 1);
        return second == '<' || second == '\'' || digit_q(second) ? 1 : -1;
    }
    if (first != '-' || length < 2) return -1;
    uint32_t second = string::rs_abs_at(address, address.head() + 1);
    if (second == '.') return length > 2 && digit_q(string::rs_abs_at(address, address.head() + 2)) ? 1 : -1;
    return digit_q(second) && digits_end_before_at_q(address, 1) ? 1 : -1;
}

// The address with the characters its literal would read otherwise (controls, the caret) written as
// caret escapes, a line feed as "^J" (a "/" ends the address's token), and a caret before a first
// character that would begin another token, so that it loads back as the same address.
int32_t mold(Cell* value, Cell* buffer, const MoldOptions& options, int32_t part, int32_t) {
    return string::mold_escaped(
        value, buffer, options, part,
        {.raw = {kC1Controls.data(), kC1Controls.size()}, .caret_at = caret_at(*value), .line_feed_by_letter = true});
}

// A new string! of `count` characters of the address from `from` characters after its head.
const Cell* copy_part(const Cell& address, uint32_t from, uint32_t count) {
    Cell* copy = string::rs_make_at(stack::push_next(), count);
    Cell* source = stack::push(address);
    source->set_head(source->head() + from);
    string::concatenate(*copy, *source, int32_t(count), 0, string::Mode::append);
    stack::pop(1);
    return copy;
}

// Replaces `count` characters of the address, from `from` characters after its head, by the text of
// `value`, as change/part does. change leaves the series in the frame's result slot, which belongs to
// the path's caller here: it gets its value back.
void replace(const Cell& address, uint32_t from, uint32_t count, Cell* value) {
    Cell* position = stack::push(address);
    position->set_head(position->head() + from);
    Cell kept = *stack::arguments();
    string::change(position, value, EditOptions{.part = int32_t(count)});
    *stack::arguments() = kept;
    stack::pop(1);
}

// user and host read or set the text before and after the first "@"; an integer element is a
// string's. Setting the host of an address without "@" adds the "@" first, so that nothing is written
// past the tail and the host reads back.
const Cell* eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathOptions& step) {
    if (element->is(Type::Integer)) return datatype::action<Act::eval_path>(Type::String)(parent, element, value, step);
    bool user = element->is(Type::Word) && symbol::named_q(element->symbol(), Sym::user);
    bool host = element->is(Type::Word) && symbol::named_q(element->symbol(), Sym::host);
    if (!user && !host) fire(Err::script_invalid_path, step.path ? step.path : &none::value, element);
    uint32_t length = string::rs_length_q(*parent);
    int32_t at = string::rs_find_char(*parent, '@');
    uint32_t p = at < 0 ? length : uint32_t(at) - parent->head();
    if (!value) return user ? copy_part(*parent, 0, p) : copy_part(*parent, p + 1, length - std::min(p + 1, length));
    if (user) {
        replace(*parent, 0, p, value);
    } else {
        if (at < 0) string::append_char(parent->node(), '@');
        replace(*parent, p + 1, length - std::min(p + 1, length), value);
    }
    return value;
}

}  // namespace

void init() {
    string::register_text_child(Type::Email, {
                                                 inherits<Act::form>(),
                                                 implements<Act::mold>(mold),
                                                 implements<Act::eval_path>(eval_path),
                                             });
}

}  // namespace oka::email
