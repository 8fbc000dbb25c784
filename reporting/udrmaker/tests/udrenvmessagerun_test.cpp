// Message reports through a dataserver child (DB over the test database, DD with the
// dictionary manager, UDR with the built udrmaker.so.1) and the process-manager stand-in:
// the Vell summary report with and without criteria, the XML form into the spool file, into
// the log for "-", and refused for a spool file that cannot be opened; the dependencies
// cleared at the end of each.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "reportdefs/reportfielddef.h"
#include "testing/capture.h"
#include "testing/cvpm.h"
#include "testing/dspair.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "cpfailenvfixture.h"
#include "udrenvfixture.h"

namespace {

const char* const kPassword = "s3cret";

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// A "PCMD Message" definition whose output settings the tests set.
class MessageSourceDef : public udrenvtest::SourceDef {
  public:
    using ReportDef::_doMissingData;
    using ReportDef::_doRaw;
    using ReportDef::_reportKind;
    using udrenvtest::SourceDef::SourceDef;
};

class MessageRun : public udrtest::MessageEnvDb {
  protected:
    void SetUp() override {
        MessageEnvDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        for (const char* folder : {"spool", "log", "users", "home", "Config"})
            std::filesystem::create_directories(dir.file(folder));
        std::filesystem::copy_file(QUERYDEFS, dir.file("Config/QueryDefMessage.xml"));
        database = tvtest::TestDatabase::instance().name().data();
        port = tvtest::freeTcpPort();
        ASSERT_GT(port, 0);
        for (const auto& [name, value] : std::vector<std::pair<const char*, std::optional<std::string>>>{
                 {"CV_ORACLEVERSION", "Oracle10g"},
                 {"CV_DS_PASSWORD", kPassword},
                 {"CV_DS_PASSWORD_FILE", std::nullopt},
                 {"CV_PLUGIN_DIR", PLUGIN_DIR},
                 {"FX_DS_PORT", std::to_string(port)},
                 {"RG_SPOOLDIR", dir.file("spool")},
                 {"RG_LOGS", dir.file("log")},
                 {"DBSID", database},
                 {"TELVORA_HOME", dir.file("home")},
                 {"PM_PORT", std::nullopt},
                 {"CV_PM_PORT", std::nullopt}})
            env.push_back(std::make_unique<tvtest::EnvVar>(name, value));
        // The run prepares task 42 itself: the dependency's ECP and the message table's
        // join row, the rest of the graph left out.
        for (const char* sql : {
                 "DELETE FROM task_filename", "DELETE FROM rg_data_depend", "DELETE FROM rg_dtscope",
                 "DELETE FROM rg_scenario",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey) VALUES"
                 " (601, 2, 6, 'ECP1', '601')",
                 // The message entity's instances are those of the ECPs.
                 "UPDATE cvn_entity SET baseentityid = '6' WHERE entity_id = 10",
                 // cfc holds text (the class or 'SMS').
                 "UPDATE cvd_field_def SET datatype = 3 WHERE field_id = 700",
                 "DELETE FROM cvd_udr_joins",
                 "INSERT INTO cvd_udr_joins VALUES ('10', 'HRX_PCMD_MESSAGE', NULL, NULL, NULL, NULL, 1)",
                 // The TIMSTRIN column's field (the table's mtstamp is the sort beside it).
                 "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator,"
                 " field_type, datatype) VALUES (701, 10, 'S', 'S', 'C', 3)",
                 "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (701, 0, 'timstrin')",
                 "INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (701, 710, 'timstrin')",
                 "DROP TABLE IF EXISTS gw_ecp", "CREATE TABLE gw_ecp (id integer, name text, localid text)",
                 "INSERT INTO gw_ecp VALUES (101, 'ECP-101', '101'), (102, 'ECP-102', '102'), (601, 'ECP-601', '601')"})
            run(sql);
    }
    void TearDown() override {
        if (!locked.empty()) tvtest::runProgram({"/usr/bin/chattr", "-i", locked});
        server.reset();
        cvpm.reset();
        pmPort.reset();
        env.clear();
        login.reset();
        MessageEnvDb::TearDown();
    }

    void start() {
        cvpm = std::make_unique<tvtest::FakeCvpm>();
        pmPort = std::make_unique<tvtest::EnvVar>("PM_PORT", cvpm->port());
        const std::string users = dir.file("users");
        dir.write("users/ids", "(CLIENTS (CLIENT system (Password \"" + std::string(kPassword) +
                                   "\") (UserType admin)))\n");
        ::chmod(dir.file("users/ids").c_str(), 0600);
        dir.write("stored.xml", "<QUERIES><QUERY Type=\"DD\" Id=\"cfg\"/></QUERIES>");
        // The ECP names of the missing-data page.
        const std::string login = "SID=\"" + database + "\" User=\"" + tvtest::envText("DBUSER").data() + "\"";
        dir.write("gateway.xml",
                  "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"ECP\"><DATAMEMBER Name=\"Id\" "
                  "Type=\"INT\"/><DATAMEMBER Name=\"Name\" Type=\"STRING\"/><DATAMEMBER Name=\"LocalId\" "
                  "Type=\"STRING\"/><INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER "
                  "Name=\"Id\"/></INDEX></CLASS></SCHEMA><REPOSITORY Type=\"DATABASE\"><CLASS Name=\"ECP\" " +
                      login +
                      " Condition=\"FROM gw_ecp ORDER BY id\"><DATAMEMBER Name=\"Id\"/><DATAMEMBER Name=\"Name\"/>"
                      "<DATAMEMBER Name=\"LocalId\"/></CLASS></REPOSITORY></DATASET></RESPONSE>");
        const std::string config = dir.write(
            "ds.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (STRING LogFile " +
                          dir.file("ds") + "))) (DB (DATABASE " + database + ") (USER " +
                          tvtest::envText("DBUSER").data() + ") (PASSWORD \"******\")) (GATEWAY " +
                          dir.file("gateway.xml") + ") (DD) (UDR) (QUERYFILE " +
                          dir.file("stored.xml") + ") (CLIENTS (DIRECTORY " + users + ") (IDFILE " + users +
                          "/ids) (PASSWORD)))");
        server = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, config, dir.file("ds.err"),
                                                           std::to_string(port));
        ASSERT_EQ(server->port(), port) << tvtest::readText(dir.file("ds.err"));
        ASSERT_FALSE(contains(ask("<QUERY Type=\"DD\" Id=\"cfg\"/>"), "ERROR"));
    }
    std::string address() const { return std::to_string(port) + "@127.0.0.1"; }
    // One request on a connection of its own; an ERROR answer as its element's text.
    std::string ask(const std::string& request) {
        tvtest::SinkCapture sink;
        try {
            DSConnection c(address().c_str(), 120000, sink, 1);
            const std::unique_ptr<CvXMLElement> answer(c.runQuery(RWEString(request.c_str())));
            if (!answer) return "(none)";
            int at = 0;
            const CvXMLElement* inner = answer->getNodeName() == "RESPONSE" ? answer->getElement(at) : answer.get();
            if (!inner) return "(empty)";
            std::string text = CvXMLio::writeToString(inner).data();
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        } catch (const CvException& e) {
            return std::string("<ERROR Message=\"") + (e.why() ? e.why() : "") + "\"/>";
        }
    }
    // A "PCMD Message" summary of task 42 over the message class, into that spool file.
    std::unique_ptr<MessageSourceDef> definition(const char* spool, const char* criteria = nullptr) {
        auto def = std::make_unique<MessageSourceDef>(log, "42");
        def->_reportType = "PCMD Message";
        def->_reportName = "Messages 42";
        def->_doSummary = 1;
        def->setContextId("2");
        def->setScenarioId("2");
        def->setTaskData("r42.log", spool, cvpm->address().c_str(), address().c_str(), 0, 60, 0, 5, "ECP");
        def->_outputOptions.delimiter = ",";
        ReportFieldDef* cfc = def->field(1, "10", "cfc", 0, true, "Class", "cfc");
        if (criteria) {
            EXPECT_EQ(cfc->addCriteria(criteria, 0), 1) << criteria;
        }
        return def;
    }
    std::vector<std::string> lines(const std::string& name) {
        std::vector<std::string> out;
        std::istringstream in(tvtest::readText(dir.file(name)));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The stand-in's last frame: the dependencies cleared at the end of the run.
    void expectCleared() {
        std::string output;
        const std::vector<tvtest::CvpmFrame> frames = cvpm->frames(&output);
        ASSERT_FALSE(frames.empty()) << output;
        EXPECT_EQ(frames.back().text, "<COMMAND Type=\"clearDataDepend\"/>\n") << output;
    }

    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::ScriptLogin> login;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::EnvVar> pmPort;
    std::unique_ptr<tvtest::FakeCvpm> cvpm;
    std::unique_ptr<tvtest::DataServerChild> server;
    std::string database;
    std::string locked;
    int port = 0;
};

TEST_F(MessageRun, AVellSummaryWithoutCriteria) {
    start();
    const std::string answer = ask(udrenvtest::requestText(*definition("s.txt")));
    EXPECT_EQ(answer, "<DATASET/>") << tvtest::readText(dir.file("log/r42.log"));
    const std::vector<std::string> l = lines("spool/s.txt");
    ASSERT_GE(l.size(), 6u) << tvtest::readText(dir.file("log/r42.log"));
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 5),
              (std::vector<std::string>{"PAGE\t1\tSummary", "Criteria Used to define Report: ",
                                        "Criteria Used to define Report:", "NONE", ""}));
    // The five messages of the task's day (2007-04-01), SMS included.
    EXPECT_EQ(l[5], "Summary Value = 5 messages");
    expectCleared();
}

TEST_F(MessageRun, TheCriteriaWithoutTheViewsAlias) {
    start();
    const std::string answer = ask(udrenvtest::requestText(*definition("c.txt", "= 5")));
    EXPECT_EQ(answer, "<DATASET/>") << tvtest::readText(dir.file("log/r42.log"));
    const std::vector<std::string> l = lines("spool/c.txt");
    ASSERT_GE(l.size(), 6u) << tvtest::readText(dir.file("log/r42.log"));
    EXPECT_EQ(l[2], "Criteria Used to define Report:");
    EXPECT_EQ(l[3], "cfc = '5'");
    EXPECT_EQ(l[4], "");
    // Class 5 at 10:15, 11:30 and 13:10.
    EXPECT_EQ(l[5], "Summary Value = 3 messages");
    expectCleared();
}

// One criteria row over two fields, the second in another table of the message hierarchy:
// the row's text is the two conditions joined by "and"; only the view's alias is stripped,
// and the block shows each condition with "AND" between them. The statement's FROM part is
// the query template's alone, so this report's template names the second table under its
// node's alias (table and entity) beside the messages of the task's window.
TEST_F(MessageRun, TheCriteriaOfOneRowOverTwoTables) {
    for (const char* sql : {
             // Entity 11 (PcmdExtra) of context 2 with the field x, stored in HRX_PCMD_EXTRA, a
             // child of the message table by time and instance.
             "DELETE FROM cvd_col_def WHERE table_id = 711", "DELETE FROM cvd_dict_table WHERE table_id = 711",
             "DELETE FROM cvd_table_group WHERE table_id = 711", "DELETE FROM cv_file_table_map WHERE table_id = 711",
             "DELETE FROM cvd_dict_name WHERE field_id = 702", "DELETE FROM cvd_field_def WHERE field_id = 702",
             "DELETE FROM cvn_entity_context WHERE entity_id = 11", "DELETE FROM cvn_entity WHERE entity_id = 11",
             "INSERT INTO cvn_entity (entity_id, entity_name, baseentityid) VALUES (11, 'PcmdExtra', '6')",
             "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES (11, 2, NULL)",
             "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator,"
             " field_type, datatype) VALUES (702, 11, 'S', 'S', 'C', 1)",
             "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (702, 0, 'x')",
             "INSERT INTO cvd_dict_table VALUES (711, 11, 'HRX_PCMD_EXTRA', 0, NULL, 'N')",
             "INSERT INTO cv_file_table_map VALUES (711, 7)",
             "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES (711, 'HRX_PCMD', 3)",
             "INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (702, 711, 'x')",
             "INSERT INTO cvd_udr_joins VALUES ('11', 'HRX_PCMD_EXTRA', '10', 'HRX_PCMD_MESSAGE', 'tstamp',"
             " 'tstamp', 1), ('11', 'HRX_PCMD_EXTRA', '10', 'HRX_PCMD_MESSAGE', 'instance_id', 'instance_id', 2)",
             "DROP TABLE IF EXISTS hrx_pcmd_extra",
             "CREATE TABLE hrx_pcmd_extra (tstamp timestamp(0), instance_id integer, x integer)",
             // Of the class-5 messages (10:15, 11:30, 13:10) those at 10:15 and 13:10 have x = 1.
             "INSERT INTO hrx_pcmd_extra VALUES ('2007-04-01 10:15', 601, 1), ('2007-04-01 11:30', 601, 2),"
             " ('2007-04-01 13:10', 601, 1), ('2007-04-01 12:20', 601, 1)"})
        run(sql);
    configureDictionary();
    dir.write("Config/QueryDefMessage.xml",
              "<QUERYDEFINITIONS><QUERY Name=\"PCMD Message\" Select=\"fromNL hrx_pcmd_extra HRX_PCMD_EXTRA11"
              " cross join lateral (select m.* from MESSAGETABLE mNL  where m.tstamp = HRX_PCMD_EXTRA11.tstamp"
              " and m.instance_id = HRX_PCMD_EXTRA11.instance_id and m.tstamp DATETIMESCOPENL    and"
              " date_trunc('hour', m.tstamp) in (select d.tstamp from rg_dtscope d where d.task_id = TASKID)) \">"
              "<PLACEHOLDERS><PLACEHOLDER Name=\"DATETIMESCOPE\"/><PLACEHOLDER Name=\"TASKID\"/>"
              "<PLACEHOLDER Name=\"NL\"/><PLACEHOLDER Name=\"MESSAGETABLE\"/></PLACEHOLDERS></QUERY>"
              "</QUERYDEFINITIONS>");
    start();
    auto def = definition("two.txt", "= 5");
    ReportFieldDef* x = def->field(2, "11", "x", 0, true, "X", "x");
    EXPECT_EQ(x->addCriteria("= 1", 0), 1);
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_EQ(answer, "<DATASET/>") << tvtest::readText(dir.file("log/r42.log"));
    const std::vector<std::string> l = lines("spool/two.txt");
    ASSERT_GE(l.size(), 8u) << tvtest::readText(dir.file("log/r42.log"));
    EXPECT_EQ(l[2], "Criteria Used to define Report:");
    EXPECT_EQ(std::vector<std::string>(l.begin() + 3, l.begin() + 7),
              (std::vector<std::string>{"cfc = '5'", "AND", "HRX_PCMD_EXTRA11.x = 1", ""}));
    EXPECT_EQ(l[7], "Summary Value = 2 messages");
    expectCleared();
}

TEST_F(MessageRun, TheXmlFormIntoTheSpoolFile) {
    start();
    auto def = definition("x.xml");
    def->_doRaw = 1;
    def->setReportKind("Z");
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_EQ(answer, "<DATASET/>") << tvtest::readText(dir.file("log/r42.log"));
    const std::string xml = tvtest::readText(dir.file("spool/x.xml"));
    EXPECT_EQ(xml.rfind("<RESPONSE", 0), 0u) << xml;
    EXPECT_TRUE(contains(xml, "<CLASS Name=\"Table1\">")) << xml;
    EXPECT_TRUE(contains(xml, "<ID Type=\"STRING\"/>")) << xml;
    EXPECT_TRUE(contains(xml, "<OBJECT Class=\"Table1\" Id=")) << xml;
    EXPECT_TRUE(contains(xml, "Summary Value = 5 messages")) << xml;
    expectCleared();
}

TEST_F(MessageRun, TheXmlFormOfTheDashGoesToTheLog) {
    start();
    auto def = definition("-");
    def->_doRaw = 1;
    def->setReportKind("Z");
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_FALSE(contains(answer, "ERROR")) << answer;
    const std::string reportLog = tvtest::readText(dir.file("log/r42.log"));
    EXPECT_TRUE(contains(reportLog, "Summary Value = 5 messages")) << reportLog;
    EXPECT_FALSE(std::filesystem::exists(dir.file("spool/-")));
    expectCleared();
}

TEST_F(MessageRun, AnUnwritableSpoolFileIsAnError) {
    start();
    // An immutable file: it passes the start-up's check but cannot be opened for writing.
    locked = dir.write("spool/locked.xml", "");
    if (tvtest::runProgram({"/usr/bin/chattr", "+i", locked}).status != 0) {
        locked.clear();
        GTEST_SKIP() << "chattr +i is not available here";
    }
    auto def = definition("locked.xml");
    def->_doRaw = 1;
    def->setReportKind("Z");
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_TRUE(contains(answer, "ERROR")) << answer;
    EXPECT_TRUE(contains(answer, "Unable to open spool file for writing: ")) << answer;
    expectCleared();
}

// The plain form as XML: TIMSTRIN typed TIME with its converted values, each object an Id.
TEST_F(MessageRun, TheXmlFormConvertsTheMessageTimes) {
    start();
    auto def = definition("t.xml");
    def->_doSummary = 0;
    def->_doRaw = 1;
    def->setReportKind("Z");
    def->field(2, "10", "timstrin", 0, true, "Time", "timstrin");
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_EQ(answer, "<DATASET/>") << tvtest::readText(dir.file("log/r42.log"));
    const std::string xml = tvtest::readText(dir.file("spool/t.xml"));
    EXPECT_TRUE(contains(xml, "<DATAMEMBER Type=\"TIME\" Name=\"timstrin\"/>")) << xml;
    EXPECT_TRUE(contains(xml, "5|2007/04/01 10:15:00")) << xml;
    EXPECT_TRUE(contains(xml, "SMS|2007/04/01 10:30:00")) << xml;
    EXPECT_FALSE(contains(xml, "0704011015")) << xml;
    expectCleared();
}

// The missing-data page through the run: ECP 101 and 102 of the scenario over the task's
// 24 hours, "PCMD" data of 101 at 10:00 and 12:00 and of 102 at 10:00; "Cph" data that
// does not count for a PCMD report.
TEST_F(MessageRun, TheMissingDataPage) {
    for (const char* sql : {
             "DELETE FROM cvn_instance_context WHERE entity_id = 6",
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey) VALUES"
             " (101, 2, 6, 'E101', '101'), (102, 2, 6, 'E102', '102')",
             "DELETE FROM cv_available_data", "DELETE FROM cv_file_control WHERE file_type_id IN ('fp', 'fc')",
             "INSERT INTO cv_file_control (file_type_id, frequency_id, file_type) VALUES ('fp', NULL, 'PCMD'),"
             " ('fc', NULL, 'Cph')",
             "INSERT INTO cv_available_data VALUES ('fp', 101, '2007-04-01 10:00'), ('fp', 101, '2007-04-01 12:00'),"
             " ('fp', 102, '2007-04-01 10:00'), ('fc', 102, '2007-04-01 12:00')"})
        run(sql);
    start();
    auto def = definition("md.txt");
    def->_doMissingData = 1;
    const std::string answer = ask(udrenvtest::requestText(*def));
    const std::string reportLog = tvtest::readText(dir.file("log/r42.log"));
    EXPECT_EQ(answer, "<DATASET/>") << reportLog;
    EXPECT_TRUE(contains(reportLog, "PCMD Message missing report row count: missing rows: 45\n")) << reportLog;
    std::vector<std::string> page;
    bool in = false;
    for (const std::string& l : lines("spool/md.txt")) {
        if (l.rfind("PAGE\t", 0) == 0) in = l == "PAGE\t2\tMissing Data";
        if (l.rfind("_VELL", 0) == 0) break;
        if (in) page.push_back(l);
    }
    // One row per ECP and day: the hours without data.
    std::string hours101, hours102;
    for (int h = 0; h < 24; ++h) {
        char hour[8];
        std::snprintf(hour, sizeof hour, "%02d:00", h);
        const std::string item = std::string(", ") + hour;
        if (h != 10) hours102 += item;
        if (h != 10 && h != 12) hours101 += item;
    }
    EXPECT_EQ(page, (std::vector<std::string>{"PAGE\t2\tMissing Data", "ECP,Day,Hours", "ECP,Day,Hours",
                                              "101,2007-04-01," + hours101.substr(2),
                                              "102,2007-04-01," + hours102.substr(2), "", ""}));
    expectCleared();
}

}  // namespace
