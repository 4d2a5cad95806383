// form and mold of string!, the escaping of code points that string! and char! share, and the escaping
// of text that a person reads on a terminal. A molded text loads back as the same string: the quoted
// notation escapes what the lexer would not read back, the braced one keeps its braces balanced.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace oka::string {

namespace {

constexpr uint32_t kBracesFromLength = 50;
constexpr uint32_t kBracesFromLineFeeds = 3;

void append_literal(Cell* buffer, const char* text) { concatenate_literal(buffer, text, uint32_t(std::strlen(text))); }

// Code points written as "^(hex)": the record separator (its caret letter would read as a caret), the
// C1 controls, the surrogates (no UTF-8 text holds them, so the lexer would refuse them written as
// themselves), and with `all` everything outside ASCII.
bool hex_escaped(uint32_t code_point, bool all) {
    return code_point == 0x1E || (code_point >= 0x80 && code_point <= 0x9F) || unicode::surrogate_q(code_point) ||
           (all && code_point > 0x7F);
}

// The character written after a caret for a code point, or 0 when it is written as itself.
char caret_letter(uint32_t code_point) {
    switch (code_point) {
    case '\t': return '-';
    case '\n': return '/';
    case '"': return '"';
    case '^': return '^';
    case 0x7F: return '~';
    default: return code_point < 0x20 ? char('@' + code_point) : 0;
    }
}

struct Counts {
    uint32_t quotes = 0;
    uint32_t line_feeds = 0;
};

Counts count_quotes(const Text& text, uint32_t count) {
    Counts counts;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t code_point = text.at(i);
        counts.quotes += code_point == '"';
        counts.line_feeds += code_point == '\n';
    }
    return counts;
}

// The index of the first opening brace in [from, end) that no closing brace pairs with, or `end`. Braces
// pair as they nest (a closing brace at depth 0 closes nothing), so the braces still open at the end are
// those without a partner, and the first of them is the one that last opened at depth 0. One pass:
// looking for each brace's partner in turn takes time in the square of the nesting depth.
uint32_t first_unclosed_brace(const Cell& string, uint32_t from, uint32_t end) {
    uint32_t depth = 0, opened_at_top = end;
    for (uint32_t i = from; i < end; i++) {
        uint32_t code_point = rs_abs_at(string, i);
        if (code_point == '{' && depth++ == 0) opened_at_top = i;
        if (code_point == '}' && depth > 0) depth--;
    }
    return depth > 0 ? opened_at_top : end;
}

void mold_quoted(const Cell& string, uint32_t head, uint32_t count, Cell* buffer, bool all) {
    for (uint32_t i = head; i < head + count; i++) mold_escape_char(buffer, rs_abs_at(string, i), all);
}

// Braces pair up as long as every opening one has a partner; from the first one that has none on,
// opening braces are escaped, and so is every closing brace that closes nothing.
void mold_braced(const Cell& string, uint32_t head, uint32_t count, Cell* buffer, bool all) {
    uint32_t unclosed = first_unclosed_brace(string, head, head + count);
    int32_t depth = 0;
    for (uint32_t i = head; i < head + count; i++) {
        uint32_t code_point = rs_abs_at(string, i);
        switch (code_point) {
        case '{':
            if (i < unclosed) depth++;
            append_literal(buffer, i < unclosed ? "{" : "^{");
            break;
        case '}':
            append_literal(buffer, depth > 0 ? "}" : "^}");
            if (depth > 0) depth--;
            break;
        case '"': append_char(buffer->node(), '"'); break;
        default: mold_escape_char(buffer, code_point, all);
        }
    }
}

void append_hex_escape(Cell* buffer, uint32_t code_point) {
    append_literal(buffer, "^(");
    append_literal(buffer, to_hex(int32_t(code_point), true));
    append_literal(buffer, ")");
}

// A caret escape that reads back as the character: "^" and the character where the lexer reads it so
// (punctuation but the few whose caret letter names a control), else "^(hex)".
void append_caret_escape(Cell* buffer, uint32_t code_point) {
    bool itself = code_point > 0x20 && code_point < 0x7F && !std::isalpha(int(code_point)) &&
                  !std::strchr("@[\\]_-/~(", int(code_point));
    if (!itself) return append_hex_escape(buffer, code_point);
    append_char(buffer->node(), '^');
    append_char(buffer->node(), code_point);
}

// The bidirectional formatting characters: the marks, embeddings, overrides and isolates.
bool bidi_control_q(uint32_t code_point) {
    return code_point == 0x061C || code_point == 0x200E || code_point == 0x200F ||
           (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069);
}

bool control_q(uint32_t code_point) { return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F); }

bool shown_escaped_q(uint32_t code_point, bool keep_layout) {
    if (keep_layout && (code_point == '\n' || code_point == '\t')) return false;
    return control_q(code_point) || bidi_control_q(code_point);
}

}  // namespace

void escape_controls(Cell* string, uint32_t from, bool keep_layout) {
    uint32_t end = rs_abs_length_q(*string);
    uint32_t first = from;
    while (first < end && !shown_escaped_q(rs_abs_at(*string, first), keep_layout)) first++;
    if (first >= end) return;
    Cell part = *string;
    part.set_head(first);
    Cell* rest = rs_make_at(stack::push_next(), end - first);
    concatenate(*rest, part, -1, 0, Mode::append);
    clip_tail(string, int32_t(first));
    for (uint32_t i = 0; i < end - first; i++) {
        uint32_t code_point = rs_abs_at(*rest, i);
        if (!shown_escaped_q(code_point, keep_layout))
            append_char(string->node(), code_point);
        else if (bidi_control_q(code_point))
            append_hex_escape(string, code_point);
        else
            mold_escape_char(string, code_point, false);
    }
    stack::pop(1);
}

void mold_escape_char(Cell* buffer, uint32_t code_point, bool all) {
    if (hex_escaped(code_point, all)) {
        append_hex_escape(buffer, code_point);
    } else if (char letter = caret_letter(code_point)) {
        append_char(buffer->node(), '^');
        append_char(buffer->node(), uint8_t(letter));
    } else {
        append_char(buffer->node(), code_point);
    }
}

namespace {

// The parts of a tag's literal while it is written: the quote of the part being written (0 outside
// one), and where the last quote of each kind stands, which tells whether a quote has a partner.
class TagParts {
public:
    TagParts(const Cell& value, uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            char32_t code_point = char32_t(text_of(value).at(i));
            if (code_point == '"' || code_point == '\'') last_[code_point == '"'] = i;
        }
    }

    static bool concerns(char32_t code_point) { return code_point == '"' || code_point == '\'' || code_point == '>'; }

    // Writes the quote or ">" at i. Inside a part all but its own quote is its content. The first
    // character after "<" is taken by the "<": a single quote there opens no part, and a double quote
    // that opens one is written "^\"", whose caret the "<" takes.
    void write(Cell* buffer, char32_t code_point, uint32_t i) {
        if (open_ != 0) {
            if (code_point == open_) open_ = 0;
            return append_char(buffer->node(), code_point);
        }
        if (i == 0 && code_point == '\'') return append_char(buffer->node(), code_point);
        if (code_point == '>' || int64_t(i) >= last_[code_point == '"']) return append_hex_escape(buffer, code_point);
        open_ = code_point;
        if (i == 0) append_char(buffer->node(), '^');
        append_char(buffer->node(), code_point);
    }

private:
    char32_t open_ = 0;
    int64_t last_[2] = {-1, -1};  // of ' and of "
};

}  // namespace

int32_t mold_escaped(Cell* value, Cell* buffer, const MoldOptions& options, int32_t part, const Escapes& escapes) {
    uint32_t length = text_of(*value).length;
    uint32_t count = options.limit ? std::min(length, uint32_t(std::max(part, 0))) : length;
    std::optional<TagParts> parts;
    if (escapes.tag_parts) parts.emplace(*value, count);
    // Each character is read afresh: writing one may move the text's buffer.
    for (uint32_t i = 0; i < count; i++) {
        char32_t code_point = char32_t(text_of(*value).at(i));
        if (parts && TagParts::concerns(code_point))
            parts->write(buffer, code_point, i);
        else if (int64_t(i) == escapes.caret_at)
            append_caret_escape(buffer, code_point);
        else if (code_point == '\n' && escapes.line_feed_by_letter) {
            append_char(buffer->node(), '^');
            append_char(buffer->node(), 'J');
        } else if (escapes.hex.find(code_point) != escapes.hex.npos)
            append_hex_escape(buffer, code_point);
        else if (escapes.raw.find(code_point) != escapes.raw.npos)
            append_char(buffer->node(), code_point);
        else
            mold_escape_char(buffer, code_point, false);
    }
    return part - int32_t(length);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
    uint32_t length = rs_length_q(*value);
    concatenate(*buffer, *value, arg ? std::max(part, 0) : -1, 0, Mode::append);
    return part - int32_t(length);
}

int32_t mold(Cell* value, Cell* buffer, const MoldOptions& options, int32_t part, int32_t) {
    Text text = text_of(*value);
    uint32_t count = options.limit ? std::min(text.length, uint32_t(std::max(part, 0))) : text.length;
    Counts counts = count_quotes(text, count);
    bool braces = counts.line_feeds >= kBracesFromLineFeeds || counts.quotes > 0 || text.length >= kBracesFromLength;
    uint32_t head = std::min(value->head(), rs_abs_length_q(*value));
    append_char(buffer->node(), braces ? '{' : '"');
    (braces ? mold_braced : mold_quoted)(*value, head, count, buffer, options.all);
    append_char(buffer->node(), braces ? '}' : '"');
    return part - int32_t(count) - 2;
}

}  // namespace oka::string
