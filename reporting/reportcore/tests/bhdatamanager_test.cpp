// The busy-hour data manager: the week start of a forecast by the process's first day of the
// week, the traces of missing busy hours (CV_DEVELOPMENT is set for this program), the trend
// built once per dimension type, the projected forecasts and the ownership of the managers.
#include "reportcore/bhdatamanager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <string>

#include "kitext/rwelocale.h"
#include "predict/bhdata.h"
#include "predict/pabh.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "testing/capture.h"
#include "testsupport/bhgatewayfixture.h"
#include "trafficstore/bhinstancemanager.h"

namespace {

// The value, or NaN (and a failure) for a null one.
double val(DoubleValue d) {
    if (d.isNull()) {
        ADD_FAILURE() << "null value";
        return std::nan("");
    }
    return d.value();
}

RWTime at(unsigned day, unsigned month, unsigned hour) { return RWTime(RWDate(day, month, 2024), hour); }

// The first day of the week for one test.
class FirstDay {
  public:
    explicit FirstDay(int day) : _saved(RWEDate::startOfWeek()) { RWEDate::setStartOfWeek(day); }
    ~FirstDay() { RWEDate::setStartOfWeek(_saved); }

  private:
    int _saved;
};

// Weekly busy hours of instance 7: (week start, hour, value) for each sample.
BHInstanceManager* weekly(std::initializer_list<std::tuple<RWTime, RWTime, double>> samples) {
    auto* m = new BHInstanceManager(bhgw::dictionary(), BusyHourDeterminerDef("BH1", "6", "6", "f1", "v", 0, 1, 0),
                                    CvTimeAggregation(TimeAggWeek), "");
    for (const auto& [week, hour, value] : samples) m->accumulate(BHData("7", "", week, hour, value, 0.0));
    return m;
}

TEST(BHDataManager, WeekStartStepsBackToTheFirstDayAtLocalMidnight) {
    FirstDay monday(1);
    // Wednesday 6 March 2024 and Monday 4 March: both in the week of Monday 4 March.
    EXPECT_EQ(BHDataManager::weekStart(at(6, 3, 15)), RWTime(RWDate(4, 3, 2024)));
    EXPECT_EQ(BHDataManager::weekStart(at(4, 3, 0)), RWTime(RWDate(4, 3, 2024)));
    EXPECT_EQ(BHDataManager::weekStart(at(4, 3, 23)), RWTime(RWDate(4, 3, 2024)));
    FirstDay sunday(7);
    EXPECT_EQ(BHDataManager::weekStart(at(6, 3, 15)), RWTime(RWDate(3, 3, 2024)));
}

TEST(BHDataManager, ForecastBusyHourAsksTheIntervalOfTheWeekStart) {
    FirstDay monday(1);
    bhgw::SelfFinder finder;
    BHDataManager data(BHDataManager::DABH);
    data.manage(&finder);
    data.manage(weekly({{at(4, 3, 0), at(5, 3, 10), 12.5},
                        {at(4, 3, 0), at(6, 3, 11), 9.0},
                        {at(26, 2, 0), at(27, 2, 9), 4.0}}),
                1);
    tvtest::captureStderr();
    EXPECT_DOUBLE_EQ(val(data.forecastBusyHour(7, at(6, 3, 15))), 12.5);  // Wednesday
    EXPECT_DOUBLE_EQ(val(data.forecastBusyHour(7, at(4, 3, 0))), 12.5);   // Monday itself
    EXPECT_DOUBLE_EQ(val(data.forecastBusyHour(7, at(3, 3, 8))), 4.0);    // Sunday: the week before
    EXPECT_EQ(tvtest::capturedStderr(), "");

    tvtest::captureStderr();
    EXPECT_TRUE(data.forecastBusyHour(8, at(6, 3, 15)).isNull());
    EXPECT_TRUE(data.forecastBusyHour(7, at(13, 3, 15)).isNull());
    const std::string traced = tvtest::capturedStderr();
    EXPECT_NE(traced.find("No DABH instance found for 8"), std::string::npos) << traced;
    EXPECT_NE(traced.find("No DABH interval found for 7, 2024-03-13 15:00:00"), std::string::npos) << traced;

    // A manager without busy hours of 7.
    BHDataManager other(BHDataManager::DABH);
    other.manage(&finder);
    other.manage(weekly({}), 1);
    tvtest::captureStderr();
    EXPECT_TRUE(other.forecastBusyHour(7, at(6, 3, 15)).isNull());
    EXPECT_NE(tvtest::capturedStderr().find("|No DABH instance found for 7\n"), std::string::npos);

    // With Sunday as the first day, Wednesday 6 March falls in the week of Sunday 3 March.
    FirstDay sunday(7);
    EXPECT_TRUE(data.forecastBusyHour(7, at(6, 3, 15)).isNull());
}

TEST(BHDataManager, WithoutABusyHourManagerForecastsAreNullAndSilent) {
    BHDataManager data(BHDataManager::DABH);
    tvtest::captureStderr();
    EXPECT_TRUE(data.forecastBusyHour(7, at(6, 3, 15)).isNull());
    EXPECT_TRUE(data.forecastPABH(7, at(6, 3, 15), 3).isNull());
    EXPECT_TRUE(data.nHighBusyHour(at(4, 3, 0), 7, 1, 0, 1.0).isNull());
    EXPECT_EQ(data.getInstanceTimes(7), nullptr);
    // A DABH trend over no busy hours is empty instead of reading a missing manager.
    EXPECT_TRUE(data.forecastGrowth(0).isNull());
    EXPECT_EQ(data.forecastSamples(0), 0);
    EXPECT_EQ(tvtest::capturedStderr().find("No DABH"), std::string::npos);
}

TEST(BHDataManager, TheTrendIsBuiltOnceUntilTheTypeChanges) {
    bhgw::SelfFinder finder;
    BHDataManager data(BHDataManager::DABH);
    data.manage(&finder);
    // One point per week: 10 then 20, a growth of 10 per week.
    data.manage(weekly({{at(26, 2, 0), at(27, 2, 9), 10.0}, {at(4, 3, 0), at(5, 3, 9), 20.0}}), 1);
    EXPECT_DOUBLE_EQ(val(data.forecastGrowth(0)), 10.0);
    EXPECT_EQ(data.forecastSamples(0), 2);

    // New busy hours (10 then 40) do not change the built trend ...
    data.manage(weekly({{at(26, 2, 0), at(27, 2, 9), 10.0}, {at(4, 3, 0), at(5, 3, 9), 40.0}}), 1);
    EXPECT_DOUBLE_EQ(val(data.forecastGrowth(0)), 10.0);
    EXPECT_DOUBLE_EQ(val(data.forecastCorrelation(0)), 1.0);  // two points: a straight line
    // ... until the type is set again or the trend is computed anew.
    data.setDimensionType(BHDataManager::DABH);
    EXPECT_DOUBLE_EQ(val(data.forecastGrowth(0)), 30.0);
    data.manage(weekly({{at(26, 2, 0), at(27, 2, 9), 10.0}, {at(4, 3, 0), at(5, 3, 9), 15.0}}), 1);
    EXPECT_DOUBLE_EQ(val(data.forecastGrowth(0)), 30.0);
    data.computeTrend();
    EXPECT_DOUBLE_EQ(val(data.forecastGrowth(0)), 5.0);

    // A type outside 1 to 4: an empty trend.
    data.setDimensionType(BHDataManager::None);
    EXPECT_TRUE(data.forecastGrowth(0).isNull());
    EXPECT_EQ(data.forecastSamples(0), 0);
}

TEST(BHDataManager, ProjectedForecastsAndTrendsReadTheDataset) {
    FirstDay monday(1);
    auto dataset = std::make_unique<PABHDataset>(CvTimeAggregation(TimeAggHour));
    // Hour 10 of two weeks; the weekday values Monday .. Sunday.
    const auto week = [](double base) {
        PABHDataset::Weekdays w;
        for (int d = 0; d < 7; ++d) w[static_cast<size_t>(d)] = base + d;
        return w;
    };
    dataset->setHour(7, RWTime(RWDate(26, 2, 2024)), 10, week(1.0));
    dataset->setHour(7, RWTime(RWDate(4, 3, 2024)), 10, week(11.0));
    BHDataManager data(BHDataManager::PABH3);
    data.manage(dataset.release());
    // The 3 busiest weekdays of the week of Wednesday 6 March: 17, 16, 15.
    EXPECT_DOUBLE_EQ(val(data.forecastPABH(7, at(6, 3, 15), 3)), 16.0);
    EXPECT_DOUBLE_EQ(val(data.forecastPABH(7, at(6, 3, 15), 5)), 15.0);
    EXPECT_TRUE(data.forecastPABH(8, at(6, 3, 15), 3).isNull());
    // Weekly forecasts 6 then 16 (3 busiest) or 5 then 15 (5 busiest): 10 per week either way,
    // two points per series.
    EXPECT_EQ(data.forecastSamples(0), 2);
    EXPECT_DOUBLE_EQ(val(data.forecastGrowth(0)), 10.0);
    data.setDimensionType(BHDataManager::BDAV5);
    EXPECT_DOUBLE_EQ(val(data.forecastGrowth(0)), 10.0);
    EXPECT_EQ(data.forecastSamples(0), 2);
    // A new dataset replaces (and frees) the old one.
    data.manage(new PABHDataset(CvTimeAggregation(TimeAggHour)));
    EXPECT_TRUE(data.forecastPABH(7, at(6, 3, 15), 3).isNull());
}

TEST(BHDataManager, ManageWithoutDeleteHandsTheOldManagerBack) {
    FirstDay monday(1);
    bhgw::SelfFinder finder;
    BHDataManager data(BHDataManager::DABH);
    data.manage(&finder);
    std::unique_ptr<BHInstanceManager> first(weekly({{at(4, 3, 0), at(5, 3, 9), 3.0}}));
    data.manage(first.get(), 1);
    data.manage(weekly({{at(4, 3, 0), at(5, 3, 9), 8.0}}), 0);
    // The first manager is no longer the data manager's: still alive, and freed here.
    EXPECT_NE(data.bhInstanceManager(), first.get());
    EXPECT_EQ(first->instances(), 1);
    EXPECT_DOUBLE_EQ(val(data.forecastBusyHour(7, at(4, 3, 0))), 8.0);
    // The N-high manager answers nHighBusyHour.
    data.manageNHigh(weekly({{at(4, 3, 0), at(5, 3, 9), 6.0}}), 1);
    EXPECT_FALSE(data.nHighBusyHour(at(4, 3, 0), 7, 1, 0, 1.0).isNull());
    EXPECT_TRUE(data.nHighBusyHour(at(11, 3, 0), 7, 1, 0, 1.0).isNull());
}

}  // namespace
