// UDREnv's runs on the private cluster, through a dataserver child (DB over the test
// database, GATEWAY with the instance names, DD with the dictionary manager, UDR with the
// built udrmaker.so.1) and the process-manager stand-in: the definition processing driven
// directly, the end-to-end UDR query, and the failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbext/hierarchysqltable.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "reportdefs/reportoutputoptions.h"
#include "testing/capture.h"
#include "testing/cvpm.h"
#include "testing/dspair.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "testing/socket.h"
#include "udrenvfixture.h"
#include "udrmaker/udrhierarchymanager.h"

using udrenvtest::SourceDef;

namespace {

const char* const kPassword = "s3cret";

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class RunEnv : public UDREnv {
  public:
    using UDREnv::_reportType;
};

class UdrRun : public udrenvtest::UdrEnvDb {
  protected:
    void SetUp() override {
        UdrEnvDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        for (const char* folder : {"spool", "log", "users", "home", "Config"})
            std::filesystem::create_directories(dir.file(folder));
        port = tvtest::freeTcpPort();
        ASSERT_GT(port, 0);
        database = tvtest::TestDatabase::instance().name().data();
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD", kPassword));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD_FILE", std::nullopt));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_PLUGIN_DIR", PLUGIN_DIR));
        env.push_back(std::make_unique<tvtest::EnvVar>("FX_DS_PORT", std::to_string(port)));
        env.push_back(std::make_unique<tvtest::EnvVar>("RG_SPOOLDIR", dir.file("spool")));
        env.push_back(std::make_unique<tvtest::EnvVar>("RG_LOGS", dir.file("log")));
        env.push_back(std::make_unique<tvtest::EnvVar>("DBSID", database));
        env.push_back(std::make_unique<tvtest::EnvVar>("TELVORA_HOME", dir.file("home")));
        env.push_back(std::make_unique<tvtest::EnvVar>("PM_PORT", std::nullopt));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_PM_PORT", std::nullopt));
        for (const char* sql :
             {"DELETE FROM task_filename", "DELETE FROM rg_data_depend",
              "INSERT INTO pm_dtscope (id, scopetype, includecurrent, includeholidays, "
              "holidaysonly, sundays,"
              " mondays, tuesdays, wednesdays, thursdays, fridays, saturdays, timeunit, "
              "howmanyunits) VALUES"
              " (3, 'R', 'N', 'Y', 'N', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'D', 1)",
              "INSERT INTO rg_tasklist (id, dtscopeid) VALUES (41, 3), (42, 3), (43, 3)",
              "INSERT INTO active_task (task_id, job_id) VALUES (41, 420), (42, 420), (43, 420)",
              "INSERT INTO active_job (job_id, job_time) VALUES (420, '2024-03-06 10:30')",
              "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, "
              "localkey) VALUES"
              " (101, 1, 3, 'MSC1/101', '101'), (102, 1, 3, 'MSC1/102', '102')",
              "INSERT INTO udr_cell VALUES ('2024-03-05 10:00', 101, 250, 12, 'a', '2024-03-05 "
              "10:00'),"
              " ('2024-03-05 11:00', 102, 310, 0, 'b', '2024-03-05 09:00'),"
              " ('2024-03-07 10:00', 101, 999, 9, 'c', '2024-03-07 10:00')",
              "DROP TABLE IF EXISTS gw_cell",
              "CREATE TABLE gw_cell (id integer, name text, localid text)",
              "INSERT INTO gw_cell VALUES (101, 'CELL-101', '101'), (102, NULL, '102')"})
            run(sql);
        configureDictionary();
    }
    void TearDown() override {
        server.reset();
        cvpm.reset();
        env.clear();
        login.reset();
        UdrEnvDb::TearDown();
    }

    // The stand-in process manager; PM_PORT names it for the address check.
    void startCvpm(const std::vector<std::string>& args = {}) {
        cvpm = std::make_unique<tvtest::FakeCvpm>(args);
        pmPort = std::make_unique<tvtest::EnvVar>("PM_PORT", cvpm->port());
    }
    void startServer() {
        const std::string users = dir.file("users");
        dir.write("users/ids", "(CLIENTS (CLIENT system (Password \"" + std::string(kPassword) +
                                   "\") (UserType admin)))\n");
        ::chmod(dir.file("users/ids").c_str(), 0600);
        dir.write("stored.xml", "<QUERIES><QUERY Type=\"DD\" Id=\"cfg\"/></QUERIES>");
        const std::string login =
            "SID=\"" + database + "\" User=\"" + tvtest::envText("DBUSER").data() + "\"";
        dir.write(
            "gateway.xml",
            "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Cell\"><DATAMEMBER "
            "Name=\"Id\" "
            "Type=\"INT\"/><DATAMEMBER Name=\"Name\" Type=\"STRING\"/><DATAMEMBER Name=\"LocalId\" "
            "Type=\"STRING\"/><INDEX Name=\"byId\" Method=\"hashed\" "
            "Constraint=\"unique\"><DATAMEMBER "
            "Name=\"Id\"/></INDEX></CLASS></SCHEMA><REPOSITORY Type=\"DATABASE\"><CLASS "
            "Name=\"Cell\" " +
                login +
                " Condition=\"FROM gw_cell ORDER BY id\"><DATAMEMBER Name=\"Id\"/><DATAMEMBER "
                "Name=\"Name\"/><DATAMEMBER "
                "Name=\"LocalId\"/></CLASS></REPOSITORY></DATASET></RESPONSE>");
        const std::string config = dir.write(
            "ds.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (STRING LogFile " +
                          dir.file("ds") + "))) (DB (DATABASE " + database + ") (USER " +
                          tvtest::envText("DBUSER").data() + ") (PASSWORD \"******\")) (GATEWAY " +
                          dir.file("gateway.xml") + ") (DD) (UDR) (QUERYFILE " +
                          dir.file("stored.xml") + ") (CLIENTS (DIRECTORY " + users + ") (IDFILE " +
                          users + "/ids) (PASSWORD)))");
        server = std::make_unique<tvtest::DataServerChild>(
            DATASERVER_PROGRAM, config, dir.file("ds.err"), std::to_string(port));
        ASSERT_EQ(server->port(), port) << tvtest::readText(dir.file("ds.err"));
        ASSERT_EQ(ask("<QUERY Type=\"DD\" Id=\"cfg\"/>").find("ERROR"), std::string::npos);
    }
    std::string address() const { return std::to_string(port) + "@127.0.0.1"; }
    // One request on a connection of its own; an ERROR answer as its element's text.
    std::string ask(const std::string& request, int timeoutMs = 120000) {
        tvtest::SinkCapture sink;
        try {
            DSConnection c(address().c_str(), timeoutMs, sink, 1);
            const std::unique_ptr<CvXMLElement> answer(c.runQuery(RWEString(request.c_str())));
            if (!answer) return "(none)";
            // The answered element inside the server's RESPONSE.
            int at = 0;
            const CvXMLElement* inner =
                answer->getNodeName() == "RESPONSE" ? answer->getElement(at) : answer.get();
            if (!inner) return "(empty)";
            std::string text = CvXMLio::writeToString(inner).data();
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        } catch (const CvException& e) {
            return std::string("<ERROR Message=\"") + (e.why() ? e.why() : "") + "\"/>";
        }
    }

    // The definition of task `id`: Calls and Drops shown, Stamp hidden and sorted.
    std::unique_ptr<SourceDef> definition(int id, const char* depend = "Cell", bool fields = true) {
        auto def = std::make_unique<SourceDef>(log, std::to_string(id).c_str());
        def->_reportType = "UDR";
        def->_reportName = ("Cells " + std::to_string(id)).c_str();
        def->setContextId("1");
        def->setScenarioId("2");
        def->setTaskData(("r" + std::to_string(id) + ".log").c_str(),
                         ("r" + std::to_string(id) + ".csv").c_str(),
                         cvpm ? cvpm->address().c_str() : "", address().c_str(), 0, 60, 0, 30,
                         depend);
        def->_outputOptions.delimiter = ",";
        if (!fields) return def;
        def->field(1, "3", "Calls", 0, true, "Calls", "count");
        def->field(2, "3", "Drops", 0, true, "Drops", "count");
        def->field(3, "3", "Stamp", 1, false, "Stamp", "");
        return def;
    }
    std::string text(const std::string& name) { return tvtest::readText(dir.file(name)); }
    std::vector<std::string> taskRows(int task) {
        const std::string t = std::to_string(task);
        return column("SELECT 'dtscope' FROM rg_dtscope WHERE task_id = " + t +
                      " UNION ALL SELECT 'scenario' FROM rg_scenario WHERE task_id = " + t);
    }

    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::ScriptLogin> login;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::EnvVar> pmPort;
    std::unique_ptr<tvtest::FakeCvpm> cvpm;
    std::unique_ptr<tvtest::DataServerChild> server;
    std::string database;
    int port = 0;
};

// Task 42 through the data server: the spool file with its headings, rows and control
// section, the dependency records at the stand-in, and no task rows left.
TEST_F(UdrRun, EndToEndThroughTheDataServer) {
    startCvpm();
    startServer();
    auto def = definition(42);
    def->_attributes.add("HeadNote", "Top");
    def->_attributes.add("HeadNote", "a<b");
    run("INSERT INTO task_filename (id, filename, taskid) VALUES (1, '" +
        dir.file("spool/r42.csv") + "', 42)");
    EXPECT_EQ(ask(udrenvtest::requestText(*def)), "<DATASET/>");

    const std::string spool = text("spool/r42.csv");
    const std::string expected =
        "Calls,Drops\ncount,count\n310,0\n250,12\n\n\n_VELL_CONTROL_INFORMATION_\n"
        "rptname\tCells "
        "42\nusrMacro\t\ntoScreen\t0\ntoPrint\t0\ntoFile\t0\nsDirName\t\nsFileName\t\n"
        "iFileFormat\t0\nexcelFormat\t0\nOrientation\t\nReduction\t\nManRedRatio\t";
    EXPECT_EQ(spool.substr(0, expected.size()), expected) << spool;
    EXPECT_TRUE(
        contains(spool,
                 "\nXML\t<ReportSettings><AttributeCollection><ReportAttribute name=\"HeadNote\">"
                 "<Item>Top</Item><Item>a&lt;b</Item></ReportAttribute></AttributeCollection>"
                 "</ReportSettings>\n_VELL_CONTROL_INFORMATION_\n"))
        << spool;
    // The 16 settings in their order between the two markers.
    const size_t open = spool.find("_VELL_CONTROL_INFORMATION_\n");
    const size_t close = spool.rfind("_VELL_CONTROL_INFORMATION_\n");
    ASSERT_LT(open, close) << spool;
    std::vector<std::string> names;
    for (size_t at = open + 27; at < close; at = spool.find('\n', at) + 1)
        names.push_back(spool.substr(at, spool.find('\t', at) - at));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "rptname", "usrMacro", "toScreen", "toPrint", "toFile", "sDirName",
                         "sFileName", "iFileFormat", "excelFormat", "Orientation", "Reduction",
                         "ManRedRatio", "PagesWide", "PagesTall", "reqdate", "XML"}));
    EXPECT_EQ(close + 27, spool.size()) << spool;

    std::string output;
    const std::vector<tvtest::CvpmFrame> frames = cvpm->frames(&output);
    ASSERT_FALSE(frames.empty()) << output;
    EXPECT_EQ(frames.front().text.rfind("<CONNECT", 0), 0u) << frames.front().text;
    EXPECT_TRUE(contains(frames.front().text, "TaskId=\"42\"")) << frames.front().text;
    EXPECT_TRUE(contains(output, "Cells 42")) << output;
    EXPECT_TRUE(contains(
        output,
        "RECORD [\"42\", \"MSC1/101\", \"1975/01/01 00:00:00\", \"2037/01/01 00:00:00\", \"7\"]"))
        << output;
    EXPECT_TRUE(contains(
        output,
        "RECORD [\"42\", \"MSC1/102\", \"1975/01/01 00:00:00\", \"2037/01/01 00:00:00\", \"7\"]"))
        << output;
    EXPECT_TRUE(contains(frames.back().text, "clearDataDepend") ||
                contains(frames[frames.size() > 1 ? frames.size() - 2 : 0].text, "clearDataDepend"))
        << output;
    EXPECT_TRUE(taskRows(42).empty());
    EXPECT_EQ(column("SELECT sizeinbytes FROM task_filename WHERE id = 1"),
              std::vector<std::string>{std::to_string(spool.size())});
    const std::string reportLog = text("log/r42.log");
    EXPECT_TRUE(contains(reportLog, "UDR report generation finished")) << reportLog;
    EXPECT_TRUE(contains(reportLog, "Report written to: " + dir.file("spool/r42.csv")))
        << reportLog;
}

// A spool "-" is answered with no element and written as the file "-" of the spool folder,
// never in the data server's working folder.
TEST_F(UdrRun, TheSpoolDashIsAFileOfTheSpoolFolder) {
    startCvpm();
    startServer();
    auto def = definition(42);
    def->setTaskData("r42.log", "-", cvpm->address().c_str(), address().c_str(), 0, 60, 0, 30,
                     "Cell");
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_FALSE(contains(answer, "DATASET")) << answer;
    EXPECT_FALSE(contains(answer, "ERROR")) << answer;
    const std::string spool = text("spool/-");
    EXPECT_EQ(spool.rfind("Calls,Drops\ncount,count\n310,0\n250,12\n", 0), 0u) << spool;
    cvpm->frames();
}

// A field of entity 77, which the report's context lacks: ERROR, the reason logged, no
// task rows.
TEST_F(UdrRun, AnEntityOutsideTheContextIsAnsweredAsAnError) {
    startServer();
    auto def = definition(42);
    def->field(4, "77", "Calls");
    EXPECT_EQ(ask(udrenvtest::requestText(*def)),
              "<ERROR Message=\"Field Entity not defined in entity context: 77\"/>");
    EXPECT_TRUE(contains(text("log/r42.log"),
                         "REASONTEXT:42:Field Entity not defined in entity context: 77\n"));
    EXPECT_TRUE(taskRows(42).empty());
}

// The run driven directly: the dictionary of this process, the data server for the run's
// connection.
class DirectRun : public UdrRun {
  protected:
    void startup(RunEnv& env, const ReportDef& def) {
        RWEString error;
        ASSERT_EQ(env.startup(*udrenvtest::request(def), error), 1) << error;
    }
};

TEST_F(DirectRun, JoinRowsByReportType) {
    startServer();
    run("DELETE FROM cvd_udr_joins");
    run("INSERT INTO cvd_udr_joins VALUES ('9999', 'rg_dtscope', NULL, NULL, NULL, NULL, 1),"
        " ('60', 'HRX_PCMD_MSG', '9999', 'rg_dtscope', 'tstamp', 'tstamp', 1),"
        " ('61', 'HRX_PCMD_FAIL', '60', 'HRX_PCMD_MSG', 'call_id', 'call_id', 1),"
        " ('3', 'udr_cell', '9999', 'rg_dtscope', 'tstamp', 'tstamp', 2),"
        " ('3', 'udr_cell', '9999', 'rg_dtscope', 'instance_id', 'instance_id', 1)");
    const struct {
        const char* type;
        const char* objects;
        size_t tables;
    } cases[] = {{"PCMD Message", "UDR table hierarchy objects: 2\n", 3},
                 {"UDR", "UDR table hierarchy objects: 5\n", 4},
                 {"CPFail Message", "UDR table hierarchy objects: 0\n", 0},
                 {"pcmd message", "UDR table hierarchy objects: 5\n", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        RunEnv env;
        startup(env, *definition(42));
        env._reportType = c.type;
        env.getDBTableHierarchy();
        EXPECT_TRUE(contains(text("log/r42.log"), c.objects)) << text("log/r42.log");
        EXPECT_EQ(env.hierarchyManager()->tables().size(), c.tables);
        if (std::string(c.type) == "UDR") {
            // field_seq 1 and 2 are the join's first and second pair.
            const std::string where =
                env.hierarchyManager()->findTable("udr_cell", "3")->whereClause().data();
            const size_t first = where.find("instance_id");
            ASSERT_NE(first, std::string::npos) << where;
            EXPECT_LT(first, where.find("tstamp")) << where;
        }
        std::filesystem::remove(dir.file("log/r42.log"));
    }
}

// The service-node hierarchy decides the dependency entity; the first counted field decides.
TEST_F(DirectRun, TheParentEntityOfTheDependency) {
    startServer();
    {
        RunEnv env;
        auto def = definition(42, "ECP", false);
        def->field(1, "31", "Load");
        def->field(2, "3", "Calls");
        startup(env, *def);
        env.getDBTableHierarchy();
        env.processReportDef();
        EXPECT_EQ(env.entityNameForDepend(), "ServiceNode");
        EXPECT_EQ(UDREnv::serviceNodeEntities(), (std::vector<RWEString>{"30", "31"}));
    }
    {
        RunEnv env;
        auto def = definition(42, "ECP", false);
        def->field(1, "3", "Calls");
        def->field(2, "31", "Load");
        startup(env, *def);
        env.getDBTableHierarchy();
        EXPECT_EQ(tvtest::messageOf([&] { env.processReportDef(); }),
                  "Uncommon parent entities in report definition");
    }
}

// A "timstrin" field: timstrin without sort or criteria, a hidden mtstamp with both.
TEST_F(DirectRun, TheTimeStringFieldBecomesTwoColumns) {
    startServer();
    RunEnv env;
    auto def = definition(42, "Cell", false);
    def->field(1, "3", "Calls");
    def->field(2, "3", "Stamp", 1, true)->addCriteria("> 'a'", 0);
    startup(env, *def);
    env.getDBTableHierarchy();
    env.processReportDef();
    UDRHierarchyManager& m = *env.hierarchyManager();
    EXPECT_EQ(std::string(m.fields().data()), "  udr_cell3.calls,\n  udr_cell3.timstrin");
    EXPECT_EQ(std::string(m.sorts().data()), "  udr_cell3.mtstamp ASC");
    EXPECT_TRUE(contains(m.criteriaSQL().data(), "udr_cell3.mtstamp")) << m.criteriaSQL();
    EXPECT_FALSE(contains(m.criteriaSQL().data(), "timstrin")) << m.criteriaSQL();
    EXPECT_EQ(std::string(env.headingLine1().concat(',').data()), "h,h");
}

// Message reports: the sort of their first field by the definition's sort setting.
TEST_F(DirectRun, TheMessageReportSortSetting) {
    startServer();
    dir.write("Config/QueryDefMessage.xml",
              "<QUERYSET><QUERY Name=\"CPFail Message\"/></QUERYSET>");
    const struct {
        const char* setting;
        const char* sorts;
    } cases[] = {
        {"A", "  udr_cell3.calls ASC"},
        {"D", "  udr_cell3.calls DESC"},
        {"", "  udr_cell3.calls DESC"},
        {"T", "  udr_cell3.drops DESC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        RunEnv env;
        auto def = definition(42, "Cell", false);
        def->_reportType = "CPFail Message";
        def->_sumSortType = c.setting;
        def->field(1, "3", "Calls");
        def->field(2, "3", "Drops", 2);
        startup(env, *def);
        UDRHierarchyManager& m = *env.hierarchyManager();
        m.noteRelation("9999", "rg_dtscope", "", "", "", "", 0);
        m.noteRelation("3", "udr_cell", "9999", "rg_dtscope", "tstamp", "tstamp", 0);
        env.processReportDef();
        EXPECT_EQ(std::string(m.sorts().data()), c.sorts);
    }
}

// The failure-rate summaries of "PCMD Message" reports need a shown "cfc" field with
// criteria that do not mention SMS.
TEST_F(DirectRun, TheFailureRateSummaryRules) {
    startServer();
    dir.write("Config/QueryDefMessage.xml", "<QUERYSET><QUERY Name=\"PCMD Message\"/></QUERYSET>");
    const char* const none =
        "For PCMD Failure Rate Summary Reports Template must contain the \"cfc\" field with a "
        "criteria definition.";
    const struct {
        bool shown;
        const char* criteria;  // null: none
        const char* message;
    } cases[] = {
        {true, nullptr, none},
        {false, "= 3", none},
        {true, "in ('SMS', 'X')",
         "For PCMD Failure Rate Summary Reports the \"cfc\" field must not contain any SMS "
         "criteria."},
        {true, "= 3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RunEnv env;
        auto def = definition(42, "Cell", false);
        def->_reportType = "PCMD Message";
        def->_doSummary = 1;
        def->setReportKind("R");
        ReportFieldDef* cfc = def->field(1, "3", "Cfc", 0, c.shown);
        if (c.criteria) cfc->addCriteria(c.criteria, 0);
        startup(env, *def);
        EXPECT_TRUE(env.failureRate());
        UDRHierarchyManager& m = *env.hierarchyManager();
        m.noteRelation("9999", "rg_dtscope", "", "", "", "", 0);
        m.noteRelation("3", "udr_cell", "9999", "rg_dtscope", "tstamp", "tstamp", 0);
        EXPECT_EQ(tvtest::messageOf([&] { env.processReportDef(); }, ""), c.message);
        EXPECT_EQ(env.headingLine1().entries(), 0u);
    }
}

// The stand-in answers blocked throughout a shortened wait.
TEST_F(DirectRun, LoadsThatDoNotFinishGiveUp) {
    startCvpm({"<RESPONSE Result=\"OK\" Blocked=\"2\"/>"});
    startServer();
    RunEnv env;
    startup(env, *definition(42));
    env.setDataLoadWait(1);
    env.getDBTableHierarchy();
    env.processReportDef();
    env.trimHierarchy();
    EXPECT_EQ(tvtest::messageOf([&] { env.generateReport(); }),
              "Loaders are taking too long to complete. Giving up.");
    EXPECT_FALSE(std::filesystem::exists(dir.file("spool/r42.csv")));
}

// An entity name the dictionary does not know fails before any statement.
TEST_F(DirectRun, AnUnknownDependencyEntity) {
    startCvpm();
    startServer();
    RunEnv env;
    startup(env, *definition(42, "ECP"));
    env.getDBTableHierarchy();
    env.processReportDef();
    env.trimHierarchy();
    EXPECT_EQ(tvtest::messageOf([&] { env.generateReport(); }),
              "No object found for date-time data dependency entity: \"ECP\"");
    EXPECT_TRUE(taskRows(42).empty());
}

// The spool cannot be opened: a folder took its name after the start-up.
TEST_F(DirectRun, ASpoolThatCannotBeWritten) {
    startCvpm();
    startServer();
    RunEnv env;
    startup(env, *definition(42));
    std::filesystem::create_directories(dir.file("spool/r42.csv"));
    env.getDBTableHierarchy();
    env.processReportDef();
    env.trimHierarchy();
    EXPECT_EQ(tvtest::messageOf([&] { env.generateReport(); }),
              "Couldn't write to spool file: " + dir.file("spool/r42.csv"));
}

}  // namespace

namespace {

// Counts the calls of cv_network.get_entity: the function replaced in this program's
// database by a form that advances a sequence (outside every transaction) on each call.
void countEntityLookups(const std::function<void(const std::string&)>& run) {
    run("DROP SEQUENCE IF EXISTS udr_get_entity_calls");
    run("CREATE SEQUENCE udr_get_entity_calls");
    run("CREATE OR REPLACE FUNCTION cv_network.get_entity(p_name varchar) RETURNS integer LANGUAGE "
        "plpgsql"
        " VOLATILE AS $$ BEGIN PERFORM nextval('udr_get_entity_calls');"
        " RETURN (SELECT min(e.entity_id) FROM cvn_entity e WHERE e.entity_name = p_name); END $$");
}

const char* const kServiceNodeQuery =
    "with recursive sn (entity_id) as (select entity_id from cvn_entity_context"
    " where entity_id = cv_network.get_entity('ServiceNode')"
    " union select c.entity_id from cvn_entity_context c join sn on c.parent_entity_id = "
    "sn.entity_id)"
    " select distinct entity_id from sn";

// Three UDR queries at once on one data server; task 43 fails in its definition.
TEST_F(UdrRun, ThreeQueriesAtOnce) {
    countEntityLookups([this](const std::string& sql) { run(sql); });
    startCvpm({"--clients", "2"});
    startServer();
    auto d41 = definition(41, "Cell", false);
    d41->field(1, "3", "Calls", 0, true, "Calls", "count");
    d41->field(2, "3", "Stamp", 1, false, "Stamp", "");
    auto d42 = definition(42);
    auto d43 = definition(43);
    d43->field(4, "77", "Calls");
    const std::string requests[] = {udrenvtest::requestText(*d41), udrenvtest::requestText(*d42),
                                    udrenvtest::requestText(*d43)};
    std::string answers[3];
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { answers[i] = ask(requests[i]); });
        for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(answers[0], "<DATASET/>");
    EXPECT_EQ(answers[1], "<DATASET/>");
    EXPECT_EQ(answers[2], "<ERROR Message=\"Field Entity not defined in entity context: 77\"/>");
    const std::string s41 = text("spool/r41.csv");
    const std::string s42 = text("spool/r42.csv");
    EXPECT_EQ(s41.substr(0, s41.find("\n\n\n")), "Calls\ncount\n310\n250") << s41;
    EXPECT_EQ(s42.substr(0, s42.find("\n\n\n")), "Calls,Drops\ncount,count\n310,0\n250,12") << s42;
    EXPECT_TRUE(contains(s41, "rptname\tCells 41\n"));
    EXPECT_TRUE(contains(s42, "rptname\tCells 42\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("spool/r43.csv")));
    for (int task : {41, 42, 43}) EXPECT_TRUE(taskRows(task).empty()) << task;
    // The three runs' lookups are those of one service-node query.
    const char* const calls = "SELECT last_value || ' ' || is_called FROM udr_get_entity_calls";
    const std::vector<std::string> runs = column(calls);
    run("SELECT setval('udr_get_entity_calls', 1, false)");
    column(kServiceNodeQuery);
    EXPECT_EQ(runs, column(calls));
    EXPECT_NE(runs, std::vector<std::string>{"1 false"});
    EXPECT_EQ(ask("<QUERY Type=\"DB\"><SQL>select 1 as one</SQL></QUERY>").find("ERROR"),
              std::string::npos);
    cvpm->frames();
}

// Two runs of task 42 at once. The first has prepared the task's rows and is held in its
// main query (the test locks udr_cell); the second, whose definition fails, cleans the
// task's rows on its way out. It waits for the first to end instead: the first's spool holds
// every row, and the second then fails with its own message.
TEST_F(UdrRun, ASecondRunOfATaskWaitsForTheFirst) {
    startCvpm();
    startServer();
    auto first = definition(42);
    auto second = definition(42);
    second->setTaskData("r42b.log", "r42b.csv", cvpm->address().c_str(), address().c_str(), 0, 60, 0, 30,
                        "Cell");
    second->field(4, "77", "Calls");
    RWDBConnection holder = open().connection();
    ASSERT_TRUE(holder.executeSql("BEGIN").status().isValid());
    ASSERT_TRUE(holder.executeSql("LOCK TABLE udr_cell IN ACCESS EXCLUSIVE MODE").status().isValid());
    std::string answers[2];
    std::atomic<bool> secondEnded{false};
    std::thread a([&] { answers[0] = ask(udrenvtest::requestText(*first)); });
    const bool held = tvtest::eventually(
        [&] {
            return !taskRows(42).empty() &&
                   column("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
                          "current_database()") != std::vector<std::string>{"0"};
        },
        60000);
    std::thread b([&] {
        answers[1] = ask(udrenvtest::requestText(*second));
        secondEnded = true;
    });
    // The second run has ended, or it waits for the first.
    const bool secondAtItsEnd = tvtest::eventually(
        [&] { return secondEnded || contains(text("log/r42b.log"), "is being run by another run"); }, 60000);
    holder.executeSql("ROLLBACK");
    a.join();
    b.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(secondAtItsEnd);
    EXPECT_EQ(answers[0], "<DATASET/>");
    const std::string spool = text("spool/r42.csv");
    EXPECT_EQ(spool.substr(0, spool.find("\n\n\n")), "Calls,Drops\ncount,count\n310,0\n250,12") << spool;
    EXPECT_EQ(answers[1], "<ERROR Message=\"Field Entity not defined in entity context: 77\"/>");
    EXPECT_TRUE(contains(text("log/r42b.log"),
                         "Task 42 is being run by another run: waiting up to 60 seconds for it to end"))
        << text("log/r42b.log");
    EXPECT_TRUE(taskRows(42).empty());
    cvpm->frames();
}

// The process manager drops the run's connection while it waits for loads: the run ends
// with the link's failure; the next query (the stand-in serving again) runs.
TEST_F(UdrRun, AProcessManagerGoneDuringTheWait) {
    startCvpm({"--clients", "2", "close", "<RESPONSE Result=\"OK\"/>"});
    startServer();
    const std::string first = ask(udrenvtest::requestText(*definition(42)));
    EXPECT_EQ(first.rfind("<ERROR Message=\"", 0), 0u) << first;
    EXPECT_FALSE(contains(first, "Message=\"\"")) << first;
    EXPECT_TRUE(taskRows(42).empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("spool/r42.csv")));
    EXPECT_EQ(ask(udrenvtest::requestText(*definition(42))), "<DATASET/>");
    EXPECT_TRUE(std::filesystem::exists(dir.file("spool/r42.csv")));
    std::string output;
    const std::vector<tvtest::CvpmFrame> frames = cvpm->frames(&output);
    EXPECT_EQ(std::count(output.begin(), output.end(), 'E') > 0, true) << output;
    EXPECT_TRUE(contains(output, "END\n")) << output;
}

}  // namespace
