/* What Ctrl+C does while a view holds the terminal raw, so that one press does the same whatever runs
   at that moment: the view's loop waiting for the user, its own handling of a key, or a short actor of
   the script's.

   A key: while the view's outermost loop waits or handles a key itself, the terminal reads Ctrl+C as
   the character 3, in its order among the keys.
   Held: while the script's code runs (an actor), Ctrl+C sends the interrupt signal, which a handler of
   ours takes. The first press is held: once the code returned it is a key, in its place among the keys
   typed meanwhile (take_ctrl_c_presses), as if it had been pressed a moment later. A second press while
   one is held, or the code still running kInterruptGraceMillis after the press (a timer's signal
   tells), is the interrupt.
   At once: while that code waits for the user (a loop nested in it, its wait, a line it reads),
   Ctrl+C is the interrupt, and so is a press held when it started to wait.

   The interrupt is SIGINT taking the course it had before the handler came, which gives the terminal
   back and ends the process (platform/ending_signals.h). An interrupt that another process sends, or
   that this one raises, is the interrupt in every state. A process that ignores SIGINT gets no handler:
   Ctrl+C is a key throughout a view, whatever runs.

   Rules: only the outermost view's loop takes the handler (CtrlCAsKey), on the thread that runs the
   interpreter, which the timer signals; the scopes nest as the loops and actors do. The handler makes
   only async-signal-safe calls. Nothing here throws. */
#pragma once

#include <optional>

#include "platform/terminal.h"

namespace oka::platform {

// How long code that runs on after a press of Ctrl+C is given to return before the press interrupts it:
// long enough for an actor that was about to return, short enough that one press ends one that never
// does.
inline constexpr int kInterruptGraceMillis = 1000;

// For the outermost view's loop, on a raw terminal: Ctrl+C is a key, held while the script's code runs.
class CtrlCAsKey {
public:
    CtrlCAsKey();
    ~CtrlCAsKey();
    CtrlCAsKey(const CtrlCAsKey&) = delete;
    CtrlCAsKey& operator=(const CtrlCAsKey&) = delete;

private:
    bool handled_;  // the handler came with this scope
};

// While the script's code runs in that loop: Ctrl+C is held. Elsewhere it changes nothing.
class CtrlCHeld {
public:
    CtrlCHeld();
    ~CtrlCHeld();
    CtrlCHeld(const CtrlCHeld&) = delete;
    CtrlCHeld& operator=(const CtrlCHeld&) = delete;

private:
    std::optional<InterruptKeyScope> interrupting_;  // while the code runs
};

// While that code waits for the user: Ctrl+C is the interrupt, a press held included. Where no view's
// loop took the handler, it changes nothing.
class CtrlCInterrupts {
public:
    CtrlCInterrupts();
    ~CtrlCInterrupts();
    CtrlCInterrupts(const CtrlCInterrupts&) = delete;
    CtrlCInterrupts& operator=(const CtrlCInterrupts&) = delete;

private:
    int before_;  // what Ctrl+C did before
    std::optional<InterruptKeyScope> interrupting_;
};

// The presses held while code ran, which are keys once it returned, where the terminal's input had them:
// after the bytes of it that came before the first and were still unread then.
struct HeldPresses {
    int count = 0;
    int typed_before = 0;
};
// Takes them where Ctrl+C is a key (none elsewhere).
HeldPresses take_ctrl_c_presses();

}  // namespace oka::platform
