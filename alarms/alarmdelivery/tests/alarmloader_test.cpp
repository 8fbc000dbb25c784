// The archive loader on the private cluster: one query per batch with the archive
// partitions of every job day, the bulk insert of all alarms into sa_archive_tmp, the move
// into sa_archive with SA_STATE kept, and "Task Finished" per task; the archive row and its
// texts; a failing archive rolled back at once and the tasks still forwarded; a session
// ended during the archive; a batch without alarms sending nothing.
#include "alarmdelivery/alarmloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "stagesupport.h"

using namespace deliverytest;
using namespace stagetest;

namespace {

// Counts the queries and keeps the last one's text.
class Counting : public XMLQueryInterface {
  public:
    explicit Counting(XMLQueryInterface* inner) : _inner(inner) {}
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        ++queries;
        last = CvXMLio::writeToString(&query).data();
        return _inner->executeQuery(query);
    }
    std::atomic<int> queries{0};
    std::string last;

  private:
    std::unique_ptr<XMLQueryInterface> _inner;
};

// Reads wait at most 5 s for a lock: a transaction left open by the stage fails the test
// instead of blocking it.
RWDBConnection reading() {
    RWDBConnection conn = tvtest::TestDatabase::instance().open().connection();
    conn.executeSql("set lock_timeout = '5s'");
    return conn;
}

long count(const std::string& sql) {
    RWDBConnection conn = reading();
    RWDBResult r = conn.executeSql(sql.c_str());
    RWDBReader reader = r.table().reader(conn, 0);
    long n = -1;
    if (reader()) reader >> n;
    return n;
}

std::string text(const std::string& sql) {
    RWDBConnection conn = reading();
    RWDBResult r = conn.executeSql(sql.c_str());
    RWDBReader reader = r.table().reader(conn, 0);
    RWCString out;
    if (reader()) reader >> out;
    return out.data();
}

class AlarmLoader : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        clearLogs();
        for (const char* sql : {"delete from sa_archive", "delete from sa_archive_tmp", "delete from sa_state",
                                "delete from task_status", "delete from task_status_history",
                                "drop trigger if exists sa_archive_tmp_test on sa_archive_tmp"})
            exec(sql);
        connection = new Counting(new LocalXMLQueryConnection(login(), "SaAlarmLoader"));
        loader = std::make_unique<CvSaAlarmLoader>(feed, connection);
    }
    void TearDown() override {
        loader.reset();
        RWEDBManager::tidy();
    }
    // Runs one batch of the tasks through the stage and returns them as forwarded.
    std::vector<CvSaTask*> batch(const std::vector<CvSaTask*>& tasks) {
        for (CvSaTask* t : tasks) feed.enqueueTask(t);
        loader->startup();
        std::vector<CvSaTask*> out = forwarded(*loader, tasks.size());
        loader->shutdown();
        return out;
    }
    static void finish(const std::vector<CvSaTask*>& tasks) {
        for (CvSaTask* t : tasks) CvSaJob::removeAndDestroy(t);
    }
    // A trigger on the staging table that runs `action` for a row whose additional text is
    // `marker`.
    void failOn(const std::string& marker, const std::string& action) {
        exec("create or replace function sa_archive_tmp_test() returns trigger language plpgsql as $$ begin"
             " if new.additional_text = '" + marker + "' then " + action + "; end if; return new; end $$");
        exec("create trigger sa_archive_tmp_test before insert on sa_archive_tmp for each row"
             " execute function sa_archive_tmp_test()");
    }

    Feed feed;
    Counting* connection = nullptr;
    std::unique_ptr<CvSaAlarmLoader> loader;
};

TEST_F(AlarmLoader, OneQueryArchivesTheBatchAndFinishesEveryTask) {
    tvtest::Pair client;
    CvSaJob* j = job(41, y2k(), &client);
    CvSaTask* five = task(j, 1);
    CvSaTask* none = task(j, 2);
    for (int i = 0; i < 5; ++i) alarm(five, {100 + i, i == 4 ? 0 : 2});
    exec("insert into sa_state values (104, 9)");

    const std::vector<CvSaTask*> out = batch({five, none});
    ASSERT_EQ(out, (std::vector<CvSaTask*>{five, none}));
    EXPECT_EQ(connection->queries, 1);
    EXPECT_EQ(count("select count(*) from sa_archive"), 5);
    EXPECT_EQ(count("select count(*) from sa_archive_tmp"), 0);
    // Raised alarms add their key; the clear of instance 104 removes it.
    EXPECT_EQ(count("select count(*) from sa_state"), 4);
    EXPECT_EQ(count("select count(*) from sa_state where instance_id = 104"), 0);
    EXPECT_EQ(count("select count(*) from task_status where job_id = 41 and status_code = 4"
                    " and message = 'Task Finished' and task_id in (1, 2)"),
              2);
    // The status calls follow the post-action, in task order, inside the transaction.
    const std::string& q = connection->last;
    const size_t begin = q.find("Action=\"begin\""), post = q.find("sa_arc_tmp_postaction");
    const size_t first = q.find("Value=\"1\"", post), second = q.find("Value=\"2\"", first);
    const size_t commit = q.find("Action=\"commit\"");
    EXPECT_TRUE(begin < post && post < first && first < second && second < commit) << q;
    EXPECT_EQ(occurrences(q, "part_prepare.makesure_highend"), 1u);
    EXPECT_EQ(occurrences(q, "<OBJECT>"), 5u);
    EXPECT_EQ(occurrences(q, "DB.ConnectionPolicy"), 1u);
    for (CvSaTask* t : out) {
        EXPECT_EQ(t->hasFailed(), 0);
        EXPECT_NE(logOf(t).find("Loaded 5 alarms " + std::to_string(t->taskId()) + "\n"), std::string::npos);
    }
    finish(out);
    const std::string frames = client.received();
    EXPECT_EQ(occurrences(frames, "Task Finished"), 2u) << frames;
    EXPECT_NE(frames.find("Job Finished"), std::string::npos);
}

TEST_F(AlarmLoader, ArchiveRowOfTheExampleAlarm) {
    CvSaJob* j = job(42, y2k());
    CvSaTask* t = task(j, 1);
    CvSaAlarm* a = alarm(t);
    EXPECT_EQ(std::string(CvSaAlarmLoader::getAlarmAsString(*a, RWTime(3124137700UL)).data()),
              "7|12|0|2|5|3|3124137600|3124137700|High drop rate|x|9|A=1|cell 1");
    a->additionalText = "a|b";
    a->fdn = "A=1|B=2";
    EXPECT_EQ(std::string(CvSaAlarmLoader::getAlarmAsString(*a, RWTime(3124137700UL)).data()),
              "7|12|0|2|5|3|3124137600|3124137700|High drop rate|a\177b|9|A=1\177B=2|cell 1");
    CvSaJob::removeAndDestroy(t);
}

// Texts holding the separator, line ends and tabs arrive in their columns unchanged.
TEST_F(AlarmLoader, TextsArchiveUnchanged) {
    const std::vector<std::string> texts = {"a|b", "|", "first\nsecond\n", "tab\there", "x"};
    CvSaJob* j = job(43, y2k());
    CvSaTask* t = task(j, 1);
    for (size_t i = 0; i < texts.size(); ++i) alarm(t, {int(i), 1, texts[i], "F|" + texts[i], "n|" + texts[i]});
    const std::vector<CvSaTask*> out = batch({t});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(count("select count(*) from sa_archive"), long(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string where = " from sa_archive where instance_id = " + std::to_string(i);
        EXPECT_EQ(text("select additional_text" + where), texts[i]);
        EXPECT_EQ(text("select fdn" + where), "F|" + texts[i]);
        EXPECT_EQ(text("select instance_name" + where), "n|" + texts[i]);
        EXPECT_EQ(text("select summary || '/' || sa_template_id || '/' || alarm_type" + where), "High drop rate/9/2");
    }
    finish(out);
}

struct DaysCase {
    const char* first;
    const char* second;
};
void PrintTo(const DaysCase& c, std::ostream* os) { *os << c.first << " and " << c.second; }


class AlarmLoaderDays : public AlarmLoader, public ::testing::WithParamInterface<DaysCase> {};

// Every job day of a batch gets its partitions, not only the first task's.
TEST_P(AlarmLoaderDays, EveryJobDayOfTheBatchArchives) {
    CvSaJob* j1 = job(44, localDay(GetParam().first));
    CvSaJob* j2 = job(45, localDay(GetParam().second));
    CvSaTask* t1 = task(j1, 1);
    CvSaTask* t2 = task(j2, 1);
    alarm(t1, {1, 2});
    alarm(t2, {2, 2});
    alarm(t2, {3, 2});
    const std::vector<CvSaTask*> out = batch({t1, t2});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(connection->queries, 1);
    EXPECT_EQ(count("select count(*) from sa_archive"), 3);
    for (CvSaTask* t : out) EXPECT_EQ(t->hasFailed(), 0) << logOf(t);
    finish(out);
}

INSTANTIATE_TEST_SUITE_P(Days, AlarmLoaderDays,
                         ::testing::Values(DaysCase{"2004/03/01", "2004/03/02"}, DaysCase{"2004/03/01", "2004/03/05"},
                                           DaysCase{"2004/03/05", "2004/03/01"}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.first) + "_" + info.param.second;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

struct FailureCase {
    const char* what;
    const char* action;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }


class AlarmLoaderFailure : public AlarmLoader, public ::testing::WithParamInterface<FailureCase> {};

// The batch is not archived, its transaction ends at once (no session is left inside it,
// holding the new partitions' locks), the tasks go on with their marks set, and the next
// batch archives.
TEST_P(AlarmLoaderFailure, FailedBatchIsForwardedAndTheNextArchives) {
    failOn("stop here", GetParam().action);
    tvtest::Pair client;
    CvSaJob* j = job(46, localDay("2004/04/01"), &client);
    CvSaTask* bad = task(j, 1);
    CvSaTask* other = task(j, 2);
    alarm(bad, {1, 2});
    alarm(bad, {2, 2, "stop here"});
    alarm(other, {3, 2});
    const std::vector<CvSaTask*> out = batch({bad, other});
    ASSERT_EQ(out, (std::vector<CvSaTask*>{bad, other}));
    EXPECT_EQ(count("select count(*) from sa_archive"), 0);
    EXPECT_EQ(count("select count(*) from sa_state"), 0);
    EXPECT_EQ(count("select count(*) from task_status where job_id = 46"), 0);
    EXPECT_EQ(count("select count(*) from pg_stat_activity where datname = current_database()"
                    " and state like 'idle in transaction%'"),
              0);
    for (CvSaTask* t : out) {
        EXPECT_EQ(t->hasFailed(), 1);
        const std::string log = logOf(t);
        EXPECT_NE(log.find("Exception raised during alarm load, time taken = "), std::string::npos) << log;
    }
    finish(out);
    const std::string frames = client.received();
    EXPECT_EQ(occurrences(frames, "Task Failed"), 2u) << frames;
    EXPECT_NE(frames.find("Job Failed"), std::string::npos);

    CvSaJob* next = job(47, localDay("2004/04/01"));
    CvSaTask* good = task(next, 1);
    alarm(good, {4, 2});
    const std::vector<CvSaTask*> again = batch({good});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->hasFailed(), 0);
    EXPECT_EQ(count("select count(*) from sa_archive"), 1);
    EXPECT_EQ(count("select count(*) from task_status where job_id = 47 and status_code = 4"), 1);
    finish(again);
}

INSTANTIATE_TEST_SUITE_P(Failures, AlarmLoaderFailure,
                         ::testing::Values(FailureCase{"Raised", "raise exception 'refused by the test'"},
                                           FailureCase{"SessionEnded", "perform pg_terminate_backend(pg_backend_pid())"}),
                         [](const auto& info) { return info.param.what; });

TEST_F(AlarmLoader, BatchWithoutAlarmsSendsNoQuery) {
    CvSaJob* j = job(48, y2k());
    CvSaTask* a = task(j, 5);
    CvSaTask* b = task(j, 6);
    const std::vector<CvSaTask*> out = batch({a, b});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(connection->queries, 0);
    for (CvSaTask* t : out) {
        EXPECT_EQ(t->hasFailed(), 0);
        EXPECT_NE(logOf(t).find("No alarms to load for task " + std::to_string(t->taskId()) + "\n"),
                  std::string::npos);
        EXPECT_NE(logOf(t).find("Task Sequence = " + std::to_string(t->sequenceNumber())), std::string::npos);
    }
    finish(out);
}

}  // namespace
