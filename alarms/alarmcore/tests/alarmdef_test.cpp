// Alarm definitions: the definition query on the private cluster (its seven tables, the
// job's task ids in the session tables), the columns of a row, the flags, the thresholds
// and the template a definition owns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarmcore/alarmdef.h"
#include "alarmsupport.h"
#include "dbext/dbmanager.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/thrown.h"

using alarmtest::row;

namespace {

int deletedTemplates = 0;

// A template that counts its deletion.
struct CountedTemplate : CvSaTemplate {
    explicit CountedTemplate(const char* templateId)
        : CvSaTemplate(row({"3", "3", templateId, "High drops", "12", "2", "drops", "%N high"})) {}
    ~CountedTemplate() override { ++deletedTemplates; }
};

class DefinitionQuery : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        conn = open().connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        for (const char* sql :
             {"DELETE FROM sa_softalarm_snap", "DELETE FROM pm_user", "DELETE FROM PM_Scenario",
              "DELETE FROM cvn_entity", "DELETE FROM PM_PRODUCT_INFO",
              "INSERT INTO pm_user (id, name) VALUES (7, 'alice'), (8, 'bob')",
              "INSERT INTO PM_Scenario (Id, Name, Query_Id) VALUES (11, 'Drop scenario', '42')",
              "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (5, 'Cell')",
              "INSERT INTO PM_PRODUCT_INFO (property, value) VALUES ('TimeSlices', '96'), ('Other', '1')",
              // Task 3 with every column; 4 and 5 differ in auto_clear; 6 has no entity row,
              // 9 no user row, 10 no frequency row; 8 is not a task of the job.
              "INSERT INTO sa_softalarm_snap (task_id, id, name, userid, auto_clear, alarm_id, time_range_id,"
              " time_range_value, exclude_weekends, exclude_holidays, active, scenarioid, entity_id) VALUES"
              " (3, 30, 'drops high', 7, 'Y', 2, 1, 24, 'N', 'Y', 'Y', 11, 5),"
              " (4, 40, 'lower', 8, 'y', 2, 1, 24, 'y', 'n', NULL, 11, 5),"
              " (5, 50, 'no', 8, 'N', 2, 1, 24, 'N', 'N', 'N', 11, 5),"
              " (6, 60, 'no entity', 7, 'Y', 2, 1, 24, 'N', 'N', 'Y', 11, 99),"
              " (8, 80, 'other job', 7, 'Y', 2, 1, 24, 'N', 'N', 'Y', 11, 5),"
              " (9, 90, 'no user', 99, 'Y', 2, 1, 24, 'N', 'N', 'Y', 11, 5),"
              " (10, 100, 'no frequency', 7, 'Y', 2, 1, 24, 'N', 'N', 'Y', 11, 5)"}) {
            exec(sql);
        }
    }
    void TearDown() override {
        conn = RWDBConnection();
        RWEDBManager::tidy();
    }
    void exec(const char* sql) {
        RWDBResult r = conn.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    // The definition query's rows inside one transaction whose session tables hold the
    // job's tasks, as the definition loader fills them.
    std::vector<RWEStringCollection> definitionRows() {
        std::vector<RWEStringCollection> rows;
        exec("BEGIN");
        exec("INSERT INTO sa_softalarm_tmp (id) VALUES (3), (4), (5), (6), (9), (10)");
        exec("INSERT INTO sa_task_max_freq_tmp (task_id, frequency_id, seconds) VALUES"
             " (3, 4, 900), (4, 4, 900), (5, 5, 3600), (6, 4, 900), (9, 4, 900)");
        RWDBResult r = conn.executeSql(CvSaDef::sqlQuery());
        EXPECT_TRUE(r.isValid()) << r.status().message();
        if (r.isValid()) {
            RWDBReader reader = r.table().reader();
            while (reader()) {
                RWEStringCollection columns;
                for (int i = 0; i < 20; ++i) {
                    RWCString value;
                    reader >> value;
                    columns.insert(value);
                }
                rows.push_back(columns);
            }
        }
        exec("COMMIT");
        return rows;
    }

    RWDBConnection conn;
};

}  // namespace

TEST_F(DefinitionQuery, ReturnsTheJobsTasksWithAllTheirRows) {
    std::vector<RWEStringCollection> rows = definitionRows();
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::unique_ptr<CvSaDef>> defs;
    for (const RWEStringCollection& r : rows) defs.emplace_back(new CvSaDef(r));
    std::sort(defs.begin(), defs.end(), [](const auto& a, const auto& b) { return a->taskId < b->taskId; });

    const CvSaDef& d = *defs[0];
    EXPECT_EQ(d.taskId, 3);
    EXPECT_EQ(d.value(), 3);
    EXPECT_EQ(d.id, 30);
    EXPECT_EQ(d.name, RWEString("drops high"));
    EXPECT_EQ(d.userId, 7);
    EXPECT_EQ(d.userName, RWEString("alice"));
    EXPECT_EQ(d.autoClear, 1);
    EXPECT_EQ(d.alarmId, 2);
    EXPECT_EQ(d.timeRangeId, 1);
    EXPECT_EQ(d.timeRangeValue, 24);
    EXPECT_EQ(d.excludeWeekends, 0);
    EXPECT_EQ(d.excludeHolidays, 1);
    EXPECT_EQ(d.active, 1);
    EXPECT_EQ(d.scenarioId, 11);
    EXPECT_EQ(d.scenarioName, RWEString("Drop scenario"));
    EXPECT_EQ(d.queryId, 42);
    EXPECT_EQ(d.entityId, 5);
    EXPECT_EQ(d.entityName, RWEString("Cell"));
    EXPECT_EQ(d.frequencyId, 4);
    EXPECT_EQ(d.frequencySeconds, 900);
    EXPECT_EQ(d.timeSlices, 96);
    EXPECT_EQ(d.alarmTemplate, nullptr);
    EXPECT_EQ(d.numThresholds(), 0);

    // Only the exact text "Y" is yes.
    EXPECT_EQ(defs[1]->taskId, 4);
    EXPECT_EQ(defs[1]->autoClear, 0);
    EXPECT_EQ(defs[1]->excludeWeekends, 0);
    EXPECT_EQ(defs[1]->excludeHolidays, 0);
    EXPECT_EQ(defs[1]->active, 0);
    EXPECT_EQ(defs[2]->taskId, 5);
    EXPECT_EQ(defs[2]->autoClear, 0);
    EXPECT_EQ(defs[2]->frequencySeconds, 3600);
}

TEST_F(DefinitionQuery, WithoutTheTimeSlicesRowNothingComesBack) {
    exec("DELETE FROM PM_PRODUCT_INFO WHERE property = 'TimeSlices'");
    EXPECT_TRUE(definitionRows().empty());
}

TEST_F(DefinitionQuery, TheSessionTablesAreEmptyAfterTheTransaction) {
    definitionRows();
    RWDBResult r = conn.executeSql("SELECT (SELECT count(*) FROM sa_softalarm_tmp) + (SELECT count(*) FROM sa_task_max_freq_tmp)");
    ASSERT_TRUE(r.isValid()) << r.status().message();
    RWDBReader reader = r.table().reader();
    RWCString count;
    ASSERT_TRUE(reader());
    reader >> count;
    EXPECT_EQ(count, RWCString("0"));
}

TEST(AlarmDefinition, AShortRowIsRefused) {
    RWEStringCollection r = alarmtest::defRow({});
    r.pop();
    EXPECT_FALSE(tvtest::messageOf([&] { CvSaDef d(r); }).empty());
}

TEST(AlarmDefinition, GetThresholdsAddsToWhatTheCollectionHolds) {
    std::unique_ptr<CvSaDef> def(alarmtest::definition({}, {{17, "Calls", 3}, {18, "Drops", 1}, {19, "Setups", 2}}));
    RWCollectableString a("a"), b("b");
    RWOrdered out;
    out.insert(&a);
    out.insert(&b);
    EXPECT_EQ(def->getThresholds(out), 5);
    EXPECT_EQ(static_cast<CvSaThreshold*>(out.at(2))->fieldName(), RWEString("Calls"));
    EXPECT_EQ(static_cast<CvSaThreshold*>(out.at(4))->fieldName(), RWEString("Setups"));
    EXPECT_EQ(def->numThresholds(), 3);
}

// A later template of the same definition replaces the earlier one, which is deleted
// (left to the sanitizer's leak check before, since the definition held a plain pointer).
TEST(AlarmDefinition, ALaterTemplateReplacesAndDeletesTheEarlierOne) {
    deletedTemplates = 0;
    {
        std::unique_ptr<CvSaDef> def(alarmtest::definition({}));
        auto* first = new CountedTemplate("1");
        auto* second = new CountedTemplate("2");
        def->setAlarmTemplate(first);
        def->setAlarmTemplate(first);  // the template it holds already stays
        EXPECT_EQ(deletedTemplates, 0);
        def->setAlarmTemplate(second);
        EXPECT_EQ(deletedTemplates, 1);
        ASSERT_EQ(def->alarmTemplate.get(), second);
        EXPECT_EQ(def->alarmTemplate->templateId, 2);
    }
    // The definition deletes the template it holds.
    EXPECT_EQ(deletedTemplates, 2);
}
