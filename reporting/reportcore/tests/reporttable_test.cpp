// Report tables without a task setting: one part collated on the calling thread (nothing
// queued, no wait), the status questions every 100 objects, keys, rejected rows, equal keys
// in one row, NUMHOURS in a column, and failures that pass straight out.
#include <gtest/gtest.h>

#include <string>

#include "collationtest.h"
#include "kit/thread.h"
#include "perftable/collationdriver.h"
#include "perftable/placeholder.h"

using namespace collationtest;

namespace {

class ReportTable : public ::testing::Test {
  protected:
    CvExpReportFunctionTable functions;
    tvtest::SinkCapture log;
    reportgw::RecordingAccess access;
};

TEST_F(ReportTable, WithoutSettingsOnePartOnTheCallingThread) {
    EXPECT_EQ(PerformCollationDriver::taskCount(), 1);
    reportgw::Gateway net(reportgw::cells(5));
    Definition def(net, log, access);
    tvtest::CaptureStderr err;
    ASSERT_EQ(def.buildTable(nullptr), 1);
    const std::string trace = err.take();
    EXPECT_EQ(rows(*def.tableHandle()->table()), singleThread(net));
    EXPECT_EQ(def.contexts, 1);
    EXPECT_EQ(def.capacities, std::vector<unsigned>{5});
    EXPECT_TRUE(log.messages.empty());  // no wait
    int done = 0;
    EXPECT_EQ(partSizes(trace, done), std::vector<int>{5});
    EXPECT_EQ(done, 1);
}

TEST_F(ReportTable, StatusAskedEveryHundredObjects) {
    for (const auto& [objects, questions] : {std::pair{250, 3}, {100, 1}, {101, 2}, {1, 1}}) {
        reportgw::Gateway net(reportgw::cells(objects));
        Status status;
        Definition def(net, log, access, &status);
        tvtest::CaptureStderr quiet;
        def.buildTable(nullptr);
        EXPECT_EQ(status.calls, questions) << objects;
        EXPECT_FALSE(status.wrongArgument);
    }
}

TEST_F(ReportTable, AnEmptyPackageHasOneEmptyContextAndNoRows) {
    reportgw::Gateway net({});
    Definition def(net, log, access);
    tvtest::CaptureStderr quiet;
    def.buildTable(nullptr);
    EXPECT_EQ(def.contexts, 1);
    EXPECT_EQ(def.capacities, std::vector<unsigned>{0});
    EXPECT_TRUE(rows(*def.tableHandle()->table()).empty());
}

TEST_F(ReportTable, AnObjectWithoutKeyGetsNoRow) {
    reportgw::Gateway net({{"1", "1", "0.25"}, {"", "2", "0.25"}, {"3", "3", "0.25"}});
    Definition def(net, log, access);
    tvtest::CaptureStderr quiet;
    def.buildTable(nullptr);
    const Texts got = rows(*def.tableHandle()->table());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got, singleThread(net));
}

class RefuseOdd : public PerformRowValidator {
  public:
    int isValid(PerformTableDef&, PerformTableRow& row, Filterable*) override {
        return std::stoi(row.keyValue(0).data()) % 2 == 0;
    }
};

TEST_F(ReportTable, RejectedRowsAreCountedAndLeftOut) {
    reportgw::Gateway net(reportgw::cells(5));
    RefuseOdd odd;
    Definition def(net, log, access, nullptr, &odd);
    tvtest::CaptureStderr quiet;
    def.buildTable(nullptr);
    const Texts got = rows(*def.tableHandle()->table());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, 2), "2|");
    EXPECT_EQ(got[1].substr(0, 2), "4|");
    EXPECT_EQ(def.rejectedRowCount(), 3);
}

TEST_F(ReportTable, ObjectsOfOneKeyShareOneRow) {
    const std::vector<Column> columns = {{"tid", "tid", 1}, {"calls", "calls", 0}};
    reportgw::Gateway net(sharedKeys(6, 2), 1, 2);
    Definition def(net, log, access, nullptr, nullptr, columns);
    tvtest::CaptureStderr quiet;
    def.buildTable(nullptr);
    EXPECT_EQ(rows(*def.tableHandle()->table()), (Texts{"1|1|10|", "2|2|20|"}));
    EXPECT_EQ(rows(*def.tableHandle()->table()), singleThread(net, columns));
    EXPECT_TRUE(def.tableHandle()->table()->fetchFirstRow("2", 0).isValid());
}

TEST_F(ReportTable, NumHoursAndReportFunctionsInColumns) {
    access.names[2] = "Net B";
    reportgw::Gateway net({{"2", "4", "0.25"}});
    const std::vector<Column> columns = {{"instance_id", "instance_id", 1},
                                         {"hours", "NUMHOURS() * calls", 0},
                                         {"name", "reportName(instance_id)", 0}};
    Definition def(net, log, access, nullptr, nullptr, columns);
    tvtest::CaptureStderr quiet;
    def.buildTable(nullptr);
    EXPECT_EQ(rows(*def.tableHandle()->table()), (Texts{"2|2|1.0|Net B|"}));
}

TEST_F(ReportTable, AFailureOfTheOnePartPassesOut) {
    reportgw::Gateway net({{"1", "1", "0.25"}, {"2", "2", ""}});
    Definition def(net, log, access);
    tvtest::CaptureStderr quiet;
    try {
        def.buildTable(nullptr);
        FAIL() << "no error";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.what(), "Error evaluating NUMHOURS for package cell");
    }
    EXPECT_TRUE(rows(*def.tableHandle()->table()).empty());  // the part added nothing
}

TEST_F(ReportTable, ABareDefinitionMakesNoContext) {
    reportgw::Gateway net(reportgw::cells(2));
    ReportPerformTableDef def("T", &net.gateway, log, nullptr, nullptr);
    addColumns(def, standardColumns());
    EXPECT_THROW(def.buildTable(nullptr), CvException);
}

}  // namespace
