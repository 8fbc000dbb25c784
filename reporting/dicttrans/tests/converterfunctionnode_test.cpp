// TAvg and TStddev: a call around one counter reference becomes the name of the counter's
// field aggregated over time.
#include <gtest/gtest.h>

#include <string>

#include "dicttrans/converterfunctionnode.h"
#include "formula/functionnode.h"
#include "udctest.h"

namespace {

// The two prototypes live in the real function table while a test runs.
class TimeFunctions : public udctest::UdcTest {
  protected:
    void SetUp() override {
        CvExpFunctionTable built;
        avg = new CvExpConverterFunctionNode("TAvg", &translator, 0);
        stddev = new CvExpConverterFunctionNode("TStddev", &translator, 1);
        ASSERT_EQ(CvExpFunctionTable::add(avg, "Package", "FLOAT TAvg(NUMBER N)",
                                          "Time-based average of N"),
                  1);
        ASSERT_EQ(CvExpFunctionTable::add(stddev, "Package", "FLOAT TStddev(NUMBER N)",
                                          "Time-based standard deviation of N"),
                  1);
        translator.aggregated["Cell!Drops!TAvg"] = "Drops_tavg";
        translator.notPegCounts["Cell!Calls"] = "Calls is not a simple peg count";
    }
    void TearDown() override {
        EXPECT_EQ(CvExpFunctionTable::deRegister("TAvg", avg), 1);
        EXPECT_EQ(CvExpFunctionTable::deRegister("TStddev", stddev), 1);
    }

    CvExpConverterFunctionNode* avg = nullptr;
    CvExpConverterFunctionNode* stddev = nullptr;
};

TEST_F(TimeFunctions, CallBecomesTheAggregatedFieldName) {
    struct Case {
        const char* formula;
        const char* plain;
        const char* decorated;
    };
    const Case cases[] = {
        {"TAvg([Cell]![Drops])", "Drops_tavg", "TAvg(drops)"},
        {"tavg([Cell]![Drops]) / [Cell]![Calls]", "(Drops_tavg / (1.0 * (calls)))",
         "(TAvg(drops) / calls)"},
    };
    for (const Case& c : cases) {
        auto e = compile(c.formula);
        ASSERT_TRUE(e->isValid()) << c.formula << ": " << e->errorString().data();
        EXPECT_EQ(std::string(e->basicAsString().data()), c.plain);
        EXPECT_EQ(std::string(e->asString(1).data()), c.decorated);
    }
    auto e = compile("TAvg([Cell]![Drops])");
    auto* call = dynamic_cast<CvExpConverterFunctionNode*>(e->root());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->isA(), 541);
    EXPECT_EQ(call->nodeType(), 56);
    EXPECT_EQ(call->kind(), 0);
    EXPECT_EQ(call->returnType(), DOUBLE);
    EXPECT_TRUE(call->evaluate(nullptr, nullptr).isNull());
    std::unique_ptr<CvExpNode> copy(call->clone());
    EXPECT_EQ(std::string(copy->basicAsString().data()), "Drops_tavg");
}

TEST_F(TimeFunctions, FailuresNameTheCall) {
    struct Case {
        const char* formula;
        const char* error;
    };
    const Case cases[] = {
        {"TAvg()", "Invalid number of arguments for function TAvg(). Expected 1 argument, not 0.\n"
                   "TAvg()"},
        {"TAvg([Cell]![Drops], [Cell]![Calls])",
         "Invalid number of arguments for function TAvg(). Expected 1 argument, not 2.\n"
         "TAvg([Cell]![Drops], [Cell]![Calls])"},
        {"TAvg(5)",
         "Argument  Mismatch: Function TAvg(). Argument 1 must be in client format "
         "[Entity]![Attribute].\nTAvg(5)"},
        {"TAvg(drops)",
         "Argument  Mismatch: Function TAvg(). Argument 1 must be in client format "
         "[Entity]![Attribute].\nTAvg(drops)"},
        {"TStddev(\"x\")",
         "Argument Type Mismatch: Function TStddev(). NUMBER expected, not STRING.\n"
         "TStddev(\"x\")"},
        {"TAvg([Cell]![Nothing])", "Unable to translate field [Cell]![Nothing]"},
        {"TAvg([Cell]![Calls])", "Calls is not a simple peg count\nTAvg(calls)"},
        {"TStddev([Cell]![Drops])", "No TStddev field for Drops\nTStddev(drops)"},
    };
    for (const Case& c : cases) {
        auto e = compile(c.formula);
        EXPECT_FALSE(e->isValid()) << c.formula;
        EXPECT_EQ(std::string(e->errorString().data()), c.error) << c.formula;
    }
}

}  // namespace
