#include "paramsets/configuration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "paramsets/configmanager.h"
#include "paramsets/parameterlist.h"
#include "paramsets/typedparameters.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::entry;
using tvtest::written;

namespace {

// A base set a and a set b redefining it.
class DerivedSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a.readEntry(
            *entry("(CONFIGURATION a (VALUES (STRING x base) (STRING y why)"
                   " (list (\"TIME SLICE\" p \"00:00:00 (3/24) .. 00:00:00 (5/24)\"))))"));
        b.readEntry(*entry("(CONFIGURATION b (VALUES (STRING y mine)))"));
        b.baseConfig(&a, 1);
    }
    CVConfiguration a{RWEString("")};
    CVConfiguration b{RWEString("")};
};

}  // namespace

TEST_F(DerivedSetTest, LookupFallsBackToTheBaseAndOverridesOnRequest) {
    Parameter* inherited = b.parameter("x", 0, 1);
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(inherited->owningConfiguration(), &a);
    Parameter* own = b.parameter("x", 1, 1);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, inherited);
    EXPECT_EQ(own->owningConfiguration(), &b);
    EXPECT_EQ(own->valueAsString(nullptr), "base");
    EXPECT_EQ(b.parameter("x", 1, 1), own);
    EXPECT_TRUE(own->isOverride());
    EXPECT_EQ(b.parameter("y", 0, 1)->valueAsString(nullptr), "mine");
}

TEST_F(DerivedSetTest, QualifiersSelectTheTextFormAndUnknownNamesGiveTheMarker) {
    EXPECT_EQ(b.parameter("list.p:end", 0, 1), a.parameter("list.p", 0, 1));
    EXPECT_EQ(b.parameterValueAsString("list.p:end"), "5");
    EXPECT_EQ(b.parameterValueAsString("list.p:total"), "24");
    EXPECT_EQ(b.parameterValueAsString("nope"), "XXX parameter nope unset XXX");
    RWEString out = "untouched";
    EXPECT_EQ(b.parameterValueAsString("nope", out, nullptr), 0);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(b.parameterValueAsInt("list.p:end"), 0);  // not a number type
}

TEST_F(DerivedSetTest, SettingAnInheritedParameterOverridesItLocally) {
    Parameter* inherited = b.parameter("x", 0, 1);
    EXPECT_EQ(b.setParameterFromString(inherited, "changed", 1), 1);
    EXPECT_EQ(inherited->valueAsString(nullptr), "base");
    EXPECT_EQ(b.parameterValueAsString("x"), "changed");
    EXPECT_EQ(b.setParameterFromString("new.name", "text", 1, 1), 1);
    ASSERT_NE(b.parameterList("new"), nullptr);
    EXPECT_EQ(b.parameter("new.name", 0, 1)->typeName(), "STRING");
    EXPECT_EQ(b.parameterValueAsString("new.name"), "text");
    EXPECT_EQ(b.setParameterFromString("absent", "t", 1, 0), 0);
}

TEST_F(DerivedSetTest, CreatingWithAnotherTypeIsRefused) {
    EXPECT_EQ(b.createParameter("REAL", "y", 1), nullptr);
    EXPECT_EQ(b.parameterValueAsString("y"), "mine");
    Parameter* r = b.createParameter("REAL", "deep.r", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fullName(), "deep.r");
    EXPECT_EQ(b.createParameter("REAL", "deep.r", 1), r);
    EXPECT_EQ(b.createParameter("NUMBER", "n", 1), nullptr);
}

TEST_F(DerivedSetTest, BasesThatWouldMakeALoopAreRefused) {
    a.baseConfig(&a, 1);
    EXPECT_EQ(a.baseConfig(), nullptr);
    a.baseConfig(&b, 1);
    EXPECT_EQ(a.baseConfig(), nullptr);
    EXPECT_TRUE(b.isDerivedFrom(&a));
    EXPECT_FALSE(a.isDerivedFrom(&b));
    EXPECT_EQ(b.baseConfigName(), "a");
    CVConfiguration c(RWEString("c"));
    c.baseConfig(&b, 0);
    EXPECT_EQ(c.baseConfigName(), "b");
    EXPECT_TRUE(c.isDerivedFrom(&a));
}

TEST_F(DerivedSetTest, FlatListShowsTheNearestParametersAndFollowsTheBase) {
    ParameterList* flat = b.flatList();
    Parameter* x = a.parameter("x", 0, 1);
    EXPECT_EQ(flat->parameter("x"), x);
    EXPECT_EQ(flat->parameter("y"), b.parameter("y", 0, 1));
    EXPECT_EQ(flat->parameter("list.p"), a.parameter("list.p", 0, 1));

    a.setParameterFromString(x, "edited", 1);
    EXPECT_EQ(flat->parameter("x"), x);

    a.createParameter("STRING", "added", 1);
    EXPECT_EQ(flat->parameter("added"), a.parameter("added", 0, 1));

    Parameter* own = b.makeOverride(x, 1, 1);
    EXPECT_EQ(flat->parameter("x"), own);
    std::unique_ptr<Parameter> removed(b.removeOverride(own, 1));
    EXPECT_EQ(removed.get(), own);
    EXPECT_EQ(flat->parameter("x"), x);
    b.dropFlatList();
}

TEST_F(DerivedSetTest, ReplicateTakesTheOthersParametersAndBase) {
    CVConfiguration c(RWEString("c"));
    c.readEntry(*entry("(CONFIGURATION c (VALUES (STRING gone 1)))"));
    c.replicate(b);
    EXPECT_EQ(c.parameter("gone", 0, 1), nullptr);
    EXPECT_EQ(c.baseConfig(), &a);
    Parameter* y = c.parameter("y", 0, 1);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->owningConfiguration(), &c);
    std::unique_ptr<CVConfiguration> copy(b.copy());
    EXPECT_EQ(written(*copy), written(b));
}

TEST_F(DerivedSetTest, FlattenSelfCopiesWhatItInherits) {
    b.flattenSelf();
    EXPECT_EQ(b.baseConfig(), nullptr);
    Parameter* x = b.parameter("x", 0, 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->owningConfiguration(), &b);
    EXPECT_EQ(b.parameterValueAsString("y"), "mine");
    EXPECT_EQ(b.parameterValueAsString("list.p:end"), "5");
}

TEST(ConfigurationTest, ReadingNamesTheSetAndWritingGivesTheEntryBack) {
    CVConfiguration base(RWEString("base"));
    CVConfiguration set(RWEString(""), 1);
    tvtest::CaptureStderr err;
    EXPECT_EQ(set.readEntry(*entry("(CONFIGURATION ops (REDEFINES base) (VALUES (STRING t v))"
                                   " (BOGUS 1))")),
              1);
    EXPECT_EQ(err.text(), "ERROR: unrecognised entry in Parameter Set:\n        (BOGUS 1)\n");
    EXPECT_EQ(set.name(), "ops");
    EXPECT_EQ(set.baseConfigName(), "base");
    EXPECT_EQ(written(set), "(CONFIGURATION ops (VALUES (STRING t v)))");
    set.baseConfig(&base, 1);
    EXPECT_EQ(written(set), "(CONFIGURATION ops (REDEFINES base) (VALUES (STRING t v)))");

    CVConfiguration unnamed(RWEString(""), 1);
    unnamed.readEntry(*entry("(CONFIGURATION)"));
    EXPECT_EQ(unnamed.name(), "anonymous");
}

TEST(ConfigurationTest, SyntaxRuleParses) {
    std::unique_ptr<FormFileEntry> rule(CVConfiguration::syntaxFFE());
    EXPECT_EQ(rule->name(), "CONFIGURATION");
    ASSERT_NE(rule->namedentry("VALUES.REAL.RANGE.LOW", 0), nullptr);
    EXPECT_NE(rule->namedentry("VALUES.TIME RANGE", 0), nullptr);
}
