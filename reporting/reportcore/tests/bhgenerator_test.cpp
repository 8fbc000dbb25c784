// The computed busy hours on the private cluster: the traffic gateway manager's fixture
// (task 12, cells 101 and 102) with the gateway factory's dictionary, hourly calls of both
// cells over 12 days in cvn_cell_h and the task's stored calendar scope of those days; a
// status provider that fails or reports a client gone on demand, and callbacks that record
// what the generator tells the engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enginefixture.h"
#include "gatewayfactoryfixture.h"
#include "instancenamespeer.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "predict/bhdata.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/bhgenerator.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/timetruncator.h"
#include "testing/thrown.h"
#include "testsupport/trafficmanagerfixture.h"
#include "threadkit/statusprovider.h"
#include "trending/lrreportoptions.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"

using tvtest::messageOf;

namespace {

// Fails the check after `failAfterSlice`'s data dependency with an ordinary failure, or
// reports the client gone at check number `disconnectAt` (counted from 1).
class Status : public CvStatusProvider {
  public:
    void checkStatus(int) override {
        ++checks;
        if (checks == disconnectAt) throw CvException("Client disconnect");
        if (failNext) {
            failNext = false;
            throw CvException("the slice's own failure");
        }
    }
    int checks = 0;
    int disconnectAt = 0;
    bool failNext = false;
};

class Callbacks : public BHGeneratorCallbacks {
  public:
    explicit Callbacks(Status& status) : _status(status) {}
    void setStatus(RWEString text) override { statuses.emplace_back(text.data()); }
    void storeDataDependency() override {
        ++slices;
        for (int f : failSlices)
            if (slices == f) _status.failNext = true;
        if (slices == disconnectSlice) _status.disconnectAt = _status.checks + 1;
    }
    void busyHourMissingData(const BusyHourDeterminerDef&, CvGateway* gateway, RWEString clusterName,
                             RWEString) override {
        if (!gateway) return;
        clusters.emplace_back(clusterName.data());
        // A loaded gateway without the cluster's package.
        if (CvPackage* p = dropCluster ? gateway->findPackage(clusterName) : nullptr) {
            // Unwired first, so that no other package refers to it.
            for (int i = 0; i < gateway->nPackages(); ++i) gateway->package(i)->clearAndDeleteRelationColumns();
            gateway->removePackage(p);
            delete p;
        }
    }
    bool dropCluster = false;
    std::vector<std::string> statuses;
    std::vector<std::string> clusters;
    int slices = 0;
    std::vector<int> failSlices;
    int disconnectSlice = 0;

  private:
    Status& _status;
};

// Calls of cell i in hour h of day d (1 .. 12): one clear busiest hour per cell and day.
int calls(int instance, int day, int hour) { return (hour == (instance + day) % 24) ? 1000 + day : hour; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

BusyHourDeterminerDef callsDef() { return BusyHourDeterminerDef("BH1", "7", "7", "101", "calls", 0, 1, 0); }

class Computed : public tgm::Manager {
  public:
    void SetUp() override {
        Manager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string rows;
        for (int i : {101, 102})
            for (int d = 1; d <= 12; ++d)
                for (int h = 0; h < 24; ++h) {
                    char row[96];
                    std::snprintf(row, sizeof row, "%s(%d, '2024-03-%02d %02d:00', 0, %d, 1, 1)",
                                  rows.empty() ? "" : ", ", i, d, h, calls(i, d, h));
                    rows += row;
                }
        std::string calendar;
        for (int d = 1; d <= 12; ++d)
            calendar += (d > 1 ? ", (" : "(") + std::to_string(1200 + d) + ", 12, '2024-03-" + (d < 10 ? "0" : "") +
                        std::to_string(d) + "', 0, 82800)";
        for (const std::string& sql : {
                 std::string("DELETE FROM cvn_instance WHERE instance_id IN (101, 102)"),
                 std::string("INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) VALUES"
                             " (101, 7, 'c1', 'C1'), (102, 7, 'c2', 'C2')"),
                 std::string("DROP TABLE IF EXISTS cvn_cell_h, cvn_cell_q"),
                 std::string("CREATE TABLE cvn_cell_h (instance_id int, tstamp timestamp(0), summary_id int, calls int,"
                             " drops int, numhours double precision)"),
                 "INSERT INTO cvn_cell_h VALUES " + rows,
                 std::string("CREATE TABLE cvn_cell_q (instance_id int, tstamp timestamp(0), summary_id int, load int)"),
                 std::string("DELETE FROM pm_calendar WHERE dtscopeid = 12"),
                 std::string("DELETE FROM pm_dtscope WHERE id = 12"),
                 std::string("INSERT INTO pm_dtscope (id, scopetype) VALUES (12, 'C')"),
                 "INSERT INTO pm_calendar (id, dtscopeid, calendardate, firstseconds, lastseconds) VALUES " + calendar,
                 std::string("INSERT INTO rg_tasklist (id, dtscopeid) VALUES (12, 12)"),
             })
            exec(sql);
        writeScenario();
        for (int d = 1; d <= 12; ++d) scope.addToHoursInDay(RWDate(static_cast<unsigned>(d), 3, 2024), 0, 82800);
    }
    std::unique_ptr<BHGenerator> generator(const char* broken = "") {
        auto g = std::make_unique<BHGenerator>(log, login(), rgf::dictionary(), nullptr, &status, &data, &scope, "12",
                                               "3", 0u, 3600, 7, broken);
        g->_callbacks = &callbacks;
        return g;
    }
    // Three days of the scope for the store run, with cell 101 alone in the scenario.
    void threeDaysOfOneCell() {
        exec("DELETE FROM rg_scenario WHERE task_id = 12");
        // The network above the cell as well: a broken entity's periods are the network's.
        exec("INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id, localkey) VALUES"
             " (12, 1, 5, NULL, 'n1'), (12, 101, 7, 1, 'c1')");
        exec("CREATE TABLE IF NOT EXISTS bh_store_test (task_id int, instance_id int, tstamp timestamp(0),"
             " rank int, value float8)");
        exec("TRUNCATE bh_store_test");
        exec("CREATE OR REPLACE FUNCTION bh_update.store_test_bh(task_id_in integer) RETURNS void"
             " LANGUAGE plpgsql AS $$BEGIN INSERT INTO bh_store_test SELECT task_id_in, instance_id, tstamp,"
             " rank, value FROM rg_busyhour_tmp; END$$");
        threeDays = std::make_unique<AbsoluteDateTimeScope>("12", 24);
        for (int d = 1; d <= 3; ++d) threeDays->addToHoursInDay(RWDate(static_cast<unsigned>(d), 3, 2024), 0, 82800);
    }
    std::unique_ptr<BHGenerator> storeGenerator(const char* broken = "") {
        auto g = std::make_unique<BHGenerator>(log, login(), rgf::dictionary(), nullptr, &status, &data,
                                               threeDays.get(), "12", "3", 0u, 3600, 7, broken);
        g->_callbacks = &callbacks;
        return g;
    }
    std::string traces() const { return log.traces.str(); }
    // The busiest value of the instance in the day's interval of the busy-hour manager.
    double busiest(const char* instance, int day) {
        BHInstance* record = data.bhInstanceManager()->busyHourInstance(instance);
        if (!record) return -1;
        BHInterval* interval = record->getInterval(RWTime(RWDate(static_cast<unsigned>(day), 3, 2024), 0));
        return interval && interval->values() > 0 ? interval->getNthBusiestValue(0) : -1;
    }

    tgm::Log log;
    AbsoluteDateTimeScope scope{"12", 24};
    BHDataManager data{BHDataManager::DABH};
    Status status;
    Callbacks callbacks{status};
    TruncateToPeriod days{CvTimeAggregation(TimeAggDay)};
    std::unique_ptr<AbsoluteDateTimeScope> threeDays;
};

class StoreOptions : public enginetest::Options {
  public:
    RWEString bhStoreProc() const override { return "bh_update.store_test_bh"; }
};

}  // namespace

TEST_F(Computed, TwelveDaysInStridesOfFive) {
    auto g = generator();
    ASSERT_EQ(g->stride(), 5);
    EXPECT_EQ(g->determineBusyHourBySlice(callsDef(), CvTimeAggregation(TimeAggDay), &days), 3) << log.all();
    const std::string t = traces();
    EXPECT_NE(t.find("Stride := 5"), std::string::npos) << t;
    // The slices' days, as the warnings of a failing walk name them.
    std::vector<std::string> slices;
    for (size_t at = t.find("Computing busy hour for slice: "); at != std::string::npos;
         at = t.find("Computing busy hour for slice: ", at + 1))
        slices.push_back(t.substr(at, t.find('\n', at) - at));
    EXPECT_EQ(slices.size(), 3u) << t;
    EXPECT_EQ(occurrences(log.all(), "Warning. Busy hour determination failed"), 0u) << log.all();
    for (int d = 1; d <= 12; ++d) {
        EXPECT_DOUBLE_EQ(busiest("101", d), 1000 + d) << d;
        EXPECT_DOUBLE_EQ(busiest("102", d), 1000 + d) << d;
    }
    EXPECT_EQ(callbacks.slices, 3);
    EXPECT_EQ(callbacks.clusters, (std::vector<std::string>{"CELL", "CELL", "CELL"}));
    EXPECT_DOUBLE_EQ(g->confidenceFactor(), 1.0);
}

// The slices' periods as the warnings name them: a walk that fails in every slice.
TEST_F(Computed, TheSlicesAreDaysOneToFiveSixToTenAndElevenToTwelve) {
    auto g = generator();
    BusyHourDeterminerDef network("BH1", "5", "7", "101", "calls", 0, 1, 0);  // NETWORK has no NUMHOURS
    EXPECT_EQ(messageOf([&] { g->determineBusyHourBySlice(network, CvTimeAggregation(TimeAggDay), &days); }),
              "No data found during busy hour determination.");
    const std::string all = log.all();
    std::vector<std::string> periods;
    const std::string head = "Warning. Busy hour determination failed for period: ";
    for (size_t at = all.find(head); at != std::string::npos; at = all.find(head, at + 1))
        periods.push_back(all.substr(at + head.size(), 24));
    EXPECT_EQ(periods, (std::vector<std::string>{"2024-03-01 to 2024-03-05", "2024-03-06 to 2024-03-10",
                                                 "2024-03-11 to 2024-03-12"}));
    EXPECT_NE(all.find("No data found during busy hour determination.\n"), std::string::npos);
    EXPECT_DOUBLE_EQ(g->confidenceFactor(), -1.0);  // no walk ran
}

TEST_F(Computed, AFailingMiddleSliceIsAWarning) {
    callbacks.failSlices = {2};
    auto g = generator();
    EXPECT_EQ(g->determineBusyHourBySlice(callsDef(), CvTimeAggregation(TimeAggDay), &days), 2);
    EXPECT_EQ(occurrences(log.all(), "Warning. Busy hour determination failed for period: 2024-03-06 to 2024-03-10. "), 1u)
        << log.all();
    EXPECT_NE(log.all().find("the slice's own failure"), std::string::npos);
    EXPECT_EQ(callbacks.slices, 3);
}

TEST_F(Computed, AClientGoneInTheSecondSliceEndsTheLoopAtOnce) {
    callbacks.disconnectSlice = 2;
    auto g = generator();
    EXPECT_EQ(messageOf([&] { g->determineBusyHourBySlice(callsDef(), CvTimeAggregation(TimeAggDay), &days); }),
              "Client disconnect");
    EXPECT_EQ(callbacks.slices, 2);
    EXPECT_EQ(occurrences(log.all(), "Warning. Busy hour determination failed for period: 2024-03-06 to 2024-03-10. "), 1u);
    // The first slice's busy hours stay with the data manager.
    EXPECT_DOUBLE_EQ(busiest("101", 3), 1003);
}

// "Client disconnect" at the first, second, ... tenth check: every run ends with it and the
// managers already handed over stay usable.
TEST_F(Computed, AClientGoneAtAnyCheckEndsTheRun) {
    for (int at = 1; at <= 10; ++at) {
        Status gone;
        gone.disconnectAt = at;
        BHGenerator g(log, login(), rgf::dictionary(), nullptr, &gone, &data, &scope, "12", "3", 0u, 3600, 7, "");
        EXPECT_EQ(messageOf([&] { g.determineBusyHourBySlice(callsDef(), CvTimeAggregation(TimeAggDay), &days); }),
                  "Client disconnect")
            << at;
        ASSERT_NE(data.bhInstanceManager(), nullptr);
        ASSERT_NE(data.nhInstanceManager(), nullptr);
        EXPECT_GE(data.bhInstanceManager()->instances(), 0);
        data.nhInstanceManager()->asString();
    }
}

// The N-high manager keeps 31 values per month with the percentile on, the normalized count
// otherwise, 31 without one.
TEST_F(Computed, TheNHighCount) {
    auto g = generator();
    EXPECT_EQ(g->nHighCount(CvTimeAggregation(TimeAggDay)), 31);
    g->_normalizedCount = 4;
    EXPECT_EQ(g->nHighCount(CvTimeAggregation(TimeAggDay)), 4);
    g->_percentile = 90;
    EXPECT_EQ(g->nHighCount(CvTimeAggregation(TimeAggMonth)), CvTimeAggregation(TimeAggMonth).maxDays());
    EXPECT_EQ(g->nHighCount(CvTimeAggregation(TimeAggAllHours)) > 0, true);
}

// Percentile over the daily values of one month per instance: 99 keeps the second highest,
// 0 the lowest, 100 the highest (nothing filtered), a single value stays.
TEST_F(Computed, PercentileOfTheDailyValues) {
    struct Case {
        int percentile;
        double expected;
    };
    for (const Case c : {Case{99, 30.0}, Case{0, 1.0}, Case{100, 31.0}, Case{50, 16.0}}) {
        BHDataManager m{BHDataManager::DABH};
        BHGenerator g(log, login(), rgf::dictionary(), nullptr, nullptr, &m, &scope, "12", "3", 0u, 3600, 7, "");
        g._percentile = c.percentile;
        const BusyHourDeterminerDef def = callsDef();
        const CvTimeAggregation month(TimeAggMonth);
        auto* nHigh = new BHInstanceManager(rgf::dictionary(), BusyHourDeterminerDef(def, 0, 31), month, "");
        m.manageNHigh(nHigh, 1);
        TruncateToPeriod toMonth(month);
        for (int d = 1; d <= 31; ++d) {
            const RWTime hour(RWDate(static_cast<unsigned>(d), 3, 2024), 10);
            nHigh->accumulate(BHData("101", "", toMonth.truncateTime(hour), hour, d, 0.0));
        }
        const RWTime single(RWDate(5, 3, 2024), 9);
        nHigh->accumulate(BHData("102", "", toMonth.truncateTime(single), single, 7.0, 0.0));
        g.computePercentile(def, month, nHigh);
        if (c.percentile == 100) {
            EXPECT_EQ(m.bhInstanceManager(), nullptr);  // off: nothing replaced
            EXPECT_EQ(nHigh->busyHourInstance("101")->getInterval(toMonth.truncateTime(single))->values(), 31);
            continue;
        }
        BHInstanceManager* bh = m.bhInstanceManager();
        ASSERT_NE(bh, nullptr);
        BHInterval* i101 = bh->busyHourInstance("101")->getInterval(toMonth.truncateTime(single));
        ASSERT_NE(i101, nullptr);
        EXPECT_DOUBLE_EQ(i101->getNthBusiestValue(0), c.expected) << c.percentile;
        EXPECT_DOUBLE_EQ(bh->busyHourInstance("102")->getInterval(toMonth.truncateTime(single))->getNthBusiestValue(0),
                         7.0);
    }
}

TEST_F(Computed, NormalizingWithoutACountFailsBeforeTheManagersAreTouched) {
    auto g = generator();
    auto* kept = new BHInstanceManager(rgf::dictionary(), callsDef(), CvTimeAggregation(TimeAggDay), "");
    data.manage(kept, 1);
    EXPECT_EQ(messageOf([&] {
                  g->normalizeBusyHours(callsDef(), CvTimeAggregation(TimeAggDay), "101", "calls", "7", "0", 0, 0);
              }),
              "Internal Error: Count not set with Filtered N-High");
    EXPECT_EQ(data.bhInstanceManager(), kept);
    g->_normalizedCount = 2;
    EXPECT_EQ(messageOf([&] {
                  g->normalizeBusyHours(callsDef(), CvTimeAggregation(TimeAggDay), "", "calls", "7", "0", 0, 0);
              }),
              "Filtered N-High: Invalid filter field.");
    EXPECT_EQ(data.bhInstanceManager(), nullptr);
}

TEST_F(Computed, TheStoreRunStoresEveryDaysBusyHour) {
    threeDaysOfOneCell();
    StoreOptions options;
    auto g = storeGenerator();
    EXPECT_EQ(g->doBusyHourStoreRun(options, callsDef(), 12), 1) << log.all();
    EXPECT_EQ(value("SELECT string_agg(instance_id || ' ' || to_char(tstamp, 'MM-DD HH24') || ' ' || value, ', '"
                    " ORDER BY tstamp) FROM bh_store_test WHERE task_id = 12"),
              "101 03-01 06 1001, 101 03-02 07 1002, 101 03-03 08 1003");
    EXPECT_EQ(callbacks.statuses, (std::vector<std::string>{
                                      "reportmaker computing busy hour determiner set: 2024-03-01 to 2024-03-03"}));
    EXPECT_NE(log.all().find("<TIME> Busy Hour determination (total) took := "), std::string::npos);
}

TEST_F(Computed, ABrokenEntityStoresDayByDay) {
    threeDaysOfOneCell();
    StoreOptions options;
    auto g = storeGenerator("5");
    ASSERT_EQ(g->stride(), 5);
    EXPECT_EQ(g->doBusyHourStoreRun(options, callsDef(), 12), 1) << log.all();
    EXPECT_EQ(g->stride(), 1);  // for good
    EXPECT_NE(traces().find("Stride := 1"), std::string::npos);
    EXPECT_EQ(callbacks.statuses,
              (std::vector<std::string>{"reportmaker computing busy hour determiner set: 2024-03-01 to 2024-03-01",
                                        "reportmaker computing busy hour determiner set: 2024-03-02 to 2024-03-02",
                                        "reportmaker computing busy hour determiner set: 2024-03-03 to 2024-03-03"}));
    EXPECT_EQ(value("SELECT count(*) FROM bh_store_test"), "3");
}

TEST_F(Computed, TwoFailingSlicesAndOneStoredAreWarnings) {
    threeDaysOfOneCell();
    StoreOptions options;
    callbacks.failSlices = {1, 3};
    auto g = storeGenerator("5");
    EXPECT_EQ(g->doBusyHourStoreRun(options, callsDef(), 12), 1) << log.all();
    EXPECT_EQ(value("SELECT string_agg(to_char(tstamp, 'MM-DD'), ',') FROM bh_store_test"), "03-02");
    const std::string all = log.all();
    const std::string first = "Warning. Busy hour determination failed for period: 2024-03-01 to 2024-03-01.  ";
    const std::string third = "Warning. Busy hour determination failed for period: 2024-03-03 to 2024-03-03.  ";
    const size_t head = all.find("WARNING: Busy hour failed for at least one time slice:\n");
    ASSERT_NE(head, std::string::npos) << all;
    const size_t a = all.find(first, head);
    const size_t b = all.find(third, head);
    EXPECT_NE(a, std::string::npos) << all;
    EXPECT_NE(b, std::string::npos) << all;
    EXPECT_LT(a, b);
    ASSERT_EQ(callbacks.statuses.size(), 5u);  // each slice's, and each warning
    EXPECT_EQ(callbacks.statuses[1].rfind(first, 0), 0u) << callbacks.statuses[1];
}

TEST_F(Computed, AStoreRunWithoutAStoredSliceRaisesTheFirstWarning) {
    threeDaysOfOneCell();
    StoreOptions options;
    callbacks.failSlices = {1, 2, 3};
    auto g = storeGenerator("5");
    const std::string message = messageOf([&] { g->doBusyHourStoreRun(options, callsDef(), 12); });
    EXPECT_EQ(message.rfind("Warning. Busy hour determination failed for period: 2024-03-01 to 2024-03-01.  ", 0),
              0u)
        << message;
    EXPECT_EQ(value("SELECT count(*) FROM bh_store_test"), "0");

    // A scope without a day in it: nothing stored and nothing to report.
    AbsoluteDateTimeScope none("12", 24);
    BHGenerator empty(log, login(), rgf::dictionary(), nullptr, nullptr, &data, &none, "12", "3", 0u, 3600, 7, "");
    EXPECT_EQ(messageOf([&] { empty.doBusyHourStoreRun(options, callsDef(), 12); }), "");
}

// The store run with the options' default procedure: the busiest hour of each day goes into
// rg_stored_dbh under the busy-hour update task's definition, a re-run replaces its days'
// rows and keeps those of other instances and definitions, and the database's weekly busy
// hours are computed from the stored ones.
TEST_F(Computed, TheDefaultStoreProcedureKeepsTheDaysBusyHoursForTheWeeklyOnes) {
    threeDaysOfOneCell();
    for (const char* sql : {
             "DELETE FROM rg_stored_dbh WHERE summary_id IN (60, 61)", "DELETE FROM rg_stored_wmbh WHERE summary_id = 60",
             "DELETE FROM bh_reportspec WHERE id = 12", "DELETE FROM pm_busyhour WHERE id = 60",
             "INSERT INTO pm_busyhour (id, name, span) VALUES (60, 'weekly calls', 'W')",
             "INSERT INTO bh_reportspec (id, busyhourtype, busyhourid) VALUES (12, 'DABH', 60)",
             "INSERT INTO rg_stored_dbh VALUES (60, 101, '2024-03-02 23:00', 5000), (60, 999, '2024-03-02 05:00', 7),"
             " (61, 101, '2024-03-02 04:00', 8)",
         })
        exec(sql);
    LRReportOptions options(nullptr, "12");
    ASSERT_EQ(options.bhStoreProc(), "bh_update.runupdate");
    const char* const stored =
        "SELECT string_agg(concat_ws(' ', summary_id, instance_id, to_char(tstamp, 'MM-DD HH24'), value), ', '"
        " ORDER BY summary_id, instance_id, tstamp) FROM rg_stored_dbh WHERE summary_id IN (60, 61)";
    // The reference: each day's busiest hour of cell 101 in the traffic rows, beside the rows kept.
    const char* const busiest =
        "(SELECT DISTINCT ON (date_trunc('day', tstamp)) 60 AS summary_id, instance_id, tstamp, calls::float8 AS value"
        " FROM cvn_cell_h WHERE instance_id = 101 AND tstamp < '2024-03-04'"
        " ORDER BY date_trunc('day', tstamp), calls DESC, tstamp)";
    const std::string expected =
        value(std::string("SELECT string_agg(concat_ws(' ', summary_id, instance_id, to_char(tstamp, 'MM-DD HH24'), value),"
                          " ', ' ORDER BY summary_id, instance_id, tstamp) FROM (") +
              busiest + " UNION ALL SELECT 60, 999, '2024-03-02 05:00', 7 UNION ALL SELECT 61, 101, '2024-03-02 04:00', 8) r");
    for (int run = 1; run <= 2; ++run) {
        auto g = storeGenerator();
        EXPECT_EQ(g->doBusyHourStoreRun(options, callsDef(), 12), 1) << log.all();
        EXPECT_EQ(value(stored), expected) << "run " << run;
    }
    EXPECT_EQ(value("SELECT bh_update.GetBHUsingDBH(60)"), "0");
    EXPECT_EQ(value("SELECT string_agg(concat_ws(' ', instance_id, to_char(period_start, 'MM-DD'),"
                    " to_char(tstamp, 'MM-DD HH24'), value), ', ' ORDER BY instance_id) FROM rg_stored_wmbh"
                    " WHERE summary_id = 60"),
              value(std::string("SELECT string_agg(concat_ws(' ', instance_id, to_char(week, 'MM-DD'),"
                                " to_char(tstamp, 'MM-DD HH24'), value), ', ' ORDER BY instance_id) FROM (SELECT"
                                " DISTINCT ON (instance_id) instance_id, date_trunc('week', tstamp) AS week, tstamp,"
                                " value FROM (") +
                    busiest + " UNION ALL SELECT 60, 999, '2024-03-02 05:00', 7) r"
                              " ORDER BY instance_id, value DESC, tstamp) w"));
}

// A task that names no busy-hour definition fails the store with the procedure's reason.
TEST_F(Computed, TheDefaultStoreProcedureRefusesATaskWithoutABusyHour) {
    threeDaysOfOneCell();
    exec("DELETE FROM bh_reportspec WHERE id = 12");
    LRReportOptions options(nullptr, "12");
    auto g = storeGenerator();
    const std::string message = messageOf([&] { g->doBusyHourStoreRun(options, callsDef(), 12); });
    EXPECT_NE(message.find("busy hours of task 12 that names no busy hour"), std::string::npos) << message;
}

// A loaded gateway without a package named after the cluster fails the slice with a clear
// message instead of walking a missing package.
TEST_F(Computed, AGatewayWithoutTheClusterPackageFailsTheSlice) {
    callbacks.dropCluster = true;
    auto g = generator();
    EXPECT_EQ(messageOf([&] { g->determineBusyHourBySlice(callsDef(), CvTimeAggregation(TimeAggDay), &days); }),
              "No data found during busy hour determination.");
    EXPECT_EQ(occurrences(log.all(), "Warning. Busy hour determination failed for period: "), 3u);
    EXPECT_EQ(occurrences(log.all(), "No busy hour cluster package: CELL"), 3u) << log.all();
}

// The data-availability check: a first slice whose data was not loaded ends the run; once
// a slice returned, the switch is off for the later slices. (Each slice's load covers the
// task's stored scope, so the data of all 12 days is marked loaded for the passing run.)
TEST_F(Computed, TheDataAvailabilityCheckEndsTheRunOrIsSwitchedOffAfterASlice) {
    exec("INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (101, 10, 'calls')");
    exec("INSERT INTO cv_file_table_map (file_type_id, table_id) VALUES (80, 10)");
    exec("INSERT INTO cv_file_control (file_type_id, file_type, entity_id) VALUES ('80', 'cells', 7)");
    {
        auto g = generator();
        g->_daCheck = true;
        std::string message;
        try {
            g->determineBusyHourBySlice(callsDef(), CvTimeAggregation(TimeAggDay), &days);
        } catch (const CvDataAvailabilityException& e) {
            message = e.why();
        }
        EXPECT_EQ(message, "Data Availability Check failed.");
        EXPECT_NE(log.all().find("Busy hour determination failed for period: 2024-03-01 to 2024-03-05. "),
                  std::string::npos)
            << log.all();
        EXPECT_EQ(callbacks.slices, 1);
    }
    exec("INSERT INTO cv_available_data (file_type_id, instance_id, tstamp) SELECT '80', i, timestamp"
         " '2024-03-01 00:00' + h * interval '1 hour' FROM unnest(ARRAY[101, 102]) i, generate_series(0, 12 * 24 - 1) h");
    auto g = generator();
    g->_daCheck = true;
    EXPECT_EQ(g->determineBusyHourBySlice(callsDef(), CvTimeAggregation(TimeAggDay), &days), 3) << log.all();
    EXPECT_FALSE(g->_daCheck);
}

// The report engine's busy-hour phase over the same fixture: a daily busy-hour definition
// of the calls of cell 7 in context 3.
namespace {

class EngineOf : public enginetest::Engine {
  public:
    using enginetest::Engine::Engine;

  protected:
    void sleepSeconds(int) override {}
};

// The data server that names the scenario entity's instances after each walk.
template <class Base>
class NamingOptions : public Base {
  public:
    RWEString fxDataService() const override { return address; }
    RWEString address;
};

class EnginePhase : public Computed {
  public:
    // socket 1: the engine records no data dependency (its entity is not in this dictionary).
    std::unique_ptr<EngineOf> engine(ReportOptions& options, AbsoluteDateTimeScope& days) {
        auto e = std::make_unique<EngineOf>(log, options, 1, &status);
        DbConnectionDef database = login();
        e->setDatabase(database);
        e->_ddHandle = rgf::dictionary("cvn_cell_h.calls + cvn_cell_h.drops", true);
        e->_busyHourFrequency = 3600;
        e->_busyHourFrequencyId = 7;
        e->_bhDataManager = std::make_unique<BHDataManager>(BHDataManager::DABH);
        enginetest::Def& def = e->define(log, "12");
        def.setContextId("3");
        def._busyHourId = "BH1";
        def._bhClusterEntityId = "7";
        def._bhEntityId = "7";
        def._bhFieldId = "101";
        def._bhField = "calls";
        def._timeAggregation = CvTimeAggregation(TimeAggDay);
        auto* own = new AbsoluteDateTimeScope("12", 24);
        for (RWDate d = days.firstDay(); d <= days.lastDay(); d = d + 1L) own->addToHoursInDay(d, 0, 82800);
        def.setDateTimeScope(own);
        e->_dtScope = own;
        return e;
    }
    static double busiestOf(BHDataManager& manager, const char* instance, int day) {
        BHInstance* record = manager.bhInstanceManager()->busyHourInstance(instance);
        if (!record) return -1;
        BHInterval* interval = record->getInterval(RWTime(RWDate(static_cast<unsigned>(day), 3, 2024), 0));
        return interval && interval->values() > 0 ? interval->getNthBusiestValue(0) : -1;
    }
    // A peer for `walks` name fetches, its address in the options.
    template <class O>
    std::unique_ptr<enginetest::Peer> namesPeer(O& o, int walks) {
        auto peer = std::make_unique<enginetest::Peer>("error", 0, walks);
        o.address = peer->address().c_str();
        return peer;
    }
    NamingOptions<enginetest::Options> options;
};

TEST_F(EnginePhase, ComputedDailyBusyHoursOfEachCell) {
    const auto peer = namesPeer(options, 3);
    ASSERT_TRUE(peer->started());
    auto e = engine(options, scope);
    ASSERT_EQ(e->usingBusyHour(), 1);
    e->_confidenceFactor = 0.25;
    EXPECT_NE(e->computeBusyHour(), 0) << log.all();
    EXPECT_NE(traces().find("USING BUSY HOUR"), std::string::npos);
    for (int i : {101, 102})
        for (int d = 1; d <= 12; ++d) {
            int best = 0;
            for (int h = 0; h < 24; ++h) best = std::max(best, calls(i, d, h));
            EXPECT_EQ(busiestOf(*e->_bhDataManager, std::to_string(i).c_str(), d), best) << i << " day " << d;
        }
    // Every row passed: the walk's factor replaces the engine's.
    EXPECT_DOUBLE_EQ(e->_confidenceFactor, 1.0);
    EXPECT_TRUE(peer->finish()) << peer->report;
}

TEST_F(EnginePhase, AStoreRunLeavesItsBusyHoursInTheStoreProceduresTable) {
    threeDaysOfOneCell();
    // The engine's status lines go to the task's job.
    exec("UPDATE rg_tasklist SET jobid = 77 WHERE id = 12");
    NamingOptions<StoreOptions> store;
    // One day: one walk, one name fetch.
    AbsoluteDateTimeScope oneDay("12", 24);
    oneDay.addToHoursInDay(RWDate(2, 3, 2024), 0, 82800);
    const auto peer = namesPeer(store, 1);
    auto e = engine(store, oneDay);
    e->reportDef()->setStore();
    e->_confidenceFactor = 0.25;
    EXPECT_EQ(e->computeBusyHour(), 1) << log.all();
    EXPECT_TRUE(peer->finish()) << peer->report;
    int best = 0;
    for (int h = 0; h < 24; ++h) best = std::max(best, calls(101, 2, h));
    EXPECT_EQ(value("SELECT string_agg(value::text, ',') FROM bh_store_test WHERE task_id = 12 AND instance_id = 101"),
              std::to_string(best));
    EXPECT_DOUBLE_EQ(e->_confidenceFactor, 0.25);
}

// A normalized report with computed busy hours: the walk's busiest hour of each cell and
// day is re-ranked by drops, and the normalization is handed the stored busy-hour
// id "0", so that its attempts field is read from the table of summary 0 (cvn_cell_h), not
// from a stored summary of the determiner's id "BH1" (which this dictionary lacks).
TEST_F(EnginePhase, ANormalizedReportNormalizesWithTheStoredIdZero) {
    exec("UPDATE cvn_cell_h SET drops = CASE WHEN extract(hour FROM tstamp)::int ="
         " (instance_id + extract(day FROM tstamp)::int) % 24"
         " THEN CASE WHEN extract(day FROM tstamp)::int % 2 = 0 THEN 100 ELSE 15 END"
         " WHEN extract(hour FROM tstamp)::int IN (22, 23) THEN 10 ELSE 500 END");
    const auto peer = namesPeer(options, 3);
    auto e = engine(options, scope);
    enginetest::Def& def = static_cast<enginetest::Def&>(*e->reportDef());
    def._kind = 'N';
    for (const auto& [name, value] : {std::pair{"NormalizedCount", "3"}, std::pair{"NormalizedFilter", "1"},
                                      std::pair{"NormalizedFactor", "2"}, std::pair{"NHAttemptsEntity.FieldId", "102"},
                                      std::pair{"NHAttemptsEntity.FieldName", "drops"},
                                      std::pair{"NHAttemptsEntity.EntityId", "7"}})
        def._attributes.add(name, value);
    EXPECT_NE(e->computeBusyHour(), 0) << log.all();
    EXPECT_TRUE(peer->finish()) << peer->report;
    const std::string all = log.all();
    EXPECT_NE(all.find("FINISHED BUSY HOUR NORMALIZATION :  "), std::string::npos) << all;
    const size_t drops = all.find("\nATTR NAME     := drops\n");
    ASSERT_NE(drops, std::string::npos) << all;
    EXPECT_EQ(all.find("TABLE NAME    := ", drops), all.find("TABLE NAME    := cvn_cell_h\n", drops)) << all;
    EXPECT_EQ(all.find("<notFound>"), std::string::npos) << all;
    // The walk keeps each day's single busiest hour by calls (the cell's own hour); re-ranked
    // by drops it is 15 on an odd day, where the filter keeps it.
    BHInstance* record = e->_bhDataManager->bhInstanceManager()->busyHourInstance("101");
    ASSERT_NE(record, nullptr);
    BHInterval* interval = record->getInterval(RWTime(RWDate(3, 3, 2024), 0));
    ASSERT_NE(interval, nullptr);
    ASSERT_GE(interval->values(), 1);
    EXPECT_DOUBLE_EQ(interval->getNthBusiestValue(0), 15.0);
    EXPECT_EQ(interval->getNthBusiestHour(0), RWTime(RWDate(3, 3, 2024), 8));
}

// A client gone at each status check of the phase in turn: the phase ends with that failure
// every time, and the task's work rows go with cleanTaskData.
TEST_F(EnginePhase, AClientGoneAtEachCheckEndsThePhase) {
    int checks = 0;
    {
        const auto peer = namesPeer(options, 3);
        auto e = engine(options, scope);
        ASSERT_NE(e->computeBusyHour(), 0) << log.all();
        checks = status.checks;
    }
    ASSERT_GT(checks, 0);
    for (int at = 1; at <= checks; ++at) {
        status.checks = 0;
        status.disconnectAt = at;
        // Not finished: the walks after the failure never ask it.
        const auto peer = namesPeer(options, 3);
        auto e = engine(options, scope);
        EXPECT_NE(messageOf([&] { e->computeBusyHour(); }).find("Client disconnect"), std::string::npos) << at;
        e->cleanTaskData();
        EXPECT_EQ(taskRows(), "0") << at;
    }
}

}  // namespace
// Normalization end to end: the three busiest hours of each cell and day by calls (its own
// hour, 23:00 and 22:00) re-ranked by drops, whose other hours are far higher, so that only
// the kept hours can rank; the busiest drops value of a day is filtered when it reaches twice
// the mean of the rest (even days: 100 against 10 and 10), kept otherwise (odd days: 15).
TEST_F(Computed, NormalizingReRanksTheKeptHoursByTheAttemptsField) {
    exec("UPDATE cvn_cell_h SET drops = CASE WHEN extract(hour FROM tstamp)::int ="
         " (instance_id + extract(day FROM tstamp)::int) % 24"
         " THEN CASE WHEN extract(day FROM tstamp)::int % 2 = 0 THEN 100 ELSE 15 END"
         " WHEN extract(hour FROM tstamp)::int IN (22, 23) THEN 10 ELSE 500 END");
    auto g = generator();
    g->_normalizedCount = 3;
    const BusyHourDeterminerDef three("BH1", "7", "7", "101", "calls", 0, 3, 0);
    const CvTimeAggregation day(TimeAggDay);
    ASSERT_EQ(g->determineBusyHourBySlice(three, day, &days), 3) << log.all();
    BHInstanceManager* keptNHigh = data.nhInstanceManager();
    ASSERT_NE(keptNHigh, nullptr);
    EXPECT_NE(g->normalizeBusyHours(three, day, "102", "drops", "7", "0", 1, 2), 0) << log.all();
    EXPECT_NE(log.all().find("FINISHED BUSY HOUR NORMALIZATION :  "), std::string::npos);
    BHInstanceManager* attempts = data.bhInstanceManager();
    ASSERT_NE(attempts, nullptr);
    ASSERT_NE(data.nhInstanceManager(), nullptr);
    for (int cell : {101, 102}) {
        BHInstance* record = attempts->busyHourInstance(std::to_string(cell).c_str());
        ASSERT_NE(record, nullptr) << cell;
        for (int d = 1; d <= 12; ++d) {
            SCOPED_TRACE(std::to_string(cell) + " day " + std::to_string(d));
            BHInterval* interval = record->getInterval(RWTime(RWDate(static_cast<unsigned>(d), 3, 2024), 0));
            ASSERT_NE(interval, nullptr);
            const RWTime own(RWDate(static_cast<unsigned>(d), 3, 2024), static_cast<unsigned>((cell + d) % 24));
            if (d % 2 == 0) {
                ASSERT_EQ(interval->values(), 2);  // 100 filtered
                EXPECT_DOUBLE_EQ(interval->getNthBusiestValue(0), 10.0);
                EXPECT_DOUBLE_EQ(interval->getNthBusiestValue(1), 10.0);
            } else {
                ASSERT_EQ(interval->values(), 3);
                EXPECT_DOUBLE_EQ(interval->getNthBusiestValue(0), 15.0);
                EXPECT_EQ(interval->getNthBusiestHour(0), own);
            }
        }
    }
}
