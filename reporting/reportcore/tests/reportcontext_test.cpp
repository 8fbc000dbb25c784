// NUMHOURS of the report evaluation context: the expression chosen by the object's
// collection, the null cases, the value before a run and across runs, and the state
// entries the context adds.
#include <gtest/gtest.h>

#include <string>

#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/filterable.h"
#include "kitext/exception.h"
#include "reportcore/reportevaluationcontext.h"
#include "reportcore/reporttabledef.h"
#include "reportfn/reportfunctions.h"
#include "reportgateway.h"
#include "sysutil/nulllog.h"

namespace {

using reportgw::Cell;

// The hours expressions of a table definition over "cell", and a context using them.
struct Context {
    explicit Context(reportgw::Gateway& net)
        : packageHours("NUMHOURS", nullptr, &net.p("cell")),
          allHours("mean(TimeAndElement.cell, NUMHOURS)", nullptr, &net.p("All")),
          teHours("max(cell, NUMHOURS)", nullptr, &net.p("TimeAndElement")),
          etHours("mean(cell, NUMHOURS)", nullptr, &net.p("ElementAndTime")),
          context(&net.p("cell"), "cell", &packageHours, &allHours, &teHours, &etHours, 4) {
        context.init(nullptr, access);
    }
    // NUMHOURS of object i of the package, as a double; -1 for a null value.
    double run(CvPackage& package, int i) {
        Filterable object(package.filterable(i));
        context.initialiseRun(context.theState(), &object);
        CvValue v = context.numHours();
        return v.isNull() ? -1 : v.getDouble();
    }
    CvExpReportFunctionTable table;
    reportgw::RecordingAccess access;
    CvExpression packageHours, allHours, teHours, etHours;
    ReportEvaluationContext context;
};

TEST(ReportContext, HoursByCollection) {
    reportgw::Gateway net({{"1", "1", "0.25", 1, 1}, {"2", "2", "0.75", 1, 1}}, 1, 1, 2);
    Context c(net);
    EXPECT_EQ(c.context.numHours().isNull(), 1);  // before the first run
    EXPECT_DOUBLE_EQ(c.run(net.p("cell"), 0), 0.25);
    EXPECT_DOUBLE_EQ(c.run(net.p("TimeAndElement"), 0), 0.75);  // max
    EXPECT_DOUBLE_EQ(c.run(net.p("ElementAndTime"), 0), 0.5);   // mean
    EXPECT_DOUBLE_EQ(c.run(net.p("All"), 0), 0.5);
    EXPECT_DOUBLE_EQ(c.run(net.p("ElementAndTime"), 1), 0.0);  // no cells: a null mean
    EXPECT_DOUBLE_EQ(c.run(net.p("cell"), 1), 0.75);
}

TEST(ReportContext, AnAggregatesHoursAreThoseOfTheLastRunsObjectHoweverLateOrOftenAsked) {
    reportgw::Gateway net({{"1", "1", "0.25", 1, 1}, {"2", "2", "0.75", 1, 1}}, 1, 1, 2);
    Context c(net);
    Filterable hour(net.p("TimeAndElement").filterable(0));
    Filterable empty(net.p("ElementAndTime").filterable(1));
    Filterable cell(net.p("cell").filterable(0));
    const auto start = [&](Filterable& object) { c.context.initialiseRun(c.context.theState(), &object); };
    const auto hours = [&] { return c.context.numHours().getDouble(); };
    // Runs nobody asks about leave nothing behind: the last run's object counts.
    start(hour);
    start(empty);
    EXPECT_DOUBLE_EQ(hours(), 0.0);
    start(empty);
    start(hour);
    EXPECT_DOUBLE_EQ(hours(), 0.75);
    EXPECT_DOUBLE_EQ(hours(), 0.75);
    // A package object's run after an aggregate's that was never asked about.
    start(hour);
    start(cell);
    EXPECT_DOUBLE_EQ(hours(), 0.25);
    // The end of a run keeps its value.
    start(hour);
    c.context.terminateRun(c.context.theState(), &hour);
    EXPECT_DOUBLE_EQ(hours(), 0.75);
}

TEST(ReportContext, OtherCollectionsAndNullMeansCountZero) {
    reportgw::Gateway net({{"1", "1", "0.25"}}, 2, 1, 1);
    Context c(net);
    // All 2 has no TimeAndElement objects: a null mean.
    EXPECT_DOUBLE_EQ(c.run(net.p("All"), 1), 0.0);
    // A context whose package is named otherwise: "cell" counts as any other collection.
    CvExpression hours("NUMHOURS", nullptr, &net.p("cell"));
    ReportEvaluationContext other(&net.p("cell"), "other", &hours, nullptr, nullptr, nullptr, 1);
    other.init(nullptr, c.access);
    Filterable object(net.p("cell").filterable(0));
    other.initialiseRun(other.theState(), &object);
    EXPECT_DOUBLE_EQ(other.numHours().getDouble(), 0.0);
    // Names are compared byte for byte.
    ReportEvaluationContext upper(&net.p("cell"), "CELL", &hours, nullptr, nullptr, nullptr, 1);
    upper.initialiseRun(upper.theState(), &object);
    EXPECT_DOUBLE_EQ(upper.numHours().getDouble(), 0.0);
}

TEST(ReportContext, ANullPackageValueRaisesAndLeavesNoValue) {
    reportgw::Gateway net({{"1", "1", "0.25"}, {"2", "2", ""}});
    Context c(net);
    EXPECT_DOUBLE_EQ(c.run(net.p("cell"), 0), 0.25);
    try {
        c.run(net.p("cell"), 1);
        FAIL() << "no error";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.what(), "Error evaluating NUMHOURS for package cell");
    }
    EXPECT_EQ(c.context.numHours().isNull(), 1);
}

TEST(ReportContext, ASecondRunReplacesTheValue) {
    reportgw::Gateway net({{"1", "1", "0.25"}, {"2", "2", "0.5"}});
    Context c(net);
    EXPECT_DOUBLE_EQ(c.run(net.p("cell"), 0), 0.25);
    CvValue held = c.context.numHours();  // a value handed out keeps its number
    EXPECT_DOUBLE_EQ(c.run(net.p("cell"), 1), 0.5);
    EXPECT_DOUBLE_EQ(held.getDouble(), 0.25);
    EXPECT_DOUBLE_EQ(c.run(net.p("cell"), 0), 0.25);
    EXPECT_DOUBLE_EQ(c.context.numHours().getDouble(), 0.25);  // the same until the next run
}

TEST(ReportContext, StateEntriesAndTheNumHoursFunction) {
    reportgw::Gateway net({{"1", "1", "0.25"}});
    Context c(net);
    CvExpState* state = c.context.theState();
    auto* entry = dynamic_cast<ReportFunctionAccessState*>(
        state->find(RWEString(ReportFunctionAccessState::entryName)));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(&entry->access(), &c.access);
    EXPECT_EQ(state->find(RWEString(CvExpReportEvaluationContext::entryName)),
              static_cast<CvExpReportEvaluationContext*>(&c.context));

    // A state that has the entry already keeps it; the new one is deleted (no leak).
    reportgw::RecordingAccess second;
    CvExpState given;
    given.add(RWEString(ReportFunctionAccessState::entryName),
              new ReportFunctionAccessState(second), 1);
    ReportEvaluationContext copied(&net.p("cell"), "cell", &c.packageHours, nullptr, nullptr,
                                   nullptr, 1);
    copied.init(&given, c.access);
    auto* kept = dynamic_cast<ReportFunctionAccessState*>(
        copied.theState()->find(RWEString(ReportFunctionAccessState::entryName)));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(&kept->access(), &second);

    // "NUMHOURS()" reads the context through the state.
    CvExpression e("NUMHOURS() * 4", nullptr, &net.p("cell"));
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    Filterable object(net.p("cell").filterable(0));
    c.context.initialiseRun(state, &object);
    EXPECT_DOUBLE_EQ(e.evaluate(&object, state).getDouble(), 1.0);
    CvExpState bare;
    EXPECT_THROW(e.evaluate(&object, &bare), CvException);
}

}  // namespace
