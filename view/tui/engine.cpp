#include "view/tui/engine.h"

#include <iterator>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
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
static_assert(std::size(kRows) - kCallbacks == 6, "the screens, two switches, what the back end tells of itself");

// The rows' paths as symbols, read when the back end starts.
library::PathSteps steps[std::size(kRows)];

[[noreturn]] void refuse(Err id, size_t row) {
    Cell* block = lexer::load(kRows[row].path);
    Cell path = *block::rs_head(block);
    fire(id, &path);
}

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

}  // namespace

void start_engine() {
    for (size_t row = 0; row < std::size(kRows); row++) {
        steps[row] = library::path_steps(kRows[row].path);
        Cell value = *reach(row);
        int arity = kRows[row].arity;
        if (arity != kField && !(callable_q(value) && arity_of(value) == uint32_t(arity)))
            refuse(Err::script_bad_func_def, row);
    }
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

}  // namespace oka::gui
