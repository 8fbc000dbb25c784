// The sample's report as scripts/start runs it: the sample's SQL files on the test database,
// the 10:00 rows of MSC1.20040305101500.k9strip in cvd_cell_15, the fx data server over the
// sample's gateway (the cells' instance names) and the report data server over sample/rs.cfg;
// sample/queries/report.xml (the definition writer's text of task 20) through
// scripts/dsquery answers an empty data set and leaves the report in RG_SPOOLDIR and its log
// in RG_LOGS. The sample's report group runs the same report through rgz.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "configurefixture.h"
#include "rundefinitionfixture.h"
#include "sampleservers.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportfielddef.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using sampletest::kSource;
using sampletest::replaced;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Task 20 of sample/reports.sql: the hourly calls and drops per cell (entity 10) on
// 2004-03-05 10:00 (or the hours of `day` from `first` to `last`), as XML, spool and log
// named relative to the run's folders; withRate: the sample's DropRate as a third field.
std::string sampleRequest(bool withRate = false, const RWDate& day = RWDate(5, 3, 2004), int first = 36000,
                          int last = 36000) {
    configtest::Log log;
    configtest::SourceDef def(log, "20");
    def.setContextId("1");
    def.setEntityId("10");
    def._reportName = "Sample cell traffic";
    def._reportType = "Traffic";
    def._kind = 'B';
    def.setStrategy(2);
    def.setFrequencyId(7);
    def.setFrequency(3600);
    def.setTimeAggregation(TimeAggHour);
    auto* scope = new AbsoluteDateTimeScope("20", 24);
    scope->addToHoursInDay(day, first, last);
    def.setDateTimeScope(scope);
    int ordinal = 0;
    for (const auto& [id, name] : {std::pair{"101", "CALLS"}, std::pair{"102", "DROPS"}, std::pair{"103", "DropRate"}})
        if (withRate || std::string(id) != "103")
            def.addReportFieldDef(new ReportFieldDef(ordinal++, name, name, id, name, "10", name, "", "", "", 0, true));
    def.setOutputToXML();
    def.setTaskData("sample_report.log", "sample_report.xml", "", "", 0, 600, 0, 0, "Cell");
    return "<QUERY Type=\"TRG\">" + configtest::dataset(def) + "</QUERY>\n";
}

class SampleReport : public tvtest::PgTest, protected sampletest::SampleServers {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        prepareSample();
    }
    void TearDown() override { stopServers(); }
};


TEST(SampleRequest, IsTheDefinitionWritersTextOfTask20) {
    const std::string path = kSource + "/sample/queries/report.xml";
    if (std::getenv("TELVORA_WRITE_SAMPLE")) {
        ASSERT_TRUE(tvtest::writeText(path, sampleRequest()));
    }
    EXPECT_EQ(tvtest::readText(path), sampleRequest());
}

TEST_F(SampleReport, TheReportOfTheLoadedRows) {
    startServers();
    if (HasFatalFailure()) return;

    const tvtest::ProgramRun run = dsquery(rs->port(), kSource + "/sample/queries/report.xml");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "<DATASET/>")) << run.out << logs();
    const std::string report = tvtest::readText(dir.file("rg/spool/sample_report.xml"));
    // The individual rows: cell, hour, calls, drops (the hour's sums, doubles).
    EXPECT_EQ(rundef::classRows(report, "individual", {0, 1, 3, 4}),
              "101|2004/03/05 10:00:00|250.0|12.0,102|2004/03/05 10:00:00|310.0|0.0")
        << report;
    const std::string logged = tvtest::readText(dir.file("rg/log/sample_report.log"));
    EXPECT_TRUE(contains(logged, "RUNNING REPORT ID := 20\n")) << logged;
    EXPECT_EQ(rs->stop(), 0) << logs();
    rs.reset();
}

// The report of the quarters of 10:00 with the sample's DropRate: per cell the hour's sums
// and their rate, the summary row the sums of both cells and the rate of those sums (not the
// sum of the cells' rates), as SQL works them out from the rows.
TEST_F(SampleReport, TheDropRateOfTheSummaryIsTheRateOfTheSums) {
    ASSERT_EQ(psql({"-c", "TRUNCATE cvd_cell_15; INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 10:00', 250, 12),"
                          " ('101', '2004-03-05 10:15', 240, 30), ('101', '2004-03-05 10:30', 260, 7),"
                          " ('101', '2004-03-05 10:45', 230, 1), ('102', '2004-03-05 10:00', 310, 0),"
                          " ('102', '2004-03-05 10:15', 320, 2), ('102', '2004-03-05 10:30', 300, 4),"
                          " ('102', '2004-03-05 10:45', 330, 5), ('101', '2004-03-05 11:00', 99, 99)"}),
              "");
    startServers();
    if (HasFatalFailure()) return;
    const tvtest::ProgramRun run = dsquery(rs->port(), dir.write("rate.xml", sampleRequest(true)));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string report = tvtest::readText(dir.file("rg/spool/sample_report.xml"));
    const auto number = [](const std::string& rows, size_t field) {
        std::vector<std::string> cells;
        std::stringstream in(rows);
        for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
        return field < cells.size() ? std::strtod(cells[field].c_str(), nullptr) : -1.0;
    };
    const std::string hour = "date_trunc('hour', tstamp) = '2004-03-05 10:00'";
    for (const char* cell : {"101", "102"}) {
        SCOPED_TRACE(cell);
        std::string row;
        for (const std::string& r : {rundef::classRows(report, "individual", {0, 3, 4, 5})})
            for (size_t at = 0; at != std::string::npos;) {
                const size_t end = r.find(',', at);
                const std::string one = r.substr(at, end == std::string::npos ? end : end - at);
                if (one.rfind(std::string(cell) + "|", 0) == 0) row = one;
                at = end == std::string::npos ? end : end + 1;
            }
        ASSERT_FALSE(row.empty()) << report;
        const std::string where = " FROM cvd_cell_15 WHERE cell_id = '" + std::string(cell) + "' AND " + hour;
        EXPECT_EQ(number(row, 1), std::stod(value("SELECT sum(calls)" + where))) << row;
        EXPECT_EQ(number(row, 2), std::stod(value("SELECT sum(drops)" + where))) << row;
        EXPECT_NEAR(number(row, 3), std::stod(value("SELECT sum(drops)::float8 / sum(calls)" + where)), 1e-12) << row;
    }
    const std::string summary = rundef::classRows(report, "summaryTable", {2, 3, 4});
    const std::string all = " FROM cvd_cell_15 WHERE " + hour;
    EXPECT_EQ(number(summary, 0), std::stod(value("SELECT sum(calls)" + all))) << report;
    EXPECT_EQ(number(summary, 1), std::stod(value("SELECT sum(drops)" + all))) << report;
    EXPECT_NEAR(number(summary, 2), std::stod(value("SELECT sum(drops)::float8 / sum(calls)" + all)), 1e-12) << report;
    EXPECT_EQ(rs->stop(), 0) << logs();
    rs.reset();
}

// The rows (CDATA texts, sorted, comma-joined) of the answer's objects of that class, the
// class attribute in any place of the tag.
std::string objectRows(const std::string& xml, const std::string& cls) {
    std::vector<std::string> rows;
    const std::string mark = "Class=\"" + cls + "\"";
    for (size_t at = xml.find("<OBJECT "); at != std::string::npos; at = xml.find("<OBJECT ", at + 1)) {
        const size_t close = xml.find('>', at);
        if (close == std::string::npos || xml.substr(at, close - at).find(mark) == std::string::npos) continue;
        const size_t start = xml.find("<![CDATA[", close);
        const size_t end = start == std::string::npos ? start : xml.find("]]>", start);
        if (end == std::string::npos) break;
        rows.push_back(xml.substr(start + 9, end - start - 9));
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
}

// The alarm engine's value report of the sample's alarm (cell DROPS at 2004-03-05 10:00, a
// 15-minute period), as its task log shows the request; the task's log file and scenario
// data server are the test's. After the definition comes its GATEWAY query for the classes
// ElementAndTime (the instances) and Cell (the current values), which the answer must hold
// beside the report's own tables. Loaded with the 11:00 period as well, the answer still
// holds one row per cell (the 10:00 values).
TEST_F(SampleReport, TheAlarmEnginesValueReportAnswersItsGatewayClasses) {
    ASSERT_EQ(psql({"-f", kSource + "/sample/alarms.sql"}), "");
    startServers();
    if (HasFatalFailure()) return;
    const std::string request =
        dir.write("valuereport.xml",
                  replaced(tvtest::readText(kSource + "/reporting/reportmaker/tests/valuereport.xml"),
                           {{"@LOG_FILE@", "valuereport.log"},
                            {"@SCENARIO_DS@", std::to_string(fx->port()) + "@localhost"}}));
    struct Case {
        const char* loaded;
    };
    for (const Case& c : {Case{"('101', '2004-03-05 10:00', 250, 12), ('102', '2004-03-05 10:00', 310, 0)"},
                          Case{"('101', '2004-03-05 10:00', 250, 12), ('102', '2004-03-05 10:00', 310, 0),"
                               " ('101', '2004-03-05 11:00', 240, 3), ('102', '2004-03-05 11:00', 300, 1)"}}) {
        SCOPED_TRACE(c.loaded);
        ASSERT_EQ(psql({"-c", std::string("TRUNCATE cvd_cell_15; INSERT INTO cvd_cell_15 VALUES ") + c.loaded}), "");
        const tvtest::ProgramRun run = dsquery(rs->port(), request);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string& answer = run.out;
        EXPECT_FALSE(contains(answer, "<ERROR")) << answer << logs();
        EXPECT_TRUE(contains(answer, "<CLASS Name=\"ElementAndTime\"")) << answer;
        EXPECT_TRUE(contains(answer, "<CLASS Name=\"Cell\"")) << answer;
        // Instance, scenario instance, name, FDN.
        EXPECT_EQ(objectRows(answer, "ElementAndTime"), "101|101|101|Cell=101,102|102|102|Cell=102") << answer;
        // Instance, DROPS, the period's offset from the report time.
        EXPECT_EQ(objectRows(answer, "Cell"), "101|12|0.0,102|0|0.0") << answer;
    }
    EXPECT_EQ(rs->stop(), 0) << logs();
    rs.reset();
}

// Cell ids of the same number ("101" and "0101") are distinct cells with instances of
// their own: the hourly report of task 20 (cells 101 and 102) holds cell 101's own figures
// and the alarm engine's value report of the period answers every cell under its own id,
// as SQL reads them from the rows; rows that share an instance anyway leave only that
// instance out.
TEST_F(SampleReport, CellsOfTheSameNumberStayApart) {
    ASSERT_EQ(psql({"-f", kSource + "/sample/alarms.sql"}), "");
    ASSERT_EQ(
        psql({"-c",
              "TRUNCATE cvd_cell_15; INSERT INTO cvd_cell_15 (cell_id, tstamp, calls, drops) VALUES"
              " ('101', '2004-03-05 10:00', 100, 1), ('0101', '2004-03-05 10:00', 7, 20),"
              " ('102', '2004-03-05 10:00', 310, 0), ('00102', '2004-03-05 10:00', 5, 5)"}),
        "");
    startServers();
    if (HasFatalFailure()) return;
    const auto reference = [&](const std::string& sql) {
        return tvtest::runProgram({"/usr/bin/psql", "-X", "-At", "-d", db, "-c", sql}).out;
    };
    EXPECT_EQ(reference("SELECT count(DISTINCT instance_id) FROM cvd_cell_15"), "4\n");

    const tvtest::ProgramRun run = dsquery(rs->port(), kSource + "/sample/queries/report.xml");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rundef::classRows(tvtest::readText(dir.file("rg/spool/sample_report.xml")),
                                "individual", {0, 1, 3, 4}) +
                  "\n",
              reference("SELECT string_agg(cell_id || '|' || to_char(tstamp, 'YYYY/MM/DD "
                        "HH24:MI:SS') || '|' || to_char(calls, 'FM999999999990.0')"
                        " || '|' || to_char(drops, 'FM999999999990.0'), ',' ORDER BY cell_id) FROM cvd_cell_15"
                        " WHERE cell_id IN "
                        "('101', '102')"))
        << logs();

    const std::string request = dir.write(
        "valuereport.xml",
        replaced(tvtest::readText(kSource + "/reporting/reportmaker/tests/valuereport.xml"),
                 {{"@LOG_FILE@", "valuereport.log"},
                  {"@SCENARIO_DS@", std::to_string(fx->port()) + "@localhost"}}));
    const tvtest::ProgramRun value = dsquery(rs->port(), request);
    EXPECT_EQ(value.status, 0) << value.err;
    EXPECT_FALSE(contains(value.out, "<ERROR")) << value.out << logs();
    // Instance, DROPS, the period's offset: every cell of the period, each under its own id.
    EXPECT_EQ(objectRows(value.out, "Cell") + "\n",
              reference("SELECT string_agg(r, ',' ORDER BY r COLLATE \"C\") FROM (SELECT "
                        "instance_id || '|' || drops"
                        " || '|0.0' AS r FROM cvd_cell_15) c"))
        << value.out;

    // Rows that still share an instance and period (written past the mapping): that
    // instance is left out with its message, the period's other cells are answered.
    ASSERT_EQ(psql({"-c",
                    "ALTER TABLE cvd_cell_15 DISABLE TRIGGER cvd_cell_15_instance;"
                    " UPDATE cvd_cell_15 SET instance_id = 101 WHERE cell_id = '0101';"
                    " ALTER TABLE cvd_cell_15 ENABLE TRIGGER cvd_cell_15_instance"}),
              "");
    const tvtest::ProgramRun shared = dsquery(rs->port(), request);
    EXPECT_EQ(shared.status, 0) << shared.err;
    EXPECT_FALSE(contains(shared.out, "<ERROR")) << shared.out << logs();
    EXPECT_EQ(objectRows(shared.out, "Cell") + "\n",
              reference("SELECT string_agg(r, ',' ORDER BY r COLLATE \"C\") FROM (SELECT "
                        "instance_id || '|' || drops"
                        " || '|0.0' AS r FROM cvd_cell_15 WHERE instance_id <> 101) c"))
        << shared.out;
    EXPECT_TRUE(
        contains(tvtest::readText(dir.file("rg/log/valuereport.log")), "Instance 101 skipped: "))
        << tvtest::readText(dir.file("rg/log/valuereport.log"));
    EXPECT_EQ(rs->stop(), 0) << logs();
    rs.reset();
}

// Under a zone with daylight saving (Chicago, where 2004-04-04 02:00 does not exist on the
// clock) the report engine and the alarm engine's job time keep the database's stamps as
// they are: task 20 over the hours 01:00 to 03:00 of that day holds the 02:00 hour, and the value
// report of the job at 02:00 answers the 02:00 quarter, as SQL reads them from the rows.
TEST_F(SampleReport, TheDaylightSavingGapKeepsItsHourInReportsAndJobs) {
    ASSERT_EQ(psql({"-f", kSource + "/sample/alarms.sql"}), "");
    ASSERT_EQ(
        psql({"-c",
              "UPDATE PM_Calendar SET CalendarDate = '2004-04-04', FirstSeconds = 3600,"
              " LastSeconds = 10800 WHERE Id = 2001;"
              " TRUNCATE cvd_cell_15; INSERT INTO cvd_cell_15 (cell_id, tstamp, calls, drops)"
              " SELECT c, timestamp '2004-04-04 01:00' + h * interval '1 hour', 100 * h + n, h + n"
              " FROM unnest(array['101', '102']) WITH ORDINALITY u (c, n), generate_series(0, 2) "
              "h"}),
        "");
    tvtest::EnvVar zone("TZ", "America/Chicago");
    tvtest::EnvVar rules("CV_ENABLE_DST_RULES", std::nullopt);
    startServers();
    if (HasFatalFailure()) return;
    const auto reference = [&](const std::string& sql) {
        return tvtest::runProgram({"/usr/bin/psql", "-X", "-At", "-d", db, "-c", sql}).out;
    };

    const tvtest::ProgramRun run =
        dsquery(rs->port(), dir.write("dst.xml", sampleRequest(false, RWDate(4, 4, 2004), 3600, 10800)));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rundef::classRows(tvtest::readText(dir.file("rg/spool/sample_report.xml")),
                                "individual", {0, 1, 3, 4}) +
                  "\n",
              reference("SELECT string_agg(cell_id || '|' || to_char(tstamp, 'YYYY/MM/DD "
                        "HH24:MI:SS') || '|' || to_char(calls, 'FM999999999990.0')"
                        " || '|' || to_char(drops, 'FM999999999990.0'), ',' ORDER BY cell_id, tstamp)"
                        " FROM cvd_cell_15"))
        << logs() << tvtest::readText(dir.file("rg/log/sample_report.log"));

    const std::string request = dir.write(
        "dstvalue.xml",
        replaced(tvtest::readText(kSource + "/reporting/reportmaker/tests/valuereport.xml"),
                 {{"@LOG_FILE@", "dstvalue.log"},
                  {"@SCENARIO_DS@", std::to_string(fx->port()) + "@localhost"},
                  {"2004-03-05 10:00:00", "2004-04-04 02:00:00"},
                  {"2004-03-05: 10:00-10:14", "2004-04-04: 02:00-02:14"},
                  {"2004-03-05|36000|36899", "2004-04-04|7200|8099"}}));
    const tvtest::ProgramRun value = dsquery(rs->port(), request);
    EXPECT_EQ(value.status, 0) << value.err;
    EXPECT_EQ(objectRows(value.out, "Cell") + "\n",
              reference("SELECT string_agg(cell_id || '|' || drops || '|0.0', ',' ORDER BY "
                        "cell_id) FROM cvd_cell_15"
                        " WHERE tstamp = '2004-04-04 02:00'"))
        << value.out << logs();
    EXPECT_EQ(rs->stop(), 0) << logs();
    rs.reset();
}

// The blocks of the text report's pages (the report group's spool file): each block's name
// line ("label,name"), its two heading lines, its rows as "hour|calls|drops" in the order
// written, then its totals line as "TOTALS|calls|drops", joined by ";", the numbers written
// as whole numbers where they are whole.
std::vector<std::string> textBlocks(const std::string& report) {
    const auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ',');) out.push_back(field);
        return out;
    };
    const auto number = [](const std::string& text) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end || v != static_cast<double>(static_cast<long long>(v))) return text;
        return std::to_string(static_cast<long long>(v));
    };
    std::vector<std::string> blocks;
    std::string block;
    std::stringstream in(report);
    for (std::string line; std::getline(in, line) && line != "_VELL_CONTROL_INFORMATION_";) {
        const std::vector<std::string> f = fields(line);
        if (line.rfind("PAGE\t", 0) == 0 || line.empty()) continue;
        if (f.size() == 3 && f[0] == "TOTALS") {
            blocks.push_back(block + "TOTALS|" + number(f[1]) + "|" + number(f[2]));
            block.clear();
        } else if (f.size() == 4 && f[0] != "TSTAMP") {
            // The time key, the Date/Hour column, CALLS, DROPS.
            block += f[1] + "|" + number(f[2]) + "|" + number(f[3]) + ";";
        } else {
            block += line + ";";
        }
    }
    return blocks;
}

// The sample's report group (report 20, its job as sample_jobs.schedule_report_group()
// queues it) run by rgz under the task-manager stand-in, its server task sent to the report
// data server: over quarter-hour rows of four cells (one with quarters near 2^31) the text
// report's blocks, one per cell in name order, hold each hour of the scope 08:00 to 10:00 as
// the sum of its four quarters and, below them, the cell's totals over the same quarters, as
// SQL works them out from the rows. The quarters just outside the scope stay out.
TEST_F(SampleReport, TheReportGroupsTextReportHoldsEveryQuarterOfItsHours) {
    ASSERT_EQ(psql({"-f", kSource + "/sample/reportgroup.sql"}), "");
    // Report 20 alone: the group's configuration report runs through vrqrun, which this
    // stand-in task manager does not put on PATH (the running-system tests run it).
    ASSERT_EQ(psql({"-c", "DELETE FROM JOB_GROUP_ITEM WHERE GROUP_ID = 20 AND DOCUMENT_ID = 30"}), "");
    ASSERT_EQ(psql({"-c",
                    "UPDATE PM_Calendar SET CalendarDate = '2004-03-05', FirstSeconds = 28800, LastSeconds = 36000"
                    " WHERE Id = 2001;"
                    " TRUNCATE cvd_cell_15; SELECT setseed(0.5);"
                    " INSERT INTO cvd_cell_15 (cell_id, tstamp, calls, drops)"
                    " SELECT c, timestamp '2004-03-05 07:45' + q * interval '15 minutes', calls, (calls * random() / 25)::int"
                    " FROM (SELECT c, q, CASE WHEN c = '104' THEN 1500000000 + (random() * 600000000)::int"
                    " ELSE (random() * 900)::int END AS calls"
                    " FROM unnest(array['101', '102', '103', '104']) c, generate_series(0, 13) q ORDER BY c, q) r;"
                    " INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id)"
                    " SELECT DISTINCT 12, 10, instance_id FROM cvd_cell_15 ON CONFLICT DO NOTHING"}),
              "");
    startServers();
    if (HasFatalFailure()) return;
    const std::string job = value("SELECT sample_jobs.schedule_report_group()");
    ASSERT_GT(std::atoi(job.c_str()), 0);
    tvtest::EnvVar rsPort("RS_DS_PORT", std::to_string(rs->port()));
    tvtest::EnvVar server("CV_SERVER", "127.0.0.1");
    tvtest::EnvVar pm("CV_PM_PORT", std::nullopt);
    tvtest::EnvVar monitor("CvServiceMonitorPort", std::nullopt);
    // As cvtm starts job type 4 (scripts/rgzsample): the sample's dependency entity.
    tvtest::PythonPeer peer(CVTM_PEER, {"greet", RGZ_PROGRAM, "-scheduleId", "1", "-jobId", job, "-l",
                                        dir.file("rg/log/rgz.log"), "-taskType", "4", "-entityNameForDepend",
                                        "Cell"});
    std::string output;
    EXPECT_EQ(peer.finish(240, &output), 0);
    const std::string rgzLog = tvtest::readText(dir.file("rg/log/rgz.log"));
    EXPECT_TRUE(contains(output, "|4|Report generated.\n")) << output << rgzLog;
    EXPECT_TRUE(contains(output, "FRAME 4 -1|4|Report group done.\n")) << output;
    EXPECT_TRUE(contains(output, "EXIT 0")) << output;
    const std::string spool = value("SELECT f.filename FROM task_filename f JOIN active_task t ON t.task_id = f.taskid"
                                    " WHERE t.job_id = " + job);
    ASSERT_FALSE(spool.empty());
    const std::string report = tvtest::readText(spool);

    // Per cell (the page order is the cells' report names, their ids): its name line (the
    // entity's label and the cell), the headings of its template's fields, its hours of the
    // scope in time order, then its totals over the scope's quarters.
    const std::string heads = value(
        "SELECT 'TSTAMP,Date/Hour,' || string_agg(n.report_header || ' ' || n.report_header2, ',' ORDER BY t.ordinal)"
        " || ';TSTAMP,Date/Hour,' || string_agg(n.report_header, ',' ORDER BY t.ordinal) FROM PM_TemplateField t"
        " JOIN cvd_dict_name n ON n.field_id = t.field_id AND n.namespace_id = 0 WHERE t.templateid = 20");
    const std::string label = value("SELECT entity_name FROM cvn_entity WHERE entity_id = 10");
    const std::string scope = " FROM cvd_cell_15 WHERE tstamp >= '2004-03-05 08:00' AND tstamp < '2004-03-05 11:00'";
    const std::string hours = value(
        "SELECT string_agg(rows, ',' ORDER BY cell_id COLLATE \"C\") FROM (SELECT cell_id, string_agg(to_char(hour,"
        " 'YYYY-MM-DD HH24:MI:SS') || '|' || calls || '|' || drops, ';' ORDER BY hour) AS rows FROM (SELECT cell_id,"
        " date_trunc('hour', tstamp) AS hour, sum(calls) AS calls, sum(drops) AS drops" + scope +
        " GROUP BY cell_id, date_trunc('hour', tstamp)) h GROUP BY cell_id) c");
    const std::string totals = value("SELECT string_agg('TOTALS|' || calls || '|' || drops, ',' ORDER BY cell_id"
                                     " COLLATE \"C\") FROM (SELECT cell_id, sum(calls) AS calls, sum(drops) AS drops" +
                                     scope + " GROUP BY cell_id) t");
    std::vector<std::string> want;
    std::stringstream hourRows(hours), totalRows(totals);
    std::stringstream cells(value("SELECT string_agg(cell_id, ',' ORDER BY cell_id COLLATE \"C\") FROM (SELECT DISTINCT cell_id" +
                                  scope + ") c"));
    for (std::string cell, hour, total; std::getline(cells, cell, ',') && std::getline(hourRows, hour, ',') &&
                                        std::getline(totalRows, total, ',');)
        want.push_back(label + "," + cell + ";" + heads + ";" + hour + ";" + total);
    ASSERT_EQ(want.size(), 4u) << hours << "\n" << totals;
    EXPECT_EQ(textBlocks(report), want) << report << logs();
}

}  // namespace
