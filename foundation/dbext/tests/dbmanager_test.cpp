// The connection pool against the test database.
#include "dbext/dbmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbexception.h"
#include "pooltest.h"
#include "testing/capture.h"

namespace {

using Conn = SmartPtr<RWDBConnection>;

TEST(OracleLibrary, ChoosesTheAccessModuleByVersionText) {
    TraceCapture log;
    const struct {
        const char* version;
        const char* module;
    } cases[] = {
        {"Oracle9", "liboci6312d9i.so"},   {"ORACLE9I", "liboci6312d9i.so"},
        {"oracle10", "liboci6312d10g.so"}, {"oRaClE10G", "liboci6312d10g.so"},
        {"Oracle11", "UNKNOWN"},           {"", "UNKNOWN"},
        {"Oracle10g ", "UNKNOWN"},         {nullptr, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_STREQ(RWEDBManager::OracleLibrary(c.version), c.module)
            << (c.version ? c.version : "(null)");
        const bool warned =
            log.has("RWEDBManager::OracleLibrary") &&
            log.has(
                "CV_ORACLEVERSION not properly set. Must be one of (case insensitive): "
                "ORACLE9, ORACLE9I, ORACLE10, ORACLE10G");
        EXPECT_EQ(warned, std::string(c.module) == "UNKNOWN");
    }
    Switch version("CV_ORACLEVERSION", "oracle9i");
    EXPECT_STREQ(RWEDBManager::OracleLibrary(), "liboci6312d9i.so");
}

TEST_F(PoolTest, AReleasedConnectionIsHandedOutAgainAndAHeldOneIsNot) {
    Switch level("CV_TRACE_RWEDBMANAGER", "1");
    TraceCapture log;
    SmartPtr<RWDBDatabase> db;
    Conn first;
    EXPECT_EQ(RWEDBManager::databaseAndConnection(def, db, first, 0), 0);
    ASSERT_TRUE(first->isValid());
    EXPECT_TRUE(log.has("made new (virgin) connection"));
    const int pid = first->sessionId();
    RWDBConnection* const object = first.get();
    first->executeSql("DO $$BEGIN RAISE NOTICE 'left over'; END$$");
    EXPECT_EQ(first->noticeCount(), 1u);

    Conn second = RWEDBManager::connection(def, 0);  // the first is held: a new one
    EXPECT_NE(second->sessionId(), pid);

    first = Conn();
    log.clear();
    Conn again;
    SmartPtr<RWDBDatabase> sameDb;
    EXPECT_EQ(RWEDBManager::databaseAndConnection(def, sameDb, again, 0), 1);
    EXPECT_EQ(again.get(), object);
    EXPECT_EQ(again->sessionId(), pid);
    EXPECT_EQ(sameDb.get(), db.get());
    EXPECT_TRUE(log.has("found idle connection in current list"));
    EXPECT_EQ(again->noticeCount(), 0u);  // DBMS_OUTPUT was disabled on the way out
    EXPECT_EQ(db->serverName(), def.sid());
}

TEST_F(PoolTest, DedicatedConnectionsAreNeitherReusedNorKeptNorTerminated) {
    Conn pooled = RWEDBManager::connection(def, 0);
    const int pooledPid = pooled->sessionId();
    pooled = Conn();

    Conn dedicated = RWEDBManager::connection(def, 1);
    const int pid = dedicated->sessionId();
    EXPECT_NE(pid, pooledPid);  // the idle pooled one is not taken

    TraceCapture log;
    RWEDBManager::terminateConnection(dedicated);
    EXPECT_TRUE(log.has("RWEDBManager::terminateConnection()"));
    EXPECT_TRUE(log.has("termination failed - no connection found"));
    EXPECT_TRUE(alive(pid));

    dedicated = Conn();  // its last holder: closed at once
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(RWEDBManager::connection(def, 0)->sessionId(), pooledPid);
}

TEST_F(PoolTest, AnIdleConnectionClosesAtTheSecondTickUnlessTakenBackBetween) {
    Switch level("CV_TRACE_RWEDBMANAGER", "1");
    TraceCapture log;
    Conn a = RWEDBManager::connection(def, 0);
    Conn b = RWEDBManager::connection(def, 0);
    const int pa = a->sessionId();
    const int pb = b->sessionId();
    Conn held = RWEDBManager::connection(def, 0);
    a = Conn();
    b = Conn();

    tick();
    EXPECT_TRUE(log.has("PRE  c/i: 3/0"));
    EXPECT_TRUE(log.has("POST  c/i: 1/2"));
    EXPECT_TRUE(alive(pa));
    EXPECT_TRUE(alive(pb));

    log.clear();
    Conn back = RWEDBManager::connection(def, 0);  // from the idle list
    EXPECT_TRUE(log.has("found idle connection"));
    EXPECT_FALSE(log.has("in current list"));
    const int pBack = back->sessionId();
    ASSERT_TRUE(pBack == pa || pBack == pb);
    const int other = pBack == pa ? pb : pa;

    tick();  // the other one was idle for a whole interval
    EXPECT_TRUE(gone(other));
    EXPECT_TRUE(alive(pBack));
    EXPECT_TRUE(back->executeSql("SELECT 1").isValid());

    back = Conn();
    tick();
    EXPECT_TRUE(alive(pBack));
    tick();
    EXPECT_TRUE(gone(pBack));
    EXPECT_TRUE(alive(held->sessionId()));  // in use all along
}

TEST_F(PoolTest, AConnectionReleasedInsideATransactionComesBackRolledBack) {
    ASSERT_TRUE(
        admin.executeSql("DROP TABLE IF EXISTS pool_tx; CREATE TABLE pool_tx (id int PRIMARY KEY)")
            .isValid());
    for (const bool aborted : {false, true}) {
        SCOPED_TRACE(aborted ? "aborted transaction" : "open transaction");
        Conn c = RWEDBManager::connection(def, 0);
        const int pid = c->sessionId();
        c->beginTransaction();
        c->executeSql("INSERT INTO pool_tx VALUES (1)");
        if (aborted) {
            EXPECT_THROW(c->executeSql("INSERT INTO pool_tx VALUES (1)"), CvDBException);
        }
        EXPECT_TRUE(c->inTransaction());
        c = Conn();

        Conn again = RWEDBManager::connection(def, 0);
        EXPECT_EQ(again->sessionId(), pid);
        EXPECT_FALSE(again->inTransaction());
        RWDBReader rd = again->executeSql("SELECT count(*) FROM pool_tx").table().reader();
        int rows = -1;
        ASSERT_TRUE(rd());
        rd >> rows;
        EXPECT_EQ(rows, 0);
    }
}

// Sets the pool's idle check for one test.
class IdleCheck {
  public:
    explicit IdleCheck(double seconds) : old_(RWEDBManager::idleCheckSeconds()) {
        RWEDBManager::setIdleCheck(seconds);
    }
    ~IdleCheck() { RWEDBManager::setIdleCheck(old_); }
    IdleCheck(const IdleCheck&) = delete;
    IdleCheck& operator=(const IdleCheck&) = delete;

  private:
    double old_;
};

TEST_F(PoolTest, ADeadIdleSessionIsReplacedBeforeItIsHandedOut) {
    EXPECT_EQ(RWEDBManager::idleCheckSeconds(), 1.0);  // the default
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked ? "in the idle list" : "in the current list");
        Conn c = RWEDBManager::connection(def, 0);
        const int pid = c->sessionId();
        c = Conn();
        if (ticked) tick();
        ASSERT_TRUE(admin.terminateSession(pid));  // the pool cannot see this yet
        // Idle for longer than the idle check: checked with a round trip.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));

        TraceCapture log;
        Conn fresh = RWEDBManager::connection(def, 0);
        EXPECT_NE(fresh->sessionId(), pid);
        EXPECT_TRUE(fresh->executeSql("SELECT 1").isValid());
        EXPECT_TRUE(log.has("replaced dead idle conn."));
        fresh = Conn();
        tick();
        tick();
    }
}

TEST_F(PoolTest, ASessionKilledBetweenTwoQuickUsesFailsItsStatementAndIsReplaced) {
    IdleCheck longCheck(3600);  // every reuse below counts as quick
    Conn c = RWEDBManager::connection(def, 0);
    const int pid = c->sessionId();
    c->executeSql("SELECT 1");
    c = Conn();
    ASSERT_TRUE(admin.terminateSession(pid));

    TraceCapture log;
    Conn again = RWEDBManager::connection(def, 0);
    if (again->sessionId() == pid) {
        // Handed out unchecked: its statement fails with the killed-session error.
        try {
            again->executeSql("SELECT 1");
            ADD_FAILURE() << "a killed session answered";
        } catch (const CvDBException& e) {
            EXPECT_TRUE(e.code() == "28" || e.code() == "3113") << e.code();
        }
        EXPECT_FALSE(again->isValid());
    } else {
        // The deferred call on reuse already found the session gone.
        EXPECT_TRUE(log.has("replaced dead idle conn."));
    }
    again = Conn();

    Conn next = RWEDBManager::connection(def, 0);
    EXPECT_NE(next->sessionId(), pid);
    EXPECT_TRUE(next->executeSql("SELECT 1").isValid());
}

// The first column of the first row of a query, as text ("(null)" for a null).
std::string scalar(RWDBConnection& c, const char* sql) {
    RWDBReader rd = c.executeSql(sql).table().reader();
    RWDBNullIndicator null;
    RWCString value;
    if (!rd()) return "(no row)";
    rd >> null >> value;
    return null ? "(null)" : value.data();
}

TEST_F(PoolTest, AKeptSessionComesBackToKeptRequestsOnlyAndAsANewSessionWouldBe) {
    Conn kept = RWEDBManager::connection(def, RWEDBManager::keptSession);
    const int pid = kept->sessionId();
    const std::string steps = scalar(*kept, "SELECT current_setting('cvcompat.session_steps', true)");
    ASSERT_NE(steps, "(null)");  // the log-in's set-up ran
    kept->executeSql("CREATE TEMP TABLE kept_probe (n integer)");
    kept->executeSql("INSERT INTO kept_probe VALUES (1), (2)");
    kept->executeSql("SELECT set_config('cv.kept_probe', 'left over', false)");
    kept->executeSql("SELECT set_config('TimeZone', 'Asia/Tokyo', false)");
    kept->executeSql("SELECT dbms_output.enable()");
    kept->executeSql("SELECT dbms_output.put_line('left over')");
    const std::string zone = scalar(admin, "SHOW TimeZone");
    kept = Conn();

    // Neither a pooled request nor a dedicated one gets it.
    Conn pooled = RWEDBManager::connection(def, RWEDBManager::pooledSession);
    Conn dedicated = RWEDBManager::connection(def, RWEDBManager::dedicatedSession);
    EXPECT_NE(pooled->sessionId(), pid);
    EXPECT_NE(dedicated->sessionId(), pid);

    Conn again = RWEDBManager::connection(def, RWEDBManager::keptSession);
    ASSERT_EQ(again->sessionId(), pid);
    EXPECT_EQ(scalar(*again, "SELECT count(*) FROM kept_probe"), "0");  // the table stays, empty
    const std::string probe = scalar(*again, "SELECT current_setting('cv.kept_probe', true)");
    EXPECT_TRUE(probe == "(null)" || probe.empty()) << probe;
    EXPECT_EQ(scalar(*again, "SHOW TimeZone"), zone);
    EXPECT_EQ(scalar(*again, "SELECT current_setting('cvcompat.session_steps', true)"), steps);
    EXPECT_NE(scalar(*again, "SELECT status FROM dbms_output.get_line()"), "0");  // output off, no line
    again->executeSql("SELECT dbms_output.put_line('stale')");
    EXPECT_NE(scalar(*again, "SELECT status FROM dbms_output.get_line()"), "0");

    // While it is held, the next kept request gets a session of its own.
    Conn other = RWEDBManager::connection(def, RWEDBManager::keptSession);
    EXPECT_NE(other->sessionId(), pid);
}

// Ends the released kept session `pid`; the next kept request gets a working session in its
// place.
template <class Admin>
void endAndExpectReplaced(Admin& admin, const DbConnectionDef& def, int pid) {
    ASSERT_TRUE(admin.terminateSession(pid));
    TraceCapture log;
    Conn fresh = RWEDBManager::connection(def, RWEDBManager::keptSession);
    EXPECT_NE(fresh->sessionId(), pid);
    EXPECT_EQ(scalar(*fresh, "SELECT 7"), "7");
    EXPECT_TRUE(log.has("replaced dead kept conn."));
}

TEST_F(PoolTest, LaterRenewalsAreAPlainCallThatRenewsAsTheFirstDoes) {
    Conn kept = RWEDBManager::connection(def, RWEDBManager::keptSession);
    const int pid = kept->sessionId();
    const std::string zone = scalar(admin, "SHOW TimeZone");
    const std::string lastStatement =
        "SELECT query FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
    std::vector<std::string> renewals;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        kept->executeSql("CREATE TEMP TABLE IF NOT EXISTS kept_probe (n integer)");
        kept->executeSql("INSERT INTO kept_probe VALUES (1), (2)");
        kept->executeSql("SELECT set_config('cv.kept_probe', 'left over', false)");
        kept->executeSql("SELECT set_config('TimeZone', 'Asia/Tokyo', false)");
        kept->executeSql("SELECT dbms_output.enable()");
        kept->executeSql("SELECT dbms_output.put_line('left over')");
        kept = Conn();
        kept = RWEDBManager::connection(def, RWEDBManager::keptSession);
        ASSERT_EQ(kept->sessionId(), pid);
        renewals.push_back(scalar(admin, lastStatement.c_str()));
        EXPECT_EQ(scalar(*kept, "SELECT count(*) FROM kept_probe"), "0");
        const std::string probe = scalar(*kept, "SELECT current_setting('cv.kept_probe', true)");
        EXPECT_TRUE(probe == "(null)" || probe.empty()) << probe;
        EXPECT_EQ(scalar(*kept, "SHOW TimeZone"), zone);
        EXPECT_NE(scalar(*kept, "SELECT status FROM dbms_output.get_line()"), "0");
    }
    // The first renewal on the database also asked whether it holds both functions; the
    // later ones call them.
    EXPECT_NE(renewals[0].find("to_regproc('cvcompat.session_reset') IS NOT NULL AND"), std::string::npos)
        << renewals[0];
    EXPECT_EQ(renewals[1], "SELECT cvcompat.session_reset(), dbms_output.disable()");
    EXPECT_EQ(renewals[2], renewals[1]);

    // A session the server ended fails the plain call as it failed the block: replaced.
    IdleCheck longCheck(3600);
    kept = Conn();
    endAndExpectReplaced(admin, def, pid);
}

TEST_F(PoolTest, AKeptSessionTheServerEndedIsReplacedAtItsNextHandOut) {
    IdleCheck longCheck(3600);  // no ping: the renewal's round trip finds it
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked ? "in the idle list" : "in the current list");
        Conn kept = RWEDBManager::connection(def, RWEDBManager::keptSession);
        const int pid = kept->sessionId();
        kept = Conn();
        if (ticked) tick();
        endAndExpectReplaced(admin, def, pid);
        tick();
        tick();
    }
}

TEST_F(PoolTest, TheSessionSetUpRunsOnceASessionUntilAStepIsAdded) {
    Conn c = RWEDBManager::connection(def, RWEDBManager::dedicatedSession);
    // A table of a step dropped after the log-in's set-up is not made again by a later call:
    // the set-up ran once for the session.
    c->executeSql("DROP TABLE rg_calendardef_tmp");
    c->executeSql("SELECT cvcompat.session_init()");
    c->executeSql("SELECT rg_common.initialize()");
    EXPECT_EQ(scalar(*c, "SELECT to_regclass('pg_temp.rg_calendardef_tmp') IS NULL"), "t");
    EXPECT_EQ(scalar(*c, "SELECT to_regclass('pg_temp.rg_busyhour_tmp') IS NULL"), "f");
    // A step registered since runs all steps again (inside a transaction rolled back here).
    c->executeSql("BEGIN");
    c->executeSql(
        "CREATE FUNCTION cvcompat.session_init_999() RETURNS void LANGUAGE sql AS 'SELECT NULL'");
    c->executeSql("INSERT INTO cvcompat.session_init_steps (step, ord) VALUES ('session_init_999', 999)");
    c->executeSql("SELECT cvcompat.session_init()");
    EXPECT_EQ(scalar(*c, "SELECT to_regclass('pg_temp.rg_calendardef_tmp') IS NULL"), "f");
    c->executeSql("ROLLBACK");
    // The rollback took the set-up's mark with the tables it made.
    EXPECT_EQ(scalar(*c, "SELECT to_regclass('pg_temp.rg_calendardef_tmp') IS NULL"), "t");
}

// Whether the session's DBMS_OUTPUT buffer gives a line (status 0 of GET_LINE).
bool outputLine(RWDBConnection& c) {
    RWDBReader rd = c.executeSql("SELECT status FROM dbms_output.get_line()").table().reader();
    int status = -1;
    if (rd()) rd >> status;
    return status == 0;
}

TEST_F(PoolTest, DbmsOutputIsDisabledBeforeTheNextHoldersFirstStatement) {
    IdleCheck longCheck(3600);
    Conn c = RWEDBManager::connection(def, 0);
    c->executeSql("SELECT dbms_output.enable()");
    c->executeSql("SELECT dbms_output.put_line('mine')");
    ASSERT_TRUE(outputLine(*c));
    c->executeSql("SELECT dbms_output.put_line('left over')");
    c->executeSql("DO $$BEGIN RAISE NOTICE 'left over'; END$$");
    c = Conn();

    Conn again = RWEDBManager::connection(def, 0);
    EXPECT_EQ(again->noticeCount(), 0u);
    EXPECT_FALSE(again->inTransaction());
    EXPECT_FALSE(outputLine(*again));  // the buffer went with the disable
    again->executeSql("SELECT dbms_output.enable()");
    again->executeSql("SELECT dbms_output.put_line('mine too')");

    // Handed out again and again without a statement between: one session, output off.
    const int pid = again->sessionId();
    again = Conn();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RWEDBManager::connection(def, 0)->sessionId(), pid);
    Conn last = RWEDBManager::connection(def, 0);
    EXPECT_FALSE(outputLine(*last));
    last->executeSql("SELECT dbms_output.put_line('stale')");
    EXPECT_FALSE(outputLine(*last));
}

TEST_F(PoolTest, AConnectionClosedByItsHolderLeavesThePoolAtTheNextRequest) {
    Conn busy = RWEDBManager::connection(def, 0);
    const int pid = busy->sessionId();
    std::thread closer([&] { busy->close(); });
    closer.join();
    EXPECT_FALSE(busy->isValid());

    TraceCapture log;
    Conn next = RWEDBManager::connection(def, 0);
    EXPECT_TRUE(log.has("RWEDBManager::purgeInvalid()"));
    EXPECT_TRUE(log.has(", removed invalid conn."));
    EXPECT_NE(next->sessionId(), pid);
    busy = Conn();  // the last holder of the closed connection ends its session
    EXPECT_TRUE(gone(pid));
}

TEST_F(PoolTest, TerminateConnectionEndsTheSessionThroughItsKillString) {
    Switch level("CV_TRACE_RWEDBMANAGER", "1");
    TraceCapture log;
    Conn victim = RWEDBManager::connection(def, 0);
    const int pid = victim->sessionId();
    RWEDBManager::terminateConnection(victim);
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(log.has("Terminated connection with "));
    try {
        victim->executeSql("SELECT 1");
        ADD_FAILURE() << "a killed session answered";
    } catch (const CvDBException& e) {
        EXPECT_TRUE(e.code() == "28" || e.code() == "3113") << e.code();
    }

    log.clear();
    RWEDBManager::terminateConnection(victim);  // no longer in the pool
    EXPECT_TRUE(log.has("termination failed - no connection found"));
    RWEDBManager::terminateConnection(Conn());
    EXPECT_EQ(log.count("termination failed - no connection found"), 2u);
}

TEST_F(PoolTest, TheKillStringEndsOnlyTheSessionItWasMadeFor) {
    RWDBConnection c = open().connection();
    int sid = 0, serial = 0;
    const RWEString kill = RWEDBManager::getKillString(c, sid, serial);
    EXPECT_EQ(sid, c.sessionId());
    EXPECT_GT(serial, 0);
    EXPECT_FALSE(kill.contains(RWEString::format("%d", sid)));  // bound, never spliced

    // The same process id with another start: a later session that reused the id.
    RWDBReader none =
        admin.executeSql(kill, {RWDBValue(sid), RWDBValue(serial - 1)}).table().reader();
    EXPECT_EQ(none(), 0);
    EXPECT_TRUE(c.ping());

    RWDBReader ended = admin.executeSql(kill, {RWDBValue(sid), RWDBValue(serial)}).table().reader();
    RWCString result;
    ASSERT_TRUE(ended());
    ended >> result;
    EXPECT_EQ(result, "t");
    EXPECT_FALSE(c.ping());
}

TEST_F(PoolTest, DefinitionsOfOneServerAndUserShareTheDatabaseAndItsConnections) {
    DbConnectionDef other(def);
    other.dbname("not part of the identity");
    EXPECT_EQ(RWEDBManager::database(def).get(), RWEDBManager::database(other).get());
    Conn c = RWEDBManager::connection(def, 0);
    const int pid = c->sessionId();
    c = Conn();
    EXPECT_EQ(RWEDBManager::connection(other, 0)->sessionId(), pid);

    DbConnectionDef elsewhere(def);
    elsewhere.sid("postgres");
    SmartPtr<RWDBDatabase> second = RWEDBManager::database(elsewhere);
    EXPECT_NE(second.get(), RWEDBManager::database(def).get());
    EXPECT_NE(RWEDBManager::connection(elsewhere, 0)->sessionId(), pid);
}

TEST_F(PoolTest, DatabaseFailuresRaiseCvDBException) {
    {
        Switch version("CV_ORACLEVERSION", "Oracle11");
        TraceCapture log;
        EXPECT_THROW(RWEDBManager::connection(def, 0), CvDBException);
        EXPECT_TRUE(log.has("CV_ORACLEVERSION not properly set"));
    }
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");

    DbConnectionDef stranger(def);
    stranger.username("no_such_role");
    try {
        RWEDBManager::connection(stranger, 0);
        ADD_FAILURE() << "an unknown user logged in";
    } catch (const CvDBException& e) {
        EXPECT_EQ(e.code(), "1017");
        EXPECT_EQ(e.originator(), "Database (Oracle)");
    }

    Conn c = RWEDBManager::connection(def, 0);
    c->executeSql("DROP TABLE IF EXISTS pool_u; CREATE TABLE pool_u (id int PRIMARY KEY)");
    c->executeSql("INSERT INTO pool_u VALUES (1)");
    try {
        c->executeSql("INSERT INTO pool_u VALUES (1)");
        ADD_FAILURE() << "a duplicate key was accepted";
    } catch (const CvDBException& e) {
        EXPECT_EQ(e.code(), "1");
        EXPECT_TRUE(e.vendorMessage().view().starts_with("ORA-00001: ")) << e.vendorMessage();
        EXPECT_TRUE(e.vendorMessage().contains(" - ")) << e.vendorMessage();  // the detail
        EXPECT_TRUE(RWCString(e.why()).view().starts_with("[SERVERERROR] ")) << e.why();
        EXPECT_EQ(e.traceMessage(), "RWDBStatus := 5");
        EXPECT_EQ(e.originator(), "Database (Oracle)");
    }
}

TEST_F(PoolTest, UnmanagedDatabasesAreCheckedAndThrowButAreNotPooled) {
    RWDBDatabase db = RWEDBManager::unmanagedDB(def);
    EXPECT_TRUE(db.isValid());
    EXPECT_EQ(db.defaultConnections(), 0u);
    EXPECT_EQ(db.errorHandler(), &CvDBException::throwOnError);
    EXPECT_THROW(db.connection().executeSql("SELECT no_such_column"), CvDBException);
    EXPECT_NE(RWEDBManager::database(def)->connection().sessionId(), 0);

    DbConnectionDef stranger(def);
    stranger.username("no_such_role");
    EXPECT_THROW(RWEDBManager::unmanagedDB(stranger), CvDBException);
    EXPECT_FALSE(RWEDBManager::rawDB(stranger).isValid());  // rawDB leaves the check to callers
}

TEST_F(PoolTest, TraceLevelsAndPurgeIntervalChanges) {
    TraceCapture log;
    {
        Switch level("CV_TRACE_RWEDBMANAGER", "1");
        RWEDBManager::connection(def, 0);
        RWEDBManager::database(def);
        EXPECT_FALSE(log.has("waited for mutex"));
        EXPECT_TRUE(log.has("making new RWDBDatabase " + def.asString(0).str()));
        EXPECT_TRUE(log.has("managing RWDBDatabase "));
        RWEDBManager::setPurgeInterval(0);
        RWEDBManager::setPurgeInterval(-5);
        EXPECT_FALSE(log.has("interval set to"));
        RWEDBManager::setPurgeInterval(120);
        EXPECT_TRUE(log.has("interval set to 120"));
    }
    {
        Switch level("CV_TRACE_RWEDBMANAGER", "2");
        log.clear();
        RWEDBManager::connection(def, 0);
        RWEDBManager::database(def);
        EXPECT_EQ(log.count("waited for mutex: "), 2u);
        EXPECT_TRUE(log.has("RWEDBManager::connection()"));
        EXPECT_TRUE(log.has("RWEDBManager::database()"));
    }
    log.clear();
    RWEDBManager::connection(def, 0);
    EXPECT_EQ(log.text(), "");  // nothing without the switch
}

TEST_F(PoolTest, ThePurgeTimerClosesIdleConnectionsOnTheTimerThread) {
    RWEDBManager::setPurgeInterval(1);
    Conn c = RWEDBManager::connection(def, 0);
    const int pid = c->sessionId();
    c = Conn();
    EXPECT_TRUE(gone(pid));  // within two ticks
    // TearDown takes the manager down while its timer keeps firing.
}

TEST_F(PoolTest, ThreadsShareThePoolWithoutSharingAConnection) {
    std::mutex m;
    std::set<int> inUse;
    std::atomic<int> clashes{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                try {
                    Conn c = RWEDBManager::connection(def, i % 5 == 4);
                    const int pid = c->sessionId();
                    {
                        std::lock_guard<std::mutex> g(m);
                        if (!inUse.insert(pid).second) ++clashes;
                    }
                    c->executeSql("SELECT 1");
                    std::lock_guard<std::mutex> g(m);
                    inUse.erase(pid);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (int i = 0; i < 20; ++i) tick();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(clashes, 0);
    EXPECT_EQ(failures, 0);
}

TEST_F(PoolTest, ConnectionIdClientIsToldTheSessionIdentity) {
    struct Client : RWEConnectionIdClient {
        int calls = 0;
        int sid = 0;
        int serial = 0;
        void connectionId(int s, int se) override {
            ++calls;
            sid = s;
            serial = se;
        }
    } client;
    client.getConnectionId(open());
    EXPECT_EQ(client.calls, 1);
    EXPECT_GT(client.sid, 0);
    EXPECT_GT(client.serial, 0);

    tvtest::captureStderr();
    client.getConnectionId(RWDBManager::database("UNKNOWN", def.sid(), def.username(), "", ""));
    EXPECT_EQ(tvtest::capturedStderr(), "RWEConnectionIdClient: connection is invalid.\n");
    EXPECT_EQ(client.calls, 1);
}

}  // namespace
