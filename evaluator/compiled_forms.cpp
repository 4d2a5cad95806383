#include "evaluator/compiled_forms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/fast_paths.h"
#include "evaluator/interpreter.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/natives.h"
#include "runtime/collector.h"
#include "runtime/types.h"

namespace oka::compiled {

struct Draft : Parts<Growing> {
    // Empties the draft, its vectors keeping their room.
    void clear() {
        steps.clear();
        children.clear();
        statements.clear();
        ops.clear();
        code.clear();
        functions.clear();
        types.clear();
        facts = {};
    }
};

namespace {

// ---- the table of forms ----

// What the table knows of a block's code from one head that was evaluated made_at times in a row: its
// form, or none that the code could take.
struct Entry {
    Form* form = nullptr;
};

uint64_t key_of(Node node, uint32_t head) { return uint64_t(node) << 32 | head; }
Node node_of(uint64_t key) { return Node(key >> 32); }

// The table owns one reference to each form in it, given back when the process ends.
struct Table : std::unordered_map<uint64_t, Entry> {
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() {
        for (auto& [key, entry] : *this)
            if (entry.form) release(*entry.form);
    }
};
Table table;
// The keys of the forms made from each series (the block's own and those of the parens taken in).
std::unordered_multimap<Node, uint64_t> users;

void drop(Entry& entry, uint64_t key) {
    Form* form = entry.form;
    if (!form) return;
    Recent& slot = recent_slot(node_of(key), uint32_t(key));
    for (Recent* held : {&slot, &partner_of(slot)})
        if (held->form == form) *held = {};
    entry.form = nullptr;
    form->dropped_ = true;
    release(*form);
}

// Check builds: the cells of a series as they stand, from its buffer's first unit.
std::vector<Cell> cells_now(Node node) {
    BufPtr<SeriesBuffer> buffer = mem::buffer(node);
    const Cell* first = mem::ptr<Cell>(buffer->offset);
    return std::vector<Cell>(first, first + buffer->used_bytes() / sizeof(Cell));
}

// The collector's call after marking: forms whose code or whose functions it did not reach go.
void drop_unreached() {
    for (Recent& slot : recent)
        if (slot.node && !collector::marked_q(slot.node)) slot = {};
    for (auto it = table.begin(); it != table.end();) {
        Entry& entry = it->second;
        bool reached = collector::marked_q(node_of(it->first));
        if (entry.form) {
            for (Node node : entry.form->code) reached = reached && collector::marked_q(node);
            for (Node node : entry.form->functions) reached = reached && collector::marked_q(node);
        }
        if (reached) {
            ++it;
            continue;
        }
        drop(entry, it->first);
        it = table.erase(it);
    }
    for (auto it = users.begin(); it != users.end();)
        it = collector::marked_q(it->first) ? std::next(it) : users.erase(it);
}

// ---- making a form ----

constexpr uint32_t kNone = UINT32_MAX;

using interpreter::kActiveWordValues;
using interpreter::kEvaluatedTypes;

// Code being read: a series' node and its length. Each cell is read where it stands when it is needed,
// as a copy: reading a called function's spec may allocate, and so move the buffer.
struct Source {
    Node node;
    uint32_t length;

    explicit Source(Node code) : node(code), length(mem::buffer(code)->used_bytes() / sizeof(Cell)) {}
    Cell at(uint32_t position) const { return mem::ptr<Cell>(mem::buffer(node)->offset)[position]; }
    bool word_at(uint32_t position) const { return position < length && at(position).is(Type::Word); }
};

// The value a word of code holds now, or null for a word whose value cannot be read without resolving
// it first.
BufPtr<Cell> value_now(const Cell& word) {
    if (!word.context() || word.position() < 0 || !_context::context_cell(word.context())->values()) return {};
    return word::get_cell(word);
}

// The functions a form may call by their word: functions, routines and natives whose calls always take
// the same count of evaluated arguments.
bool callable(const Cell& value) {
    return value.is(Type::Function) || value.is(Type::Routine) || value.is(Type::Native) || value.is(Type::Action);
}

// Whether `word`, holding `value`, is one of a function's frame holding a function!, which a form does
// not call: a frame's values change with every call without any store, and a function! there is most
// often one that the call made or was given, another at each call. A form that expected the one it saw
// would hand the call over at the other calls and be dropped when the collector finds that function gone;
// and the code that calls it is often bound anew at each call (collect binds its body's keep to its frame
// in place), which drops every form that took that code in. Out of line: inlined into the reading of a
// word, it made each form cost more to make (callgrind: block_anew_formed +0.01%).
[[gnu::noinline]] bool function_of_frame(const Cell& word, const Cell& value) {
    return value.is(Type::Function) && (_context::context_cell(word.context())->header & kValuesOnStack);
}

// The deepest nesting of parens and branches a form takes in: code nested deeper is evaluated in the
// general way, and the making stays within a small C++ stack.
constexpr uint32_t kNesting = 32;

// `either` or `if`, whose blocks a form may take in.
bool branching(const Cell& function) {
    return function.is(Type::Native) &&
           (function.entry() == natives::either_slot || function.entry() == natives::if_slot);
}

// A loop native whose blocks a form may take in: the index of its first block argument (while's
// condition is one too), or kNone.
uint32_t first_loop_block(const Cell& function) {
    if (!function.is(Type::Native)) return kNone;
    switch (function.entry()) {
    case natives::while_slot:
    case natives::forever_slot: return 0;
    case natives::loop_slot: return 1;
    case natives::repeat_slot:
    case natives::foreach_slot: return 2;
    default: return kNone;
    }
}

// A soft-literal argument's cell that a call takes as it stands (what a paren, get-word or get-path
// there stands for is evaluated: not taken).
bool taken_as_it_stands(const Cell& cell) {
    return !cell.is(Type::Paren) && !cell.is(Type::GetWord) && !cell.is(Type::GetPath);
}

// The steps that a step being read gathers for its children, on one stack that the reading shares as it
// nests (a child's own are gathered above and gone before the next child is read); the stack keeps its
// room from one form to the next. Read by index: reading a child may move the stack.
class Gathered {
public:
    Gathered() : from_(stack.size()) {}
    ~Gathered() { stack.resize(from_); }
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;

    void push(uint32_t step) { stack.push_back(step); }
    uint32_t size() const { return uint32_t(stack.size() - from_); }
    bool empty() const { return size() == 0; }
    uint32_t operator[](uint32_t k) const { return stack[from_ + k]; }
    // The steps, to be taken at once: the next push may move them.
    std::span<const uint32_t> steps() const { return {stack.data() + from_, size()}; }

private:
    static inline std::vector<uint32_t> stack;
    size_t from_;
};

class Builder {
public:
    explicit Builder(Draft& form) : form_(form) {}

    // Gathers the steps of the expressions of `code` from its head, up to the first one the form does not
    // take. `code` is a copy: it may be a step's cell, and the steps move as they grow.
    void statements(Cell code, Gathered& taken) {
        if (nesting_ >= kNesting || std::find(open_.begin(), open_.end(), code.node()) != open_.end()) return;
        nesting_++;
        open_.push_back(code.node());
        Source source(code.node());
        for (uint32_t position = code.head(); position < source.length;) {
            uint32_t statement = expression(source, position);
            if (statement == kNone) break;
            taken.push(statement);
            position = step(statement).next;
        }
        open_.pop_back();
        nesting_--;
        if (!taken.empty() && std::find(form_.code.begin(), form_.code.end(), code.node()) == form_.code.end())
            form_.code.push_back(code.node());
    }

    // The expression at `position`: its operand and the infix operators after it. kNone when the form
    // does not take it.
    uint32_t expression(const Source& source, uint32_t position) {
        uint32_t first_op = uint32_t(form_.ops.size());
        uint32_t operand_step = operand(source, position);
        if (operand_step == kNone) return kNone;
        Gathered parts;
        parts.push(operand_step);
        bool pure = step(operand_step).pure;
        uint32_t next = step(operand_step).next;
        while (source.word_at(next)) {
            BufPtr<Cell> value = value_now(source.at(next));
            if (!value || !value->is(Type::Op)) break;
            Cell op = *value, function = op::unwrap(op);
            uint32_t right_op = uint32_t(form_.ops.size());
            uint32_t right = operand(source, next + 1);
            if (right == kNone) return kNone;
            actions::InPlace how = actions::in_place_of(function);
            Step infix = make(StepKind::Infix, source.at(next), next, step(right).next);
            infix.expect = op;
            infix.pure = how.computes() && step(right).pure;
            infix.computation = actions::computation_of(how);
            bool called = callable(function) && interpreter::fixed_arity(function) == 2;
            if (!infix.pure && !called) return kNone;
            if (called) note_types(infix, function, 2);
            note_function(op);
            pure = pure && infix.pure;
            next = infix.next;
            parts.push(add(infix, {&right, 1}, right_op));
        }
        bool word_follows = source.word_at(next);
        if (parts.size() == 1 && !word_follows) {
            form_.steps[operand_step].with_infix = true;
            return operand_step;
        }
        Step whole = make(StepKind::Expression, word_follows ? source.at(next) : Cell::of(Type::Unset), position, next);
        whole.pure = pure;
        whole.with_infix = true;
        whole.word_follows = word_follows;
        return add(whole, parts.steps(), first_op);
    }

private:
    Draft& form_;
    uint32_t nesting_ = 0;
    static inline std::vector<Node> open_;  // the code being read, outermost first

    Step& step(uint32_t index) { return form_.steps[index]; }

    static Step make(StepKind kind, const Cell& cell, uint32_t position, uint32_t next) {
        Step step{};
        step.kind = kind;
        step.computation = actions::kNoComputation;
        step.cell = cell;
        step.position = position;
        step.next = next;
        return step;
    }

    // Adds a step. A pure one gets its program: those of its children, which its building appended
    // from `first_op` on, then its own op.
    uint32_t add(Step step, std::span<const uint32_t> children, uint32_t first_op) {
        step.children = uint32_t(form_.children.size());
        step.count = uint32_t(children.size());
        form_.children.insert(form_.children.end(), children.begin(), children.end());
        if (step.pure) program(step, first_op);
        form_.steps.push_back(step);
        return uint32_t(form_.steps.size() - 1);
    }

    // The stack a pure step's program takes: an operand's value stays on it while the operand after it
    // is computed. An infix step's counts the value so far, which its program works on.
    uint32_t depth_of(const Step& step) {
        auto child = [&](uint32_t k) { return form_.steps[form_.children[step.children + k]].depth; };
        switch (step.kind) {
        case StepKind::InPlaceCall: return std::max(child(0), 1 + child(1));
        case StepKind::InPlaceParen: return child(0);
        case StepKind::Infix: return 1 + child(0);
        case StepKind::Expression: {
            uint32_t depth = child(0);
            for (uint32_t k = 1; k < step.count; k++) depth = std::max(depth, child(k));
            return depth;
        }
        default: return 1;
        }
    }

    void program(Step& step, uint32_t first_op) {
        step.depth = depth_of(step);
        if (step.depth > kProgramDepth) {
            // Too deep to compute by one program: it is evaluated, its children computed each by its own.
            step.pure = false;
            if (step.kind == StepKind::InPlaceCall) step.kind = StepKind::Call;
            if (step.kind == StepKind::InPlaceParen) step.kind = StepKind::Paren;
            return;
        }
        switch (step.kind) {
        case StepKind::Constant: emit(OpCode::Constant, step); break;
        case StepKind::Word: emit(OpCode::Word, step); break;
        case StepKind::Path: {
            emit(OpCode::Path, step);
            Source elements(step.cell.node());
            form_.ops.back().left = elements.at(step.cell.head());
            form_.ops.back().cell = elements.at(step.cell.head() + 1);
            break;
        }
        case StepKind::InPlaceCall:
        case StepKind::Infix: emit_compute(step); break;
        case StepKind::Expression:
            if (step.word_follows) emit(OpCode::NoOp, step);
            break;
        default: break;
        }
        step.program = first_op;
        step.program_end = uint32_t(form_.ops.size());
    }

    void emit(OpCode code, const Step& step) {
        Op op{};
        op.code = code;
        op.computation = step.computation;
        op.cell = step.cell;
        op.expect = step.expect;
        form_.ops.push_back(op);
    }

    // A computing op, which takes its second value where it stands when the program of that operand
    // (the step's last child) is the one op that would push it.
    void emit_compute(const Step& step) {
        const Step& right = form_.steps[form_.children[step.children + step.count - 1]];
        const Op& last = form_.ops.back();
        bool alone = right.program_end == form_.ops.size() && right.program_end - right.program == 1;
        if (!alone || (last.code != OpCode::Constant && last.code != OpCode::Word)) {
            emit(OpCode::Compute, step);
            return;
        }
        Cell operand = last.cell;
        OpCode code = last.code == OpCode::Constant ? OpCode::ComputeConstant : OpCode::ComputeWord;
        form_.ops.pop_back();
        emit(code, step);
        form_.ops.back().operand = operand;
    }

    // An argument taken as it stands: a constant or a word's value, which only a word after it may
    // turn into the operand of an infix call.
    bool plain(uint32_t argument) {
        const Step* value = &step(argument);
        if (value->kind == StepKind::Expression) {
            if (value->count != 1) return false;
            value = &step(form_.children[value->children]);
        }
        return value->kind == StepKind::Constant || value->kind == StepKind::Word;
    }

    // A value written in the code, with no word after it.
    bool literal(uint32_t argument) { return step(argument).kind == StepKind::Constant; }

    void note_function(const Cell& function) { form_.functions.push_back(function.extras()); }

    // The typesets of the arguments of a function that takes `arity` evaluated ones, noted for `call`,
    // with whether its frame holds more.
    void note_types(Step& call, const Cell& function, int32_t arity) {
        call.unused_entries = interpreter::has_unused_entries(function);
        call.types = uint32_t(form_.types.size());
        for (int32_t i = 0; i < arity; i++) form_.types.push_back(interpreter::argument_type(function, uint32_t(i)));
    }

    // The value or call at `position`, without the operators after it.
    uint32_t operand(const Source& source, uint32_t position) {
        if (position >= source.length) return kNone;
        Cell cell = source.at(position);
        uint32_t first_op = uint32_t(form_.ops.size());
        if (!in_mask(kEvaluatedTypes, cell.type())) {
            if (cell.is(Type::Unset)) return kNone;  // refused where it is set or passed: evaluated in the general way
            Step constant = make(StepKind::Constant, cell, position, position + 1);
            constant.pure = true;
            return add(constant, {}, first_op);
        }
        switch (cell.type()) {
        case Type::SetWord: {
            uint32_t value = expression(source, position + 1);
            if (value == kNone) return kNone;
            return add(make(StepKind::SetWord, cell, position, step(value).next), {&value, 1}, first_op);
        }
        case Type::Paren: return paren(cell, position);
        case Type::Word: return word(source, position);
        case Type::Path: return path(cell, position, false);
        case Type::SetPath: return set_path(source, cell, position);
        default: return kNone;
        }
    }

    // A path of one step that the form reads (see StepKind::Path), or a set-path's target (`set`): its head a
    // word holding a plain value, its element a word, an integer or a get-word. kNone for any other path,
    // for a function's (a call with refinements), for an object's method (a call) and for a set of self.
    // The path is among the form's code: a change of its elements drops the form.
    uint32_t path(const Cell& path, uint32_t position, bool set) {
        uint32_t first_op = uint32_t(form_.ops.size());
        Source elements(path.node());
        if (elements.length != path.head() + 2) return kNone;
        Cell head = elements.at(path.head()), element = elements.at(path.head() + 1);
        bool field = element.is(Type::Word);
        if (!head.is(Type::Word) || !(field || element.is(Type::Integer) || element.is(Type::GetWord))) return kNone;
        BufPtr<Cell> value = value_now(head);
        if (!value || in_mask(kActiveWordValues, value->type())) return kNone;
        if (field && value->is(Type::Object)) {
            if (set && symbol::named_q(element.symbol(), Sym::self)) return kNone;
            if (!set && in_mask(kActiveWordValues, object::rs_select(*value, element.symbol())->type())) return kNone;
        }
        if (std::find(form_.code.begin(), form_.code.end(), path.node()) == form_.code.end())
            form_.code.push_back(path.node());
        Step read = make(StepKind::Path, path, position, position + 1);
        read.pure = true;
        return add(read, {}, first_op);
    }

    // A set-path of one step: its target, then the expression of its value.
    uint32_t set_path(const Source& source, const Cell& path, uint32_t position) {
        uint32_t first_op = uint32_t(form_.ops.size());
        uint32_t target = this->path(path, position, true);
        if (target == kNone) return kNone;
        uint32_t value = expression(source, position + 1);
        if (value == kNone) return kNone;
        const uint32_t parts[] = {target, value};
        return add(make(StepKind::SetPath, path, position, step(value).next), parts, first_op);
    }

    // A paren: taken in when its code is one expression computed in place, else evaluated as a block.
    uint32_t paren(const Cell& paren, uint32_t position) {
        uint32_t first_op = uint32_t(form_.ops.size());
        if (nesting_ >= kNesting) return add(make(StepKind::Paren, paren, position, position + 1), {}, first_op);
        Source inner(paren.node());
        uint32_t head = paren.head();
        uint32_t steps = uint32_t(form_.steps.size()), children = uint32_t(form_.children.size());
        nesting_++;
        uint32_t code = head < inner.length ? expression(inner, head) : kNone;
        nesting_--;
        if (code != kNone && step(code).pure && step(code).next == inner.length) {
            Step taken = make(StepKind::InPlaceParen, paren, position, position + 1);
            taken.pure = true;
            form_.code.push_back(inner.node);
            return add(taken, {&code, 1}, first_op);
        }
        form_.steps.resize(steps);  // what the try made goes
        form_.children.resize(children);
        form_.ops.resize(first_op);
        Gathered statements;
        this->statements(paren, statements);
        Step evaluated = make(StepKind::Paren, paren, position, position + 1);
        evaluated.facts = facts_of(paren);
        return add(evaluated, statements.steps(), first_op);
    }

    // The blocks of a branch's or a loop's arguments from `first` on, taken in: each the steps of its code
    // as its children.
    bool take_blocks(const Gathered& arguments, uint32_t first) {
        for (uint32_t k = first; k < arguments.size(); k++) {
            uint32_t block = arguments[k];
            if (step(block).kind == StepKind::Expression && step(block).count == 1)
                block = form_.children[step(block).children];
            if (step(block).kind != StepKind::Constant || !step(block).cell.is(Type::Block)) return false;
            Gathered taken;
            statements(step(block).cell, taken);
            step(block).children = uint32_t(form_.children.size());
            step(block).count = taken.size();
            step(block).facts = facts_of(step(block).cell);
            form_.children.insert(form_.children.end(), taken.steps().begin(), taken.steps().end());
        }
        return true;
    }

    // A literal argument at `position`, taken as it stands: a Constant, which pushes its cell whatever it is.
    uint32_t as_it_stands(const Source& source, uint32_t position) {
        if (position >= source.length || !taken_as_it_stands(source.at(position))) return kNone;
        Step literal = make(StepKind::Constant, source.at(position), position, position + 1);
        literal.pure = true;
        return add(literal, {}, uint32_t(form_.ops.size()));
    }

    // A word: a plain value, or a call of the function it holds.
    uint32_t word(const Source& source, uint32_t position) {
        Cell word = source.at(position);
        uint32_t first_op = uint32_t(form_.ops.size());
        BufPtr<Cell> found = value_now(word);
        if (!found) return kNone;
        if (!in_mask(kActiveWordValues, found->type())) {
            Step plain = make(StepKind::Word, word, position, position + 1);
            plain.pure = true;
            return add(plain, {}, first_op);
        }
        Cell function = *found;
        if (!callable(function) || function_of_frame(word, function)) return kNone;
        int32_t arity = interpreter::fixed_arity(function);  // may allocate: `found` is stale after it
        uint32_t as_is = 0;                                  // the leading arguments taken as they stand
        uint32_t loop_blocks = first_loop_block(function);
        if (arity < 0 && loop_blocks != kNone) {
            arity = interpreter::literal_first_arity(function);
            as_is = 1;
        }
        if (arity < 0) return kNone;
        Gathered arguments;
        bool pure = as_is == 0;
        uint32_t next = position + 1;
        for (int32_t i = 0; i < arity; i++) {
            uint32_t argument = uint32_t(i) < as_is ? as_it_stands(source, next) : expression(source, next);
            if (argument == kNone) return kNone;
            arguments.push(argument);
            pure = pure && step(argument).pure;
            next = step(argument).next;
        }
        actions::InPlace how = actions::in_place_of(function);
        pure = pure && how.computes() && arity == 2;
        StepKind kind = pure ? StepKind::InPlaceCall : StepKind::Call;
        if (branching(function) && take_blocks(arguments, 1)) kind = StepKind::Branch;
        if (loop_blocks != kNone && loop_blocks < arguments.size() && take_blocks(arguments, loop_blocks))
            kind = StepKind::Loop;
        Step call = make(kind, word, position, next);
        call.expect = function;
        call.pure = pure;
        std::span<const uint32_t> all = arguments.steps();
        call.plain_arguments =
            kind == StepKind::Branch
                ? step(all[0]).pure && std::all_of(all.begin() + 1, all.end(), [&](uint32_t k) { return literal(k); })
                : std::all_of(all.begin(), all.end(), [&](uint32_t k) { return plain(k); });
        call.computation = actions::computation_of(how);
        note_types(call, function, arity);
        note_function(function);
        return add(call, arguments.steps(), first_op);
    }
};

// The op that computes on a word's value, `word` read just before it, as one op.
bool fuses(const Op& word, const Op& compute) {
    return word.code == OpCode::Word &&
           (compute.code == OpCode::ComputeConstant || compute.code == OpCode::ComputeWord);
}

// `compute` as the fused op `code`, which reads the value of the word that the Word op `word` pushed.
Op reading_word(Op compute, OpCode code, const Op& word) {
    compute.code = code;
    compute.left = word.cell;
    compute.left_slot = word.slot;
    return compute;
}

// What an op leaves on its program's stack, less what it takes.
int32_t stack_effect(OpCode code) {
    switch (code) {
    case OpCode::Constant:
    case OpCode::Word:
    case OpCode::WordComputeConstant:
    case OpCode::WordComputeWord:
    case OpCode::Path: return 1;
    case OpCode::Compute: return -1;
    default: return 0;
    }
}

// Appends a computing op on the top two values. Where its left value is a word's, read by the op just
// before those of its right value, the op reads the word itself instead, after the right value (the
// ops change nothing, so the order of their reads does not matter): a loop's `sum: sum + x` then takes
// `sum` from its cell into the math, not by way of the program's stack.
void add_compute(std::vector<Op>& ops, size_t first, const Op& compute) {
    // The right value's ops: the shortest run before it that leaves one value.
    size_t right = ops.size();
    for (int32_t left = 0; right > first && left != 1;) left += stack_effect(ops[--right].code);
    if (right == first || ops[right - 1].code != OpCode::Word) {
        ops.push_back(compute);
        return;
    }
    Op word = ops[right - 1];
    ops.erase(ops.begin() + std::ptrdiff_t(right - 1));
    ops.push_back(reading_word(compute, OpCode::WordCompute, word));
}

// Calls `use` on the index of each part of a pure step: its children, but for a Constant, whose children
// are the statements of a block taken in.
template <class F>
void for_each_part(const Draft& form, const Step& step, F&& use) {
    if (step.kind == StepKind::Constant) return;
    for (uint32_t k = 0; k < step.count; k++) use(form.children[step.children + k]);
}

// The least depth at which the general evaluation computes a pure step in place too (its depth counts
// down from interpreter::kInPlaceDepth, as in interpreter.cpp's operand_in_place): a call and a paren
// take a level more than their parts, the others their parts' depth; a path it walks on the data stack,
// whatever the depth (kNone).
uint32_t in_place_depth(const Draft& form, const Step& step) {
    if (step.kind == StepKind::Path) return kNone;
    uint32_t depth = 0;
    for_each_part(form, step, [&](uint32_t part) { depth = std::max(depth, in_place_depth(form, form.steps[part])); });
    bool level = step.kind == StepKind::InPlaceCall || step.kind == StepKind::InPlaceParen;
    return depth == kNone ? kNone : depth + level;
}

// The data-stack cells and call frames of the general evaluation.
struct Room {
    uint32_t cells, frames;
};

// What the general evaluation of a pure step that it does not compute in place takes of the stacks, at
// most: what each part holds while the parts inside it run, summed. A value is pushed; a path walks its
// cells; a call pushes its function (an operator's left operand too) in a frame of its own; a paren is
// pushed and evaluated in two frames that are left out but count against the call stack.
Room general_room(const Draft& form, const Step& step) {
    Room room = step.kind == StepKind::Path           ? Room{interpreter::kPathWalkCells, 0}
                : step.kind == StepKind::InPlaceCall  ? Room{1, 1}
                : step.kind == StepKind::Infix        ? Room{2, 1}
                : step.kind == StepKind::InPlaceParen ? Room{1, 2}
                                                      : Room{1, 0};
    for_each_part(form, step, [&](uint32_t part) {
        Room inner = general_room(form, form.steps[part]);
        room = {room.cells + inner.cells, room.frames + inner.frames};
    });
    return room;
}

// The Room op of a pure step that the general evaluation does not compute in place; none for one it does.
// The value of a set (`in_set`) it then computes in a frame of the set's own, above the word or path.
std::optional<Op> room_op(const Draft& form, const Step& step, bool in_set) {
    if (in_place_depth(form, step) <= uint32_t(interpreter::kInPlaceDepth)) return std::nullopt;
    Room room = general_room(form, step);
    Op op{};
    op.code = OpCode::Room;
    op.room_cells = room.cells + in_set;
    op.room_frames = room.frames + in_set;
    return op;
}

// The programs of the pure steps that run on their own (not as part of a pure parent's), each ending
// with End, with each word read and the computing op after it fused into one op: most programs are
// then one or two ops. The programs of the other pure steps go, as nothing runs them. A program whose
// step the general evaluation does not compute in place opens with its Room op, but a set-path's target,
// whose Path op its step reads itself (minding the room of the general set).
void finish_programs(Draft& form) {
    static std::vector<bool> inner, target, in_set;  // kept from one form to the next, with their room
    for (std::vector<bool>* flags : {&inner, &target, &in_set}) flags->assign(form.steps.size(), false);
    for (const Step& step : form.steps) {
        if (step.pure) for_each_part(form, step, [&](uint32_t part) { inner[part] = true; });
        if (step.kind == StepKind::SetWord) in_set[form.children[step.children]] = true;
        if (step.kind == StepKind::SetPath) {
            target[form.children[step.children]] = true;
            in_set[form.children[step.children + 1]] = true;
        }
    }
    static std::vector<Op> ops;
    ops.clear();
    for (size_t i = 0; i < form.steps.size(); i++) {
        Step& step = form.steps[i];
        if (!step.pure) continue;
        if (inner[i]) {
            step.program = step.program_end = kNone;
            continue;
        }
        uint32_t first = uint32_t(ops.size());
        std::optional<Op> room = target[i] ? std::nullopt : room_op(form, step, in_set[i]);
        if (room) ops.push_back(*room);
        size_t values = ops.size();  // where the ops that compute the step begin
        for (uint32_t k = step.program; k < step.program_end; k++) {
            const Op& op = form.ops[k];
            if (ops.size() > values && fuses(ops.back(), op)) {
                OpCode fused =
                    op.code == OpCode::ComputeConstant ? OpCode::WordComputeConstant : OpCode::WordComputeWord;
                ops.back() = reading_word(op, fused, ops.back());
            } else if (op.code == OpCode::Compute) {
                add_compute(ops, values, op);
            } else {
                ops.push_back(op);
            }
        }
        Op end{};
        end.code = OpCode::End;
        ops.push_back(end);
        step.run = runner_of(ops[first], ops[first + 1]);
        step.program = first;
        step.program_end = uint32_t(ops.size());
    }
    form.ops.swap(ops);
}

// Makes the form of a block's code from its head: its expressions up to the first one the form does not
// take. Null when it takes none. The form is read into a draft whose vectors keep their room from one
// form to the next, then laid out at its size in one block: making it allocates little, however its
// vectors grow. Its bytes count towards the next collection as a series' do, and that collection drops
// the forms of code that died: code made anew again and again leaves no more forms behind than one
// collection's worth.
Form* make_form(const Cell& block) {
    static Draft read;
    read.clear();
    read.code.push_back(block.node());
    read.facts = facts_of(block);
    Builder builder(read);
    Gathered statements;
    builder.statements(block, statements);
    if (statements.empty()) return nullptr;
    read.statements.assign(statements.steps().begin(), statements.steps().end());
    finish_programs(read);
    auto form = std::make_unique<Form>(read);
    for (Node node : form->code) {
        alloc::set_series_flag(node, kSeriesCompiled);
        if constexpr (kChecks) form->copies.push_back(cells_now(node));
    }
    collector::allocated += form->footprint();
    return form.release();
}

// Lays `items` out from `at` in the block at `base`, aligned for them, and moves `at` past them; measures
// only, where `base` is null.
template <class T>
std::span<const T> lay_out(const std::vector<T>& items, std::byte* base, size_t& at) {
    at = (at + alignof(T) - 1) / alignof(T) * alignof(T);
    size_t first = at;
    at += items.size() * sizeof(T);
    if (!base) return {};
    return {std::uninitialized_copy(items.begin(), items.end(), reinterpret_cast<T*>(base + first)) - items.size(),
            items.size()};
}

// The steps at `indexes`, as pointers into the form's own steps laid out in the block at `base` (or
// the room they take, where `base` is null).
std::span<const Step* const> lay_out_steps(const std::vector<uint32_t>& indexes, std::span<const Step> steps,
                                           std::byte* base, size_t& at) {
    at = (at + alignof(const Step*) - 1) / alignof(const Step*) * alignof(const Step*);
    size_t start = at;
    at += indexes.size() * sizeof(const Step*);
    if (!base) return {};
    auto first = reinterpret_cast<const Step**>(base + start);
    for (size_t i = 0; i < indexes.size(); i++) first[i] = &steps[indexes[i]];
    return {first, indexes.size()};
}

// Lays the draft's parts out in the block at `base` (or measures them): answers the bytes they take.
size_t lay_out(const Draft& draft, Form& form, std::byte* base) {
    size_t at = 0;
    form.ops = lay_out(draft.ops, base, at);
    form.steps = lay_out(draft.steps, base, at);
    form.types = lay_out(draft.types, base, at);
    form.children = lay_out(draft.children, base, at);
    form.statements = lay_out(draft.statements, base, at);
    form.code = lay_out(draft.code, base, at);
    form.functions = lay_out(draft.functions, base, at);
    form.child_steps = lay_out_steps(draft.children, form.steps, base, at);
    form.statement_steps = lay_out_steps(draft.statements, form.steps, base, at);
    return at;
}

}  // namespace

Form::Form(const Draft& draft)
    : bytes_(lay_out(draft, *this, nullptr)), memory_(std::make_unique_for_overwrite<std::byte[]>(bytes_)) {
    lay_out(draft, *this, memory_.get());
    facts = draft.facts;
}

CodeFacts facts_of(const Cell& code) { return {interpreter::length_of(code), function::library_code_q(code)}; }

void free_form(Form& form) { delete &form; }

// Compared where it stands, with no copy: this runs at every use of a form.
void verify(const Form& form) {
    if constexpr (!kChecks) return;
    for (size_t i = 0; i < form.code.size(); i++) {
        BufPtr<SeriesBuffer> buffer = mem::buffer(form.code[i]);
        const std::vector<Cell>& copy = form.copies[i];
        [[maybe_unused]] bool same =
            buffer->used_bytes() == copy.size() * sizeof(Cell) &&
            std::memcmp(mem::ptr<Cell>(buffer->offset), copy.data(), copy.size() * sizeof(Cell)) == 0;
        OKA_ASSERT(same && "code changed under its compiled form without the barrier");
    }
}

void init() {
    const char* setting = std::getenv("OKA_COMPILE");
    enabled = !setting || std::strcmp(setting, "0") != 0;
    made_at = setting && enabled ? kMadeAtWhenAsked : kMadeAt;
    mem::forget_code = forget;
    collector::drop_unreached = drop_unreached;
}

// Puts a form found in the table (or its absence) into the recent slot.
Form* recall(Recent& slot, Node node, uint32_t head, Form* form) {
    if (form) verify(*form);
    slot = {node, head, form, look_ups, 0, !form};
    return form;
}

Form* look_up(const Cell& block) {
    Node node = block.node();
    uint32_t head = block.head();
    Recent* slot = &recent_slot(node, head);
    auto holds = [&](const Recent& held) { return held.node == node && held.head == head; };
    look_ups++;
    if (!holds(*slot)) {
        // The code that held the slot waits in the partner, unless the code there was used since. A slot
        // that held none leaves the partner as it is: code whose own slot is the partner would otherwise
        // be forgotten there, by each of two blocks evaluated in turn whose slots are partners, so that
        // neither ever counted to its form.
        Recent& partner = partner_of(*slot);
        if (holds(partner))
            std::swap(*slot, partner);
        else if (slot->node && (!partner.node || partner.used < slot->used))
            partner = *slot;
    }
    slot->used = look_ups;
    bool same = holds(*slot);
    if (same && (slot->form || slot->settled)) {
        if (slot->form) verify(*slot->form);
        return slot->form;
    }
    if (!enabled) return nullptr;
    uint64_t key = key_of(node, head);
    // A slot that counts the code's evaluations tells that the table holds nothing for it (an entry is
    // made with its slot, and the slot leaves counting then): code run a few times costs no search.
    if (!same) {
        auto found = table.find(key);
        if (found != table.end()) return recall(*slot, node, head, found->second.form);
    } else {
        OKA_ASSERT(table.find(key) == table.end() && "code with a form counted as new");
    }
    uint16_t evaluations = same ? slot->evaluations + 1 : 1;
    *slot = {node, head, nullptr, look_ups, evaluations, false};
    if (evaluations < made_at) return nullptr;
    Form* form = make_form(block);  // may allocate, and so collect
    table.emplace(key, Entry{form});
    if (form)
        for (Node code : form->code) users.emplace(code, key);
    return recall(recent_slot(node, head), node, head, form);
}

void forget(Node node) {
    mem::buffer(node)->flags &= ~kSeriesCompiled;
    auto [first, last] = users.equal_range(node);
    for (auto user = first; user != last; ++user) {
        auto entry = table.find(user->second);
        if (entry == table.end()) continue;
        drop(entry->second, user->second);
        table.erase(entry);
    }
    users.erase(first, last);
}

uint32_t count() {
    uint32_t forms = 0;
    for (const auto& [key, entry] : table) forms += entry.form != nullptr;
    return forms;
}

bool formed_q(const Cell& block) {
    auto found = table.find(key_of(block.node(), block.head()));
    return found != table.end() && found->second.form;
}

}  // namespace oka::compiled
