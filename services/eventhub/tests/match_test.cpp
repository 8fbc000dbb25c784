// Whole-name matching of event names, match makers' selections and validity.
#include <gtest/gtest.h>

#include "eventhub/eventgroup.h"
#include "eventhub/eventmatch.h"
#include "gwmodel/events.h"

TEST(RegExpEventMatcher, MatchesWholeNamesInTheBasicDialect) {
    const struct {
        const char* pattern;
        const char* name;
        bool accepted;
    } cases[] = {
        {"ABC.*", "ABC1", true},      {"ABC.*", "ABC", true},       {"ABC.*", "XABC1", false},
        {"ABC1", "ABC1", true},       {"ABC1", "ABC10", false},     {"LOAD_[0-9]+", "LOAD_12", true},
        {"LOAD_[0-9]+", "LOAD_", false}, {"A|B", "A|B", true},      {"A|B", "A", false},
        {"A|B", "B", false},          {"cell(1)", "cell(1)", true}, {"cell(1)", "cell1", false},
        {"x?y", "y", true},           {"x?y", "xxy", false},        {"[^0-9]*", "ab", true},
        {"[^0-9]*", "ab1", false},    {"a\\.b", "a.b", true},       {"a\\.b", "axb", false},
        {"[a", "[a", false},          {"[a", "a", false},
    };
    for (const auto& c : cases) {
        RegExpEventMatcher m{RWEString(c.pattern)};
        EXPECT_EQ(m.willAcceptEvent(c.name), c.accepted) << c.pattern << " on " << c.name;
    }
    EXPECT_TRUE(RegExpEventMatcher(RWEString("ABC.*")).isValid());
    EXPECT_FALSE(RegExpEventMatcher(RWEString("[a")).isValid());
}

TEST(EventMatchMaker, TheFirstAcceptingMatcherSetsTheEventsBit) {
    EventGroup g;
    for (const char* n : {"LOAD_1", "cell(1)", "other", "LOAD_"}) g.events().append(CvEvent::buildMessage(n));
    EventMatchMaker none;
    EXPECT_EQ(none.getEventSelection(g).count(), 0u);
    EXPECT_EQ(none.getEventSelection(g).length(), 4u);
    EXPECT_TRUE(none.isValid());
    EXPECT_FALSE(none.willAcceptEvent("LOAD_1"));

    EventMatchMaker mm;
    mm.addEventMatcher(RWEString("LOAD_[0-9]+"));
    mm.addEventMatcher(RWCRegexp("cell(1)"));
    mm.addEventMatcher(RWEString("LOAD_.*"));
    const RWBitVec sel = mm.getEventSelection(g);
    ASSERT_EQ(sel.length(), 4u);
    EXPECT_TRUE(sel[0]);
    EXPECT_TRUE(sel[1]);
    EXPECT_FALSE(sel[2]);
    EXPECT_TRUE(sel[3]);
    EXPECT_TRUE(mm.isValid());
    mm.addEventMatcher(RWEString("[a"));
    EXPECT_FALSE(mm.isValid());
    EXPECT_TRUE(mm.willAcceptEvent("LOAD_9"));

    EventGroup empty;
    EXPECT_EQ(mm.getEventSelection(empty).length(), 0u);
}
