// Placeholders evaluated over the in-memory fixture model, and evaluation contexts.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <type_traits>

#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "perftable/placeholder.h"
#include "testing/capture.h"
#include "tracelog/trace.h"

namespace {

const char* const kModel = R"(
collection cell
attribute name STRING
attribute power INT
object c1 name=alpha power=5
object c2 name=beta
)";

class PlaceholderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::istringstream in(kModel);
        model.load(in);
        cells = model.collection("cell");
        ASSERT_NE(cells, nullptr);
    }
    void TearDown() override { trace.putEnv(nullptr); }

    // A placeholder over the cells; the expression must compile.
    std::unique_ptr<PerformPlaceholder> expression(const char* text) {
        auto* e = new CvExpression(text, nullptr, cells);
        EXPECT_TRUE(e->isValid()) << text << ": " << e->errorString().data();
        return std::make_unique<PerformPlaceholder>(e);
    }

    FixtureModel model;
    FixtureCollection* cells = nullptr;
    CvEnvironment trace{"CV_TRACE_PERFORM_PLACEHOLDER"};
};

}  // namespace

TEST_F(PlaceholderTest, Literals) {
    PerformPlaceholder empty(static_cast<const char*>(nullptr)), text("7");
    RWEString result = "old";
    EXPECT_EQ(empty.evaluate(result, nullptr, nullptr), 0);
    EXPECT_EQ(result, "");
    EXPECT_EQ(text.evaluate(result, nullptr, nullptr), 1);
    EXPECT_EQ(result, "7");
    EXPECT_TRUE(text.isLiteral());
    EXPECT_EQ(text.filterableCollection(), nullptr);
    RWOrdered used;
    text.collectionsUsed(used);
    EXPECT_EQ(used.entries(), 0u);
}

TEST_F(PlaceholderTest, ExpressionsWriteTheirValue) {
    Filterable c1 = cells->filterable(0), c2 = cells->filterable(1);
    auto power = expression("power * 2");
    auto name = expression("name");
    RWEString result = "caller";
    EXPECT_EQ(power->evaluate(result, &c1, nullptr), 1);
    EXPECT_EQ(result, "10");
    EXPECT_EQ(name->evaluate(result, &c2, nullptr), 1);
    EXPECT_EQ(result, "beta");

    result = "caller";
    EXPECT_EQ(power->evaluate(result, &c2, nullptr), 0) << "power of c2 is null";
    EXPECT_EQ(result, "caller");

    CvExpState state;
    EXPECT_EQ(name->evaluate(result, &c1, &state), 1);
    EXPECT_EQ(result, "alpha");
    EXPECT_FALSE(power->isLiteral());
    EXPECT_EQ(power->literalName(), "");
}

TEST_F(PlaceholderTest, TraceShowsExpressionAndResult) {
    Filterable c2 = cells->filterable(1);
    auto power = expression("power");
    trace.putEnv("1");
    tvtest::CaptureStderr err;
    RWEString result = "kept";
    EXPECT_EQ(power->evaluate(result, &c2, nullptr), 0);
    const std::string text = err.text();
    const size_t expressionLine = text.find("PerformPlaceholder::expression");
    const size_t resultLine = text.find("PerformPlaceholder::result");
    ASSERT_NE(expressionLine, std::string::npos) << text;
    ASSERT_NE(resultLine, std::string::npos) << text;
    EXPECT_LT(expressionLine, resultLine);
    EXPECT_NE(text.find("power", expressionLine), std::string::npos);
    EXPECT_NE(text.find("kept", resultLine), std::string::npos);

    err.take();
    PerformPlaceholder literal("x");
    literal.evaluate(result, nullptr, nullptr);
    EXPECT_EQ(err.text(), "") << "literals are not traced";
    trace.putEnv(nullptr);
    power->evaluate(result, &c2, nullptr);
    EXPECT_EQ(err.text(), "");
}

TEST_F(PlaceholderTest, CollectionsUsedOnce) {
    auto power = expression("power");
    EXPECT_EQ(power->filterableCollection(), cells);
    RWOrdered used;
    power->collectionsUsed(used);
    power->collectionsUsed(used);
    ASSERT_EQ(used.entries(), 1u);
    EXPECT_EQ(used[0], cells);
}

namespace {

class Context : public PerformEvaluationContext {
  public:
    using PerformEvaluationContext::PerformEvaluationContext;
    void initialiseRun(CvExpState*, Filterable*) override {}
    void terminateRun(CvExpState*, Filterable*) override {}
};

}  // namespace

TEST_F(PlaceholderTest, Contexts) {
    static_assert(std::is_abstract_v<PerformEvaluationContext>);
    Context a(cells), b(cells, 2);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a);
    EXPECT_NE(a.theState(), nullptr);
    EXPECT_NE(a.theState(), b.theState());
    EXPECT_EQ(a.collection(), cells);
    auto* c1 = cells->object(0);
    auto* c2 = cells->object(1);
    for (auto* o : {c1, c2, c1, c2}) b.add(o);
    EXPECT_EQ(b.nFilterables(), 4);
    EXPECT_EQ(b.body(2), c1);
    EXPECT_EQ(b.body(3), c2);
    EXPECT_EQ(a.nFilterables(), 0);

    // A context serves as its run's state initializer.
    CvExpStateInitializer& hook = b;
    EXPECT_EQ(hook.theState(), b.theState());
}
