// The expression language's switches: each one, set, does what it says, and nothing of it
// shows while it is unset.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/functionnode.h"
#include "formula/pdc.h"
#include "formulatest.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "testing/capture.h"
#include "tracelog/trace.h"

namespace {

// Standard output and trace lines written while `action` runs, then what it returns.
std::string outputOf(const std::function<std::string()>& action) {
    tvtest::CaptureStdout out;
    tvtest::CaptureStderr trace;
    const std::string value = action();
    return out.take() + trace.take() + value;
}

class Switches : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
    void SetUp() override {
        cells = model.addCollection("cells");
        cells->addAttribute("traffic", INT);
        cell = Filterable(cells->addObject("c1"));
        runSet.setParameterFromString("Report.Title", "from the run", 0, 1);
        current.setParameterFromString("Report.Title", "from the current set", 0, 1);
        GlobalCurrentConfig = &current;
    }
    void TearDown() override { GlobalCurrentConfig = nullptr; }

    FixtureModel model;
    FixtureCollection* cells = nullptr;
    Filterable cell;
    CVConfiguration runSet{RWEString("run")};
    CVConfiguration current{RWEString("current")};
};

TEST_F(Switches, EachSwitchDoesWhatItSays) {
    const auto compile = [] {
        CvExpression e("1 + 2");
        return std::string();
    };
    const struct Case {
        const char* name;
        std::function<std::string()> action;
        const char* shown;  // in the output with the switch set, and only then
    } cases[] = {
        // Runs ignore their state: parameters come from the process's current set.
        {"CV_EXP_NO_STATE",
         [&] {
             CvExpression e("parameterAsString(\"Report.Title\")");
             CvExpState state(&runSet);
             e.initialiseRun(&state);
             return ftest::show(e.evaluate(&cell));
         },
         "STRING from the current set"},
        {"CV_EXP_BUILD_TRACE", compile, "ParsedExpressionString"},
        {"CV_EXP_STATE_TRACE",
         [] {
             CvExpression e("1 + 2");
             CvExpState state;
             e.initialiseRun(&state);
             return std::string();
         },
         "CV_EXP_STATE_TRACE: State after initialiseRun() on 1 + 2"},
        {"CV_EXP_TOKEN_TRACE", compile, "CvExpTokeniser::build()"},
        {"CV_EXPRESSION_PARSE_TRACE", compile, "loop iteration"},
        {"CV_EXP_PARSER_TRACE", compile, "Parsing: 1 + 2"},
        {"CV_TRACE_PDC_LOOKUP",
         [&] {
             CvExpPDCTable table;
             table.fetchCalcDef(cells, "busyTraffic");
             return std::string();
         },
         "busyTraffic"},
        {"CV_EXP_CACHE_TRACE",
         [&] {
             cells->clearResultCache();
             return std::string();
         },
         "CV_EXP_CACHE_TRACE: Clearing result cache for cells"},
        {"CV_EXP_SPEC_TRACE",
         [&] {
             // The base's answer, which collections without paths of their own give.
             cells->FilterableCollection::generateSpec("noSuchAttribute", nullptr, nullptr, 0, 0,
                                                       0);
             return std::string();
         },
         "noSuchAttribute is not a valid attribute of cells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CvEnvironment variable(c.name);
        variable.putEnv(nullptr);
        const std::string off = outputOf(c.action);
        EXPECT_EQ(off.find(c.shown), std::string::npos) << off;
        variable.putEnv("1");
        const std::string on = outputOf(c.action);
        variable.putEnv(nullptr);
        EXPECT_NE(on.find(c.shown), std::string::npos) << on;
    }
}

}  // namespace
