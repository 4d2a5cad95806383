// The bookkeeping of compiled forms that no output shows: when a form is made, and that it goes when
// its code changes or dies (a node the collector frees may come back as another series). What code
// gives with forms on is the transcripts' part (compiled_code.txt and the .compiled runs).
#include "evaluator/compiled_forms.h"

#include "datatypes/context.h"
#include "datatypes/symbol.h"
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

TEST_F(CompiledForms, MadeAtTheSecondEvaluationAndDroppedWhenTheCodeChanges) {
    uint32_t before = compiled::count();
    for (const char* change : {"append code 5", "poke code 4 7", "clear code", "bind code make object! [x: 0]"}) {
        eval("code: copy [x: 1 + 2]");
        EXPECT_EQ(eval("do code"), "3");
        EXPECT_EQ(compiled::count(), before) << "made at the first evaluation";
        EXPECT_EQ(eval("do code"), "3");
        EXPECT_EQ(compiled::count(), before + 1) << change;
        eval(change);
        EXPECT_EQ(compiled::count(), before) << change;
    }
}

// Without OKA_COMPILE=1 forms wait for code run often enough to pay for its reading.
TEST_F(CompiledForms, MadeByDefaultAtTheEvaluationThatPaysForThem) {
    compiled::made_at = compiled::kMadeAt;
    uint32_t before = compiled::count();
    eval("code: copy [x: 1 + 2]");
    for (uint32_t i = 1; i < compiled::kMadeAt; i++) eval("do code");
    EXPECT_EQ(compiled::count(), before);
    eval("do code");
    EXPECT_EQ(compiled::count(), before + 1);
    eval("clear code");
}

Cell global(const char* name) { return *_context::get_in(symbol::make(name), _context::global); }

void evaluate(const Cell& block) {
    Cell* top = stack::top;
    interpreter::eval_block(block, false);
    stack::top = top;
}

// Code that takes a slot's partner where no code waits leaves the code of the slot its count: one
// evaluation of a block that hashes there, between those of another block, cost that block its form.
TEST_F(CompiledForms, CodeTakingAnEmptyPartnerLeavesTheSlotItsCount) {
    compiled::made_at = compiled::kMadeAt;
    uint32_t before = compiled::count();
    eval("code: copy [x: 1 + 2] others: copy []");
    Cell code = global("code");
    compiled::Recent& slot = compiled::recent_slot(code.node(), code.head());
    auto in_partner = [&](const Cell& block) {
        return &compiled::recent_slot(block.node(), block.head()) == &compiled::partner_of(slot);
    };
    Cell other;
    for (int tries = 0; tries < 100000; tries++) {
        eval("append/only others other: copy [y: 3 + 4]");
        if (in_partner(other = global("other"))) break;
    }
    ASSERT_TRUE(in_partner(other)) << "no block hashes to the partner";
    slot = compiled::partner_of(slot) = {};
    for (uint32_t i = 1; i < compiled::kMadeAt; i++) {
        evaluate(code);
        if (i == compiled::kMadeAt / 2) evaluate(other);
    }
    EXPECT_EQ(compiled::count(), before);
    evaluate(code);
    EXPECT_EQ(compiled::count(), before + 1);
    eval("clear code others: none");
}

// Two heads of one block hash to one recent slot: evaluated in turn, each keeps its count (and then its
// form) while the other's evaluation takes the slot.
TEST_F(CompiledForms, CodeEvaluatedInTurnWithCodeOfTheSameSlotGetsItsForm) {
    uint32_t before = compiled::count();
    eval("code: copy [x: 1 + 2 y: 3 + 4]");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(eval("do code"), "7");
        EXPECT_EQ(eval("do skip code 3"), "7");
    }
    EXPECT_EQ(compiled::count(), before + 2);
    eval("clear code");
    EXPECT_EQ(compiled::count(), before);
}

TEST_F(CompiledForms, ACollectionBetweenEvaluationsKeepsTheCountOfReachedCode) {
    uint32_t before = compiled::count();
    eval("kept: copy [z: 4 - 1] do kept");
    collector::do_cycle();
    EXPECT_EQ(eval("do kept"), "3");
    EXPECT_EQ(compiled::count(), before + 1);
    eval("kept: none");
}

TEST_F(CompiledForms, DroppedWhenTheCollectorFindsTheirCodeGone) {
    eval("transient: copy [y: 2 * 3] do transient do transient");
    uint32_t made = compiled::count();
    eval("transient: none");
    collector::do_cycle();
    EXPECT_EQ(compiled::count(), made - 1);
}

}  // namespace
}  // namespace oka::test
