// The expression helpers over an in-memory package of five objects (v = 1..5, s = "s1"..).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aggcore/agutils.h"
#include "domtree/xmlio.h"
#include "domtree/xmlelement.h"
#include "formula/attrnode.h"
#include "gwmodel/package.h"
#include "testing/thrown.h"

namespace {

class Helpers : public ::testing::Test {
  protected:
    void SetUp() override {
        package.addAttributeColumn("v", INT);
        package.addAttributeColumn("s", STRING);
        for (int i = 1; i <= 5; ++i) {
            CvObjectBody* o = package.createManagedObject();
            package.column("v")->setUnknownType(o->rowRef(), RWEString(i));
            package.column("s")->setUnknownType(o->rowRef(), "s" + RWEString(i));
            objects.push_back(o);
        }
    }
    std::vector<int> values(const CvObjectList& list) {
        std::vector<int> out;
        for (int i = 0; i < list.entries(); ++i)
            out.push_back(list.filterable(i).attrGet("v").getInt());
        return out;
    }

    CvPackage package{"P", nullptr};
    std::vector<CvObjectBody*> objects;
    CvExpState state;
};

// Records the attribute names an expression uses, in visiting order.
class NameRecorder : public CvExpVisitor {
  public:
    void visiting(CvExpNode* node) override {
        if (auto* a = dynamic_cast<CvExpFilterableAttrNode*>(node)) names.push_back(a->name().data());
    }
    std::vector<std::string> names;
};

TEST_F(Helpers, FilterAppendsPassingSourceObjectsAfterWhatResultHeld) {
    CvObjectList result;
    result.append(objects[1]);
    CvObjectList source;
    for (int i : {0, 2, 4}) source.append(objects[static_cast<size_t>(i)]);
    EXPECT_EQ(CvAgUtils::getFilteredObjects(&package, "v > 2", state, result, &source), 3);
    EXPECT_EQ(values(result), (std::vector<int>{2, 3, 5}));
}

TEST_F(Helpers, EmptyFilterTakesEveryCandidate) {
    CvObjectList all;
    EXPECT_EQ(CvAgUtils::getFilteredObjects(&package, "", state, all, nullptr), 5);
    EXPECT_EQ(values(all), (std::vector<int>{1, 2, 3, 4, 5}));
    CvObjectList none, emptySource;
    // No candidates: the filter is not even compiled.
    EXPECT_EQ(CvAgUtils::getFilteredObjects(&package, "v +", state, none, &emptySource), 0);
}

TEST_F(Helpers, CompileFailuresCarryTheirMessages) {
    const std::string notNumeric = "Filters must return an numeric value, not a " +
                                   std::string(CvValue::toString(STRING).data());
    struct Case {
        std::function<void()> call;
        std::string start;
    } cases[] = {
        {[&] { CvObjectList r; CvAgUtils::getFilteredObjects(&package, "v +", state, r, nullptr); },
         "Invalid Filter specified \n"},
        {[&] { CvAgUtils::getFilter(&package, "s", state, 0); },
         "Invalid Filter specified \n" + notNumeric},
        {[&] { CvAgUtils::validateFilter(&package, "s", &state); },
         "Invalid filter specified \n" + notNumeric},
        {[&] { CvAgUtils::validateFilter(&package, "v +", &state); }, "Invalid filter specified \n"},
        {[&] { CvAgUtils::validateExpression(&package, "v +", &state); },
         "Invalid expression specified \n"},
        {[&] { CvAgUtils::getExpression(&package, "v +", state, 1); },
         "Invalid expression specified \n"},
        {[&] { NameRecorder r; CvAgUtils::visit("a +", r); }, "Error parsing expression. "},
    };
    for (const auto& c : cases) {
        const std::string m = tvtest::messageOf(c.call);
        EXPECT_EQ(m.substr(0, c.start.size()), c.start) << m;
        EXPECT_GT(m.size(), std::string("Invalid Filter specified \n").size()) << m;
    }
}

TEST_F(Helpers, WhatCompilesAndWhatIsAccepted) {
    SmartPtr<CvExpression> loose = CvAgUtils::getExpression(&package, "v +", state, 0);
    ASSERT_TRUE(loose.get());
    EXPECT_EQ(loose->root(), nullptr);
    SmartPtr<CvExpression> e = CvAgUtils::getExpression(&package, "v * 2", state, 1);
    ASSERT_NE(e->root(), nullptr);
    Filterable second(objects[1]);
    EXPECT_EQ(e->evaluate(&second).getInt(), 4);
    EXPECT_EQ(CvAgUtils::validateExpression(&package, "s", &state), STRING);
    EXPECT_EQ(CvAgUtils::validateExpression(&package, "", &state), UNKNOWN);
    EXPECT_EQ(tvtest::messageOf([&] { CvAgUtils::validateFilter(&package, "", &state); }),
              "(no exception)");
    SmartPtr<Filter> f = CvAgUtils::getFilter(&package, "v == 4", state, 7);
    EXPECT_EQ(f->apply(Filterable(objects[3])), 1);
    EXPECT_EQ(f->apply(Filterable(objects[0])), 0);
}

TEST_F(Helpers, VisitShowsEveryAttribute) {
    NameRecorder r;
    CvAgUtils::visit("v + 1 > 2 && s == \"x\"", r);
    EXPECT_EQ(r.names, (std::vector<std::string>{"v", "s"}));
    NameRecorder none;
    CvAgUtils::visit("", none);
    EXPECT_TRUE(none.names.empty());
}

TEST(AgUtils, CharacterDataOfNamedChild) {
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(
        "<COLUMN><NAME>drops</NAME><EMPTY></EMPTY><FILTER><![CDATA[v < 3]]></FILTER></COLUMN>"));
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(CvAgUtils::getCDATA(e.get(), "NAME").data()), "drops");
    EXPECT_EQ(std::string(CvAgUtils::getCDATA(e.get(), "FILTER").data()), "v < 3");
    EXPECT_EQ(std::string(CvAgUtils::getCDATA(e.get(), "EMPTY").data()), "");
    EXPECT_EQ(std::string(CvAgUtils::getCDATA(e.get(), "MISSING").data()), "");
    EXPECT_EQ(std::string(CvAgUtils::getCDATA(nullptr, "NAME").data()), "");
}

TEST(AgUtils, ExceptionAsText) {
    CvException withContext("m");
    withContext.context("c");
    withContext.code("1403");
    CvException codeOnly("m");
    codeOnly.code("1403");
    CvException codeVendor("m");
    codeVendor.code("1403");
    codeVendor.vendorMessage("v");
    CvException all("m");
    all.context("c");
    all.originator("o");
    all.code("1");
    all.vendorMessage("v");
    all.traceMessage("t");
    struct {
        const CvException& e;
        const char* text;
    } cases[] = {
        {withContext, "m\nc\n, 1403"},
        {codeOnly, "m\n1403"},
        {codeVendor, "m\n1403, v"},
        {CvException("only"), "only"},
        {all, "m\nc\n, o, 1, v, t"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(CvAgUtils::string(c.e).data()), c.text);
}

}  // namespace
