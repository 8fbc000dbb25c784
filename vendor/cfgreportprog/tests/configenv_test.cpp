// The report program's environment in process: its options and log-line parts, the
// failure stage rule, the task configuration read on the private cluster through a
// recording query interface (and replies it is told to give), the dictionary context with
// the entity separations, and the entity types from the data server stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cfgauditbase/harnexreportinfo.h"
#include "cfgreportprog/configenv.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "qiface/xmlquery.h"
#include "kitext/exception.h"
#include "sysutil/args.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testsupport/dataserverstandin.h"
#include "vendortestsupport/recordingquery.h"

namespace {

// The options as the command line gives them (program name first).
void parse(HarnexConfigEnv& env, std::vector<std::string> words) {
    words.insert(words.begin(), "vrq");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Args args(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(env.parseArgs(args), 1);
}

TEST(ConfigEnvOptions, DsTimeoutIsSecondsWithAMinimumOfThirty) {
    struct Case {
        std::vector<std::string> words;
        int millis;
        bool minimumLine;
    } cases[] = {
        {{}, 30000, false},
        {{"-dsTimeout", "10"}, 30000, true},
        {{"-dsTimeout", "45"}, 45000, false},
        {{"-dsTimeout", "--5"}, 30000, true},
        {{"-dsTimeout", "99999999999"}, 2147483647, false},
    };
    for (const Case& c : cases) {
        HarnexConfigEnv env;
        tvtest::CaptureStderr err;
        parse(env, c.words);
        EXPECT_EQ(env.dsTimeout(), c.millis) << c.words.size();
        const std::string line = "Error. Minimum allowed -dsTimeout value is 30s.\n";
        EXPECT_EQ(err.text() == line, c.minimumLine) << err.text();
    }
}

TEST(ConfigEnvOptions, EveryOptionIsStoredAndTheDefaultsHold) {
    HarnexConfigEnv plain;
    EXPECT_EQ(plain.contextUseTag(), "R");
    EXPECT_EQ(plain.taskId(), -1);
    EXPECT_EQ(plain.loaderWaitTime(), 120);
    HarnexConfigEnv env;
    parse(env, {"-jobId", "5", "-r", "42", "-scheduleId", "6", "-sds", "1@h", "-cvpm", "2@h", "-cds", "3@h",
                "-dds", "4@h", "-qdf", "/q", "-cut", "U", "-loaderWaitTime", "0", "-v", "3"});
    EXPECT_EQ(env.jobId(), 5);
    EXPECT_EQ(env.taskId(), 42);
    EXPECT_EQ(env.scheduleId(), 6);
    EXPECT_EQ(env.scenarioDataServer(), "1@h");
    EXPECT_EQ(env.processManagerService(), "2@h");
    EXPECT_EQ(env.configDataServer(), "3@h");
    EXPECT_EQ(env.dictDataServer(), "4@h");
    EXPECT_EQ(env.queryDefinitionDir(), "/q");
    EXPECT_EQ(env.contextUseTag(), "U");
    EXPECT_EQ(env.loaderWaitTime(), 0);
}

TEST(ConfigEnvOptions, ThePreamblePadsTheTaskIdToFivePlaces) {
    for (const auto& [id, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"7", "vrq: [    7] "}, {"123456", "vrq: [123456] "}, {"--7", "vrq: [   -7] "}}) {
        HarnexConfigEnv env;
        parse(env, {"-r", id});
        const std::string p = env.preamble().data();
        EXPECT_TRUE(std::regex_match(p, std::regex(std::regex_replace(prefix, std::regex(R"([\[\]])"), R"(\$&)") +
                                                   R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: )")))
            << p;
    }
}

TEST(ConfigEnvOptions, OnlyAPrebuildStageEndsWithMinusOne) {
    struct Case {
        const char* stage;
        int status;
    } cases[] = {{"PREBUILD\n", -1}, {"prebuild", -1}, {" PreBuild \r\n", -1}, {"", 20}, {"BUILD", 20},
                 {"PREBUILDING", 20}};
    for (const Case& c : cases) {
        HarnexConfigEnv env;
        parse(env, {"-r", "42"});
        tvtest::CaptureStderr err;
        env.logReason("why", c.stage);
        EXPECT_EQ(env.currentExitStatus(), c.status) << c.stage;
        EXPECT_EQ(err.text(), "REASONTEXT:42:why\n");
    }
}

// The task query's tables with task 42 (one configuration) and 43 (two), and the
// dictionary: contexts R = 1 and U = 2, System > ECP > Cell and Sector under ECP in 1.
class ConfigEnvDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : {
                 "DELETE FROM active_task", "DELETE FROM active_job", "DELETE FROM rg_joblist",
                 "DELETE FROM rg_tasklist", "DELETE FROM pm_report", "DELETE FROM pm_cfgtpl",
                 "DELETE FROM pm_scenario", "DELETE FROM pm_folder", "DELETE FROM pm_destination",
                 "DELETE FROM pm_fileformat", "DELETE FROM pm_user", "DELETE FROM cvn_entity_context",
                 "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cv_scenario.current_context",
                 "INSERT INTO active_job (job_id, job_time) VALUES (9, '2024-03-01 10:15:00')",
                 "INSERT INTO rg_joblist (id, scheduleuserid) VALUES (9, 7)",
                 "INSERT INTO pm_user (id, name) VALUES (7, 'alice')",
                 "INSERT INTO pm_folder (id, name) VALUES (20, 'Scenarios'), (21, 'Reports')",
                 "INSERT INTO pm_scenario (id, name, query_id, folderid) VALUES (55, 'North', '12', 20)",
                 "INSERT INTO pm_cfgtpl (id, name, category, type, entity_id) VALUES"
                 " (150, 'Cell Table', 'Config', 'T', NULL)",
                 "INSERT INTO pm_fileformat (id, fileformat) VALUES (8, 2)",
                 "INSERT INTO pm_destination (id, todisplay, toprinter, tofile, directory,"
                 " formatid) VALUES (4, 'N', 'N', 'Y', '/spool', 8)",
                 "INSERT INTO pm_report (id, folderid, channelnumber, domainscenarioid,"
                 " mapradiusscale, testchannels, equippedonly) VALUES"
                 " (3, 21, 283, NULL, 1.5, 'Y', 'N'), (5, 21, 0, NULL, 0.75, 'no', 'n')",
                 "INSERT INTO rg_tasklist (id, reporttypeid, chansetplanid, filename, reportname,"
                 " reporttype, templateid, scenarioid, destinationid, pagesetupid, jobid) VALUES"
                 " (42, 5, 6, 'cell.xls', 'Cells', 'CFG', 150, 55, 4, NULL, 9),"
                 " (43, 1, 2, 'two.xls', 'Two', 'CFG', 150, 55, 4, NULL, 9)",
                 "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (42, 9, 3), (43, 9, 5)",
                 "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (1, 'Radio', 'R'),"
                 " (2, 'Users', 'U')",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'), (3, 'Cell'),"
                 " (4, 'Sector')",
                 "INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id) VALUES"
                 " (1, 1, NULL), (1, 2, 1), (1, 3, 2), (1, 4, 2), (2, 1, NULL)",
                 "INSERT INTO cv_scenario.current_context (context_id) VALUES (1)"})
            execute(sql);
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
        recording = std::make_unique<tvtest::RecordingQueryInterface>(server.get());
    }
    void TearDown() override {
        recording.reset();
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // An environment for the task over the recording interface.
    std::unique_ptr<HarnexConfigEnv> env(const std::string& taskId, std::vector<std::string> more = {}) {
        auto e = std::make_unique<HarnexConfigEnv>();
        more.insert(more.begin(), {"-r", taskId});
        parse(*e, more);
        e->setQueryInterface(recording.get());
        return e;
    }
    // The message of the CvException the call raises ("" when none).
    template <class F>
    static std::string thrown(F call) {
        try {
            call();
        } catch (const CvException& e) {
            return e.why();
        }
        return "";
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
    std::unique_ptr<tvtest::RecordingQueryInterface> recording;
};

TEST_F(ConfigEnvDb, TaskRowsBecomeRecordsInReplyOrderWithTheIdBound) {
    auto one = env("42");
    {
        tvtest::CaptureStdout out;
        EXPECT_EQ(one->processTaskConfigQuery(), 1);
        EXPECT_EQ(out.text(), "Configuring report info.\nProcessed report definition.\n");
    }
    ASSERT_EQ(one->reportTasks().size(), 1u);
    EXPECT_EQ(one->reportTasks()[0]->taskId(), 42);
    ASSERT_EQ(recording->requests().size(), 1u);
    EXPECT_NE(recording->requests()[0].find("<BIND Type=\"INT\" Value=\"42\""), std::string::npos)
        << recording->requests()[0];

    // A reply of two rows (the database's rows of tasks 43 and 42): two records in reply order.
    std::string objects;
    for (const char* id : {"43", "42"}) {
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.startOSQL(HarnexReportInfo::sqlConfigQuery(), CvXMLQuery::_EMPTY);
        q.addBindVariable(CvXMLQuery::_INT, id, CvXMLQuery::_EMPTY);
        q.endNode();
        std::unique_ptr<CvXMLElement> answer(server->executeQuery(q.element()));
        ASSERT_TRUE(answer);
        const RWOrdered rows = answer->getNamedElements("DATASET.DATA.OBJECT");
        ASSERT_EQ(rows.entries(), 1u);
        objects += "<OBJECT Class=\"Table1\">" +
                   std::string(static_cast<const CvXMLElement*>(rows.at(0))->getCharacterDataString().data()) +
                   "</OBJECT>";
    }
    recording->answerNext("<RESPONSE><DATASET><DATA>" + objects + "</DATA></DATASET></RESPONSE>");
    auto two = env("43");
    tvtest::CaptureStdout out;
    EXPECT_EQ(two->processTaskConfigQuery(), 1);
    EXPECT_EQ(out.text(), "Configuring report info.\nProcessed report definition.\n"
                          "Configuring report info.\nProcessed report definition.\n");
    ASSERT_EQ(two->reportTasks().size(), 2u);
    EXPECT_EQ(two->reportTasks()[0]->taskId(), 43);
    EXPECT_EQ(two->reportTasks()[0]->fileName, "two.xls");
    EXPECT_EQ(two->reportTasks()[1]->taskId(), 42);
    EXPECT_EQ(two->reportTasks()[1]->channelNumber, 283);
}

TEST_F(ConfigEnvDb, RepliesOtherThanRowsOfTheTask) {
    const std::string row37 = "42|5|6|cell.xls|Cells|CFG|150|Cell Table|Config|T|||55|12||||||0|0|1|/spool|"
                              "Scenarios|North|Reports|2|alice|2024-03-01 10:15:00|283|||1.5|Y|N|7|";
    const std::string row36 = row37.substr(0, row37.size() - 1);
    auto reply = [](const std::string& objects) {
        return "<RESPONSE><DATASET><DATA>" + objects + "</DATA></DATASET></RESPONSE>";
    };
    {  // Another class, or none, is passed over silently.
        auto e = env("42");
        recording->answerNext(reply("<OBJECT Class=\"Table2\">" + row37 + "</OBJECT><OBJECT>" + row37 +
                                    "</OBJECT><OBJECT Class=\"Table1\">" + row37 + "</OBJECT>"));
        tvtest::CaptureStdout out;
        EXPECT_EQ(e->processTaskConfigQuery(), 1);
        EXPECT_EQ(out.text(), "Configuring report info.\nProcessed report definition.\n");
        EXPECT_EQ(e->reportTasks().size(), 1u);
    }
    {  // A short row stops the run; the rows before it stay.
        auto e = env("42");
        recording->answerNext(reply("<OBJECT Class=\"Table1\">" + row37 + "</OBJECT><OBJECT Class=\"Table1\">" +
                                    row36 + "</OBJECT>"));
        tvtest::CaptureStdout out;
        EXPECT_EQ(thrown([&] { e->processTaskConfigQuery(); }),
                  "Invalid report configuration came from database. Check table RG_TaskList id = 42 for problems.");
        EXPECT_EQ(e->reportTasks().size(), 1u);
    }
    {  // An Error reply with and without a message.
        auto e = env("42");
        recording->answerNext("<Error/>");
        const std::string bare = thrown([&] { e->processTaskConfigQuery(); });
        EXPECT_TRUE(std::regex_match(bare, std::regex(R"(vrq: \[   42\] .*: Task configuration query failed: )")))
            << bare;
        recording->answerNext("<Error Message=\"relation gone\"/>");
        const std::string told = thrown([&] { e->processTaskConfigQuery(); });
        EXPECT_NE(told.find("Task configuration query failed: relation gone"), std::string::npos) << told;
    }
    {  // No reply at all.
        auto e = env("42");
        recording->answerNext(std::nullopt);
        EXPECT_EQ(e->processTaskConfigQuery(), 0);
        EXPECT_TRUE(e->reportTasks().empty());
    }
}

TEST_F(ConfigEnvDb, TheDictionaryContextAnswersSeparations) {
    auto e = env("42");
    e->configureContextManager();
    EXPECT_EQ(e->contextId(), "1");
    struct Case {
        const char* a;
        const char* b;
        int steps;
    } cases[] = {{"Cell", "Cell", 0}, {"ECP", "Cell", 1}, {"Cell", "ECP", -1}, {"Cell", "Sector", 2},
                 {"System", "Cell", 2}, {"Cell", "System", -2}};
    for (const Case& c : cases) EXPECT_EQ(e->separation(c.a, c.b), c.steps) << c.a << " " << c.b;
    EXPECT_FALSE(thrown([&] { e->separation("Cell", "Nowhere"); }).empty());

    // Three selects; the third carries the context id as a bound value.
    ASSERT_EQ(recording->requests().size(), 3u);
    const std::string& third = recording->requests()[2];
    EXPECT_NE(third.find("cvn_entity_context.context_id = :1"), std::string::npos) << third;
    EXPECT_NE(third.find("<BIND Type=\"INT\" Value=\"1\""), std::string::npos) << third;
    EXPECT_NE(recording->requests()[0].find("Query=\" select  context_id,  context_name,  context_use  from  cvn_context \""),
              std::string::npos);
}

TEST_F(ConfigEnvDb, TheEntityFlagFollowsTheScenarioContext) {
    // The second statement's third column: 1 for the entities of cv_scenario.get_context().
    execute("DELETE FROM cv_scenario.current_context");
    execute("INSERT INTO cv_scenario.current_context (context_id) VALUES (2)");
    CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    q.addSql(HarnexConfigEnv::ENTITY_SQL + " order by 1", CvXMLQuery::_EMPTY);
    std::unique_ptr<CvXMLElement> reply(server->executeQuery(q.element()));
    ASSERT_TRUE(reply);
    std::vector<std::string> flags;
    const RWOrdered rows = reply->getNamedElements("DATASET.DATA.OBJECT");
    for (RWCollectable* c : rows.items()) {
        const std::string row = static_cast<CvXMLElement*>(c)->getCharacterDataString().data();
        flags.push_back(row.substr(0, row.find('|', row.find('|') + 1) + 2));
    }
    EXPECT_EQ(flags, (std::vector<std::string>{"1|System|1", "2|ECP|0", "3|Cell|0", "4|Sector|0"}));
}

TEST_F(ConfigEnvDb, AContextUseWithoutAContextFailsTheStart) {
    auto e = env("42", {"-cut", "X"});
    tvtest::CaptureStderr err;
    const std::string message = thrown([&] { e->configureContextManager(); });
    EXPECT_EQ(message, "Error. No context found for context use: X");
    EXPECT_NE(err.text().find("HarnexConfigEnv::configureContextManager() - failed: Error. No context found for"
                              " context use: X\n"),
              std::string::npos)
        << err.text();
    EXPECT_TRUE(std::regex_search(err.text(), std::regex(R"(vrq: \[   42\] [0-9/ :]+: HarnexConfigEnv::configureContextManager)")))
        << err.text();
}

TEST_F(ConfigEnvDb, AMissingDictionaryReplyNamesTheStatement) {
    auto e = env("42");
    recording->answerNext(std::nullopt);
    tvtest::CaptureStderr err;
    const std::string message = thrown([&] { e->configureContextManager(); });
    EXPECT_NE(message.find("Configure context failed: " + std::string(HarnexConfigEnv::CONTEXT_SQL.data())),
              std::string::npos)
        << message;
}

TEST_F(ConfigEnvDb, EntityTypesComeFromTheScenarioDataServer) {
    DbConnectionDef def;
    def.sid(tvtest::TestDatabase::instance().name());
    def.username(tvtest::envText("DBUSER"));
    tvtest::DataServerStandIn ds(def);
    tvtest::EnvVar password("CV_DS_PASSWORD", std::string("ds-secret"));
    auto e = env("42", {"-sds", ds.address(), "-cds", "1@127.0.0.1"});
    ds.answerType("GATEWAY", "<RESPONSE><DATASET><DATA><OBJECT Class=\"EntityType\">Cell|cellName(Id)|cellLabel(Id)"
                             "</OBJECT><OBJECT Class=\"EntityType\">ECP||ecpLabel</OBJECT></DATA></DATASET></RESPONSE>");
    e->getEntityInfo();
    ASSERT_EQ(e->entityTypeCount(), 2);
    const EntityTypeInfo* cell = e->entityType("Cell");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->resolvedNameExpression(), "nullValue(Name, cellName(Id))");
    EXPECT_EQ(cell->resolvedLabelExpression(), "nullValue(TheLabel, cellLabel(Id))");
    ASSERT_NE(e->entityType("ECP"), nullptr);
    EXPECT_EQ(e->entityType("ECP")->resolvedNameExpression(), "nullValue(Name, )");
    const std::vector<std::string> queries = ds.queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0], HarnexConfigEnv::ENTITY_TYPE_QUERY.data());

    // No rows: the message names the query, with the context line.
    ds.answerType("GATEWAY", "<RESPONSE><DATASET><DATA/></DATASET></RESPONSE>");
    auto empty = env("42", {"-sds", ds.address()});
    try {
        empty->getEntityInfo();
        ADD_FAILURE() << "no exception";
    } catch (const CvException& x) {
        EXPECT_EQ(std::string(x.why()), "No Entity Type Info returned from query " +
                                            std::string(HarnexConfigEnv::ENTITY_TYPE_QUERY.data()));
        EXPECT_NE(std::string(x.context().data()).find("Fetching Entity Name/Label Expression from fx DataServer."),
                  std::string::npos);
    }
}

TEST_F(ConfigEnvDb, AnUnreachableDataServerKeepsItsPasswordOutOfTheLines) {
    const std::string secret = "ds-Secret-4417";
    tvtest::EnvVar password("CV_DS_PASSWORD", secret);
    std::string address;
    {
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        tvtest::DataServerStandIn gone(def);
        address = gone.address();
    }
    auto e = env("42", {"-sds", address, "-v", "3"});
    tvtest::CaptureStderr err;
    tvtest::CaptureStdout out;
    std::string message;
    try {
        e->getEntityInfo();
    } catch (const CvException& x) {
        message = std::string(x.why()) + "\n" + x.context().data();
    }
    EXPECT_NE(message.find("Fetching Entity Name/Label Expression from fx DataServer."), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
    EXPECT_EQ((err.text() + out.text()).find(secret), std::string::npos);
}

}  // namespace
