"""What the sessions that drive oka on a pseudo-terminal of their own share: the terminal set up as the
suite sets one up (80x24, TERM=xterm-256color, LANG=C.UTF-8, the cache folder given), the settings of
it that oka must give back, and the outcome of a session's cases."""
import fcntl
import os
import struct
import subprocess
import termios


def settings(fd):
    """The terminal's settings that a program must give back: its modes, and how a read waits."""
    iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(fd)
    return iflag, oflag, cflag, lflag, cc[termios.VMIN], cc[termios.VTIME]


def start(command, appdata):
    """Starts the command on a new pseudo-terminal, in a session of its own: the process, the terminal's
    master end, its program's end (left open for the caller) and its settings from before the start."""
    master, terminal = os.openpty()
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    before = settings(terminal)
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", APPDATA=appdata)
    child = subprocess.Popen(command, stdin=terminal, stdout=terminal, stderr=terminal, env=env,
                             start_new_session=True)
    return child, master, terminal, before


def outcome(failures, summary):
    """Prints each failure, then the summary; the session's exit status."""
    for failure in failures:
        print("FAILED:", failure)
    print(summary)
    return 1 if failures else 0
