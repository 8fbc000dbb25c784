// The stored busy-hour read on the test database through the engine's in-process query
// connection: busy hour 17 (field 5 of entity 3), its stored rows, a scenario of 101 and 9001
// with 102 remapped to 9001 on 2024-03-01; a stale entity list of the connection, a reply with
// an invalid time, and a connection the server ended.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "predict/pabh.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/bhgenerator.h"
#include "reportcore/reportenginedatabasedetails.h"
#include "reportdefs/absolutedatetimescope.h"
#include "fixedreply.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/bhgatewayfixture.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"

using tvtest::messageOf;

namespace {

BusyHourDeterminerDef def17() { return BusyHourDeterminerDef("17", "3", "3", "5", "f5", 0, 1, 0); }

class StoredBusyHours : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        details.setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        admin = open().connection();
        ASSERT_TRUE(admin.isValid());
        for (const char* sql : {
                 "DELETE FROM rg_stored_dbh", "DELETE FROM pm_busyhour", "DELETE FROM pm_scenario_instance",
                 "DELETE FROM rg_scenario_remap", "DELETE FROM cvd_dict_name WHERE field_id = 5",
                 "DELETE FROM cvd_field_def WHERE field_id = 5",
                 "DELETE FROM cvn_instance_context WHERE instance_id IN (101, 102, 103, 9001)",
                 "INSERT INTO cvd_field_def (field_id, entity_id) VALUES (5, 3)",
                 "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (5, 0, 'f5')",
                 "INSERT INTO pm_busyhour (id, name, field_id) VALUES (17, 'bh17', 5)",
                 // 103 is a cell (entity 7) under 101: only a stale entity 7 would bring it in.
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey,"
                 " fullkey) VALUES (101, 3, 3, 1, 'a', '1.101'), (102, 3, 3, 1, 'b', '1.102'),"
                 " (9001, 3, 3, 1, 's', '1.9001'), (103, 3, 7, 101, 'c', '1.101.103')",
                 "INSERT INTO rg_stored_dbh (summary_id, instance_id, tstamp, value) VALUES"
                 " (17, 101, '2024-03-01 10:00', 12.5), (17, 102, '2024-03-01 11:00', 7),"
                 " (17, 103, '2024-03-02 09:00', 3), (18, 101, '2024-03-01 10:00', 99)",
                 "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (77, 3, 101),"
                 " (77, 3, 9001)",
                 "INSERT INTO rg_scenario_remap (task_id, entity_id, instance_id, starttime, endtime, synthetic_id)"
                 " VALUES (1, 3, 102, '2024-03-01 00:00', '2024-03-01 23:59:59', 9001)",
             })
            exec(sql);
        for (int day : {1, 2}) scope.addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
    }
    void TearDown() override { RWEDBManager::tidy(); }
    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // One statement on the engine's own query connection.
    std::string onQueryConnection(const std::string& sql) {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL(sql.c_str(), RWEString());
        query.endNode();
        std::unique_ptr<CvXMLElement> answer(details.xmlQueryInterface()->executeQuery(query.element()));
        return answer ? std::string(CvXMLio::writeToString(answer.get()).data()) : std::string();
    }
    std::unique_ptr<BHGenerator> generator() {
        return std::make_unique<BHGenerator>(log, DbConnectionDef(), bhgw::dictionary(), nullptr, nullptr, &data,
                                             &scope, "12", "3", 0u, 3600, 7, "");
    }
    double busiest(BHInstanceManager* m, const char* instance, int day) {
        BHInstance* record = m->busyHourInstance(instance);
        if (!record) return -1;
        BHInterval* interval = record->getInterval(RWTime(RWDate(static_cast<unsigned>(day), 3, 2024), 0));
        return interval && interval->values() > 0 ? interval->getNthBusiestValue(0) : -1;
    }

    ReportEngineDatabaseDetails details;
    RWDBConnection admin;
    AbsoluteDateTimeScope scope{"12", 24};
    tvtest::SinkCapture log;
    BHDataManager data{BHDataManager::DABH};
};

}  // namespace

TEST_F(StoredBusyHours, TheScenarioAndItsRemapChooseTheRows) {
    ASSERT_EQ(generator()->fetchStoredBusyHours(def17(), CvTimeAggregation(TimeAggDay), *details.xmlQueryInterface(),
                                                BHDataManager::DABH, "77"),
              1);
    for (BHInstanceManager* m : {data.bhInstanceManager(), data.nhInstanceManager()}) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->instances(), 2);
        EXPECT_DOUBLE_EQ(busiest(m, "101", 1), 12.5);
        EXPECT_DOUBLE_EQ(busiest(m, "9001", 1), 7);
        EXPECT_EQ(m->busyHourInstance("102"), nullptr);
        EXPECT_EQ(m->busyHourInstance("103"), nullptr);
    }
    EXPECT_NE(data.pabhDataset(), nullptr);
}

// A connection whose entity list still holds an entity of an earlier request reads the same.
TEST_F(StoredBusyHours, AStaleEntityListOfTheConnectionIsEmptiedFirst) {
    onQueryConnection("SELECT rg_common.initialize()");
    onQueryConnection("INSERT INTO cvda_entitylist_tmp (entity_id) VALUES (7)");
    ASSERT_EQ(generator()->fetchStoredBusyHours(def17(), CvTimeAggregation(TimeAggDay), *details.xmlQueryInterface(),
                                                BHDataManager::DABH, "77"),
              1);
    BHInstanceManager* m = data.bhInstanceManager();
    EXPECT_EQ(m->instances(), 2);
    EXPECT_EQ(m->busyHourInstance("103"), nullptr);
    EXPECT_DOUBLE_EQ(busiest(m, "9001", 1), 7);
}

// Reparenting keeps the remapped instance in the scenario; its rows in the remap's window
// still count for the synthetic instance.
TEST_F(StoredBusyHours, ReparentingKeepsTheRemappedInstance) {
    exec("INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (77, 3, 102)");
    exec("INSERT INTO rg_stored_dbh VALUES (17, 102, '2024-03-02 08:00', 4)");
    auto g = generator();
    g->_useReparenting = true;
    g->fetchStoredBusyHours(def17(), CvTimeAggregation(TimeAggDay), *details.xmlQueryInterface(), BHDataManager::DABH,
                            "77");
    BHInstanceManager* m = data.bhInstanceManager();
    EXPECT_DOUBLE_EQ(busiest(m, "9001", 1), 7);
    EXPECT_DOUBLE_EQ(busiest(m, "102", 2), 4);

    BHDataManager other{BHDataManager::DABH};
    BHGenerator plain(log, DbConnectionDef(), bhgw::dictionary(), nullptr, nullptr, &other, &scope, "12", "3", 0u,
                      3600, 7, "");
    plain.fetchStoredBusyHours(def17(), CvTimeAggregation(TimeAggDay), *details.xmlQueryInterface(),
                               BHDataManager::DABH, "77");
    EXPECT_EQ(other.bhInstanceManager()->busyHourInstance("102"), nullptr);
}

TEST_F(StoredBusyHours, ARowWithAnInvalidTimeEndsTheRead) {
    FixedReply bad("<RESPONSE><DATASET><DATA><OBJECT Class=\"Table1\">101|2024-13-01 00:00:00|5</OBJECT>"
                   "</DATA></DATASET></RESPONSE>");
    CvException caught("none");
    try {
        generator()->fetchStoredBusyHours(def17(), CvTimeAggregation(TimeAggDay), bad, BHDataManager::PABH3, "77");
    } catch (const CvException& e) {
        caught = e;
    }
    EXPECT_EQ(std::string(caught.why()), "Busy hour query returning invalid times: 101|2024-13-01 00:00:00|5");
    EXPECT_NE(std::string(caught.context().data()).find("Executing Stored Busy Hour query."), std::string::npos);
    EXPECT_NE(log.all().find("Stored busy hour query failed: "), std::string::npos) << log.all();
}

// Type 4 builds the projections from the rows; rows outside the scope's days are skipped.
TEST_F(StoredBusyHours, BDAVBuildsTheDatasetFromTheRows) {
    AbsoluteDateTimeScope first{"12", 24};
    first.addToHoursInDay(RWDate(1, 3, 2024), 0, 86400);
    BHGenerator g(log, DbConnectionDef(), bhgw::dictionary(), nullptr, nullptr, &data, &first, "12", "3", 0u, 3600, 7,
                  "");
    g.fetchStoredBusyHours(def17(), CvTimeAggregation(TimeAggDay), *details.xmlQueryInterface(), BHDataManager::BDAV5,
                           "");
    ASSERT_NE(data.pabhDataset(), nullptr);
    // No scenario rows for the null scenario: every instance of entity 3 (101 and 102's
    // remap to 9001 on the 1st); 103 is not of entity 3.
    EXPECT_EQ(data.pabhDataset()->instances(), (std::vector<int>{101, 9001}));
    EXPECT_EQ(data.bhInstanceManager(), nullptr);
    EXPECT_EQ(data.nhInstanceManager()->instances(), 2);
}

// The server ends the query connection's session: the read fails with the server's message
// instead of hanging.
TEST_F(StoredBusyHours, AConnectionEndedByTheServerFailsTheRead) {
    onQueryConnection("SELECT 1");
    // The program's own database: every other session is the query connection's.
    exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
         " AND pid <> pg_backend_pid()");
    const std::string message = messageOf([&] {
        generator()->fetchStoredBusyHours(def17(), CvTimeAggregation(TimeAggDay), *details.xmlQueryInterface(),
                                          BHDataManager::DABH, "77");
    });
    EXPECT_NE(message, "(no exception)");
    EXPECT_NE(log.all().find("Stored busy hour query failed: "), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("terminat"), std::string::npos) << log.all();
}
