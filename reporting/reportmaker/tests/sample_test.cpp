// The sample's report as scripts/start runs it: the sample's SQL files on the test database,
// the 10:00 rows of MSC1.20040305101500.k9strip in cvd_cell_15, the fx data server over the
// sample's gateway (the cells' instance names) and the report data server over sample/rs.cfg;
// sample/queries/report.xml (the definition writer's text of task 20) through
// scripts/dsquery answers an empty data set and leaves the report in RG_SPOOLDIR and its log
// in RG_LOGS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configurefixture.h"
#include "rundefinitionfixture.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportfielddef.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

const std::string kSource = SOURCE_DIR;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& tokens) {
    for (const auto& [from, to] : tokens)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// Task 20 of sample/reports.sql: the hourly calls and drops per cell (entity 10) on
// 2004-03-05 10:00, as XML, spool and log named relative to the run's folders.
std::string sampleRequest() {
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
    scope->addToHoursInDay(RWDate(5, 3, 2004), 36000, 36000);
    def.setDateTimeScope(scope);
    int ordinal = 0;
    for (const auto& [id, name] : {std::pair{"101", "CALLS"}, std::pair{"102", "DROPS"}})
        def.addReportFieldDef(new ReportFieldDef(ordinal++, name, name, id, name, "10", name, "", "", "", 0, true));
    def.setOutputToXML();
    def.setTaskData("sample_report.log", "sample_report.xml", "", "", 0, 600, 0, 0, "Cell");
    return "<QUERY Type=\"TRG\">" + configtest::dataset(def) + "</QUERY>\n";
}

class SampleReport : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = tvtest::TestDatabase::instance().name().data();
        for (const char* file : {"site.sql", "dictionary.sql", "scenarios.sql", "reports.sql"})
            ASSERT_EQ(psql({"-f", kSource + "/sample/" + file}), "") << file;
        ASSERT_EQ(psql({"-c", "TRUNCATE cvd_cell_15; INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 10:00', 250, 12),"
                              " ('102', '2004-03-05 10:00', 310, 0)"}),
                  "");
        for (const char* folder : {"rg/spool", "rg/log", "fxusers", "rsusers", "All"})
            std::filesystem::create_directories(dir.file(folder));
        // The report gateway's class "All" reads All/All.txt in the server's working folder
        // (scripts/start writes it into the run folder, where the servers run).
        dir.write("All/All.txt", "1\n");
        for (const char* users : {"fxusers", "rsusers"}) {
            const std::string file = dir.write(std::string(users) + "/users",
                                               "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
            ::chmod(file.c_str(), 0600);
        }
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_PLUGIN_DIR", PLUGIN_DIR));
        env.push_back(std::make_unique<tvtest::EnvVar>("RG_SPOOLDIR", dir.file("rg/spool")));
        env.push_back(std::make_unique<tvtest::EnvVar>("RG_LOGS", dir.file("rg/log")));
        env.push_back(std::make_unique<tvtest::EnvVar>("DBSID", db));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD", "s3cret"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD_FILE", std::nullopt));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DEVELOPMENT", std::nullopt));
        env.push_back(std::make_unique<tvtest::EnvVar>("TZ", "UTC"));
    }
    void TearDown() override {
        rs.reset();
        fx.reset();
        fxPort.reset();
        env.clear();
    }
    // psql on the test database; "" or its error.
    std::string psql(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db});
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        return run.status == 0 ? "" : run.err + run.out;
    }
    tvtest::ProgramRun dsquery(int port, const std::string& file) const {
        return tvtest::runProgram({kSource + "/scripts/dsquery", std::to_string(port), file},
                                  tvtest::ProgramOptions{120000, "", false});
    }
    // The sample's file with the tokens scripts/start fills in, into the folder.
    std::string copySample(const std::string& name, const std::string& users) const {
        return dir.write(name, replaced(tvtest::readText(kSource + "/sample/" + name),
                                        {{"@DS_CONFIG_DIR@", dir.str()},
                                         {"@DS_LOG_DIR@", dir.str()},
                                         {"@DS_USER_DIR@", dir.file(users)},
                                         {"@RUN_DB@", db},
                                         {"@DBUSER@", tvtest::envText("DBUSER").data()},
                                         {"@ROOT@", kSource}}));
    }
    std::string logs() const {
        std::string all = tvtest::readText(dir.file("fx.err")) + tvtest::readText(dir.file("rs.err"));
        for (const auto& e : std::filesystem::directory_iterator(dir.str())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("rs.2", 0) == 0 || name.rfind("fx.2", 0) == 0) all += tvtest::readText(e.path().string());
        }
        return all;
    }

    // The fx data server over the sample's gateway (the cells' instance names among it) and
    // the report data server over sample/rs.cfg, its dictionary configured.
    void startServers() {
        copySample("fx.gw", "fxusers");
        const std::string fxConfig = dir.write(
            "fxmin.cfg", "(DATASERVER (CONFIGURATION fx (VALUES (STRING DataService 0) (STRING LogFile " +
                             dir.file("fx") + "))) (GATEWAY " + dir.file("fx.gw") + ") (DB (DATABASE " + db +
                             ") (USER " + std::string(tvtest::envText("DBUSER").data()) +
                             ") (PASSWORD \"******\")) (CLIENTS (DIRECTORY " + dir.file("fxusers") + ") (IDFILE " +
                             dir.file("fxusers/users") + ") (PASSWORD)))");
        fx = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, fxConfig, dir.file("fx.err"));
        ASSERT_GT(fx->port(), 0) << logs();
        fxPort = std::make_unique<tvtest::EnvVar>("FX_DS_PORT", std::to_string(fx->port()));
        copySample("rsqueries.xml", "rsusers");
        const std::string rsConfig = copySample("rs.cfg", "rsusers");
        rs = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, rsConfig, dir.file("rs.err"));
        ASSERT_GT(rs->port(), 0) << logs();
        const tvtest::ProgramRun dd = dsquery(rs->port(), dir.write("dd.xml", "<QUERY Type=\"DD\" Id=\"ddconfigure\"/>"));
        ASSERT_EQ(dd.status, 0) << dd.err << logs();
    }

    std::string db;
    std::unique_ptr<tvtest::EnvVar> fxPort;
    tvtest::ScratchDir dir{tvtest::ScratchDir::Enter};
    tvtest::ScriptLogin login;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::DataServerChild> fx;
    std::unique_ptr<tvtest::DataServerChild> rs;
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
    // The individual rows: cell, hour, calls, drops.
    EXPECT_EQ(rundef::classRows(report, "individual", {0, 1, 3, 4}),
              "101|2004/03/05 10:00:00|250|12,102|2004/03/05 10:00:00|310|0")
        << report;
    const std::string logged = tvtest::readText(dir.file("rg/log/sample_report.log"));
    EXPECT_TRUE(contains(logged, "RUNNING REPORT ID := 20\n")) << logged;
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

}  // namespace
