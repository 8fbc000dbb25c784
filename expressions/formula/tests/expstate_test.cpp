// The run state: named slots, their indices and ownership, views, the parameter set.
#include <gtest/gtest.h>

#include <sstream>

#include "formula/expstate.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"

namespace {
class Counted : public RWCollectableInt {
  public:
    explicit Counted(int v) : RWCollectableInt(v) { ++live; }
    ~Counted() override { --live; }
    static inline int live = 0;
};

class State : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};
}  // namespace

TEST_F(State, SlotsByNameAndIndex) {
    CvExpState state;
    EXPECT_EQ(state.add("SYSDATE", new Counted(1), 1), 0);
    EXPECT_EQ(state.add("SYSTIME", new Counted(2), 1), 1);
    Counted borrowed(3);
    EXPECT_EQ(state.add("PARAM", &borrowed, 0), 2);
    EXPECT_EQ(state.entries(), 3);
    EXPECT_EQ(state.indexOf("SYSTIME"), 1);
    EXPECT_EQ(state.indexOf("systime"), -1);  // names are exact
    EXPECT_EQ(state.find("PARAM"), &borrowed);
    EXPECT_EQ(state.find("nothing"), nullptr);
    EXPECT_EQ(static_cast<Counted*>(state.find(0))->value(), 1);
    EXPECT_EQ(state.find(3), nullptr);
    EXPECT_EQ(state.find(-1), nullptr);
    EXPECT_EQ(state.add("EMPTY", nullptr, 1), 3);
    EXPECT_EQ(state.find(3), nullptr);

    state.reset();
    EXPECT_EQ(Counted::live, 1);  // the borrowed value stays
    EXPECT_EQ(state.entries(), 0);
    EXPECT_EQ(state.add("PARAM", nullptr, 0), 0);
}

TEST_F(State, ASecondAddKeepsTheFirstValue) {
    CvExpState state;
    auto* first = new Counted(1);
    EXPECT_EQ(state.add("X", first, 1), 0);
    EXPECT_EQ(state.add("X", new Counted(2), 1), 0);  // deleted at once
    EXPECT_EQ(Counted::live, 1);
    EXPECT_EQ(state.find("X"), first);
    EXPECT_EQ(state.add("X", first, 1), 0);  // the slot's own value is not deleted
    EXPECT_EQ(state.find("X"), first);
    Counted borrowed(3);
    EXPECT_EQ(state.add("X", &borrowed, 0), 0);
    EXPECT_EQ(state.entries(), 1);
}

TEST_F(State, CopyIsANonOwningView) {
    CvExpState source;
    source.add("A", new Counted(1), 1);
    source.add("B", new Counted(2), 1);
    source.copy(&source);
    EXPECT_EQ(source.entries(), 2);
    {
        CvExpState view;
        view.add("OLD", new Counted(9), 1);
        view.copy(&source);
        EXPECT_EQ(Counted::live, 2);
        EXPECT_EQ(view.entries(), 2);
        EXPECT_EQ(view.indexOf("B"), 1);
        EXPECT_EQ(view.find("A"), source.find("A"));
        EXPECT_EQ(view.find(1), source.find(1));
    }
    EXPECT_EQ(Counted::live, 2);
    EXPECT_EQ(static_cast<Counted*>(source.find("B"))->value(), 2);
}

TEST_F(State, ConfigurationFallsBackToTheCurrentSet) {
    CVConfiguration* saved = GlobalCurrentConfig;
    CVConfiguration own("own");
    CVConfiguration current("current");
    GlobalCurrentConfig = &current;
    EXPECT_EQ(CvExpState().configuration(), &current);
    EXPECT_EQ(CvExpState(&own).configuration(), &own);
    CvExpState view;
    CvExpState bound(&own);
    view.copy(&bound);
    EXPECT_EQ(view.configuration(), &current);  // the binding is not copied
    GlobalCurrentConfig = saved;
}

TEST_F(State, Listing) {
    CvExpState state;
    std::ostringstream empty;
    state.write(empty);
    EXPECT_EQ(empty.str(), "Expression State: 0 entries\n");

    Counted value(5);
    state.add("SYSDATE", &value, 0);
    state.add("NONE", nullptr, 0);
    std::ostringstream listed, address, null;
    state.write(listed);
    address << static_cast<const void*>(&value);
    null << static_cast<const void*>(nullptr);
    EXPECT_EQ(listed.str(), "Expression State: 2 entries\n\tSYSDATE\t" + address.str() +
                                "\n\tNONE\t" + null.str() + "\n");
}
