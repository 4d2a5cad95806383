/* Compiled forms of code: what the interpreter works out about a block's expressions, kept from one
   evaluation of the block to the next. They are made here (compiled_forms.cpp) and run by the
   interpreter's runner of forms (compiled_runner.cpp).

   A form belongs to a block's buffer (its node) and head index. It is a tree of steps, one per
   expression and per part of one: constants, word reads, set-words, calls of functions that take a
   fixed count of evaluated arguments, infix operators, parens, paths of one step read or set through,
   and the math and comparisons that the interpreter computes in place. Each step keeps the position
   where its code starts and the one after it, so that the interpreter can leave the form at any step
   and go on with the general evaluation from there; it does so whenever what it meets is not what the
   form was made for.

   Rules:
   - Made at a block's made_at-th untraced evaluation in a row (code run a few times only, as most of
     start-up's is, would cost more to read than a form wins back), by the interpreter
     (interpreter::run_expressions), never while tracing. OKA_COMPILE=1 in the environment at start-up
     turns forms on and makes them at the second evaluation, so that tests meet them in short loops;
     OKA_COMPILE=0 turns them off: a switch for tests and diagnosis, which must see the same results
     either way.
   - A form holds no pointer into the language memory: nodes, positions, and copies of code cells
     (constants, words) and of the function values it expects.
   - The code: every series a form was made from (the block, the parens it took in, its paths) is flagged
     kSeriesCompiled, and whatever changes the cells of such a series, or makes it library code, calls
     mem::code_changing first (the series actions through ownership::check, binding,
     function::mark_library_code), which drops every form made from it. A
     form that runs while it is dropped is kept alive by its Hold; the interpreter asks dropped() after
     each step that may run code, and evaluates the rest in the general way.
   - Blocks and parens whose code is evaluated where they stand (a paren, the blocks of `either` and
     `if`) are taken into the form: the steps of their expressions are its own, their series among the
     form's code, and the interpreter runs them without looking for a form of their own.
   - A loop (loop, repeat, forever, while, foreach) on literal blocks is a step of its block's form, its
     blocks taken in as a branch's are: its native runs it, and the passes run the steps the form took
     from its blocks (the step hands them to the native's call: interpreter::run_loop). A loop whose
     blocks the form did not take in (a block held by a word, a loop run by the general evaluation) runs
     its blocks at each pass by their own forms, which the interpreter finds once (form_of, which counts
     the passes until then) and holds for the loop, so that a pass looks nothing up. The body of a function
     that a form's call step calls runs by its own form too, found by recent_form at each call and held
     while it runs.
   - The words: a form assumes nothing of their values. A step reads a plain value's word where it is
     used (which the evaluation needs anyway) and checks that it is still one. A word called or applied
     as an operator is taken to hold the very function the form was made for while
     _context::function_epoch stands since it was last seen holding it: every store of a function into
     a context, or over one, counts (datatypes/context.h). A word of a call's frame is looked at each
     time, as its values change with every call without any store; one holding a function! is not
     called by a form at all, as that function is most often made by or given to each call. Where a
     value's cell is (a Slot) is kept from one use to the next while mem::epoch says that no buffer has
     moved. A step that meets another value hands itself to the general evaluation before it has
     changed anything, and the step around it goes on from where that one ended. A word after an
     expression, which would make an infix call by holding an op!, is taken to hold none while the
     function epoch stands since it was seen holding none (an op! is a function: storing one counts).
   - Paths: a path step selects only what the general path selects without a call or an error (an
     object's field, a block's or string's element), and a set-path's step stores only where that is all
     there is to do (no change handler, nothing watching the block); anywhere else a read hands over as
     any step does, and a set hands its value, once made, to the general path's set.
   - The stacks: a form takes as much of the data stack and the call stack as the general evaluation,
     so that runaway recursion overflows at the same depth and in the same call either way. Where the
     general evaluation walks a path or makes a call that the form computes in place (a path of one step,
     calls nested deeper than interpreter::kInPlaceDepth), the step's program opens with a Room op, which
     hands the step over to the general evaluation where the stacks lack the room that evaluation takes;
     a set-path's step stores through its path only with room for the general set's walk.
   - The collector: forms hold their nodes weakly. After marking, a form whose code or whose expected
     functions were not reached is dropped, since the cycle may give their nodes to new series.
   - Check builds compare the form's copy of its code with the code at every use, and a called word's
     value with its function wherever the function epoch says it holds it, so that a writer of code or
     of a function value that misses the count fails the tests. */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "evaluator/fast_paths.h"
#include "runtime/cell.h"

namespace oka::compiled {

enum class StepKind : uint8_t {
    // Computed in place: they change nothing, so one that cannot finish hands its whole tree back.
    Constant,      // a value that evaluates to itself: `cell`; a block taken in as a branch has the
                   // steps of its expressions as children
    Word,          // word `cell`, holding a plain value
    InPlaceCall,   // word `cell` holding the function `expect`, computed in place on its two arguments
    InPlaceParen,  // a paren whose code is one expression computed in place: the child
    Path,          // path `cell` of one step read: an object's field by a word, a series' element by an integer
                   // or a get-word holding one (a function selected, a field missing, any other value
                   // or selector is not computed in place)
    // Evaluated: they may run any code.
    Call,     // word `cell` holding the function `expect`, called on its arguments: the children
    Paren,    // the paren `cell`, evaluated as a block: by the steps of its expressions, its children, if any
    Branch,   // `either` or `if` (word `cell` holding the native `expect`) on a condition and literal blocks:
              // the children, each block a Constant (or an Expression of one) with the steps of its code
    SetWord,  // set-word `cell`, set to the value of the expression that is the child
    Loop,     // a loop native (word `cell` holding `expect`) on its arguments, the children: its word taken as
              // it stands (a Constant), its count, condition or series, and literal blocks, each a Constant
              // (or an Expression of one) with the steps of its code; the loop's passes run those steps
    SetPath,  // set-path `cell` of one step, set through the Path step of its target (the first child, never
              // run) to the value of the expression that is the second
    // Either: the operand (the first child) and the infix steps after it.
    Expression,
    Infix,  // op word `cell` holding `expect`, applied to the value so far and the operand (the child)
};

// Where a word of a form found its value, and mem::epoch then: until the next series allocation or
// collection no buffer moves, so the value is still in that cell. A word of a function's frame keeps
// its context cell instead, as the values are in the frame of each call. `held`: the function epoch
// when the word was last seen holding the function the form expects of it, or for a word after an
// expression holding no op! (never for a word of a frame). Set by the interpreter as it runs the form;
// an epoch of kNever is none.
inline constexpr uint64_t kNever = UINT64_MAX;
struct Slot {
    uint64_t epoch = kNever;
    uint64_t held = kNever;
    Addr at = 0;
    bool frame = false;
};

// Where a path step found an object's field: the object's context, the field's position, and its value
// cell with mem::epoch then. While the epoch stands no node has been given to another context and no
// buffer has moved, so the same context has its field in that cell.
struct Field {
    uint64_t epoch = kNever;
    Node context = 0;
    uint32_t position = 0;
    Addr at = 0;
};

// The steps computed in place run as one program of these, in order, on a small stack of values
// (evaluator/compiled_ops.def says what each does).
enum class OpCode : uint8_t {
#define OKA_COMPILED_OP(Name) Name,
#include "evaluator/compiled_ops.def"
};
inline constexpr uint32_t kOpCodes = 0
#define OKA_COMPILED_OP(Name) +1
#include "evaluator/compiled_ops.def"
    ;
static_assert(kOpCodes == 12, "compiled_ops.def: a program is made of 12 kinds of ops");

struct Op {
    OpCode code;
    uint8_t computation;  // the computing ops: how the function computes (its number: actions::kComputed)
    Cell cell;
    Cell expect;
    Cell operand;
    Cell left;          // the fused ops: the word whose value they compute on; Path: the path's head word
    mutable Slot slot;  // of word `cell` (Path: of a get-word)
    mutable Slot operand_slot;
    mutable Slot left_slot;
    mutable Field field;  // Path: the field last selected
    uint32_t room_cells;  // Room: the data-stack cells and call frames the general evaluation takes
    uint32_t room_frames;
};

// What runs a program, from its first op, into `result`: false, having changed nothing, where the values
// are not computed in place (compiled_runner.cpp has one for each kind of one-op program).
using Program = bool (*)(const Op* first, Cell* result);
// The runner of the program whose first two ops are these.
Program runner_of(const Op& first, const Op& second);

// The deepest stack a program may take.
inline constexpr uint32_t kProgramDepth = 16;

// What the evaluation of a block or paren works out of its code before it runs it, the same while a form
// made from the code stands: the position its code ends at (the block's length), and whether it is
// library code (kSeriesLibrary), which errors never name. A form keeps them for its own block and for each
// block and paren it took in, and the runner then reads nothing of the code to evaluate it.
struct CodeFacts {
    uint32_t end = 0;
    bool library = false;
};
// The facts of `code` as it is now.
CodeFacts facts_of(const Cell& code);

struct Step {
    StepKind kind;
    bool pure;             // computed in place, with all its children: by the ops of its program
    bool with_infix;       // an expression: the general evaluation takes the operators after it too
    bool word_follows;     // an expression followed by a word, which may have become an op!
    bool plain_arguments;  // a call whose arguments are each a constant or a word (the value it holds),
                           // with at most a word after it: pushed as they stand; a branch whose
                           // condition is computed in place and whose blocks are literal: pushed at once
    uint8_t computation;   // a call or an operator: its function's number where it computes in place
                           // (actions::kComputed), else kNoComputation
    bool unused_entries;   // a call or an operator of a function or a routine whose frame holds more
                           // than its arguments: its refinements, unused, their arguments, its locals
    Program run;           // a pure step run on its own: what runs its program
    uint32_t position;     // where its code starts
    uint32_t next;         // the position after it
    uint32_t children;     // index of its first child in Form::children
    uint32_t count;        // its number of children
    uint32_t program;      // a pure step run on its own: the index of its program's first op in Form::ops
    uint32_t program_end;
    uint32_t depth;   // a pure step: the stack its program takes
    uint32_t types;   // a call or an operator that may be called: its function's first argument typeset
                      // in Form::types
    CodeFacts facts;  // a block or paren whose code is taken in (a Constant with children, a Paren)
    Cell cell;
    Cell expect;
    mutable Slot slot;  // of word `cell`
};

// The parts of a form, held in `Items` of each kind: growing vectors while the form is read (Draft), views
// of one block of memory once it is made (Form).
template <template <class> class Items>
struct Parts {
    Items<Step> steps;
    Items<uint32_t> children;    // step indexes
    Items<uint32_t> statements;  // the top-level expressions, in order
    Items<Op> ops;               // the programs of the pure steps run on their own
    Items<Node> code;            // the series it was made from, the block first
    Items<Node> functions;       // the extras of the functions it expects
    Items<Cell> types;           // the typesets of their arguments (a function's never change)
    CodeFacts facts;             // of the block's code

    const Step& child(const Step& step, uint32_t k) const { return steps[children[step.children + k]]; }
};
template <class T>
using Growing = std::vector<T>;
template <class T>
using Fixed = std::span<const T>;

// A form being read.
struct Draft;

class Form : public Parts<Fixed> {
public:
    // The draft's parts, laid out in one block of memory.
    explicit Form(const Draft& draft);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // The steps of `children` and of `statements`, laid out with them: the runner steps by pointer.
    Fixed<const Step*> child_steps;
    Fixed<const Step*> statement_steps;
    std::vector<std::vector<Cell>> copies;  // check builds: the cells of each series of `code`
    uint32_t refs = 1;                      // the table's, and each Hold's
    bool dropped_ = false;

    bool dropped() const { return dropped_; }
    const Step& child(const Step& step, uint32_t k) const { return *child_steps[step.children + k]; }
    // The bytes it holds.
    size_t footprint() const { return sizeof(Form) + bytes_; }

private:
    size_t bytes_;
    std::unique_ptr<std::byte[]> memory_;
};

// Keeps a form alive while it runs.
// Frees a form that nothing holds any more.
void free_form(Form& form);

// Gives a reference to a form back: the last one frees it.
inline void release(Form& form) {
    if (--form.refs == 0) [[unlikely]]
        free_form(form);
}

class Hold {
public:
    explicit Hold(Form& form) : form_(form) { form.refs++; }
    ~Hold() { release(form_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Form& form_;
};

// Reads OKA_COMPILE and sets the barrier's and the collector's hooks.
void init();

// Whether forms are in use: unless OKA_COMPILE=0 (until init, none are made).
inline bool enabled = false;

// The evaluation in a row of a block's code at which its form is made: by default late enough that code
// which dies soon after pays little for it. Making a form, with the collection its bytes bring on, costs
// about as much as fifteen evaluations of cheap code (set-words of constants), which its form runs no
// faster than the general evaluation: made at the 96th, it adds at most a fifth to such code that is then
// evaluated once more and dies, and less to any other. OKA_COMPILE=1 asks for the second.
inline constexpr uint32_t kMadeAt = 96;
inline constexpr uint32_t kMadeAtWhenAsked = 2;
inline uint32_t made_at = kMadeAt;

// The forms found last, by a hash of their block's node and head: most evaluations of a block find its
// form here. A slot whose form is null tells that the code has none (yet): it counts the code's
// evaluations until one is made, so that code evaluated once costs no more than the slot.
struct Recent {
    Node node = 0;
    uint32_t head = 0;
    Form* form = nullptr;
    uint32_t used = 0;  // look_ups when the code was last looked up
    uint16_t evaluations = 0;
    bool settled = false;  // no form, and none will be made: the code took nothing
};
// The look-ups past the recent slots (look_up), which tell which of two slots' code was used last.
inline uint32_t look_ups = 0;
// Small enough that a start-up, which hashes its blocks across the whole table, touches few fresh pages
// (4096 slots cost it 24 more page faults than forms off; 1024, 5; 512, 1): the partners keep the
// blocks that share a slot apart.
inline constexpr uint32_t kRecentSlots = 512;
inline Recent recent[kRecentSlots];

OKA_ALWAYS_INLINE Recent& recent_slot(Node node, uint32_t head) {
    return recent[((node >> 2) * 0x9E3779B1u + head) >> 20 & (kRecentSlots - 1)];
}

// Each slot has a partner, where the code it held waits when other code that hashes to the slot takes it,
// unless the code in the partner was used since: of three blocks that share two slots, the one used least
// recently goes, so that two blocks evaluated in turn keep their counts and forms instead of each one
// forgetting the other's, also past a third block's code and a block's that is gone.
inline Recent& partner_of(Recent& slot) { return recent[uint32_t(&slot - recent) ^ 1]; }

// form_of past the recent slots.
[[gnu::noinline]] Form* look_up(const Cell& block);

// The form of `block`'s code from its head: null while there is none (forms off, the block's first
// evaluation, code with nothing the forms take). Making one reads the spec of each function it calls,
// which may allocate.
OKA_ALWAYS_INLINE Form* form_of(const Cell& block) {
    Recent& slot = recent_slot(block.node(), block.head());
    if (slot.node == block.node() && slot.head == block.head()) {
        slot.used = look_ups;
        if (slot.settled || (slot.form && !kChecks)) return slot.form;
        // Code without a form counts its evaluations here, but the one its form is made at.
        if (!slot.form && slot.evaluations + 1u < made_at) {
            slot.evaluations++;
            return nullptr;
        }
    }
    return look_up(block);
}

// The form of `block`'s code from its head where the recent slots know it, without counting an
// evaluation: for a caller that otherwise runs the code in the usual way, where the form gets made (a
// compiled call's function body).
OKA_ALWAYS_INLINE Form* recent_form(const Cell& block) {
    Recent& slot = recent_slot(block.node(), block.head());
    return slot.node == block.node() && slot.head == block.head() ? slot.form : nullptr;
}

// Check builds: asserts that the code of a form in use is the code it was made from.
void verify(const Form& form);

// Drops every form made from the series of `node` (the barrier's call).
void forget(Node node);

// For the tests: the count of forms held, and whether one of `block`'s code from its head is held (the
// block may be gone).
uint32_t count();
bool formed_q(const Cell& block);

}  // namespace oka::compiled
