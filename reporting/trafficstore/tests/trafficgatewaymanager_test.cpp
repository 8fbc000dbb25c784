// The traffic gateway manager against the private cluster: a fixture report (task 12,
// focal entity cell (7) with cells 101 and 102, hourly rows on 2024-03-01 in a fact table
// of the test, a transient scope 00:00-03:59, scenario rows written by a ScenarioLoader)
// loaded on the "CvGateway" pool; the failures, the hours per period, the instance gateway
// and the clean-up.
#include "trafficstore/trafficgatewaymanager.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bhfixture.h"
#include "gwmodel/relations.h"
#include "testsupport/trafficmanagerfixture.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "trafficstore/bhinstancemanager.h"
#include "reportsupport/reportpmlink.h"
#include "testing/cvpm.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/thrown.h"

namespace {

using tvtest::messageOf;
using tgm::Manager;
using tgm::ReportRun;

// Each relation of the gateway with the number of objects it reaches from all its package's
// objects, as "package.relation=n" lines.
std::string relationCounts(CvGateway& gateway) {
    std::string out;
    for (int p = 0; p < gateway.nPackages(); ++p) {
        CvPackage* package = gateway.package(p);
        for (int r = 0; r < package->nRelations(); ++r) {
            CvRelationColumn* relation = package->relationColumn(r);
            long reached = 0;
            for (CvObjectBody* o : package->objects().objects()) reached += relation->cardinality(o->rowRef());
            out += package->name().data();
            out += ".";
            out += relation->name().data();
            out += "=";
            out += std::to_string(reached);
            out += "\n";
        }
    }
    return out;
}

}  // namespace

TEST_F(Manager, TheFixtureReportLoadsOnThePool) {
    writeScenario();
    // The connection definition carries the password, as a report's does.
    const DbConnectionDef plain = login();
    ReportRun run(DbConnectionDef(plain.sid(), plain.username(), PasswordCollector::_cachedPassword_));
    run.manager->setFocalEntityName("cell");
    run.manager->load(nullptr);
    EXPECT_EQ(run.objects("cell"), 8);
    EXPECT_EQ(run.objects("cvn_cell"), 8);
    EXPECT_EQ(run.objects("ElementAndTime"), 2);
    EXPECT_EQ(run.objects("All"), 3);
    EXPECT_EQ(run.objects("Matrix"), 0);
    EXPECT_EQ(run.manager->numDaysInReport(), 1);
    EXPECT_EQ(run.manager->numHoursInReport(), 4);
    EXPECT_EQ(run.manager->numDTScopePeriodsInReport(), 4);
    const std::string traces = run.log.traces.str();
    const size_t finish = traces.find("TrafficGatewayManager::finishLoad()");
    ASSERT_NE(finish, std::string::npos) << traces;
    EXPECT_NE(traces.find("<REPOSITORY", finish), std::string::npos) << traces;
    EXPECT_NE(traces.find("Password=\"#####\"", finish), std::string::npos) << traces;
    EXPECT_NE(traces.find("period=24 -> 1.0"), std::string::npos) << traces;
    const std::string password = PasswordCollector::_cachedPassword_.data();
    EXPECT_EQ(traces.find(password), std::string::npos);
    EXPECT_EQ(run.log.all().find(password), std::string::npos);
    EXPECT_NE(run.log.all().find("TrafficGatewayManager::__cvThreadPoolSize := "), std::string::npos);
    EXPECT_NE(run.log.all().find("TrafficGatewayManager::DB := "), std::string::npos);
    EXPECT_EQ(run.manager->hoursPerPeriod(), "1.0");
    // The report's event listener, made from the content's id, hears nothing.
    EXPECT_EQ(run.manager->reportEvent().contextName(), "R1");

    // Relations rebuilt without duplicating; the instance gateway; the clean-up.
    const std::string relations = relationCounts(run.manager->gateway());
    EXPECT_NE(relations.find("cell.cvn_cell=8\n"), std::string::npos) << relations;
    run.manager->rebuildRelations();
    EXPECT_EQ(run.objects("cell"), 8);
    EXPECT_EQ(relationCounts(run.manager->gateway()), relations);
    std::unique_ptr<CvInstanceGateway> instances(run.manager->makeInstanceGateway());
    EXPECT_EQ(instances->package()->nFilterables(), 2);
    EXPECT_NE(taskRows(), "0");
    run.manager->cleanTaskData();
    EXPECT_EQ(taskRows(), "0");
    EXPECT_EQ(value("SELECT count(*) FROM rg_scenario WHERE task_id = 12"), "0");
}

TEST_F(Manager, NoScenarioInstanceRollsTheRunBack) {
    exec("TRUNCATE cvn_instance_context");
    ReportRun run(login());
    std::string message = "(none)";
    try {
        run.manager->load(nullptr);
    } catch (const CvException& e) {
        message = e.why();

    }
    EXPECT_EQ(message, "Scenario contains no entity instances for busy-hour.");
    EXPECT_NE(run.log.traces.str().find("Failed: Scenario contains no entity instances for busy-hour."),
              std::string::npos);
    EXPECT_EQ(taskRows(), "0");
}

// The data-availability check over the field "drops" of the file type 80 (a day's data per
// available row): one missing period logs its block, fails the load and commits nothing;
// with nothing missing the report loads.
TEST_F(Manager, MissingDataFailsTheCheckAndCommitsNothing) {
    writeScenario();
    exec("INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (900, 90, 'drops')");
    exec("INSERT INTO cv_file_table_map (file_type_id, table_id) VALUES (80, 90)");
    exec("INSERT INTO cv_file_control (file_type_id, file_type, entity_id) VALUES ('80', 'cells', 7)");
    const struct {
        const char* available;  // the rows of cv_available_data ("": none)
        const char* message;    // "": the load finishes
        const char* first;      // the first logged row
        int missing;            // rows logged
    } cases[] = {
        {"('80', 101, '2024-03-01 00:00'), ('80', 102, '2024-03-01 01:00')", "Data Availability Check failed.",
         "1\t2024-03-01 00:00 1.1.102\tcells MISSING", 1},
        {"", "Data Availability Check failed.", "1\t2024-03-01 00:00 1.1.10", 8},
        {"('80', 101, '2024-03-01 00:00'), ('80', 102, '2024-03-01 00:00')", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        exec("TRUNCATE cv_available_data");
        if (*c.available)
            exec(std::string("INSERT INTO cv_available_data (file_type_id, instance_id, tstamp) VALUES ") +
                 c.available);
        ReportRun run(login());
        RWOrdered fields;
        fields.insert(new RWCollectableInt(900));
        std::string message;
        try {
            run.manager->load(nullptr, fields);
        } catch (const CvDataAvailabilityException& e) {
            message = e.why();
        }
        fields.clearAndDestroy();
        EXPECT_EQ(message, c.message);
        const std::string log = run.log.all();
        if (*c.message) {
            EXPECT_NE(log.find("Data Availability Check Failed:\n"), std::string::npos) << log;
            // Row n of the block, built by append (g++ 12 -O3 warns falsely on "literal" + std::string).
            const auto row = [](int n) {
                std::string text("\n");
                text += std::to_string(n);
                text += "\t";
                return text;
            };
            std::string first("\n");
            first += c.first;
            EXPECT_NE(log.find(first), std::string::npos) << log;
            EXPECT_NE(log.find(row(c.missing)), std::string::npos) << log;
            EXPECT_EQ(log.find(row(c.missing + 1)), std::string::npos) << log;
            EXPECT_EQ(taskRows(), "0");
        } else {
            EXPECT_EQ(log.find("Data Availability Check Failed"), std::string::npos) << log;
            EXPECT_EQ(run.objects("cvn_cell"), 8);
            EXPECT_NE(taskRows(), "0");
            run.manager->cleanTaskData();
        }
    }
}

TEST(HoursPerPeriod, FollowsTheSmallestFrequencyAndTheScope) {
    const struct {
        int frequency, dtPeriod;
        const char* text;
    } cases[] = {
        {5, 24, "0.25"}, {1, 24, "1.0/60"}, {4, 24, "1.0/6"}, {0, 24, "1.0"}, {8, 1, "24"},
        {0, 0, "1.0"},   {3, 24, "5.0/60"}, {2, 24, "2.0/60"}, {6, 24, "0.5"}, {12, 24, "1.0"},
        {9, 1, "24"},    {7, 96, "0.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + "/" + std::to_string(c.dtPeriod));
        EXPECT_EQ(std::string(TrafficGatewayManager::hoursPerPeriodText(c.frequency, c.dtPeriod).data()), c.text);
    }
}

// An aggregated entity selects its hours text as it stands in place of avg, min or max of
// it: on the server each of them gives every text's own value over groups of one and of
// several rows.
TEST_F(Manager, EveryHoursTextIsItsOwnMeanMinimumAndMaximum) {
    // Daily, hourly, half-hour ... one-minute data: every text there is.
    std::set<std::string> hoursSeen;
    for (int frequency : {8, 7, 6, 5, 4, 3, 2, 1}) {
        const std::string hours = TrafficGatewayManager::hoursPerPeriodText(frequency, 1).data();
        SCOPED_TRACE(hours);
        hoursSeen.insert(hours);
        const std::string h = "(" + hours + ")";
        const std::string sql = "SELECT string_agg(same::text, ',' ORDER BY n) FROM (SELECT n, avg" + h + " = " + h +
                                " AND min" + h + " = " + h + " AND max" + h + " = " + h + " AND avg" + h +
                                "::float8 = " + h + "::float8 AS same FROM generate_series(1, 4) n,"
                                " generate_series(1, n) r GROUP BY n) g";
        EXPECT_EQ(value(sql), "true,true,true,true");
    }
    EXPECT_EQ(hoursSeen.size(), 8u);
}

TEST_F(Manager, ConfigureGivesTheBuilderItsHoursAndWidensOnlyForASummary) {
    const struct {
        int frequency;
        const char* summary;
        int dtPeriod;
        const char* hours;
        bool widened;
    } cases[] = {
        {1, "0", 24, "1.0/60", false},
        {7, "", 24, "1.0", false},
        {7, "5", 24, "1.0", true},
        {7, "5", 0, "1.0", false},
        {8, "0", 1, "24", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + "/" + c.summary + "/" + std::to_string(c.dtPeriod));
        ReportRun run(login(), c.frequency, c.summary, c.dtPeriod);
        const RWTime before = run.scope.lastTime();
        run.manager->configure();
        EXPECT_EQ(std::string(run.manager->hoursPerPeriod().data()), c.hours);
        EXPECT_EQ(run.scope.lastTime() != before, c.widened);
    }
}

TEST_F(Manager, MatrixCallbacksCompareByIdWithoutAComparer) {
    ReportRun run(login());
    TrafficGatewayManager& m = *run.manager;
    CvTstampId a(5), b(9);
    EXPECT_LT(m.trafficMatrixCompareTo(&a, &b), 0);
    EXPECT_GT(m.trafficMatrixCompareTo(&b, &a), 0);
    EXPECT_TRUE(m.trafficMatrixIsEqual(&a, &a));
    m.compareTstamp(new CvCompareTstamp);
    m.compareTstamp(new CvCompareTstamp);  // the first one is destroyed (ASan sees a leak otherwise)
    EXPECT_LT(m.trafficMatrixCompareTo(&a, &b), 0);
    EXPECT_EQ(m.findTstampId(5), nullptr);
    CvTimeTable table;
    table.add(5);
    m.timeTable(&table);
    EXPECT_EQ(m.findTstampId(5), table.get(5));
    EXPECT_EQ(m.instanceTimeDescriptor(1, RWTime()), -1);
    EXPECT_EQ(m.times(), nullptr);
    EXPECT_EQ(m.secondsPerPeriod(), 3600);
}

// The stand-in cvpm decodes the dependency records as cvpm's reader does; its answer to the
// wait for running loads lets the load finish or stops it with nothing of the run committed.
TEST_F(Manager, DependencyReachesCvpmAndRunningLoadsHoldTheReportBack) {
    writeScenario();
    const std::vector<std::string> records = {
        R"(RECORD ["12", "1.1.101", "2024/03/01 00:00:00", "2024/03/01 03:00:00", "55"])",
        R"(RECORD ["12", "1.1.102", "2024/03/01 00:00:00", "2024/03/01 03:00:00", "55"])",
    };
    const struct {
        const char* blocked;
        const char* message;  // "": the load finishes
    } cases[] = {{"1", "Loaders are taking too long to complete. Giving up."}, {"0", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        tvtest::PythonPeer cvpm(tvtest::FakeCvpm::script(), {std::string("<RESPONSE Result=\"OK\" Blocked=\"") + c.blocked + "\"/>"});
        const std::string address = cvpm.awaitPort() + "@127.0.0.1";
        std::string message, context;
        {
            ReportPMLink link("rg", address.c_str(), 12);
            ASSERT_EQ(link.connect(), 1);
            ReportRun run(login(), 7, "0", 24, &link);
            try {
                run.manager->load(nullptr);
            } catch (const CvException& e) {
                message = e.why();
                context = e.context().str();
            }
            if (*c.message == 0) {
                EXPECT_EQ(run.objects("cvn_cell"), 8);
            }
        }
        std::string out;
        EXPECT_EQ(cvpm.finish(60, &out), 0) << out;
        std::vector<std::string> decoded;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.rfind("BADRECORD", 0), std::string::npos) << line;
            if (line.rfind("RECORD ", 0) == 0) decoded.push_back(line);
        }
        std::sort(decoded.begin(), decoded.end());
        if (*c.message == 0) {
            EXPECT_EQ(message, "");
            EXPECT_NE(taskRows(), "0");
        } else {
            EXPECT_EQ(message, c.message);
            EXPECT_NE(context.find("sending dependency info to cvpm"), std::string::npos) << context;
            EXPECT_EQ(taskRows(), "0");
        }
        EXPECT_EQ(decoded, records) << out;
    }
}

// Two reports of different tasks side by side: while the first waits for running loaders
// (its cvpm answers "blocked" until it goes away), the second prepares and loads without
// waiting on a lock, and no session sits in an open transaction meanwhile. The first then
// fails and leaves none of its rows.
TEST_F(Manager, ReportsOfDifferentTasksNeverWaitForEachOther) {
    writeScenario(12);
    writeScenario(13);
    // A lock wait of the second report fails it instead of hanging the test.
    tvtest::EnvVar lockTimeout("PGOPTIONS", "-c lock_timeout=10000");
    RWEDBManager::tidy();
    tvtest::PythonPeer cvpm(tvtest::FakeCvpm::script(), {"<RESPONSE Result=\"OK\" Blocked=\"1\"/>"});
    const std::string address = cvpm.awaitPort() + "@127.0.0.1";
    std::string firstMessage;
    std::atomic<bool> firstDone{false};
    ReportPMLink link("rg", address.c_str(), 12);
    ASSERT_EQ(link.connect(), 1);
    std::thread first([&] {
        ReportRun run(login(), 7, "0", 24, &link, 12, 120);
        firstMessage = messageOf([&] { run.manager->load(nullptr); });
        firstDone = true;
    });
    const bool waiting = cvpm.awaitText("BlockOnDataLoad", 60);
    EXPECT_TRUE(waiting) << cvpm.rest();

    std::string secondMessage = "(running)";
    int secondObjects = -1;
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
        ReportRun run(login(), 7, "0", 24, nullptr, 13);
        secondMessage = messageOf([&] { run.manager->load(nullptr); });
        secondObjects = run.objects("cvn_cell");
        secondDone = true;
    });
    EXPECT_TRUE(tvtest::eventually([&] { return secondDone.load(); }, 60000));
    EXPECT_FALSE(firstDone.load()) << "the first report stopped waiting: " << firstMessage;
    EXPECT_EQ(value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                    " AND state LIKE 'idle in transaction%'"),
              "0");
    cvpm.stop();  // the first report's wait ends with the link
    first.join();
    second.join();
    EXPECT_EQ(secondMessage, "(no exception)");
    EXPECT_EQ(secondObjects, 8);
    EXPECT_NE(firstMessage, "(no exception)");
    EXPECT_EQ(taskRows(12), "0");
    EXPECT_NE(taskRows(13), "0");
}

// A stored scope that yields no period (it wants no weekday) loads an empty report: every
// package's SQL stays whole.
TEST_F(Manager, AScopeWithoutPeriodsLoadsAnEmptyReport) {
    writeScenario();
    exec("DELETE FROM pm_dtscope WHERE id = 3");
    exec("INSERT INTO pm_dtscope (id, scopetype, includecurrent, includeholidays, holidaysonly, sundays, mondays,"
         " tuesdays, wednesdays, thursdays, fridays, saturdays, timeunit, howmanyunits) VALUES"
         " (3, 'R', 'N', 'Y', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'D', 7)");
    exec("INSERT INTO rg_tasklist (id, dtscopeid) VALUES (12, 3)");
    ReportRun run(login());
    run.content.transient = 0;
    run.manager->setFocalEntityName("cell");
    EXPECT_EQ(messageOf([&] { run.manager->load(nullptr); }), "(no exception)");
    EXPECT_EQ(run.manager->numDTScopePeriodsInReport(), 0);
    EXPECT_EQ(run.objects("cvn_cell"), 0);
    EXPECT_EQ(run.objects("cell"), 0);
}

// The start of week reaches every package connection: the traffic rows are visible only
// where the session's start of week is 3; -1 sets it nowhere.
TEST_F(Manager, StartOfWeekReachesEveryPackageConnection) {
    writeScenario();
    exec("ALTER TABLE cvn_cell_traffic RENAME TO cvn_cell_traffic_rows");
    exec("CREATE VIEW cvn_cell_traffic AS SELECT * FROM cvn_cell_traffic_rows"
         " WHERE current_setting('cv.start_of_week', true) = '3'");
    const struct {
        int day, objects;
    } cases[] = {{-1, 0}, {3, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        RWEDBManager::tidy();  // no pooled connection keeps an earlier setting
        ReportRun run(login());
        run.manager->setStartOfWeek(c.day);
        run.manager->load(nullptr);
        EXPECT_EQ(run.objects("cvn_cell"), c.objects);
        run.manager->cleanTaskData();
    }
}

// A stored report (no transient definition): the busy hours, the normalisation and the
// call-failure type choose the table-preparing procedure. Each procedure is replaced in the
// test database by one that records its call (with the busy-hour rows it sees) and then
// prepares the task as before.
TEST_F(Manager, AStoredReportRunsTheProcedureItsBusyHoursAndCallFailureTypeChoose) {
    writeScenario();
    exec("CREATE TABLE IF NOT EXISTS tg_procedure_calls (name text, task int, trending text, busy_hours bigint)");
    exec("TRUNCATE tg_procedure_calls");
    const struct {
        const char* name;
        bool busyHours;
    } procedures[] = {{"prepareReportTables", false},
                      {"prepareNormalized", true},
                      {"prepareNormalizedDetail", true},
                      {"prepareCPFReportTables", false},
                      {"expandBusyHourTmp", true}};
    for (const auto& p : procedures) {
        std::string sql = "CREATE OR REPLACE FUNCTION rg_util.";
        sql += p.name;
        sql += "(task_id integer, trending varchar) RETURNS void LANGUAGE plpgsql AS $$ BEGIN"
               " INSERT INTO tg_procedure_calls SELECT '";
        sql += p.name;
        sql += "', task_id, trending, (SELECT count(*) FROM rg_busyhour_tmp); PERFORM rg_util.prepare_task(task_id, ";
        sql += p.busyHours ? "true" : "false";
        sql += "); END $$";
        exec(sql);
    }
    // The task's stored scope: the day before the job, hourly.
    exec("DELETE FROM pm_dtscope WHERE id = 3");
    exec("DELETE FROM active_task WHERE task_id = 12");
    exec("DELETE FROM active_job WHERE job_id = 120");
    exec("INSERT INTO pm_dtscope (id, scopetype, includecurrent, includeholidays, holidaysonly, sundays, mondays,"
         " tuesdays, wednesdays, thursdays, fridays, saturdays, timeunit, howmanyunits) VALUES"
         " (3, 'R', 'N', 'Y', 'N', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'D', 1)");
    exec("INSERT INTO rg_tasklist (id, dtscopeid) VALUES (12, 3)");
    exec("INSERT INTO active_task (task_id, job_id) VALUES (12, 120)");
    exec("INSERT INTO active_job (job_id, job_time) VALUES (120, '2024-03-02 00:00')");

    const struct {
        bool busyHours;
        int normalized, cpFail, cpFailType;
        const char* call;  // name task trending busy-hour rows
    } cases[] = {
        {true, 0, 0, 0, "expandBusyHourTmp 12 N 2"},
        {true, 1, 0, 0, "prepareNormalizedDetail 12 N 2"},
        {true, 2, 0, 0, "prepareNormalizedDetail 12 N 2"},
        {true, 3, 0, 0, "prepareNormalized 12 N 2"},
        {true, 0, 1, 2, "expandBusyHourTmp 12 N 2"},  // busy hours come before the call failures
        {false, 0, 1, 2, "prepareCPFReportTables 12 N 0"},
        {false, 0, 1, 3, "prepareCPFReportTables 12 N 0"},
        {false, 0, 1, 1, "prepareReportTables 12 N 0"},
        {false, 0, 0, 2, "prepareReportTables 12 N 0"},
        {false, 3, 0, 0, "prepareReportTables 12 N 0"},  // normalisation only with busy hours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        exec("TRUNCATE tg_procedure_calls");
        ReportRun run(login());
        run.content.transient = 0;
        run.content.cpFail = c.cpFail;
        run.content.cpFailType = c.cpFailType;
        run.manager->setNormalized(c.normalized);
        BHInstanceManager bh(bhtest::dictionary(), BusyHourDeterminerDef("BH1", "6", "7", "f1", "x", 1, 2, 0),
                             CvTimeAggregation(TimeAggDay), "6");
        const RWTime day(RWDate(1, 3, 2024), 0);
        for (int h : {1, 2, 3}) bh.accumulate(BHData("101", "s101", day, day + 3600L * h, 20.0 - h, 1.0));
        run.manager->load(c.busyHours ? &bh : nullptr);
        EXPECT_EQ(value("SELECT string_agg(concat_ws(' ', name, task, trending, busy_hours), ';') FROM"
                        " tg_procedure_calls"),
                  c.call);
        EXPECT_EQ(run.manager->numHoursInReport(), 24);
        EXPECT_EQ(run.objects("cvn_cell"), 12);
    }
}
