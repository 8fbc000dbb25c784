// The report engine's services over the test program's database: the stored summary of a
// span and entity with its data-availability check (at most once per summary and engine),
// the grade-of-service label from cvd_gos_type, the clean-up of the task's rows in the work
// tables (rg_util.cleanTaskData in one transaction), and an engine of an internal run that
// frees what it made and leaves the trending engine's LRDataManager alone (the leak check
// of AddressSanitizer covers this program).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "dictmodel/instancetable.h"
#include "enginedbfixture.h"
#include "enginefixture.h"
#include "kit/collectable.h"
#include "kitext/exception.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "predict/pabh.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/clusterrows.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/storedsummary.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/bhgatewayfixture.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"

namespace {

using enginetest::Def;
using enginetest::Dictionary;
using enginetest::Engine;
using enginetest::Options;
using tvtest::messageOf;

class EngineDB : public enginetest::EngineDBTest<Options> {
  protected:
    // The scope of 1 March 2024, owned by the engine.
    static void giveScope(Engine& e) {
        auto* scope = new AbsoluteDateTimeScope("da", 24);
        scope->addToHoursInDay(RWDate(1, 3, 2024), 0, 86400);
        e._dtScope = scope;
    }
};

std::string daCheck(Engine& e, CvTimeAggregation span, const char* entity) {
    try {
        return std::string(e.idForStoredSummary(span, entity).data());
    } catch (const CvDataAvailabilityException& x) {
        return std::string("DA: ") + x.why();
    }
}

TEST_F(EngineDB, StoredSummaryIsTheFirstNonBusyHourMatchCheckedOnce) {
    execute("DELETE FROM rgda_summary_status");
    auto e = engine();
    static_cast<Def*>(e->reportDef())->_attributes.add("UseDACheck", "T");
    giveScope(*e);
    e->_storedSummaries.insert(new StoredSummaryDef("21", "D", "7", RWDate(), RWDate(), 1));  // busy hour
    e->_storedSummaries.insert(new StoredSummaryDef("22", "D", "7", RWDate(), RWDate(), 0));
    e->_storedSummaries.insert(new StoredSummaryDef("23", "D", "7", RWDate(), RWDate(), 0));
    e->_storedSummaries.insert(new StoredSummaryDef("24", "H", "7", RWDate(), RWDate(), 0));
    EXPECT_EQ(daCheck(*e, CvTimeAggregation(TimeAggDay), "7"), "22");
    // Data now missing for 22: the engine does not check 22 again.
    execute("INSERT INTO rgda_summary_status VALUES"
            " (22, '2024-03-01 01:00:00', '2024-03-01 02:00:00', 'cell', 'MISSING')");
    EXPECT_EQ(daCheck(*e, CvTimeAggregation(TimeAggDay), "7"), "22");
    EXPECT_EQ(daCheck(*e, CvTimeAggregation(TimeAggDay), "7"), "22");
    EXPECT_EQ(daCheck(*e, CvTimeAggregation(TimeAggHour), "7"), "24");

    // A second engine checks it once, and finds the gap.
    auto other = engine();
    static_cast<Def*>(other->reportDef())->_attributes.add("UseDACheck", "T");
    giveScope(*other);
    other->_storedSummaries.insert(new StoredSummaryDef("22", "D", "7", RWDate(), RWDate(), 0));
    EXPECT_EQ(daCheck(*other, CvTimeAggregation(TimeAggDay), "7"), "DA: Data Availability Check failed.");
    // Without data-availability checks the id is answered as it is.
    auto unchecked = engine();
    unchecked->_storedSummaries.insert(new StoredSummaryDef("22", "D", "7", RWDate(), RWDate(), 0));
    EXPECT_EQ(daCheck(*unchecked, CvTimeAggregation(TimeAggDay), "7"), "22");
    execute("DELETE FROM rgda_summary_status");
}

TEST_F(EngineDB, NoMatchingStoredSummaryIsNamed) {
    auto e = engine();
    e->_storedSummaries.insert(new StoredSummaryDef("21", "D", "7", RWDate(), RWDate(), 1));
    e->_storedSummaries.insert(new StoredSummaryDef("22", "W", "7", RWDate(), RWDate(), 0));
    e->_storedSummaries.insert(new StoredSummaryDef("23", "D", "70", RWDate(), RWDate(), 0));
    EXPECT_EQ(messageOf([&] { e->idForStoredSummary(CvTimeAggregation(TimeAggDay), "7"); }),
              "No summary data is available for \"Cell\" using Aggregation Day");
}

TEST_F(EngineDB, GradeOfServiceLabelFromTheDictionaryTable) {
    execute("DELETE FROM cvd_gos_type");
    execute("INSERT INTO cvd_gos_type VALUES (2, 'P.02 Erlang B'), (3, 'P.01 Erlang C')");
    auto e = engine();
    Def& def = *static_cast<Def*>(e->reportDef());
    def._attributes.add("GOS_ID", "2");
    def.setGOSLabelDefault(0);
    e->setGOSLabel();
    EXPECT_EQ(def.gosLabel(), "P.02 Erlang B");
    EXPECT_EQ(def.gosLabelDefualt(), 1);

    auto missing = engine();
    Def& none = *static_cast<Def*>(missing->reportDef());
    none._attributes.add("GOS_ID", "5");
    none.setGOSLabelDefault(0);
    log.messages.clear();
    log.levels.clear();
    EXPECT_EQ(messageOf([&] { missing->setGOSLabel(); }), "Unable to find GOS type. Verify report definition.\n");
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "Unable to find GOS type. Verify report definition.\n");
    EXPECT_EQ(log.levels[0], 2);
    EXPECT_EQ(none.gosLabelDefualt(), 0);
    execute("DELETE FROM cvd_gos_type");
}

TEST_F(EngineDB, GradeOfServiceOneOrNoneSendsNoQuery) {
    // The database does not exist: any query would fail.
    for (const char* id : {"1", ""}) {
        Options o;
        Engine e(log, o, 0, nullptr);
        e.setDatabase("re3_no_such_database", "re3_nobody", "");
        Def& def = e.define(log);
        if (*id) def._attributes.add("GOS_ID", id);
        def.setGOSLabel("kept");
        def.setGOSLabelDefault(0);
        EXPECT_EQ(messageOf([&] { e.setGOSLabel(); }), "(no exception)") << id;
        EXPECT_EQ(def.gosLabel(), "kept");
        EXPECT_EQ(def.gosLabelDefualt(), 0);
    }
}

const char* const workTables[] = {"rg_dtscope", "rg_busyhour_mv", "rg_instance_tree_mv", "rg_scenario_remap"};


TEST_F(EngineDB, CleanTaskDataRemovesOnlyTheTasksRows) {
    for (int task : {12, 13}) {
        execute("INSERT INTO rg_dtscope (task_id, tstamp, tstamp_id) VALUES (" + std::to_string(task) +
                ", '2024-03-01', 0)");
        execute("INSERT INTO rg_busyhour_mv (task_id, tstamp, tstamp_id) VALUES (" + std::to_string(task) +
                ", '2024-03-01', 0)");
        execute("INSERT INTO rg_instance_tree_mv (task_id, instance_id, entity_id) VALUES (" +
                std::to_string(task) + ", 1, 7)");
        execute("INSERT INTO rg_scenario_remap VALUES (" + std::to_string(task) + ", 7, 101, NULL, NULL, 5)");
    }
    auto e = engine("12");
    e->cleanTaskData();
    for (const char* t : workTables) {
        EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + t + " WHERE task_id = 12"), "0") << t;
        EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + t + " WHERE task_id = 13"), "1") << t;
    }
    for (const char* t : workTables) execute(std::string("DELETE FROM ") + t);
}

TEST_F(EngineDB, AFailingCleanUpIsRolledBackAndReported) {
    execute("INSERT INTO rg_dtscope (task_id, tstamp, tstamp_id) VALUES (99, '2024-03-01', 0)");
    execute("INSERT INTO rg_instance_tree_mv (task_id, instance_id, entity_id) VALUES (99, 1, 7)");
    execute("CREATE OR REPLACE FUNCTION re3_refuse() RETURNS trigger LANGUAGE plpgsql AS $$"
            " BEGIN RAISE EXCEPTION 're3 refuses the delete'; END $$");
    execute("CREATE TRIGGER re3_refuse BEFORE DELETE ON rg_instance_tree_mv FOR EACH ROW EXECUTE FUNCTION re3_refuse()");
    auto e = engine("99");
    tvtest::captureStderr();
    EXPECT_EQ(messageOf([&] { e->cleanTaskData(); }), "(no exception)");
    const std::string reported = tvtest::capturedStderr();
    EXPECT_NE(reported.find("re3 refuses the delete"), std::string::npos) << reported;
    // The rows deleted before the failure are back.
    EXPECT_EQ(value("SELECT count(*) FROM rg_dtscope WHERE task_id = 99"), "1");
    EXPECT_EQ(value("SELECT count(*) FROM rg_instance_tree_mv WHERE task_id = 99"), "1");
    execute("DROP TRIGGER re3_refuse ON rg_instance_tree_mv");
    execute("DROP FUNCTION re3_refuse()");
    e->cleanTaskData();
    EXPECT_EQ(value("SELECT count(*) FROM rg_dtscope WHERE task_id = 99"), "0");
}

TEST_F(EngineDB, AnInternalRunFreesWhatTheEngineMadeAndLeavesTheLentManager) {
    // The trending engine's own regression data.
    ReportEngineDatabaseDetails trendingDatabase;
    trendingDatabase.setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
    LRDBConnection trendingConnection(&log, trendingDatabase);
    LRDataManager lent(&log, &trendingConnection, LRData::InMemory);
    LRDataKey key("fp", 7);
    lent.insertLRData(new LRData(key, 1.5, 2.0, 3));
    {
        auto e = engine();
        e->setLRCalculator(LRData::RawToDatabase);
        e->setLRDataManager(&lent);
        e->_internalRun = true;
        // What the run's phases make.
        giveScope(*e);
        e->_entityManager = std::make_unique<EntityManager>(*dd.manager, "1");
        e->_contextResolver = std::make_unique<EntityContextResolver>(dd.handle, "1");
        e->_bhDataManager = std::make_unique<BHDataManager>(BHDataManager::PABH3);
        e->_bhDataManager->manage(new BHInstanceManager(bhgw::dictionary(), BusyHourDeterminerDef(),
                                                         CvTimeAggregation(TimeAggDay), ""),
                                  1);
        e->_bhDataManager->manageNHigh(new BHInstanceManager(bhgw::dictionary(), BusyHourDeterminerDef(),
                                                              CvTimeAggregation(TimeAggDay), ""),
                                       1);
        e->_bhDataManager->manage(new PABHDataset(CvTimeAggregation(TimeAggHour)));
        e->_storedSummaries.insert(new StoredSummaryDef("22", "D", "7", RWDate(), RWDate(), 0));
        e->_dataDependencies.insert(new RWCollectableString("dependency"));
        e->_rgReapTables.insert(new RWCollectableString("rg_table"));
        e->_trendingUDCs.insert(new RWCollectableString("udc"));
        e->_splitKeyHeadings.push_back(std::make_unique<LiteralColumnHeading>("key"));
        e->_meanAttemptsHeading = std::make_unique<PerformColumnHeading2>("Mean Attempts", "");
        e->_summaryTable = std::make_unique<PerformTableHandle>();
        e->_lrDBConnection = std::make_unique<LRDBConnection>(&log, *e);
    }
    // The lent manager is intact and usable.
    LRData* found = lent.getLRData(&key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(lent.lrDataCache().entries(), 1u);
    LRDataKey other("fp", 8);
    lent.insertLRData(new LRData(other, 0.5, 1.0, 2));
    EXPECT_EQ(lent.lrDataCache().entries(), 2u);
    EXPECT_EQ(lent.calculator(), LRData::InMemory);
}

}  // namespace
