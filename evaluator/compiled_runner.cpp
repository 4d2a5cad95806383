// The runner of compiled forms (evaluator/compiled_forms.h): the untraced evaluator runs a block by its
// form where it has one, the same evaluation as the general one (interpreter.cpp) without working out again
// at every step what each cell of the code stands for.
//
// The way of a step. run_expressions finds the block's form and run_form runs its statements
// (run_statements), each by run_step, which tells the kinds apart:
//   Constant ............ its value, where it stands
//   pure ................ computed in place by its program of ops (computed): a program of one op by
//                         a runner of its own (word_read, word_computed_with_constant), any other by
//                         run_program
//   SetWord of a pure one set_word_computed: the value computed straight into the word's cell
//   any other ........... run_evaluated_step<kind> (one function per kind, so that each branch learns its
//                         own way), then evaluated_step:
//     Call .............. run_call: a function! by call_function (its frame, push_step_arguments,
//                         run_body_by, and enter_compiled_body runs the body by its own form), a native or
//                         a routine by call_native (computed_call where it computes in place, else
//                         push_step_arguments and run_native or the routine; a loop's native hands its
//                         blocks to run_loop's passes)
//     Branch ............ run_branch: either's or if's frame and arguments, then the chosen block by
//                         run_taken (value_alone for a block of one value)
//     Paren ............. run_taken: the paren's and its block's frames around the steps it took in
//     Expression ........ run_expression (its operand, then run_infix for each operator), run_set_word,
//                         run_set_path, run_loop_step
// run_taken lays out the frames that eval_block and eval_paren lay out around the statements of a block or
// paren that a form took in; where that code is one statement of the kind it expects (a body's branch, a
// paren's call), that statement's handler runs with no step between (run_taken_statements). A block whose
// values are taken one by one (reduce) runs each statement by run_step in eval_next's frame
// (EachExpression).
//
// Rules:
// - A handler hands over having changed nothing. Where it meets what its step was not made for (a word
//   holding another kind of value, code changed under the form, a form dropped, values not computed in
//   place, stacks without the room the general evaluation takes), it has pushed nothing, opened no frame and
//   stored nothing: it calls the general evaluation at its own position (step_in_general; gather_rest for the
//   rest of a call's arguments; run_rest for the rest of a block), and the handler around it goes on from
//   where that ended, in the general way too where that is not where the form expects.
// - A handler knows the status of a throw (runtime/throw.h): after each step that may evaluate, a throw
//   pending ends it at once, the stacks left as the thrower set them.
//
// The fast paths, and the instructions each saves (callgrind, the benchmarks of bench/interp and
// bench/forms; each switched off alone, the figure is how much more the benchmark then takes):
//   slot cache (word_value: a word's value cell, kept while no buffer moves)
//       loop and paren +51%, branch +25%, sort +13%, return_free +13%, fib +8%, strcat +7%
//   function epoch (holds: a called word holds its function while no function was stored)
//       loop and paren +31%, branch +28%, fib +22%, sort +20%, return_free +17%, strcat +8%, block_anew +5%
//   loops run by forms (run_loop: one catch and one eval frame for all the passes, held forms)
//       loop and paren +40%, branch +20%, strcat +19%, return_free +9%, block_anew +7%, sort +7%
//   a set-word's value computed into its cell (set_word_computed)
//       loop and paren +36%, branch +17%, sort +7%
//   programs of one op by runners of their own (word_read, word_computed_with_constant)
//       fib +12%, return_free +12%, branch +8%, sort +3%
//   a statement alone in its block's frames (run_taken_statements: a body's branch, a paren's call)
//       fib +11%
//   a called function's body by its own form (enter_compiled_body, found by recent_form)
//       fib +10%, return_free +7%
//   a branch's arguments pushed at once (branch_arguments_at_once)
//       branch +7%, fib +6%, return_free +5%
//   a branch's block of one value without its frame (value_alone)
//       return_free +4%, fib +2%
//   run_program's ops dispatched by labels as values (OKA_SWITCH_DISPATCH builds the switch instead)
//       loop and paren +2%, sort +2%, branch +1%
//   a call computed in place on its arguments' values (computed_call: `+` on a call's value)
//       return_free +2%, fib +1%, function_anew +2%
//   plain arguments pushed as they stand (push_plain)
//       `repeat i N [s: s + max i 3 clear b append b s]` +6%
//   paths of one step read and set through (path_selected, path_stored)
//       `repeat i N [o/x: o/x + 1 s: s + b/2]` 5x
//   a loop step's blocks handed to its passes (HandLoopBlocks): nothing measurable; without it a pass
//       runs in the general way until its body's own form is made, at its 96th evaluation

#include <cstring>
#include <optional>
#include <utility>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/none.h"
#include "datatypes/ownership.h"
#include "datatypes/series.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "evaluator/compiled_forms.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/routines.h"
#include "runtime/error.h"

namespace oka::interpreter {

namespace {

using compiled::Form;
using compiled::Step;
using compiled::StepKind;

// A block or paren whose code a running form took in: the form, the steps of the code's expressions, and
// what the form knows of the code.
struct Taken {
    const Form* form;
    const Step* const* statements;
    uint32_t count;
    compiled::CodeFacts facts;
};

// The same function or operator: the same type and payload (a function's context, a native's entry,
// the same spec and extras).
OKA_ALWAYS_INLINE bool same_function(const Cell& value, const Cell& expected) {
    constexpr size_t kHeader = sizeof value.header;
    return ((value.header ^ expected.header) & ~kCellNewLine) == 0 &&
           std::memcmp(reinterpret_cast<const char*>(&value) + kHeader,
                       reinterpret_cast<const char*>(&expected) + kHeader, sizeof(Cell) - kHeader) == 0;
}

// The value cell of a word of a form, as bound_value finds it (`set`: the cell a set stores into as it
// is, as _context::plain_slot finds it), noted for the next use.
template <bool set>
[[gnu::noinline]] BufPtr<Cell> find_value(const Cell& word, compiled::Slot& slot) {
    if (!word.context()) return {};
    BufPtr<Cell> value = set ? _context::plain_slot(word, word.context()) : bound_value(word);
    if (!value || word.position() < 0) return value;
    BufPtr<Cell> context = _context::context_cell(word.context());
    bool frame = context->header & kValuesOnStack;
    slot.epoch = mem::epoch;
    slot.at = mem::addr(frame ? context.get() : value.get());
    slot.frame = frame;
    return value;
}

// find_value, from where the cell was at the last use while no buffer has moved since.
template <bool set = false>
OKA_ALWAYS_INLINE BufPtr<Cell> word_value(const Cell& word, compiled::Slot& slot) {
    if (slot.epoch != mem::epoch) [[unlikely]]
        return find_value<set>(word, slot);
    BufPtr<Cell> value;
    if (!slot.frame) {
        value = BufPtr<Cell>(mem::ptr<Cell>(slot.at));
    } else if (Addr values = mem::ptr<Cell>(slot.at)->values()) {
        value = BufPtr<Cell>(mem::ptr<Cell>(values) + word.position());
    }
    if constexpr (kChecks) {
        BufPtr<Cell> found = set ? _context::plain_slot(word, word.context()) : bound_value(word);
        OKA_ASSERT(value.get() == found.get() && "a word's value moved unseen");
    }
    return value;
}

// Whether `word` holds the function `expected`, read where it is.
bool holding(const Cell& word, const Cell& expected, compiled::Slot& slot) {
    BufPtr<Cell> value = word_value(word, slot);
    return value && same_function(*value, expected);
}

// holding, noted by the function epoch unless the word is one of a call's frame.
bool found_holding(const Cell& word, const Cell& expected, compiled::Slot& slot) {
    if (!holding(word, expected, slot)) return false;
    if (!slot.frame && slot.epoch == mem::epoch) slot.held = _context::function_epoch;
    return true;
}

// Whether `word` still holds the function `expected`: no store of a function, or over one, since it
// was seen holding it, or found so now.
OKA_ALWAYS_INLINE bool holds(const Cell& word, const Cell& expected, compiled::Slot& slot) {
    if (slot.held != _context::function_epoch) [[unlikely]]
        return found_holding(word, expected, slot);
    OKA_ASSERT(holding(word, expected, slot) && "a function value was stored unseen");
    return true;
}

// The function the step's word was made for into `function`, while the word holds it; else false.
OKA_ALWAYS_INLINE bool expected_function(const Step& step, Cell* function) {
    if (!holds(step.cell, step.expect, step.slot)) return false;
    *function = step.expect;
    return true;
}

// Whether `word` holds an op! now, noting the function epoch when it holds none (a word of a call's
// frame is looked at each time).
[[gnu::noinline]] bool op_found(const Cell& word, compiled::Slot& slot) {
    BufPtr<Cell> value = word_value(word, slot);
    if (value && value->is(Type::Op)) return true;
    if (value && !slot.frame && slot.epoch == mem::epoch) slot.held = _context::function_epoch;
    return false;
}

// Whether the word after an expression has become an op!, which would make an infix call: an op! is a
// function, so not while no function has been stored since the word was seen holding none.
OKA_ALWAYS_INLINE bool op_follows(const Cell& word, compiled::Slot& slot) {
    if (slot.held != _context::function_epoch) [[unlikely]]
        return op_found(word, slot);
    if constexpr (kChecks) {
        [[maybe_unused]] BufPtr<Cell> value = word_value(word, slot);
        OKA_ASSERT(!(value && value->is(Type::Op)) && "an op! was stored unseen");
    }
    return false;
}

// The value of a word of a program, where it is one that evaluation takes as it is; else null.
OKA_ALWAYS_INLINE BufPtr<Cell> plain_word_value(const Cell& word, compiled::Slot& slot) {
    BufPtr<Cell> value = word_value(word, slot);
    return value && !has_type(kActiveWordValues, *value) ? value : BufPtr<Cell>();
}

// A computing op on `a` and `b`, into `result`: false where its word no longer holds the function or
// the values are not computed in place.
OKA_ALWAYS_INLINE bool compute_op(const compiled::Op& op, const Cell& a, const Cell& b, Cell* result) {
    return holds(op.cell, op.expect, op.slot) &&
           actions::compute_in_place(actions::in_place_by(op.computation), a, b, result);
}

// Whether the data stack has room for `cells` more pushes.
OKA_ALWAYS_INLINE bool data_room(uint32_t cells) { return stack::top + cells < stack::end; }

// ---- paths of one step ----
//
// A path step of a form selects where the general path would select the same value without calling
// or failing: an object's field by a word, a block's or string's element by an index. Where it would
// do anything else the step declines, having changed nothing, and the general path runs instead.

// The position of the field `element` names in an object's context, as the object's path finds it: by
// the element's own binding to that context, else by its symbol, case ignored; -1 where it has none.
int32_t field_position(Node context, const Cell& element) {
    if (element.context() == context && element.position() >= 0) return element.position();
    return _context::find_word(context, element.symbol(), true);
}

// Where the field `element` names is in an object's context now (see compiled::Field): none (no cell)
// where the object lacks the field.
[[gnu::noinline]] compiled::Field find_field(Node context, Cell element) {
    int32_t position = field_position(context, element);
    if (position < 0) return {};
    BufPtr<Cell> cell = _context::value_at(*_context::context_cell(context), position);
    return {mem::epoch, context, uint32_t(position), mem::addr(cell.get())};
}

// The value cell of that field, from where it was at the last use while no node or buffer has moved
// since; null where the object lacks the field.
OKA_ALWAYS_INLINE BufPtr<Cell> field_cell(Node context, const Cell& element, compiled::Field& field) {
    if (field.epoch != mem::epoch || field.context != context) [[unlikely]] {
        field = find_field(context, element);
        if (!field.at) return {};
    }
    BufPtr<Cell> cell(mem::ptr<Cell>(field.at));
    if constexpr (kChecks) {
        [[maybe_unused]] BufPtr<Cell> found =
            _context::value_at(*_context::context_cell(context), field_position(context, element));
        OKA_ASSERT(cell.get() == found.get() && "an object's field moved unseen");
    }
    return cell;
}

// The index a path's element names: the integer, or the integer a get-word holds; false for any other.
OKA_ALWAYS_INLINE bool path_index(const compiled::Op& op, int32_t* index) {
    if (op.cell.is(Type::Integer)) {
        *index = integer::get(op.cell);
        return true;
    }
    BufPtr<Cell> value = word_value(op.cell, op.slot);
    if (!value || !value->is(Type::Integer)) return false;
    *index = integer::get(*value);
    return true;
}

// The absolute index of the unit of a series of `length` units that a pick index names (1 the head, -1
// the unit before it), or -1 where it names none.
OKA_ALWAYS_INLINE int64_t picked_at(const Cell& series, int32_t index, uint32_t length) {
    int64_t at = int64_t(series.head()) + (index > 0 ? index - 1 : index);
    return index != 0 && at >= 0 && at < length ? at : -1;
}

// The absolute index of the unit of a series of `length` units that the path `op` selects, or -1.
OKA_ALWAYS_INLINE int64_t element_at(const compiled::Op& op, const Cell& series, uint32_t length) {
    int32_t index;
    return path_index(op, &index) ? picked_at(series, index, length) : -1;
}

// The cell of a block's element, the object's field, that the path `op` selects from `container`; null
// where it selects another way (a string's unit, any other container or element) or finds nothing.
OKA_ALWAYS_INLINE BufPtr<Cell> path_cell(const compiled::Op& op, const Cell& container) {
    if (op.cell.is(Type::Word))
        return container.is(Type::Object) ? field_cell(container.context(), op.cell, op.field) : BufPtr<Cell>();
    int64_t at = container.is(Type::Block) ? element_at(op, container, length_of(container)) : -1;
    return at < 0 ? BufPtr<Cell>() : BufPtr<Cell>(mem::ptr<Cell>(mem::buffer(container.node())->offset) + at);
}

// What a path selects that the general path gives as it is: no function, which it calls, and no unset
// value, which it refuses from an object.
constexpr TypeMask kSelectedAsIs = ~(class_mask(TypeClass::any_function) | type_mask({Type::Unset}));

// The value the path of one step `op` selects, into `out`; false, having changed nothing, where the
// general path would do anything else.
OKA_ALWAYS_INLINE bool path_selected(const compiled::Op& op, Cell* out) {
    BufPtr<Cell> container = plain_word_value(op.left, op.left_slot);
    if (!container) return false;
    if (BufPtr<Cell> cell = path_cell(op, *container)) {
        if (!has_type(kSelectedAsIs, *cell)) return false;
        *out = *cell;
        return true;
    }
    if (!container->is(Type::String) || op.cell.is(Type::Word)) return false;
    int64_t at = element_at(op, *container, series::rs_buffer_length_q(*container));
    if (at < 0) return false;
    *out = Cell::of(Type::Char).set_int32(int32_t(series::read_unit(*container, uint32_t(at))));
    return true;
}

// The ops of a program are dispatched by a jump at the end of each op's handler to the next op's
// (labels as values, which g++ and clang have): each such jump learns the usual successor of its own
// op, where the one jump of a switch in a loop would have to guess among all the ops of the program.
// OKA_SWITCH_DISPATCH builds the switch instead, to compare the two.
#ifndef OKA_SWITCH_DISPATCH
#define OKA_OPS_BEGIN goto* handlers[size_t(op->code)];
#define OKA_OP(Name) op_##Name:
#define OKA_NEXT_OP() goto* handlers[size_t((++op)->code)]
#define OKA_OPS_END
#else
#define OKA_OPS_BEGIN \
    dispatch:         \
    switch (op->code) {
#define OKA_OP(Name) case compiled::OpCode::Name:
#define OKA_NEXT_OP()  \
    do {               \
        ++op;          \
        goto dispatch; \
    } while (0)
#define OKA_OPS_END }
#endif

// A pure step's program run on its stack of values: see computed.
[[gnu::noinline]] bool run_program(const compiled::Op* op, Cell* result, const Cell* left) {
#ifndef OKA_SWITCH_DISPATCH
    static void* const handlers[] = {
#define OKA_COMPILED_OP(Name) &&op_##Name,
#include "evaluator/compiled_ops.def"
    };
#endif
    Cell values[compiled::kProgramDepth];
    Cell* top = values;
    if (left) *top++ = *left;
    OKA_OPS_BEGIN
    OKA_OP(Constant) {
        *top++ = op->cell;
        OKA_NEXT_OP();
    }
    OKA_OP(Word) {
        BufPtr<Cell> value = plain_word_value(op->cell, op->slot);
        if (!value) return false;
        *top++ = *value;
        OKA_NEXT_OP();
    }
    // A computing op that ends its program computes straight into the result: a set-word's value then
    // goes from the op to the word's cell with no copy between.
    OKA_OP(Compute) {
        top--;
        bool last = op[1].code == compiled::OpCode::End;
        if (!compute_op(*op, top[-1], top[0], last ? result : &top[-1])) return false;
        if (last) return true;
        OKA_NEXT_OP();
    }
    OKA_OP(ComputeConstant) {
        bool last = op[1].code == compiled::OpCode::End;
        if (!compute_op(*op, top[-1], op->operand, last ? result : &top[-1])) return false;
        if (last) return true;
        OKA_NEXT_OP();
    }
    OKA_OP(ComputeWord) {
        BufPtr<Cell> value = plain_word_value(op->operand, op->operand_slot);
        bool last = op[1].code == compiled::OpCode::End;
        if (!value || !compute_op(*op, top[-1], *value, last ? result : &top[-1])) return false;
        if (last) return true;
        OKA_NEXT_OP();
    }
    OKA_OP(WordCompute) {
        BufPtr<Cell> value = plain_word_value(op->left, op->left_slot);
        bool last = op[1].code == compiled::OpCode::End;
        if (!value || !compute_op(*op, *value, top[-1], last ? result : &top[-1])) return false;
        if (last) return true;
        OKA_NEXT_OP();
    }
    OKA_OP(WordComputeConstant) {
        BufPtr<Cell> value = plain_word_value(op->left, op->left_slot);
        if (!value || !compute_op(*op, *value, op->operand, top)) return false;
        top++;
        OKA_NEXT_OP();
    }
    OKA_OP(WordComputeWord) {
        BufPtr<Cell> value = plain_word_value(op->left, op->left_slot);
        BufPtr<Cell> operand = value ? plain_word_value(op->operand, op->operand_slot) : BufPtr<Cell>();
        bool last = op[1].code == compiled::OpCode::End;
        if (!operand || !compute_op(*op, *value, *operand, last ? result : top)) return false;
        if (last) return true;
        top++;
        OKA_NEXT_OP();
    }
    OKA_OP(Path) {
        if (!path_selected(*op, top)) return false;
        top++;
        OKA_NEXT_OP();
    }
    OKA_OP(NoOp) {
        if (op_follows(op->cell, op->slot)) return false;
        OKA_NEXT_OP();
    }
    OKA_OP(Room) {
        if (!data_room(op->room_cells) || stack::call_top + op->room_frames > stack::call_end) return false;
        OKA_NEXT_OP();
    }
    OKA_OP(End) {
        *result = values[0];
        return true;
    }
    OKA_OPS_END
    return false;
}
#undef OKA_OPS_BEGIN
#undef OKA_OP
#undef OKA_NEXT_OP
#undef OKA_OPS_END

// The programs of one op, each by a runner of its own: a word's value, or that computed with a constant
// by the function of one computation number (the code made for it), straight into the result, without
// the stack of values that the others take.
bool word_read(const compiled::Op* op, Cell* result) {
    BufPtr<Cell> value = plain_word_value(op->cell, op->slot);
    if (!value) return false;
    *result = *value;
    return true;
}

template <uint32_t computation>
bool word_computed_with_constant(const compiled::Op* op, Cell* result) {
    BufPtr<Cell> value = plain_word_value(op->left, op->left_slot);
    return value && holds(op->cell, op->expect, op->slot) &&
           actions::computed_as<computation>(*value, op->operand, result);
}
constexpr auto kWordComputedWithConstant =
    actions::for_each_computation([]<uint32_t i>() -> compiled::Program { return &word_computed_with_constant<i>; });

bool whole_program(const compiled::Op* op, Cell* result) { return run_program(op, result, nullptr); }

// A pure step computed in place into `result` by its program; false, having changed nothing, where it
// cannot be. An infix step's program works on the value so far, `left`. Most programs are one op.
OKA_ALWAYS_INLINE bool computed(const Form& form, const Step& step, Cell* result, const Cell* left = nullptr) {
    OKA_ASSERT(step.program != UINT32_MAX && "a step computed only as part of its parent");
    const compiled::Op* op = form.ops.data() + step.program;
    return left ? run_program(op, result, left) : step.run(op, result);
}

// The general evaluation of the step's expression, or of its operand alone.
uint32_t step_in_general(const Step& step, const Cell& block, uint32_t end, bool sub) {
    return eval_expression<Tracing::off>(block, step.position, end, {.no_infix = !step.with_infix, .sub = sub});
}

template <StepKind kind>
[[gnu::noinline]] uint32_t run_evaluated_step(const Form& form, const Step& step, const Cell& block, uint32_t end,
                                              bool sub);
OKA_ALWAYS_INLINE uint32_t run_branch(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub);
// run_taken's `only` where no statement runs alone (a statement is never of the kind Constant that runs
// code).
constexpr StepKind kNoneAlone = StepKind::Constant;
template <bool paren, StepKind only>
OKA_ALWAYS_INLINE bool run_taken(const Taken& taken, const Cell& given, bool sub);
OKA_ALWAYS_INLINE bool value_alone(const Taken& taken);
uint32_t run_expression(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub);
uint32_t set_word_computed(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub);

// Runs a step: its value is pushed (sub) or goes to the result slot. Answers the position after it.
// The constants and the steps computed in place run where it is called.
OKA_ALWAYS_INLINE uint32_t run_step(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub) {
    if (step.kind == StepKind::Constant) {
        put_result(step.cell, sub);
        return step.next;
    }
    if (step.pure) {
        Cell value;
        if (!computed(form, step, &value)) return step_in_general(step, block, end, sub);
        put_result(value, sub);
        return step.next;
    }
    if (step.kind == StepKind::SetWord && form.child(step, 0).pure)
        return set_word_computed(form, step, block, end, sub);
    if (step.kind == StepKind::Call) return run_evaluated_step<StepKind::Call>(form, step, block, end, sub);
    if (step.kind == StepKind::Branch) return run_evaluated_step<StepKind::Branch>(form, step, block, end, sub);
    if (step.kind == StepKind::Paren && step.count == 1 && form.child(step, 0).kind == StepKind::Call)
        return run_evaluated_step<StepKind::Paren>(form, step, block, end, sub);
    return run_evaluated_step<StepKind::Expression>(form, step, block, end, sub);
}

// The arguments of a call step from `index` on (at `position`), where the code is not what the form
// expects: gathered and checked as the general evaluation gathers them. `fetched`: an infix call's left
// operand, in the frame already.
[[gnu::noinline]] uint32_t gather_rest(const Cell& function, const Step& step, const Cell& block, uint32_t position,
                                       uint32_t end, uint32_t index, uint32_t fetched) {
    Call call{function, block, step.cell, position, end, kCallPlain, nullptr, nullptr, 0};
    Cell cache = spec_cache(function);
    for (uint32_t i = index + fetched; i < fetched + step.count; i++) {
        if (at_end(block, position, end)) {
            missing_argument(call, i);
            return position;
        }
        if (kind_of(code_at(cache, i)) != kEvaluated) {  // a loop's word
            call.position = position;
            fetch_literal(call, code_at(cache, i));
            position = call.position;
        } else {
            position = eval_expression<Tracing::off>(block, position, end, {.no_infix = fetched != 0, .sub = true});
        }
        if (sys::pending) return position;
        if (!typeset::has_q(cells_of(cache)[i], stack::top[-1].type())) {
            refuse_argument(call, i);
            return position;
        }
    }
    return position;
}

// An argument of a call step of a type its function does not take: the error is left pending, as the
// general evaluation leaves it, out of the way of the checks that pass.
[[gnu::noinline, gnu::cold]] void refuse_step_argument(const Cell& function, const Step& step, const Cell& block,
                                                       uint32_t end, uint32_t index) {
    refuse_argument({function, block, step.cell, step.position + 1, end, kCallPlain, nullptr, nullptr, 0}, index);
}

// Pushes an argument that is a constant or a word's plain value (see Step::plain_arguments) as it stands,
// as the general evaluation takes such an argument. False, having pushed nothing, where the word holds
// another kind of value now or the word after it has become an op!.
OKA_ALWAYS_INLINE bool push_plain(const Form& form, const Step& argument) {
    if (argument.word_follows && op_follows(argument.cell, argument.slot)) [[unlikely]]
        return false;
    const Step& value = argument.kind == StepKind::Expression ? form.child(argument, 0) : argument;
    if (value.kind == StepKind::Constant) {
        stack::push(value.cell);
        return true;
    }
    BufPtr<Cell> plain = plain_word_value(value.cell, value.slot);
    if (!plain) return false;
    stack::push(*plain);
    return true;
}

// Checks the type of the argument `index` of a call step, in the frame, by the typeset the form copied
// from the function's spec. False where it refuses it, the error pending: the caller returns at once, with
// no test of the pending code where the check passes (so the result may not be dropped).
[[nodiscard]] OKA_ALWAYS_INLINE bool check_argument(const Form& form, const Step& step, const Cell& function,
                                                    const Cell& block, uint32_t end, uint32_t index) {
    const Cell& type = form.types[step.types + index];
    OKA_ASSERT(same_cell(type, cells_of(spec_cache(function))[index]) && "an argument's type changed");
    if (typeset::has_q(type, stack::frame_base[index].type())) [[likely]]
        return true;
    refuse_step_argument(function, step, block, end, index);
    return false;
}

// Pushes the arguments of a call step, in its callee's frame: by the step's children while the code is
// where the form expects, the rest in the general way. Answers the position after them. `checked`: their
// types are checked as they come (else the form has made sure of them), but for the last one's where it
// is `deferred`, which its caller checks. `plain`: the step's arguments are plain ones. `fetched`: an
// infix call's left operand, pushed already and checked here.
template <bool checked, bool plain = false, bool deferred = false>
OKA_ALWAYS_INLINE uint32_t push_step_arguments(const Form& form, const Step& step, const Cell& function,
                                               const Cell& block, uint32_t end, uint32_t fetched = 0) {
    // Inline wherever the arguments are pushed (on a lambda GCC takes the attribute in this spelling only).
    auto check = [&](uint32_t index) __attribute__((always_inline)) {
        if constexpr (checked) return check_argument(form, step, function, block, end, index);
        return true;
    };
    uint32_t position = step.position + 1;
    if (fetched && !(deferred && step.count == 0) && !check(0)) return position;
    for (uint32_t k = 0; k < step.count; k++) {
        const Step& argument = form.child(step, k);
        if (position != argument.position || form.dropped())
            return gather_rest(function, step, block, position, end, k, fetched);
        if constexpr (plain) {
            if (!push_plain(form, argument)) return gather_rest(function, step, block, position, end, k, fetched);
            position = argument.next;
        } else {
            position = run_step(form, argument, block, end, true);
            if (sys::pending) return position;
        }
        if ((!deferred || k + 1 < step.count) && !check(fetched + k)) return position;
    }
    return position;
}

// The loop step whose native is being called, and its form: the passes of that loop (run_loop) run the
// steps the form took from its blocks. Set for the native's call alone: run_loop takes it as it starts.
struct LoopBlocks {
    const Form* form = nullptr;
    const Step* step = nullptr;
};
LoopBlocks loop_blocks;

class HandLoopBlocks {
public:
    HandLoopBlocks(const Form& form, const Step& step) { loop_blocks = {&form, &step}; }
    ~HandLoopBlocks() { loop_blocks = {}; }
    HandLoopBlocks(const HandLoopBlocks&) = delete;
    HandLoopBlocks& operator=(const HandLoopBlocks&) = delete;
};

// The call of a function that computes in place (`+` on a paren's value), its arguments pushed, computed
// as the native would compute it, without its dispatch. The type of the last argument is checked only
// where that fails: a value the function computes on is one of the types it takes.
OKA_ALWAYS_INLINE uint32_t computed_call(const Form& form, const Step& step, const Cell& function, const Cell& block,
                                         uint32_t end, Cell* left) {
    uint32_t position = step.plain_arguments
                            ? push_step_arguments<true, true, true>(form, step, function, block, end, left ? 1 : 0)
                            : push_step_arguments<true, false, true>(form, step, function, block, end, left ? 1 : 0);
    if (sys::pending) return position;
    Cell value;
    if (actions::kComputed[step.computation](stack::frame_base[0], stack::frame_base[1], &value)) {
        stack::set_last(value);
        return position;
    }
    if (!check_argument(form, step, function, block, end, uint32_t(stack::top - stack::frame_base) - 1))
        return position;
    Call call{function, block, step.cell, position, end, kCallPlain, left, nullptr, 0};
    return run_native<Tracing::off>(call, kNoRefinements.data());
}

// What call_native calls: a native or an action, a loop's native, which gets the step's blocks, or a
// routine, whose frame is compiled code's and may hold more than its arguments.
enum class Callee { native, loop, routine };

// A call of a native, an action or a routine that takes a fixed count of evaluated arguments, after the
// left operand at `left` for an infix one: the frame make_call would lay out, without the ways of other
// calls.
template <Callee callee = Callee::native>
uint32_t call_native(const Form& form, const Step& step, const Cell& function, const Cell& block, uint32_t end,
                     Cell* left, bool sub) {
    Cell* start = stack::top;
    stack::push(function);
    if constexpr (callee == Callee::routine)
        stack::mark_native(step.cell);
    else
        stack::mark_interp_native(step.cell);
    uint32_t position;
    no_memory_for_bad_alloc([&] {
        if (left) stack::push(*left);
        if (callee == Callee::native && step.computation != actions::kNoComputation) {
            position = computed_call(form, step, function, block, end, left);
            return;
        }
        position = step.plain_arguments
                       ? push_step_arguments<true, true>(form, step, function, block, end, left ? 1 : 0)
                       : push_step_arguments<true>(form, step, function, block, end, left ? 1 : 0);
        if (sys::pending) return;
        Call call{function, block, step.cell, position, end, kCallPlain, left, nullptr, 0};
        if constexpr (callee == Callee::loop) {
            HandLoopBlocks hand(form, step);
            run_native<Tracing::off>(call, kNoRefinements.data());
        } else if constexpr (callee == Callee::routine) {
            if (step.unused_entries)
                push_unused_entries(spec_cache(function), uint32_t(stack::top - stack::frame_base));
            routines::call(function);
        } else {
            run_native<Tracing::off>(call, kNoRefinements.data());
        }
    });
    if (sys::pending) return position;
    unwind_for(sub);
    place_result(left ? left : start, start, sub);
    return position;
}

// A routine called by a step, out of the way of the natives' calls.
[[gnu::noinline]] uint32_t call_routine(const Form& form, const Step& step, const Cell& function, const Cell& block,
                                        uint32_t end, Cell* left, bool sub) {
    return call_native<Callee::routine>(form, step, function, block, end, left, sub);
}

// The body of a function that a compiled call runs: by the body's own form where the recent slots know it,
// held while it runs (the body may change itself), in the frames eval_block lays out; else as the general
// evaluation runs it, which counts its evaluations and makes its form. A body whose one statement is a
// branch (`either n < 2 [...] [...]`) runs it with no step between the body's frames and the branch's.
OKA_ALWAYS_INLINE void enter_compiled_body(const Cell& body) {
    Form* form = body.is(Type::Block) ? compiled::recent_form(body) : nullptr;
    if (!form) [[unlikely]]
        return eval_body<Tracing::off>(body);
    compiled::verify(*form);
    compiled::Hold hold(*form);
    run_taken<false, StepKind::Branch>(
        {form, form->statement_steps.data(), uint32_t(form->statement_steps.size()), form->facts}, body, false);
}

// A call of a function!, whose arguments are all evaluated (see fixed_arity), after the left operand at
// `left` for an `infix` one: the frame make_call would lay out, without the ways of other calls.
template <bool infix>
OKA_ALWAYS_INLINE uint32_t call_function(const Form& form, const Step& step, const Cell& function, const Cell& block,
                                         uint32_t end, Cell* left, bool sub) {
    Cell* start = stack::top;
    stack::push(function);
    mark_function_frame(function, step.cell);
    uint32_t position;
    no_memory_for_bad_alloc([&]() __attribute__((always_inline)) {
        if constexpr (infix) stack::push(*left);
        position = push_step_arguments<true>(form, step, function, block, end, infix ? 1 : 0);
        if (step.unused_entries && !sys::pending) [[unlikely]]
            push_unused_entries(spec_cache(function), uint32_t(stack::top - stack::frame_base));
    });
    if (sys::pending) return position;
    bool thrown = run_body_by<Tracing::off>(
        function, step.cell, [](const Cell& body) __attribute__((always_inline)) { enter_compiled_body(body); });
    if (thrown) return position;
    unwind_for(sub);
    place_result(infix ? left : start, start, sub);
    return position;
}

// An operator of a function! called, out of the way of the expressions whose operators compute in place.
[[gnu::noinline]] uint32_t call_infix_function(const Form& form, const Step& step, const Cell& function,
                                               const Cell& block, uint32_t end, Cell* left, bool sub) {
    return call_function<true>(form, step, function, block, end, left, sub);
}

OKA_ALWAYS_INLINE uint32_t run_call(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub) {
    Cell function;
    if (!expected_function(step, &function)) return step_in_general(step, block, end, sub);
    if (function.is(Type::Function)) return call_function<false>(form, step, function, block, end, nullptr, sub);
    if (function.is(Type::Routine)) [[unlikely]]
        return call_routine(form, step, function, block, end, nullptr, sub);
    return call_native(form, step, function, block, end, nullptr, sub);
}

// An infix step on the value so far (at `start`): computed in place where it can be, else called.
uint32_t run_infix(const Form& form, const Step& infix, const Cell& op, const Cell& block, uint32_t end, Cell* start,
                   bool sub) {
    Cell* left = sub ? start : stack::frame_base;
    if (infix.pure) {
        Cell result;
        if (!computed(form, infix, &result, left))
            return apply_infix<Tracing::off>(op, block, infix.position, end, start, sub);
        if (sub) {
            *start = result;
            stack::top = start + 1;
        } else {
            stack::set_last_keep(result);
        }
        return infix.next;
    }
    OKA_ASSERT(op.is(Type::Op));  // an infix step's word holds an op!
    Cell function = op::wrapped(op);
    if (function.is(Type::Function)) return call_infix_function(form, infix, function, block, end, left, sub);
    if (function.is(Type::Routine)) [[unlikely]]
        return call_routine(form, infix, function, block, end, left, sub);
    return call_native(form, infix, function, block, end, left, sub);
}

// An expression with calls in it: its operand, then its infix steps while the code is as the form
// expects, then the general evaluation of any operator that follows.
uint32_t run_expression(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub) {
    Cell* start = stack::top;
    uint32_t next = run_step(form, form.child(step, 0), block, end, sub);
    bool general = false;
    for (uint32_t k = 1; k < step.count && !general; k++) {
        if (sys::pending) return next;
        const Step& infix = form.child(step, k);
        Cell function;
        if (next != infix.position || form.dropped() || !expected_function(infix, &function)) {
            general = true;
            break;
        }
        next = run_infix(form, infix, function, block, end, start, sub);
    }
    bool op_after = step.word_follows && (next != step.next || op_follows(step.cell, step.slot));
    if (general || op_after || form.dropped()) next = eval_infix<Tracing::off>(block, next, end, start, sub);
    return next;
}

// A set-word's step whose value is computed in place: the value is computed straight into a word's plain
// slot (no function there to count: see _context::store), so that a loop's `sum: sum + x` carries its
// value from one pass to the next through that cell alone; else the general evaluation sets the word.
// A computed value is never unset: the forms take no unset constant.
uint32_t set_word_computed(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub) {
    const Step& value = form.child(step, 0);
    BufPtr<Cell> slot = word_value<true>(step.cell, step.slot);
    if (!slot || _context::may_be_function(*slot) || !computed(form, value, slot.get())) [[unlikely]] {
        Cell* start = stack::top;
        uint32_t next = eval_set_word_untraced(step.cell, block, step.position, end, sub);
        // An operator may follow where the code changed under the form.
        return step.with_infix && next != step.next ? eval_infix<Tracing::off>(block, next, end, start, sub) : next;
    }
    OKA_ASSERT(!slot->is(Type::Unset));
    put_result(*slot, sub);
    return value.next;
}

// A set-word's step whose value may run code: the set is made in a frame named by the word, as the
// general evaluation makes it.
uint32_t run_set_word(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub) {
    const Step& value = form.child(step, 0);
    stack::mark_interp_native(step.cell);
    stack::push(step.cell);
    uint32_t next = run_step(form, value, block, end, true);
    if (sys::pending) return next;
    word::set_arg();
    unwind_for(sub);
    return next;
}

// Whether a block given to a native is the one a step of a branch or a loop took in: the code could have
// changed under the form as its arguments were pushed.
bool same_code(const Cell& given, const Step& code) {
    return given.is(Type::Block) && given.node() == code.cell.node() && given.head() == code.cell.head();
}

// A block argument of a branch or a loop step: the Constant whose children are the statements of its code.
const Step& block_argument(const Form& form, const Step& step, uint32_t index) {
    const Step* code = &form.child(step, index);
    return code->kind == StepKind::Expression ? form.child(*code, 0) : *code;
}

// A loop native on its arguments, its blocks handed to its passes.
[[gnu::noinline]] uint32_t run_loop_step(const Form& form, const Step& step, const Cell& block, uint32_t end,
                                         bool sub) {
    Cell function;
    if (!expected_function(step, &function)) return step_in_general(step, block, end, sub);
    return call_native<Callee::loop>(form, step, function, block, end, nullptr, sub);
}

// The arguments of a branch step pushed at once (see Step::plain_arguments): where its condition is
// computed in place and its blocks are literal, nothing runs between them (where the stack has room for
// them: else each push checks it). Answers the position after them; 0, having pushed nothing, where it
// declines (no argument ends at position 0).
OKA_ALWAYS_INLINE uint32_t branch_arguments_at_once(const Form& form, const Step& step) {
    if (!step.plain_arguments || form.dropped() || stack::top + step.count >= stack::end ||
        !computed(form, form.child(step, 0), stack::top))
        return 0;
    Cell* cells = stack::top;
    stack::top += step.count;
    const Step* const* arguments = &form.child_steps[step.children];
    for (uint32_t k = 1; k < step.count; k++) cells[k] = arguments[k]->cell;
    return arguments[step.count - 1]->next;
}

// Stores `value` where the path of one step `op` selects, where that is all the general path's set would
// do: into a field of an object without change handlers (marked assigned), or over an element of a
// block that nothing watches (see ownership::watched_q). False, having stored nothing, elsewhere.
bool path_stored(const compiled::Op& op, const Cell& value) {
    BufPtr<Cell> container = plain_word_value(op.left, op.left_slot);
    if (!container) return false;
    if (op.cell.is(Type::Word)) {
        BufPtr<Cell> field = path_cell(op, *container);
        if (!field || _context::self_cell(op.field.context)->handlers()) return false;
        _context::word_at(op.field.context, op.field.position)->header |= _context::kFieldSet;
        _context::store(field, value);
        return true;
    }
    int64_t at = container->is(Type::Block) ? element_at(op, *container, length_of(*container)) : -1;
    if (at < 0 || ownership::watched_q(*container)) return false;
    block::rs_store(*container, uint32_t(at), value);
    return true;
}

// A set-path's step: stored through the path where that is plain (path_stored); else made in the frame the
// general evaluation makes it in, and set by the general path's set of that value. A value computed in
// place, which can neither fail nor run code, needs no frame when its store is plain, as long as the
// stacks have room for the frame, its two cells and the general set's walk of the path: where they have
// not, the frame is pushed and the path walked, to overflow where the general evaluation does.
uint32_t run_set_path(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub) {
    const compiled::Op& target = form.ops[form.child(step, 0).program];
    const Step& value = form.child(step, 1);
    Cell computed_value;
    bool room = stack::call_top < stack::call_end && data_room(2 + kPathSetWalkCells);
    bool in_place = room && value.pure && computed(form, value, &computed_value);
    if (in_place && path_stored(target, computed_value)) {
        put_result(computed_value, sub);
        return value.next;
    }
    stack::mark_interp_native(words::word(Word::set_path));
    stack::push(step.cell);
    uint32_t next = value.next;
    if (in_place)
        stack::push(computed_value);
    else
        next = run_step(form, value, block, end, true);
    if (sys::pending) return next;
    Cell* frame = stack::frame_base;
    std::swap(frame[0], frame[1]);
    if (form.dropped() || in_place || !data_room(kPathSetWalkCells) || !path_stored(target, frame[0]))
        eval_path(frame[1], block, next, end, {.set = true, .sub = true});
    if (sys::pending) return next;
    unwind_for(sub);
    return next;
}

// `either` or `if` on a condition and literal blocks: the native's own frame and arguments, then the
// chosen block evaluated by the statements the form took in from it, with no call of the native.
OKA_ALWAYS_INLINE uint32_t run_branch(const Form& form, const Step& step, const Cell& block, uint32_t end, bool sub) {
    Cell function;
    if (!expected_function(step, &function)) return step_in_general(step, block, end, sub);
    Cell* start = stack::top;
    stack::push(function);
    stack::mark_interp_native(step.cell);
    uint32_t position = branch_arguments_at_once(form, step);
    if (position == 0) {
        // The condition takes any value and each block is one by the form: no type to check.
        no_memory_for_bad_alloc([&]() __attribute__((always_inline)) {
            position = push_step_arguments<false>(form, step, function, block, end);
        });
        if (sys::pending) return position;
    }
    uint32_t chosen = step.count == 3 ? (logic::check_q() ? 1 : 2) : logic::false_q() ? 0 : 1;
    if (chosen == 0) {
        none::box();
    } else {
        const Step& code = block_argument(form, step, chosen);
        const Cell& given = stack::frame_base[chosen];
        bool taken_in = same_code(given, code) && code.count;
        Taken taken{&form, &form.child_steps.data()[code.children], code.count, code.facts};
        if (taken_in && !value_alone(taken)) {
            if (run_taken<false, StepKind::Expression>(taken, given, false)) return position;
        } else if (!taken_in) {
            eval_block<Tracing::off>(given, true);
            if (sys::pending) return position;
        }
    }
    unwind_for(sub);
    place_result(start, start, sub);
    return position;
}

// run_step for a step that may run code: a call, a branch or a paren whose code is one call (`kind`), or a
// step of the other kinds (kind Expression), each kind by a function of its own, so that its caller tells
// the kinds apart by conditional branches, each of which learns its own way.
template <StepKind kind>
OKA_ALWAYS_INLINE uint32_t evaluated_step(const Form& form, const Step& step, const Cell& block, uint32_t end,
                                          bool sub) {
    Cell* start = stack::top;
    uint32_t next;
    if constexpr (kind == StepKind::Call) {
        next = run_call(form, step, block, end, sub);
    } else if constexpr (kind == StepKind::Branch) {
        next = run_branch(form, step, block, end, sub);
    } else if constexpr (kind == StepKind::Paren) {
        // A paren whose code is one call (`(fib n - 1)`): its frames and the call's laid out by one function.
        if (run_taken<true, StepKind::Call>({&form, &form.child_steps.data()[step.children], step.count, step.facts},
                                            step.cell, sub))
            return step.next;
        next = step.next;
    } else {
        switch (step.kind) {
        case StepKind::Paren: {
            bool thrown;
            if (step.count) {
                thrown = run_taken<true, kNoneAlone>(
                    {&form, &form.child_steps.data()[step.children], step.count, step.facts}, step.cell, sub);
            } else {
                eval_paren<Tracing::off>(step.cell, sub);
                thrown = sys::pending;
            }
            if (thrown) return step.next;
            next = step.next;
            break;
        }
        case StepKind::Loop: next = run_loop_step(form, step, block, end, sub); break;
        case StepKind::SetWord: next = run_set_word(form, step, block, end, sub); break;
        case StepKind::SetPath: next = run_set_path(form, step, block, end, sub); break;
        case StepKind::Expression: return run_expression(form, step, block, end, sub);
        default: return step_in_general(step, block, end, sub);
        }
    }
    // An operator may follow where the code changed under the form.
    if (step.with_infix && (next != step.next || form.dropped()))
        next = eval_infix<Tracing::off>(block, next, end, start, sub);
    return next;
}

template <StepKind kind>
[[gnu::noinline]] uint32_t run_evaluated_step(const Form& form, const Step& step, const Cell& block, uint32_t end,
                                              bool sub) {
    return evaluated_step<kind>(form, step, block, end, sub);
}

// After a statement that ended at `position`: kFinished where the block's evaluation ended (a throw
// ends it too), else the position, the stack emptied for the next statement and the current-code cell
// at it.
OKA_ALWAYS_INLINE uint32_t after_statement(const Form& form, const Cell& code, uint32_t position, uint32_t end,
                                           bool shown) {
    if (position >= end || sys::pending || (form.dropped() && at_end(code, position, end))) return kFinished;
    stack::reset();
    if (shown) current_code.set_head(position);  // at the code's head for the first statement
    return position;
}

// Runs the expressions of a block by statements of a compiled form, as run_expressions would, while the
// form stands and the code is where the form expects. Answers the position where the general evaluation
// goes on, or kFinished when the block's evaluation ended. Where `shown`, the caller has made the code
// the current-code cell.
OKA_ALWAYS_INLINE uint32_t run_statements(const Form& form, const Step* const* statements, uint32_t count,
                                          const Cell& code, uint32_t end, bool shown) {
    uint32_t position = code.head();
    for (const Step* const* statement = statements; statement < statements + count; statement++) {
        const Step& step = **statement;
        if (position != step.position || form.dropped()) break;
        position = after_statement(form, code, run_step(form, step, code, end, false), end, shown);
        if (position == kFinished) break;
    }
    return position;
}

// The statements of code a running form took in, while the form stands, as run_statements runs them:
// where the code is one statement of the kind `only` (a body's branch, a branch's block that is one
// expression, a paren that is one call), that statement's own handler runs it with no step between the
// code's frames and its own. The code is the one the form took in, from the head it took it at.
template <StepKind only>
OKA_ALWAYS_INLINE uint32_t run_taken_statements(const Taken& taken, const Cell& code, uint32_t end, bool shown) {
    const Form& form = *taken.form;
    const Step& first = *taken.statements[0];
    // (A call or a branch is never computed in place; an expression may be, by its program.)
    if (only == kNoneAlone || taken.count != 1 || first.kind != only || (only == StepKind::Expression && first.pure))
        return run_statements(form, taken.statements, taken.count, code, end, shown);
    OKA_ASSERT(code.head() == first.position && !form.dropped());
    // An expression by its own handler, which takes the operators after it (evaluated_step would tell it
    // from the other kinds first).
    uint32_t position = only == StepKind::Expression ? run_expression(form, first, code, end, false)
                                                     : evaluated_step<only>(form, first, code, end, false);
    return after_statement(form, code, position, end, shown);
}

// A block a running form took in whose code is one value, a constant or one computed in place (a
// branch's `[n]`; both are pure steps), into the result slot: where it is computed, nothing can tell that
// from the block's evaluation, as nothing in it can fail or run code, so it runs in no frame of its own
// and leaves the current-code cell as it is. Only the room of the frame is checked, so that runaway
// recursion stops where the general evaluation stops. False, having changed nothing, where it is not
// computed.
OKA_ALWAYS_INLINE bool value_alone(const Taken& taken) {
    if (taken.count != 1) return false;
    const Step& first = *taken.statements[0];
    if (first.next != taken.facts.end || !first.pure || taken.form->dropped()) return false;
    stack::need_frame_room();
    Cell value;
    if (first.kind == StepKind::Constant)
        value = first.cell;
    else if (!computed(*taken.form, first, &value))
        return false;
    stack::set_last(value);
    return true;
}

// The expressions of code a running form took in, from `position` on, where the code is no longer what
// the form expects.
[[gnu::noinline]] void run_rest(const Cell& code, uint32_t position, uint32_t end, bool shown) {
    run_from<Tracing::off>(code, position, end, shown);
}

// Evaluates a block that a running form took in (a branch's), or a paren (`paren`), by the statements of
// the form, or a function's body by its own form: the frames that eval_block lays out, and eval_paren
// around it, in one function. A paren's value is pushed (sub) or goes to the result slot; a block's goes
// to the result slot. Answers true where a throw ended it, pending: the callers test that answer rather
// than the pending code, so that where this is inlined one test serves both.
// `only`: the kind of the statement that runs with no step between the frames where the code is one
// statement (see run_taken_statements).
template <bool paren, StepKind only>
OKA_ALWAYS_INLINE bool run_taken(const Taken& taken, const Cell& given, bool sub) {
    struct Outer {};
    [[maybe_unused]] std::conditional_t<paren, stack::ElidedFrame, Outer> paren_counted;
    Cell* caller_base = stack::frame_base;
    if constexpr (paren) {
        stack::frame_base = stack::top;
        stack::push(given);  // it sits in the paren's frame while it runs: see eval_paren
    }
    Cell code = given;
    {
        CurrentCodeScope scope;
        stack::ElidedFrame counted;
        Cell* block_base = stack::frame_base;
        stack::frame_base = stack::top;
        // What the form knows of the code holds until the code changes, which drops the form.
        if (taken.form->dropped()) [[unlikely]] {
            run_expressions<Tracing::off, false>(code);
        } else {
            bool shown = !taken.facts.library;
            if (shown) current_code = code;
            in_library_code = !shown;
            uint32_t position = run_taken_statements<only>(taken, code, taken.facts.end, shown);
            if (position != kFinished) [[unlikely]]
                run_rest(code, position, taken.facts.end, shown);
        }
        if (sys::pending) return true;
        Cell* result = stack::frame_base;
        stack::frame_base = block_base;
        stack::top = result + 1;
        copy_cell(result, block_base);
    }
    if constexpr (paren) {
        Cell* result = stack::frame_base;
        stack::frame_base = caller_base;
        stack::top = result + 1;
        if (!sub) copy_cell(result, caller_base);
    }
    return false;
}

// ---- loops run by compiled forms ----

// A block that a loop runs at each pass: by the form of its code once it has one, held from pass to
// pass; until then (and after the form is dropped) in the usual way, which makes the form.
class PassCode {
public:
    explicit PassCode(const Cell& block) : block_(block) {}
    // The block argument `index` of a loop step (`taken`), by the steps the form took from its code while
    // that form stands and the block is the one the step took in.
    PassCode(const Cell& block, const LoopBlocks& taken, uint32_t index) : block_(block) {
        if (!taken.step) return;
        const Step& code = block_argument(*taken.form, *taken.step, index);
        if (!code.count || !same_code(block, code)) return;
        form_ = taken.form;
        statements_ = &form_->child_steps.data()[code.children];
        count_ = code.count;
        know_code();
    }
    PassCode(const PassCode&) = delete;
    PassCode& operator=(const PassCode&) = delete;

    const Cell& block() const { return block_; }

    // Runs the code in the current eval frame, as run_expressions would: its value ends in the frame's
    // result slot.
    OKA_ALWAYS_INLINE void run() {
        if (!form_ || form_->dropped()) [[unlikely]] {
            Form* found = compiled::form_of(block_);
            if (!found) return run_expressions<Tracing::off, false>(block_);
            take(*found);
        }
        compiled::verify(*form_);
        if (shown_) current_code = block_;
        in_library_code = !shown_;
        uint32_t position = run_statements(*form_, statements_, count_, block_, end_, shown_);
        if (position != kFinished) [[unlikely]]
            run_from<Tracing::off>(block_, position, end_, shown_);
    }

private:
    // The code's own form (a loop step's form is dropped: the code changed), held from pass to pass.
    [[gnu::noinline]] void take(Form& found) {
        hold_.reset();
        form_ = &found;
        hold_.emplace(found);
        statements_ = found.statement_steps.data();
        count_ = uint32_t(found.statement_steps.size());
        know_code();
    }

    // What run_expressions works out of the code at each run: the code does not change while the form
    // stands.
    void know_code() {
        compiled::CodeFacts facts = compiled::facts_of(block_);
        end_ = facts.end;
        shown_ = !facts.library;
    }

    Cell block_;  // a copy of the native's argument, which keeps it
    const Form* form_ = nullptr;
    const Step* const* statements_ = nullptr;
    uint32_t count_ = 0;
    std::optional<compiled::Hold> hold_;  // of the code's own form
    uint32_t end_ = 0;
    bool shown_ = false;
};

// The frames of a loop that the interpreter runs: the loop frame that break and continue unroll to,
// whose result slot holds the loop's value (unset so far), and one eval frame for its passes, opened
// again after an exit took it down. As the loop natives' own passes do, a pass that starts while
// tracing opens a traced frame of its own instead, and each pass leaves its value in the loop's
// result slot.
class LoopFrames {
public:
    LoopFrames() {
        stack::mark_loop(body_name());
        unset::push();
    }
    ~LoopFrames() { place_.restore(); }
    LoopFrames(const LoopFrames&) = delete;
    LoopFrames& operator=(const LoopFrames&) = delete;

    OKA_ALWAYS_INLINE void pass(PassCode& code) {
        if (trace::tracing) [[unlikely]]
            return traced_pass(code.block());
        stack::reset();
        if (!pass_frame_) {
            stack::mark_eval(body_name());
            pass_frame_ = true;
        }
        code.run();
    }

    // A break or a continue unrolled the stacks to the loop frame.
    void unrolled() {
        pass_frame_ = false;
        restore_code();
    }

    // The current-code cell as the loop found it: where the loop's own work (setting its word, checking
    // a condition) raises an error.
    void restore_code() { place_.restore(); }

    // Whether a while loop's condition, the value of the pass just run, holds: script no-return for none.
    bool condition_holds() {
        if (stack::frame_base->is(Type::Unset)) [[unlikely]]
            restore_code();
        return logic::check_q();
    }

    // The loop's value becomes the native's result.
    void close() {
        close_pass_frame();
        stack::unwind_last();
    }

private:
    [[gnu::noinline]] void traced_pass(const Cell& block) {
        close_pass_frame();
        stack::reset();
        eval_block<Tracing::on>(block, true);
        restore_code();
    }

    void close_pass_frame() {
        if (pass_frame_) stack::unwind();
        pass_frame_ = false;
    }

    CodePlace place_;
    bool pass_frame_ = false;
};

// Sets repeat's word to the pass's number: straight into its value cell where a set stores as it is,
// else as a set of the word, whose change handlers may run any code (a break or continue in them ends
// the pass, as one in the body would).
OKA_ALWAYS_INLINE void set_counter(Cell* word, int64_t counter, compiled::Slot& slot, LoopFrames& frames) {
    Cell value;
    integer::make_at(&value, int32_t(counter));
    if (BufPtr<Cell> cell = word_value<true>(*word, slot)) {
        _context::store_plain(cell, value);
        return;
    }
    frames.restore_code();
    word::set_value(word, value);
}

// A loop of `kind` on the arguments of its native's frame: its passes under one catch of break and
// continue, entered again after a continue, until its count (none: 0) is reached or its condition fails.
template <LoopKind kind>
class LoopRun {
public:
    // Where the body is among the native's arguments.
    static constexpr uint32_t kBody = kind == LoopKind::forever                            ? 0
                                      : kind == LoopKind::loop || kind == LoopKind::while_ ? 1
                                                                                           : 2;

    LoopRun(Cell* arguments, int64_t count, const LoopBlocks& taken, const PassWork* work = nullptr)
        : arguments_(arguments),
          count_(count),
          work_(work),
          body_(arguments[kBody], taken, kBody),
          condition_(arguments[0], kind == LoopKind::while_ ? taken : LoopBlocks{}, 0),
          slot_(taken.step && kind == LoopKind::repeat ? &taken.form->child(*taken.step, 0).slot : &own_slot_) {}

    void run() {
        for (;;) {
            uint32_t code = sys::protect(kThrowBreak, [&] { passes(); });
            if (sys::pending) return;  // an error on its way to its try
            if (code == 0) break;
            frames_.unrolled();
            if (code != kThrowBreak && code != kThrowContinue) {
                sys::pass_on(code);  // a throw for a frame further out: the native returns at once
                return;
            }
            if (in_condition_) fire(Err::throw_while_cond);  // only a break or a continue is refused there
            if (code == kThrowBreak) break;
            if (counter_ == count_) break;
            counter_++;
        }
        frames_.close();
    }

private:
    OKA_ALWAYS_INLINE void passes() {
        for (;; counter_++) {
            if constexpr (kind == LoopKind::repeat) set_counter(&arguments_[0], counter_, *slot_, frames_);
            if constexpr (kind == LoopKind::foreach) {
                frames_.restore_code();
                if (!(*work_)()) return;
            }
            if constexpr (kind == LoopKind::while_) {
                in_condition_ = true;
                frames_.pass(condition_);
                if (sys::pending) return;
                in_condition_ = false;
                if (!frames_.condition_holds()) return;
            }
            frames_.pass(body_);
            if (sys::pending || counter_ == count_) return;
        }
    }

    Cell* arguments_;
    int64_t count_;
    int64_t counter_ = 1;  // the pass running
    const PassWork* work_;
    bool in_condition_ = false;
    LoopFrames frames_;
    PassCode body_;
    PassCode condition_;
    compiled::Slot own_slot_;
    compiled::Slot* slot_;  // of repeat's word: its step's, kept from one run of the loop to the next
};

}  // namespace

EachExpression::EachExpression(const Cell& block) : block_(block) {
    if (!compiled::enabled || trace::tracing) return;
    form_ = compiled::form_of(block);
    if (!form_) return;
    compiled::verify(*form_);
    form_->refs++;
}

EachExpression::~EachExpression() {
    if (form_) compiled::release(*form_);
}

uint32_t EachExpression::next(uint32_t position, uint32_t end, bool sub) {
    auto statements = form_ ? form_->statement_steps : compiled::Fixed<const Step*>();
    while (statement_ < statements.size() && statements[statement_]->position < position) statement_++;
    if (statement_ == statements.size() || statements[statement_]->position != position || form_->dropped() ||
        trace::tracing) [[unlikely]]
        return eval_next(block_, position, end, sub);
    const Step& step = *statements[statement_++];
    return eval_next_by(block_, sub, [&] { return run_step(*form_, step, block_, end, true); });
}

// run_statements by the block's own form, held while it runs.
uint32_t run_form(Form& form, const Cell& code, uint32_t end, bool shown) {
    compiled::Hold hold(form);
    return run_statements(form, form.statement_steps.data(), uint32_t(form.statement_steps.size()), code, end, shown);
}

}  // namespace oka::interpreter

namespace oka::compiled {

Program runner_of(const Op& first, const Op& second) {
    if (second.code != OpCode::End) return interpreter::whole_program;
    switch (first.code) {
    case OpCode::Word: return interpreter::word_read;
    case OpCode::WordComputeConstant:
        OKA_ASSERT(first.computation < actions::kComputations);
        return interpreter::kWordComputedWithConstant[first.computation];
    default: return interpreter::whole_program;
    }
}

}  // namespace oka::compiled

namespace oka::interpreter {

bool run_loop(LoopKind kind, int32_t count, const PassWork* work) {
    LoopBlocks taken = std::exchange(loop_blocks, {});  // the loops its passes run are not this one
    if (!compiled::enabled || trace::tracing) return false;
    Cell* arguments = stack::arguments();
    switch (kind) {
    case LoopKind::loop: LoopRun<LoopKind::loop>(arguments, count, taken).run(); break;
    case LoopKind::repeat: LoopRun<LoopKind::repeat>(arguments, count, taken).run(); break;
    case LoopKind::forever: LoopRun<LoopKind::forever>(arguments, 0, taken).run(); break;
    case LoopKind::while_: LoopRun<LoopKind::while_>(arguments, 0, taken).run(); break;
    case LoopKind::foreach: LoopRun<LoopKind::foreach>(arguments, 0, taken, work).run(); break;
    }
    return true;
}

}  // namespace oka::interpreter
