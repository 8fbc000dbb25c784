// The queue sender on the private cluster: one call of the queue procedure per alarm in
// alarm order and one commit per batch; a call failing on the second alarm leaves nothing
// queued, is reported on standard error and in every task log, and fails the job; missing
// names; a batch without alarms opens no database.
#include "alarmdelivery/queuesender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stagesupport.h"
#include "testing/capture.h"

using namespace deliverytest;
using namespace stagetest;

namespace {

std::vector<std::string> column(const std::string& sql) {
    RWDBConnection conn = tvtest::TestDatabase::instance().open().connection();
    RWDBResult r = conn.executeSql(sql.c_str());
    std::vector<std::string> out;
    for (RWDBReader reader = r.table().reader(conn, 0); reader();) {
        RWCString v;
        reader >> v;
        out.push_back(v.data());
    }
    return out;
}

class QueueSender : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        clearLogs();
        exec("delete from sa_alarm_queue");
        // The queue procedure, refusing an alarm whose text is "refuse".
        exec("create schema if not exists test_queue");
        exec("create or replace function test_queue.enqueue(a text, b text, c text, d integer, e timestamp(0),"
             " f integer, g integer, h timestamp(0), i text) returns void language plpgsql as $$ begin"
             " if i = 'refuse' then raise exception 'refused by the test'; end if;"
             " perform sa_queue_api.enqueue_soft_alarm(a, b, c, d, e, f, g, h, i); end $$");
    }
    void TearDown() override { RWEDBManager::tidy(); }

    // Runs one batch through the sender and then the sink; returns the client's frames.
    std::string run(CvSaAlarmQueueSender& sender, const std::vector<CvSaTask*>& tasks, tvtest::Pair& client) {
        CvSaTaskSink sink(sender);
        for (CvSaTask* t : tasks) {
            t->setFailed(0);  // as the archive loader leaves them
            feed.enqueueTask(t);
        }
        sender.startup();
        sink.startup();
        const std::string frames = framesUntil(client, "Job ");
        sink.shutdown();
        sender.shutdown();
        return frames;
    }

    Feed feed;
};

TEST_F(QueueSender, OneCallPerAlarmInOrderOneCommit) {
    CvSaAlarmQueueSender sender(feed, "alarms", "sa_queue_api.enqueue_soft_alarm", login());
    tvtest::Pair client;
    CvSaJob* j = job(71, y2k(), &client);
    CvSaTask* a = task(j, 1);
    CvSaTask* b = task(j, 2);
    alarm(a, {12, 3, "a\\tb"});
    alarm(a, {13, 0, "second"});
    alarm(b, {14, 1, "third"});
    const std::string frames = run(sender, {a, b}, client);
    EXPECT_NE(frames.find("Job Finished"), std::string::npos) << frames;
    EXPECT_EQ(column("select additional_text from sa_alarm_queue order by seq"),
              (std::vector<std::string>{"a\tb", "second", "third"}));
    EXPECT_EQ(column("select queue_name || '/' || object_class || '/' || managed_object || '/' || alarm_event_type"
                     " || '/' || alarm_severity || '/' || alarm_probable_cause from sa_alarm_queue order by seq"),
              (std::vector<std::string>{"alarms/Cell/A=1/2/3/5", "alarms/Cell/A=1/2/0/5", "alarms/Cell/A=1/2/1/5"}));
    const std::string local = RWTime(3124137600UL).asString("%Y-%m-%d %H:%M:%S").data();
    EXPECT_EQ(column("select to_char(alarm_time, 'YYYY-MM-DD HH24:MI:SS') || '/' ||"
                     " to_char(generated_time, 'YYYY-MM-DD HH24:MI:SS') from sa_alarm_queue order by seq limit 1"),
              std::vector<std::string>{local + "/" + local});
}

// The second call fails: nothing of the batch is queued (the third is not called, nothing
// committed), the failure is reported, the tasks go on and end "Task Failed".
TEST_F(QueueSender, FailedCallLeavesNothingQueuedAndFailsTheTasks) {
    CvSaAlarmQueueSender sender(feed, "alarms", "test_queue.enqueue", login());
    tvtest::Pair client;
    CvSaJob* j = job(72, y2k(), &client);
    CvSaTask* a = task(j, 1);
    CvSaTask* b = task(j, 2);
    alarm(a, {12, 3, "first"});
    alarm(b, {13, 3, "refuse"});
    alarm(b, {14, 3, "third"});
    tvtest::CaptureStderr err;
    const std::string logA = a->logFileName().data(), logB = b->logFileName().data();
    const std::string frames = run(sender, {a, b}, client);
    EXPECT_EQ(column("select count(*) from sa_alarm_queue"), std::vector<std::string>{"0"});
    EXPECT_NE(err.text().find("Exception caught in CvSaAlarmQueueSender::run(): "), std::string::npos) << err.text();
    for (const std::string& path : {logA, logB}) {
        std::ifstream in(path);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("Exception caught in CvSaAlarmQueueSender::run(): "), std::string::npos) << log;
    }
    EXPECT_EQ(occurrences(frames, "Task Failed"), 2u) << frames;
    EXPECT_NE(frames.find("Job Failed"), std::string::npos) << frames;

    // The next batch starts afresh.
    tvtest::Pair next;
    CvSaTask* c = task(job(73, y2k(), &next), 1);
    alarm(c, {15, 3, "again"});
    EXPECT_NE(run(sender, {c}, next).find("Job Finished"), std::string::npos);
    EXPECT_EQ(column("select additional_text from sa_alarm_queue"), std::vector<std::string>{"again"});
}

struct NamesCase {
    const char* what;
    const char* queue;
    const char* procedure;
    std::vector<std::string> messages;
};
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.what; }


class QueueSenderNames : public QueueSender, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(QueueSenderNames, MissingNamesSendNothing) {
    const NamesCase& c = GetParam();
    tvtest::CaptureStderr err;
    CvSaAlarmQueueSender sender(feed, c.queue, c.procedure, login());
    tvtest::Pair client;
    CvSaTask* t = task(job(74, y2k(), &client), 1);
    alarm(t);
    const std::string path = t->logFileName().data();
    const std::string frames = run(sender, {t}, client);
    EXPECT_NE(frames.find("Job Failed"), std::string::npos) << frames;
    EXPECT_EQ(column("select count(*) from sa_alarm_queue"), std::vector<std::string>{"0"});
    const std::string text = err.text();
    EXPECT_EQ(occurrences(text, "no queue name provided!"), std::string(c.queue).empty() ? 1u : 0u);
    std::ifstream in(path);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t last = 0;
    for (const std::string& m : c.messages) {
        const size_t at = text.find(m, last);
        EXPECT_NE(at, std::string::npos) << m << "\n" << text;
        last = at == std::string::npos ? last : at;
        EXPECT_NE(log.find(m), std::string::npos) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, QueueSenderNames,
    ::testing::Values(NamesCase{"NoQueue", "", "sa_queue_api.enqueue_soft_alarm", {"No queue name provided"}},
                      NamesCase{"NoProcedure", "alarms", "", {"No queue procedure name provided"}},
                      NamesCase{"Neither", "", "", {"No queue procedure name provided", "No queue name provided"}}),
    [](const auto& info) { return info.param.what; });

// Without alarms no database is opened: a definition naming no reachable database is no
// failure, and the tasks end finished.
TEST_F(QueueSender, BatchWithoutAlarmsOpensNoDatabase) {
    DbConnectionDef nowhere = login();
    nowhere.sid("telvora_no_such_database");
    CvSaAlarmQueueSender sender(feed, "alarms", "sa_queue_api.enqueue_soft_alarm", nowhere);
    tvtest::Pair client;
    CvSaJob* j = job(75, y2k(), &client);
    CvSaTask* a = task(j, 1);
    CvSaTask* b = task(j, 2);
    const std::string path = a->logFileName().data();
    tvtest::CaptureStderr err;
    const std::string frames = run(sender, {a, b}, client);
    EXPECT_NE(frames.find("Job Finished"), std::string::npos) << frames;
    EXPECT_EQ(err.text().find("Exception caught"), std::string::npos);
    std::ifstream in(path);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Task Sequence = "), std::string::npos);
}

}  // namespace
