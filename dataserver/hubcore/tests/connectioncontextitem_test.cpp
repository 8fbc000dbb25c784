// A client's database connection item against the test database: handles and
// references, transactions across requests (watched by psql), the refusals, the core's
// termination of a client that has gone, and eight threads of one client sharing an item.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbmanager.h"
#include "hubcore/connectioncontextitem.h"
#include "hubcore/dscontext.h"
#include "hubtest.h"
#include "kit/db.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/socket.h"
#include "testing/thrown.h"

namespace {

// The password collector runs the site's password script from PATH: the stand-in of
// scripts/ answers DBPASSWD (any text opens the cluster's trusted socket). PM_HOME comes
// from the test's environment: the collector reads it as the process starts.
class ItemTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_FALSE(tvtest::envText("TELVORA_SOURCE_DIR").isNull());
        login = std::make_unique<tvtest::ScriptLogin>();
        def = DbConnectionDef(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        ASSERT_TRUE(def.isValid());
        psql("CREATE TABLE IF NOT EXISTS item_rows (v integer); TRUNCATE item_rows");
    }
    void TearDown() override { RWEDBManager::tidy(); }

    std::string database() const { return tvtest::TestDatabase::instance().name().data(); }

    // What psql prints for the statement, without the line end.
    std::string psql(const std::string& sql) {
        const auto run =
            tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", database(), "-c", sql});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string out = run.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    std::string rows() { return psql("SELECT count(*) FROM item_rows"); }
    bool backendAlive(int pid) { return psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == "1"; }

    static int backendOf(RWDBConnection& conn) {
        RWDBReader r = conn.executeSql("SELECT pg_backend_pid()").table().reader();
        int pid = 0;
        if (r()) r >> pid;
        return pid;
    }
    static void insert(RWDBConnection& conn, int v) {
        EXPECT_TRUE(conn.executeSql("INSERT INTO item_rows VALUES ($1)", {RWDBValue(v)}).isValid());
    }
    // The backend of the connection the pool hands out next for the definition.
    int pooledBackend() {
        SmartPtr<RWDBConnection> c = RWEDBManager::connection(def, 0);
        return backendOf(*c);
    }

    std::unique_ptr<tvtest::ScriptLogin> login;
    DbConnectionDef def;
};

}  // namespace

TEST_F(ItemTest, TheIdIsTheSidFollowedByTheUser) {
    DbConnectionDef scott("ORCL", "scott", "");
    EXPECT_EQ(ConnectionContextItem::staticId(scott), "ConnectionContextItemORCLscott");
    ConnectionContextItem item(scott, 0);
    EXPECT_EQ(item.id(), "ConnectionContextItemORCLscott");
}

TEST_F(ItemTest, AnItemOfTheSameNameForAnotherDefinitionIsRefused) {
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    DbConnectionDef one("ORCL", "scott", "");
    DbConnectionDef other("ORC", "Lscott", "");
    ConnectionContextItem* first = ConnectionContextItem::findOrAdd(context, one, 0);
    EXPECT_EQ(ConnectionContextItem::findOrAdd(context, one, 0), first);
    EXPECT_EQ(context.findContextItem("ConnectionContextItemORCLscott"), first);
    const std::string message =
        tvtest::messageOf([&] { ConnectionContextItem::findOrAdd(context, other, 0); });
    EXPECT_NE(message.find("belongs to scott@ORCL, not to Lscott@ORC"), std::string::npos) << message;
    EXPECT_EQ(context.findContextItem("ConnectionContextItemORCLscott"), first);

    DataServerContext mixed(nullptr, nullptr, DataContent::XML, 1);
    mixed.addContextItem(new ContextDataItem<int>("ConnectionContextItemORCLscott", 1));
    EXPECT_THROW(ConnectionContextItem::findOrAdd(mixed, one, 0), CvException);
}

TEST_F(ItemTest, HandlesTakenInTurnGiveTheConnectionBackAndTheNextUseOpensOne) {
    ConnectionContextItem item(def, 0);
    int first = 0;
    {
        ConnectionContextItem::ConnectionHandle h = item.connectionHandle();
        EXPECT_EQ(item.connectionReferences(), 1);
        first = backendOf(h.connection());
        ConnectionContextItem::ConnectionHandle copy(h);
        EXPECT_EQ(item.connectionReferences(), 2);
        EXPECT_EQ(backendOf(copy.connection()), first);
    }
    EXPECT_EQ(item.connectionReferences(), 0);
    EXPECT_EQ(item.hasConnection(), 0);
    {
        ConnectionContextItem::ConnectionHandle h = item.connectionHandle();
        EXPECT_TRUE(h.connection().isValid());
        EXPECT_TRUE(h.database().isValid());
    }
    EXPECT_EQ(item.connectionReferences(), 0);
    EXPECT_EQ(item.hasConnection(), 0);
    EXPECT_EQ(pooledBackend(), first);  // back in the pool, idle
    EXPECT_TRUE(item.connection().isValid());
    EXPECT_EQ(item.hasConnection(), 1);
}

TEST_F(ItemTest, TheFreshConnectionFlagPassesOverIdlePooledConnections) {
    const int idle = pooledBackend();  // back in the pool, idle
    for (int fresh : {1, 0}) {
        SCOPED_TRACE(fresh);
        ConnectionContextItem item(def, fresh);
        ConnectionContextItem::ConnectionHandle h = item.connectionHandle();
        EXPECT_EQ(backendOf(h.connection()) == idle, fresh == 0);
    }
}

TEST_F(ItemTest, ATransactionOutlivesItsRequestAndItsRowsShowAtTheCommit) {
    ConnectionContextItem item(def, 0);
    int backend = 0;
    {
        ConnectionContextItem::ConnectionHandle h = item.connectionHandle();
        item.beginTransaction();
        EXPECT_EQ(item.connectionReferences(), 2);
        insert(h.connection(), 7);
        backend = backendOf(h.connection());
    }
    EXPECT_EQ(item.connectionReferences(), 1);
    EXPECT_EQ(item.hasConnection(), 1);
    EXPECT_EQ(item.inTransaction(), 1);
    EXPECT_EQ(rows(), "0");
    {
        ConnectionContextItem::ConnectionHandle h = item.connectionHandle();
        EXPECT_EQ(backendOf(h.connection()), backend);
        item.commitTransaction();
        EXPECT_EQ(item.connectionReferences(), 1);
        EXPECT_EQ(item.inTransaction(), 0);
        EXPECT_EQ(rows(), "1");
    }
    EXPECT_EQ(item.connectionReferences(), 0);
    EXPECT_EQ(item.hasConnection(), 0);
    EXPECT_EQ(pooledBackend(), backend);
}

TEST_F(ItemTest, RefusedCommandsLeaveTheItemAsItWas) {
    ConnectionContextItem item(def, 0);
    EXPECT_EQ(tvtest::messageOf([&] { item.commitTransaction(); }), "Invalid commit: not in transaction.");
    EXPECT_EQ(tvtest::messageOf([&] { item.rollbackTransaction(); }), "Invalid rollback: not in transaction.");
    EXPECT_EQ(item.connectionReferences(), 0);
    EXPECT_EQ(item.hasConnection(), 0);

    item.beginTransaction();
    insert(item.connection(), 1);
    EXPECT_EQ(tvtest::messageOf([&] { item.beginTransaction(); }), "Invalid attempt to nest transactions.");
    EXPECT_EQ(item.inTransaction(), 1);
    EXPECT_EQ(item.connectionReferences(), 1);
    item.commitTransaction();
    EXPECT_EQ(rows(), "1");
    EXPECT_EQ(item.connectionReferences(), 0);
    EXPECT_EQ(item.hasConnection(), 0);
}

TEST_F(ItemTest, ALostConnectionInsideATransactionIsNotReplaced) {
    ConnectionContextItem item(def, 0);
    ConnectionContextItem::ConnectionHandle h = item.connectionHandle();
    item.beginTransaction();
    const int backend = backendOf(h.connection());
    insert(h.connection(), 3);
    psql("SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
    ASSERT_TRUE(tvtest::eventually([&] { return !backendAlive(backend); }));
    // The loss shows at the next statement.
    EXPECT_THROW((void)h.connection().executeSql("SELECT 1"), CvException);
    EXPECT_EQ(tvtest::messageOf([&] { h.connection(); }), "Invalid transaction - Transaction started without connection.");
    EXPECT_EQ(item.inTransaction(), 1);
    try {
        item.rollbackTransaction();  // the session is gone: the server's transaction with it
    } catch (const CvException&) {
    }
    EXPECT_EQ(item.inTransaction(), 0);
    EXPECT_TRUE(h.connection().isValid());  // a new one
    EXPECT_EQ(rows(), "0");
}

TEST_F(ItemTest, ARequestedTerminationRefusesBeginAndCommitButNotRollback) {
    ConnectionContextItem item(def, 0);
    item.requestTermination();
    EXPECT_EQ(item.terminationRequested(), 1);
    EXPECT_THROW(item.beginTransaction(), TerminationPendingException);
    EXPECT_EQ(item.inTransaction(), 0);
    item.terminationRequested(0);
    item.beginTransaction();
    insert(item.connection(), 5);
    item.requestTermination();
    EXPECT_EQ(tvtest::messageOf([&] { item.commitTransaction(); }), "Info: Termination is pending");
    EXPECT_EQ(item.inTransaction(), 1);
    item.rollbackTransaction();
    EXPECT_EQ(item.inTransaction(), 0);
    EXPECT_EQ(item.connectionReferences(), 0);
    EXPECT_EQ(item.terminationRequested(), 1);  // only terminationRequested(0) clears it
    EXPECT_EQ(rows(), "0");
}

TEST_F(ItemTest, TerminateRefusesAnItemInUseAndEndsTheSessionOfAnIdleOne) {
    ConnectionContextItem item(def, 0);
    item.beginTransaction();
    insert(item.connection(), 9);
    EXPECT_EQ(item.canBeTerminated(), false);
    EXPECT_THROW(item.terminate(), TerminationPendingException);
    EXPECT_EQ(item.inTransaction(), 1);
    EXPECT_EQ(item.terminationRequested(), 1);
    {
        // A query of the client still runs on the open transaction.
        ConnectionContextItem::ConnectionHandle h = item.connectionHandle();
        insert(h.connection(), 10);
        EXPECT_THROW(item.terminate(), TerminationPendingException);
    }
    item.rollbackTransaction();
    EXPECT_EQ(rows(), "0");

    for (int fresh : {0, 1}) {
        SCOPED_TRACE(fresh);
        ConnectionContextItem idle(def, fresh);
        const int backend = backendOf(idle.connection());
        SmartPtr<RWDBConnection> bystander = RWEDBManager::connection(def, 1);
        const int other = backendOf(*bystander);
        EXPECT_TRUE(idle.canBeTerminated());
        idle.terminate();
        EXPECT_EQ(idle.hasConnection(), 0);
        EXPECT_TRUE(tvtest::eventually([&] { return !backendAlive(backend); }));
        EXPECT_TRUE(backendAlive(other));
        EXPECT_TRUE(bystander->executeSql("SELECT 1").isValid());
    }
}

TEST_F(ItemTest, AnItemDestroyedInATransactionRollsItBack) {
    hubtest::CurrentParameters parameters("(Trace (STRING OracleQuery 1))");
    tvtest::CaptureStderr err;
    {
        auto item = std::make_unique<ConnectionContextItem>(def, 0);
        item->beginTransaction();
        insert(item->connection(), 4);
        item.reset();
    }
    EXPECT_EQ(rows(), "0");
    const std::string text = err.take();
    EXPECT_NE(text.find("transaction not closed - rolling back."), std::string::npos) << text;
    EXPECT_EQ(text.find("connection references exist"), std::string::npos) << text;
}

TEST_F(ItemTest, AtLevelFiveANewConnectionCollectsTheOutputOfItsStatements) {
    for (int enabled : {0, 1}) {
        SCOPED_TRACE(enabled);
        hubtest::CurrentParameters parameters(enabled ? "(Trace (STRING OracleQuery 5))" : "(Trace (STRING OracleQuery 0))");
        tvtest::CaptureStderr err;
        ConnectionContextItem item(def, 1);
        RWDBConnection& c = item.connection();
        EXPECT_TRUE(c.executeSql("SELECT dbms_output.put_line('seen')").isValid());
        RWDBReader r = c.executeSql("SELECT line, status FROM dbms_output.get_line()").table().reader();
        RWCString line;
        int status = -1;
        ASSERT_TRUE(r());
        r >> line >> status;
        EXPECT_EQ(status, enabled ? 0 : 1);
        if (enabled) {
            EXPECT_EQ(line, "seen");
        }
    }
}

// Eight threads of one client: each takes handles and runs statements, one of them begins
// and commits transactions in turn, and the core's context check of a client that has gone
// comes meanwhile (its termination request is cleared again so that the work goes on).
TEST_F(ItemTest, EightThreadsShareAnItemWhileTheCoreChecksTheClient) {
    hubtest::CurrentParameters parameters("(Trace (STRING OracleQuery 1))");
    tvtest::CaptureStderr err;
    tvtest::Pair pair;
    SmartPtr<MTServerSocketStream> stream(new MTServerSocketStream(pair.near));
    auto context = std::make_unique<DataServerContext>(nullptr, stream, DataContent::XML, 1);
    ConnectionContextItem* item = ConnectionContextItem::findOrAdd(*context, def, 0);
    pair.closeFar();

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, statements{0}, commits{0}, refused{0}, terminated{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                try {
                    ConnectionContextItem::ConnectionHandle h = item->connectionHandle();
                    if (t == 0) {
                        try {
                            item->beginTransaction();
                        } catch (const TerminationPendingException&) {
                            ++refused;
                            continue;
                        }
                        insert(h.connection(), i);
                        if (!item->inTransaction()) ++failures;
                        try {
                            item->commitTransaction();
                            ++commits;
                        } catch (const TerminationPendingException&) {
                            ++refused;
                            item->rollbackTransaction();
                        }
                        if (item->inTransaction()) ++failures;
                    } else {
                        RWDBConnection& c = h.connection();
                        if (!c.executeSql("SELECT count(*) FROM item_rows").isValid()) ++failures;
                        ++statements;
                    }
                } catch (const RWxmsg& e) {
                    ADD_FAILURE() << e.why();
                    ++failures;
                }
            }
        });
    }
    std::atomic<int> checks{0};
    std::thread core([&] {
        do {
            ++checks;
            try {
                context->checkStatus(0);
            } catch (const TerminationPendingException&) {
            }
            if (item->terminationRequested()) {
                if (item->canBeTerminated()) ++terminated;
                item->terminationRequested(0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (!stop);
    });
    for (auto& t : threads) t.join();
    stop = true;
    core.join();

    EXPECT_GE(checks.load(), 1);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(statements.load(), 7 * 60);
    EXPECT_EQ(commits.load() + refused.load(), 60);
    EXPECT_EQ(psql("SELECT count(*) FROM item_rows"), std::to_string(commits.load()));
    EXPECT_EQ(item->connectionReferences(), 0);
    EXPECT_EQ(item->inTransaction(), 0);
    EXPECT_EQ(item->hasConnection(), 0);
    context.reset();
    const std::string text = err.take();
    EXPECT_EQ(text.find("connection references exist"), std::string::npos);
    EXPECT_NE(text.find("Count: 0"), std::string::npos);
}
