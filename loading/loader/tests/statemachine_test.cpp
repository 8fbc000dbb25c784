// The flush loop's state machine: from a batch's outcome to the next action and state.
#include <gtest/gtest.h>

#include <vector>

#include "loader/tssql.h"

namespace {

struct Outcome {
    int code;
    int processed;
    int expected;
};

struct MachineCase {
    const char* name;
    TableInsertMode mode;
    bool pitch;
    std::vector<Outcome> outcomes;  // registered in order; the last one is the case
    int action;
    TableState state;
    bool flipped;
};

TEST(TableStateMachine, DecidesActionAndStateFromEachOutcome) {
    const MachineCase cases[] = {
        {"insert batch all in", InsertUpdate, false, {{0, 1000, 1000}}, 1, InsertState, false},
        {"duplicate at row 5 flips to update", InsertUpdate, false, {{-1, 4, 6}}, 1, UpdateState,
         true},
        {"update after the flip leaves rows unmatched", InsertUpdate, false,
         {{-1, 4, 6}, {0, 1, 2}}, 4, InsertState, true},
        {"update matching every row", InsertUpdate, false, {{-1, 4, 6}, {0, 2, 2}}, 1,
         UpdateState, true},
        {"duplicate again right after a flip, first row", InsertUpdate, false,
         {{-1, 0, 6}, {1403, 0, 6}}, 4, InsertState, true},
        {"flip just happened and the first row fails again", UpdateInsert, false,
         {{1403, 0, 6}, {-1, 0, 6}}, 2, InsertState, false},
        {"flip back after progress", UpdateInsert, false, {{1403, 0, 6}, {-1, 3, 6}}, 1,
         UpdateState, true},
        {"mode 2 starts by updating; none found goes to insert-only", UpdateInsert, false,
         {{1403, 0, 5}}, 4, InsertState, true},
        {"other error in fall-back mode gives the batch up", InsertUpdate, false,
         {{-1722, 2, 5}}, 3, InsertState, false},
        {"other error in fall-back mode with PITCHONEROW", InsertUpdate, true, {{-1722, 2, 5}}, 2,
         InsertState, false},
        {"deadlock -60 gives the batch up", InsertUpdate, false, {{-60, 0, 5}}, 3, InsertState,
         false},
        {"insert only: duplicate skips the row", InsertOnly, false, {{-1, 3, 5}}, 2, InsertState,
         false},
        {"insert only: other error gives up", InsertOnly, false, {{-1722, 3, 5}}, 3, InsertState,
         false},
        {"insert only: other error with PITCHONEROW", InsertOnly, true, {{-1722, 3, 5}}, 2,
         InsertState, false},
        {"update only: rows unmatched give up", UpdateOnly, false, {{0, 2, 5}}, 3, UpdateState,
         false},
        {"update only: none matched give up", UpdateOnly, false, {{1403, 0, 5}}, 3, UpdateState,
         false},
        {"update only: unmatched with PITCHONEROW", UpdateOnly, true, {{1403, 0, 5}}, 2,
         UpdateState, false},
        {"update only: all matched", UpdateOnly, false, {{0, 5, 5}}, 1, UpdateState, false},
        {"no mode changes nothing", NoInsertMode, false, {{-1, 0, 5}}, 1, NoTableState, false},
        {"success short of the batch keeps the action", InsertOnly, false,
         {{-1, 3, 5}, {0, 1, 2}}, 2, InsertState, false},
    };
    for (const MachineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableStateMachine::pitchOneRow(c.pitch);
        TableStateMachine m(c.mode);
        for (const Outcome& o : c.outcomes) m.registerError(o.code, o.processed, o.expected);
        EXPECT_EQ(m.getAction(), c.action);
        EXPECT_EQ(m.getState(), c.state);
        EXPECT_EQ(m.justFlipped(), c.flipped);
    }
    TableStateMachine::pitchOneRow(false);
}

TEST(TableStateMachine, StartsFromTheModeAndFlipsBetweenInsertAndUpdate) {
    EXPECT_EQ(TableStateMachine().getState(), InsertState);
    EXPECT_EQ(TableStateMachine(UpdateInsert).getState(), UpdateState);
    EXPECT_EQ(TableStateMachine(UpdateOnly).getAction(), 1);
    EXPECT_EQ(TableStateMachine::flip(InsertState), UpdateState);
    EXPECT_EQ(TableStateMachine::flip(UpdateState), InsertState);
    EXPECT_EQ(TableStateMachine::flip(NoTableState), InsertState);
    TableStateMachine m(InsertUpdate);
    EXPECT_TRUE(m.isExpected(-1));
    EXPECT_FALSE(m.isExpected(1403));
}

TEST(FieldBlock, KeepsEveryValueWholeAndWidensForALongerOne) {
    FieldBlock block(4, 3);
    block.setField(0, "abc");
    block.setField(2, "xy");
    EXPECT_EQ(block.fieldSize(), 4);
    block.setField(1, "a value longer than the field");
    EXPECT_STREQ(block.fieldData(1), "a value longer than the field");
    EXPECT_STREQ(block.fieldData(0), "abc");
    EXPECT_STREQ(block.fieldData(2), "xy");
    EXPECT_EQ(block.fieldWidth(1), 29);
    EXPECT_EQ(block.fieldSize(), 30);
    block.setField(1, nullptr);
    EXPECT_EQ(block.fieldWidth(1), 0);
}

}  // namespace
