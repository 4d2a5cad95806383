#include "platform/ctrl_c.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace oka::platform {

namespace {

enum State : int {
    kNoHandler,  // no view's loop took the handler: SIGINT takes its course
    kKey,        // the terminal reads Ctrl+C as a key
    kHeld,       // the script's code runs: a press is held
    kAtOnce,     // that code waits for the user: a press is the interrupt
};

// Read and written by the handler as well: lock-free atomics.
std::atomic<int> state = kNoHandler;
std::atomic<int> held = 0;          // presses held while the code runs: one at most, as a second interrupts
std::atomic<int> presses = 0;       // presses that are keys now, not yet taken
std::atomic<int> typed_before = 0;  // the bytes of the terminal's input, unread, before the first of them
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction before;  // SIGINT's course before the handler came
timer_t grace;            // signals the handler's thread once the grace after a press passed
bool grace_made = false;

// SIGINT takes its course: at once, or where the handler calls this, once the handler returned. A
// press drops the keys typed for the view first, as the terminal does where it holds no press (NOFLSH),
// so that none reaches whatever reads the terminal next; the view's terminal is standard input.
void interrupt_now(bool pressed) {
    if (pressed) tcflush(STDIN_FILENO, TCIFLUSH);
    sigaction(SIGINT, &before, nullptr);
    state = kNoHandler;
    raise(SIGINT);
}

// Arms the grace timer to signal in `millis`; 0 disarms it.
void set_grace(long millis) {
    if (!grace_made) return;
    itimerspec after = {};
    after.it_value.tv_sec = millis / 1000;
    after.it_value.tv_nsec = millis % 1000 * 1000000;
    timer_settime(grace, 0, &after, nullptr);
}

// The keys typed before a press are those that the terminal's input holds when its signal lands: the
// terminal takes the press out of them, and signals it as it comes.
void note_typed_before() {
    int count = 0;
    typed_before = ioctl(STDIN_FILENO, FIONREAD, &count) == 0 ? count : 0;
}

// A press of Ctrl+C comes as the terminal's signal (SI_KERNEL), the end of the grace as the timer's
// (SI_TIMER); any other interrupt comes from a process, this one included.
void on_interrupt(int, siginfo_t* info, void*) {
    int saved_errno = errno;
    bool pressed = info->si_code == SI_KERNEL;
    bool grace_over = info->si_code == SI_TIMER;
    int now = state;
    if (pressed && now == kKey) {
        // pressed while the code ran, its signal landing once it returned
        if (presses == 0) note_typed_before();
        presses++;
    } else if (pressed && now == kHeld && held == 0) {
        if (presses == 0) note_typed_before();
        held = 1;
        set_grace(kInterruptGraceMillis);
    } else if (!grace_over || (now == kHeld && held > 0)) {
        interrupt_now(pressed || grace_over);
    }
    errno = saved_errno;
}

// The grace timer signals the thread that takes the handler, the interpreter's, and no other: a signal
// aimed at it has landed by the time that thread's call that disarms the timer returns, so that none
// comes after the handler went.
void make_grace() {
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGINT;
    event._sigev_un._tid = gettid();  // the field that the kernel's headers call sigev_notify_thread_id
    grace_made = timer_create(CLOCK_MONOTONIC, &event, &grace) == 0;
}

// Takes SIGINT on a raw terminal, unless the process ignores it: whether it did.
bool take_interrupt() {
    if (!raw_mode_q() || sigaction(SIGINT, nullptr, &before) != 0) return false;
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) return false;
    make_grace();
    held = presses = 0;
    state = kKey;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = on_interrupt;
    action.sa_flags = SA_SIGINFO | SA_RESTART;  // a press held goes unnoticed by the code that runs
    sigaction(SIGINT, &action, nullptr);
    return true;
}

// SIGINT takes its course again; presses not taken are dropped with the view's keys.
void give_interrupt_back() {
    if (grace_made) timer_delete(grace);
    grace_made = false;
    sigaction(SIGINT, &before, nullptr);
    state = kNoHandler;
}

}  // namespace

CtrlCAsKey::CtrlCAsKey() : handled_(state == kNoHandler && take_interrupt()) {}

CtrlCAsKey::~CtrlCAsKey() {
    if (handled_) give_interrupt_back();
}

CtrlCHeld::CtrlCHeld() {
    if (state != kKey) return;
    state = kHeld;
    interrupting_.emplace(true);
}

CtrlCHeld::~CtrlCHeld() {
    if (!interrupting_) return;
    interrupting_.reset();  // a press now is a key; one that came before lands as held, or as a key
    state = kKey;
    set_grace(0);
    presses += held.exchange(0);
}

CtrlCInterrupts::CtrlCInterrupts() : before_(state) {
    if (before_ == kNoHandler) return;
    interrupting_.emplace(true);
    state = kAtOnce;
    if (held > 0) interrupt_now(true);
}

CtrlCInterrupts::~CtrlCInterrupts() {
    if (before_ == kNoHandler) return;
    interrupting_.reset();
    state = before_;
}

HeldPresses take_ctrl_c_presses() {
    if (state != kKey) return {};
    return {presses.exchange(0), typed_before};
}

}  // namespace oka::platform
