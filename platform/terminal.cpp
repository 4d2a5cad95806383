#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/ending_signals.h"
#include "platform/os.h"

namespace oka::platform {

namespace {

// ---- raw mode and the paths that end the process

struct RawState {
    termios saved;
    int fd = -1;
    bool interrupting = false;       // Ctrl+C sends the interrupt signal
    struct sigaction resize_before;  // SIGWINCH's disposition before raw mode
};
RawState raw_state;
volatile sig_atomic_t raw_depth = 0;

char restore_bytes[kRestoreBytes];
volatile sig_atomic_t restore_length = 0;

int resize_pipe[2] = {-1, -1};
volatile sig_atomic_t resize_handled = 0;

void on_resize(int) {
    int saved_errno = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t written = write(resize_pipe[1], &byte, 1);  // a full pipe already tells
    errno = saved_errno;
}

bool open_resize_pipe() {
    if (resize_pipe[0] >= 0) return true;
    return pipe2(resize_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

// The signals that end the process give the terminal back first (platform/ending_signals.h); a change of
// the window's size is told through the pipe.
void install_handlers() {
    hold_cleanup(give_back_terminal);
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_resize;
    action.sa_flags = SA_RESTART;
    if (open_resize_pipe() && sigaction(SIGWINCH, &action, &raw_state.resize_before) == 0) resize_handled = 1;
}

void restore_handlers() {
    release_cleanup(give_back_terminal);
    if (!resize_handled) return;
    resize_handled = 0;
    sigaction(SIGWINCH, &raw_state.resize_before, nullptr);
}

termios raw_form(termios mode) {
    mode.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    mode.c_cflag |= CS8;
    mode.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

// Raw, but Ctrl+C sends the interrupt signal, the keys typed before and after it kept to be read, as a
// press that is held does not end the process (platform/ctrl_c.h); Ctrl+\ and Ctrl+Z stay characters,
// as a process stopped or dumped there would leave the terminal raw.
termios interrupting_form(termios mode) {
    mode = raw_form(mode);
    mode.c_lflag |= ISIG | NOFLSH;
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    return mode;
}

// ---- reading bytes

bool drain_resize_pipe() {
    if (resize_pipe[0] < 0) return false;
    char bytes[64];
    bool any = false;
    while (read(resize_pipe[0], bytes, sizeof bytes) > 0) any = true;
    return any;
}

// Polls `fd` (and, with `watch_resize`, the resize pipe) for up to `millis`, for ever when negative.
Wait poll_input(int fd, int millis, bool watch_resize) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {resize_pipe[0], POLLIN, 0}};
    int count = watch_resize && resize_pipe[0] >= 0 ? 2 : 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        int left = millis;
        if (millis > 0) {
            auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            left = int(std::max<long>(0, rest.count()));
        }
        timespec timeout = {left / 1000, long(left % 1000) * 1000000};
        int ready = ppoll(fds, nfds_t(count), left < 0 ? nullptr : &timeout, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::failed;
        if (ready == 0) return Wait::timed_out;
        // A resize that came with the input counts first (its signal may land as the poll returns), so
        // that the keys typed after it see the new size.
        if (count == 2 && drain_resize_pipe()) return Wait::resized;
        if (fds[0].revents) return Wait::input;  // readable, closed or failed: the read tells which
    }
}

// Runs `attempt`, a read or a look of some kind, again for as long as a signal interrupts it: its count,
// or -1 with errno.
template <class Attempt>
long resumed(Attempt attempt) {
    for (;;) {
        long got = long(attempt());
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Runs `attempt`, a read or a look of `fd`, again after an interruption, and after "nothing yet" (-1 with
// errno EAGAIN, where a process that shares the description made it non-blocking, which it keeps) once
// `fd` is readable: a description that does not wait is read as one that does, and only its end ends it.
template <class Attempt>
long as_if_blocking(int fd, Attempt attempt) {
    for (;;) {
        long got = resumed(attempt);
        if (got >= 0 || errno != EAGAIN) return got;
        if (poll_input(fd, -1, false) == Wait::failed) return -1;
    }
}

// Reads at most `n` bytes as a blocking read does, whether or not the description waits.
long read_waiting(int fd, void* bytes, size_t n) {
    return as_if_blocking(fd, [&] { return read(fd, bytes, n); });
}

// A terminal gives a key or a few at a time.
constexpr size_t kKeyBytes = 256;
// Input is read for lines in blocks of this many bytes at most, and standard input's pipe, socket or file
// looked at in them.
constexpr size_t kBlockBytes = 65536;

// What a reader takes next: up to a line feed, or a key's last byte.
enum class Reader { line, key };

// Whether standard input is a socket of a stream, whose bytes may be taken a part at a time (the rest of a
// datagram would be lost with the part taken).
bool stream_socket() {
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

// A copy of the front of standard input, made without taking the bytes out of it: of a pipe by tee, of a
// stream socket by recv with MSG_PEEK, of a file by pread at its offset. It tells how much to take for the
// next line or key, so that a reader takes out of the input exactly what it is given, when it is given it,
// and another reader (a child, the next command, a process reading along from the same pipe, socket or
// place in the file) finds there all the rest. The copy only guides: a reader is given the bytes it took
// out of the input. When they differ from the copy, another process took bytes since the look, and the
// input is looked at again. A look waits for bytes as a read does, however the description is set; a take
// from a pipe or a socket never waits: should another reader have emptied it since the look, it is looked
// at again, rather than the take getting whatever comes next in a count meant for the bytes gone.
class InputLook {
public:
    // Takes the bytes up to the end of the next line or key as the copy shows it (all that it shows when
    // it shows none whole), at most `most`, looking at the input first when the copy is used up: the count
    // taken, 0 at the end of the input, -1 on an error; nullopt when standard input is neither a pipe, a
    // stream socket nor a file.
    std::optional<long> read(Reader reader, char* into, size_t most) {
        for (;;) {
            if (shown().empty()) {
                std::optional<long> looked = look();
                if (!looked || *looked < 0) return looked;
            }
            // A look that saw nothing found the end of the input, or another reader emptying it as it
            // looked: a take of a byte tells which.
            size_t n = shown().empty() ? 1 : std::min(most, next_end(reader));
            long got = take(into, n);
            if (got < 0 && errno == EAGAIN) {
                forget();  // another reader emptied the pipe or socket
                continue;
            }
            if (got == long(n) && n <= shown().size() && std::memcmp(into, shown().data(), n) == 0)
                start_ += n;
            else
                forget();
            return got;
        }
    }
    bool empty() const { return start_ == copy_.size(); }
    void forget() {
        copy_.clear();
        start_ = 0;
    }

private:
    enum class Kind { pipe, socket, file };

    std::string_view shown() const { return std::string_view(copy_).substr(start_); }

    // The bytes that the next line or key takes, as far as the copy shows them.
    size_t next_end(Reader reader) const {
        std::string_view bytes = shown();
        if (reader == Reader::line) {
            size_t end = bytes.find('\n');
            return end == bytes.npos ? bytes.size() : end + 1;
        }
        InputEvent event = decode_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
        return event.kind == InputEvent::Kind::incomplete ? bytes.size() : event.length;
    }

    // Takes the next `n` bytes out of the input, in one step: -1 with errno EAGAIN when a pipe or a socket
    // holds none.
    long take(char* into, size_t n) {
        if (kind_ == Kind::file && !shown().empty()) return take_from_file(into, n);
        if (kind_ == Kind::socket) return take_from_socket(into, n);
        return read_some(from_, into, n);
    }

    // Takes the next `n` bytes out of the socket without waiting (MSG_DONTWAIT), which leaves the mode of
    // the description that other processes share as it is.
    long take_from_socket(char* into, size_t n) {
        return resumed([&] { return recv(0, into, n, MSG_DONTWAIT); });
    }

    // Takes the next `n` bytes out of the file by moving its offset on by them: as a read of `n` would, in
    // one step that no other reader of the description comes between, but without the copy, which costs a
    // filter a fifth of its time. The bytes are the copy's where the move started where the copy left off;
    // if another reader moved the offset since, they are read where the move found them, and a move past
    // the end of the file is taken back to where a read would have stopped.
    long take_from_file(char* into, size_t n) {
        off_t end = lseek(0, off_t(n), SEEK_CUR);
        if (end < 0) return -1;
        off_t begin = end - off_t(n);
        if (begin == file_at_ + off_t(start_)) {
            std::memcpy(into, shown().data(), n);
            return long(n);
        }
        long got = resumed([&] { return pread(0, into, n, begin); });
        if (got < long(n)) lseek(0, begin + std::max(got, 0L), SEEK_SET);
        return got;
    }

    // Copies up to a block from the front of standard input: the count (0 at the end of the input, or
    // when another reader took what a pipe held as it looked), -1 on an error; nullopt when standard input
    // is neither a pipe, a stream socket nor a file.
    std::optional<long> look() {
        struct stat input;
        if (fstat(0, &input) != 0) return std::nullopt;
        forget();
        if (S_ISREG(input.st_mode)) return look_at_file();
        if (S_ISFIFO(input.st_mode)) return look_at_pipe(input);
        if (S_ISSOCK(input.st_mode) && stream_socket()) return look_at_socket();
        return std::nullopt;
    }

    // Reads a block at the file's offset, which stays where it is.
    long look_at_file() {
        from_ = 0;
        kind_ = Kind::file;
        off_t at = lseek(0, 0, SEEK_CUR);
        if (at < 0) return -1;
        file_at_ = at;
        copy_.resize(kBlockBytes);
        long copied = resumed([&] { return pread(0, copy_.data(), kBlockBytes, at); });
        copy_.resize(size_t(std::max(copied, 0L)));
        return copied;
    }

    // Copies up to a block (a pipe's room) from the front of the pipe, waiting for some as a read does.
    // The copy passes through a pipe of its own, made for it and closed again.
    long look_at_pipe(const struct stat& input) {
        open_own(input);
        from_ = own_ >= 0 ? own_ : 0;
        kind_ = Kind::pipe;
        int look[2];
        if (pipe2(look, O_CLOEXEC) != 0) return -1;
        long copied = as_if_blocking(0, [&] { return tee(0, look[1], kBlockBytes, 0); });
        copy_.resize(size_t(std::max(copied, 0L)));
        size_t done = 0;
        while (done < copy_.size()) {
            long got = read_some(look[0], copy_.data() + done, copy_.size() - done);
            if (got <= 0) break;
            done += size_t(got);
        }
        close(look[0]);
        close(look[1]);
        copy_.resize(done);
        return long(done) == copied ? long(done) : -1;
    }

    // Copies up to a block from the front of the socket, waiting for some as a read does.
    long look_at_socket() {
        kind_ = Kind::socket;
        copy_.resize(kBlockBytes);
        long copied = as_if_blocking(0, [&] { return recv(0, copy_.data(), kBlockBytes, MSG_PEEK); });
        copy_.resize(size_t(std::max(copied, 0L)));
        return copied;
    }

    // Opens the pipe that standard input is anew, once, for a description of the process's own that
    // reads without waiting (-1 with errno EAGAIN when the pipe holds nothing), so that the description
    // that standard input shares with other processes keeps its mode. Where it cannot be opened, the reads
    // go to standard input itself, and wait unless another process made it non-blocking.
    void open_own(const struct stat& input) {
        if (own_ >= 0 && own_device_ == input.st_dev && own_node_ == input.st_ino) return;
        if (own_ >= 0) close(own_);
        own_ = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        own_device_ = input.st_dev;
        own_node_ = input.st_ino;
    }

    std::string copy_;
    size_t start_ = 0;        // the bytes of the copy before it were taken
    Kind kind_ = Kind::pipe;  // what the copy is of
    off_t file_at_ = 0;       // where in the file the copy begins
    int from_ = 0;            // what a pipe is taken from: standard input, or own_
    int own_ = -1;            // the pipe's description of the process's own, or -1
    dev_t own_device_ = 0;
    ino_t own_node_ = 0;
};

// Bytes taken out of the input and not given to a reader yet: the rest of a block read from a terminal
// that held more than one key, keys typed before the terminal answered a question, bytes a reader gave
// back, and what a take from a pipe, socket or file got past the end of a line when another process read
// from it meanwhile. They are given from the front by moving a mark, so that a block read for several
// keys gives the keys after the first without moving the bytes that are left. What a pipe, socket or file
// still holds is looked at (InputLook), never taken before it is given.
class HeldInput {
public:
    const char* data() const { return bytes_.data() + start_; }
    size_t size() const { return end_ - start_; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {data(), size()}; }

    // The first `n` bytes are the reader's; a line left too long is no longer the next reader's.
    void give(size_t n) {
        start_ += n;
        inside_line_ = false;
    }
    // Takes `n` bytes at `at` out of their turn: a terminal's answer among the keys.
    void erase(size_t at, size_t n) {
        bytes_.erase(start_ + at, n);
        end_ -= n;
    }
    // Bytes a reader took and did not use come first again.
    void give_back(std::string_view bytes) {
        bytes_.insert(start_, bytes);
        end_ += bytes.size();
    }
    // A reader of lines stopped inside a line too long: the next reader of lines drops the rest of it,
    // unless another reader takes bytes first.
    void stop_inside_line() { inside_line_ = true; }
    // Whether the next reader of lines starts inside a line too long; it then does no longer.
    bool resume_inside_line() { return std::exchange(inside_line_, false); }
    // Another reader reads standard input on, by a read of its own: the look at the input is out of date,
    // and the rest of a line too long is that reader's.
    void forget() {
        look_.forget();
        inside_line_ = false;
    }
    // Nothing is held, looked at or left inside a line.
    bool idle() const { return empty() && look_.empty() && !inside_line_; }
    // Holds what one take of at most `n` bytes from the input gives, after the bytes held; false at the
    // end of the input or on an error.
    bool take_more(int fd, size_t n, Reader reader) {
        std::memmove(bytes_.data(), data(), size());  // the bytes held go to the front
        end_ = size();
        start_ = 0;
        if (bytes_.size() < end_ + n) bytes_.resize(end_ + n);
        char* into = bytes_.data() + end_;
        long got = fd == 0 ? take_standard_input(reader, into, n) : read_waiting(fd, into, n);
        end_ += size_t(std::max(got, 0L));
        return got > 0;
    }

private:
    // A pipe, stream socket or file gives as far as a look at it shows the reader's line or key to end;
    // anything else (a terminal) a block at a time.
    long take_standard_input(Reader reader, char* into, size_t n) {
        if (std::optional<long> got = look_.read(reader, into, n)) return *got;
        return read_waiting(0, into, n);
    }

    std::string bytes_;  // the bytes held lie between start_ and end_
    size_t start_ = 0;
    size_t end_ = 0;
    bool inside_line_ = false;
    InputLook look_;
};
HeldInput held_input;

bool take_keys(int fd) { return held_input.take_more(fd, kKeyBytes, Reader::key); }

// True when `fd` reads the stream that standard input reads: standard input itself, or the same pipe,
// socket or terminal opened anew (/dev/stdin), on which the bytes held come first. A regular file opened
// anew reads from its start and owes nothing to them.
bool reads_standard_input(int fd) {
    if (fd == 0) return true;
    struct stat it, input;
    return fstat(fd, &it) == 0 && fstat(0, &input) == 0 && !S_ISREG(it.st_mode) && it.st_dev == input.st_dev &&
           it.st_ino == input.st_ino;
}

// Gives the bytes held to `bytes`, or when there are none, what one take from `fd` gives without
// waiting; false when the input ended or failed.
bool take_ready(int fd, std::string& bytes) {
    if (held_input.empty()) {
        if (poll_input(fd, 0, false) != Wait::input) return true;
        if (!held_input.take_more(fd, kBlockBytes, Reader::key)) return false;
    }
    bytes += held_input.view();
    held_input.give(held_input.size());
    return true;
}

// Takes the input up to and with the next line feed, or up to its end, handing each piece taken to
// `take`: `line` once it took a byte, `ended` when the input ended or failed before any, `too_long` once
// more than `most` bytes came before the line feed.
template <class Take>
LineRead take_line(int fd, size_t most, Take take) {
    size_t gathered = 0;  // the line's bytes taken
    for (;;) {
        std::string_view waiting = held_input.view();
        size_t end = waiting.find('\n');
        size_t length = end == waiting.npos ? waiting.size() : end;
        if (length > most - gathered) {
            held_input.give(length);
            return LineRead::too_long;
        }
        size_t taken = end == waiting.npos ? length : end + 1;
        take(waiting.substr(0, taken));
        gathered += length;
        held_input.give(taken);
        if (end != waiting.npos) return LineRead::line;
        if (!held_input.take_more(fd, kBlockBytes, Reader::line))
            return gathered > 0 ? LineRead::line : LineRead::ended;
    }
}

constexpr char kEsc = '\x1b';

// How long a key cut short waits for its rest: a lone Esc a moment, as it may be the key itself; any
// other for as long as it takes.
int rest_millis(std::string_view cut) { return cut == std::string_view(&kEsc, 1) ? kEscapeMillis : -1; }

// Decodes the first event of the bytes held, waiting for the rest of a key that it cuts short; the bytes
// it takes are given.
InputEvent take_event(int fd) {
    InputEvent event;
    bool ended = false;
    for (;;) {
        event = decode_terminal_input(reinterpret_cast<const uint8_t*>(held_input.data()), held_input.size(), ended);
        if (event.kind != InputEvent::Kind::incomplete) break;
        ended = !(poll_input(fd, rest_millis(held_input.view()), false) == Wait::input && take_keys(fd));
    }
    held_input.give(event.length);
    return event;
}

// What the questions put to the terminal wait for; read by an ending signal's clean-up as well.
bool terminal_answers = true;             // cleared when a terminal let a question go unanswered
std::atomic<int> unanswered = 0;          // questions put whose answers were not decoded yet
std::atomic<long> last_asked_millis = 0;  // when the last question was put, on monotonic_millis's clock
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

long monotonic_millis() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long the answers to the questions put may still take: kReplyMillis from the last question, so
// that every way of giving the terminal back waits for them alike; 0 once that passed.
int reply_millis_left() {
    return int(std::clamp(last_asked_millis + kReplyMillis - monotonic_millis(), 0L, long(kReplyMillis)));
}

void count_answer() {
    if (unanswered > 0) unanswered--;
}

// Reads until the bytes held hold the next answer, until the time the answers may take passed (what came
// by then is read all the same), and takes it out of there: keys typed meanwhile stay. False when none
// came in time: that terminal is not asked again.
bool take_answer(int fd, InputEvent& answer) {
    size_t scanned = 0;  // the bytes held known to hold no answer
    for (;;) {
        while (scanned < held_input.size()) {
            auto bytes = reinterpret_cast<const uint8_t*>(held_input.data());
            InputEvent event = decode_input(bytes + scanned, held_input.size() - scanned, false);
            if (event.kind == InputEvent::Kind::incomplete) break;
            if (event.kind == InputEvent::Kind::cursor_report) {
                held_input.erase(scanned, event.length);
                count_answer();
                answer = event;
                return true;
            }
            scanned += event.length;
        }
        if (poll_input(fd, reply_millis_left(), false) != Wait::input || !take_keys(fd)) {
            terminal_answers = false;
            unanswered = 0;
            return false;
        }
    }
}

// Reads the answers to every question asked, while they may come.
void await_answers(int fd) {
    if (unanswered == 0) return;
    out_flush();
    InputEvent answer;
    while (unanswered > 0 && take_answer(fd, answer)) {
    }
}

// As await_answers, but fit for a signal handler: reads the terminal itself, dropping what it reads, as
// nothing reads it after this process.
void await_last_answers(int fd) {
    uint8_t bytes[64];
    size_t held = 0;  // bytes of a sequence that a read cut short
    while (unanswered > 0) {
        pollfd ready = {fd, POLLIN, 0};
        int polled = poll(&ready, 1, reply_millis_left());
        ssize_t got = polled > 0 ? read(fd, bytes + held, sizeof bytes - held) : polled;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        held += size_t(got);
        size_t at = 0;
        while (at < held) {
            InputEvent event = decode_input(bytes + at, held - at, false);
            if (event.kind == InputEvent::Kind::incomplete) break;
            if (event.kind == InputEvent::Kind::cursor_report) count_answer();
            at += event.length;
        }
        held -= at;
        std::memmove(bytes, bytes + at, held);
        if (held == sizeof bytes) held = 0;  // a string longer than any answer: no answer is in it
    }
}

// ---- output

std::string channel;
OutputSink sink = nullptr;

int write_out(const char* bytes, size_t n) {
    if (n == 0) return 0;
    if (!sink) return write_all(1, bytes, n);
    sink(bytes, n);
    return 0;
}

}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool is_folder(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

bool enter_raw_mode(int fd) {
    if (raw_depth > 0) {
        raw_depth = raw_depth + 1;
        return true;
    }
    if (tcgetattr(fd, &raw_state.saved) != 0) return false;
    static bool exit_hook = std::atexit(give_back_terminal) == 0;
    (void)exit_hook;
    // The handlers are in place before the mode changes: a signal that comes in between finds the
    // saved mode to put back.
    raw_state.fd = fd;
    raw_depth = 1;
    install_handlers();
    termios mode = raw_form(raw_state.saved);
    // TCSADRAIN: keys typed ahead stay to be read.
    if (tcsetattr(fd, TCSADRAIN, &mode) != 0) {
        raw_depth = 0;
        restore_handlers();
        return false;
    }
    return true;
}

void leave_raw_mode() {
    if (raw_depth == 0) return;
    if (raw_depth == 1) await_answers(raw_state.fd);
    raw_depth = raw_depth - 1;
    if (raw_depth > 0) return;
    raw_state.interrupting = false;
    tcsetattr(raw_state.fd, TCSADRAIN, &raw_state.saved);
    restore_handlers();
}

bool raw_mode_q() { return raw_depth > 0; }

bool interrupt_key(bool on) {
    bool before = raw_state.interrupting;
    if (raw_depth == 0 || on == before) return before;
    termios mode = on ? interrupting_form(raw_state.saved) : raw_form(raw_state.saved);
    // TCSANOW: the keys typed meanwhile stay to be read, and nothing waits for the output to drain.
    if (tcsetattr(raw_state.fd, TCSANOW, &mode) == 0) raw_state.interrupting = on;
    return before;
}

void interrupt() { raise(SIGINT); }

void set_restore_sequence(std::string_view bytes) {
    restore_length = 0;
    size_t n = std::min(bytes.size(), kRestoreBytes - 1);
    std::copy_n(bytes.data(), n, restore_bytes);  // an empty view's data may be null
    restore_length = sig_atomic_t(n);
}

void give_back_terminal() {
    if (raw_depth > 0) await_last_answers(raw_state.fd);
    if (restore_length > 0) {
        [[maybe_unused]] ssize_t written = write(1, restore_bytes, size_t(restore_length));
        restore_length = 0;
    }
    if (raw_depth == 0) return;
    raw_depth = 0;
    raw_state.interrupting = false;
    tcsetattr(raw_state.fd, TCSADRAIN, &raw_state.saved);
    restore_handlers();
}

bool window_size(int fd, int& columns, int& rows) {
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

bool take_resize() { return drain_resize_pipe(); }

Wait wait_input(int fd, int millis) {
    if (!held_input.empty()) return Wait::input;
    return poll_input(fd, millis, true);
}

long read_available(int fd, std::string& bytes) {
    size_t before = bytes.size();
    bool ended = !take_ready(fd, bytes);
    if (!ended && bytes.size() > before && bytes.back() == kEsc && poll_input(fd, kEscapeMillis, false) == Wait::input)
        ended = !take_ready(fd, bytes);
    long count = long(bytes.size() - before);
    return count == 0 && ended ? -1 : count;
}

InputEvent decode_terminal_input(const uint8_t* bytes, size_t n, bool ended) {
    InputEvent event = decode_input(bytes, n, ended);
    if (event.kind == InputEvent::Kind::cursor_report) count_answer();
    return event;
}

void drop_input(int fd) {
    await_answers(fd);
    tcflush(fd, TCIFLUSH);
    held_input.give(held_input.size());
}

int read_key(int fd) {
    if (held_input.empty()) {
        Wait wait = wait_input(fd, -1);
        if (wait == Wait::resized) return int(Key::resized);
        if (wait == Wait::failed || !take_keys(fd)) return int(Key::failed);
    }
    InputEvent event = take_event(fd);
    return event.kind == InputEvent::Kind::key ? event.key : int(Key::none);
}

bool ask_cursor_column() {
    if (!terminal_answers || raw_depth == 0) return false;
    out_append("\x1b[6n");
    unanswered++;
    last_asked_millis = monotonic_millis();
    return true;
}

int answered_cursor_column(int in) {
    out_flush();
    InputEvent answer;
    return take_answer(in, answer) ? answer.x - 1 : -1;
}

long read_some(int fd, void* bytes, size_t n) {
    return resumed([&] { return read(fd, bytes, n); });
}

LineRead read_line(int fd, std::string& line, size_t most) {
    if (held_input.resume_inside_line()) take_line(fd, SIZE_MAX, [](std::string_view) {});
    LineRead read = take_line(fd, most, [&line](std::string_view piece) { line.append(piece); });
    if (read == LineRead::too_long) held_input.stop_inside_line();
    return read;
}

long read_input(int fd, void* bytes, size_t n) {
    if (held_input.idle() || !reads_standard_input(fd)) return read_waiting(fd, bytes, n);
    held_input.forget();
    if (held_input.empty()) return read_waiting(fd, bytes, n);
    size_t count = std::min(n, held_input.size());
    std::memcpy(bytes, held_input.data(), count);
    held_input.give(count);
    return long(count);
}

void unread_input(std::string_view bytes) { held_input.give_back(bytes); }

void hand_over_input() { held_input.forget(); }

void out_append(std::string_view bytes) { channel.append(bytes); }

int out_flush() {
    std::fflush(stdout);
    int failed = write_out(channel.data(), channel.size());
    channel.clear();
    return failed;
}

int out_write(const char* bytes, size_t n) {
    int failed = out_flush();
    return failed ? failed : write_out(bytes, n);
}

void set_output_sink(OutputSink new_sink) {
    out_flush();
    sink = new_sink;
}

bool set_title(const char* utf8_title) {
    if (!is_terminal(1)) return false;
    // Control characters would end the sequence early and let the title's text talk to the terminal.
    std::string sequence = "\x1b]0;";
    for (const char* c = utf8_title; *c; c++)
        if (static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F) sequence += *c;
    sequence += '\a';
    out_write(sequence.data(), sequence.size());
    return true;
}

}  // namespace oka::platform
