// The traffic database connection against the private cluster: id lists in batches (seen by
// a statement-level trigger), the data-availability check and its report, counts, the time
// range, the table-preparing and clean-up procedures of db/schema/260_traffic_gateway.sql,
// with the inputs seeded as the callers do (scope rows through an SQLConnection, scenario
// rows through a ScenarioLoader).
#include "trafficstore/trafficdbconnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bhfixture.h"
#include "dbext/dbconnectiondef.h"
#include "testsupport/gatewaydeffixture.h"
#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/timeaggregation.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/absolutedatetimescope.h"
#include "sysutil/passwordcollector.h"
#include "taskagent/reportagents.h"
#include "poollogin.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "tracelog/trace.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/scenarioloader.h"

namespace {

RWOrdered idList(int n, int first = 1) {
    RWOrdered list;
    for (int i = 0; i < n; ++i) list.insert(new RWCollectableInt(first + i));
    return list;
}

class TrafficDB : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        poolLogin.emplace("tg12-secret");
        admin = open().connection();
        exec("TRUNCATE rg_dtscope, rg_trunc, rg_tstamp_range, rg_scenario, rg_scenario_remap,"
             " rg_busyhour_mv, rg_instance_tree_mv, cvn_instance_context, cv_frequency, rg_tasklist,"
             " pm_scenario_instance, pm_dtscope, pm_calendar, active_task, active_job, cvd_col_def,"
             " cv_file_table_map, cv_file_control, cv_available_data");
        exec("INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (1, 'hour', 3600),"
             " (2, 'quarter', 900), (3, 'day', NULL)");
        tdb = std::make_unique<TrafficDBConnection>(login(), &sink);
    }
    void TearDown() override {
        tdb.reset();
        RWEDBManager::tidy();
        poolLogin.reset();
    }
    static DbConnectionDef login() {
        return DbConnectionDef(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString());
    }
    // On the test's own session, or on the traffic connection's (its temporaries).
    void exec(const std::string& sql, bool onTraffic = false) {
        RWDBConnection& c = onTraffic ? tdb->connection() : admin;
        RWDBResult r = c.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string value(const std::string& sql, bool onTraffic = false) {
        RWDBConnection& c = onTraffic ? tdb->connection() : admin;
        RWDBResult r = c.executeSql(sql.c_str());
        if (!r.isValid()) return "error: " + std::string(r.status().message().data());
        RWDBReader rd = r.table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.data();
    }
    std::vector<std::string> column(const std::string& sql, bool onTraffic = false) {
        RWDBConnection& c = onTraffic ? tdb->connection() : admin;
        RWDBReader rd = c.executeSql(sql.c_str()).table().reader();
        std::vector<std::string> out;
        RWCString v;
        while (rd()) {
            rd >> v;
            out.emplace_back(v.data());
        }
        return out;
    }
    // The transient scope of 2024-03-01 00:00-03:59 as the report definition writes it.
    void writeMarchFirstScope() {
        AbsoluteDateTimeScope scope("12", 24);
        scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 10800);
        SQLConnection runner(tdb->connection(), &sink);
        scope.store(runner, 0);
    }
    // Hourly data, entity 7, instances 101 and 102 of task 12 written by a ScenarioLoader.
    void seedTaskTwelve() {
        writeMarchFirstScope();
        RWOrdered entities = idList(1, 7), frequencies = idList(1, 1);
        tdb->populateLoaderSourceIds(entities);
        tdb->bulkPopulateInt("rg_frequency_tmp", "frequency_id", frequencies);
        ScenarioLoader loader(12, tdb->connection(), 4);
        loader.addInstance(7, 101);
        loader.addInstance(7, 102);
        loader.flush();
        entities.clearAndDestroy();
        frequencies.clearAndDestroy();
    }

    tvtest::SinkCapture sink;
    RWDBConnection admin;
    std::unique_ptr<TrafficDBConnection> tdb;
    std::optional<tvtest::PoolLogin> poolLogin;
};

}  // namespace

TEST_F(TrafficDB, IdListsGoInBatchesOf32AndReplaceTheEntityList) {
    // Each statement that inserts into the list records how many rows it brought.
    exec("CREATE TABLE IF NOT EXISTS batch_log (n integer)");
    exec("CREATE OR REPLACE FUNCTION log_batch() RETURNS trigger LANGUAGE plpgsql AS"
         " $$BEGIN INSERT INTO batch_log SELECT count(*) FROM new_rows; RETURN NULL; END$$");
    exec("CREATE TRIGGER batches AFTER INSERT ON cvda_entitylist_tmp REFERENCING NEW TABLE AS new_rows"
         " FOR EACH STATEMENT EXECUTE FUNCTION log_batch()",
         true);
    const struct {
        int ids;
        std::vector<std::string> batches;
    } cases[] = {{0, {}}, {1, {"1"}}, {32, {"32"}}, {33, {"32", "1"}}};
    for (const auto& c : cases) {
        exec("INSERT INTO cvda_entitylist_tmp VALUES (900), (901), (902)", true);
        exec("TRUNCATE batch_log");
        RWOrdered ids = idList(c.ids, 1000);
        tdb->populateLoaderSourceIds(ids);
        EXPECT_EQ(column("SELECT n FROM batch_log"), c.batches) << c.ids << " ids";
        EXPECT_EQ(value("SELECT count(*) FROM cvda_entitylist_tmp", true), std::to_string(c.ids));
        EXPECT_EQ(value("SELECT count(*) FROM cvda_entitylist_tmp WHERE entity_id >= 1000", true),
                  std::to_string(c.ids))
            << "the list before is replaced";
        ids.clearAndDestroy();
    }
    RWOrdered fields = idList(33, 5);
    tdb->populateDictFieldTempTable(fields);
    EXPECT_EQ(value("SELECT count(*) || ' ' || min(field_id) || ' ' || max(field_id) FROM cvd_dict_field_tmp", true),
              "33 5 37");
    fields.clearAndDestroy();
}

TEST_F(TrafficDB, SplicedNamesAreCheckedAgainstTheCatalog) {
    RWOrdered ids = idList(2);
    const struct {
        const char* table;
        const char* column;
        const char* error;
    } bad[] = {
        {"cvda_entitylist_tmp; DROP TABLE rg_scenario", "entity_id", "Not a table name"},
        {"no_such_table", "entity_id", "No such table"},
        {"cvda_entitylist_tmp", "entity_id) SELECT 1; --", "No column"},
        {"cvda_entitylist_tmp", "no_such_column", "No column"},
    };
    for (const auto& b : bad) {
        try {
            tdb->bulkPopulateInt(b.table, b.column, ids);
            ADD_FAILURE() << b.table << "." << b.column << " was accepted";
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.why()).find(b.error), std::string::npos) << e.why();
        }
    }
    EXPECT_THROW(tdb->readNumrowsIn("rg_scenario where 1=1"), CvException);
    EXPECT_THROW(tdb->readNumrowsIn("no_such_table"), CvException);
    EXPECT_EQ(value("SELECT to_regclass('rg_scenario') IS NOT NULL"), "t");
    EXPECT_EQ(tdb->readNumrowsIn("CVDA_ENTITYLIST_TMP"), 0) << "names fold as unquoted names do";
    ids.clearAndDestroy();
}

TEST_F(TrafficDB, SessionTemporariesExistOnTheNewConnectionOnly) {
    const char* temporaries[] = {"cvda_entitylist_tmp", "rg_frequency_tmp", "CVD_DICT_FIELD_TMP",
                                 "rg_busyhour_tmp", "rg_dtscope_tmp", "rg_trunc_tmp", "rg_tstamp_tmp",
                                 "rg_tstamp_range_tmp", "rg_dtscopedef_tmp", "rg_calendardef_tmp",
                                 "cvda_scenario_instance_tmp", "rgda_check_log", "hrx_cfg_scenario_tmp"};
    for (const char* t : temporaries) {
        EXPECT_EQ(tdb->readNumrowsIn(t), 0) << t;
        // The scope definition's two tables the kit makes on every session.
        const bool everySession = std::string(t) == "rg_dtscopedef_tmp" || std::string(t) == "rg_calendardef_tmp";
        if (!everySession) {
            EXPECT_EQ(value(std::string("SELECT to_regclass('") + t + "') IS NULL"), "t") << t << " seen by another session";
        }
    }
}

TEST_F(TrafficDB, DataAvailabilityReportLogsTheTableOfMissingRows) {
    EXPECT_EQ(tdb->logTrafficDACheckResults(), 0);
    EXPECT_TRUE(sink.messages.empty()) << "an empty log logs nothing";

    exec("INSERT INTO rgda_check_log VALUES ('2024-03-01 03:00', 102, '77', 'PM', '1.1.102', 'MISSING'),"
         " ('2024-03-01 02:00', 101, '77', 'PM', '1.1.101', 'MISSING')",
         true);
    EXPECT_EQ(tdb->readTrafficDACheckRows(), 2);
    EXPECT_EQ(tdb->logTrafficDACheckResults(), 2);
    const std::string line(70, '=');
    const std::vector<std::string> expected = {"\nData Availability Check Failed:\n",
                                               line + "\n",
                                               "Row\tTimestamp        Fullkey\tStatus\n",
                                               line + "\n",
                                               "1\t2024-03-01 02:00 1.1.101\tPM MISSING\n",
                                               "2\t2024-03-01 03:00 1.1.102\tPM MISSING\n",
                                               line + "\n"};
    EXPECT_EQ(sink.messages, expected);
    EXPECT_EQ(sink.levels, std::vector<int>(expected.size(), 2));

    TrafficDBConnection other(login(), nullptr);
    EXPECT_EQ(other.readTrafficDACheckRows(), 0) << "another session sees none of the rows";
    EXPECT_EQ(other.logTrafficDACheckResults(), 0);
}

TEST_F(TrafficDB, CheckTrafficFindsThePeriodsNotLoaded) {
    seedTaskTwelve();
    exec("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey) VALUES"
         " (101, 1, 7, '1.1.101', '101'), (102, 1, 7, '1.1.102', '102')");
    tdb->prepareTables("rg_util.prepareReportTables", 12, false);
    // Field 5 lives in table 9, which the file type 77 ("PM", hourly, entity 7) loads.
    exec("INSERT INTO cvd_col_def VALUES (5, 9, 'attempts')");
    exec("INSERT INTO cv_file_table_map VALUES (9, 77)");
    exec("INSERT INTO cv_file_control (file_type_id, frequency_id, file_type, entity_id) VALUES ('77', 1, 'PM', 7)");
    exec("INSERT INTO cv_available_data SELECT '77', i, t FROM (VALUES (101), (102)) v(i),"
         " generate_series(timestamp '2024-03-01 00:00', '2024-03-01 03:00', '1 hour') t"
         " WHERE (i, t) NOT IN ((101, '2024-03-01 02:00'), (102, '2024-03-01 03:00'))");
    exec("INSERT INTO rgda_check_log VALUES ('2020-01-01', 1, 'x', 'left', 'over', 'from before')", true);
    RWOrdered fields = idList(1, 5);
    tdb->populateDictFieldTempTable(fields);
    fields.clearAndDestroy();
    tdb->doTrafficDACheck();
    EXPECT_EQ(tdb->logTrafficDACheckResults(), 2);
    ASSERT_EQ(sink.messages.size(), 7u);
    EXPECT_EQ(sink.messages[4], "1\t2024-03-01 02:00 1.1.101\tPM MISSING\n");
    EXPECT_EQ(sink.messages[5], "2\t2024-03-01 03:00 1.1.102\tPM MISSING\n");
}

TEST_F(TrafficDB, BetweenTimesAndCounts) {
    exec("INSERT INTO rg_dtscope SELECT 12, t, extract(epoch FROM t) FROM"
         " generate_series(timestamp '2024-03-01 00:00', '2024-03-01 03:00', '1 hour') t");
    exec("INSERT INTO rg_dtscope VALUES (14, '2024-03-01 05:00', 0)");
    const RWEString between = tdb->readBetweenTimes(12);
    EXPECT_EQ(std::string(between.data()),
              "BETWEEN to_date('2024-03-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS') AND "
              "to_date('2024-03-01 03:00:00', 'YYYY-MM-DD HH24:MI:SS')");
    EXPECT_EQ(value(std::string("SELECT count(*) FROM rg_dtscope WHERE tstamp ") + between.data()), "4")
        << "to_date keeps the time";
    EXPECT_EQ(std::string(tdb->readBetweenTimes(13).data()), "");

    exec("INSERT INTO rg_tstamp_tmp SELECT tstamp, tstamp_id FROM rg_dtscope WHERE task_id = 12", true);
    EXPECT_EQ(tdb->readNumdays(), 1);
    EXPECT_EQ(tdb->readNumhours(), 4);
    EXPECT_EQ(tdb->readCountSQL("SELECT 7 WHERE false", "none"), 0) << "no row counts 0";
}

TEST_F(TrafficDB, CountFailuresCarryTheStatement) {
    const struct {
        const char* sql;
        const char* why;
    } cases[] = {
        {"DELETE FROM rg_tstamp_tmp", "Internal Error: ResultTable is not valid"},
        {"SELECT count(*) FROM no_such_table", "no_such_table"},
    };
    for (const auto& c : cases) {
        try {
            tdb->readCountSQL(c.sql, "label");
            ADD_FAILURE() << c.sql;
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.why()).find(c.why), std::string::npos) << e.why();
            EXPECT_NE(std::string(e.context().data()).find(std::string("while reading data from ") + c.sql),
                      std::string::npos)
                << e.context();
        }
    }
}

TEST_F(TrafficDB, PreparingATransientDefinitionFillsTheTaskAndTheSession) {
    seedTaskTwelve();
    tdb->prepareTables("rg_util.prepareReportTables", 12, false);
    EXPECT_EQ(column("SELECT tstamp_id FROM rg_dtscope WHERE task_id = 12 ORDER BY 1"),
              (std::vector<std::string>{"1709251200", "1709254800", "1709258400", "1709262000"}));
    EXPECT_EQ(tdb->readNumDTScopePeriods(), 4);
    EXPECT_EQ(tdb->readNumReportPeriods(), 4);
    EXPECT_EQ(tdb->readNumrowsIn("rg_tstamp_tmp"), 4);
    EXPECT_EQ(tdb->readNumTstampRanges(), 1);
    EXPECT_EQ(tdb->readNumdays(), 1);
    EXPECT_EQ(tdb->readNumhours(), 4);
    EXPECT_EQ(column("SELECT instance_id || ':' || entity_id FROM cvda_scenario_instance_tmp ORDER BY 1", true),
              (std::vector<std::string>{"101:7", "102:7"}));
    EXPECT_EQ(column("SELECT instance_id FROM rg_scenario WHERE task_id = 12 ORDER BY 1"),
              (std::vector<std::string>{"101", "102"}))
        << "the loader's rows are kept";
    EXPECT_EQ(value("SELECT count(*) FROM rg_tstamp_range WHERE task_id = 12 AND min_tstamp = '2024-03-01 00:00'"
                    " AND max_tstamp = '2024-03-01 03:00'"),
              "1");
    // The session's copies are analyzed; the shared tables are left to autovacuum, which
    // analyzes them after a few changed rows.
    EXPECT_EQ(value("SELECT last_analyze IS NOT NULL FROM pg_stat_user_tables WHERE relname = 'rg_dtscope'"), "f");
    EXPECT_EQ(value("SELECT count(*) FROM pg_class WHERE relname IN ('rg_dtscope', 'rg_trunc', 'rg_tstamp_range',"
                    " 'rg_scenario', 'rg_scenario_remap', 'rg_busyhour_mv', 'rg_instance_tree_mv')"
                    " AND 'autovacuum_analyze_threshold=50' = ANY (reloptions)"),
              "7");
}

TEST_F(TrafficDB, TheWorkTableCountsInOneStatementAreTheSingleCounts) {
    const auto single = [this] {
        return std::vector<int>{tdb->readNumDTScopePeriods(), tdb->readNumReportPeriods(),
                                tdb->readNumrowsIn("rg_tstamp_tmp"), tdb->readNumhours(), tdb->readNumdays(),
                                tdb->readNumTstampRanges()};
    };
    const auto together = [this] {
        const TrafficDBConnection::WorkTableCounts c = tdb->readWorkTableCounts();
        return std::vector<int>{c.dtScopePeriods, c.reportPeriods, c.tstamps, c.hours, c.days, c.tstampRanges};
    };
    EXPECT_EQ(together(), std::vector<int>(6, 0));
    seedTaskTwelve();
    tdb->prepareTables("rg_util.prepareReportTables", 12, false);
    // Two days of the same hours: the hours and the days differ from the rows.
    exec("INSERT INTO rg_tstamp_tmp SELECT tstamp + interval '1 day', tstamp_id FROM rg_tstamp_tmp", true);
    exec("INSERT INTO rg_tstamp_range_tmp VALUES ('2024-03-02 00:00', '2024-03-02 03:00')", true);
    EXPECT_EQ(together(), single());
    EXPECT_EQ(together(), (std::vector<int>{4, 4, 8, 8, 2, 2}));
}

TEST_F(TrafficDB, InstancesComeFromTheDictionaryUnderTheScenario) {
    // 10 and 20 are areas (entity 3); 101..103 cells (entity 7) under them.
    exec("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
         " localkey) VALUES (10, 1, 3, NULL, '1', '1'), (20, 1, 3, NULL, '2', '2'),"
         " (101, 1, 7, 10, '1.101', '101'), (102, 1, 7, 10, '1.102', '102'), (103, 1, 7, 20, '2.103', '103')");
    exec("INSERT INTO rg_tasklist (id, scenarioid) VALUES (15, 4), (16, 5)");
    exec("INSERT INTO pm_scenario_instance VALUES (4, 3, 10)");
    RWOrdered entities = idList(1, 7);
    tdb->populateLoaderSourceIds(entities);
    entities.clearAndDestroy();
    const struct {
        int task;
        std::vector<std::string> rows;
    } cases[] = {
        {15, {"101:10:101", "102:10:102"}},               // under the scenario's area 10
        {16, {"101:10:101", "102:10:102", "103:20:103"}},  // a scenario without instances: all
    };
    for (const auto& c : cases) {
        for (int twice = 0; twice < 2; ++twice) {
            tdb->prepareTables("rg_util.resolveScenario", c.task, true);
            EXPECT_EQ(column("SELECT instance_id || ':' || parentinstance_id || ':' || localkey FROM rg_scenario"
                             " WHERE task_id = " +
                             std::to_string(c.task) + " ORDER BY 1"),
                      c.rows)
                << "task " << c.task << ", run " << twice + 1;
        }
        EXPECT_EQ(tdb->readNumrowsIn("cvda_scenario_instance_tmp"), static_cast<int>(c.rows.size()));
        EXPECT_EQ(tdb->readNumDTScopePeriods(), 0) << "resolveScenario fills only the instances";
    }

    // An entity without instances.
    RWOrdered none = idList(1, 8);
    tdb->populateLoaderSourceIds(none);
    none.clearAndDestroy();
    try {
        tdb->prepareTables("rg_util.prepareReportTables", 17, false);
        ADD_FAILURE() << "no instance was accepted";
    } catch (const CvDBException& e) {
        EXPECT_NE(std::string(e.asString().data()).find("ORA-20200"), std::string::npos) << e.asString();
    }
}

TEST_F(TrafficDB, BusyHourPreparationFillsTheBusyHourTables) {
    exec("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
         " localkey) VALUES (10, 1, 3, NULL, '1', '1'), (101, 1, 7, 10, '1.101', '101'),"
         " (1011, 1, 9, 101, '1.101.1', '1')");
    RWOrdered entities = idList(1, 7), frequencies = idList(1, 1);
    entities.insert(new RWCollectableInt(3));
    entities.insert(new RWCollectableInt(9));
    tdb->populateLoaderSourceIds(entities);
    tdb->bulkPopulateInt("rg_frequency_tmp", "frequency_id", frequencies);
    entities.clearAndDestroy();
    frequencies.clearAndDestroy();
    exec("INSERT INTO rg_busyhour_tmp VALUES (101, '2024-03-01 17:00', 1, 42.5)", true);

    tdb->prepareBHUpdate(21, RWDate(1, 3, 2024), RWDate(2, 3, 2024), false);
    EXPECT_EQ(tdb->readNumDTScopePeriods(), 48) << "two whole days of hours";
    EXPECT_EQ(value("SELECT instance_id || ' ' || tstamp_id || ' ' || value FROM rg_busyhour_mv WHERE task_id = 21"),
              "101 1709312400 42.5");
    // The busy-hour instance is at, above or below each related instance.
    EXPECT_EQ(column("SELECT entity_id || ':' || instance_id || ':' || bhinstance_id FROM rg_instance_tree_mv"
                     " WHERE task_id = 21 ORDER BY 1"),
              (std::vector<std::string>{"3:10:101", "7:101:101", "9:1011:101"}));
}

TEST_F(TrafficDB, StoredRelativeScopeCountsBackFromTheJobTime) {
    // Previous 2 days before the job on Wednesday 2024-03-06 10:30, Tuesdays excluded.
    exec("INSERT INTO pm_dtscope (id, scopetype, includecurrent, includeholidays, holidaysonly, sundays, mondays,"
         " tuesdays, wednesdays, thursdays, fridays, saturdays, timeunit, howmanyunits) VALUES"
         " (3, 'R', 'N', 'Y', 'N', 'Y', 'Y', 'N', 'Y', 'Y', 'Y', 'Y', 'D', 2)");
    exec("INSERT INTO rg_tasklist (id, dtscopeid) VALUES (30, 3)");
    exec("INSERT INTO active_task (task_id, job_id) VALUES (30, 300)");
    exec("INSERT INTO active_job (job_id, job_time) VALUES (300, '2024-03-06 10:30')");
    exec("INSERT INTO rg_scenario (task_id, entity_id, instance_id) VALUES (30, 7, 101)");
    RWOrdered frequencies = idList(1, 3);
    tdb->bulkPopulateInt("rg_frequency_tmp", "frequency_id", frequencies);
    frequencies.clearAndDestroy();
    tdb->prepareTables("rg_util.prepareNormalized", 30, false);
    EXPECT_EQ(column("SELECT to_char(tstamp, 'YYYY-MM-DD HH24:MI') FROM rg_dtscope WHERE task_id = 30"),
              std::vector<std::string>{"2024-03-04 00:00"})
        << "daily periods of Monday and Tuesday, Tuesday excluded";
}

// Quarter-hour periods of a stored calendar scope "10:00 to 11:00": every quarter of both
// hours, each with the report period it lies in, the run's hourly frequency when the task
// names none (within the preparing transaction only), else the period itself.
TEST_F(TrafficDB, QuarterPeriodsOfAStoredScopeLieInTheirReportHours) {
    exec("INSERT INTO pm_dtscope (id, scopetype) VALUES (4, 'C')");
    exec("INSERT INTO pm_calendar (id, dtscopeid, calendardate, firstseconds, lastseconds)"
         " VALUES (40, 4, '2024-03-01', 36000, 39600)");
    exec("INSERT INTO rg_tasklist (id, dtscopeid) VALUES (32, 4)");
    exec("INSERT INTO rg_scenario (task_id, entity_id, instance_id) VALUES (32, 7, 101)");
    RWOrdered quarters = idList(1, 2);
    tdb->bulkPopulateInt("rg_frequency_tmp", "frequency_id", quarters);
    quarters.clearAndDestroy();
    const char* const periods =
        "SELECT to_char(tstamp, 'HH24:MI') || ' ' || to_char(to_timestamp(period_id) AT TIME ZONE 'UTC', 'HH24:MI')"
        " FROM rg_dtscope WHERE task_id = 32 ORDER BY tstamp";
    struct Case {
        int frequency;
        std::vector<std::string> periods, reportPeriods;
    };
    for (const Case& c : {Case{1,
                               {"10:00 10:00", "10:15 10:00", "10:30 10:00", "10:45 10:00", "11:00 11:00",
                                "11:15 11:00", "11:30 11:00", "11:45 11:00"},
                               {"10:00", "11:00"}},
                          Case{0,
                               {"10:00 10:00", "10:15 10:15", "10:30 10:30", "10:45 10:45", "11:00 11:00",
                                "11:15 11:15", "11:30 11:30", "11:45 11:45"},
                               {"10:00", "10:15", "10:30", "10:45", "11:00", "11:15", "11:30", "11:45"}}}) {
        SCOPED_TRACE(c.frequency);
        tdb->connection().beginTransaction();
        tdb->setReportFrequency(c.frequency);
        tdb->prepareTables("rg_util.prepareReportTables", 32, false);
        tdb->connection().commitTransaction();
        EXPECT_EQ(column(periods), c.periods);
        EXPECT_EQ(column("SELECT to_char(tstamp, 'HH24:MI') FROM rg_trunc WHERE task_id = 32 ORDER BY 1"),
                  c.reportPeriods);
        EXPECT_EQ(value("SELECT current_setting('cv.report_frequency', true)", true), "");
    }
    // A range that ends inside an hour (an alarm job's quarter, 10:00:00 to 10:14:59) holds
    // that quarter alone, not the rest of its hour.
    exec("UPDATE pm_calendar SET lastseconds = 36899 WHERE id = 40");
    tdb->connection().beginTransaction();
    tdb->setReportFrequency(0);
    tdb->prepareTables("rg_util.prepareReportTables", 32, false);
    tdb->connection().commitTransaction();
    EXPECT_EQ(column(periods), (std::vector<std::string>{"10:00 10:00"}));
}

TEST_F(TrafficDB, CleaningRemovesOneTasksRowsAndTheSessionsTemporaries) {
    seedTaskTwelve();
    tdb->prepareTables("rg_util.prepareReportTables", 12, false);
    const char* tables[] = {"rg_dtscope", "rg_trunc", "rg_tstamp_range", "rg_scenario",
                            "rg_scenario_remap", "rg_busyhour_mv", "rg_instance_tree_mv"};
    exec("INSERT INTO rg_scenario_remap VALUES (12, 7, 101, NULL, NULL, 5), (13, 7, 101, NULL, NULL, 5)");
    exec("INSERT INTO rg_busyhour_mv (task_id, tstamp, tstamp_id) VALUES (12, '2024-03-01', 0), (13, '2024-03-01', 0)");
    exec("INSERT INTO rg_instance_tree_mv (task_id, instance_id, entity_id) VALUES (12, 1, 7), (13, 1, 7)");
    for (const char* t : {"rg_dtscope", "rg_trunc", "rg_tstamp_range", "rg_scenario"})
        exec(std::string("INSERT INTO ") + t + " SELECT 13, " +
             (std::string(t) == "rg_scenario" ? "instance_id, entity_id, parentinstance_id, localkey, resolved"
                                              : std::string(t) == "rg_tstamp_range" ? "min_tstamp, max_tstamp"
                                                                                      : "tstamp, tstamp_id") +
             " FROM " + t + " WHERE task_id = 12");

    TrafficDBConnection::cleanTaskData(admin, 12);
    EXPECT_FALSE(admin.inTransaction());
    for (const char* t : tables) {
        EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + t + " WHERE task_id = 12"), "0") << t;
        EXPECT_NE(value(std::string("SELECT count(*) FROM ") + t + " WHERE task_id = 13"), "0") << t;
    }

    tdb->cleanTempData();
    for (const char* t : {"cvda_entitylist_tmp", "rg_frequency_tmp", "rg_dtscope_tmp", "rg_tstamp_tmp",
                          "cvda_scenario_instance_tmp", "rg_dtscopedef_tmp", "rg_calendardef_tmp"})
        EXPECT_EQ(tdb->readNumrowsIn(t), 0) << t;
}

TEST_F(TrafficDB, ConnectionFailureNamesTheDefinitionWithoutItsPassword) {
    const RWEString secret = PasswordCollector::_cachedPassword_;
    DbConnectionDef nowhere(RWEString("tg12_no_such_database"), RWEString("tg12_nobody"), RWEString());
    try {
        TrafficDBConnection broken(nowhere, nullptr);
        ADD_FAILURE() << "connected";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()), "Error connecting to database:tg12_nobody@tg12_no_such_database");
        EXPECT_EQ(std::string(e.asString().data()).find(secret.data()), std::string::npos);
    }
}

TEST_F(TrafficDB, SqlConnectionTracesAndRunsItsStatement) {
    SQLConnection runner(tdb->connection(), &sink);
    EXPECT_EQ(runner.logUser(), &sink);
    runner.executeSQL("INSERT INTO rg_frequency_tmp VALUES (3)");
    EXPECT_EQ(value("SELECT count(*) FROM rg_frequency_tmp", true), "1");
}

TEST_F(TrafficDB, BusyHoursOfTheDeterminationGoIntoTheSessionsTable) {
    tvtest::CaptureStderr quiet;
    tdb->populateBusyhourTempTable(nullptr);
    EXPECT_EQ(quiet.take(), "") << "a null manager does nothing, not even a trace";
    EXPECT_EQ(tdb->readNumrowsIn("rg_busyhour_tmp"), 0);

    // Two ranked hours of instance 100 on 1 March after the passed-over first one.
    BHInstanceManager bh(bhtest::dictionary(), BusyHourDeterminerDef("BH1", "6", "7", "f1", "x", 1, 2, 0),
                         CvTimeAggregation(TimeAggDay), "6");
    const RWTime day(RWDate(1, 3, 2024), 0);
    for (int h : {10, 11, 12}) bh.accumulate(BHData("100", "k100", day, day + 3600L * h, 20.0 - h, 1.0));
    tdb->populateBusyhourTempTable(&bh);
    EXPECT_NE(quiet.take().find("Loading busyhour tmp."), std::string::npos);
    EXPECT_EQ(column("SELECT concat_ws(' ', instance_id, to_char(tstamp, 'HH24:MI'), rank, value) FROM"
                     " rg_busyhour_tmp ORDER BY rank",
                     true),
              (std::vector<std::string>{"100 11:00 1 9", "100 12:00 2 8"}));
    EXPECT_EQ(value("SELECT to_regclass('rg_busyhour_tmp') IS NULL"), "t") << "the session's own table";
}

TEST_F(TrafficDB, EntitiesAndFrequenciesOfTheGatewayDefinition) {
    gwdef::Report report;
    report.def.packageDef("a", "7", 1);
    report.def.packageDef("b", "12", 1);
    ReportPackageDef* c = report.def.packageDef("c", "7", 1);
    c->createPackageDef("t1", true, "cvn_a", 2, "0", false, false, CvRepository::DATABASE, -1);
    c->createPackageDef("t2", true, "cvn_b", 1, "0", false, false, CvRepository::DATABASE, -1);
    tdb->populateEntityTempTable(report.def);
    tdb->populateFrequencyTempTable(report.def);
    EXPECT_EQ(column("SELECT entity_id FROM cvda_entitylist_tmp ORDER BY 1", true), (std::vector<std::string>{"7", "12"}));
    EXPECT_EQ(column("SELECT frequency_id FROM rg_frequency_tmp ORDER BY 1", true), (std::vector<std::string>{"1", "2"}));
}

// A transient definition resolves with the run's own scenario, job time and report
// frequency: task 31 has no task-list or job row to take them from. Over stored busy hours
// the hours stored under the busy-hour id on the scope's days, for the busy-hour entity,
// become the task's busy hours.
TEST_F(TrafficDB, TransientDefinitionsResolveWithTheRunsScenarioJobTimeAndFrequency) {
    // Areas 10 and 20 (entity 3); cells 101 and 102 under area 10, 103 under 20 (entity 7).
    exec("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
         " localkey) VALUES (10, 1, 3, NULL, '1', '1'), (20, 1, 3, NULL, '2', '2'),"
         " (101, 1, 7, 10, '1.101', '101'), (102, 1, 7, 10, '1.102', '102'), (103, 1, 7, 20, '2.103', '103')");
    exec("INSERT INTO pm_scenario_instance VALUES (4, 3, 10)");
    exec("TRUNCATE rg_stored_dbh");
    exec("INSERT INTO rg_stored_dbh VALUES (17, 101, '2024-03-01 02:00', 9), (17, 102, '2024-03-01 01:00', 4),"
         " (17, 10, '2024-03-01 02:00', 13), (17, 101, '2024-02-29 20:00', 7), (18, 102, '2024-03-01 03:00', 1)");
    RWOrdered entities = idList(1, 7), frequencies = idList(1, 1);
    tdb->populateLoaderSourceIds(entities);
    tdb->bulkPopulateInt("rg_frequency_tmp", "frequency_id", frequencies);
    entities.clearAndDestroy();
    frequencies.clearAndDestroy();
    // The three hours before 05:30 on 1 March, the current one left out.
    exec("INSERT INTO rg_dtscopedef_tmp (scopetype, timeunit, howmanyunits, includecurrent)"
         " VALUES ('R', 'H', 3, 'N')",
         true);
    const RWTime job(RWDate(1, 3, 2024), 5, 30, 0);
    const std::vector<std::string> hours{"02:00", "03:00", "04:00"};
    const char* const periods = "SELECT to_char(tstamp, 'HH24:MI') FROM rg_dtscope WHERE task_id = 31 ORDER BY 1";

    CvResolveReportDef(tdb->connection(), 31, 4, job, 3, false, "rg_util.resolveReportDef").execute();
    EXPECT_EQ(column(periods), hours);
    EXPECT_EQ(column("SELECT instance_id FROM rg_scenario WHERE task_id = 31 ORDER BY 1"),
              (std::vector<std::string>{"101", "102"}))
        << "the cells under the run's scenario (area 10)";
    EXPECT_EQ(column("SELECT DISTINCT to_char(tstamp, 'HH24:MI') FROM rg_trunc WHERE task_id = 31"),
              (std::vector<std::string>{"00:00"}))
        << "truncated to the run's daily frequency";
    EXPECT_EQ(value("SELECT count(*) FROM rg_busyhour_mv WHERE task_id = 31"), "0");

    CvResolveSBHReportDef(tdb->connection(), 31, 4, job, 1, false, 17, 7).execute();
    EXPECT_EQ(column(periods), hours);
    EXPECT_EQ(column("SELECT to_char(tstamp, 'HH24:MI') FROM rg_trunc WHERE task_id = 31 ORDER BY 1"), hours);
    EXPECT_EQ(column("SELECT concat_ws(' ', instance_id, to_char(tstamp, 'HH24:MI'), value) FROM rg_busyhour_mv"
                     " WHERE task_id = 31 ORDER BY 1"),
              (std::vector<std::string>{"101 02:00 9", "102 01:00 4"}))
        << "busy hour 17 of the cells on the scope's day only";
    EXPECT_EQ(column("SELECT instance_id || ':' || bhinstance_id FROM rg_instance_tree_mv WHERE task_id = 31"
                     " ORDER BY 1"),
              (std::vector<std::string>{"101:101", "102:102"}));
}

// After a preparation the shared work tables' statistics count the task's rows, so that the
// gateway's statements are planned on them; a second session holding a table's ANALYZE lock
// makes the refresh skip it instead of waiting.
TEST_F(TrafficDB, AnalyzingTheWorkTablesCountsThePreparedRows) {
    seedTaskTwelve();
    tdb->prepareTables("rg_util.prepareReportTables", 12, false);
    const std::string rows = value("SELECT count(*) FROM rg_dtscope");
    ASSERT_NE(rows, "0");
    tdb->analyzeWorkTables();
    EXPECT_EQ(value("SELECT reltuples::bigint FROM pg_class WHERE oid = 'rg_dtscope'::regclass"), rows);
    EXPECT_EQ(value("SELECT reltuples::bigint FROM pg_class WHERE oid = 'rg_scenario'::regclass"),
              value("SELECT count(*) FROM rg_scenario"));

    // Another session analyzing rg_dtscope in an open transaction: that table is skipped and
    // the others are analyzed (a wait would end at the lock timeout with an error, and no
    // table analyzed).
    exec("SET lock_timeout = '10s'", true);
    exec("INSERT INTO rg_scenario SELECT 14, instance_id, entity_id, parentinstance_id, localkey, resolved"
         " FROM rg_scenario WHERE task_id = 12");
    const std::string scenarioRows = value("SELECT count(*) FROM rg_scenario");
    admin.beginTransaction();
    exec("ANALYZE rg_dtscope");
    tdb->analyzeWorkTables();
    EXPECT_EQ(value("SELECT reltuples::bigint FROM pg_class WHERE oid = 'rg_scenario'::regclass"), scenarioRows);
    admin.rollbackTransaction();
    exec("RESET lock_timeout", true);
}
