// The basic evaluation context (NUMHOURS of the object, the state entries, the refused
// collections and bad expressions) and the call-failure entity mapping.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/filterable.h"
#include "kitext/exception.h"
#include "reportcore/basicevaluationcontext.h"
#include "reportfn/reportfunctionaccess.h"
#include "reportfn/reportfunctions.h"
#include "testing/thrown.h"
#include "testsupport/bhgatewayfixture.h"
#include "reportgateway.h"

namespace {

using tvtest::messageOf;

struct ContextTest : ::testing::Test {
    // Cells 7 (2 hours) and 8 (4 hours) under ElementAndTime 1, 9 (null) under 2; 3 has none.
    bhgw::Gateway net{{{"7", "2024-03-01 10:00:00", "1", "1"}},
                      {{"7", "2", "1", 1}, {"8", "4", "1", 1}, {"9", "", "1", 2}},
                      3};
    CvExpReportFunctionTable table;
    reportgw::RecordingAccess access;
    BasicEvaluationContext context{access, &net.gateway, "cell"};

    // NUMHOURS after a run on object i of the package; -1 for a null value.
    double run(const char* package, int i) {
        Filterable object(net.p(package).filterable(i));
        context.initialiseRun(nullptr, &object);
        CvValue v = context.numHours();
        return v.isNull() ? -1 : v.getDouble();
    }
};

TEST_F(ContextTest, HoursOfTheObject) {
    EXPECT_EQ(context.numHours().isNull(), 1);  // before a run
    EXPECT_DOUBLE_EQ(run("cell", 0), 2);
    EXPECT_DOUBLE_EQ(run("cell", 2), -1);             // a null NUMHOURS is a null value, not 0
    EXPECT_DOUBLE_EQ(run("ElementAndTime", 0), 3);    // the mean of 2 and 4
    EXPECT_DOUBLE_EQ(run("ElementAndTime", 2), -1);   // no cells: null
    EXPECT_DOUBLE_EQ(run("cell", 1), 4);
    EXPECT_EQ(messageOf([&] { run("All", 0); }), "BasicEvaluationContext not supported for this entity: All");
    EXPECT_EQ(context.numHours().isNull(), 1);
    // Names are compared exactly.
    BasicEvaluationContext upper(access, &net.gateway, "Cell");
    Filterable cell(net.p("cell").filterable(0));
    EXPECT_EQ(messageOf([&] { upper.initialiseRun(nullptr, &cell); }),
              "BasicEvaluationContext::invalid expression: NUMHOURS :reason: " +
                  std::string(CvExpression("NUMHOURS", nullptr, nullptr).errorString().data()));
}

TEST_F(ContextTest, StateEntriesAndTheNumHoursFunction) {
    CvExpState* state = context.state();
    EXPECT_EQ(state, context.theState());
    auto* entry = dynamic_cast<ReportFunctionAccessState*>(state->find(RWEString(ReportFunctionAccessState::entryName)));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(&entry->access(), &access);
    EXPECT_EQ(state->find(RWEString(CvExpReportEvaluationContext::entryName)),
              static_cast<CvExpReportEvaluationContext*>(&context));
    CvExpression e("NUMHOURS() * 3", nullptr, &net.p("cell"));
    Filterable object(net.p("cell").filterable(1));
    context.initialiseRun(nullptr, &object);
    EXPECT_DOUBLE_EQ(e.evaluate(&object, state).getDouble(), 12.0);
}

TEST_F(ContextTest, ABadExpressionIsReportedAtEveryRunNotAtConstruction) {
    BasicEvaluationContext bad(access, &net.gateway, "nosuch");  // no throw here
    Filterable object(net.p("cell").filterable(0));
    const std::string first = messageOf([&] { bad.initialiseRun(nullptr, &object); });
    EXPECT_EQ(first.rfind("BasicEvaluationContext::invalid expression: NUMHOURS :reason: ", 0), 0u) << first;
    EXPECT_EQ(messageOf([&] { bad.initialiseRun(nullptr, &object); }), first);
    // Without a gateway both texts compile against nothing.
    BasicEvaluationContext none(access, nullptr, "cell");
    EXPECT_NE(messageOf([&] { none.initialiseRun(nullptr, &object); }), "(no exception)");
}

TEST(MorphResolver, CountTypes) {
    PRContextManagerHandle dictionary = bhgw::dictionary();
    struct Case {
        int type;
        int dnEmpty;
        const char* field;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {1, 1, "Sector", "Cell"}, {1, 0, "Sector", "CPF"},     {2, 0, "Cell", "VoiceLAF"}, {3, 0, "x", "CPF"},
        {5, 1, "Cell", "CPF"},    {7, 0, "Cell", "CPF"},       {12, 0, "Sector", "Sector"}, {8, 0, "Cell", "Cell"},
        {20, 0, "Cell", ""},      {21, 1, "Cell", ""},         {0, 0, "Cell", "Cell"},     {22, 0, "Cell", "Cell"},
    };
    for (const Case& c : cases) {
        MorphEntityContextResolver r(dictionary, "3", c.type, c.dnEmpty);
        EXPECT_EQ(std::string(r.morphFieldEntity(c.field).data()), c.expected) << c.type << "/" << c.dnEmpty;
    }
    // The dictionary spells the name; the look-up ignores case.
    MorphEntityContextResolver cpf(dictionary, "3", 4, 0);
    EXPECT_EQ(std::string(cpf.morphFieldEntity("").data()), "CPF");
    MorphEntityContextResolver pcmd(dictionary, "3", 20, 0);
    EXPECT_EQ(pcmd.entityContext("Cell"), nullptr);  // no PCMD: no entity context
}

}  // namespace
