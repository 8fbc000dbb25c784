// The engine's N-highest steps over the traffic gateway manager's loaded fixture on the private
// cluster: the run's busy hours collated into the N-high manager, the days ranked with their
// confidence factor, an empty ranking, the page's detail, and an internal run's raw store.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "enginetablesfixture.h"
#include "nhighloadfixture.h"
#include "predict/bhdata.h"
#include "reportcore/nhighdeterminer.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"
#include "trending/lrdata.h"
#include "trending/lrdatamanager.h"

namespace {

using nhighload::OneHourMissing;
using tvtest::messageOf;

// Drops of a cell at hour k (0 .. 47) from 2024-03-01 00:00, as the fixture's rows hold them.
int drops(int cell, int k) { return (cell - 100) * 100 + (k * 37) % 48; }

RWTime hourOf(int k) { return RWTime(RWDate(1, 3, 2024), 0) + static_cast<unsigned long>(k) * 3600UL; }

// Three cells with hourly rows over two days.
struct Loaded : enginetables::Tables {
    Loaded() {
        names = {{101, "North,A"}, {102, "South,B"}, {103, "East,C"}};
    }
    int cellObjects() const override { return 3 * 48; }
    void widenData() override {
        exec("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey,"
             " fullkey) VALUES (103, 3, 7, 1, 'c3', '1.1.103')");
        exec("TRUNCATE cvn_cell_traffic");
        exec("INSERT INTO cvn_cell_traffic SELECT i, timestamp '2024-03-01 00:00' + k * interval '1 hour', 0,"
             " (i - 100) * 100 + (k * 37) % 48 FROM unnest(ARRAY[101, 102, 103]) i, generate_series(0, 47) k");
    }
    void widenScope(AbsoluteDateTimeScope& scope) override {
        scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 82800);
        scope.addToHoursInDay(RWDate(2, 3, 2024), 0, 82800);
    }
    void SetUp() override {
        Tables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        addField("drops");
        def->_lowRank = 2;
        def->_highRank = 4;
        def->_bhClusterEntityId = "7";
    }
};

// The ranked hours (hour index, rank value, best first) of each cell over the whole period.
const std::vector<std::pair<int, std::vector<std::pair<int, double>>>> kRanked = {
    {101, {{9, 50.0}, {30, 40.0}, {20, 30.0}}},
    {102, {{33, 70.0}, {2, 60.0}, {47, 10.0}}},
    {103, {{12, 9.0}, {40, 8.0}, {13, 7.0}}},
};

TEST_F(Loaded, TheRunsBusyHoursBecomeTheNHighValuesAtTheRankedHours) {
    auto* busyHours =
        new BHInstanceManager(handle, BusyHourDeterminerDef("7", 0, 2), CvTimeAggregation(TimeAggNone), "");
    for (const auto& [cell, hours] : kRanked)
        for (const auto& [k, rank] : hours)
            busyHours->accumulate(BHData(std::to_string(cell).c_str(), "", hourOf(0), hourOf(k), rank, 0.0));
    engine->_bhDataManager->manage(busyHours, 1);

    std::unique_ptr<BHInstanceManager> nHigh(engine->determineNHighHours());
    EXPECT_EQ(engine->_bhDataManager->bhInstanceManager(), nullptr);  // handed over, none kept
    ASSERT_NE(nHigh, nullptr);
    EXPECT_EQ(nHigh->instances(), 3);
    for (const auto& [cell, hours] : kRanked) {
        SCOPED_TRACE(cell);
        BHInstance* instance = nHigh->busyHourInstance(std::to_string(cell).c_str());
        ASSERT_NE(instance, nullptr);
        for (const auto& [id, name] : names)
            if (id == cell) {
                std::string label = name;  // the report name, its comma a blank
                std::replace(label.begin(), label.end(), ',', ' ');
                EXPECT_EQ(enginetables::text(instance->fullKey()), label);
            }
        ASSERT_EQ(instance->intervals(), 1);
        BHInterval* interval = instance->interval(0);
        EXPECT_EQ(interval->start(), hourOf(0));
        ASSERT_EQ(interval->values(), 3);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(interval->getNthBusiestHour(j), hourOf(hours[j].first)) << j;
            EXPECT_DOUBLE_EQ(interval->getNthBusiestValue(j), hours[j].second) << j;
            EXPECT_DOUBLE_EQ(interval->value(j), drops(cell, hours[j].first)) << j;
        }
    }
}

TEST_F(Loaded, TheNHighPageDetailHasNAndTheLowRank) {
    engine->_reportControl = std::make_unique<ReportControl>("/tmp", log, *def, 0);
    auto* nHigh = new BHInstanceManager(handle, engine->nHighDefinition("7"), CvTimeAggregation(TimeAggHour), "");
    ASSERT_EQ(engine->buildNHighReport(nHigh), 1);
    ReportMatrix* matrix = engine->_reportControl->page(0)->matrix(0);
    EXPECT_EQ(matrix->dataType(), 8);
    auto* detail = dynamic_cast<ReportDetailNHigh*>(matrix->detail());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->hoursPerInstance(), 3);
    EXPECT_EQ(detail->firstOrder(), 2);
}

TEST_F(Loaded, TheDaysRankedOverThePeriodAreCollated) {
    // Without a determiner definition the report's own entity and first field rank the days:
    // ranks 2 to 4 of each cell's 48 hours, every object valid.
    def->_bhClusterEntityId = "";
    std::unique_ptr<BHInstanceManager> nHigh(engine->determineNHighDays());
    ASSERT_NE(nHigh, nullptr);
    EXPECT_DOUBLE_EQ(engine->_confidenceFactor, 1.0);
    for (const auto& [cell, name] : names) {
        SCOPED_TRACE(cell);
        // The hours ranked 2 to 4 by drops, computed from the rows.
        std::vector<std::pair<int, int>> byDrops;
        for (int k = 0; k < 48; ++k) byDrops.emplace_back(drops(cell, k), k);
        std::sort(byDrops.begin(), byDrops.end(), [](auto a, auto b) { return a.first > b.first; });
        BHInstance* instance = nHigh->busyHourInstance(std::to_string(cell).c_str());
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(instance->intervals(), 1);
        BHInterval* interval = instance->interval(0);
        ASSERT_EQ(interval->values(), 3);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(interval->getNthBusiestHour(j), hourOf(byDrops[2 + j].second)) << j;
            EXPECT_DOUBLE_EQ(interval->value(j), byDrops[2 + j].first) << j;
        }
    }
}

// An internal run of an N-high days report ('D') stores each cell's raw busy-hour data for
// trending: ranks 2 to 4, so max - min + 1 = 3 values per cell, the ranked hours' drops.
TEST_F(Loaded, AnInternalDaysRunStoresMaxMinusMinPlusOneRanks) {
    def->_bhClusterEntityId = "";
    def->_kind = 'D';
    def->setOutputToXML();
    options.spool = "-";
    DbConnectionDef database = login();
    engine->setDatabase(database);
    engine->_internalRun = true;
    LRDataManager lent(nullptr, nullptr, LRData::InMemory);
    engine->setLRCalculator(LRData::InMemory);
    engine->setLRDataManager(&lent);
    delete engine->buildReports();
    for (const auto& [cell, name] : names) {
        SCOPED_TRACE(cell);
        std::vector<int> byDrops;
        for (int k = 0; k < 48; ++k) byDrops.push_back(drops(cell, k));
        std::sort(byDrops.begin(), byDrops.end(), std::greater<int>());
        LRDataKey key("", cell);
        LRData* data = lent.getLRData(&key);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->numProcessedDataPoints, 3);
        EXPECT_DOUBLE_EQ(data->sigmaY, byDrops[2] + byDrops[3] + byDrops[4]);
    }
    // Lent: the trending engine frees it.
    engine->setLRDataManager(nullptr);
}

TEST_F(OneHourMissing, ThreeValidAndOneNullGiveTheConfidenceFactor075) {
    std::unique_ptr<BHInstanceManager> nHigh(engine->determineNHighDays());
    ASSERT_NE(nHigh, nullptr);
    EXPECT_DOUBLE_EQ(engine->_confidenceFactor, 0.75);
}

// Traffic rows outside the scope: the cells' objects have no value to rank.
struct NothingInScope : enginetables::Tables {
    void widenData() override { exec("UPDATE cvn_cell_traffic SET tstamp = tstamp + interval '10 days'"); }
    void SetUp() override {
        Tables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        addField("drops");
    }
};

TEST_F(NothingInScope, AnEmptyRankingIsNoDataAndTheReportsContextStays) {
    PREntityContext* own = engine->_entityContext;
    const std::string message = messageOf([&] { engine->determineNHighDays(); });
    EXPECT_EQ(message.rfind("No data returned by N-High determiner: [cell]![", 0), 0u) << message;
    EXPECT_EQ(engine->_entityContext, own);
}

}  // namespace
