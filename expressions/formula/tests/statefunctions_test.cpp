// Numbers read from the run state by slot.
#include <gtest/gtest.h>

#include <memory>

#include "formula/expstate.h"
#include "formulatest.h"
#include "functions/statefunctions.h"
#include "kitext/collectables.h"
#include "kitext/exception.h"

using ftest::show;

TEST(StaticFunctions, ReadTheSlotAtEveryEvaluation) {
    CvExpState state;
    auto* number = new RWECollectableDouble(2.5);
    const int slot = state.add("rate", number, 1);
    const int intSlot = state.add("count", new RWCollectableInt(7), 1);
    CvExpStaticDoubleFunction rate("rate", slot);
    CvExpStaticIntFunction count("count", intSlot);
    EXPECT_EQ(rate.optimise(&state), 0);
    EXPECT_TRUE(rate.isLinearPolynomial());
    EXPECT_EQ(show(rate.evaluate(nullptr, &state)), "DOUBLE 2.5");
    number->value(4.0);
    EXPECT_EQ(show(rate.evaluate(nullptr, &state)), "DOUBLE 4.0");
    EXPECT_EQ(show(count.evaluate(nullptr, &state)), "INT 7");
    std::unique_ptr<CvExpNode> copy(rate.clone());
    EXPECT_EQ(show(copy->evaluate(nullptr, &state)), "DOUBLE 4.0");
    EXPECT_EQ(copy->isA(), 610u);
    EXPECT_EQ(count.isA(), 609u);
}

TEST(StaticFunctions, ThrowWithoutANumberInTheSlot) {
    CvExpState state;
    const int intSlot = state.add("count", new RWCollectableInt(7), 1);
    const struct {
        CvExpNode* node;
        CvExpState* state;
        const char* message;
    } cases[] = {
        {new CvExpStaticDoubleFunction("r", -1), &state,
         "Invalid use of CvExpStaticDoubleFunction for stateIndex: -1"},
        {new CvExpStaticDoubleFunction("r", 0), nullptr,
         "Invalid use of CvExpStaticDoubleFunction for stateIndex: 0"},
        {new CvExpStaticDoubleFunction("r", 9), &state,
         "Invalid use of CvExpStaticDoubleFunction for stateIndex: 9"},
        // A slot that holds another kind of item is no number of this kind.
        {new CvExpStaticDoubleFunction("r", intSlot), &state,
         "Invalid use of CvExpStaticDoubleFunction for stateIndex: 0"},
        {new CvExpStaticIntFunction("c", -1), &state,
         "Invalid use of CvExpStaticIntFunction for stateIndex: -1"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CvExpNode> node(c.node);
        try {
            node->evaluate(nullptr, c.state);
            ADD_FAILURE() << c.message;
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), c.message);
        }
    }
}
