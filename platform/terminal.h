/* The terminal of standard input and output, shared by the line editor and the views: its raw mode, its
   size and the news that it changed, waiting for its input, the keys read from it (decoded by
   platform/terminal_input.h), its title, and the one buffered channel that everything written to it
   passes through.

   Raw mode switches off the line discipline's editing, echo and signal keys (Ctrl+C reads as the
   character 3, unless a view lets it interrupt the code it runs), and leaves output processing alone,
   so that text printed meanwhile still ends its lines as usual. Raw mode nests: a view that is open
   when the line editor reads a line stays raw after the edit. The mode saved on entry is put back when
   the outermost raw mode is left, at exit, on every fatal-error report, and on each signal that ends
   the process before the signal takes its course (platform/ending_signals.h). With the mode goes the
   restore sequence a view sets while it holds the terminal in its own modes (mouse reports, the
   alternate screen, a hidden cursor): those are undone on the same paths.

   A change of the window's size (SIGWINCH, caught while raw) reaches the waiting code through a pipe
   of the process's own, which wait_input watches next to the input.

   Keys: a key that one read cuts short waits for the rest of its bytes; only a lone Esc, which may be
   the key Esc itself, waits no longer than kEscapeMillis. The terminal's answers to the questions put
   to it are counted as they are decoded, and the terminal is given back (the outermost raw mode left,
   or the process ending, however it ends) only once every answer came or kReplyMillis passed since the
   last question: an answer that came later would be read by whatever reads the terminal next, a shell
   for one.

   Output: the line editor's echo, the views' frames and the run-time's printed text all go out
   through one channel, in the order written; nothing reaches standard output past bytes that wait in
   it, so prints and frames never interleave. Tests may point the channel at a sink of their own.

   Rules: the platform layer knows nothing of cells. One terminal per process: the raw-mode state, the
   channel and the bytes taken from standard input and not yet given are process-wide. Nothing here
   throws. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal_input.h"

namespace oka::platform {

// How long a lone Esc waits for the rest of a sequence before it is the key Esc.
inline constexpr int kEscapeMillis = 40;

bool is_terminal(int fd);
// Whether `fd` is a folder, which gives no bytes: a reader of standard input that got none asks, as a
// folder is no input that ended.
bool is_folder(int fd);

// ---- raw mode

// Switches the terminal of `fd` to raw mode; false when it is no terminal or refuses. Entering again
// while raw counts one level more and changes nothing.
bool enter_raw_mode(int fd);
// Leaves one level of raw mode; the outermost puts back the mode saved on entry.
void leave_raw_mode();
bool raw_mode_q();

// While raw: with `on`, Ctrl+C sends the interrupt signal, which ends the process as it does any
// program (the terminal put back first) unless a view holds it (platform/ctrl_c.h), while the other
// signal keys stay off; without, it reads as the character 3 again. Answers what it was; changes nothing
// when not raw or already so.
bool interrupt_key(bool on);

// Lets Ctrl+C interrupt for its lifetime (or read as a character, with false), as it was afterwards.
class InterruptKeyScope {
public:
    explicit InterruptKeyScope(bool on) : before_(interrupt_key(on)) {}
    ~InterruptKeyScope() { interrupt_key(before_); }
    InterruptKeyScope(const InterruptKeyScope&) = delete;
    InterruptKeyScope& operator=(const InterruptKeyScope&) = delete;

private:
    bool before_;
};

// Holds raw mode for its lifetime, leaving it on every way out of the scope.
class RawModeScope {
public:
    explicit RawModeScope(int fd) : entered_(enter_raw_mode(fd)) {}
    ~RawModeScope() {
        if (entered_) leave_raw_mode();
    }
    RawModeScope(const RawModeScope&) = delete;
    RawModeScope& operator=(const RawModeScope&) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_;
};

// What Ctrl+C does where the terminal is not raw: raises the interrupt signal, which ends the process,
// the terminal given back first, unless the process ignores that signal or handles it itself.
void interrupt();

// The bytes that undo the modes a view set (at most kRestoreBytes - 1; longer ones are cut), written
// before the saved mode is put back on the paths that end the process; empty when there is none.
inline constexpr size_t kRestoreBytes = 128;
void set_restore_sequence(std::string_view bytes);
// Puts the terminal back, whatever the raw-mode levels, once the answers to the questions asked came
// (what came is read at once; the rest is awaited until kReplyMillis after the last question), so that
// none reaches whatever reads the terminal next: writes the restore sequence and the saved mode. Every
// path that ends the process takes it (exit, quit, a fatal error's report, each ending signal), and
// a signal handler may: what it reads is dropped, and what waits in the output channel stays there.
void give_back_terminal();

// ---- size and input

// The size of the terminal's window in character cells; false when it cannot be read or is 0 wide.
bool window_size(int fd, int& columns, int& rows);

// Whether the window changed size since the last call (only noticed while raw).
bool take_resize();

enum class Wait { input, resized, timed_out, failed };
// Waits up to `millis` (for ever when negative) for input on `fd` or a change of the window's size.
// Bytes taken from standard input and not yet given count as input.
Wait wait_input(int fd, int millis);

// Appends to `bytes` the bytes taken and not yet given, or when there are none what one take from `fd`
// gives without waiting (of standard input's pipe, socket or file, one key), and when they end in an Esc,
// what comes within kEscapeMillis after it; the count appended, or -1 when the input ended or failed and
// nothing was appended.
long read_available(int fd, std::string& bytes);

// The first event of the bytes, as decode_input reads it; a cursor report is taken as the answer to a
// question asked. Everything that reads the terminal's input decodes it through here.
InputEvent decode_terminal_input(const uint8_t* bytes, size_t n, bool ended);

// Drops the input so far, what was taken and not yet given and what waits in the terminal, once the answers to the
// questions asked came (or kReplyMillis passed).
void drop_input(int fd);

// The next key from `fd`, waiting for it (and for the rest of one that a read cuts short): a code
// point, or a code of Key. Key::resized when the window changed size while it waited (the caller reads
// the size again and asks again); mouse reports and sequences that name no key read as Key::none.
// Modifiers are not told.
int read_key(int fd);

// How long the terminal may take to answer where its cursor is: a terminal at the end of a slow link
// answers late, and an answer that comes after the program ended reaches whatever reads next.
inline constexpr int kReplyMillis = 1000;
// Asks the terminal where its cursor is: appends "Esc [ 6 n" to the output channel, so that what is
// appended after it goes out with it and the terminal shows that while its answer is on the way.
// Only while raw, and never again once a terminal let the question go unanswered; false when not asked.
bool ask_cursor_column();
// The column, 0-based, where the cursor was when the question was asked: flushes the channel and
// waits for the answer; -1 when the terminal does not answer in time (it is then not asked again).
// Keys typed meanwhile are kept for read_key.
int answered_cursor_column(int in);

// Reads at most `n` bytes, resuming after interruptions: the count read, 0 at the end, -1 on error.
long read_some(int fd, void* bytes, size_t n);

// ---- standard input, taken as it is given
// Every byte of standard input goes to exactly one reader, the moment it is given to it: a key, a line,
// raw bytes, a file that reads the same stream (a pipe, socket or terminal opened anew as /dev/stdin),
// or another process (a child that inherits it, a process reading it along with the program, the next
// command of a shell once the program ended). A pipe, a stream socket or a file is only looked at in
// blocks (a pipe by tee, a socket by recv with MSG_PEEK, a file by pread at its offset), and each reader
// takes out of it exactly the bytes it is given, in one step for each line or key, as the look shows them
// to end (a pipe's or a socket's by a read, a file's by moving its offset on past them): what no reader
// here was given stays in the pipe or the socket, or past the file's offset, which other processes
// share, however the process ends. Should another process take bytes between the look and that step, the
// reader is given the bytes the step took, not the copy looked at; what it took past the end of a line is
// held here for the next reader. Anything else (a terminal) is read as it gives: its keys come a few at
// a time, and those after the first are held here too. Input whose description another process made
// non-blocking (O_NONBLOCK, left as it is) is waited for as input that blocks: only its end ends it.

enum class LineRead { line, ended, too_long };
// Appends a line of input to `line`: its bytes up to and with the line feed that ends it, or up to the
// end of the input. `ended` when the input ended, or could not be read (a folder, which is_folder tells),
// before any byte; `too_long` when the line holds more than `most` bytes before its line feed: what
// `line` then holds past its old end is no line, and the next line read starts after that line's end (the
// rest of it dropped then, as far as it reaches), unless another reader takes bytes first: the rest of the
// line is then that reader's.
LineRead read_line(int fd, std::string& line, size_t most);

// Reads at most `n` bytes, waiting for some, the bytes taken from standard input and not yet given
// first when `fd` reads standard input's stream: the count read, 0 at the end, -1 on error.
long read_input(int fd, void* bytes, size_t n);

// Bytes that a reader took from standard input and did not use (a view's keys after the one that
// closed it): they come first again, for whoever reads next.
void unread_input(std::string_view bytes);

// Before another reader takes standard input by reads of its own (a child that inherits it, a new
// descriptor of it): the look at its front is out of date, and the rest of a line too long is that
// reader's. Bytes that a reader here took and did not use (given back, or read past a line while another
// process took from the input) stay here for the program's readers: they left the input when they were
// read, and another process may have read on past them since.
void hand_over_input();

// ---- output

// Appends bytes to the output channel.
void out_append(std::string_view bytes);
// Writes what the channel holds, after what the C library's stdout holds, with one write. 0, or the
// errno of a write that failed: the bytes it held are then lost.
int out_flush();
// Writes bytes to the terminal at once, after whatever waits in the channel: 0, or the errno of the
// first write that failed.
int out_write(const char* bytes, size_t n);

// Where the channel writes: standard output, or a sink of the caller's (for tests; null for standard
// output again).
using OutputSink = void (*)(const char* bytes, size_t n);
void set_output_sink(OutputSink sink);

// Sets the window title through the terminal's escape sequence, only when standard output is a terminal;
// false otherwise. Never fails the caller otherwise.
bool set_title(const char* utf8_title);

}  // namespace oka::platform
