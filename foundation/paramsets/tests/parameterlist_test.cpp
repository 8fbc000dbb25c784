#include "paramsets/parameterlist.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "paramsets/configuration.h"
#include "paramsets/typedparameters.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::entry;
using tvtest::written;

namespace {

class ParameterListTest : public ::testing::Test {
  protected:
    CVConfiguration cfg{RWEString("test")};
    ParameterList& values = cfg.parameterList();
};

}  // namespace

TEST_F(ParameterListTest, RepeatedDefinitionUpdatesTheFirst) {
    values.readEntry(*entry("(VALUES (STRING a 1) (STRING a 2))"));
    ASSERT_EQ(values.parameterCount(), 1);
    EXPECT_EQ(values.parameter(0)->valueAsString(nullptr), "2");
}

TEST_F(ParameterListTest, MisspeltTypeBecomesASubListWithAWarning) {
    tvtest::CaptureStderr err;
    values.readEntry(*entry("(VALUES (STRNG a 1))"));
    EXPECT_EQ(err.text(),
              "Warning: Configuration Parameter subsection STRNGhas ignored strings after name.  "
              "Possible typo?\n        (STRNG a 1)\n");
    EXPECT_EQ(values.parameterCount(), 0);
    ASSERT_EQ(values.subListCount(), 1);
    EXPECT_EQ(values.subList(0)->name(), "STRNG");
    EXPECT_EQ(values.subList(0)->parameterCount(), 0);
}

TEST_F(ParameterListTest, InvalidParametersAreReportedAndDropped) {
    tvtest::CaptureStderr err;
    values.readEntry(
        *entry("(VALUES (\"TIME SLICE\" t garbage) (REAL r 5 (RANGE (LOW 0) (HIGH 1))))"));
    EXPECT_EQ(err.text(),
              "Error: time slice parameter value invalid: garbage\n"
              "ERROR: parameter invalid:\n        (\"TIME SLICE\" t garbage)\n");
    ASSERT_EQ(values.parameterCount(), 1);
    EXPECT_EQ(values.parameter(0)->typeName(), "REAL");
    EXPECT_EQ(values.parameter(0)->valueAsDouble(), 1.0);
}

TEST_F(ParameterListTest, NestedListsGiveDottedFullNames) {
    values.readEntry(*entry("(VALUES (limits (REAL Ratio 0.5) (deep (STRING s x))))"));
    Parameter* ratio = values.parameter("limits.Ratio");
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(ratio->fullName(), "limits.Ratio");
    EXPECT_EQ(ratio->name(), "Ratio");
    ASSERT_NE(values.parameter("limits.deep.s"), nullptr);
    EXPECT_EQ(values.subList("limits.deep", 0)->fullName(), "limits.deep");
    EXPECT_EQ(values.owningSubList("x", 0), &values);
    EXPECT_EQ(values.owningSubList("limits.x", 0), values.subList("limits", 0));
    EXPECT_EQ(values.deepestSubList("limits.deep.none.more"), values.subList("limits.deep", 0));
    EXPECT_EQ(values.subList(".bad", 1), nullptr);
}

TEST_F(ParameterListTest, DottedLookupLeavesTheEmptyListsItMade) {
    EXPECT_EQ(values.parameter("a.b.c"), nullptr);
    ASSERT_NE(values.subList("a.b", 0), nullptr);
    EXPECT_EQ(values.subList("a.b", 0)->parameterCount(), 0);
}

TEST_F(ParameterListTest, OverlayPutsInTheVeryObjects) {
    values.readEntry(*entry("(VALUES (STRING x mine) (STRING y keep))"));
    CVConfiguration other(RWEString("other"));
    ParameterList& theirs = other.parameterList();
    theirs.readEntry(*entry("(VALUES (STRING x theirs) (sub (STRING z 1)))"));
    Parameter* replaced = values.parameter("x");
    Parameter* kept = values.parameter("y");
    values.overlay(theirs);
    EXPECT_EQ(values.parameter("x"), theirs.parameter("x"));
    EXPECT_EQ(values.parameter("sub.z"), theirs.parameter("sub.z"));
    EXPECT_EQ(replaced->valueAsString(nullptr), "mine");  // not destroyed
    // The set's own lists own only what they hold now: the replaced one is ours to free.
    values.clearParameters();
    values.subList("sub", 0)->clearParameters();
    delete replaced;
    delete kept;
}

TEST_F(ParameterListTest, WritingLeavesOutListsNotToBeWritten) {
    values.readEntry(*entry("(VALUES (STRING a 1) (shown (STRING b 2)) (secret (STRING c 3)))"));
    values.subList("secret", 0)->writeList(0);
    EXPECT_EQ(written(values), "(VALUES (STRING a 1) (shown (STRING b 2)))");
}

TEST_F(ParameterListTest, CopiesAreDeepAndBelongToTheCopy) {
    values.readEntry(*entry("(VALUES (STRING a 1) (sub (REAL r 2)))"));
    std::unique_ptr<ParameterList> copy(values.copy());
    EXPECT_EQ(written(*copy), written(values));
    EXPECT_NE(copy->parameter("sub.r"), values.parameter("sub.r"));
    copy->clearAndDestroy();
}

TEST_F(ParameterListTest, TypeTable) {
    EXPECT_EQ(ParameterList::parameterTypeCount(), 7);
    for (int i = 0; i < ParameterList::parameterTypeCount(); ++i) {
        const char* type = ParameterList::parameterTypeNames()[i];
        EXPECT_TRUE(ParameterList::isTypeName(type));
        std::unique_ptr<Parameter> p(values.createParameter(type, "n"));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->typeName(), type);
    }
    EXPECT_FALSE(ParameterList::isTypeName("string"));
    EXPECT_EQ(values.createParameter("STRNG", "n"), nullptr);
}

// A long list is searched through its index: every parameter is found by name and by
// object after appends, an insert, a removal, an exchange, a copy and a clear, as a scan
// of the list finds it.
TEST_F(ParameterListTest, ALongListFindsEachParameterAfterEveryKindOfChange) {
    auto make = [&](const std::string& name) { return values.createParameter("STRING", name.c_str()); };
    // Names appended piece by piece (GCC's -O3 restrict check misreads a sum of strings).
    auto named = [](int i) {
        std::string name(1, 'p');
        name.append(std::to_string(i));
        return name;
    };
    for (int i = 0; i < 100; ++i) values.addParameter(make(named(i)), 0);
    auto scan = [&](const ParameterList& list, const std::string& name) -> Parameter* {
        for (int i = 0; i < list.parameterCount(); ++i)
            if (list.parameter(i)->name() == name.c_str()) return list.parameter(i);
        return nullptr;
    };
    auto agrees = [&](ParameterList& list) {
        for (int i = -5; i < 110; ++i) {
            const std::string name = named(i);
            Parameter* byName = list.parameter(RWEString(name.c_str()));
            if (byName != scan(list, name)) return ::testing::AssertionFailure() << name;
            if (byName && list.find(byName) != byName) return ::testing::AssertionFailure() << "find " << name;
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_EQ(values.parameterCount(), 100);
    EXPECT_TRUE(agrees(values));
    // Adding a parameter of a name present gives the one present.
    std::unique_ptr<Parameter> again(make("p7"));
    EXPECT_EQ(values.addParameter(again.get(), 0), values.parameter(RWEString("p7")));
    values.insertParameter(make("p-1"), 3, 0);
    EXPECT_TRUE(agrees(values));
    std::unique_ptr<Parameter> removed(values.removeParameter(values.parameter(RWEString("p50")), 0));
    ASSERT_TRUE(removed);
    EXPECT_EQ(values.parameter(RWEString("p50")), nullptr);
    EXPECT_TRUE(agrees(values));
    Parameter* old = values.parameter(RWEString("p60"));
    std::unique_ptr<Parameter> replaced(values.exchangeParameters(old, make("p105"), 0));
    EXPECT_EQ(replaced.get(), old);
    EXPECT_EQ(values.parameter(RWEString("p60")), nullptr);
    EXPECT_TRUE(agrees(values));
    values.addParameter(make("p106"), 0);
    EXPECT_TRUE(agrees(values));
    std::unique_ptr<ParameterList> copied(values.copy());
    EXPECT_TRUE(agrees(*copied));
    EXPECT_NE(copied->parameter(RWEString("p10")), values.parameter(RWEString("p10")));
    copied->clearAndDestroy();
    EXPECT_EQ(copied->parameter(RWEString("p10")), nullptr);
    EXPECT_EQ(values.parameter(RWEString("p10"))->name(), "p10");
}
