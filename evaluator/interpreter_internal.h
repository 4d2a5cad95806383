/* What the general evaluator (interpreter.cpp) and the compiled forms share: reading code, writing
   results, the spec cache, calls and their frames, function bodies, and the general evaluation of
   expressions and blocks, which the runner of forms (compiled_runner.cpp) hands a step to wherever the
   code is not what its form was made for; and what the maker of forms (compiled_forms.cpp) needs to know
   of the general evaluation: which values it evaluates, what it computes in place, the stack its walk of
   a path takes.

   Rules: the runner never works out again what the general evaluator works out; it calls it. What both
   run on every step is defined here, inline; the rest is declared here and defined in interpreter.cpp,
   the templates instantiated there for the untraced evaluator, the only one that runs forms, but
   run_form, the runner's entry, defined in compiled_runner.cpp. Every routine here may allocate and may
   throw unless it says it reads only; cells are read again through their node after anything that may
   allocate (interpreter.h). Each routine that evaluates knows the
   status of a throw (runtime/throw.h): after every step that may evaluate, a throw pending ends it at
   once, the stacks left as the thrower set them, and a position it answers then means nothing. */
#pragma once

#include <array>
#include <cstring>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/typeset.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/compiled_forms.h"
#include "evaluator/fast_paths.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/trace.h"
#include "runtime/stack.h"
#include "runtime/throw.h"
#include "runtime/types.h"

namespace oka::interpreter {

// ---- the two evaluators ----
//
// The evaluator's hot path is compiled twice from one code. The traced version tests the tracing flag
// wherever an event may fire; the untraced one runs while the flag is clear and has no such test. The
// flag only changes where an evaluation starts (do/trace, a function body marked trace or no-trace, a
// call of the tracer), and each such start chooses its version by the flag; so does each entry point
// of the evaluator. The traced version is always right, and serves the rarer paths of both.
enum class Tracing : bool { off, on };

template <Tracing t>
OKA_ALWAYS_INLINE bool traced() {
    return t == Tracing::on && trace::tracing;
}

// ---- reading code ----

// Code is a series of cells.
inline uint32_t length_of(const Cell& block) { return mem::buffer(block.node())->used_bytes() / sizeof(Cell); }

// The cells of a block's buffer, for reading where nothing allocates.
inline BufPtr<Cell> cells_of(const Cell& block) {
    return BufPtr<Cell>(mem::ptr<Cell>(mem::buffer(block.node())->offset));
}

// The cell at an index of a block, copied: evaluating anything may move the block's buffer.
inline Cell code_at(const Cell& block, uint32_t index) {
    return mem::ptr<Cell>(mem::buffer(block.node())->offset)[index];
}

// The code ends at `end`, or earlier when the block shrank while it was evaluated.
inline bool at_end(const Cell& block, uint32_t position, uint32_t end) {
    return position >= end || position >= length_of(block);
}

// The code of a block as it stands, for reading where nothing allocates: its cells, up to `end` or to
// the block's tail when the block shrank while it was evaluated.
struct Code {
    BufPtr<Cell> cells;
    uint32_t length;

    // The cell at a position, or null at the end of the code.
    BufPtr<Cell> at(uint32_t position) const { return position < length ? cells + position : BufPtr<Cell>(); }
};

OKA_ALWAYS_INLINE Code code_of(const Cell& block, uint32_t end) {
    BufPtr<SeriesBuffer> buffer = mem::buffer(block.node());
    return {BufPtr<Cell>(mem::ptr<Cell>(buffer->offset)), std::min(end, uint32_t(buffer->used_bytes() / sizeof(Cell)))};
}

inline bool same_cell(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }

// ---- results and frames ----

// Writes a result: pushed with `sub`, else into the result slot with the frame keeping that one cell.
OKA_ALWAYS_INLINE void put_result(const Cell& value, bool sub) {
    if (sub)
        stack::push(value);
    else
        stack::set_last_keep(value);
}

// Pops a frame the interpreter pushed: the result stays pushed (sub) or goes to the caller's result slot.
inline void unwind_for(bool sub) {
    if (sub)
        stack::unwind();
    else
        stack::unwind_last();
}

// A call's result, its frame popped: pushed in `place` (the function value's, or an infix call's left
// operand's) when sub, else in the caller's result slot, the stack back at `start`.
OKA_ALWAYS_INLINE void place_result(Cell* place, Cell* start, bool sub) {
    if (sub) {
        *place = stack::top[-1];
        stack::top = place + 1;
    } else {
        stack::top = start;
        stack::set_last_keep(*stack::frame_base);
    }
}

inline const Cell& body_name() { return words::word(Word::body_tag); }

// ---- the spec cache ----

// The kinds of argument entries, in header bits 20-21 of their typeset.
enum ArgumentKind : uint32_t { kEvaluated = 0, kLiteral = 1, kSoftLiteral = 2, kReturn = 3 };
inline constexpr uint32_t kKindShift = 20;

inline ArgumentKind kind_of(const Cell& entry) { return ArgumentKind((entry.header >> kKindShift) & 3); }

// The extras cell that holds the spec cache: the second one, for functions and natives alike.
inline BufPtr<Cell> cache_cell(const Cell& function) {
    return BufPtr<Cell>(mem::ptr<Cell>(mem::buffer(function.extras())->offset) + 1);
}

// Reads a function's argument block once, at its first call, into the block of its cache entries: one
// per argument word or refinement, in the order they are written.
void preprocess_spec(const Cell& function);

// The spec cache of a function, made at its first call.
OKA_ALWAYS_INLINE Cell spec_cache(const Cell& function) {
    Cell cache = *cache_cell(function);
    if (cache.is(Type::Block)) return cache;
    preprocess_spec(function);
    return *cache_cell(function);
}

// Lays out the frame cells of a function's or a routine's cache entries from `from` on, for a call that
// uses none of its refinements: false for each refinement, none for their arguments, the locals' starting
// values (a return: entry takes no cell). The arguments before `from` are in the frame already.
void push_unused_entries(const Cell& cache, uint32_t from);

// A native's call hands it the positions of its refinements in an array of this size.
inline constexpr uint32_t kMaxRefinements = 32;

// What a native learns of a call whose refinements no path or apply block names: none is used.
inline constexpr auto kNoRefinements = [] {
    std::array<int32_t, kMaxRefinements> positions{};
    positions.fill(-1);
    return positions;
}();

// ---- plain values ----

// The value of a word in code read without evaluating anything: null for a word that is not bound to
// a context with values. Reads only.
OKA_ALWAYS_INLINE BufPtr<Cell> bound_value(const Cell& word) {
    if (!word.context() || !_context::context_cell(word.context())->values()) return {};
    return word::get_cell(word);
}

// The values that evaluate to something other than themselves: words, paths, parens, functions and
// issues (which may be systems code).
inline constexpr TypeMask kEvaluatedTypes = class_mask(TypeClass::any_word) | class_mask(TypeClass::any_path) |
                                            class_mask(TypeClass::any_function) | type_mask({Type::Paren, Type::Issue});
// The values of words that evaluation does not take as they are: calls, operators, lit-words and unset.
inline constexpr TypeMask kActiveWordValues =
    class_mask(TypeClass::any_function) | type_mask({Type::Unset, Type::LitWord});

inline bool has_type(TypeMask types, const Cell& value) { return in_mask(types, value.type()); }

// An infix operator follows: a word bound to a context with values, whose value is an op!. Reads only.
OKA_ALWAYS_INLINE bool infix_follows(const Code& code, uint32_t position, Cell* op) {
    BufPtr<Cell> next = code.at(position);
    if (!next || !next->is(Type::Word)) return false;
    BufPtr<Cell> value = bound_value(*next);
    if (!value || !value->is(Type::Op)) return false;
    *op = *value;
    return true;
}

// Math and comparisons on numbers at hand are computed in place, without a call frame (see
// interpreter.cpp); calls nested deeper than this are left to the full evaluation, in frames.
inline constexpr int kInPlaceDepth = 8;

// ---- calls ----

// A call being made: what is called, the code its arguments come from, and the position reached in it.
// The cells are ones that nothing moves or overwrites while the call is made.
struct Call {
    const Cell& function;
    const Cell& block;
    const Cell& name;  // the frame's name: the name word, or <anon>
    uint32_t position;
    uint32_t end;
    uint32_t mode;
    Cell* left;        // an infix call's left operand, evaluated already (a cell below the frame); else null
    const Cell* path;  // the path the function came from, whose elements from path_index on are refinements
    uint32_t path_index;

    bool infix() const { return left != nullptr; }
};

// Opens the frame of a call of a function!, named `name`: a library function's frame is compiled code's,
// not an interpreted one.
OKA_ALWAYS_INLINE void mark_function_frame(const Cell& function, const Cell& name) {
    if (function.header & function::kCompiled) [[unlikely]]
        stack::mark(name, stack::kind_bits(stack::kFrameFunction));
    else
        stack::mark_interp_func(name);
}

// Script no-arg: the code ends before the argument at `index`. The error is left pending (start_error):
// the caller returns at once, as after an evaluation that leaves a throw pending.
void missing_argument(const Call& call, uint32_t index);
// Script expect-arg: the value just fetched for the argument at `index` has a type the function does not
// take. Left pending as missing_argument's.
void refuse_argument(const Call& call, uint32_t index);

// Fetches a literal or soft-literal argument: the next value of the code as it is, or for a soft-literal
// one what a paren, get-word or get-path there stands for.
void fetch_literal(Call& call, const Cell& entry);

// Runs a native or an action on the arguments of its frame. Answers the position after them.
template <Tracing t>
OKA_ALWAYS_INLINE uint32_t run_native(const Call& call, const int32_t* positions) {
    if (traced<t>()) trace::fire_call(call.name, call.function);
    Cell computed;
    if (!traced<t>() && actions::call_in_place(call.function, stack::frame_base[0], stack::frame_base[1], &computed))
        stack::set_last(computed);  // what the native gives, without its dispatch
    else if (call.function.is(Type::Action))
        actions::entry(Act(call.function.entry()))(positions);
    else
        natives::entry(call.function.entry())(positions);
    return call.position;
}

// Makes a call found in code, in a frame of its own above the function value: the data stack keeps the
// function while it runs, since the word or op! it was found in may change meanwhile. The result takes
// the place of an infix call's left operand, else of the function value. Answers the position after the
// arguments.
template <Tracing t>
uint32_t make_call(Call& call, bool sub);

// ---- function bodies ----

struct BodyScope;
inline BodyScope* innermost_body = nullptr;

// Restores what a function call changed in its context and frame, however the body ends. The scopes
// of the bodies running form a chain, innermost first, whether or not a body has a frame of its own.
struct BodyScope {
    Node context;
    Addr saved;
    BodyScope* outer;
    stack::CallFrame* frame;  // the call's frame, the one that return and exit leave
    BodyScope(Node context, bool library)
        : context(context),
          saved(_context::context_cell(context)->values()),
          outer(innermost_body),
          frame(stack::get_ctop()) {
        _context::context_cell(context)->set_values(mem::addr(stack::frame_base));
        stack::set_in_body(true, library);
        innermost_body = this;
    }
    ~BodyScope() {
        innermost_body = outer;
        stack::clear_in_body(frame);
        _context::context_cell(context)->set_values(saved);
    }
    // Whether the exit that ended the body (code) leaves this call: one that passed it by is on its way
    // to a call further out.
    bool left_q(uint32_t code) const {
        return (code == kThrowReturn || code == kThrowExit) && stack::call_top == frame + 1;
    }
};

// Evaluates a function's body, a block (anything else gives unset), in the frames eval_block lays out.
template <Tracing t>
void eval_body(const Cell& body);

// A function's body run in trace mode, under the catch of every throw: answers the throw's code (0 for
// none). See run_body_by.
uint32_t run_traced_body(const Cell& function, const Cell& name, const Cell& body);

// A function's body, run on the arguments of its frame: the body's value goes to the frame's result
// slot; return and exit end it there, and any other throw passes on (answering true: see run_taken in
// compiled_runner.cpp for why the answer). In trace mode, a function marked
// trace turns tracing on for its body and one marked no-trace turns it off, and the body runs in the
// version of the evaluator the flag then asks for; outside trace mode an untraced body stays so.
// `untraced` evaluates the body where nothing traces: eval_body<Tracing::off>, or a compiled call's
// entry (the runner's enter_compiled_body).
template <Tracing t, class Untraced>
OKA_ALWAYS_INLINE bool run_body_by(const Cell& function, const Cell& name, Untraced&& untraced) {
    Cell body = *function::extra(function, function::kBody);
    Cell* base = stack::frame_base;
    uint32_t code;
    bool left;
    {
        BodyScope scope(function.context(), function.header & function::kLibraryBody);
        if (t == Tracing::off && !trace::trace_mode)
            code = sys::protect(
                kCatchAll, [&]() __attribute__((always_inline)) { untraced(body); });
        else
            code = run_traced_body(function, name, body);
        if (code == 0) return false;
        left = scope.left_q(code);
    }
    if (!left) {
        sys::pass_on(code);
        return true;
    }
    if (stack::frame_base != base) {
        // A return resumed where the body's left-out frame began: its value belongs in the result slot.
        copy_cell(stack::frame_base, base);
        stack::frame_base = stack::top = base;
    }
    return false;
}

// ---- paths ----

// The data-stack cells that the general walk of a path of one step takes above the top it starts from:
// the six it carries from step to step (eval_path) and the five arguments of the selection (select_step);
// for a set, the new value too, and the copy of it that an object's field takes on its way in.
inline constexpr uint32_t kPathWalkCells = 6 + 5;
inline constexpr uint32_t kPathSetWalkCells = kPathWalkCells + 2;

// ---- expressions and blocks ----

// Pushes the value of the expression at `position` of the code (of `block`, before its end), with the
// operators that follow it, or puts it in the result slot without `mode.sub`. Answers the position after
// it.
template <Tracing t>
uint32_t eval_expression(const Cell& block, uint32_t position, uint32_t end, ExpressionMode mode);

// Applies the infix operator `op`, whose word is at `position`, to the value so far (at `start`) and
// the operand after it. Answers the position after the operand.
template <Tracing t>
uint32_t apply_infix(const Cell& op, const Cell& block, uint32_t position, uint32_t end, Cell* start, bool sub);

// Applies the infix operators that follow at `position` to the value so far (at `start`), one after
// another. Answers the position after the last. A throw pending (the value so far ended with it, and
// `position` means nothing) applies none: the test comes where an operator would follow, so that an
// expression without one pays nothing for it.
template <Tracing t>
OKA_ALWAYS_INLINE uint32_t eval_infix(const Cell& block, uint32_t position, uint32_t end, Cell* start, bool sub) {
    Cell op;
    while (position < end && infix_follows(code_of(block, end), position, &op) && !sys::pending)
        position = apply_infix<t>(op, block, position, end, start, sub);
    return position;
}

// The untraced evaluation of the set-word `word` at `position` and the expression after it.
uint32_t eval_set_word_untraced(const Cell& word, const Cell& block, uint32_t position, uint32_t end, bool sub);

// eval_block and a paren's evaluation in a frame of its own (its value pushed with `sub`).
template <Tracing t>
void eval_block(const Cell& block, bool chain);
template <Tracing t>
void eval_paren(const Cell& paren, bool sub);

// Puts the current-code cell back however a block's evaluation ends. What it held belongs to an
// evaluation further out, which keeps that block alive; a block whose evaluation failed may be gone by
// the time the cell is read again.
//
// The cell is kept as two 64-bit halves: compilers then hold it in two registers across the block's
// evaluation rather than repacking four 32-bit words before every call.
class CurrentCodeScope {
public:
    CurrentCodeScope() { std::memcpy(saved_, &current_code, sizeof saved_); }
    ~CurrentCodeScope() { std::memcpy(&current_code, saved_, sizeof saved_); }
    CurrentCodeScope(const CurrentCodeScope&) = delete;
    CurrentCodeScope& operator=(const CurrentCodeScope&) = delete;

private:
    uint64_t saved_[2];
    LibraryCodeScope library_;
};
static_assert(sizeof(uint64_t[2]) == sizeof(Cell));

// The general evaluation of a block's expressions from `position` on.
template <Tracing t>
OKA_ALWAYS_INLINE void run_from(const Cell& code, uint32_t position, uint32_t end, bool shown) {
    for (;;) {
        if (shown) current_code.set_head(position);
        position = eval_expression<t>(code, position, end, {});
        if (at_end(code, position, end) || sys::pending) break;
        stack::reset();
    }
}

// eval_next's frame and code flags around `evaluate`, which evaluates the expression (pushed) and
// answers the position after it.
template <class Evaluate>
OKA_ALWAYS_INLINE uint32_t eval_next_by(const Cell& code, bool sub, Evaluate&& evaluate) {
    LibraryCodeScope library;
    in_library_code = function::library_code_q(code);
    stack::mark_interp_native(body_name());
    uint32_t position = evaluate();
    if (!sys::pending) unwind_for(sub);
    return position;
}

// A compiled form's answer when it ran the whole block.
inline constexpr uint32_t kFinished = UINT32_MAX;

// Runs a block's expressions by its compiled form, `form`, and answers where the general evaluation goes
// on: kFinished when the form ran them all. Set apart, so that the general path stays as it is when
// forms are off; it returns before the general evaluation runs, so that the C++ frames under code run in
// the general way are the same as with forms off (a throw through deeply nested blocks unwinds no frame
// more). Code evaluated too few times for a form only counts the evaluation (compiled::form_of), here.
[[gnu::noinline]] uint32_t run_form(compiled::Form& form, const Cell& code, uint32_t end, bool shown);

// Evaluates the expressions of a block in the current frame, an eval frame; see eval_in_frame. By its
// compiled form where it has one, unless `look_for_form` is off (the caller looked for it already).
template <Tracing t, bool look_for_form = true>
OKA_ALWAYS_INLINE void run_expressions(const Cell& code) {
    uint32_t end = length_of(code);
    if (code.head() >= end) {
        unset::box();
        return;
    }
    // Library code leaves the cell at the user's expression that called into it.
    bool shown = !(mem::buffer(code.node())->flags & kSeriesLibrary);
    if (shown) current_code = code;
    in_library_code = !shown;
    uint32_t position = code.head();
    if (look_for_form && t == Tracing::off && compiled::enabled) [[unlikely]] {
        if (compiled::Form* form = compiled::form_of(code)) {
            position = run_form(*form, code, end, shown);
            if (position == kFinished) return;
        }
    }
    run_from<t>(code, position, end, shown);
}

}  // namespace oka::interpreter
