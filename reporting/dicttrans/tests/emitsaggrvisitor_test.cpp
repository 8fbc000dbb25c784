// The emitted aggregator of a compiled formula: the letter of the first calculated field,
// in pre-order, whose letter is not "U".
#include <gtest/gtest.h>

#include <string>

#include "dicttrans/emitsaggrvisitor.h"
#include "testing/capture.h"
#include "tracelog/trace.h"
#include "udctest.h"

namespace {

class EmitsAggr : public udctest::UdcTest {
  protected:
    EmitsAggr() {
        translator.emits = {{"Cell.calcS", "S"}, {"Cell.calcA", "A"}, {"Cell.calcU", "U"}};
        translator.expansions["Cell!RateS"] = "calcS";
        translator.expansions["Cell!RateA"] = "calcA";
    }

    std::string emitted(const char* formula) {
        auto e = compile(formula);
        EXPECT_TRUE(e->isValid()) << formula << ": " << e->errorString().data();
        EmitsAggrVisitor visitor(translator);
        e->traverse(visitor);
        return visitor.getEmitsAggrTypeString().data();
    }
};

TEST_F(EmitsAggr, FirstCalculatedFieldWithALetterWins) {
    struct Case {
        const char* formula;
        const char* letter;
    };
    const Case cases[] = {
        {"calcS + calcA", "S"},
        {"calcA + calcS", "A"},
        {"[Cell]![RateS] / [Cell]![RateA]", "S"},
        {"[Cell]![Drops] + [Cell]![RateA]", "A"},
        {"[Cell]![Drops] / [Cell]![Calls] + 1", "U"},
        {"drops + abs(calls)", "U"},
        {"calcU", "A"},  // its own letter is "U"; its expansion uses calcA
        {"calcX + calcS", "S"},  // calcX is not in the dictionary
        {"calcX", "U"},
    };
    for (const Case& c : cases) EXPECT_EQ(emitted(c.formula), c.letter) << c.formula;
}

TEST_F(EmitsAggr, SecondTraversalChangesNothing) {
    auto first = compile("calcS");
    auto second = compile("calcA");
    EmitsAggrVisitor visitor(translator);
    EXPECT_EQ(std::string(visitor.getEmitsAggrTypeString().data()), "U");
    first->traverse(visitor);
    second->traverse(visitor);
    EXPECT_EQ(std::string(visitor.getEmitsAggrTypeString().data()), "S");
}

TEST_F(EmitsAggr, TracesWhenSwitchedOn) {
    CvEnvironment trace("CV_EMITS_AGGR_TRACE");
    trace.putEnv("1");
    tvtest::CaptureStderr err;
    EXPECT_EQ(emitted("calcA"), "A");
    err.stop();
    trace.putEnv(nullptr);
    EXPECT_NE(err.text().find("Emits Aggr for Cell.calcA = A"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("EmitsAggrVisitor::visiting()"), std::string::npos);
}

}  // namespace
