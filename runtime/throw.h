/* Non-local exits: break, continue, return, exit, throw, errors and quit.

   Every non-local exit carries a 32-bit code; the value it carries (a thrown value, an error) sits in a
   rooted slot, never with the code. It travels one of two ways:
   - Break, continue, return, exit and throw, which the evaluator starts and catches itself, and an error
     raised where the raiser returns straight to the evaluator (start_error, runtime/error.h), travel as
     a status, at the cost of a jump: the thrower puts the stacks in the state its target resumes in
     (runtime/stack.h) and leaves its code `pending`; each evaluating frame between the thrower and the
     target, finding a code pending where a step of its work ends, returns at once without touching the
     stacks, and the target takes the code.
   - Any other error, quit, and a throw on its way through code that does not know the status (a C++
     callback such as a sort's compare, parse actions, change handlers, the event loop), are one C++
     exception, Throw, carrying the code. Such code evaluates through entries that turn a pending code
     into the exception (raise_pending); the next protected call turns it back into the status.
   A protected call runs code at a catch level and takes a throw whose code is at most the level
   (unsigned), whichever way it comes; it passes any other on the way it came, and what it takes and
   gives up again goes on as the status where that is its way (pass_on).

   Rules: a frame that evaluates either knows the status (it tests `pending` after each step that may
   evaluate and returns at once, leaving the stacks as the thrower set them) or evaluates through an
   entry that raises the exception. RAII guards restore what a throw must restore (stack tops, modes,
   locks) however a frame is left: by the exception, or by a return with a code pending, which must not
   undo what the thrower set for its target. No setjmp/longjmp. */
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/base.h"

namespace oka {

enum ThrowCode : uint32_t {
    kThrowError = 0x7FFFFFFF,
    kThrowBreak = 0x7FFFFFFE,
    kThrowContinue = 0x7FFFFFFD,
    kThrowReturn = 0x7FFFFFFC,
    kThrowExit = 0x7FFFFFFB,
    kThrowThrow = 0x7FFFFFFA,
    kThrowQuit = 0x0BADCAFE,  // quit with status 0, taken by the outermost frame
};

inline constexpr uint32_t kCatchAll = 0xFFFFFFFF;

struct Throw {
    uint32_t code;
};

namespace sys {

// The code of the throw travelling as a status, 0 for none.
inline uint32_t pending = 0;

// Whether a throw of this code travels as a status: one the evaluator starts and catches itself, and an
// error, which takes the status wherever a protected call gives it up again.
constexpr bool status_q(uint32_t code) { return code >= kThrowThrow && code <= kThrowError; }

[[noreturn]] void throw_(uint32_t code);

// A throw that the evaluator starts, the stacks set for its target: pending from here on.
inline void start(uint32_t code) {
    OKA_ASSERT(status_q(code) && !pending && "a throw started while another travels");
    pending = code;
}

// Gives up a throw that a protected call took: pending again where it travels as a status, else thrown.
inline void pass_on(uint32_t code) {
    if (!status_q(code)) throw_(code);
    start(code);
}

// Takes the pending throw where its code is at most `level`: answers that code, else 0, leaving any
// other throw pending.
OKA_ALWAYS_INLINE uint32_t take(uint32_t level) {
    uint32_t code = pending;
    if (code == 0 || code > level) return 0;
    pending = 0;
    return code;
}

// Turns a pending throw into the exception: the way on for code that does not know the status.
OKA_ALWAYS_INLINE void raise_pending() {
    if (pending) [[unlikely]]
        throw_(std::exchange(pending, 0));
}

// Runs `body` as a protected call at `level`: returns 0 when it ends with no throw, the code of a throw
// it took (code <= level), and lets any other throw pass on, pending or thrown as it came: 0 with a code
// still pending tells the caller to return at once.
template <class F>
OKA_ALWAYS_INLINE uint32_t protect(uint32_t level, F&& body) {
    try {
        body();
    } catch (const Throw& t) {
        if (t.code > level) throw;
        return t.code;
    }
    return take(level);
}

}  // namespace sys

}  // namespace oka
