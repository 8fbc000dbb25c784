// The definition loader on the private cluster through one in-process query connection:
// a job whose definitions, threshold trees, templates and holidays load in one
// transaction (a task without definition dropped), a job of a day the archive has no
// partition for (made), one whose partition cannot be made, and a job whose operator rows form a
// cycle; each failed job answers "Job Failed" and the next job loads.
#include "alarminputs/defloader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "alarmcore/threshold.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "qiface/xmlquery.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

// Forwards every request to the connection and keeps its text.
class Recording : public XMLQueryInterface {
  public:
    explicit Recording(XMLQueryInterface* inner) : _inner(inner) {}
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        {
            std::lock_guard<std::mutex> guard(_lock);
            _sent.push_back(CvXMLio::writeToString(&query).data());
        }
        return _inner->executeQuery(query);
    }
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> guard(_lock);
        return _sent;
    }
    void forget() {
        std::lock_guard<std::mutex> guard(_lock);
        _sent.clear();
    }

  private:
    std::unique_ptr<XMLQueryInterface> _inner;
    std::mutex _lock;
    std::vector<std::string> _sent;
};

// The loader's input: a queue without a thread.
class Feed : public CvSaJobProducer {
  protected:
    void run() override {}
};

class DefinitionLoader : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Task logs are appended to: each test starts from none.
        for (const auto& entry : std::filesystem::directory_iterator(std::getenv("CV_SA_LOG_DIR")))
            if (entry.path().filename().string().rfind("SA_", 0) == 0)
                std::filesystem::remove_all(entry.path());
        tvtest::useTestServer();
        conn = open().connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        for (const char* sql :
             {"DELETE FROM sa_softalarm_snap", "DELETE FROM sa_threshold_snap",
              "DELETE FROM sa_logical_operator_snap", "DELETE FROM sa_template_snap",
              "DELETE FROM sa_severity", "DELETE FROM pm_user", "DELETE FROM PM_Scenario",
              "DELETE FROM cvn_entity", "DELETE FROM PM_PRODUCT_INFO", "DELETE FROM pm_holidays",
              "DELETE FROM cvd_col_def", "DELETE FROM cvd_dict_name", "DELETE FROM cvd_field_def",
              "DELETE FROM cvd_table_group", "DELETE FROM cv_frequency",
              "INSERT INTO pm_user (id, name) VALUES (7, 'alice')",
              "INSERT INTO PM_Scenario (Id, Name, Query_Id) VALUES (11, 'Drop scenario', '42')",
              "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (5, 'Cell')",
              "INSERT INTO PM_PRODUCT_INFO (property, value) VALUES ('TimeSlices', '96')",
              "INSERT INTO pm_holidays (holiday) VALUES ('2024-12-25')",
              "INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (4, '15', 900), (5, "
              "'60', 3600)",
              "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES"
              " (1, 'cell_15', 4), (2, 'cell_60', 5)",
              "INSERT INTO cvd_field_def (field_id, entity_id) VALUES (100, 5), (101, 5), (102, 5)",
              "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES"
              " (100, 0, 'drops'), (101, 0, 'calls'), (102, 0, 'blocks')",
              "INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES"
              " (100, 1, 'drops'), (101, 1, 'calls'), (102, 2, 'blocks')",
              "INSERT INTO sa_severity (id, description) VALUES (1, 'minor'), (2, 'major')",
              // 11: two root leaves; 12: one operator tree; 99: its scenario row is
              // missing; 13: an operator row that is its own parent.
              "INSERT INTO sa_softalarm_snap (task_id, id, name, userid, auto_clear, alarm_id, "
              "time_range_id,"
              " time_range_value, exclude_weekends, exclude_holidays, active, scenarioid, "
              "entity_id) VALUES"
              " (11, 110, 'two roots', 7, 'Y', 2, 1, 24, 'N', 'N', 'Y', 11, 5),"
              " (12, 120, 'tree', 7, 'Y', 2, 1, 24, 'N', 'N', 'Y', 11, 5),"
              " (99, 990, 'no scenario', 7, 'Y', 2, 1, 24, 'N', 'N', 'Y', 77, 5),"
              " (13, 130, 'cyclic', 7, 'Y', 2, 1, 24, 'N', 'N', 'Y', 11, 5)",
              "INSERT INTO sa_threshold_snap (id, task_id, field_id, operator, aggregator_id, "
              "threshold_value,"
              " severity_id, hyst_count, hyst_range, sa_logopr_id) VALUES"
              " (2, 11, 101, '<', 1, 3, NULL, 1, 0, 0),"
              " (1, 11, 100, '>', 1, 5, 2, 1, 0, 0),"
              " (3, 12, 100, '>', 1, 1, 1, 1, 0, 10),"
              " (4, 12, 102, '>', 1, 2, NULL, 1, 0, 10),"
              " (5, 99, 100, '>', 1, 2, NULL, 1, 0, 0),"
              " (6, 13, 100, '>', 1, 2, NULL, 1, 0, 0)",
              "INSERT INTO sa_logical_operator_snap (id, operator, parent_id, task_id) VALUES"
              " (10, '&&', 0, 12), (0, '||', 0, 13)",
              "INSERT INTO sa_template_snap (task_id, sa_template_id, name, causeid, "
              "alarm_type_id, summary,"
              " message) VALUES (11, 1, 'T1', 3, 2, 'sum 1', 'msg 1'), (12, 2, 'T2', 3, 2, 'sum "
              "2', 'msg 2')"}) {
            exec(sql);
        }
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        recording = new Recording(new LocalXMLQueryConnection(def, "SaDefLoader"));
        loader = std::make_unique<CvSaDefLoader>(feed, recording);
        loader->startup();
    }
    void TearDown() override {
        loader.reset();
        conn = RWDBConnection();
        RWEDBManager::tidy();
    }
    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    static GetDate jobTime() { return GetDate("2024/03/15 14:00:00", "%Y/%m/%d %H:%M:%S"); }
    void makePartition() {
        const std::string day = RWEString(jobTime().time().asString("%Y%m%d")).data();
        exec("CREATE TABLE sa_archive_p" + day + "00 PARTITION OF sa_archive FOR VALUES FROM ('" +
             day + "') TO (date '" + day + "' + 1)");
    }
    // A job of the tasks, answering on the near end of the pair.
    CvSaJob* job(int id, const std::vector<int>& tasks, tvtest::Pair* client = nullptr) {
        auto* j = new CvSaJob(id, jobTime());
        if (client) j->remoteClientFD(client->releaseNear());
        for (int t : tasks) j->addTask(new CvSaTask(j, t, t));
        return j;
    }
    // The next job the loader queued, waiting up to 30 s.
    CvSaJob* loaded() {
        CvSaJob* out = nullptr;
        tvtest::eventually([&] { return (out = loader->dequeueJob(0)) != nullptr; }, 30000);
        return out;
    }
    static std::string logOf(int job, int task) {
        return tvtest::readText(std::string(std::getenv("CV_SA_LOG_DIR")) + "/SA_" +
                                std::to_string(job) + "_" + std::to_string(task));
    }
    static std::string allReceived(tvtest::Pair& pair) {
        std::string bytes;
        for (std::string more; !(more = pair.received()).empty();) bytes += more;
        return bytes;
    }

    RWDBConnection conn;
    Feed feed;
    Recording* recording = nullptr;
    std::unique_ptr<CvSaDefLoader> loader;
};

TEST_F(DefinitionLoader, LoadsTheDefinitionsOfAJob) {
    makePartition();
    tvtest::CaptureStderr trace;
    feed.enqueueJob(job(7, {11, 12, 99}));
    CvSaJob* j = loaded();
    ASSERT_NE(j, nullptr) << trace.text();

    RWOrdered tasks;
    ASSERT_EQ(j->getTasks(tasks), 2);
    auto* t11 = static_cast<CvSaTask*>(tasks.at(0));
    auto* t12 = static_cast<CvSaTask*>(tasks.at(1));
    ASSERT_EQ(t11->taskId(), 11);
    ASSERT_EQ(t12->taskId(), 12);
    ASSERT_TRUE(t11->alarmDef() && t12->alarmDef());

    // 11: its two root leaves in row order; 12: one operator root over its two leaves,
    // with the severity of its last leaf that has one.
    RWOrdered roots;
    ASSERT_EQ(t11->alarmDef()->getThresholds(roots), 2);
    EXPECT_EQ(static_cast<CvSaThreshold*>(roots.at(0))->fieldId(), 100);
    EXPECT_EQ(static_cast<CvSaThreshold*>(roots.at(1))->fieldId(), 101);
    RWOrdered tree;
    ASSERT_EQ(t12->alarmDef()->getThresholds(tree), 1);
    const auto* root = static_cast<CvSaThreshold*>(tree.at(0));
    EXPECT_TRUE(root->isOperator());
    EXPECT_EQ(root->entries(), 2);
    EXPECT_EQ(root->firstChild()->fieldId(), 100);
    EXPECT_EQ(root->lastChild()->fieldId(), 102);
    EXPECT_EQ(root->severity(), 1);
    EXPECT_EQ(root->severityName(), "minor");
    // The frequency of each task: the longest of the tables its fields are stored in.
    EXPECT_EQ(t11->alarmDef()->frequencySeconds, 900);
    EXPECT_EQ(t12->alarmDef()->frequencySeconds, 3600);
    ASSERT_TRUE(t11->alarmDef()->alarmTemplate && t12->alarmDef()->alarmTemplate);
    EXPECT_EQ(t11->alarmDef()->alarmTemplate->templateId, 1);
    EXPECT_EQ(t12->alarmDef()->alarmTemplate->templateId, 2);
    RWOrdered holidays;
    ASSERT_EQ(j->getHolidays(holidays), 1);
    EXPECT_EQ(RWEString(*static_cast<RWCollectableString*>(holidays.at(0))), "2024-12-25");

    for (const int task : {11, 12}) {
        const std::string log = logOf(7, task);
        EXPECT_NE(log.find("Loaded 2 template(s) for Job 7"), std::string::npos) << log;
        EXPECT_NE(log.find("Loaded 2 definition(s) for Job 7"), std::string::npos) << log;
        EXPECT_NE(log.find("CvSaDefLoader::postLoad()"), std::string::npos) << log;
        // Without tracing: no threshold or holiday counts.
        EXPECT_EQ(log.find("threshold(s)"), std::string::npos) << log;
        EXPECT_EQ(log.find("holiday"), std::string::npos) << log;
    }
    const char* dropped =
        "Deleting Task 99 as it has a NULL alarm def (99). Perhaps the scenario is invalid?";
    EXPECT_NE(logOf(7, 99).find(dropped), std::string::npos) << logOf(7, 99);
    EXPECT_NE(trace.text().find(dropped), std::string::npos) << trace.text();

    // The session table is empty once the job's transaction is over.
    CvXMLQuery count('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    count.addSql("select count(*) from sa_softalarm_tmp", CvXMLQuery::_EMPTY);
    const DSQueryResult rows(SmartPtr<CvXMLElement>(loader->connection().executeQuery(count)),
                             nullptr, XMLQueryResult::_TABLE1, '|',
                             RWEStringCollection::stripTrailing);
    ASSERT_EQ(rows.entries(), 1);
    EXPECT_EQ(rows.row(0).getString(0), "0");
    delete j;
}

// A job of a day the archive has no partition for makes the partitions of that day and
// the next in its transaction, and loads.
TEST_F(DefinitionLoader, AJobOfANewDayMakesItsArchivePartitions) {
    tvtest::CaptureStderr trace;
    feed.enqueueJob(job(7, {11}));
    CvSaJob* j = loaded();
    ASSERT_NE(j, nullptr) << trace.text();
    EXPECT_EQ(j->numTasks(), 1);
    delete j;
    RWDBResult r = conn.executeSql(
        "SELECT string_agg(c.relname || ' ' || pg_get_expr(c.relpartbound, c.oid), ';'"
        " ORDER BY c.relname) FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
        " WHERE i.inhparent = 'sa_archive'::regclass");
    ASSERT_TRUE(r.isValid()) << r.status().message();
    RWDBReader reader = r.table().reader();
    ASSERT_TRUE(reader());
    RWCString parts;
    reader >> parts;
    EXPECT_EQ(std::string(parts.data()),
              "sa_archive_p2024031500 FOR VALUES FROM ('2024-03-15 00:00:00')"
              " TO ('2024-03-16 00:00:00');sa_archive_p2024031600 FOR VALUES FROM"
              " ('2024-03-16 00:00:00') TO ('2024-03-17 00:00:00')");
}

// When the day's partition cannot be made (a table of its name that is no partition is in
// the way) the job fails, the client hears "Job Failed", and the next job loads.
TEST_F(DefinitionLoader, AJobWithoutItsPartitionFails) {
    const std::string day = RWEString(jobTime().time().asString("%Y%m%d")).data();
    exec("CREATE TABLE sa_archive_p" + day + "00 (x integer)");
    tvtest::CaptureStderr trace;
    tvtest::Pair client;
    feed.enqueueJob(job(7, {11, 12}, &client));
    const std::string bytes = allReceived(client);
    EXPECT_NE(bytes.find("Job Failed"), std::string::npos) << bytes;
    EXPECT_TRUE(tvtest::eventually([&] {
        return trace.text().find("No Partition for job time = ") != std::string::npos;
    })) << trace.text();
    for (const std::string& request : recording->sent())
        EXPECT_EQ(request.find("BULKINSERT"), std::string::npos) << request;
    EXPECT_NE(logOf(7, 11).find("No Partition for job time = "), std::string::npos);

    exec("DROP TABLE sa_archive_p" + day + "00");
    feed.enqueueJob(job(8, {11}));
    CvSaJob* next = loaded();
    ASSERT_NE(next, nullptr) << trace.text();
    EXPECT_EQ(next->jobId(), 8);
    delete next;
}

// An operator row that is its own parent fails its job with the message instead of
// recursing without end; the next job loads.
TEST_F(DefinitionLoader, ACyclicOperatorTreeFailsItsJob) {
    makePartition();
    tvtest::CaptureStderr trace;
    tvtest::Pair client;
    feed.enqueueJob(job(9, {13}, &client));
    const std::string bytes = allReceived(client);
    EXPECT_NE(bytes.find("Job Failed"), std::string::npos) << bytes;
    EXPECT_TRUE(tvtest::eventually([&] {
        return trace.text().find("Cyclic logical operator rows for task 13") != std::string::npos;
    })) << trace.text();

    feed.enqueueJob(job(10, {11, 12}));
    CvSaJob* next = loaded();
    ASSERT_NE(next, nullptr) << trace.text();
    EXPECT_EQ(next->numTasks(), 2);
    delete next;
}

}  // namespace
