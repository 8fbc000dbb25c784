// On the cluster: block loads on a running worker pool: the half-open window and the load
// filter, rule and counter columns, the filter cache and its threshold, lock time-outs
// provoked by a second session and deadlock codes from a view, failures of every kind
// ending in a block result with the pool's finish reported. The loader's sessions run with
// lock_timeout 1 s (PGOPTIONS, set before the first session) and a retry pause of 1 s.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/agserverpool.h"
#include "aggcore/rules.h"
#include "aggengine/agblockloader.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "formula/functionnode.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/db.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every session of this program waits at most 1 s for a lock (libpq reads it at connect).
const bool lockTimeout = ::setenv("PGOPTIONS", "-c lock_timeout=1000", 1) == 0;

// A column kind without actions: the loader only needs what its expressions read.
class PlainColumn : public CvAgColDef {
  public:
    CvAgActionDef* createAction() override { return nullptr; }
    CvAgColDef* clone() override { return new PlainColumn; }
    CvValue getNullReplacement(RWEString) override { return CvValue(); }
};

// A function of the expression language that fails with a standard-library error.
class Explode : public CvExpFunctionNode {
  public:
    Explode() : CvExpFunctionNode("AgTestExplode", 1, 0, DOUBLE) {}
    Explode(const Explode&) = default;
    CvExpNode* clone() const override { return new Explode(*this); }
    CvValue evaluateCall(const CvValue*, Filterable*, CvExpState*) override {
        throw std::runtime_error("exploded in a rule");
    }
};

RWTime at(unsigned h, unsigned m = 0, unsigned s = 0) {
    return RWTime(RWDate(2, 1, 2004), h, m, s);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Loads : public tvtest::PgTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lockTimeout);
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
                 "DELETE FROM cvn_entity", "DROP VIEW IF EXISTS ag_test_flaky_v",
                 "DROP VIEW IF EXISTS ag_test_slow_v",
                 "DROP TABLE IF EXISTS ag_test_fact", "DROP SEQUENCE IF EXISTS ag_test_calls",
                 "CREATE TABLE ag_test_fact (tstamp timestamp(0), cell int, drops int,"
                 " region varchar(20))",
                 "INSERT INTO ag_test_fact VALUES ('2004-01-02 10:00:00', 1, 3, 'O''Brien'),"
                 " ('2004-01-02 10:14:59', 2, 7, 'North'), ('2004-01-02 10:15:00', 3, 9, "
                 "'O''Brien'),"
                 " ('2004-01-02 10:20:00', 4, 1, 'O''Briens')",
                 "CREATE SEQUENCE ag_test_calls",
                 // Deadlock reports on the first two calls; nextval outlives the rollback.
                 "CREATE FUNCTION ag_test_flaky() RETURNS boolean LANGUAGE plpgsql VOLATILE AS"
                 " $$ BEGIN IF nextval('ag_test_calls') <= 2 THEN RAISE EXCEPTION 'deadlock"
                 " detected' USING ERRCODE = '40P01'; END IF; RETURN true; END $$",
                 "CREATE VIEW ag_test_flaky_v AS SELECT * FROM ag_test_fact WHERE "
                 "ag_test_flaky()",
                 // A read of about 4 s: one second per row.
                 "CREATE OR REPLACE FUNCTION ag_test_slow() RETURNS boolean LANGUAGE plpgsql"
                 " VOLATILE AS $$ BEGIN PERFORM pg_sleep(1); RETURN true; END $$",
                 "CREATE VIEW ag_test_slow_v AS SELECT * FROM ag_test_fact WHERE ag_test_slow()",
                 "INSERT INTO cvn_entity VALUES (1, 'AGCELL'), (2, 'AGFLAKY'), (3, 'AGSLOW')",
                 "INSERT INTO cvn_context VALUES (1, 'R')",
                 "INSERT INTO cvn_entity_context VALUES (1, 1, NULL), (1, 2, NULL), (1, 3, NULL)",
                 "INSERT INTO cvd_dict_table (table_id, entity_id, table_name, summary_id) VALUES"
                 " (10, 1, 'ag_test_fact', 0), (11, 2, 'ag_test_flaky_v', 0), (12, 3, 'ag_test_slow_v', 0)",
                 "INSERT INTO cvd_field_def (field_id, entity_id, datatype) VALUES"
                 " (1, 1, 1), (2, 1, 1), (3, 1, 3), (4, 2, 1), (5, 2, 1), (6, 3, 1), (7, 3, 1)",
                 "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES"
                 " (1, 0, 'cell'), (2, 0, 'drops'), (3, 0, 'region'), (4, 0, 'cell'),"
                 " (5, 0, 'drops'), (6, 0, 'cell'), (7, 0, 'drops')",
                 "INSERT INTO cvd_col_def VALUES (1, 10, 'cell'), (2, 10, 'drops'),"
                 " (3, 10, 'region'), (4, 11, 'cell'), (5, 11, 'drops'), (6, 12, 'cell'),"
                 " (7, 12, 'drops')"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        connection.sid(tvtest::TestDatabase::instance().name());
        connection.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(connection, "dictionary");
        pool = std::make_unique<CvAgServerPool>(2, 1, 2);
        pool->startup();
    }
    void TearDown() override {
        if (pool) pool->shutdown();
        server.reset();
        RWEDBManager::tidy();
        CvEnvironment("PM_HOME").putEnv(nullptr);
    }

    // A task of the job over the entity whose one column keys by `key`; `filters` are
    // column-level filters of further columns.
    CvAgTask* task(const char* entity, const char* key, std::vector<const char*> filters = {},
                   const char* filterValue = "", CvAgRuleSet* rules = nullptr) {
        auto* t = new CvAgTask(&job, static_cast<int>(job.numTasks()) + 1);
        job.addTask(t);
        RWEStringCollection r;
        for (const char* item : {"1", entity, "def", "f.xml", "900", "5", filterValue, "REGION",
                                 "900", ""})
            r.insert(RWEString(item));
        auto* def = new CvAgDef(r);
        def->outEntity("OUT");
        if (rules) def->ruleSet(rules);
        auto* c = new PlainColumn;
        c->name("col0");
        c->columnMap()->keyExpression(key);
        def->addColumn(c);
        int n = 1;
        for (const char* f : filters) {
            auto* more = new PlainColumn;
            more->name("col" + RWEString(n++));
            more->columnMap()->keyExpression("cell");
            more->setColumnsLevelFilterString(f);
            def->addColumn(more);
        }
        t->aggrDef(def);
        t->setFailed(0);
        return t;
    }
    // The block of [start, end) with the task's details and the entity's dictionary.
    // With `unparsed`, a rule whose text does not parse still reaches the block (the
    // visitor holds it before it reads its text).
    CvAgBlockDef* block(CvAgTask* t, RWTime start = at(10), RWTime end = at(10, 15),
                        bool unparsed = false) {
        auto* b = new CvAgBlockDef(t, start, end);
        b->addTask(t);
        CvAgDefVisitor visitor;
        try {
            t->aggrDef()->collectDetails(visitor);
        } catch (const CvException&) {
            if (!unparsed) throw;
        }
        b->addDetails(visitor);
        SmartPtr<CvAgDDEntity> dd(new CvAgDDEntity(t->aggrDef()->entity()));
        dd->load(*server);
        b->setDataDictionary(dd);
        return b;
    }
    CvAgBlockResult load(CvAgBlockLoader& loader, CvAgBlockDef* b) {
        return loader.loadBlock(b).redeem();
    }
    static std::vector<int> cells(CvAgBlockResult& r, const char* column = "cell") {
        std::vector<int> out;
        CvPackage* p = r.getGateway().findPackage(r.getBlockDef()->entity());
        for (CvObjectBody* o : p->objects().objects())
            out.push_back(CvValue(p->column(column)->value(o->rowRef())).getInt());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string log(CvAgTask* t) { return tvtest::readText(t->logPath().data()); }
    std::string status() { return pool->statusMessage().data(); }
    // Holds the table in ACCESS EXCLUSIVE mode from a second session for `millis`;
    // returns once the lock is held.
    std::thread holdLock(int millis) {
        auto held = std::make_shared<std::promise<void>>();
        std::future<void> ready = held->get_future();
        std::thread t([this, millis, held] {
            RWDBDatabase db = open();
            RWDBConnection c = db.connection();
            c.executeSql("BEGIN");
            RWDBResult r = c.executeSql("LOCK TABLE ag_test_fact IN ACCESS EXCLUSIVE MODE");
            held->set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(millis));
            c.executeSql("COMMIT");
        });
        ready.wait();
        return t;
    }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    std::unique_ptr<tvtest::EnvVar> path_;
    RWDBDatabase db_ = open();
    RWDBConnection admin = db_.connection();
    DbConnectionDef connection;
    std::unique_ptr<LocalXMLQueryConnection> server;
    std::unique_ptr<CvAgServerPool> pool;
    CvAgJob job{at(10)};
    const std::string idle = "(DL<W:0, A:0> AG<W:0, A:0> PA<W:0, A:0>)";
};

TEST_F(Loads, HalfOpenWindowAndTheLoadMessage) {
    CvAgBlockLoader loader(connection, *pool, 1000);
    CvAgTask* t = task("AGCELL", "cell + drops");
    CvAgBlockDef* b = block(t);
    const int id = b->blockId();
    CvAgBlockResult r = load(loader, b);
    ASSERT_TRUE(r.isValid());
    ASSERT_EQ(r.exception(), nullptr) << r.exception()->asString().data();
    EXPECT_EQ(cells(r), (std::vector<int>{1, 2}));  // 10:15:00 belongs to the next block
    EXPECT_TRUE(contains(log(t), "Block " + std::to_string(id) + ": Loaded 2 objects in 1 packages in "))
        << log(t);
    EXPECT_EQ(status(), idle);
}

TEST_F(Loads, LoadFilterValueReadsExactlyItsRows) {
    CvAgBlockLoader loader(connection, *pool, 1000);
    CvAgTask* t = task("AGCELL", "cell + drops", {}, "O'Brien");
    CvAgBlockDef* b = block(t, at(10), at(11));
    CvAgBlockResult r = load(loader, b);
    ASSERT_EQ(r.exception(), nullptr) << r.exception()->asString().data();
    EXPECT_EQ(cells(r), (std::vector<int>{1, 3}));
}

TEST_F(Loads, RuleAndCounterColumnsOncePerObject) {
    RWEStringCollection ruleRow;
    for (const char* item : {"5", "AGCELL", "rs", "r.xml"}) ruleRow.insert(RWEString(item));
    CvAgRuleSet rules(ruleRow);
    rules.add(new CvAgRule("twice", "drops * 2", CvAgRule::EXPRESSION, INT));
    CvAgTask* t = task("AGCELL", "twice + cell", {}, "", &rules);
    RWEOrdered columns;
    t->aggrDef()->getColumns(columns);
    auto* counter = new CvAgCounterDef("calls");
    counter->initialValue("cell * 10");
    static_cast<CvAgColDef*>(columns.at(0))->addCounter(counter);
    CvAgBlockLoader loader(connection, *pool, 1000);
    CvAgBlockResult r = load(loader, block(t));
    ASSERT_EQ(r.exception(), nullptr) << r.exception()->asString().data();
    EXPECT_EQ(cells(r, "twice"), (std::vector<int>{6, 14}));
    EXPECT_EQ(cells(r, "calls"), (std::vector<int>{10, 20}));
}

// Rules and counters that copy one attribute (the cells copied directly where the columns
// agree on the type: "same", "again"; counters are DOUBLE columns, so an INT attribute is
// evaluated) beside computed ones: null cells stay null, every value as evaluated.
TEST_F(Loads, CopiedAndComputedColumnsAgreeWithTheValues) {
    admin.executeSql("INSERT INTO ag_test_fact VALUES ('2004-01-02 11:00:00', 5, NULL, 'x'),"
                     " ('2004-01-02 11:01:00', 6, -4, 'y'), ('2004-01-02 11:02:00', 7, 0, 'z')");
    RWEStringCollection ruleRow;
    for (const char* item : {"5", "AGCELL", "rs", "r.xml"}) ruleRow.insert(RWEString(item));
    CvAgRuleSet rules(ruleRow);
    rules.add(new CvAgRule("same", "drops", CvAgRule::EXPRESSION, INT));
    rules.add(new CvAgRule("ratio", "cell / drops", CvAgRule::EXPRESSION, DOUBLE));
    rules.add(new CvAgRule("scaled", "drops * 2", CvAgRule::EXPRESSION, INT));
    rules.add(new CvAgRule("again", "ratio", CvAgRule::EXPRESSION, DOUBLE));
    CvAgTask* t = task("AGCELL", "same + ratio + scaled + again + cell", {}, "", &rules);
    RWEOrdered columns;
    t->aggrDef()->getColumns(columns);
    for (const char* text : {"drops", "cell"}) {
        auto* counter = new CvAgCounterDef(RWEString("n") + text);
        counter->initialValue(text);
        static_cast<CvAgColDef*>(columns.at(0))->addCounter(counter);
    }
    CvAgBlockLoader loader(connection, *pool, 1000);
    CvAgBlockResult r = load(loader, block(t, at(11), at(11, 15)));
    ASSERT_EQ(r.exception(), nullptr) << r.exception()->asString().data();
    CvPackage* p = r.getGateway().findPackage("AGCELL");
    std::map<int, std::string> rows;
    for (CvObjectBody* o : p->objects().objects()) {
        std::string text;
        for (const char* c : {"same", "ratio", "scaled", "again", "ndrops", "ncell"}) {
            const CvValue v(p->column(c)->value(o->rowRef()));
            text += std::string(c) + "=" + (v.isNull() ? "null" : v.getString().data()) + " ";
        }
        rows[CvValue(p->column("cell")->value(o->rowRef())).getInt()] = text;
    }
    EXPECT_EQ(rows, (std::map<int, std::string>{
                        {5, "same=null ratio=null scaled=null again=null ndrops=null ncell=5.0 "},
                        {6, "same=-4 ratio=-1.5 scaled=-8 again=-1.5 ndrops=-4.0 ncell=6.0 "},
                        {7, "same=0 ratio=null scaled=0 again=null ndrops=0.0 ncell=7.0 "}}));
}

TEST_F(Loads, FilterCacheThreshold) {
    struct Case {
        std::optional<std::string> limit;
        int threshold;
        int cached;
    };
    // "drops > 2" is used twice, "drops > 5" once (drops 3 and 7 in the block).
    for (const Case& c : {Case{std::nullopt, 2, 1}, Case{"", 2, 1}, Case{"-1", 2, 1},
                          Case{"0", 0, 0}, Case{"abc", 0, 0}, Case{"1", 1, 2}}) {
        tvtest::EnvVar limit("CV_AG_FILTERCACHE_LIMIT", c.limit);
        tvtest::CaptureStderr err;
        CvAgBlockLoader loader(connection, *pool, 1000);
        EXPECT_EQ(loader.filterCacheThreshold(), c.threshold) << c.limit.value_or("unset");
        EXPECT_TRUE(contains(err.take(), "FilterCacheThreshold = " + std::to_string(c.threshold)));
        CvAgTask* t = task("AGCELL", "cell", {"drops > 2", "drops > 2", "drops > 5"});
        CvAgBlockResult r = load(loader, block(t));
        ASSERT_EQ(r.exception(), nullptr) << r.exception()->asString().data();
        EXPECT_EQ(r.getBody()->cachedFilters(), c.cached) << c.limit.value_or("unset");
        if (c.cached) {
            CvObjectList kept;
            ASSERT_TRUE(r.getFilteredObjects("drops > 2", kept));
            EXPECT_EQ(kept.entries(), 2);  // drops 3 and 7
        }
    }
}

TEST_F(Loads, LockTimeOutsAreRetriedAndTheThirdAttemptSucceeds) {
    CvAgBlockLoader loader(connection, *pool, 1000);
    CvAgTask* t = task("AGCELL", "cell + drops");
    CvAgBlockDef* b = block(t);
    std::thread locker = holdLock(4500);
    const auto t0 = Clock::now();
    CvAgBlockResult r = load(loader, b);
    locker.join();
    ASSERT_EQ(r.exception(), nullptr) << r.exception()->asString().data();
    EXPECT_EQ(cells(r), (std::vector<int>{1, 2}));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(4000));
    const std::string text = log(t);
    EXPECT_TRUE(contains(text, "Retry count = 1")) << text;
    EXPECT_TRUE(contains(text, "Retry count = 2")) << text;
    EXPECT_FALSE(contains(text, "Retry count = 3")) << text;
    EXPECT_EQ(status(), idle);
}

TEST_F(Loads, LockHeldThroughoutGivesUpAfterThreeAttempts) {
    CvAgBlockLoader loader(connection, *pool, 1000);
    CvAgTask* t = task("AGCELL", "cell + drops");
    CvAgBlockDef* b = block(t);
    std::thread locker = holdLock(7000);
    CvAgBlockResult r = load(loader, b);
    locker.join();
    ASSERT_TRUE(r.isValid());
    EXPECT_FALSE(r.getGateway().isValid());
    ASSERT_NE(r.exception(), nullptr);
    const std::string report = r.exception()->asString().data();
    EXPECT_TRUE(contains(report, "Retried deadlock or timeout 3 times, giving up.")) << report;
    EXPECT_TRUE(contains(report, "lock timeout")) << report;
    EXPECT_EQ(status(), idle);
}

TEST_F(Loads, DeadlockReportsAreRetried) {
    CvAgBlockLoader loader(connection, *pool, 1000);
    CvAgTask* t = task("AGFLAKY", "cell + drops");
    CvAgBlockResult r = load(loader, block(t));
    ASSERT_EQ(r.exception(), nullptr) << r.exception()->asString().data();
    EXPECT_EQ(cells(r), (std::vector<int>{1, 2}));
    const std::string text = log(t);
    EXPECT_TRUE(contains(text, "Retry count = 1")) << text;
    EXPECT_TRUE(contains(text, "Retry count = 2")) << text;
}

TEST_F(Loads, FailuresEndInAResultAndThePoolGoesOn) {
    RWEStringCollection ruleRow;
    for (const char* item : {"5", "AGCELL", "rs", "r.xml"}) ruleRow.insert(RWEString(item));
    CvAgRuleSet rules(ruleRow);
    rules.add(new CvAgRule("r1", "a +", CvAgRule::EXPRESSION, DOUBLE));
    rules.add(new CvAgRule("r2", "AgTestExplode(cell)", CvAgRule::EXPRESSION, DOUBLE));
    auto* explode = new Explode;
    ASSERT_EQ(CvExpFunctionTable::add(explode, "Test", "FLOAT AgTestExplode(NUMBER N)", "fails"),
              1);
    // maxLoaders 1 on one more pool of one worker: a finish left unreported would stop
    // every later load.
    CvAgServerPool one(1, 1, 2);
    one.startup();
    CvAgBlockLoader loader(connection, one, 1000);
    tvtest::CaptureStderr err;
    {
        CvAgTask* t = task("AGCELL", "r1 + cell", {}, "", &rules);
        CvAgBlockResult r = loader.loadBlock(block(t, at(10), at(10, 15), true)).redeem();
        ASSERT_NE(r.exception(), nullptr);
        EXPECT_FALSE(r.getGateway().isValid());
        const std::string message = r.exception()->why();
        EXPECT_EQ(message.rfind("Rule r1 is invalid\n", 0), 0u) << message;
    }
    {
        CvAgTask* t = task("AGCELL", "r2 + cell", {}, "", &rules);
        CvAgBlockResult r = loader.loadBlock(block(t)).redeem();
        ASSERT_NE(r.exception(), nullptr);
        EXPECT_TRUE(contains(r.exception()->why(), "exploded in a rule"));
        EXPECT_TRUE(contains(log(t), "Exception caught while running loading data block "));
    }
    EXPECT_EQ(std::string(one.statusMessage().data()), idle);
    {
        CvAgTask* t = task("AGCELL", "cell");
        CvAgBlockResult r = loader.loadBlock(block(t)).redeem();
        EXPECT_EQ(r.exception(), nullptr);
    }
    one.shutdown();
    const std::string text = err.take();
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("CvAgServerPool::startedDataLoad()"), 3u);
    EXPECT_EQ(count("CvAgServerPool::finishedDataLoad()"), 3u);
    EXPECT_EQ(CvExpFunctionTable::deRegister("AgTestExplode", explode), 1);
}

// The server ends the loading session mid-read: the load ends in a result with the
// failure, and the next block loads on the same single worker.
TEST_F(Loads, SessionEndedMidReadEndsInAResult) {
    CvAgServerPool one(1, 1, 2);
    one.startup();
    CvAgBlockLoader loader(connection, one, 1000);
    CvAgTask* slow = task("AGSLOW", "cell + drops");
    RWTIOUResult<CvAgBlockResult> first = loader.loadBlock(block(slow));
    CvAgTask* next = task("AGCELL", "cell + drops");
    RWTIOUResult<CvAgBlockResult> second = loader.loadBlock(block(next));
    int ended = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (ended == 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RWDBResult r = admin.executeSql(
            "SELECT count(pg_terminate_backend(pid))::int FROM pg_stat_activity WHERE pid <> "
            "pg_backend_pid() AND state = 'active' AND query LIKE '%ag_test_slow_v%'");
        RWDBReader reader = r.table().reader();
        if (reader()) reader >> ended;
    }
    ASSERT_GT(ended, 0);
    CvAgBlockResult r = first.redeem();
    ASSERT_NE(r.exception(), nullptr);
    EXPECT_FALSE(r.getGateway().isValid());
    EXPECT_TRUE(contains(log(slow), "Exception caught while running loading data block "));
    CvAgBlockResult after = second.redeem();
    ASSERT_EQ(after.exception(), nullptr) << after.exception()->asString().data();
    EXPECT_EQ(cells(after), (std::vector<int>{1, 2}));
    EXPECT_EQ(std::string(one.statusMessage().data()), idle);
    one.shutdown();
}

}  // namespace
