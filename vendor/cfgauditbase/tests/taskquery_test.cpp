// The task query on the private cluster, sent as the report program sends it (OSQL with
// the task id bound as an integer) through the in-process query server, and its answer
// rows read into task records: the outer joins for a task without page set-up, template
// entity or domain scenario, and a task with all three.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "qiface/xmlquery.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

class TaskQuery : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : {
                 "DELETE FROM active_task WHERE task_id IN (42, 43, 44)",
                 "DELETE FROM active_job WHERE job_id = 9",
                 "DELETE FROM rg_joblist WHERE id = 9",
                 "DELETE FROM pm_user WHERE id = 7",
                 "DELETE FROM rg_tasklist WHERE id IN (42, 43, 44)",
                 "DELETE FROM pm_cfgtpl WHERE id IN (150, 250)",
                 "DELETE FROM cvn_entity WHERE entity_id = 4",
                 "DELETE FROM pm_scenario WHERE id IN (55, 56)",
                 "DELETE FROM pm_folder WHERE id IN (20, 21)",
                 "DELETE FROM pm_pagesetup WHERE id = 6",
                 "DELETE FROM pm_destination WHERE id = 4",
                 "DELETE FROM pm_fileformat WHERE id = 8",
                 "DELETE FROM pm_report WHERE id IN (3, 5)",
                 "INSERT INTO active_job (job_id, job_time) VALUES (9, '2024-03-01 10:15:00')",
                 "INSERT INTO rg_joblist (id, scheduleuserid) VALUES (9, 7)",
                 "INSERT INTO pm_user (id, name) VALUES (7, 'alice')",
                 "INSERT INTO pm_folder (id, name) VALUES (20, 'Scenarios'), (21, 'Reports')",
                 "INSERT INTO pm_scenario (id, name, query_id, folderid) VALUES"
                 " (55, 'North', '12', 20), (56, 'South', '0', 20)",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (4, 'Cell')",
                 "INSERT INTO pm_cfgtpl (id, name, category, type, entity_id) VALUES"
                 " (150, 'Cell Table', 'Config', 'T', NULL), (250, 'Cell Map', 'Map', 'M', 4)",
                 "INSERT INTO pm_pagesetup (id, orientation, scalingtype, reductionratio,"
                 " pageswide, pagestall, usermacro) VALUES (6, 'Landscape', 'Fit', 50, 2, 3,"
                 " 'Shade')",
                 "INSERT INTO pm_fileformat (id, fileformat) VALUES (8, 2)",
                 "INSERT INTO pm_destination (id, todisplay, toprinter, tofile, directory,"
                 " formatid) VALUES (4, 'N', 'N', 'Y', '/spool', 8)",
                 "INSERT INTO pm_report (id, folderid, channelnumber, domainscenarioid,"
                 " mapradiusscale, testchannels, equippedonly) VALUES"
                 " (3, 21, 283, NULL, 1.5, 'Y', 'N'), (5, 21, 0, 56, 0.75, 'no', 'n')",
                 "INSERT INTO rg_tasklist (id, reporttypeid, chansetplanid, filename, reportname,"
                 " reporttype, templateid, scenarioid, destinationid, pagesetupid, jobid) VALUES"
                 " (42, 5, 6, 'cell.xls', 'Cells', 'CFG', 150, 55, 4, NULL, 9),"
                 " (43, 1, 2, 'it''s.xls', 'a|b', 'MAP', 250, 55, 4, 6, 9),"
                 " (44, 1, 2, 'other.xls', 'Other', 'CFG', 150, 55, 4, NULL, 9)",
                 "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES"
                 " (42, 9, 3), (43, 9, 5), (44, 9, 3)"})
            execute(sql);
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    // The answer rows' texts for the task, and a record from each row.
    struct Answer {
        std::vector<std::string> texts;
        std::vector<std::unique_ptr<HarnexReportInfo>> records;
        std::string printed;
    };
    Answer run(const char* taskId) {
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.startOSQL(HarnexReportInfo::sqlConfigQuery(), CvXMLQuery::_EMPTY);
        q.addBindVariable(CvXMLQuery::_INT, taskId, CvXMLQuery::_EMPTY);
        q.endNode();
        std::unique_ptr<CvXMLElement> answer(server->executeQuery(q.element()));
        Answer a;
        if (!answer) return a;
        const RWOrdered rows = answer->getNamedElements(HarnexConfigReport::DATA_PATH);
        tvtest::CaptureStdout out;
        for (size_t i = 0; i < rows.entries(); ++i) {
            const auto* row = static_cast<const CvXMLElement*>(rows.at(i));
            a.texts.push_back(row->getCharacterDataString().str());
            a.records.push_back(std::make_unique<HarnexReportInfo>(row));
        }
        a.printed = out.text();
        return a;
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
};

TEST_F(TaskQuery, ATaskWithoutPageSetupEntityOrDomainScenario) {
    const Answer a = run("42");
    ASSERT_EQ(a.texts.size(), 1u);
    EXPECT_EQ(a.texts[0],
              "42|5|6|cell.xls|Cells|CFG|150|Cell Table|Config|T|||55|12||||||0|0|1|/spool|"
              "Scenarios|North|Reports|2|alice|2024-03-01 10:15:00|283|||1.5|Y|N|7|");
    const HarnexReportInfo& r = *a.records[0];
    EXPECT_EQ(r.isValid(), 1);
    EXPECT_EQ(r.taskId(), 42);
    EXPECT_EQ(r.getReportType(), ENTITY_REPORT);
    EXPECT_EQ(r.entityId, -1);
    EXPECT_EQ(r.domainScenarioId, "-1");
    EXPECT_EQ(r.userMacro, "None");
    EXPECT_EQ(a.printed, "Processed report definition.\n");
}

TEST_F(TaskQuery, ATaskWithAllThreeAndASeparatorInItsName) {
    const Answer a = run("43");
    ASSERT_EQ(a.records.size(), 1u);
    const HarnexReportInfo& r = *a.records[0];
    ASSERT_EQ(r.isValid(), 1) << a.texts[0];
    EXPECT_EQ(r.taskId(), 43);
    EXPECT_EQ(r.reportName, "a|b");
    EXPECT_EQ(r.fileName, "it's.xls");
    EXPECT_EQ(r.getReportType(), MAP_REPORT);
    EXPECT_EQ(r.entityId, 4);
    EXPECT_EQ(r.entityName, "Cell");
    EXPECT_EQ(r.orientation, "Landscape");
    EXPECT_EQ(r.scalingType, "Fit");
    EXPECT_EQ(r.reductionRatio, 50.0);
    EXPECT_EQ(r.pagesWide, 2);
    EXPECT_EQ(r.pagesTall, 3);
    EXPECT_EQ(r.userMacro, "Shade");
    EXPECT_EQ(r.domainScenarioId, "56");
    EXPECT_EQ(r.domainScenarioQueryId, 0);
    EXPECT_EQ(r.mapRadiusScale, 0.75);
    EXPECT_EQ(r.testChannels, 1);  // "no" is true
    EXPECT_EQ(r.equippedOnly, 0);
    EXPECT_EQ(r.channelNumber, 0);
}

TEST_F(TaskQuery, TheBoundIdSelectsOnlyItsTask) {
    EXPECT_TRUE(run("45").texts.empty());
    const Answer a = run("44");
    ASSERT_EQ(a.records.size(), 1u);
    EXPECT_EQ(a.records[0]->reportName, "Other");
}

}  // namespace
