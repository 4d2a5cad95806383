// Throws with catch levels, raising errors from the catalogue, and fatal errors ending the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "datatypes/error.h"
#include "datatypes/integer.h"
#include "platform/signals.h"
#include "runtime/error.h"
#include "runtime/fatal.h"
#include "runtime/throw.h"

using namespace oka;

// A level takes the codes up to and including itself and lets higher ones by: 0x7FFFFFF7 passes
// the inner 0x7FFFFFF6 and stops at the outer 0x7FFFFFF8.
TEST(Throw, CatchLevelsAreUnsignedBounds) {
    uint32_t inner = 0, outer = 0;
    // The throw leaves the inner protect without a return, so `inner` keeps its 0 and the line
    // after it is skipped.
    outer = sys::protect(0x7FFFFFF8, [&] {
        inner = sys::protect(0x7FFFFFF6, [] { sys::throw_(0x7FFFFFF7); });
        ADD_FAILURE() << "the inner frame must not catch";
    });
    EXPECT_EQ(inner, 0u);
    EXPECT_EQ(outer, 0x7FFFFFF7u);
    // 0 is the answer for a body that ran to its end.
    EXPECT_EQ(sys::protect(0x7FFFFFF8, [] {}), 0u);
    EXPECT_EQ(sys::protect(kCatchAll, [] { sys::throw_(kThrowQuit); }), uint32_t(kThrowQuit));
    EXPECT_THROW(sys::protect(0, [] { sys::throw_(1); }), Throw);  // level 0 catches nothing
}

// A throw that travels as a status (pending) is taken or passed on at the same levels as one thrown as the
// exception; given up again, it goes on the way it travels: pending for the evaluator's own throws and
// errors, thrown for quit; and code that does not know the status turns it into the exception.
TEST(Throw, StatusAndExceptionMeetTheSameCatchLevels) {
    // The code is captured by value, since pend has returned before protect runs the closure.
    // sys::start only marks the throw and returns, so the body ends normally and protect has to
    // look at the pending status.
    auto pend = [](uint32_t code) { return [code] { sys::start(code); }; };
    EXPECT_EQ(sys::protect(kThrowBreak, pend(kThrowContinue)), uint32_t(kThrowContinue));
    EXPECT_EQ(sys::pending, 0u) << "a throw taken is no longer pending";
    // The 0 is the same answer as for a body that threw nothing; only sys::pending tells the two
    // apart.
    EXPECT_EQ(sys::protect(kThrowThrow, pend(kThrowReturn)), 0u) << "a code above the level passes on";
    // Reads the status and clears it in one step; left set, it would leak into the next case.
    EXPECT_EQ(std::exchange(sys::pending, 0), uint32_t(kThrowReturn));
    EXPECT_EQ(sys::protect(kCatchAll, pend(kThrowExit)), uint32_t(kThrowExit));

    for (uint32_t code : {uint32_t(kThrowBreak), uint32_t(kThrowError)}) {
        sys::pass_on(code);
        EXPECT_EQ(std::exchange(sys::pending, 0), code);
    }
    // Quit travels one way only: as the exception, with no status left behind.
    EXPECT_THROW(sys::pass_on(kThrowQuit), Throw);
    EXPECT_EQ(sys::pending, 0u);

    sys::start(kThrowThrow);
    // Levels are inclusive, so one less than the code is the highest level that misses it.
    // raise_pending clears the status as it throws, and the outer protect answers the code.
    uint32_t raised = sys::protect(kThrowThrow, [] { sys::protect(kThrowThrow - 1, sys::raise_pending); });
    EXPECT_EQ(raised, uint32_t(kThrowThrow)) << "raised as the exception, it passes a lower level by";
    EXPECT_EQ(sys::pending, 0u);
}

TEST(Throw, LoopLevelTakesBreakAndContinueButNotErrors) {
    EXPECT_EQ(sys::protect(kThrowBreak, [] { sys::throw_(kThrowContinue); }), uint32_t(kThrowContinue));
    EXPECT_EQ(sys::protect(kThrowBreak, [] { sys::start(kThrowError); }), 0u) << "an error pending passes on";
    EXPECT_EQ(std::exchange(sys::pending, 0), uint32_t(kThrowError));
    // Here the error is thrown, not pending: it unwinds through the loop's protect up to trap, so
    // the line after that protect must not run.
    EXPECT_TRUE(error::trap([] {
        sys::protect(kThrowBreak, [] { fire(Err::math_zero_divide); });
        ADD_FAILURE() << "a loop must not take an error";
    }));
}

// The numbers are written out so that a shifted enumerator shows. In these cases the hundreds give
// the category: 305 and 393 are script, 4 is throw.
TEST(ErrorCatalogue, CodesWordsAndCategories) {
    struct Case {
        Err id;
        int code;
        const char* word;
        const char* category;
        const char* text;
    } cases[] = {
        {Err::throw_break, 0, "break", "throw", "Throw Error"},
        {Err::throw_while_cond, 4, "while-cond", "throw", "Throw Error"},
        {Err::note_no_load, 100, "no-load", "note", "note"},
        {Err::syntax_bad_char, 206, "bad-char", "syntax", "Syntax Error"},
        {Err::script_expect_arg, 305, "expect-arg", "script", "Script Error"},
        {Err::script_ob_invalid_record, 393, "ob-invalid-record", "script", "Script Error"},
        {Err::math_positive, 402, "positive", "math", "Math Error"},
        {Err::access_invalid_cmd, 514, "invalid-cmd", "access", "Access Error"},
        {Err::user_message, 800, "message", "user", "User Error"},
        {Err::internal_deprecated, 913, "deprecated", "internal", "Internal Error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(int(c.id), c.code);
        EXPECT_STREQ(error::info(c.id).word, c.word);
        const error::CategoryInfo& cat = error::category_info(error::category_of(c.id));
        EXPECT_STREQ(cat.word, c.category);
        EXPECT_STREQ(cat.text, c.text);
    }
    // No case above falls in this category, so its text is looked up directly.
    EXPECT_STREQ(error::category_info(ErrorCategory::Reserved2).text, "Reserved2 Error");
}

// Messages are kept as source text, so the quotes and brackets belong to them: a quoted string, a
// block mixing strings with argument words, or a bare argument word.
TEST(ErrorCatalogue, MessagesAreStringsBlocksOrTheFirstArgument) {
    EXPECT_STREQ(error::info(Err::script_expect_arg).message,
                 R"([:arg1 "does not allow" :arg2 "for its" :arg3 "argument"])");
    EXPECT_STREQ(error::info(Err::math_zero_divide).message, R"("attempt to divide by zero")");
    EXPECT_STREQ(error::info(Err::user_message).message, "arg1");
    EXPECT_STREQ(error::info(Err::internal_not_here).message, R"([arg1 "not supported on your system"])");
}

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture. The error outlives trap
// in error::raised, from which print_raised writes; capturing starts after the trap, so only the
// report is in the result.
std::string report_of(void (*raise)()) {
    EXPECT_TRUE(error::trap(raise));
    testing::internal::CaptureStdout();
    error::print_raised();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ErrorReport, MessageWithArgumentsJoinedBySpaces) {
    EXPECT_EQ(report_of([] { fire(Err::math_zero_divide); }), "*** Math Error: attempt to divide by zero\n");
    // `n` is gone by the time the report is printed, so the argument has to be held in
    // error::raised itself.
    EXPECT_EQ(report_of([] {
                  Cell n;
                  integer::make_at(&n, 42);
                  fire(Err::script_out_of_range, &n);
              }),
              "*** Script Error: value out of range: 42\n");
    // Reads the error of the report just above, which printing leaves in place.
    EXPECT_EQ(error::raised.arg_count, 1);
    EXPECT_EQ(error::raised.args[0].int32(), 42);
}

namespace {

// The operands and the quotient are volatile so that the division really runs.
__attribute__((no_sanitize("integer-divide-by-zero"))) void divide_by_zero() {
    // The attribute keeps a sanitizer from checking the division first: the test needs the
    // processor's own trap, which arrives as a signal on x86.
    volatile int numerator = 1, divisor = 0;
    volatile int quotient = numerator / divisor;
    (void)quotient;
}

}  // namespace

// The statement runs in a child process, so the handlers and the redirected output do not touch
// the other tests. Descriptor 1 is pointed at 2 because EXPECT_EXIT matches its pattern against
// stderr only. The address varies, so just its form is checked: eight hex digits and an "h".
TEST(FatalError, IntegerDivisionByZeroInNativeCodeIsRuntimeError13) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            platform::install_fatal_handlers(sys::on_fatal_signal);
            divide_by_zero();
        },
        testing::ExitedWithCode(13),
        "\n\\*\\*\\* Runtime Error 13: integer divide by zero\n\\*\\*\\* at: [0-9A-F]{8}h\n");
}
