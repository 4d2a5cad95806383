#!/usr/bin/env python3
"""Views on a real terminal: each session runs oka in a tmux window of 80x24 unless it names another
size (TERM=xterm-256color, LANG=C.UTF-8, the cache folder in a temporary folder), under a shell that
notes the terminal's settings before oka starts and after it ends, and then reads what oka left unread
in the terminal's input, which a shell would have taken for typed keys. tmux is the terminal: what its
screen shows is what a person sees, and it tells whether the alternate screen, the mouse modes and a
hidden cursor were left on. A session fails when what it awaits does not come within its patience.

    views.py OKA"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OKA = os.path.abspath(sys.argv[1])
PATIENCE = 90 if os.environ.get("OKA_GC_STRESS") else 30  # seconds for each thing awaited


class Session:
    """oka in a tmux window of its own, run by a shell that keeps the terminal's settings before and
    after in files and then waits, so that the screen stays to be read."""

    def __init__(self, script=None, width=80, height=24, interrupt="default"):
        self.folder = tempfile.mkdtemp()
        self.socket = os.path.join(self.folder, "tmux")
        os.mkdir(os.path.join(self.folder, "appdata"))
        command = "'%s'" % OKA
        if script is not None:
            with open(os.path.join(self.folder, "script.oka"), "w") as file:
                file.write("Oka []\n" + script)
            command += " script.oka"
        if interrupt == "ignored":
            command = "(trap '' INT; exec %s)" % command  # as a shell starts a program in the background
        # the shell outlives a Ctrl+C, which its trap takes while oka runs with the default action
        shell = ("trap : INT; stty -g > before; %s; echo $? > status; stty -g > after; "
                 "stty -icanon -echo min 0 time 5; cat > left; touch read; exec sleep %d" % (command, 4 * PATIENCE))
        environment = ["TERM=xterm-256color", "LANG=C.UTF-8", "APPDATA=" + os.path.join(self.folder, "appdata")]
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), "-c", self.folder, "env", *environment,
                  "sh", "-c", shell)

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null"] + list(arguments), check=True,
                              capture_output=True, text=True, timeout=PATIENCE).stdout

    def rows(self):
        return self.tmux("capture-pane", "-p").split("\n")[:-1]

    def modes(self):
        """Whether the alternate screen, the mouse reports and the cursor are on."""
        alternate, mouse, cursor = self.tmux("display", "-p", "#{alternate_on} #{mouse_any_flag} #{cursor_flag}").split()
        return {"alternate screen": alternate == "1", "mouse": mouse == "1", "cursor": cursor == "1"}

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def line(self, text):
        self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")

    def wait(self, what, found):
        deadline = time.monotonic() + PATIENCE
        while True:
            rows = self.rows()
            if found(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("%s did not come; the screen:\n%s" % (what, "\n".join(rows)))
            time.sleep(0.05)

    def wait_text(self, text):
        return self.wait(repr(text), lambda rows: any(text in row for row in rows))

    def wait_running(self, what, found):
        """As wait, but fails as soon as oka ended."""
        status = os.path.join(self.folder, "status")
        rows = self.wait(what, lambda rows: found(rows) or os.path.exists(status))
        if not found(rows):
            raise AssertionError("oka ended with %s before %s came" % (open(status).read().strip(), what))
        return rows

    def make_file(self, name):
        open(os.path.join(self.folder, name), "w").close()

    def wait_row(self, text):
        """Waits for a row that shows the text alone (with blanks around it)."""
        return self.wait("a row of " + repr(text), lambda rows: any(row.strip() == text for row in rows))

    def oka_pid(self):
        shell = self.tmux("display", "-p", "#{pane_pid}").strip()
        with open("/proc/%s/task/%s/children" % (shell, shell)) as file:
            return int(file.read().split()[0])

    def ended(self):
        """oka's exit status, once it ended and the shell noted the terminal's settings again; the
        terminal must then be as oka found it, with nothing left in its input and the cursor at the
        start of a line."""
        self.wait("the end of oka", lambda rows: os.path.exists(os.path.join(self.folder, "read")))
        before, after, left = (open(os.path.join(self.folder, name)).read() for name in ["before", "after", "left"])
        if before != after:
            raise AssertionError("the terminal's settings were not given back: %s, not %s" % (after, before))
        if left:
            raise AssertionError("oka left %r in the terminal's input, for the shell" % left)
        modes = self.modes()
        if modes != {"alternate screen": False, "mouse": False, "cursor": True}:
            raise AssertionError("the terminal's modes were not given back: %r" % modes)
        # what the shell writes next starts a line of its own, not inside or beside the view
        column = int(self.tmux("display", "-p", "#{cursor_x}"))
        if column != 0:
            raise AssertionError("oka left the cursor in column %d of a line:\n%s" % (column, "\n".join(self.rows())))
        return int(open(os.path.join(self.folder, "status")).read())

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=PATIENCE)
        shutil.rmtree(self.folder, ignore_errors=True)


def mouse(button, column, row, release=False):
    """An SGR mouse report of a cell (0-based column and row): a press (or a move, button + 32) or a
    release."""
    return "\x1b[<%d;%d;%d%s" % (button, column + 1, row + 1, "m" if release else "M")


def row_of(rows, text, start=0):
    """The first row from `start` on that shows the text."""
    return next(i for i in range(start, len(rows)) if text in rows[i])


def inline_under_the_prompt(session):
    """A view is drawn under the line that shows it and redrawn in place; a print from an actor goes
    above the frame, which comes back under it; the prompt comes back on the row under the frame."""
    session.wait_text(">>")
    session.line('print "above" view [text "Hello" button "Say" [print "said"] return text "under"]')
    rows = session.wait_row("under")
    above = rows.index("above")
    # the window's first row is its margin
    hello = row_of(rows, "Hello", above)
    if hello != above + 2 or rows[above + 1].strip() or "Say" not in rows[hello]:
        raise AssertionError("the frame is not under the printed line:\n" + "\n".join(rows))
    under = row_of(rows, "under", above)
    if session.modes()["alternate screen"]:
        raise AssertionError("an inline view took the alternate screen")
    # the button has the focus (the text takes none): Space pushes it
    session.keys("Space")
    rows = session.wait_row("said")
    if rows.index("said") != above + 1 or row_of(rows, "Hello", above) != hello + 1 or row_of(rows, "under", above) != under + 1:
        raise AssertionError("the print did not go above the frame:\n" + "\n".join(rows))
    # the window's last row is its margin too; the prompt comes on the row under it
    prompt = under + 3
    session.keys("Escape")
    rows = session.wait("the prompt", lambda rows: rows[prompt].startswith(">>"))
    if sum("Hello" in row for row in rows[above:]) != 1 or any(row.strip() for row in rows[prompt + 1:]):
        raise AssertionError("the frame was drawn again:\n" + "\n".join(rows))
    session.line("quit")
    if session.ended() != 0:
        raise AssertionError("quit did not end oka with status 0")


def full_screen(session):
    """A full-screen view takes the alternate screen and draws from its top row; its end gives back the
    screen the console had."""
    session.wait_text(">>")
    session.line('print "kept" view/flags [text "Whole" text "screen"] [fullscreen] print "back"')
    rows = session.wait("the full-screen frame", lambda rows: any(row.startswith(" Whole") for row in rows))
    if not session.modes()["alternate screen"] or "kept" in "".join(rows):
        raise AssertionError("the full-screen view is not on the alternate screen:\n" + "\n".join(rows))
    # the window's first row is its margin
    if row_of(rows, "Whole") != 1:
        raise AssertionError("the full-screen frame is not at the top:\n" + "\n".join(rows))
    session.keys("Escape")
    rows = session.wait_row("back")
    kept = rows.index("kept")
    if rows.index("back") != kept + 1 or any("Whole" in row for row in rows[kept:]):
        raise AssertionError("the console's screen did not come back:\n" + "\n".join(rows))
    session.line("quit")
    session.ended()


def resized(session):
    """A change of the terminal's size reaches the window, and the frame is drawn again at the new size."""
    rows = session.wait_text("80x24")
    if not session.modes()["alternate screen"]:
        raise AssertionError("not full screen")
    session.tmux("resize-window", "-x", "60", "-y", "20")
    rows = session.wait_text("60x20")
    if len(rows) != 20 or any(len(row) > 60 for row in rows):
        raise AssertionError("the frame is not of the new size:\n" + "\n".join(rows))
    if any("80x24" in row for row in rows):
        raise AssertionError("the old frame stayed:\n" + "\n".join(rows))
    session.keys("Escape")
    if session.ended() != 0:
        raise AssertionError("the view did not end")


SIZE_SHOWN = """
show-size: func [face event] [size-shown/text: form system/view/screens/1/size]
view/flags/options [size-shown: text 30 ""] [fullscreen] [
    actors: make object! [on-created: :show-size on-resize: :show-size]
]
"""

# A view that runs until it is ended; its timer shows it is running.
RUNNING = """
view [clock: text 20 "running" rate 20 on-time [clock/text: either clock/text = "running" ["Running"] ["running"]]]
"""


# An actor that waits: the other face's timer keeps counting meanwhile, and wait 0 returns.
WAITING = """
view [
    count: text 10 "0" rate 20 on-time [count/text: form 1 + to integer! count/text]
    text 30 "" rate 2 on-time [
        face/rate: none
        ticks: to integer! count/text
        wait 0.5
        ticks: (to integer! count/text) - ticks
        wait 0
        face/text: either ticks > 0 ["counted while waiting"] ["stopped while waiting"]
    ]
]
"""


def waiting(session):
    rows = session.wait_text("while waiting")
    if not any("counted while waiting" in row for row in rows):
        raise AssertionError("the timers stopped while an actor waited:\n" + "\n".join(rows))
    session.keys("Escape")
    session.ended()


def ended_by(signal_number):
    def end(session):
        session.wait_text("unning")
        os.kill(session.oka_pid(), signal_number)
        session.ended()

    return end


def ended_with(session, status, what):
    """Awaits the end of oka, the terminal given back clean, with the status given."""
    ended = session.ended()
    if ended != status:
        raise AssertionError("%s ended oka with %d, not %d" % (what, ended, status))


def ended_by_quit(session):
    session.wait_text("Leaving")
    ended_with(session, 3, "quit/return 3")


def ended_by_an_error(session):
    rows = session.wait("the error", lambda rows: any("boom" in row for row in rows))
    if session.ended() == 0:
        raise AssertionError("the error ended oka with status 0:\n" + "\n".join(rows))


def interrupted_in_an_actor(session):
    """Ctrl+C while an actor runs on (it never returns) ends oka as it ends any evaluation: status 130,
    the terminal given back."""
    session.wait_text("looping")
    session.keys("C-c")
    ended_with(session, 130, "Ctrl+C in an actor")


def interrupted_in_an_opened_view(session):
    """Ctrl+C in a window that an actor opened (an alert, a view) or in a line it asks for ends oka at
    once: the actor still runs, waiting for the user."""
    session.wait_text("Go")
    session.keys("Enter")
    session.wait_text("Inner")
    session.keys("C-c")
    ended_with(session, 130, "Ctrl+C in a window that an actor opened")


# A timer's actor that shows an alert: it does not run again while its alert is up, where the other
# timer counts thirty ticks and then tells how deep the actor ever ran in itself.
ALERTED = """
depth: deepest: ticks: 0
view [
    base 1x1 rate 30 on-time [
        depth: depth + 1
        deepest: max deepest depth
        alert "tick"
        depth: depth - 1
    ]
    base 1x1 rate 30 on-time [ticks: ticks + 1 if ticks = 30 [face/rate: none print ["deepest" deepest]]]
    button "x" [unview]
]
print "after"
"""


def alerted_by_a_timer(key, status):
    """The alert of a timer's actor stays alone while it is up; the key (Escape, which closes every
    window, or Ctrl+C, which interrupts the actor) then ends the program with the status given."""
    def end(session):
        rows = session.wait_text("deepest")
        if not any(row.strip() == "deepest 1" for row in rows):
            raise AssertionError("the timer's actor ran inside its own alert:\n" + "\n".join(rows))
        session.keys(key)
        ended_with(session, status, key + " in the alert of a timer's actor")
    return end


def pressed_to_end(status):
    """The button Go ends the program with the status given; the terminal must be given back clean."""
    def end(session):
        session.wait_text("Go")
        session.keys("Enter")
        ended_with(session, status, "the actor")
    return end


# A text-list long enough that a step down takes the view a while to handle itself (a shorter one under
# the stress mode, where the list would take minutes to show), with an actor that tells the keys it gets.
LONG_LIST = """
items: append/dup make block! COUNT "item" COUNT
view [
    text-list 20x5 data items on-key [if event/key = #"^C" [print "Ctrl+C is a key"]]
    text "shown"
]
""".replace("COUNT", "2000" if os.environ.get("OKA_GC_STRESS") else "100000")


def ctrl_c_a_key_while_handled(session):
    """Ctrl+C typed while the view handles a key itself, no actor of the script running, is a key, as
    it is while the view waits: a step down the long list, and then Ctrl+C, which reaches it meanwhile;
    the view stays until Escape."""
    session.wait_text("shown")
    session.keys("Down")
    time.sleep(0.1)
    session.keys("C-c")
    session.wait_text("Ctrl+C is a key")
    session.keys("Escape")
    ended_with(session, 0, "Escape")


# A timer's actor keeps the processor busy for 20 ms of the clock at each tick (a count of steps would
# take a second in the sanitizers' build), so that a press of Ctrl+C lands now while the view waits, now
# while the actor runs (most often); the button's actor counts the presses that reach it as keys.
BUSY_TIMER = """
n: 0 presses: 0
view [
    t: text 20 "w" base 1x1 rate 1000 on-time [
        n: n + 1 t/text: form n
        busy: now/precise until [0:00:00.02 < difference now/precise busy]
    ]
    button "x" [unview] on-key [if event/key = #"^C" [presses: presses + 1 p/text: rejoin ["presses " presses]]]
    p: text 20 "presses 0"
]
"""
PRESSES = 30


def ctrl_c_at_random_moments(session):
    """One press of Ctrl+C does the same whatever runs at that moment, as in a view without a timer:
    each of many presses at random moments is a key that the button's actor gets, once, and the view
    runs on until Escape."""
    session.wait_text("presses 0")
    for press in range(1, PRESSES + 1):
        time.sleep(random.uniform(0, 0.05))
        session.keys("C-c")
        shown = re.compile(r"\bpresses %d\b" % press)
        session.wait_running("press %d as a key" % press, lambda rows: any(shown.search(row) for row in rows))
    session.keys("Escape")
    ended_with(session, 0, "Escape")


# A button whose actor keeps the processor busy until the file "go" is made, then does what the case
# says (THEN); the button's actor shows the keys it got.
BUSY_UNTIL_GO = """
seen: copy ""
view [
    button "Go" [print "busy" until [exists? %go] THEN] on-key [append seen event/key k/text: mold seen]
    k: text 30 ""
]
"""


def pressed_while_busy(then, status, interrupt="default"):
    """The session of an actor that is busy while "a", Ctrl+C and "b" are typed, then does `then`: a
    press held while it runs is the interrupt once it waits for the user (status 130); once it
    returned, the press is a key in its place among the keys typed meanwhile, and so is a press while
    the view waits; Escape then ends the view (status 0)."""
    def run(session):
        session.wait_text("Go")
        session.keys("Enter")
        session.wait_text("busy")
        # each key reaches oka while the actor is busy, and on its own
        for key in ["a", "C-c", "b"]:
            session.keys(key)
            time.sleep(0.1)
        session.make_file("go")
        if status == 130:
            ended_with(session, 130, "Ctrl+C held while an actor was busy, then " + then)
            return
        for keys in ['"a^Cb"', '"a^Cb^C"']:
            session.wait_running(keys, lambda rows: any(keys in row for row in rows))
            session.keys("C-c")
        session.keys("Escape")
        ended_with(session, 0, "Escape")
    name = "Ctrl+C held while an actor is busy, then %r, SIGINT %s" % (then, interrupt)
    return name, run, BUSY_UNTIL_GO.replace("THEN", then), 80, 24, interrupt


def changed_in_place(session):
    """A text and a field whose text an actor changes in place, as append does, show the change."""
    session.wait_text("go")
    for _ in range(2):
        session.keys("Enter")
    session.wait("the texts changed", lambda rows: any("t11" in row and "f22" in row for row in rows))
    session.keys("Escape")
    session.ended()


def long_alert(session):
    """A message longer than the terminal is wide wraps within its width, every character of it shown
    above the OK button."""
    rows = session.wait_row("OK")
    text = "".join(row[1:79] for row in rows[:row_of(rows, "OK")])
    if text.replace(" ", "") != "word" * 40:
        raise AssertionError("the message is not shown whole:\n" + "\n".join(rows))
    session.keys("Enter")
    session.wait_text("closed")
    session.ended()


# A message of 2,000 characters, in words of one length, so that a piece of a cut word is no word of it.
WORDS = ["w%04d" % number for number in range(1, 334)]
LONG_MESSAGE = 'alert "%s" print "closed"' % " ".join(WORDS)
MARKS = "\u25b2\u25bc"  # the marks of rows above and below those shown


def alert_page(rows):
    """The words of the rows that an alert shows above its OK, and whether a mark tells of rows below
    them; None unless OK shows and every row starts at the window's origin with a whole word and holds
    only whole words of the message."""
    if not any(row.strip() == "OK" for row in rows):
        return None
    text = [row.rstrip() for row in rows[:row_of(rows, "OK")] if row.strip()]
    words = []
    for row in text:
        body = row.rstrip(MARKS).rstrip()
        if body[:1] != " " or body[1:2] == " " or any(word not in WORDS for word in body.split()):
            return None
        words += body.split()
    return words, bool(text) and text[-1].endswith(MARKS[1])


def read_alert(session):
    """Reads a long alert's message page by page with Page Down, until no mark tells of rows below: every
    word of it shows whole, in its order, the last one above OK; Enter then closes the alert."""
    rows = session.wait("an alert's page", alert_page)
    seen = []
    while True:
        words, below = alert_page(rows)
        seen += [word for word in words if word not in seen]
        if not below:
            break
        session.keys("PageDown")
        shown = rows
        rows = session.wait("the next page", lambda now: now != shown and alert_page(now))
    if seen != WORDS or words[-1] != WORDS[-1]:
        raise AssertionError("the message was not shown whole, word by word; the last page:\n" + "\n".join(rows))
    session.keys("Enter")
    session.wait_text("closed")
    session.ended()


def alert_resized(session):
    """A terminal that shrinks under an alert lays it out again: its rows within the new width, OK under
    them on the screen, and the whole message read from its first word."""
    session.wait("an alert's page", alert_page)
    session.tmux("resize-window", "-x", "30", "-y", "8")
    session.wait("the alert laid out again at 30x8", lambda rows: len(rows) == 8 and alert_page(rows) and
                 alert_page(rows)[0][:1] == WORDS[:1] and all(len(row.rstrip()) <= 30 for row in rows))
    read_alert(session)


def changed_item(session):
    """A string appended to a text-list's data and then changed in place shows as it is."""
    session.wait_text("go")
    session.keys("Enter")
    session.wait_text("abcX")
    session.keys("Escape")
    session.ended()


# A to-do list as a user writes it: items typed into a field go to a list, Done takes the one
# selected off it.
TO_DO = """
view [
    entry: field 30 [add-item]
    button "Add" [add-item]
    return
    items: text-list 30x6 data []
    button "Done" [if items/selected [remove at items/data items/selected]]
    return
    button "Quit" [print ["left:" mold items/data] unview]
    do [
        add-item: does [
            unless empty? entry/text [
                append items/data copy entry/text
                clear entry/text
            ]
        ]
    ]
]
"""


def to_do_list(session):
    """The list shows what its data holds after each change: an item added, an item taken off."""
    def listed(*names):
        return lambda rows: [row[1:31].strip() for row in rows[top:top + len(names) + 1]] == list(names) + [""]
    top = row_of(session.wait_text("Done"), "Done")  # the list's first row
    for item in ["milk", "bread", "eggs"]:
        session.tmux("send-keys", "-l", item)
        session.keys("Enter")
    session.wait("the three items", listed("milk", "bread", "eggs"))
    # Tab to the list selects its first item, Down the second; Tab to Done, which takes it off
    for key in ["Tab", "Tab", "Down", "Tab", "Enter"]:
        session.keys(key)
    session.wait("bread taken off", listed("milk", "eggs"))
    session.keys("Tab")
    session.keys("Enter")
    session.wait_text('left: ["milk" "eggs"]')
    session.ended()


def typed_into_a_field(session):
    """What is typed into a field is its data when Enter runs the field's actor."""
    session.wait_text("x")
    for key in ["4", "2", "Enter", "Tab", "Enter"]:
        session.keys(key)
        time.sleep(0.1)
    session.wait_text("enter: 42")
    if session.ended() != 0:
        raise AssertionError("the view did not end")


def typed_in_pieces(session):
    """A character or an escape sequence that reaches oka in two reads is one key."""
    session.wait_text("x")
    for hex_bytes in ["31", "e6", "97 a5", "1b 5b", "44", "7f"]:
        session.tmux("send-keys", "-H", *hex_bytes.split())
        time.sleep(0.3)  # each piece in a read of its own
    session.keys("Tab")
    session.keys("Enter")
    session.wait_text("got 日")
    session.ended()


def framed_child(session):
    """A child wider than its group box leaves the box's frame whole."""
    session.wait_row("\u2502x     \u2502")
    session.keys("Escape")
    session.ended()


def alert_fits(session):
    """An alert on 80 columns shows its message and its OK button, which Enter presses."""
    rows = session.wait_row("Hello there")
    if not any(row.strip() == "OK" for row in rows[row_of(rows, "Hello there"):]):
        raise AssertionError("the OK button is not under the message:\n" + "\n".join(rows))
    session.keys("Enter")
    session.wait_text("closed")
    if session.ended() != 0:
        raise AssertionError("oka did not end well after the alert")


def draw_error_reported(session):
    """An error in a face's draw block ends the view with its report, and the script goes on."""
    rows = session.wait_text("after")
    report = "*** Script Error: DRAW - invalid input at: [nosuch 1]"
    if not any(report in row for row in rows[:row_of(rows, "after")]):
        raise AssertionError("the draw error's report is not shown before the script goes on:\n" + "\n".join(rows))
    if session.ended() != 0:
        raise AssertionError("oka did not end well after the view")


DRAGGED = 'view [size 30x5 at 1x1 d: base 3x1 "D" loose] print ["dropped at" d/offset]'


def dragged_past_its_edge(session):
    """A fast drag: one move takes the pointer far out of the face held, and the face follows it."""
    rows = session.wait_row("D")
    y = rows.index(next(row for row in rows if row.strip() == "D"))
    x = rows[y].index("D")
    session.tmux("send-keys", "-l", mouse(0, x, y) + mouse(32, x + 12, y + 2) + mouse(0, x + 12, y + 2, release=True))
    session.wait("the face moved", lambda rows: len(rows[y + 2]) > x + 12 and rows[y + 2][x + 12] == "D")
    session.keys("Escape")
    session.wait_text("dropped at 13x3")
    session.ended()


# The requesters open on a folder of three files and a sub-folder; the one chosen is printed.
FILES = """
make-dir %files/
change-dir %files/
foreach file [%a.txt %b.txt %c.dat] [write file ""]
make-dir %sub/
print ["chose" mold REQUESTER]
"""


def chosen(session, keys, ending):
    """Types the keys one by one, each once the screen shows the text paired with it, and checks what
    the requester gave back."""
    for key, awaited in keys:
        session.wait_text(awaited)
        session.keys(key)
    rows = session.wait_text("chose ")
    row = rows[row_of(rows, "chose ")].strip()
    if not row.endswith(ending):
        raise AssertionError("the requester gave %r, not a value ending in %r" % (row, ending))
    if session.ended() != 0:
        raise AssertionError("oka did not end well after the requester")


def framed(session, white, coal):
    """Waits for the frame titled `white` to be drawn white and the one titled `coal` coal."""
    def corner(colour, title):
        return "\x1b[38;5;%dm\u256d\x1b[39m %s " % (colour, title)
    session.wait("the %s frame white" % white, lambda rows: all(
        corner(*wanted) in session.tmux("capture-pane", "-p", "-e") for wanted in [(231, white), (238, coal)]))


def file_picked(session):
    """The folder's files that match the filter show; Right goes to them, Enter takes the one selected
    and Open gives its path."""
    rows = session.wait_text("b.txt")
    if any("c.dat" in row for row in rows) or not any("sub/" in row for row in rows):
        raise AssertionError("the requester does not show the folders and the files that match:\n" + "\n".join(rows))
    # the frame of the list that has the focus is white (231), the other's coal (238)
    framed(session, "Folders", "Files")
    session.keys("Right")
    framed(session, "Files", "Folders")
    chosen(session, [("Down", "a.txt"), ("Enter", "b.txt"), ("Tab", "Selected:  b.txt"),
                     ("Tab", "Open"), ("Space", "Open")], '/files/b.txt')


def file_cancelled(session):
    chosen(session, [("Tab", "a.txt"), ("Tab", "a.txt"), ("Tab", "Cancel"), ("Tab", "Cancel"), ("Space", "Cancel")],
           "chose none")


def folder_picked(session):
    """Enter on a folder goes into it; OK gives the folder shown."""
    chosen(session, [("Down", "sub/"), ("Enter", "sub/"), ("Tab", "files/sub/"), ("Tab", "OK"), ("Space", "OK")],
           "/files/sub/")


SESSIONS = [
    ("a view inline under the prompt", inline_under_the_prompt, None),
    ("a full-screen view", full_screen, None),
    ("a resize", resized, SIZE_SHOWN),
    ("wait in an actor", waiting, WAITING),
    ("quit in an actor", ended_by_quit, 'view [text "Leaving" rate 5 on-time [quit/return 3]]'),
    ("an error after a view", ended_by_an_error,
     'view [text "Leaving" rate 5 on-time [unview]] do make error! "boom"'),
    ("a drag past the edge of the face", dragged_past_its_edge, DRAGGED),
    ("Ctrl+C in an actor", interrupted_in_an_actor,
     'view [base 10x2 rate 10 on-time [print "looping" forever []] button "Quit" [unview]]'),
    ("Ctrl+C in an actor that waits", interrupted_in_an_actor,
     'view [base 10x2 rate 10 on-time [face/rate: none print "looping" forever [wait 0.05]] button "x" [unview]]'),
    ("Ctrl+C in an alert of an actor", interrupted_in_an_opened_view, 'view [button "Go" [alert "Inner"]]'),
    ("Ctrl+C in a view of an actor", interrupted_in_an_opened_view, 'view [button "Go" [view [text "Inner"]]]'),
    ("Ctrl+C in a line that an actor asks for", interrupted_in_an_opened_view, 'view [button "Go" [ask "Inner? "]]'),
    ("Ctrl+C at random moments, a timer's actor busy", ctrl_c_at_random_moments, BUSY_TIMER),
    ("Escape in the alert of a timer's actor", alerted_by_a_timer("Escape", 0), ALERTED),
    ("Ctrl+C in the alert of a timer's actor", alerted_by_a_timer("C-c", 130), ALERTED),
    # the prints leave no answers to fill the terminal's input, where Ctrl+C would find no room, and the
    # shell's prompt does not come beside a line that the end cut short
    ("Ctrl+C in an actor that prints", interrupted_in_an_actor,
     'view [base 10x2 rate 10 on-time [face/rate: none forever [print "looping"]] button "x" [unview]]'),
    # the terminal's answers to the view's questions are read before the terminal is given back
    ("quit after a print", pressed_to_end(0), 'view [button "Go" [print "bye" quit]]'),
    ("quit/return after a print", pressed_to_end(3), 'view [button "Go" [print "bye" quit/return 3]]'),
    ("quit in a timer's actor after a print", lambda session: session.ended(),
     'view [text "x" rate 5 on-time [print "bye" quit]]'),
    ("quit just after a frame", pressed_to_end(0), 'view [button "Go" [print "bye" wait 0 quit]]'),
    ("Ctrl+C while the view handles a key", ctrl_c_a_key_while_handled, LONG_LIST),
    ("texts changed in place", changed_in_place,
     'view [button "go" [append t/text "1" append f/text "2"] t: text 8 "t" f: field 8 "f"]'),
    ("a long alert", long_alert, 'alert append/dup copy "" "word " 40 print "closed"'),
    ("an alert taller than the screen", read_alert, LONG_MESSAGE, 40, 12),
    # the message shows whole at first, its rows of 96 cells breaking between words as they fall
    ("an alert when the terminal shrinks", alert_resized, LONG_MESSAGE, 98, 30),
    ("a text-list's item changed in place", changed_item,
     'item: copy "abc" view [button "go" [append l/data item append item "X"] l: text-list 20x4 data ["one"]]'),
    ("a to-do list", to_do_list, TO_DO),
    ("a print from an actor at the end", lambda session: session.ended(),
     'view [text "x" rate 10 on-time [print "printed" unview]]'),
    ("typing into a field", typed_into_a_field, 'view [c: field 6 [print ["enter:" mold c/data]] button "x" [unview]]'),
    ("keys in pieces", typed_in_pieces, 'view [f: field 10 button "x" [print ["got" f/text] unview]]'),
    ("a group box's frame", framed_child, 'view [group-box "T" 8x3 [text "x"]]'),
    ("an alert on 80 columns", alert_fits, 'alert "Hello there" print "closed"'),
    ("an error in a draw block", draw_error_reported, 'view [base 10x3 draw [nosuch 1] button "b"] print "after"'),
    ("a file picked in request-file", file_picked, FILES.replace("REQUESTER", 'request-file/filter ["Texts" "*.txt"]')),
    ("request-file cancelled", file_cancelled, FILES.replace("REQUESTER", "request-file")),
    ("a folder picked in request-dir", folder_picked, FILES.replace("REQUESTER", "request-dir")),
    ("SIGINT", ended_by(signal.SIGINT), RUNNING),
    ("SIGTERM", ended_by(signal.SIGTERM), RUNNING),
    ("a fatal error's report (SIGSEGV)", ended_by(signal.SIGSEGV), RUNNING),
] + [pressed_while_busy(*case) for case in [
    # Ctrl+C held while an actor is busy, by what the actor does next; with SIGINT ignored, it is a key.
    # The wait is shorter than the grace after a press: were the press not the interrupt at the wait, the
    # actor would return before the grace ran out and the press come as a key, the view running on.
    ("", 0), ("wait 0.3", 130), ('alert "never"', 130), ('ask "never? "', 130), ("", 0, "ignored"),
]]


# Without a terminal (the output a pipe) a view writes nothing of its own, not a frame nor an escape
# sequence: the output holds only what the script prints. Its keys come from the input, and the end
# of the input ends it. Each case: the script, its input, its whole output.
PIPED = [
    ('alert "hi" print "end"', " ", "end\n"),
    ('alert "hi" print "end"', "x", "end\n"),
    ('view [button "b" [print "clicked"]] print "end"', "\r\r", "clicked\nclicked\nend\n"),
    ('view/flags [text "whole"] [fullscreen] print "end"', "", "end\n"),
    ('view/no-wait [text "open"] print "end"', "", "end\n"),
    # keys go to the window shown last, whose end ends the view of the first as well
    ('view/no-wait [text "a"] view [text "b" button "x" [print "clicked"]] print length? system/view/screens/1/pane',
     "\r\x1b", "clicked\n0\n"),
]


def without_a_terminal():
    failures = []
    folder = tempfile.mkdtemp()
    try:
        os.mkdir(os.path.join(folder, "appdata"))
        environment = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", APPDATA=os.path.join(folder, "appdata"))
        script = os.path.join(folder, "script.oka")
        for code, typed, expected in PIPED:
            with open(script, "w") as file:
                file.write("Oka []\n" + code + "\n")
            ran = subprocess.run([OKA, script], input=typed.encode(), capture_output=True, env=environment,
                                 timeout=PATIENCE)
            if ran.stdout != expected.encode() or ran.returncode != 0:
                failures.append("without a terminal, %s wrote %r (status %d), not %r" %
                                (code, ran.stdout, ran.returncode, expected))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return failures


def main():
    failures = []
    for name, run, script, *size in SESSIONS:
        session = Session(script, *size)
        try:
            run(session)
        except (AssertionError, subprocess.SubprocessError) as failure:
            failures.append("%s: %s" % (name, failure))
        finally:
            session.close()
    piped = without_a_terminal()
    for failure in failures + piped:
        print("FAILED:", failure)
    print("%d of %d sessions passed, %d of %d piped runs" % (len(SESSIONS) - len(failures), len(SESSIONS),
                                                            len(PIPED) - len(piped), len(PIPED)))
    return 1 if failures or piped else 0


if __name__ == "__main__":
    sys.exit(main())
