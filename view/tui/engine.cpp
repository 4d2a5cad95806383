#include "view/tui/engine.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "library/routines.h"
#include "runtime/error.h"
#include "runtime/stack.h"

namespace oka::gui {

namespace {

constexpr int kField = -1;

struct Row {
    std::string_view path;
    int arity;  // kField for a field
};

constexpr Row kRows[] = {
#define OKA_CALLBACK(Name, path, arity) {path, arity},
#include "view/tui/engine.def"
#define OKA_FIELD(Name, path) {path, kField},
#include "view/tui/engine.def"
};
constexpr size_t kCallbacks = [] {
    size_t count = 0;
#define OKA_CALLBACK(Name, path, arity) count++;
#include "view/tui/engine.def"
    return count;
}();
static_assert(kCallbacks == 8, "the event flow, the colour depth, four looks of faces and two requesters");
static_assert(std::size(kRows) - kCallbacks == 8,
              "the screens, two switches, what the back end tells of itself, and the prototypes of faces and fonts");

// The rows' paths as symbols, read when the back end starts.
library::PathSteps steps[std::size(kRows)];

constexpr GuiWord kFacets[] = {
#define OKA_GUI_FACET(Name, text) GuiWord::Name,
#include "view/tui/words.def"
};
static_assert(std::size(kFacets) == 23, "the facets of face!");
// The fields of a font's look.
constexpr GuiWord kFontLooks[] = {GuiWord::name, GuiWord::size, GuiWord::style, GuiWord::angle, GuiWord::anti_alias_q};

// The fields' positions in the prototypes, by word, read when the back end starts.
uint8_t face_positions[size_t(GuiWord::count_)];
uint8_t font_positions[size_t(GuiWord::count_)];

[[noreturn]] void refuse(Err id, std::string_view path_text) {
    Cell* block = lexer::load(path_text);
    Cell path = *block::rs_head(block);
    fire(id, &path);
}
[[noreturn]] void refuse(Err id, size_t row) { refuse(id, kRows[row].path); }

// The value cell at the end of the row's path; null where the path leads to no value.
BufPtr<Cell> find(size_t row) {
    OKA_ASSERT(steps[row].count > 0);  // start_engine has run
    BufPtr<Cell> cell = library::find_field_cell(steps[row]);
    return cell && !cell->is(Type::Unset) ? cell : BufPtr<Cell>();
}

// The same, where the path must lead to a value.
BufPtr<Cell> reach(size_t row) {
    BufPtr<Cell> cell = find(row);
    if (!cell) refuse(Err::script_no_value, row);
    return cell;
}

bool callable_q(const Cell& value) { return value.is(Type::Function) || value.is(Type::Routine); }

// The arguments of a call without refinements: the words of the spec before its first refinement.
uint32_t arity_of(const Cell& function) {
    Cell spec = function::spec_of(function);
    uint32_t count = 0;
    for (uint32_t i = spec.head(); i < series::rs_buffer_length_q(spec); i++) {
        Cell value = *block::rs_abs_at(spec, i);
        if (value.is(Type::Refinement)) break;
        if (value.is(Type::Word) || value.is(Type::GetWord) || value.is(Type::LitWord)) count++;
    }
    return count;
}

// The positions of `words` in the prototype, each refused with its path (face!/offset) when missing.
void read_positions(Field prototype, std::span<const GuiWord> words, uint8_t* positions) {
    size_t row = kCallbacks + size_t(prototype);
    Cell object = *reach(row);
    for (GuiWord word : words) {
        int32_t position = object.is(Type::Object) ? object::find_word(object, id(word)) : -1;
        if (position < 0) refuse(Err::script_no_value, std::string(kRows[row].path) + "/" + text(word));
        positions[size_t(word)] = uint8_t(position);
    }
}

}  // namespace

void start_engine() {
    for (size_t row = 0; row < std::size(kRows); row++) {
        steps[row] = library::path_steps(kRows[row].path);
        Cell value = *reach(row);
        int arity = kRows[row].arity;
        if (arity != kField && !(callable_q(value) && arity_of(value) == uint32_t(arity)))
            refuse(Err::script_bad_func_def, row);
    }
    read_positions(Field::face_prototype, kFacets, face_positions);
    read_positions(Field::font_prototype, kFontLooks, font_positions);
}

void call(Callback callback, Cell* arguments) {
    size_t row = size_t(callback);
    uint32_t arity = uint32_t(kRows[row].arity);
    Cell* function = stack::push(*reach(row));
    if (!callable_q(*function)) refuse(Err::script_bad_func_def, row);
    Cell* copies = stack::top;
    for (uint32_t i = 0; i < arity; i++) stack::push(arguments[i]);
    const library::PathSteps& path = steps[row];
    Cell name = _context::add_global_word(path.symbols[path.count - 1], _context::Spelling::any_case);
    interpreter::call_function(*function, copies, arity, name);
    arguments[0] = *copies;
    stack::top = function;
}

BufPtr<Cell> field(Field field) { return find(kCallbacks + size_t(field)); }

uint32_t changed_bit(GuiWord facet) { return 1u << face_positions[size_t(facet)]; }

bool font_look_q(int32_t kind) {
    return std::ranges::any_of(kFontLooks, [&](GuiWord field) { return kind == font_positions[size_t(field)]; });
}

}  // namespace oka::gui
