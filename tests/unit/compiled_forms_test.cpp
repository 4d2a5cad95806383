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
    eval("clear code");  // its form goes: the next tests count the forms a cycle drops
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
    collector::do_cycle();  // the next test counts the forms a cycle drops
}

TEST_F(CompiledForms, DroppedWhenTheCollectorFindsTheirCodeGone) {
    eval("transient: copy [y: 2 * 3] do transient do transient");
    uint32_t made = compiled::count();
    eval("transient: none");
    collector::do_cycle();
    EXPECT_EQ(compiled::count(), made - 1);
}

// The forms of code that died go at the next collection, which their bytes bring on as a series' do: code
// made anew again and again, which takes too little of the language memory for a collection of its own,
// leaves no more forms behind than one collection's worth.
TEST_F(CompiledForms, TheirBytesBringOnTheCollectionThatDropsThemWithTheirCode) {
    uint32_t before = compiled::count();
    eval("repeat i 10000 [b: compose [x: (i) + 1] loop 2 [do b]]");
    EXPECT_LT(compiled::count() - before, 5000u);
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
