// On the cluster: the loader engine on its own thread, fed jobs through a job queue, with
// the real block loader and block dispatcher on a running pool: how each task's period is
// cut into blocks and shared, the dictionary check, the tasks it drops and the jobs it fails
// before any load.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggengine/agblockloader.h"
#include "aggengine/agloaderengine.h"
#include "agdispatchsupport.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/privatecluster.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

// The queue the engine reads; its own thread is never started.
class JobQueue : public CvAgJobProducer {
  protected:
    void run() override {}
};

RWTime at(unsigned h, unsigned m = 0) { return RWTime(RWDate(5, 3, 2004), h, m, 0); }

struct TaskSpec {
    int id;
    int interval;
    int loaderInterval;
    std::string loadFilter = "";
    std::string value = "drops";
};

class Engine : public tvtest::PgTest {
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
        for (const char* sql : {
                 "DELETE FROM cvd_col_def", "DELETE FROM cvd_dict_name",
                 "DELETE FROM cvd_field_def", "DELETE FROM cvd_dict_table",
                 "DELETE FROM cvn_entity_context", "DELETE FROM cvn_context",
                 "DELETE FROM cvn_entity", "DROP TABLE IF EXISTS ag_eng_fact",
                 "CREATE TABLE ag_eng_fact (tstamp timestamp(0), cell int, drops int, region text)",
                 "INSERT INTO ag_eng_fact VALUES ('2004-03-05 00:10:00', 1, 3, 'N'),"
                 " ('2004-03-05 00:20:00', 2, 7, 'N'), ('2004-03-05 00:50:00', 1, 9, 'S')",
                 "INSERT INTO cvn_entity VALUES (1, 'CELL')",
                 "INSERT INTO cvn_context VALUES (1, 'R')",
                 "INSERT INTO cvn_entity_context VALUES (1, 1, NULL)",
                 "INSERT INTO cvd_dict_table (table_id, entity_id, table_name, summary_id) VALUES"
                 " (10, 1, 'ag_eng_fact', 0)",
                 "INSERT INTO cvd_field_def (field_id, entity_id, datatype) VALUES"
                 " (1, 1, 1), (2, 1, 1), (3, 1, 3)",
                 "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES"
                 " (1, 0, 'cell'), (2, 0, 'drops'), (3, 0, 'region')",
                 "INSERT INTO cvd_col_def VALUES (1, 10, 'cell'), (2, 10, 'drops'),"
                 " (3, 10, 'region')"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        connection.sid(tvtest::TestDatabase::instance().name());
        connection.username(tvtest::envText("DBUSER"));
        stages = std::make_unique<agtest::Stages>();
        loader = std::make_unique<CvAgBlockLoader>(connection, stages->pool, 1000);
        engine = std::make_unique<CvAgLoaderEngine>(queue, *loader, stages->blocks, connection);
        engine->startup();
    }
    void TearDown() override {
        engine.reset();
        loader.reset();
        stages.reset();
        RWEDBManager::tidy();
        CvEnvironment("PM_HOME").putEnv(nullptr);
    }

    // A job of the given tasks, each with one sum column of `value` grouped by cell.
    CvAgJob* job(const std::vector<TaskSpec>& specs, RWTime time = at(0)) {
        auto* j = new CvAgJob(42, time);
        j->remoteClientFD(pair->releaseNear());
        for (const TaskSpec& s : specs) {
            auto* t = new CvAgTask(j, s.id);
            j->addTask(t);
            RWEStringCollection row;
            for (const std::string& item :
                 {std::to_string(s.id), std::string("CELL"), std::string("def"),
                  std::string("f.xml"), std::to_string(s.interval), std::string("0"),
                  s.loadFilter, std::string("REGION"), std::to_string(s.loaderInterval),
                  std::string("")})
                row.insert(RWEString(item.c_str()));
            auto* def = new CvAgDef(row);
            def->outEntity("OUT");
            std::unique_ptr<CvAgColDef> c = agtest::column(agtest::sumColumn("S", s.value));
            c->columnId(0);
            def->addColumn(c.release());
            t->aggrDef(def);
            t->setFailed(0);
            tasks[s.id] = t;
        }
        return j;
    }
    // Every frame the job sends until its socket closes.
    std::string frames() {
        std::string out;
        for (agtest::Frame f = agtest::readFrame(pair->far); f.type != -1;
             f = agtest::readFrame(pair->far))
            out += f.text + "\n";
        return out;
    }
    void finish(size_t n) {
        for (CvAgTask* t : stages->finished(n)) CvAgJob::removeAndDestroy(t);
    }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    std::unique_ptr<tvtest::EnvVar> path_;
    RWDBDatabase db_ = open();
    RWDBConnection admin = db_.connection();
    DbConnectionDef connection;
    JobQueue queue;
    std::unique_ptr<tvtest::Pair> pair = std::make_unique<tvtest::Pair>();
    std::map<int, CvAgTask*> tasks;
    std::unique_ptr<agtest::Stages> stages;
    std::unique_ptr<CvAgBlockLoader> loader;
    std::unique_ptr<CvAgLoaderEngine> engine;
};

// (start, end) of each distinct block, offsets from the job time, in block id order.
std::vector<std::pair<long, long>> windows(const std::vector<agtest::RecordingProcessor::Seen>& seen,
                                           RWTime base) {
    std::map<int, std::pair<long, long>> byId;
    for (const auto& s : seen)
        byId[s.block] = {static_cast<long>(s.start - base.seconds()),
                         static_cast<long>(s.end - base.seconds())};
    std::vector<std::pair<long, long>> out;
    for (const auto& [id, w] : byId) out.push_back(w);
    return out;
}

TEST_F(Engine, PeriodsAreCutIntoLoaderIntervalsTheLastOneShorter) {
    struct Case {
        int loaderInterval;
        std::vector<std::pair<long, long>> blocks;
    };
    const std::vector<Case> cases = {
        {900, {{0, 900}, {900, 1800}, {1800, 2700}, {2700, 3600}}},
        {1000, {{0, 1000}, {1000, 2000}, {2000, 3000}, {3000, 3600}}},
        {3600, {{0, 3600}}},
        {7200, {{0, 3600}}},
    };
    for (const Case& c : cases) {
        tasks.clear();
        pair = std::make_unique<tvtest::Pair>();
        const size_t before = stages->processor.blocks().size();
        queue.enqueueJob(job({{5, 3600, c.loaderInterval}}));
        finish(1);
        std::vector<agtest::RecordingProcessor::Seen> seen = stages->processor.blocks();
        seen.erase(seen.begin(), seen.begin() + static_cast<long>(before));
        EXPECT_EQ(windows(seen, at(0)), c.blocks) << c.loaderInterval;
        const std::string all = frames();
        EXPECT_NE(all.find("Job Finished"), std::string::npos) << all;
    }
}

TEST_F(Engine, EqualBlocksAreSharedAndTheTaskLogsCountThem) {
    queue.enqueueJob(job({{5, 3600, 900}, {6, 3600, 900}, {7, 3600, 900, "N"}}));
    std::vector<CvAgTask*> all = {tasks[5], tasks[6], tasks[7]};
    std::vector<std::string> logs;
    for (CvAgTask* t : all) logs.push_back(t->logPath().data());
    finish(3);
    std::set<int> blocks;
    std::map<int, std::set<int>> perTask;
    for (const auto& s : stages->processor.blocks()) {
        blocks.insert(s.block);
        perTask[s.task].insert(s.block);
    }
    EXPECT_EQ(blocks.size(), 8u);  // 4 shared by tasks 5 and 6, 4 of the load filter value
    EXPECT_EQ(perTask[5], perTask[6]);
    EXPECT_EQ(perTask[5].size(), 4u);
    EXPECT_EQ(perTask[7].size(), 4u);
    for (const std::string& log : logs)
        EXPECT_NE(tvtest::readText(log).find("Job = 42, # Blocks to load = 8"), std::string::npos);
    const std::string sent = frames();
    EXPECT_EQ(agtest::count(sent, "Task Finished"), 3u) << sent;
    EXPECT_EQ(agtest::count(sent, "Job Finished"), 1u) << sent;
}

TEST_F(Engine, UnknownAttributeFailsTheJobBeforeAnyLoad) {
    tvtest::CaptureStderr err;
    queue.enqueueJob(job({{5, 3600, 900}, {6, 3600, 900, "", "nosuch + drops"}}));
    const std::string sent = frames();
    // Once, as the job's final status at its destruction.
    EXPECT_EQ(agtest::count(sent, "Job Failed"), 1u) << sent;
    // The tasks of a job failed before any load used to end "Task Finished".
    EXPECT_EQ(agtest::count(sent, "Task Finished"), 0u) << sent;
    EXPECT_EQ(agtest::count(sent, "Task Failed"), 2u) << sent;
    EXPECT_TRUE(stages->processor.blocks().empty());
    const std::string trace = err.take();
    EXPECT_NE(trace.find("Unable to find raw attribute, rule or counter nosuch for entity CELL"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Filename = f.xml"), std::string::npos) << trace;
}

// Only the tasks of a dictionary group's first block were validated: a task whose blocks
// all lie elsewhere in the group (here another load filter value over the same attributes)
// went unchecked and ended "Task Finished" with a value that cannot be summed.
TEST_F(Engine, EveryTaskOfADictionaryGroupIsValidated) {
    tvtest::CaptureStderr err;
    queue.enqueueJob(job({{5, 3600, 900, "", "cell"}, {7, 3600, 900, "N", "'x'"}}));
    const std::string sent = frames();
    EXPECT_EQ(agtest::count(sent, "Task Finished"), 0u) << sent;
    EXPECT_EQ(agtest::count(sent, "Job Failed"), 1u) << sent;
    EXPECT_TRUE(stages->processor.blocks().empty());
    const std::string trace = err.take();
    EXPECT_NE(trace.find("Invalid expression specified"), std::string::npos) << trace;
    EXPECT_NE(trace.find("CvAgColDef Column Name = S"), std::string::npos) << trace;
}

// A loader interval of zero or less never advanced the block start (the engine looped for
// good); that task alone is dropped.
TEST_F(Engine, NonPositiveLoaderIntervalDropsOnlyThatTask) {
    tvtest::CaptureStderr err;
    queue.enqueueJob(job({{5, 3600, 0}, {6, 3600, 900}, {7, 3600, -60}}));
    finish(1);
    std::set<int> seenTasks;
    for (const auto& s : stages->processor.blocks()) seenTasks.insert(s.task);
    EXPECT_EQ(seenTasks, std::set<int>{6});
    const std::string sent = frames();
    EXPECT_EQ(agtest::count(sent, "Task Failed"), 2u) << sent;
    EXPECT_EQ(agtest::count(sent, "Task Finished"), 1u) << sent;
    EXPECT_EQ(agtest::count(sent, "Job Failed"), 1u) << sent;
    EXPECT_NE(err.take().find("Loader interval must be positive for entity CELLDeleting Task 5"),
              std::string::npos);
}

// A database restart ends every session; the engine kept the one connection it made at
// the start, so every later job failed "[NOTCONNECTED]" until the aggregator was restarted.
TEST_F(Engine, TheJobAfterADatabaseRestartRuns) {
    queue.enqueueJob(job({{5, 3600, 900}}));
    finish(1);
    EXPECT_EQ(agtest::count(frames(), "Job Finished"), 1u);
    // What a restart does to every session of the database but the test's own.
    const std::string others =
        "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
    RWDBResult ended = admin.executeSql("SELECT pg_terminate_backend(pid) " + others);
    ASSERT_TRUE(ended.isValid()) << ended.status().message();
    ASSERT_TRUE(tvtest::eventually([&] {
        RWDBResult r = admin.executeSql("SELECT count(*) " + others);
        RWDBReader reader = r.table().reader();
        int n = -1;
        return reader() && (reader >> n, n == 0);
    }, tvtest::kBoundMillis));
    // A restart lasts longer than the pool's idle check: every idle pooled session is
    // checked before it is handed out again.
    const double idleCheck = RWEDBManager::idleCheckSeconds();
    RWEDBManager::setIdleCheck(0);
    pair = std::make_unique<tvtest::Pair>();
    tvtest::CaptureStderr err;
    queue.enqueueJob(job({{6, 3600, 900}}));
    finish(1);
    const std::string sent = frames();
    EXPECT_EQ(agtest::count(sent, "Task Finished"), 1u) << sent << err.take();
    EXPECT_EQ(agtest::count(sent, "Job Finished"), 1u) << sent;
    RWEDBManager::setIdleCheck(idleCheck);
}

// The server of the engine's database, made before the engine's fixture opens it.
struct OwnServer {
    tvtest::PrivateCluster cluster;
};

class EngineOnOwnServer : private OwnServer, public Engine {
  protected:
    void SetUp() override {
        // CTest runs each test in a process of its own; a run of the whole program by hand has
        // its test database on the shared server already.
        if (!cluster.ok() && tvtest::TestDatabase::made()) GTEST_SKIP() << cluster.error();
        ASSERT_TRUE(cluster.ok()) << cluster.error();
        Engine::SetUp();
    }
    tvtest::PrivateCluster& server() { return cluster; }
};

// The server itself stopped and started again (db/cluster stop and start): the pooled and
// the engine's own sessions are gone, and the next job reconnects and finishes.
TEST_F(EngineOnOwnServer, TheJobAfterARealServerRestartRuns) {
    queue.enqueueJob(job({{5, 3600, 900}}));
    finish(1);
    EXPECT_EQ(agtest::count(frames(), "Job Finished"), 1u);
    ASSERT_EQ(server().restart(), "");
    // The restart is quicker than the pool's idle check: every idle pooled session is
    // checked before it is handed out again.
    const double idleCheck = RWEDBManager::idleCheckSeconds();
    RWEDBManager::setIdleCheck(0);
    pair = std::make_unique<tvtest::Pair>();
    tvtest::CaptureStderr err;
    queue.enqueueJob(job({{6, 3600, 900}}));
    finish(1);
    const std::string sent = frames();
    EXPECT_EQ(agtest::count(sent, "Task Finished"), 1u) << sent << err.take();
    EXPECT_EQ(agtest::count(sent, "Job Finished"), 1u) << sent;
    RWEDBManager::setIdleCheck(idleCheck);
}

// In job-file mode one job id names one result file: two overlapping jobs with one id both
// finished and the second one's file replaced the first's. The later one is refused while
// the first is under way; once that has ended, the id runs again.
TEST_F(Engine, AJobWhoseIdIsRunningIsRefused) {
    engine->refuseRunningIds(true);
    queue.enqueueJob(job({{5, 3600, 900}}));
    const std::set<CvAgTask*> first = stages->finished(1);  // under way: its task not yet ended
    ASSERT_EQ(first.size(), 1u);
    auto firstPair = std::move(pair);
    pair = std::make_unique<tvtest::Pair>();
    tvtest::CaptureStderr err;
    queue.enqueueJob(job({{6, 3600, 900}}));
    const std::string refused = frames();
    EXPECT_EQ(agtest::count(refused, "Job Failed"), 1u) << refused;  // reported once
    EXPECT_EQ(agtest::count(refused, "Task Finished"), 0u) << refused;
    EXPECT_NE(err.take().find("Job 42 is already running: refused"), std::string::npos);
    for (CvAgTask* t : first) CvAgJob::removeAndDestroy(t);
    pair = std::make_unique<tvtest::Pair>();
    queue.enqueueJob(job({{7, 3600, 900}}));
    finish(1);
    EXPECT_EQ(agtest::count(frames(), "Job Finished"), 1u);
}

TEST_F(Engine, AJobWithoutTasksLeftFails) {
    tvtest::CaptureStderr err;
    queue.enqueueJob(job({{5, 3600, 0}}));
    const std::string sent = frames();
    EXPECT_EQ(agtest::count(sent, "Job Failed"), 1u) << sent;
    EXPECT_NE(err.take().find("Job has no tasks left to process"), std::string::npos);
}

TEST_F(Engine, AJobWithoutDataTimeMakesOneUnsetBlockPerTask) {
    queue.enqueueJob(job({{5, 3600, 900}}, RWTime(0UL)));
    finish(1);
    const auto seen = stages->processor.blocks();
    ASSERT_FALSE(seen.empty());
    for (const auto& s : seen) {
        EXPECT_EQ(s.start, 0u);
        EXPECT_EQ(s.end, 0u);
    }
    frames();
}

}  // namespace
