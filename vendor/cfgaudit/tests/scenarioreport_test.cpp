// The scenario report base on the private cluster: the scenario header under a fixed clock,
// the control section, the field rules of the row output and its time trace. The program
// runs with TIME_TRACE set to "0".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cfgaudit/scenarioreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/thrown.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

using tvtest::messageOf;

class PlainReport : public HarnexScenarioReport {
  public:
    using HarnexScenarioReport::HarnexScenarioReport;
    void buildReport() override {}
    int open() {
        const int handle = dataManager().openDataStream(reportTitle());
        setCurrentStream(&stream(handle));
        return handle;
    }
};

const char* const kQuerySet =
    "<QUERYSET><QUERY Name=\"Plain\"/>"
    "<QUERY Name=\"ScenarioReportEcpLoadTime\" Select=\"select to_char(load_time, "
    "'YYYY-MM-DD HH24:MI:SS') from hrx_cfg_ecp_load where instance_id = %instance order by "
    "load_time desc\"/>"
    "<QUERY Name=\"Q\" Select=\"select * from (values ('0123', '', 'x', '', '-33.5'), "
    "('7', '110', 'y', 'z', '12.25')) v order by 1\"><FIELDS>"
    "<FIELD Name=\"a\" Quote=\"'\"/><FIELD Name=\"b\" Source=\"NameMap\"/>"
    "<FIELD Name=\"c\" Output=\"False\"/><FIELD Name=\"d\" NullValue=\"-\" Quote=\"'\"/>"
    "<FIELD Name=\"e\" Type=\"Lat\"/></FIELDS></QUERY>"
    "<QUERY Name=\"Six\" Select=\"select 1, 2, 3, 4, 5, 6\"><FIELDS><FIELD Name=\"a\"/>"
    "<FIELD Name=\"b\"/><FIELD Name=\"c\"/><FIELD Name=\"d\"/><FIELD Name=\"e\"/></FIELDS>"
    "</QUERY>"
    "<QUERY Name=\"None\" Select=\"select 1 where false\"><FIELDS><FIELD Name=\"a\"/></FIELDS>"
    "</QUERY>"
    "<QUERY Name=\"ChannelSetBands\" Select=\"select plan_id from vt_channel_plan\"/>"
    "</QUERYSET>";

class ScenarioReportTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useQuerySet(kQuerySet);
        scenario->answers["instanceMapName(110)"] = "ECP one-ten";
        report = std::make_unique<PlainReport>("Plain", *connection, *dm, log);
        handle = report->open();
    }
    void TearDown() override {
        report.reset();
        ReportDb::TearDown();
    }
    std::string sheet() {
        report->currentStream()->flush();
        return tvtest::readText(dm->streamFilename(handle).str());
    }
    // The load time text of an ECP as the test reads it.
    std::string loadTime(int ecp) {
        const auto r = select("select to_char(max(load_time), 'YYYY-MM-DD HH24:MI:SS') from "
                              "hrx_cfg_ecp_load where instance_id = " + std::to_string(ecp));
        return r.empty() ? std::string() : r[0];
    }
    std::unique_ptr<PlainReport> report;
    int handle = -1;
};

TEST_F(ScenarioReportTest, HeaderHasFourLinesWithTheNamesTheClockAndTheEcpLoadTimes) {
    tvtest::FakeClock clock(2004, 3, 5, 14, 7, 9);
    tvtest::TaskNames names;
    names.reportFolder = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters: printed whole
    names.scenarioFolder = "Scen";
    auto info = tvtest::taskInfo(names);
    report->configure(*info);
    EXPECT_EQ(report->scenarioId(), "1");
    dm->populateScenarioInstanceTable("1", "ECP");
    report->CR_RptHeaderEnd = 9;
    report->generateHeader();
    EXPECT_EQ(report->CR_RptHeaderEnd, 4);
    const std::string expected =
        "Telvora Config Report" + std::string(19, ' ') + "Runtime: Fri Mar 05 14:07:09 2004\n"
        "Report Folder:    ABCDEFGHIJKLMNOPQRSTUVWXY     Report Name: Nightly\n"
        "Scenario Folder: Scen" + std::string(16 + 5, ' ') + "Scenario: Network\n"
        "ECP:Date/Time of Data:  102:" + loadTime(102) + "   103:" + loadTime(103) +
        "   110:\n";
    EXPECT_EQ(sheet(), expected);
    EXPECT_EQ(loadTime(102), "2004-03-01 06:00:00") << "the later of two rows";
}

TEST_F(ScenarioReportTest, HeaderWithoutConfigureHasEmptyNamesAndNoEcps) {
    tvtest::FakeClock clock(2004, 3, 5, 14, 7, 9);
    EXPECT_EQ(sheet(), "");
    report->generateHeader();
    EXPECT_EQ(sheet(), "Telvora Config Report" + std::string(19, ' ') +
                           "Runtime: Fri Mar 05 14:07:09 2004\n"
                           "Report Folder:    " + std::string(25, ' ') + "Report Name: \n"
                           "Scenario Folder: " + std::string(25, ' ') + "Scenario: \n"
                           "ECP:Date/Time of Data:  \n");
}

// With the query set's statement for all load times the line is the same as with one
// statement per ECP, and that one statement is the only one sent.
TEST_F(ScenarioReportTest, OneStatementForAllLoadTimesGivesTheSameLine) {
    dm->populateScenarioInstanceTable("1", "ECP");
    const RWEString each = report->getEcpScenarioDetails(false);
    std::string set = kQuerySet;
    set.insert(set.find("</QUERYSET>"),
               "<QUERY Name=\"ScenarioReportEcpLoadTimes\" Select=\"select distinct on "
               "(e.instance_id) e.instance_id, to_char(e.load_time, 'YYYY-MM-DD HH24:MI:SS') from "
               "hrx_cfg_ecp_load e join cvda_scenario_instance_tmp s on s.instance_id = "
               "e.instance_id order by e.instance_id, e.load_time desc\"/>");
    useQuerySet(set);
    const size_t before = connection->requests().size();
    EXPECT_EQ(report->getEcpScenarioDetails(false), each);
    size_t loadStatements = 0;
    for (size_t i = before; i < connection->requests().size(); ++i)
        loadStatements += connection->requests()[i].find("hrx_cfg_ecp_load") != std::string::npos;
    EXPECT_EQ(loadStatements, 1u);
    EXPECT_EQ(each, "102:" + loadTime(102) + "   103:" + loadTime(103) + "   110:");
}

TEST_F(ScenarioReportTest, FullKeyLabelsChangeOnlyTheFirstDash) {
    dm->populateScenarioInstanceTable("3", "ECP");
    EXPECT_EQ(report->getEcpScenarioDetails(true), "2:3:" + loadTime(103));
    EXPECT_EQ(report->getEcpScenarioDetails(false), "103:" + loadTime(103));
}

TEST_F(ScenarioReportTest, HeaderAddCutsAt1023Characters) {
    const std::string data(1500, 'x');
    report->headerAdd("%s", data.c_str());
    EXPECT_EQ(sheet(), data.substr(0, 1023));
}

// A cut piece keeps every line end of the whole piece, so the lines below stay where the
// control section counts them.
TEST_F(ScenarioReportTest, AHeaderPieceCutKeepsItsLineEnds) {
    const std::string data(1500, 'x');
    report->headerAdd("%s\n", data.c_str());
    EXPECT_EQ(sheet(), data.substr(0, 1022) + "\n");
    report->headerAdd("a\n%s\n\n", data.c_str());
    EXPECT_EQ(sheet(), data.substr(0, 1022) + "\n" + "a\n" + data.substr(0, 1023 - 2 - 2) + "\n\n");
    // The line end in the middle of the part cut away is kept too.
    report->headerAdd("%s\n%s", data.c_str(), data.c_str());
    const std::string text = sheet();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_EQ(text.substr(text.size() - 1023), data.substr(0, 1022) + "\n");
}

TEST_F(ScenarioReportTest, ControlSectionAndPostBuild) {
    report->NumIndCols = 7;
    report->NumIndRows = 3;
    report->postBuild();
    EXPECT_EQ(sheet(),
              "_VELL_Control_Information_\nNumIndCols\t7\nNumIndRows\t3\nPageOrient\t2\n"
              "CR_RptHeaderStart\t1\nCR_RptHeaderEnd\t1\nCR_ColHeaderStart\t3\n"
              "CR_ColHeaderEnd\t4\nCR_DataRowStart\t5\nCR_DataColStart\t1\n");
    report->currentStream()->setstate(std::ios::badbit);
    EXPECT_EQ(messageOf([&] { report->postBuild(); }),
              "Unable to write all of the report  - check disk space");
}

TEST_F(ScenarioReportTest, RowsFollowTheFieldRulesAndTheTabGoesByPosition) {
    EXPECT_EQ(report->outputQueryByName("Q", *report->currentStream()), 2);
    EXPECT_EQ(report->NumIndRows, 2);
    const std::string name = "ECP one-ten";
    EXPECT_EQ(sheet(), "'0123\tNot configured\t'-\t33 30  0 S\n"
                       "'7\t" + name + "\t'z\t12 15  0 N\n");

    // From position 2 on: the suppressed field there still leaves the next one's tab.
    RWEStringCollection row;
    row.split("0123||x||-33.5", RWEStringCollection::noStrip, '|');
    const int before = static_cast<int>(sheet().size());
    report->outputXmlFields(dm->query("Q"), row, 2, -1);
    EXPECT_EQ(sheet().substr(before), "\t'-\t33 30  0 S");
    report->outputXmlFields(dm->query("Q"), row, 3, 10);
    EXPECT_EQ(sheet().substr(before), "\t'-\t33 30  0 S'-\t33 30  0 S");
}

TEST_F(ScenarioReportTest, RowWithMoreValuesThanFieldsAndEmptyAnswers) {
    EXPECT_EQ(messageOf([&] { report->outputQueryByName("Six", *report->currentStream()); }),
              "Query definition Six has 5 fields, answer row has 6 values");
    report->NumIndRows = 5;
    EXPECT_EQ(report->outputQueryByName("None", *report->currentStream()), 0);
    EXPECT_EQ(report->NumIndRows, 0);
    EXPECT_EQ(sheet(), "");
}

TEST_F(ScenarioReportTest, TimeTraceLinePerNamedQuery) {
    tvtest::FakeClock clock(2004, 3, 5, 14, 7, 9);
    tvtest::StreamCapture out(tvtest::StreamCapture::Out);
    report->outputQueryByName("None", *report->currentStream());
    report->outputQueryByName("Q", *report->currentStream());
    out.stop();
    EXPECT_EQ(out.text(), "TIME_TRACE: out put query None in: 00:00\n"
                          "TIME_TRACE: out put query Q in: 00:00\n");
}

TEST_F(ScenarioReportTest, EntityColumnsAndChannelSets) {
    execute("CREATE TABLE IF NOT EXISTS vt_channel_plan (plan_id integer)");
    execute("DELETE FROM vt_channel_plan");
    execute("INSERT INTO vt_channel_plan VALUES (1)");
    report->checkChannelSets();
    EXPECT_EQ(sheet(), "");
    execute("DELETE FROM vt_channel_plan");
    EXPECT_EQ(messageOf([&] { report->checkChannelSets(); }), "No Channel Set Plans defined");
    EXPECT_EQ(log.count("No Channel Set Plans defined"), 1u);

    EXPECT_EQ(messageOf([&] { report->getEntity(dm->query("Q")); }),
              "Entity not specified in Scenario Query Q");
    EXPECT_EQ(log.count("Entity not specified in Scenario Query Q"), 1u);
    RWOrdered fields = dm->query("Q")->getNamedElements("FIELDS.FIELD");
    EXPECT_EQ(report->numOutputColumns(fields), 5);
}

}  // namespace
