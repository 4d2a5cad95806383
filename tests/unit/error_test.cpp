// error! values: made from the catalogue, by code, by words and from text, and their report.
#include <gtest/gtest.h>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "runtime/root.h"
#include "runtime/unicode.h"
#include "series_testing.h"
#include "test_support.h"

using namespace oka;
using test::block_of;
using test::int_cell;
using test::run;

namespace {

Cell word_of(std::string_view name) { return word::load(name); }

// The UTF-8 bytes are decoded into a new node first, and the string! cell is then built around
// that node.
Cell string_of(std::string_view text) {
    Node node = unicode::load_utf8_new(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    return test::keep(Cell::of(Type::String).set_node(node));
}

// Runs the make action with the error! datatype as its first argument and the spec as its second,
// so the spec passes through the same action that makes other values.
Cell make_error(const Cell& spec) { return run(actions::make_s, {test::type_cell(Type::Error), spec}); }

std::string name_of(const Cell& word) { return std::string(symbol::name(word.symbol())); }

// The code, type and id of an error value.
struct Identity {
    int32_t code;
    std::string type, id;
};
// Reads the fields as they are at the time of the call. An error whose report has been formed may
// answer differently from before, as the unknown-type test below relies on.
Identity identity(const Cell& error) {
    return {integer::get(*error::field(error, error::kCode)), name_of(*error::field(error, error::kType)),
            name_of(*error::field(error, error::kId))};
}

// The report of an error, split at its line ends.
std::string report(const Cell& error) { return test::form(error); }

}  // namespace

// A code alone fixes the type and id: 305 gives script and expect-arg. The field is read back too,
// so the code must be stored as given.
TEST(ErrorMake, FromACode) {
    struct Case {
        int32_t code;
        const char* type;
        const char* id;
    } cases[] = {{305, "script", "expect-arg"}, {0, "throw", "break"},           {393, "script", "ob-invalid-record"},
                 {800, "user", "message"},      {913, "internal", "deprecated"}, {914, "internal", "rtd-too-deep"}};
    for (const Case& c : cases) {
        Identity e = identity(make_error(int_cell(c.code)));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.id, c.id);
    }
    // 394 and 915 directly follow the accepted codes 393 and 914, so adding an error after either
    // of those means moving these cases.
    for (int32_t bad : {-1, 1000, 394, 395, 601, 915})
        EXPECT_EQ(test::error_of([&] { make_error(int_cell(bad)); }), Err::script_out_of_range) << bad;
}

// Two words, a category and an id, are looked up to find the code: script and no-value give 300.
// Text instead makes a user error that carries it as its message.
TEST(ErrorMake, FromWordsAndFromText) {
    Identity e = identity(make_error(block_of({word_of("script"), word_of("no-value")})));
    EXPECT_EQ(e.code, 300);
    EXPECT_EQ(e.id, "no-value");
    struct Bad {
        Cell spec;
        Err raised;
    } bad[] = {
        {block_of({word_of("script")}), Err::script_invalid_spec_field},
        {block_of({word_of("bogus-category"), word_of("x")}), Err::script_invalid_spec_field},
        {block_of({word_of("script"), word_of("bogus-id")}), Err::script_invalid_spec_field},
        {block_of({word_of("script"), int_cell(3)}), Err::script_invalid_arg},
        {block_of({int_cell(3)}), Err::internal_invalid_error},
        {int_cell(0), Err(0)},
    };
    // Err(0) stands for nothing raised: the integer 0 is a valid spec, the code of throw's break.
    for (const Bad& b : bad) EXPECT_EQ(test::error_of([&] { make_error(b.spec); }), b.raised);
    EXPECT_EQ(test::error_of([&] { make_error(logic::true_value); }), Err::script_bad_make_arg);

    Cell user = make_error(string_of("it broke"));
    EXPECT_EQ(identity(user).type, "user");
    EXPECT_EQ(report(user).substr(0, 24), "*** User Error: it broke");
}

TEST(ErrorReport, MessagesJoinTheirPiecesWithSpaces) {
    Cell foo = word_of("foo");
    Cell error = *error::create(Err::script_no_value, &foo, nullptr, nullptr);
    EXPECT_EQ(report(error), "*** Script Error: foo has no value\n*** Where: ???\n*** Near : none");
    Cell n = int_cell(7);
    error = *error::create(Err::script_expect_arg, &foo, &n, &foo);
    // The 60 characters include the line end, so the message must stop right after "argument",
    // with no space trailing the last piece.
    EXPECT_EQ(report(error).substr(0, 60), "*** Script Error: foo does not allow 7 for its foo argument\n");
}

// Forming the report changes the error itself. The category that is not found becomes the argument
// of an internal invalid-error, which is then what gets reported.
TEST(ErrorReport, UnknownTypeIsRewrittenAsInvalidError) {
    Cell error = *error::create(Err::math_overflow, nullptr, nullptr, nullptr);
    *error::field(error, error::kType) = word_of("no-such-category");
    EXPECT_EQ(report(error).substr(0, 74),
              "*** Internal Error: invalid error object field value: no-such-category\n***");
    // These checks must come after report(), which does the rewriting; before it the type is still
    // no-such-category.
    EXPECT_EQ(identity(error).type, "internal");
    EXPECT_EQ(identity(error).id, "invalid-error");
}

// Both texts are longer than their limits, 200 against 80 and 100 against 40, so each is cut and
// loses its closing brace. The message keeps 1 brace and 79 letters, the near part 1 brace and 39
// letters.
TEST(ErrorReport, ArgumentsAreCutTo80AndNearTo40) {
    Cell long_text = string_of(std::string(200, 'x'));
    Cell error = *error::create(Err::script_invalid_arg, &long_text, nullptr, nullptr);
    *error::field(error, error::kNear) = block_of({string_of(std::string(100, 'y'))});
    std::string text = report(error);
    // Long text molds between braces; the cut counts them.
    EXPECT_EQ(text.find("invalid argument: {" + std::string(79, 'x') + "\n"), 18u) << text;
    EXPECT_NE(text.find("*** Near : {" + std::string(39, 'y')), std::string::npos) << text;
    // The label takes 11 characters and the cut text 40, and nothing may follow them, not even a
    // line end.
    EXPECT_EQ(text.size() - text.find("*** Near : "), 11u + 40);
}

// The name is one made at start-up: a frame keeps 16 bits of its name's symbol id, and the tests run
// before this one may have made symbols beyond them.
TEST(ErrorThrow, WhereNamesTheFunctionAndStackRecordsTheFrame) {
    Cell error;
    Cell name = words::word(Word::append);
    EXPECT_TRUE(error::trap(
        [&] {
            // The frame has to be marked before the error is fired, since the where field takes
            // its name from it.
            stack::mark_native(name);
            fire(Err::math_zero_divide);
        },
        &error));
    EXPECT_EQ(name_of(*error::field(error, error::kWhere)), "append");
    EXPECT_EQ(error::field(error, error::kStack)->type(), Type::Integer);
}

TEST(Words, CaseVariantsAddNoRootCellsAtRunTime) {
    // The flag is shared by the whole program, so it is saved here and put back at the end. The
    // checks are EXPECTs, which let the test run on to that line even when one fails.
    bool collecting = _context::collecting_new_words;
    _context::collecting_new_words = false;
    word::load("variant-word");
    // Counted after the plain spelling is loaded, so that whatever that word itself adds is not
    // held against its variants. The loop then covers both the first load of the variant and its
    // repeats.
    uint32_t before = mem::buffer(runtime::root.node())->length();
    for (int i = 0; i < 3; i++) word::load("VARIANT-Word");
    EXPECT_EQ(mem::buffer(runtime::root.node())->length(), before);
    _context::collecting_new_words = collecting;
}
