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
