#include "platform/ending_signals.h"

#include <errno.h>
#include <pthread.h>

#include <atomic>

namespace oka::platform {

namespace {

// The signals whose default action ends the process, but for the faults and SIGTRAP. The real-time
// signals end it as well.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,  SIGUSR2,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};

template <class Each>
void for_each_ending_signal(Each each) {
    for (int signo : kEndingSignals) each(signo);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; signo++) each(signo);
}

// The terminal's and an unfinished file's. Lock-free atomics, which a handler may read.
constexpr int kCleanups = 2;
std::atomic<Cleanup> held[kCleanups];
static_assert(std::atomic<Cleanup>::is_always_lock_free);

struct sigaction before[NSIG];  // each handled signal's disposition before the handlers came
volatile sig_atomic_t handled[NSIG] = {};
bool taken = false;  // the signals were looked at, and taken, in this process

// A child of fork may set dispositions of its own before it holds a clean-up: it looks anew.
void forget_taken() { taken = false; }

// The slot that holds `cleanup` (null: a free one), or null when none does.
std::atomic<Cleanup>* slot_of(Cleanup cleanup) {
    for (std::atomic<Cleanup>& slot : held)
        if (slot.load() == cleanup) return &slot;
    return nullptr;
}

void restore_handlers() {
    for (int signo = 1; signo < NSIG; signo++) {
        if (!handled[signo]) continue;
        handled[signo] = 0;
        sigaction(signo, &before[signo], nullptr);
    }
}

// The clean-ups run, then the signal takes the course it had before.
void on_ending_signal(int signo) {
    int saved_errno = errno;
    for (std::atomic<Cleanup>& slot : held)
        if (Cleanup cleanup = slot.load()) cleanup();
    restore_handlers();
    raise(signo);
    errno = saved_errno;
}

// Takes each signal whose disposition is the default one, once in a process: one that the process
// ignores stays ignored (it must not end an edit or a write that the user chose to go on with), and one
// that it handles is its own.
void take_ending_signals() {
    if (taken) return;
    static bool forks_watched = pthread_atfork(nullptr, nullptr, forget_taken) == 0;
    (void)forks_watched;
    taken = true;
    // The other ending signals wait while the clean-ups run (the terminal's may wait for its answers): a
    // clean-up is not run again inside itself.
    struct sigaction action = {};
    action.sa_mask = ending_signals();
    action.sa_handler = on_ending_signal;
    for_each_ending_signal([&](int signo) {
        struct sigaction now;
        if (sigaction(signo, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) return;
        before[signo] = now;
        handled[signo] = 1;
        sigaction(signo, &action, nullptr);
    });
}

}  // namespace

void hold_cleanup(Cleanup cleanup) {
    take_ending_signals();
    if (std::atomic<Cleanup>* slot = slot_of(nullptr)) slot->store(cleanup);
}

void release_cleanup(Cleanup cleanup) {
    if (std::atomic<Cleanup>* slot = slot_of(cleanup)) slot->store(nullptr);
}

sigset_t ending_signals() {
    sigset_t ending;
    sigemptyset(&ending);
    for_each_ending_signal([&](int signo) { sigaddset(&ending, signo); });
    return ending;
}

EndingSignalsBlocked::EndingSignalsBlocked() {
    sigset_t ending = ending_signals();
    pthread_sigmask(SIG_BLOCK, &ending, &saved_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace oka::platform
