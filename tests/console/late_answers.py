#!/usr/bin/env python3
"""A terminal that answers late: however a program that shows a view ends, the terminal's answers to
the questions it put are read before the terminal is given back, so that none reaches whatever reads
the terminal next (a shell, which would take them for typed keys).

The terminal is a pseudo-terminal of 80x24 driven from here (TERM=xterm-256color, LANG=C.UTF-8, the
cache folder in a temporary folder). It answers each question for the cursor's position a fixed while
after it read it, later than a terminal close at hand but well within the time a program waits for
the answers; a case may act on the first question (a signal, a key). Once the program ended and every
answer went out, this script reads the terminal as the next program would: it must find nothing, and
the terminal's settings must be those it had before the program started.

The program waits for the answers a bound after its last question (a second); this script keeps to
its own delay only if it gets the processor when it needs it. A run in which it did not (an answer went
out later than due, or it was kept from watching the terminal) proves nothing either way, and is run
again, so that a busy machine never decides a case.

    late_answers.py OKA"""
import os
import select
import shutil
import signal
import sys
import tempfile
import termios
import time

from pty_session import outcome, settings, start

OKA = os.path.abspath(sys.argv[1])
PATIENCE = 90 if os.environ.get("OKA_GC_STRESS") else 30  # seconds for each thing awaited
LATE = 0.4  # seconds from a question to its answer
SLACK = 0.2  # seconds this script may lag behind its own schedule in a run that counts
TRIES = 10  # runs of a case, at most, to get one that counts
QUESTION = b"\x1b[6n"
ANSWER = b"\x1b[5;1R"

# A view whose timer prints, so that each frame asks where the view starts again.
TICKING = 'view [base 2x1 rate 50 on-time [print "tick"] button "x" [unview]]'


def after_ticks(code):
    """A view whose timer prints and, at its third tick, runs the code."""
    return 'n: 0 view [base 2x1 rate 50 on-time [print "tick" if 3 = n: n + 1 [%s]]]' % code


def signalled(signo):
    return lambda pid, master: os.kill(pid, signo)


def typed(keys):
    return lambda pid, master: os.write(master, keys)


# Each case: its name, the script, what is done at the first question (None: nothing), and the exit
# status (negative: the signal that ended it).
CASES = [
    ("SIGTERM", TICKING, signalled(signal.SIGTERM), -signal.SIGTERM),
    ("SIGHUP", TICKING, signalled(signal.SIGHUP), -signal.SIGHUP),
    ("SIGINT", TICKING, signalled(signal.SIGINT), -signal.SIGINT),
    ("a fatal error's report (SIGSEGV)", TICKING, signalled(signal.SIGSEGV), None),
    ("quit in a timer's actor after a print", after_ticks("quit"), None, 0),
    ("quit in a button's actor after a print", 'view [button "Go" [print "bye" quit]]', typed(b"\r"), 0),
    ("the end of the script", after_ticks("unview") + ' print "after"', None, 0),
    ("an error that ends the script", after_ticks("unview") + ' do make error! "boom"', None, 254),
]


def run(script, act, folder):
    """Runs the script on the late terminal: its exit status, the settings before and after, what the
    next reader of the terminal finds, and whether this script kept to its schedule."""
    path = os.path.join(folder, "script.oka")
    with open(path, "w") as file:
        file.write("Oka []\n" + script + "\n")
    child, master, terminal, before = start([OKA, path], os.path.join(folder, "appdata"))
    try:
        answers = []  # when each answer is due
        written = b""  # what the program wrote, the last bytes kept to find a question cut across reads
        deadline = time.monotonic() + PATIENCE
        status = None
        on_time = True
        last = time.monotonic()
        # the program is watched until it ended and every answer went out
        while status is None or answers:
            now = time.monotonic()
            if now > deadline:
                child.kill()
                raise AssertionError("the program did not end")
            if now - last > SLACK + 0.05:
                on_time = False  # a question may have waited unread
            last = now
            while answers and answers[0] <= now:
                on_time = on_time and now - answers.pop(0) <= SLACK
                os.write(master, ANSWER)
            wait = min([answers[0] - now, 0.05] if answers else [0.05])
            ready, _, _ = select.select([master], [], [], max(wait, 0))
            if ready:
                try:
                    written += os.read(master, 65536)
                except OSError:
                    written = b""
                for _ in range(written.count(QUESTION)):
                    answers.append(time.monotonic() + LATE)
                    if act:
                        act(child.pid, master)
                        act = None
                written = written[-(len(QUESTION) - 1):]
            status = child.poll()
        after = settings(terminal)
        # the next program reads what is left
        mode = termios.tcgetattr(terminal)
        mode[3] &= ~(termios.ICANON | termios.ECHO)
        mode[6][termios.VMIN], mode[6][termios.VTIME] = 0, 0
        termios.tcsetattr(terminal, termios.TCSANOW, mode)
        left = os.read(terminal, 4096)
        return status, before, after, left, on_time
    finally:
        os.close(master)
        os.close(terminal)


def main():
    failures = []
    folder = tempfile.mkdtemp()
    try:
        os.mkdir(os.path.join(folder, "appdata"))
        for name, script, act, expected in CASES:
            try:
                for _ in range(TRIES):
                    status, before, after, left, on_time = run(script, act, folder)
                    if on_time:
                        break
                else:
                    raise AssertionError("no run in %d kept to the terminal's delay: the machine is too busy" % TRIES)
                if left:
                    raise AssertionError("the next reader got %r" % left)
                if after != before:
                    raise AssertionError("the terminal's settings were not given back: %r, not %r" % (after, before))
                if expected is not None and status != expected:
                    raise AssertionError("it ended with status %d, not %d" % (status, expected))
                if expected is None and status == 0:
                    raise AssertionError("it ended with status 0")
            except AssertionError as failure:
                failures.append("%s: %s" % (name, failure))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return outcome(failures, "%d passed, %d failed" % (len(CASES) - len(failures), len(failures)))


if __name__ == "__main__":
    sys.exit(main())
