// Standard input read ahead from a pipe: the bytes a reader takes leave the pipe, those it does not take
// (the rest of a block read for a line, a view's keys given back) stay there for whoever reads it next,
// and a line longer than its reader's limit is told apart. Each case runs in a process of its own, whose
// standard input is a pipe: the bytes read ahead are the process's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace oka::platform {
namespace {

// Standard input from a pipe that holds `bytes`, its writer closed.
void input_from(const std::string& bytes) {
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) _exit(90);
    close(ends[1]);
    dup2(ends[0], 0);
    close(ends[0]);
}

// What another process that reads standard input now gets.
std::string left_to_another() {
    give_back_read_ahead();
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

void a_line_read_leaves_the_rest_in_the_pipe() {
    input_from("one\ntwo\nthree\n");
    std::string line;
    expect("read", read_line(0, line, 100) == LineRead::line ? line : "?", "one\n");
    expect("left", left_to_another(), "two\nthree\n");
    _exit(0);
}

void a_views_keys_given_back_stay_in_the_pipe() {
    input_from("\rtwo\nthree\n");
    std::string keys;
    expect("read", read_available(0, keys) > 0 ? keys : "?", "\rtwo\nthree\n");
    unread_input(std::string_view(keys).substr(1));  // the view took the first key only
    expect("left", left_to_another(), "two\nthree\n");
    _exit(0);
}

// A limit of five bytes: a line of five is read, one of six is too long, and what follows it is read on.
void lines_up_to_the_limit() {
    input_from("12345\n123456\nabc");
    std::vector<std::string> reads;
    for (int i = 0; i < 4; i++) {
        std::string line;
        LineRead read = read_line(0, line, 5);
        reads.push_back(read == LineRead::line ? line : read == LineRead::ended ? "(ended)" : "(too long)");
    }
    std::string all;
    for (const std::string& read : reads) all += read + "|";
    expect("reads", all, "12345\n|(too long)|\n|abc|");
    _exit(0);
}

TEST(StandardInputDeathTest, WhatNoReaderTookStaysInThePipe) {
    EXPECT_EXIT(a_line_read_leaves_the_rest_in_the_pipe(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(a_views_keys_given_back_stay_in_the_pipe(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(lines_up_to_the_limit(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace oka::platform
