// The bookkeeping of compiled forms that no output shows: when a form is made, and that it goes when
// its code changes or dies (a node the collector frees may come back as another series). What code
// gives with forms on is the transcripts' part (compiled_code.txt and the .compiled runs).
#include "evaluator/compiled_forms.h"

#include "evaluator/interpreter_internal.h"
#include "natives_testing.h"
#include "runtime/collector.h"

namespace oka::test {
namespace {

class CompiledForms : public CodeTest {
protected:
    void SetUp() override {
        CodeTest::SetUp();
        compiled::enabled = true;
        compiled::made_at = compiled::kMadeAtWhenAsked;
        // The forms of code that died before go now: a test's counts change only by its own code's.
        collector::do_cycle();
    }
    void TearDown() override {
        compiled::enabled = false;
        compiled::made_at = compiled::kMadeAt;
    }
};

// The block a global word holds.
Cell value_of(const char* word) { return *word::get_cell(load_value(word)); }

// Evaluates `code` `times` times in a row, with no other code evaluated between (each evaluation of other
// code takes a recent slot, which the code's own count may have to share).
void evaluate(const Cell& code, uint32_t times) {
    for (uint32_t i = 0; i < times; i++) ASSERT_FALSE(error::trap([&] { interpreter::eval_block(code, false); }));
}

// Each test asks about the forms of its own code: the forms other tests left wait for a collection, which
// may come in any test.
TEST_F(CompiledForms, MadeAtTheSecondEvaluationAndDroppedWhenTheCodeChanges) {
    for (const char* change : {"append code 5", "poke code 4 7", "clear code", "bind code make object! [x: 0]"}) {
        eval("code: copy [x: 1 + 2]");
        Cell code = value_of("code");
        EXPECT_EQ(eval("do code"), "3");
        EXPECT_FALSE(compiled::formed_q(code)) << "made at the first evaluation";
        EXPECT_EQ(eval("do code"), "3");
        EXPECT_TRUE(compiled::formed_q(code)) << change;
        eval(change);
        EXPECT_FALSE(compiled::formed_q(code)) << change;
    }
}

// Without OKA_COMPILE=1 forms wait for code run often enough to pay for its reading.
TEST_F(CompiledForms, MadeByDefaultAtTheEvaluationThatPaysForThem) {
    compiled::made_at = compiled::kMadeAt;
    eval("code: copy [x: 1 + 2]");
    Cell code = value_of("code");
    evaluate(code, compiled::kMadeAt - 1);
    EXPECT_FALSE(compiled::formed_q(code));
    evaluate(code, 1);
    EXPECT_TRUE(compiled::formed_q(code));
}

// Two heads of one block hash to one recent slot: evaluated in turn, each keeps its count (and then its
// form) while the other's evaluation takes the slot. So do two blocks whose recent slots are partners.
TEST_F(CompiledForms, CodeEvaluatedInTurnWithCodeOfTheSameSlotGetsItsForm) {
    eval("code: copy [x: 1 + 2 y: 3 + 4]");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(eval("do code"), "7");
        EXPECT_EQ(eval("do skip code 3"), "7");
    }
    Cell code = value_of("code");
    EXPECT_TRUE(compiled::formed_q(code));
    EXPECT_TRUE(compiled::formed_q(code.set_head(3)));
}

TEST_F(CompiledForms, CodeEvaluatedInTurnWithCodeOfThePartnerSlotGetsItsForm) {
    eval("blocks: copy [] loop 2000 [append/only blocks copy [x: 1 + 2]]");
    Cell blocks = value_of("blocks");
    std::vector<Cell> by_slot(compiled::kRecentSlots), pair;
    for (uint32_t i = 0; i < 2000 && pair.empty(); i++) {
        Cell block = *block::rs_abs_at(blocks, i);
        uint32_t slot = uint32_t(&compiled::recent_slot(block.node(), block.head()) - compiled::recent);
        if (by_slot[slot ^ 1].is(Type::Block)) pair = {by_slot[slot ^ 1], block};
        by_slot[slot] = block;
    }
    ASSERT_EQ(pair.size(), 2u);
    for (uint32_t i = 0; i < compiled::made_at; i++) {
        evaluate(pair[0], 1);
        evaluate(pair[1], 1);
    }
    EXPECT_TRUE(compiled::formed_q(pair[0]));
    EXPECT_TRUE(compiled::formed_q(pair[1]));
}

// Code that takes a slot's partner where no code waits leaves the code of the slot its count: one
// evaluation of a block that hashes there, between those of another block, cost that block its form.
TEST_F(CompiledForms, CodeTakingAnEmptyPartnerLeavesTheSlotItsCount) {
    compiled::made_at = compiled::kMadeAt;
    eval("code: copy [x: 1 + 2] others: copy []");
    Cell code = value_of("code");
    compiled::Recent& slot = compiled::recent_slot(code.node(), code.head());
    auto in_partner = [&](const Cell& block) {
        return &compiled::recent_slot(block.node(), block.head()) == &compiled::partner_of(slot);
    };
    Cell other;
    for (int tries = 0; tries < 100000; tries++) {
        eval("append/only others other: copy [y: 3 + 4]");
        if (in_partner(other = value_of("other"))) break;
    }
    ASSERT_TRUE(in_partner(other)) << "no block hashes to the partner";
    slot = compiled::partner_of(slot) = {};
    for (uint32_t i = 1; i < compiled::kMadeAt; i++) {
        evaluate(code, 1);
        if (i == compiled::kMadeAt / 2) evaluate(other, 1);
    }
    EXPECT_FALSE(compiled::formed_q(code));
    evaluate(code, 1);
    EXPECT_TRUE(compiled::formed_q(code));
}

TEST_F(CompiledForms, ACollectionBetweenEvaluationsKeepsTheCountOfReachedCode) {
    eval("kept: copy [z: 4 - 1] do kept");
    collector::do_cycle();
    EXPECT_EQ(eval("do kept"), "3");
    EXPECT_TRUE(compiled::formed_q(value_of("kept")));
}

TEST_F(CompiledForms, DroppedWhenTheCollectorFindsTheirCodeGone) {
    eval("transient: copy [y: 2 * 3] do transient do transient");
    Cell transient = value_of("transient");
    EXPECT_TRUE(compiled::formed_q(transient));
    eval("transient: none");
    collector::do_cycle();
    EXPECT_FALSE(compiled::formed_q(transient));
}

// The forms of code that died go at the next collection, which their bytes bring on as a series' do: code
// made anew again and again, which takes too little of the language memory for a collection of its own,
// leaves no more forms behind than one collection's worth. From a collection on, the forms of twice as
// many blocks as the next one waits for kilobytes (each form takes more) bring on at least one, and
// leave at most half of them.
TEST_F(CompiledForms, TheirBytesBringOnTheCollectionThatDropsThemWithTheirCode) {
    collector::do_cycle();
    uint32_t before = compiled::count(), blocks = uint32_t(2 * collector::threshold / 1024);
    eval("repeat i " + std::to_string(blocks) + " [b: compose [x: (i) + 1] loop 2 [do b]]");
    EXPECT_LT(compiled::count(), before + blocks / 2);
}

// A form reads and sets through a path of one step where it stands, and keeps for the general walk of the
// path the room that walk takes (interpreter_internal.h), so that an overflow comes where it would come
// without the form: that room is all the walk takes, for the paths a form reads (an object's field, a
// block's and a string's element) and sets (a field, a block's element). Started with just that room
// left, the walk overflows on none of them.
TEST_F(CompiledForms, TheRoomKeptForAPathsWalkIsAllItTakes) {
    eval("o: make object! [x: 1] b: [1 2] s: copy \"ab\" k: 2");
    struct Case {
        const char* path;
        bool set;
    } cases[] = {{"o/x", false}, {"b/2", false}, {"s/:k", false}, {"o/x", true}, {"b/:k", true}};
    for (const Case& c : cases) {
        Cell code = load(c.path);
        Cell path = *block::rs_abs_at(code, 0);
        EXPECT_EQ(error_of([&] {
                      if (c.set) {
                          stack::top = stack::end - interpreter::kPathSetWalkCells - 2;
                          stack::frame_base = stack::push(int_cell(5));  // the value set, the frame's argument
                      } else {
                          stack::top = stack::end - interpreter::kPathWalkCells - 1;
                      }
                      interpreter::eval_path(path, code, 0, 1, {.set = c.set, .sub = true});
                  }),
                  Err(0))
            << c.path << (c.set ? " set" : " read");
    }
}

}  // namespace
}  // namespace oka::test
