// The Erlang-B and Poisson functions against the formulas they call, with and without
// offered-load tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "formula/functionnode.h"
#include "functions/trafficfunctions.h"
#include "testing/capture.h"
#include "traffic/gos.h"
#include "traffictest.h"

using ttest::expectFormula;
using ttest::run;

namespace {
namespace EB = GOS::ErlangB;
namespace PO = GOS::Poisson;

// A fresh function table whose offered-load tables come from `tables` (none when null).
void useTables(const char* tables) {
    if (tables)
        setenv("CV_OFFEREDLOAD", tables, 1);
    else
        unsetenv("CV_OFFEREDLOAD");
    CvExpFunctionTable::tidy();
    CvExpFunctionTable table;
}

class TrafficFunctions : public ::testing::Test {
  protected:
    void SetUp() override { useTables(nullptr); }
};

// Offered-load rows for 10 circuits, far from what the formulas answer, so that a result
// shows where it came from: carried 5.00 and 5.10 erlangs are offered 7.00 and 8.00
// (Poisson 9.00 and 10.00); carried 0.00 is offered 0.00.
class TrafficFunctionsWithTables : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = testing::TempDir() + "offeredload.txt";
        std::ofstream(path_) << "10 500 700 900\n10 510 800 1000\n";
        useTables(path_.c_str());
    }
    void TearDown() override {
        std::remove(path_.c_str());
        useTables(nullptr);
    }
    std::string path_;
};
}  // namespace

TEST_F(TrafficFunctions, OfferedTrafficQuestionsAnswerAsTheFormulas) {
    expectFormula("gos(1, 1.0)", EB::offered::GOS(1, 1.0));
    expectFormula("gos(10, 5.0)", EB::offered::GOS(10, 5.0));
    expectFormula("gos(-1, 5.0)", EB::offered::GOS(-1, 5.0));
    expectFormula("gosP(0, 2.0)", PO::offered::GOS(0, 2.0));
    expectFormula("gosP(10, 5.0)", PO::offered::GOS(10, 5.0));
    expectFormula("gosP(3, -1.0)", PO::offered::GOS(3, -1.0));
    expectFormula("circuits(0.2, 1.0)", EB::offered::Circuits(0.2, 1.0));
    expectFormula("circuits(0.0, 1.0)", EB::offered::Circuits(0.0, 1.0));
    expectFormula("circuits(1.5, 1.0)", EB::offered::Circuits(1.5, 1.0));
    expectFormula("circuitsP(0.01, 5.0)", PO::offered::Circuits(0.01, 5.0));
    expectFormula("capacityB(0, 0.02)", EB::offered::Capacity(0, 0.02));
    expectFormula("capacity(0, 0.02)", EB::offered::Capacity(0, 0.02));
    expectFormula("capacity(10, 0.01)", EB::offered::Capacity(10, 0.01));
    expectFormula("capacity(10, 1.5)", EB::offered::Capacity(10, 1.5));
    expectFormula("capacityP(10, 0.01)", PO::offered::Capacity(10, 0.01));
}

TEST_F(TrafficFunctions, KnownAnswers) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {{"gos(1, 1.0)", 0.5},
                          {"gosP(0, 2.0)", 1.0},
                          {"circuits(0.2, 1.0)", 2},
                          {"circuits(0.0, 1.0)", -1},
                          {"capacity(0, 0.02)", -0.98},
                          {"capacityB(0, 0.02)", -0.98},
                          {"offTraffic(10, 9.9995)", 99990.0},
                          {"offTrafficP(10, 9.9995)", -1.0}};
    for (const Case& c : cases) {
        const ttest::Run r = run(c.text);
        EXPECT_NEAR(r.value.getDouble(), c.value, 1e-12) << c.text;
    }
}

// A formula refusing its parameters gives null silently, except for gosCarried.
TEST_F(TrafficFunctions, NullArgumentsAndRefusalsGiveNullSilently) {
    {
        ftest::Stdout tablesMissing;  // the one line made with the offered-load tables
        CvExpFunctionTable::traffic();
    }
    ttest::expectSilentNull(
        {"gos(-1, 5.0)", "gos(nullInt(), 5.0)", "gosP(3, nullFloat())", "circuits(1.5, 1.0)",
         "circuitsP(nullFloat(), 1.0)", "capacity(nullInt(), 0.5)", "capacityP(-2, 0.5)",
         "gosCarriedP(nullInt(), 1.0)", "offTraffic(10, 10.0)", "offTrafficP(10, nullFloat())",
         "requiredCircuits(10, 12.0, 0.01)", "requiredCircuits(10, 5.0, 1.5)"});
}

TEST_F(TrafficFunctions, CarriedTrafficQuestionsAnswerAsTheFormulas) {
    expectFormula("gosCarried(10, 5.0)", EB::carried::GOS(10, 5.0));
    expectFormula("gosCarriedP(10, 5.0)", PO::carried::GOS(10, 5.0));
    expectFormula("offTraffic(10, 5.0)", EB::carried::Offered(10, 5.0));
    expectFormula("offTrafficP(10, 5.0)", PO::carried::Offered(10, 5.0));
    expectFormula("offTraffic(10, 9.9995)", EB::carried::Offered(10, 9.9995));
    expectFormula("offTrafficP(10, 9.9995)", PO::carried::Offered(10, 9.9995));
    const double eb = EB::carried::Offered(10, 5.0).value;
    const double po = PO::carried::Offered(10, 5.0).value;
    expectFormula("requiredCircuits(10, 5.0, 0.01)", EB::offered::Circuits(0.01, eb));
    expectFormula("requiredCircuitsP(10, 5.0, 0.01)", PO::offered::Circuits(0.01, po));
    expectFormula("requiredCircuitsP(10, 5.0, 0.0)", PO::offered::Circuits(0.0, po));
    // The Poisson offered traffic of an almost fully loaded group is -1: no circuits, whatever
    // the design grade of service.
    ASSERT_EQ(PO::carried::Offered(10, 9.9995).value, -1.0);
    EXPECT_EQ(ftest::show(run("requiredCircuitsP(10, 9.9995, 7.5)").value), "INT 0");
}

TEST_F(TrafficFunctions, GosCarriedWarnsWhenTheFormulaRefuses) {
    const ttest::Run r = run("gosCarried(10, 10.0)");
    EXPECT_TRUE(r.value.isNull());
    EXPECT_EQ(r.err,
              std::string("Warning: gosCarried\n") + EB::carried::GOS(10, 10.0).message + "\n");
    const ttest::Run p = run("gosCarriedP(4, -1.0)");
    EXPECT_TRUE(p.value.isNull());
    EXPECT_EQ(p.err,
              std::string("Warning: gosCarriedP\n") + PO::carried::GOS(4, -1.0).message + "\n");
}

// A constant call is computed once, during optimisation: one warning, the null kept.
TEST_F(TrafficFunctions, ConstantCallsAreFoldedAndProtected) {
    tvtest::captureStderr();
    CvExpression e("gosCarried(10, 10.0)");
    ASSERT_TRUE(e.isValid());
    EXPECT_TRUE(e.evaluate(nullptr).isNull());
    EXPECT_TRUE(e.evaluate(nullptr).isNull());
    const std::string err = tvtest::capturedStderr();
    EXPECT_EQ(err.find("Warning: gosCarried"), err.rfind("Warning: gosCarried")) << err;
    EXPECT_NE(err.find("Warning: gosCarried"), std::string::npos);
    ttest::expectFoldedAndProtected(e);
}

TEST_F(TrafficFunctions, ArgumentTypesAreCheckedExactly) {
    ttest::expectRefused({
        {"gos(1.0, 1.0)",
         "Argument Type Mismatch: Function gos(). Integer expected, not DOUBLEfor circuits "
         "argument.\ngos(1.0, 1.0)"},
        {"gosP(1, 1)",
         "Argument Type Mismatch: Function gosP(). FLOAT expected, not INTfor offered "
         "argument.\ngosP(1, 1)"},
        {"capacity(1.0, 0.5)",
         "Argument Type Mismatch: Function capacity(). Expected  INT, not DOUBLE for circuits "
         "argument.\ncapacity(1.0, 0.5)"},
        {"capacityP(1, 1)",
         "Argument Type Mismatch: Function capacityP(). Expected FLOAT, not INT for GOS "
         "argument.\ncapacityP(1, 1)"},
        {"gosCarried(10.0, 5.0)",
         "Argument Type Mismatch for arg(0) in function gosCarried(). Expect INT, not "
         "DOUBLE.\ngosCarried(10.0, 5.0)"},
        {"offTraffic(10, 5)",
         "Argument Type Mismatch for arg(1) in function offTraffic(). Expect DOUBLE, not "
         "INT.\noffTraffic(10, 5)"},
        {"requiredCircuitsP(10, 5.0, 1)",
         "Argument Type Mismatch for arg(2) in function requiredCircuitsP(). Expect DOUBLE, not "
         "INT.\nrequiredCircuitsP(10, 5.0, 1)"},
        {"requiredCircuits(10.0, 5.0, 0.01)",
         "Argument Type Mismatch for arg(0) in function requiredCircuits(). Expect INT, not "
         "DOUBLE.\nrequiredCircuits(10.0, 5.0, 0.01)"},
        {"gos(1)",
         "Invalid number of arguments for function gos(). Expected 2 arguments, not 1.\ngos(1)"},
    });
    // circuits tests no types: integers are read as numbers.
    expectFormula("circuits(1, 5)", EB::offered::Circuits(1.0, 5.0));
}

// The carried-traffic functions read one argument at a time and stop at a null one.
TEST_F(TrafficFunctions, NullFirstArgumentLeavesTheOthersUnevaluated) {
    CvExpRequiredCircuitsFunctionNode call("requiredCircuits", 0);
    auto* circuits = new ttest::Probe("n", INT, CvValue());
    auto* carried = new ttest::Probe("c", DOUBLE, ftest::D(5.0));
    auto* design = new ttest::Probe("d", DOUBLE, ftest::D(0.01));
    ttest::give(call, {circuits, carried, design});
    EXPECT_TRUE(call.evaluate(nullptr, nullptr).isNull());
    EXPECT_EQ(*carried->evaluations_, 0);
    EXPECT_EQ(*design->evaluations_, 0);
    *circuits->value_ = ftest::I(10);
    EXPECT_EQ(call.evaluate(nullptr, nullptr).getInt(),
              EB::offered::Circuits(0.01, EB::carried::Offered(10, 5.0).value).value);
    EXPECT_EQ(*design->evaluations_, 1);
    *design->value_ = CvValue();
    EXPECT_TRUE(call.evaluate(nullptr, nullptr).isNull());
}

// A CvException while a carried-traffic function computes is a warning and null.
TEST_F(TrafficFunctions, ExceptionsWhileComputingBecomeWarnings) {
    const CvValue unreadable(new ttest::ThrowingDouble);
    struct Case {
        CvExpFunctionNode* call;
        int args;
    };
    Case cases[] = {{new CvExpOffTrafficFunctionNode("offTrafficP", 1), 2},
                    {new CvExpGosCarriedFunctionNode("gosCarried", 0), 2},
                    {new CvExpRequiredCircuitsFunctionNode("requiredCircuits", 0), 3}};
    for (Case& c : cases) {
        std::unique_ptr<CvExpFunctionNode> call(c.call);
        auto* circuits = new ttest::Probe("n", INT, ftest::I(10));
        auto* carried = new ttest::Probe("c", DOUBLE, unreadable);
        if (c.args == 3)
            ttest::give(*call, {circuits, carried, new ttest::Probe("d", DOUBLE, ftest::D(0.1))});
        else
            ttest::give(*call, {circuits, carried});
        tvtest::captureStderr();
        EXPECT_TRUE(call->evaluate(nullptr, nullptr).isNull());
        EXPECT_EQ(tvtest::capturedStderr(), std::string("Expression Warning: ") +
                                                call->name().data() + "\nvalue not readable\n");
    }
}

TEST_F(TrafficFunctions, ClassesAndNames) {
    struct Case {
        CvExpFunctionNode* node;
        RWClassID id;
        AttributeType type;
    };
    const Case cases[] = {
        {new CvExpGOSFunctionNode("gosP", true), 603, DOUBLE},
        {new CvExpCircuitsFunctionNode("circuits", 0), 604, INT},
        {new CvExpTrafficOfferedFunctionNode("capacity", 0), 602, DOUBLE},
        {new CvExpGosCarriedFunctionNode("gosCarried", 0), 621, DOUBLE},
        {new CvExpRequiredCircuitsFunctionNode("requiredCircuits", 0), 622, INT},
        {new CvExpOffTrafficFunctionNode("offTraffic", 0), 620, DOUBLE},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CvExpFunctionNode> node(c.node);
        std::unique_ptr<CvExpNode> copy(node->clone());
        EXPECT_EQ(copy->isA(), c.id);
        EXPECT_EQ(copy->returnType(), c.type);
        EXPECT_EQ(static_cast<CvExpFunctionNode&>(*copy).name(), node->name());
        EXPECT_EQ(static_cast<CvExpTrafficFunctionNode&>(*copy).poisson(),
                  static_cast<CvExpTrafficFunctionNode&>(*node).poisson());
    }
}

// With tables loaded, the offered traffic comes from them alone.
TEST_F(TrafficFunctionsWithTables, OfferedTrafficComesFromTheTables) {
    struct Case {
        const char* text;
        const char* value;
    };
    const Case cases[] = {
        {"offTraffic(10, 5.0)", "DOUBLE 7.0"},
        {"offTraffic(10, 5.05)", "DOUBLE 7.5"},
        {"offTrafficP(10, 5.1)", "DOUBLE 10.0"},
        {"offTraffic(10, 2.0)", "DOUBLE 2.0"},  // below the table: the carried traffic
        {"offTraffic(10, 0.0)", "DOUBLE 0.0"},
        {"offTraffic(-1, 5.0)", "null"},
        {"offTraffic(11, 5.0)", "null"},  // no rows for 11 circuits
        {"offTrafficP(10, nullFloat())", "null"},
        {"requiredCircuits(10, 0.0, 5.0)", "INT 0"},  // no traffic: no circuits, any design
        {"requiredCircuitsP(10, 0.0, nullFloat())", "null"},
        {"requiredCircuits(11, 5.0, 0.01)", "null"},
    };
    for (const Case& c : cases) {
        const ttest::Run r = run(c.text);
        ASSERT_TRUE(r.valid) << r.error;
        EXPECT_EQ(ftest::show(r.value), c.value) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
        EXPECT_EQ(r.out, "") << c.text;
    }
    expectFormula("requiredCircuits(10, 5.0, 0.01)", EB::offered::Circuits(0.01, 7.0));
    expectFormula("requiredCircuitsP(10, 5.1, 0.01)", PO::offered::Circuits(0.01, 10.0));
    // The other functions do not consult the tables.
    expectFormula("gosCarried(10, 5.0)", EB::carried::GOS(10, 5.0));
}

TEST_F(TrafficFunctions, WithoutTablesTheFirstLookUpSaysSo) {
    const ttest::Run r = run("offTraffic(10, 5.0)");
    EXPECT_EQ(r.out,
              "Warning! $CV_OFFEREDLOAD not set. Erlang and Poisson offered load calculations "
              "will all return null.\n");
    EXPECT_EQ(run("offTraffic(10, 5.0)").out, "");
}
