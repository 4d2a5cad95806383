// Standard input from a pipe, a socket or a file: the bytes a reader is given leave the input as it is
// given them (a file's offset, shared with other processes, moves past them), those it is not given (the
// lines after its line, the keys after a view's) stay there for whoever reads it next, what another
// reader takes meanwhile is never given again, and a line longer than its reader's limit is told apart,
// the next line read starting after it. Each case runs in a process of its own, whose standard input is
// the pipe, the socket or the file: the bytes taken and not yet given are the process's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace oka::platform {
namespace {

enum class Source { pipe, socket, file };

// The reading end of a pipe that holds `bytes` (room made for them), its writer closed.
int pipe_holding(const std::string& bytes) {
    int ends[2];
    if (pipe(ends) != 0 || fcntl(ends[1], F_SETPIPE_SZ, int(bytes.size())) < 0 ||
        write(ends[1], bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        _exit(90);
    close(ends[1]);
    return ends[0];
}

// The reading end of a stream socket that gets `bytes` from a writer of its own, which then ends (the
// socket's room may be smaller than they are).
int socket_getting(const std::string& bytes) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) _exit(90);
    if (fork() == 0) {
        close(ends[0]);
        _exit(write(ends[1], bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 90);
    }
    close(ends[1]);
    return ends[0];
}

// A descriptor of a file that holds `bytes`, at its start.
int file_holding(const std::string& bytes) {
    int fd = dup(fileno(std::tmpfile()));
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || lseek(fd, 0, SEEK_SET) != 0) _exit(90);
    return fd;
}

// Standard input from a pipe, a socket or a file that holds `bytes`.
void input_from(Source source, const std::string& bytes) {
    int fd = source == Source::pipe     ? pipe_holding(bytes)
             : source == Source::socket ? socket_getting(bytes)
                                        : file_holding(bytes);
    dup2(fd, 0);
    close(fd);
}

// What another process that reads standard input now gets.
std::string left_to_another() {
    hand_over_input();
    std::string rest;
    char chunk[256];
    for (ssize_t n; (n = read(0, chunk, sizeof chunk)) > 0;) rest.append(chunk, size_t(n));
    return rest;
}

// Ends the process with status 1, naming what differs, when `got` is not `expected`.
void expect(const std::string& what, const std::string& got, const std::string& expected) {
    if (got == expected) return;
    std::fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", what.c_str(), got.c_str(), expected.c_str());
    _exit(1);
}

void a_line_read_leaves_the_rest_in_the_input(Source source) {
    input_from(source, "one\ntwo\nthree\n");
    std::string line;
    expect("read", read_line(0, line, 100) == LineRead::line ? line : "?", "one\n");
    expect("left", left_to_another(), "two\nthree\n");
    _exit(0);
}

// The next key, once there is input, as a view waits for it and takes it.
std::string next_key() {
    std::string keys;
    return wait_input(0, -1) == Wait::input && read_available(0, keys) > 0 ? keys : "?";
}

// A view takes its keys out of the input one at a time: the bytes after the key that closed it stay in
// the input, and a key that it took and gave back comes first for the next reader here.
void a_views_keys_leave_the_input_one_by_one(Source source) {
    input_from(source, "\r\x1b[Atwo\nthree\n");
    expect("first", next_key(), "\r");
    std::string keys = next_key();
    expect("second", keys, "\x1b[A");
    unread_input(keys);  // the view closed at the first key
    expect("left", left_to_another(), "two\nthree\n");
    std::string line;
    expect("given back", read_line(0, line, 100) == LineRead::line ? line : "?", "\x1b[A");
    _exit(0);
}

// Another process reads the input between two lines: it gets the line after the one given (that one
// left the input when it was given), and the next line given is the one after its (never the copy of the
// input's front looked at before).
void another_reader_between_lines(Source source) {
    input_from(source, "one\ntwo\nthree\nfour\n");
    std::string line;
    expect("first", read_line(0, line, 100) == LineRead::line ? line : "?", "one\n");
    char taken[4];
    expect("another's", read(0, taken, sizeof taken) == 4 ? std::string(taken, 4) : "?", "two\n");
    line.clear();
    expect("next", read_line(0, line, 100) == LineRead::line ? line : "?", "three\n");
    expect("left", left_to_another(), "four\n");
    _exit(0);
}

// The lines read from `input` with a limit of `most` bytes, until it ends: a line over the limit is too
// long, and the next line read is the one after it, however far it reaches past a block.
void lines_up_to_the_limit(Source source, const std::string& input, size_t most, const std::string& expected) {
    input_from(source, input);
    std::string all;
    for (LineRead read = LineRead::line; read != LineRead::ended;) {
        std::string line;
        read = read_line(0, line, most);
        all += (read == LineRead::line ? line : read == LineRead::ended ? "(ended)" : "(too long)") + "|";
    }
    expect("reads", all, expected);
    _exit(0);
}

const char* name(Source source) {
    return source == Source::pipe ? "pipe" : source == Source::socket ? "socket" : "file";
}

constexpr Source kSources[] = {Source::pipe, Source::socket, Source::file};

TEST(StandardInputDeathTest, WhatNoReaderTookStaysInTheInput) {
    for (Source source : kSources) {
        EXPECT_EXIT(a_line_read_leaves_the_rest_in_the_input(source), testing::ExitedWithCode(0), "") << name(source);
        EXPECT_EXIT(a_views_keys_leave_the_input_one_by_one(source), testing::ExitedWithCode(0), "") << name(source);
        EXPECT_EXIT(another_reader_between_lines(source), testing::ExitedWithCode(0), "") << name(source);
    }
}

TEST(StandardInputDeathTest, ALineTooLongIsDroppedToItsEnd) {
    struct Case {
        std::string input;
        size_t most;
        std::string reads;
    };
    const std::string wide(100000, 'x');  // wider than a block
    const Case cases[] = {
        {"12345\n123456\nabc", 5, "12345\n|(too long)|abc|(ended)|"},
        {wide + "\nnext\n", 70000, "(too long)|next\n|(ended)|"},
        {"123456", 5, "(too long)|(ended)|"},
    };
    for (Source source : kSources)
        for (const Case& c : cases)
            EXPECT_EXIT(lines_up_to_the_limit(source, c.input, c.most, c.reads), testing::ExitedWithCode(0), "")
                << name(source) << " " << c.reads;
}

}  // namespace
}  // namespace oka::platform
