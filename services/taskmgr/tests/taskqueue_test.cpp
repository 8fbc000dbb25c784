// The task queue agent over the active queue of the test database.
#include <gtest/gtest.h>

#include <vector>

#include "kitext/exception.h"
#include "taskmgr/taskqueue.h"
#include "testing/database.h"

namespace {

struct Seen {
    int taskType, scheduleId, jobId, taskId, messageCode, schedFK;
    bool operator==(const Seen&) const = default;
};

class Recorder : public QueueListener {
  public:
    void message(QueueMessage message, QueueAgent* agent) override {
        lastAgent = agent;
        const auto* m = dynamic_cast<const TaskMessage*>(message.detail());
        ASSERT_NE(m, nullptr);
        seen.push_back({m->taskType(), m->scheduleId(), m->jobId(), m->taskId(),
                        m->messageCode(), m->schedFK()});
        if (raise) throw CvException("listener refused");
    }
    std::vector<Seen> seen;
    QueueAgent* lastAgent = nullptr;
    bool raise = false;
};

class TaskQueueTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        exec("DELETE FROM active_queue");
    }
    void exec(const char* sql) { ASSERT_TRUE(conn.executeSql(sql).isValid()) << sql; }
    int queued() {
        RWDBReader r = conn.executeSql("SELECT count(*)::int FROM active_queue").table().reader();
        int n = -1;
        if (r()) r >> n;
        return n;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(TaskQueueTest, AQueuedEntryReachesTheListenerOnceAndTheNextDequeueFindsNothing) {
    exec("SELECT active.enqueue(2, 11, 12, 13, 0, 14)");
    Recorder listener;
    TaskQueueAgent agent(db, conn, "active.read_active_queue", listener);
    EXPECT_EQ(agent.dequeue(2), 0);
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0], (Seen{2, 11, 12, 13, 0, 14}));
    EXPECT_EQ(listener.lastAgent, &agent);
    EXPECT_EQ(agent.dequeue(2), -1);
    EXPECT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(queued(), 0);
}

TEST_F(TaskQueueTest, EntriesComeOldestFirstPerTypeWithTheParametersReused) {
    exec("SELECT active.enqueue(5, 1, 21, 31, 1, 0)");
    exec("SELECT active.enqueue(3, 2, 22, 32, 2, 99)");
    exec("SELECT active.enqueue(5, 3, 23, 33, 4, 77)");
    Recorder listener;
    TaskQueueAgent agent(db, conn, "active.read_active_queue", listener);
    EXPECT_EQ(agent.dequeue(5), 1);
    EXPECT_EQ(agent.dequeue(3), 2);
    EXPECT_EQ(agent.dequeue(5), 4);
    EXPECT_EQ(agent.dequeue(3), -1);
    ASSERT_EQ(listener.seen.size(), 3u);
    EXPECT_EQ(listener.seen[0], (Seen{5, 1, 21, 31, 1, 0}));
    EXPECT_EQ(listener.seen[1], (Seen{3, 2, 22, 32, 2, 99}));
    EXPECT_EQ(listener.seen[2], (Seen{5, 3, 23, 33, 4, 77}));
}

TEST_F(TaskQueueTest, ARaisingListenerLeavesTheEntryTakenAndTheExceptionPassesOn) {
    exec("SELECT active.enqueue(2, 11, 12, 13, -1, 14)");
    Recorder listener;
    listener.raise = true;
    TaskQueueAgent agent(db, conn, "active.read_active_queue", listener);
    EXPECT_THROW(agent.dequeue(2), CvException);
    EXPECT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(queued(), 0);
}

TEST_F(TaskQueueTest, FoundOtherThanOneAnswersTheCodeWithoutCallingTheListener) {
    exec("CREATE SCHEMA IF NOT EXISTS fake");
    exec("CREATE OR REPLACE FUNCTION fake.read_queue(INOUT a int, INOUT f int, INOUT s int, "
         "INOUT j int, INOUT t int, INOUT c int, INOUT k int) LANGUAGE plpgsql AS "
         "$$BEGIN f := 2; c := 3; END$$");
    Recorder listener;
    TaskQueueAgent agent(db, conn, "fake.read_queue", listener);
    EXPECT_EQ(agent.dequeue(1), 3);
    EXPECT_TRUE(listener.seen.empty());
}

TEST_F(TaskQueueTest, ADatabaseErrorRollsBackAndRaises) {
    exec("CREATE SCHEMA IF NOT EXISTS fake");
    exec("CREATE TABLE IF NOT EXISTS fake.touched (n int)");
    exec("CREATE OR REPLACE FUNCTION fake.bad_queue(INOUT a int, INOUT f int, INOUT s int, "
         "INOUT j int, INOUT t int, INOUT c int, INOUT k int) LANGUAGE plpgsql AS "
         "$$BEGIN INSERT INTO fake.touched VALUES (1); RAISE EXCEPTION 'broken'; END$$");
    Recorder listener;
    TaskQueueAgent agent(db, conn, "fake.bad_queue", listener);
    EXPECT_THROW(agent.dequeue(1), CvException);
    RWDBReader r = conn.executeSql("SELECT count(*)::int FROM fake.touched").table().reader();
    int n = -1;
    if (r()) r >> n;
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(listener.seen.empty());
}

TEST_F(TaskQueueTest, TwoSessionsDequeuingOneTypeNeverGetTheSameEntry) {
    exec("SELECT active.enqueue(7, 1, 41, 51, 0, 0)");
    exec("SELECT active.enqueue(7, 2, 42, 52, 0, 0)");
    // The other session holds the oldest entry inside its open transaction.
    RWDBConnection other = open().connection();
    ASSERT_TRUE(other.beginTransaction().isValid());
    RWDBReader held =
        other.executeSql("SELECT p_job_id FROM active.read_active_queue(7, 0, 0, 0, 0, 0, 0)")
            .table()
            .reader();
    int heldJob = 0;
    ASSERT_TRUE(held());
    held >> heldJob;
    EXPECT_EQ(heldJob, 41);
    Recorder listener;
    TaskQueueAgent agent(db, conn, "active.read_active_queue", listener);
    EXPECT_EQ(agent.dequeue(7), 0);
    EXPECT_EQ(agent.dequeue(7), -1);
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].jobId, 42);
    ASSERT_TRUE(other.commitTransaction().isValid());
    EXPECT_EQ(queued(), 0);
}

}  // namespace
