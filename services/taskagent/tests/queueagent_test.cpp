// Queue agents on the test database: procedures are PL/pgSQL functions made here, packages
// are schemas, DBMS_OUTPUT is orafce's.
#include <gtest/gtest.h>

#include "kitext/exception.h"
#include "taskagent/queueagent.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/program.h"
#include "tracelog/trace.h"

namespace {

class QueueAgentTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        exec("CREATE SCHEMA IF NOT EXISTS pkg");
        exec("DROP FUNCTION IF EXISTS pkg.q1()");
        exec("CREATE TABLE IF NOT EXISTS pkg.seen (n int)");
        exec("TRUNCATE pkg.seen");
    }
    void exec(const char* sql) { ASSERT_TRUE(conn.executeSql(sql).isValid()) << sql; }
    int seen() {
        RWDBTable table = conn.executeSql("SELECT count(*)::int FROM pkg.seen").table();
        RWDBReader reader = table.reader();
        int n = -1;
        if (reader()) reader >> n;
        return n;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

// The exception an action raises (copied), or a null one when it raises none.
template <typename Action>
std::unique_ptr<CvException> thrown(Action action) {
    try {
        action();
    } catch (const CvException& e) {
        return std::make_unique<CvException>(e);
    }
    return nullptr;
}

TEST_F(QueueAgentTest, AMissingProcedureThrowsWithContextAndSetsUpOnceItExists) {
    CvEnvironment trace("CV_TRACE_QUEUEAGENT");
    trace.putEnv("1");
    QueueAgent agent(db, conn, "pkg.q1");
    tvtest::CaptureStderr log;
    auto failure = thrown([&] { agent.execute(); });
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->context().index("executing Oracle stored proc: pkg.q1"), RW_NPOS)
        << failure->asString();
    EXPECT_EQ(failure->context().index("NOTICE"), RW_NPOS);
    EXPECT_EQ(failure->traceMessage(), "QueueAgent::execute");
    EXPECT_FALSE(agent.initialized());

    exec("CREATE FUNCTION pkg.q1() RETURNS void LANGUAGE plpgsql AS "
         "$$BEGIN INSERT INTO pkg.seen VALUES (1); END$$");
    agent.execute();
    agent.execute();
    EXPECT_TRUE(agent.initialized());
    EXPECT_EQ(seen(), 2);
    const std::string text = log.text();
    const std::string line = "Stored Procecedure initialized: pkg.q1";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
    EXPECT_NE(text.find("QueueAgent::execute()"), std::string::npos) << text;
    trace.putEnv("0");
}

TEST_F(QueueAgentTest, ARollbackOfTheCallersTransactionUndoesTheProceduresWork) {
    exec("CREATE FUNCTION pkg.q1() RETURNS void LANGUAGE plpgsql AS "
         "$$BEGIN INSERT INTO pkg.seen VALUES (1); END$$");
    QueueAgent agent(db, conn, "pkg.q1");
    ASSERT_TRUE(conn.beginTransaction().isValid());
    agent.execute();
    EXPECT_EQ(seen(), 1);
    ASSERT_TRUE(conn.rollbackTransaction().isValid());
    EXPECT_EQ(seen(), 0);
}

TEST_F(QueueAgentTest, DbmsOutputDrainsEveryLineThenStops) {
    exec("SELECT dbms_output.enable()");
    DBMSOutputAgent agent(db, conn, "dbms_output.get_line");
    EXPECT_EQ(agent.process(), "");
    exec("SELECT dbms_output.put_line('a')");
    exec("SELECT dbms_output.put_line('b|c')");
    exec("SELECT dbms_output.put_line('d')");
    EXPECT_EQ(agent.process(), "a\nb|c\nd\n");
    EXPECT_EQ(agent.process(), "");
}

TEST_F(QueueAgentTest, WithoutParameterLookUpAProcedureThatNeedsThemGetsTheNotice) {
    exec("CREATE OR REPLACE FUNCTION pkg.dequeue(n integer) RETURNS integer LANGUAGE sql AS "
         "'SELECT n'");
    QueueAgentNoParam agent(db, conn, "pkg.dequeue");
    auto failure = thrown([&] { agent.execute(); });
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->context().index("executing Oracle stored proc: pkg.dequeue NOTICE: All "
                                       "ORACLE procedures require parameters."),
              RW_NPOS)
        << failure->asString();
}

}  // namespace
