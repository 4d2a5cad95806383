/* The signals whose default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, the real-time ones and the rest; not the faults, which the
   run-time reports itself (platform/signals.h), nor SIGTRAP, which belongs to debuggers), while
   something must be put right before the process ends: the terminal's mode (platform/terminal.h), an
   unfinished file beside the one it replaces (platform/files.h).

   While a clean-up is held, each such signal first runs the clean-ups held, then takes the course it
   had before: it and the other ending signals are blocked while its handler runs, so the raise (or
   another such signal, which then takes its course) lands once the handler returns. A
   signal that the process ignores or handles itself is left as it is. The handlers come with the first
   clean-up held in a process (a child of fork looks anew, as it may set dispositions of its own) and
   stay, so that holding one costs nothing more: with nothing held, a signal takes its course at once,
   as without them.

   Rules: a clean-up runs in signal context: async-signal-safe calls only, on data made ready before it
   was held. Each clean-up is held once and released once, at most two at a time (the terminal's and a
   file's). Nothing here throws. */
#pragma once

#include <signal.h>

namespace oka::platform {

using Cleanup = void (*)();

// The set of the signals that end the process.
sigset_t ending_signals();

// Runs `cleanup` before a signal ends the process, until it is released.
void hold_cleanup(Cleanup cleanup);
void release_cleanup(Cleanup cleanup);

// Holds the ending signals off for its lifetime, so that what it guards is done whole before one of
// them lands: a file made and its clean-up held, or a file put in place and its clean-up released.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked();
    ~EndingSignalsBlocked();
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t saved_;  // the mask before
};

}  // namespace oka::platform
