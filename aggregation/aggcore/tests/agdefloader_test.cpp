// Runs with CV_AG_DEF_DIR=scratch/agdef and CV_AG_LOG_DIR=scratch/aglog (read at load): the
// definition loader on the cluster, with the job's client on a socket pair. Jobs bound to
// their definitions, tasks without one dropped, failed jobs followed by good ones, a
// connection ended on the server, and the definition files' failures with their context.
#include "aggcore/agdefloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agdefloadersupport.h"
#include "agjobsupport.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "lookups/lookupmanager.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

namespace fs = std::filesystem;

const std::string kDefDir = "scratch/agdef";
const std::string kLogDir = "scratch/aglog";

class DefLoader : public tvtest::PgTest {
  protected:
    void SetUp() override {
        tvtest::PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        const std::string script =
            scratch.write("crypt_util.ksh", "#!/bin/sh\necho \"${DBPASSWD:-unused}\"\n");
        ::chmod(script.c_str(), 0755);
        path_ = std::make_unique<tvtest::EnvVar>("PATH", scratch.str() + ":/usr/bin:/bin");
        CvEnvironment("PM_HOME").putEnv(scratch.str().c_str());
        // The tests run side by side in one folder: each names its files after itself.
        prefix = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_";
        fs::create_directories(kDefDir);
        fs::create_directories(kLogDir);
        for (const fs::directory_entry& e : fs::directory_iterator(kDefDir))
            if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove(e.path());
        sql({"DELETE FROM ag_def_snap", "DELETE FROM ag_ruleset_snap",
             "DELETE FROM ag_loader_control",
             "INSERT INTO cvn_entity VALUES (1, 'CELL') ON CONFLICT DO NOTHING",
             "INSERT INTO ag_loader_control VALUES (1, 'SWITCH', 900, '')"});
        factory.registerType("SUM", new agtest::NoteColumn);
        definition.sid(tvtest::TestDatabase::instance().name());
        definition.username(tvtest::envText("DBUSER"));
        loader = std::make_unique<CvAgDefLoader>(input, factory, definition, &lookups);
        loader->startup();
    }
    void TearDown() override {
        loader.reset();
        RWEDBManager::tidy();
        CvEnvironment("PM_HOME").putEnv(nullptr);
    }

    void sql(std::initializer_list<const char*> statements) {
        RWDBDatabase db = open();
        RWDBConnection admin = db.connection();
        for (const char* s : statements) {
            RWDBResult r = admin.executeSql(s);
            ASSERT_TRUE(r.isValid()) << s << ": " << r.status().message();
        }
    }
    // This test's name of a file.
    std::string name(const std::string& file) const { return prefix + file; }
    // A row naming the file as given (when `raw`) or this test's file of that name.
    void defRow(int task, const std::string& file, const std::string& text, bool raw = false) {
        const std::string named = raw ? file : name(file);
        const std::string s = "INSERT INTO ag_def_snap VALUES (" + std::to_string(task) +
                              ", 1, 'def', '" + named + "', 3600, " + std::to_string(task) +
                              ", '')";
        sql({s.c_str()});
        if (!text.empty()) tvtest::writeText(kDefDir + "/" + named, text);
    }
    void ruleSetRow(int task, const std::string& file, const std::string& text) {
        const std::string s = "INSERT INTO ag_ruleset_snap VALUES (" + std::to_string(task) +
                              ", 1, 'rules', '" + name(file) + "')";
        sql({s.c_str()});
        tvtest::writeText(kDefDir + "/" + name(file), text);
    }

    // A job of the tasks whose frames the far end of `client` receives; task logs noted.
    CvAgJob* job(int id, std::vector<int> tasks, tvtest::Pair& client) {
        auto* j = new CvAgJob(id, RWTime::now());
        j->remoteClientFD(client.releaseNear());
        for (int t : tasks) {
            fs::remove(kLogDir + "/AG_" + std::to_string(id) + "_" + std::to_string(t));
            auto* task = new CvAgTask(j, t);
            logs.push_back(task->logPath().data());
            j->addTask(task);
        }
        return j;
    }
    static std::string log(const std::string& path) { return tvtest::readText(path); }

    // The texts of the status frames until the connection ends.
    static std::vector<std::string> statuses(tvtest::Pair& client) {
        std::vector<std::string> out;
        for (;;) {
            agtest::Frame f = agtest::readFrame(client.far);
            if (f.header.size() < 8) return out;
            out.push_back(f.payload);
        }
    }

    int tmpRows() {
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.addSql("SELECT count(*) FROM ag_def_tmp", "");
        SmartPtr<CvXMLElement> reply(loader->connection().executeQuery(q));
        DSQueryResult r(reply, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
        return r.entries() == 1 ? r.row(0).getInt(0) : -1;
    }

    tvtest::ScratchDir scratch;
    std::unique_ptr<tvtest::EnvVar> path_;
    agtest::JobQueue input;
    CvAgColDefFactory factory;
    CvLookupManager lookups;
    DbConnectionDef definition;
    std::unique_ptr<CvAgDefLoader> loader;
    std::vector<std::string> logs;
    std::string prefix;
};

// Lines appear in the text in this order.
::testing::AssertionResult inOrder(const std::string& text, std::vector<std::string> lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing \"" << line << "\" in\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DefLoader, BindsEveryTaskAndQueuesTheJob) {
    ruleSetRow(1, "r1.xml",
               "<RULES><RULE Name=\"x\" DataType=\"INT\">1+1</RULE>"
               "<RULE Name=\"q\" Type=\"SQL\">a+b</RULE><RULE Name=\"e\" Type=\"sql\">2</RULE>"
               "</RULES>");
    defRow(1, "d1.xml", agtest::defFile("A", "c1"));
    defRow(2, "d2.xml", agtest::defFile("B", "c2"));
    tvtest::Pair client;
    input.enqueueJob(job(42, {1, 2}, client));
    std::unique_ptr<CvAgJob> loaded(agtest::nextJob(*loader));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->jobId(), 42);
    RWOrdered tasks;
    ASSERT_EQ(loaded->getTasks(tasks), 2);
    for (int i = 0; i < 2; ++i) {
        auto* task = static_cast<CvAgTask*>(tasks.at(i));
        ASSERT_TRUE(task->aggrDef());
        EXPECT_EQ(task->aggrDef()->taskId(), task->taskId());
        EXPECT_TRUE(task->getLookupContext().get());
        const std::string id = std::to_string(task->taskId());
        task->getLogStream().flush();
        EXPECT_TRUE(inOrder(log(logs[static_cast<size_t>(i)]),
                            {"Inserting 2 row(s) to AG_DEF_TMP for Job 42", "Loaded 1 RuleSet(s)",
                             "Loaded 2 def(s)", "CvAgDefLoader::postLoad()",
                             "Task " + id + " does not require ordered data"}));
    }
    // Task 1's rule set went to its definition, with the rules in file order.
    CvAgRuleSet* rules = static_cast<CvAgTask*>(tasks.at(0))->aggrDef()->ruleSet();
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->nRules(), 3);
    EXPECT_EQ(rules->rule(0)->attributeType(), INT);
    EXPECT_EQ(rules->rule(1)->type(), CvAgRule::SQL);
    EXPECT_EQ(rules->rule(2)->type(), CvAgRule::EXPRESSION);
    EXPECT_EQ(rules->rule(2)->attributeType(), UNKNOWN);
    EXPECT_FALSE(static_cast<CvAgTask*>(tasks.at(1))->aggrDef()->ruleSet());
    EXPECT_EQ(tmpRows(), 0);
}

TEST_F(DefLoader, TaskWithoutRowIsDroppedAndAJobWithoutAnyFails) {
    defRow(1, "d1.xml", agtest::defFile("A", "c1"));
    // Task 3's rule set is read but no definition takes it: it goes with the job's loading.
    ruleSetRow(3, "r3.xml", "<RULES><RULE Name=\"x\">1</RULE></RULES>");
    defRow(2, "d2.xml", agtest::defFile("B", "c2"));
    tvtest::Pair first, second, third;
    input.enqueueJob(job(7, {1, 3, 2}, first));
    std::unique_ptr<CvAgJob> loaded(agtest::nextJob(*loader));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->numTasks(), 2);
    EXPECT_TRUE(inOrder(log(logs[1]), {"Error: NULL aggr def. Deleting Task 3"}));
    // Task 3's failure went to the requester once; then each other task's end and the
    // job's, once each.
    loaded.reset();
    const std::vector<std::string> ended = statuses(first);
    ASSERT_EQ(ended.size(), 4u);
    EXPECT_EQ(ended[0], agtest::status(7, 3, "Task Failed", 1));
    EXPECT_NE(ended[1].find("Job=\"7\" Task=\"1\""), std::string::npos) << ended[1];
    EXPECT_NE(ended[2].find("Job=\"7\" Task=\"2\""), std::string::npos) << ended[2];
    EXPECT_EQ(ended[3], agtest::status(7, 0, "Job Failed", 0));

    input.enqueueJob(job(8, {5, 6}, second));
    input.enqueueJob(job(9, {1}, third));
    std::unique_ptr<CvAgJob> next(agtest::nextJob(*loader));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->jobId(), 9);
    // Each final status once, then the connection ends.
    EXPECT_EQ(statuses(second), (std::vector<std::string>{agtest::status(8, 5, "Task Failed", 1),
                                                          agtest::status(8, 6, "Task Failed", 1),
                                                          agtest::status(8, 0, "Job Failed", 0)}));
}

TEST_F(DefLoader, FailedJobIsReportedAndTheNextOneLoads) {
    defRow(1, "missing.xml", "");
    tvtest::Pair bad, good;
    input.enqueueJob(job(11, {1}, bad));
    // The task that never ran and the job each end failed, reported once.
    EXPECT_EQ(statuses(bad), (std::vector<std::string>{agtest::status(11, 1, "Task Failed", 1),
                                                       agtest::status(11, 0, "Job Failed", 0)}));
    EXPECT_TRUE(
        inOrder(log(logs[0]), {"Inserting 1 row(s) to AG_DEF_TMP for Job 11",
                               "Exception caught in inner CvAgDefLoader::run(): ",
                               "Unable to load def file " + kDefDir + "/" + name("missing.xml"),
                               "Filename = " + name("missing.xml")}));
    EXPECT_EQ(tmpRows(), 0);
    tvtest::writeText(kDefDir + "/" + name("missing.xml"), agtest::defFile("A", "c1"));
    input.enqueueJob(job(12, {1}, good));
    std::unique_ptr<CvAgJob> loaded(agtest::nextJob(*loader));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->jobId(), 12);
}

// A database restart ends the loader's session between two jobs: the next job began on it
// and failed; it begins again once on a fresh connection and loads.
TEST_F(DefLoader, TheJobAfterItsSessionEndedOnTheServerLoads) {
    defRow(1, "d1.xml", agtest::defFile("A", "c1"));
    tvtest::Pair a, b;
    input.enqueueJob(job(21, {1}, a));
    std::unique_ptr<CvAgJob> first(agtest::nextJob(*loader));
    ASSERT_TRUE(first);
    sql(
        {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
         "current_database() AND pid <> pg_backend_pid()"});
    tvtest::CaptureStderr err;
    input.enqueueJob(job(22, {1}, b));
    std::unique_ptr<CvAgJob> second(agtest::nextJob(*loader));
    ASSERT_TRUE(second) << err.take();
    EXPECT_EQ(second->jobId(), 22);
    EXPECT_NE(err.take().find("The database session was lost: beginning again on a new connection"),
              std::string::npos);
    EXPECT_EQ(tmpRows(), 0);
}

// One bad definition per case; task 2 (when given) is read first in the same job.
struct BadFile {
    const char* name;
    std::string task1;
    std::string task2;
    std::vector<std::string> lines;  // in the task log, in order
};

std::string column(const std::string& inner, const std::string& name = "A") {
    return "<COLUMN AggregationType=\"SUM\" Name=\"" + name + "\">" + inner + "</COLUMN>";
}
std::string counter(const std::string& name, const std::string& change) {
    return "<COUNTER Name=\"" + name + "\" Change=\"" + change + "\"><INITAL>0</INITAL></COUNTER>";
}
std::string def(const std::string& columns, const std::string& rest = "") {
    return "<AGGR><COLUMNS>" + columns + "</COLUMNS>" + rest + "</AGGR>";
}

TEST_F(DefLoader, BadDefinitionFiles) {
    const std::string ctx = "Column Name = A";
    const std::string file = "Filename = " + name("t1.xml");
    const std::vector<BadFile> cases = {
        {"no columns",
         "<AGGR><ORDER><COLUMN Name=\"A\"/></ORDER></AGGR>",
         "",
         {"No COLUMN defs found for Task 1", file}},
        {"not xml", "<AGGR>", "", {file}},
        {"unknown type",
         def("<COLUMN AggregationType=\"NOPE\" Name=\"A\"/>"),
         "",
         {"Unknown aggregation type requested from CvAgColDefFactory: NOPE", ctx, file}},
        {"counter without name",
         def(column(counter("", "1"))),
         "",
         {"Error no name is set for a counter.", "counter = ", ctx, file}},
        {"counter twice",
         def(column(counter("k", "1") + counter("k", "1"))),
         "",
         {"Counter already exists in the column def: k", "counter = k", ctx, file}},
        {"counter in two columns",
         def(column(counter("k", "1")) + column(counter("k", "1"), "B")),
         "",
         {"ERROR: Counter already exists in the job: k", "counter = k", "Column Name = B", file}},
        // The snapshot rows come in no fixed order: either file may be the second.
        {"counter of another task",
         def(column(counter("k", "1"))),
         def(column(counter("k", "1"), "Z")),
         {"ERROR: Counter already exists in the job: k", "counter = k", "Filename = " + prefix}},
        {"change missing",
         def(column("<COUNTER Name=\"k\"><INITAL>0</INITAL></COUNTER>")),
         "",
         {"Change is not set a counter.", "counter = k", ctx, file}},
        {"change abc",
         def(column(counter("k", "abc"))),
         "",
         {"Check the value of counter.", "counter = k", ctx, file}},
        {"change past int",
         def(column(counter("k", "4294967296"))),
         "",
         {"Check the value of counter.", "counter = k", ctx, file}},
        {"initial missing",
         def(column("<COUNTER Name=\"k\" Change=\"1\"/>")),
         "",
         {"INITAL is not set for a counter.", "counter = k", ctx, file}},
        {"change counter without name",
         def(column(counter("k", "1") + "<ACTION><CHANGE_COUNTER/></ACTION>")),
         "",
         {"Error no Name for CHANGE_COUNTER.", ctx, file}},
        {"change counter of another column",
         def(column(counter("k", "1")) +
             column("<ACTION><CHANGE_COUNTER Name=\"k\"/></ACTION>", "B")),
         "",
         {"Error The counter is not defined in the column,", "counter = k", "Column Name = B",
          file}},
        {"map row without key",
         def(column("<COLUMN_MAP><MAP><ROW KeyValue=\"\" Column=\"X\"/></MAP></COLUMN_MAP>")),
         "",
         {"ERROR: Map row has NULL key for column: X", ctx, file}},
        {"map column of an earlier column",
         def(column("<COLUMN_MAP><MAP><ROW KeyValue=\"1\" Column=\"X\"/></MAP></COLUMN_MAP>") +
             column("<COLUMN_MAP><MAP><ROW KeyValue=\"1\" Column=\"X\"/></MAP></COLUMN_MAP>", "B")),
         "",
         {"Error Duplicated mapped column name.", "Column Name = B", file}},
        {"two defaults",
         def(column("<COLUMN_MAP><MAP><DEFAULT Column=\"X\"/><DEFAULT Column=\"Y\"/></MAP>"
                    "</COLUMN_MAP>")),
         "",
         {"Error Specified more than one DEFAULT rows.", ctx, file}},
        {"order repeated",
         def(column(""), "<ORDER><COLUMN Name=\"A\"/><COLUMN Name=\"A\"/></ORDER>"),
         "",
         {"Duplicate Column found in ORDER section: A", file, file}},
        {"order one too many",
         def(column("") + column("", "B"),
             "<ORDER><COLUMN Name=\"A\"/><COLUMN Name=\"B\"/><COLUMN Name=\"C\"/></ORDER>"),
         "",
         {"# columns in COLUMNS and ORDER block don't match: " + name("t1.xml"), file}},
        {"order misses a column",
         def(column(""), "<ORDER><COLUMN Name=\"Q\"/></ORDER>"),
         "",
         {"COLUMN found which is not specified in ORDER block: " + name("t1.xml"), file}},
    };
    int id = 100;
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        sql({"DELETE FROM ag_def_snap"});
        defRow(1, "t1.xml", c.task1);
        std::vector<int> tasks = {1};
        if (!c.task2.empty()) {
            defRow(0, "t0.xml", c.task2);
            tasks = {0, 1};
        }
        logs.clear();
        tvtest::Pair client;
        input.enqueueJob(job(++id, tasks, client));
        const std::vector<std::string> frames = statuses(client);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back(), agtest::status(id, 0, "Job Failed", 0));
        EXPECT_TRUE(inOrder(log(logs.back()), c.lines));
    }
}

// Files that read well: the order of a shared map column, the change amounts atoi gives.
TEST_F(DefLoader, GoodDefinitionFiles) {
    defRow(1, "t1.xml",
           def(column("<COLUMN_MAP><KEY>x</KEY><MAP><ROW KeyValue=\"k1\" Column=\"M\"/>"
                      "<ROW KeyValue=\"k2\" Column=\"M\"/></MAP></COLUMN_MAP>" +
                      counter("a", "-2") + counter("b", "3 x") + counter("c", "5x")),
               "<ORDER><COLUMN Name=\"M\"/></ORDER>"));
    tvtest::Pair client;
    input.enqueueJob(job(31, {1}, client));
    std::unique_ptr<CvAgJob> loaded(agtest::nextJob(*loader));
    ASSERT_TRUE(loaded);
    RWOrdered tasks;
    loaded->getTasks(tasks);
    CvAgDef* d = static_cast<CvAgTask*>(tasks.at(0))->aggrDef();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findCounter("a")->change(), -2);
    EXPECT_EQ(d->findCounter("b")->change(), 3);
    EXPECT_EQ(d->findCounter("c")->change(), 5);
    EXPECT_EQ(d->outputFileExtension(), "aggr");
}

// Names that lead out of the definition folder are not opened.
TEST_F(DefLoader, FilesOutsideTheFolderAreRefused) {
    tvtest::writeText("scratch/outside.xml", agtest::defFile("A", "c1"));
    const std::string link = kDefDir + "/" + name("link.xml");
    fs::remove(link);
    fs::create_symlink(fs::absolute("scratch/outside.xml"), link);
    const std::string absolute = fs::absolute("scratch/outside.xml").string();
    // Job ids of their own: the task logs of tests run side by side share one folder.
    int id = 400;
    for (const std::string& file : {std::string("../outside.xml"), name("link.xml"), absolute}) {
        SCOPED_TRACE(file);
        sql({"DELETE FROM ag_def_snap"});
        defRow(1, file, "", true);
        logs.clear();
        tvtest::Pair client;
        input.enqueueJob(job(++id, {1}, client));
        const std::vector<std::string> frames = statuses(client);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back(), agtest::status(id, 0, "Job Failed", 0));
        EXPECT_TRUE(inOrder(log(logs.back()), {"Unable to load def file "}));
    }
}

}  // namespace
