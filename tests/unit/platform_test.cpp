/*
 * Exercises the platform layer against the real operating system: fault numbering, stacks, clock
 * and date words, environment, directories, files, pipes and memory ranges. Pure conversions are
 * checked from tables of cases. Whatever ends the process or commits memory at fixed offsets runs
 * in the child of a death test, which reports through its exit status and error output. For
 * faults, die_of stores the expected function in a global and installs the handler before
 * provoking, and the handler compares the reported address with that global. Tests that change the
 * time zone or current directory put it back before they end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/os.h"
#include "platform/signals.h"
#include "platform/thread_stack.h"
#include "platform/virtual_memory.h"

namespace oka::platform {
namespace {

// ---- Fatal signals

TEST(PlatformSignals, FatalNumberOfEachSignalAndCause) {
    struct Case {
        int signo, si_code;
        // Separates two faults that the signal alone can't: the same SIGSEGV with SEGV_MAPERR is 1
        // as a wild access and 19 as a stack overflow.
        bool stack_overflow;
        int number;
    };
    // Causes without a number of their own fall back per signal: SIGFPE sent by a user gives 99,
    // SIGILL with ILL_BADSTK shares 17 with ILL_ILLOPC, and SIGTERM gives 99.
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, 1}, {SIGSEGV, SEGV_ACCERR, false, 1}, {SIGSEGV, SEGV_MAPERR, true, 19},
        {SIGBUS, BUS_ADRALN, false, 2},   {SIGBUS, BUS_ADRERR, false, 34},  {SIGBUS, BUS_OBJERR, false, 34},
        {SIGFPE, FPE_INTDIV, false, 13},  {SIGFPE, FPE_INTOVF, false, 14},  {SIGFPE, FPE_FLTDIV, false, 7},
        {SIGFPE, FPE_FLTOVF, false, 10},  {SIGFPE, FPE_FLTUND, false, 12},  {SIGFPE, FPE_FLTRES, false, 8},
        {SIGFPE, FPE_FLTINV, false, 9},   {SIGFPE, FPE_FLTSUB, false, 5},   {SIGFPE, SI_USER, false, 99},
        {SIGILL, ILL_PRVOPC, false, 15},  {SIGILL, ILL_ILLOPN, false, 23},  {SIGILL, ILL_ILLADR, false, 24},
        {SIGILL, ILL_ILLTRP, false, 25},  {SIGILL, ILL_COPROC, false, 26},  {SIGILL, ILL_PRVREG, false, 31},
        {SIGILL, ILL_ILLOPC, false, 17},  {SIGILL, ILL_BADSTK, false, 17},  {SIGTERM, SI_USER, false, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fatal_number(c.signo, c.si_code, c.stack_overflow), c.number)
            << "signal " << c.signo << ", si_code " << c.si_code << ", overflow " << c.stack_overflow;
    }
}

// The death tests provoke real faults. The handler reports the number, checks that the address names
// the function where the fault was provoked, and exits with the number.

constexpr size_t kSmallStack = 256 * 1024;
// If a provoking function outgrows this, its own fault could be reported as elsewhere.
constexpr uint32_t kFunctionBytes = 512;  // more than any provoking function below takes

// A global, because the handler is passed just a number and an address. It must be set before the
// fault is provoked.
uintptr_t faulting_function = 0;

// Runs inside a signal handler, possibly after the normal stack is exhausted, so it builds its
// text in a small local array and uses write and _exit, which are async-signal-safe, rather than
// stdio and exit.
void report_and_exit(int number, uint32_t address) {
    char text[64] = "fatal ";
    char* end = text + strlen(text);
    // Writes at most two digits: 19 becomes '1' then '9', and 7 skips the tens. A number of 100 or
    // more would not come out as digits.
    if (number >= 10) *end++ = char('0' + number / 10);
    *end++ = char('0' + number % 10);
    // The subtraction is unsigned, so an address before the function wraps to a huge value and one
    // comparison covers both ends of the range.
    bool in_function = address - code_offset(faulting_function) < kFunctionBytes;
    strcpy(end, in_function ? " at the faulting function\n" : " elsewhere\n");
    (void)!write(STDERR_FILENO, text, strlen(text));
    _exit(number);
}

// Kept out of line so that the fault's address lies in this function, and exempt from the
// sanitizer's check, which would otherwise step in before the hardware trap. The volatile operands
// stop the compiler from working out the division itself.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void divide_by_zero() {
    volatile int numerator = 1, denominator = 0;
    numerator = numerator / denominator;
}

[[gnu::noinline]] void write_to_wild_address() {
    // Volatile hides the constant from the compiler, which could otherwise treat the write as
    // undefined and drop or replace it.
    volatile uintptr_t wild = 16;  // the lowest pages are never mapped
    *reinterpret_cast<volatile int*>(uintptr_t(wild)) = 1;
}

// Every level keeps its frame in use until the call below it returns, so only the stack ends it.
[[gnu::noinline]] unsigned descend(unsigned depth) {
    // At 1 KiB or more a level, the 256 KiB stack is used up within 256 levels.
    volatile char frame[1024];
    frame[0] = char(depth);
    // Gives the recursion a formal end; the small stack overflows long before this depth.
    if (depth == UINT_MAX) return 0;
    unsigned below = descend(depth + 1);
    // Reading the frame after the call keeps it from becoming a tail call, which could reuse one
    // frame forever.
    return below + frame[0];
}

int descend_from_top(void*) { return int(descend(0)); }

void overflow_small_stack() { run_with_stack(kSmallStack, descend_from_top, nullptr); }

struct Fault {
    const char* name;
    void (*provoke)();
    // Not always the function provoked: the overflow is started by overflow_small_stack but
    // happens in descend.
    uintptr_t function;  // where the fault happens
    int number;
};

// Runs in the death test's child. Both the expected function and the handler have to be in place
// before the fault; if provoke returned, the child would not exit as expected and the test would
// fail.
void die_of(const Fault& fault) {
    faulting_function = fault.function;
    install_fatal_handlers(report_and_exit);
    fault.provoke();
}

TEST(PlatformSignalsDeathTest, FaultsAreReportedWithTheirNumberAndAddress) {
    const Fault faults[] = {
        {"integer division by zero", divide_by_zero, reinterpret_cast<uintptr_t>(divide_by_zero), 13},
        {"wild write", write_to_wild_address, reinterpret_cast<uintptr_t>(write_to_wild_address), 1},
        {"recursion past a small stack", overflow_small_stack, reinterpret_cast<uintptr_t>(descend), 19},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // The pattern for a division by zero is "fatal 13 at the faulting function", so a right
        // number at a wrong address, reported as "elsewhere", still fails.
        std::string report = "fatal " + std::to_string(fault.number) + " at the faulting function";
        EXPECT_EXIT(die_of(fault), testing::ExitedWithCode(fault.number), report);
    }
}

void write_to_closed_pipe() {
    // The order matters: ignoring the signal first lets the test see that install_fatal_handlers
    // undoes it. While it stays ignored, the write would merely fail with EPIPE and the child
    // would exit with 0.
    signal(SIGPIPE, SIG_IGN);  // as some parents leave it
    install_fatal_handlers(report_and_exit);
    int ends[2];
    // A separate exit code keeps a failed setup from looking like a survived write.
    if (pipe(ends) != 0) std::exit(2);
    close(ends[0]);
    [[maybe_unused]] ssize_t written = write(ends[1], "x", 1);
    std::exit(0);
}

TEST(PlatformSignalsDeathTest, AWriteToAClosedPipeEndsTheProcessEvenWhereTheParentIgnoredIt) {
    EXPECT_EXIT(write_to_closed_pipe(), testing::KilledBySignal(SIGPIPE), "");
}

// ---- The interpreter's stack

bool covers(StackBounds bounds, const void* address) {
    auto at = reinterpret_cast<uintptr_t>(address);
    // The upper bound is exclusive: `high` is the first address past the stack.
    return bounds.low <= at && at < bounds.high;
}

// Filled in by the body on the new stack and read by the test once run_with_stack has returned.
struct StackProbe {
    StackBounds bounds;
    bool covers_local;
};

int probe_stack(void* probe_pointer) {
    auto* probe = static_cast<StackProbe*>(probe_pointer);
    int local = 0;
    probe->bounds = current_stack_bounds();
    // Has to be checked here, while the local is live on the stack whose bounds were just asked
    // for.
    probe->covers_local = covers(probe->bounds, &local);
    return 42;
}

TEST(PlatformThreadStack, BodyRunsOnAStackOfTheSizeAskedAndItsResultIsReturned) {
    int local = 0;
    EXPECT_TRUE(covers(current_stack_bounds(), &local));
    for (size_t bytes : {size_t(1) << 20, size_t(512) << 20}) {
        StackProbe probe{};
        EXPECT_EQ(run_with_stack(bytes, probe_stack, &probe), 42);
        EXPECT_TRUE(probe.covers_local);
        // The caller's local lies outside the reported bounds, which shows that the body ran on a
        // different stack.
        EXPECT_FALSE(covers(probe.bounds, &local));
        EXPECT_GE(probe.bounds.high - probe.bounds.low, bytes) << "asked for " << bytes;
    }
}

// ---- Operating-system services

TEST(PlatformOs, ZonePacksSignHoursAndQuarterHours) {
    struct Case {
        int offset_minutes;
        uint32_t zone;
    };
    const Case cases[] = {
        {5 * 60 + 30, 22}, {-(3 * 60 + 30), 78}, {0, 0}, {-15, 64 | 1}, {14 * 60, 14 << 2}, {5 * 60 + 45, 23},
    };
    for (Case c : cases) EXPECT_EQ(pack_zone(c.offset_minutes), c.zone) << c.offset_minutes << " minutes";
}

// The year starts at bit 17, the month at 12, the day at 7, and the zone takes the low seven bits.
// For 2024-02-29 with zone 22 that adds 0x0FD00000, 0x2000, 0xE80 and 0x16. Bit 16 stays clear.
TEST(PlatformOs, DateWordLayout) {
    EXPECT_EQ(pack_date(2024, 2, 29, 22), 0x0FD02E96u);
    EXPECT_EQ(pack_date(1999, 12, 31, 78), 0x0F9ECFCEu);
}

// Fractions of a millisecond are cut off, so 0.0029 s gives 2. Zero, negative and NaN inputs give
// 1, and a time too long for 32 bits is held at UINT32_MAX.
TEST(PlatformOs, SleepTakesWholeMillisecondsAndAtLeastOne) {
    struct Case {
        double seconds;
        uint32_t millis;
    };
    const Case cases[] = {
        {0.0005, 1}, {0.0, 1}, {-2.0, 1}, {std::nan(""), 1}, {0.001, 1}, {0.0029, 2}, {2.5, 2500}, {1e12, UINT32_MAX},
    };
    for (Case c : cases) EXPECT_EQ(sleep_millis(c.seconds), c.millis) << c.seconds << " s";
}

TEST(PlatformOs, TimeOfDayLiesWithinTheDayAndIsWholeUnlessPrecise) {
    for (bool precise : {false, true}) {
        double seconds = get_time(precise);
        EXPECT_GE(seconds, 0.0);
        EXPECT_LT(seconds, 86400.0);
        if (!precise) {
            EXPECT_EQ(seconds, std::floor(seconds));
        }
    }
}

// Sets an environment variable for the life of a scope.
class ScopedEnv {
public:
    // The name is kept as a pointer and must outlive the object, as a literal does. The old value
    // is copied before the change, since the environment's own storage may not survive it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = get_env(name)) old_ = old;
        set_env(name, value);
    }
    // A variable that was unset before is removed again, rather than left empty.
    ~ScopedEnv() { set_env(name_, old_ ? old_->c_str() : nullptr); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PlatformOs, DateWordHoldsTodayAndTheLocalZone) {
    struct Case {
        const char* tz;  // a POSIX rule: the offset after the name counts hours west of UTC
        uint32_t zone;
    };
    const Case cases[] = {{"UTC0", 0}, {"IST-5:30", 22}, {"NST3:30", 78}};
    for (Case c : cases) {
        ScopedEnv tz("TZ", c.tz);
        // In UTC the zone bits must be 0 whatever TZ says; in local time they must match the rule,
        // so "NST3:30", west of UTC, gives 78.
        for (bool utc : {true, false}) {
            uint32_t date = get_date(utc);
            EXPECT_GE(date >> 17, 2024u);
            EXPECT_GE(date >> 12 & 15, 1u);
            EXPECT_LE(date >> 12 & 15, 12u);
            EXPECT_GE(date >> 7 & 31, 1u);
            EXPECT_EQ(date >> 16 & 1, 0u) << "the time flag";
            EXPECT_EQ(date & 127, utc ? 0 : c.zone) << c.tz;
        }
    }
    // By now the scopes have restored TZ, but the C library may still hold the last test zone
    // until it reads the variable again.
    tzset();
}

TEST(PlatformOs, EnvironmentVariablesAreSetReplacedAndRemoved) {
    const char* name = "OKA_PLATFORM_TEST";
    // The empty string comes last to show that it leaves the variable set, unlike the null pointer
    // below, which removes it.
    for (const char* value : {"first", "grüße, 2nd", ""}) {
        ASSERT_TRUE(set_env(name, value));
        ASSERT_NE(get_env(name), nullptr);
        EXPECT_STREQ(get_env(name), value);
    }
    EXPECT_TRUE(set_env(name, nullptr));
    EXPECT_EQ(get_env(name), nullptr);
}

TEST(PlatformOs, CurrentDirectoryFollowsChanges) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "oka-platform-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real path from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Symbolic links are resolved first, since the system reports the current directory by its
    // resolved path and the comparison is textual.
    fs::path made = fs::canonical(pattern);
    std::string before = get_current_dir();

    ASSERT_TRUE(set_current_dir(made.c_str()));
    EXPECT_EQ(get_current_dir(), made.string());
    EXPECT_FALSE(set_current_dir((made / "missing").c_str()));
    EXPECT_EQ(get_current_dir(), made.string());

    // Go back before removing the directory, or the process would be left in one that no longer
    // exists.
    ASSERT_TRUE(set_current_dir(before.c_str()));
    EXPECT_EQ(get_current_dir(), before);
    fs::remove(made);
}

TEST(PlatformOs, ReadFileTakesTheWholeFileAndFailsPastItsLimitOrWhereNoneCanBeRead) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "oka-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path file = fs::path(pattern) / "bytes";
    std::string written(200000, '\0');  // more than one read, with NULs and every byte value
    // As 13 is odd, each full run of 256 bytes holds every value; adding i / 256 shifts each run,
    // so a lost or repeated block changes the content.
    for (size_t i = 0; i < written.size(); ++i) written[i] = char(i * 13 + i / 256);
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(written.data(), 1, written.size(), out);
    std::fclose(out);

    std::string read;
    // A limit equal to the file's size is still enough; one byte less, tried below, fails.
    EXPECT_TRUE(read_file(file.c_str(), read, written.size()));
    // Compared inside EXPECT_TRUE so that a failure prints two sizes instead of 200000 bytes.
    EXPECT_TRUE(read == written) << read.size() << " of " << written.size() << " bytes read";
    auto reads = [](const char* path, size_t limit) {
        std::string contents;
        return read_file(path, contents, limit);
    };
    EXPECT_FALSE(reads(file.c_str(), written.size() - 1));
    EXPECT_FALSE(reads("/dev/zero", 1000000));   // stops at the limit
    EXPECT_FALSE(reads(pattern.c_str(), 1000));  // a directory
    EXPECT_FALSE(reads((fs::path(pattern) / "missing").c_str(), 1000));
    fs::remove_all(pattern);
}

TEST(PlatformOs, WriteAllDeliversMoreThanAPipeHolds) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = char(i * 7 + i / 4096);
    std::string received;
    // The reader has to be running before the write: a pipe normally holds far less than 1 MiB, so
    // writing with nobody reading would block for good.
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) received.append(chunk, size_t(n));
    });
    write_all(ends[1], sent.data(), sent.size());
    // Closing the write end is what gives the reader its end of file; without it, join would wait
    // forever.
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes arrived";
}

}  // namespace
}  // namespace oka::platform

namespace oka::platform {
namespace {

// ---- The language memory's ranges

// In a child process: two ranges are committed with pages read from a file (a page into the first, the
// first page of the second, the rest zero), which then hold their bytes and release as any range
// does; a range outside the free space, a run outside the ranges and a file that ends before the last
// run are refused with none of the ranges committed.
void commit_from_file_in_child() {
    uint32_t p = page_size();
    uint32_t base = 1u << 30;  // far above what the run-time of the tests committed
    uint64_t before = committed_bytes();
    size_t ranges_before = committed_ranges().size();
    FILE* file = std::tmpfile();
    // The leading page stays zero and is skipped by passing p as the file offset, so reading from
    // the wrong place would show.
    std::vector<uint8_t> bytes(3 * p, 0);  // a page of something else, then the two runs' pages
    std::fill(bytes.begin() + p, bytes.begin() + 2 * p, 1);
    std::fill(bytes.begin() + 2 * p, bytes.end(), 2);
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    int fd = fileno(file);
    // One page at base, a gap of one page, then three pages: 4 * p committed in total, ending at
    // base + 5 * p.
    CommittedRange ranges[] = {{base, p}, {base + 2 * p, 3 * p}};
    // Runs take consecutive pages of the file from the given offset: the first gets the page of
    // ones, the second the page of twos. The second range's other two pages have no run and must
    // be zero.
    CommittedRange runs[] = {{base, p}, {base + 2 * p, p}};
    ok = ok && platform::commit_from_file(ranges, runs, fd, p) && committed_bytes() == before + 4 * p &&
         committed_ranges().size() == ranges_before + 2;
    auto* first = reinterpret_cast<uint8_t*>(kSpaceAddress + base);
    auto* second = reinterpret_cast<uint8_t*>(kSpaceAddress + base + 2 * p);
    ok = ok && first[0] == 1 && first[p - 1] == 1 && second[0] == 2 && second[p - 1] == 2 && second[p] == 0 &&
         second[3 * p - 1] == 0;
    // Shows that a page filled from the file can be written to like other memory.
    first[0] = 9;
    ok = ok && free_virtual(base) && free_virtual(base + 2 * p) && committed_bytes() == before;
    // A refusal must also leave the byte total and the number of ranges as they were, so that a
    // half-finished commit is noticed.
    auto refused = [&](std::span<const CommittedRange> r, std::span<const CommittedRange> from, uint64_t at) {
        return !platform::commit_from_file(r, from, fd, at) && committed_bytes() == before &&
               committed_ranges().size() == ranges_before;
    };
    CommittedRange outside[] = {{uint32_t(0), p}};
    CommittedRange astray[] = {{base + 8 * p, p}};
    // The astray run starts at base + 8 * p, past both ranges. In the last call an offset of 2 * p
    // leaves one page in the file for two runs of a page each.
    ok = ok && refused(outside, {}, 0) && refused(ranges, astray, p) && refused(ranges, runs, 2 * p);
    // The child's result travels in its exit code; _Exit leaves without running exit handlers
    // inherited from the test program.
    std::_Exit(ok ? 0 : 1);
}

TEST(PlatformVirtualMemoryDeathTest, RangesCommitWithPagesReadFromAFileAndZeroPages) {
    EXPECT_EXIT(commit_from_file_in_child(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace oka::platform
