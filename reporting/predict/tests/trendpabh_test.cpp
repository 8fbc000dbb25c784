// Trends (least squares per period, Pearson's correlation) and projected busy hours: the
// weekday means, the forecast of a week's busiest hour, the trend source of the forecasts and
// stored rows written by the collector and read back by the builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "predict/bhdata.h"
#include "predict/pabh.h"
#include "predict/trend.h"

namespace {

// Fixed series of points.
class Points : public DataTrendAccess {
  public:
    Points(std::vector<std::vector<double>> series, int period) : _series(std::move(series)), _period(period) {}
    int keys() override { return static_cast<int>(_series.size()); }
    int key(int i) override { return 100 + i; }
    void getData(int i, RWTValOrderedVector<DataTrendPair>& out) override {
        const RWTime start(RWDate(1, 3, 2024), 0);
        const auto& s = _series[static_cast<size_t>(i)];
        for (size_t k = 0; k < s.size(); ++k)
            out.append(DataTrendPair(static_cast<double>(start.seconds() + k * static_cast<unsigned long>(_period)), s[k]));
    }
    RWTime firstTime() override { return RWTime(0UL); }
    RWTime lastTime() override { return RWTime(0UL); }
    int secondsPerPeriod() override { return _period; }

  private:
    std::vector<std::vector<double>> _series;
    int _period;
};

TEST(DataTrend, SlopePerPeriodAndCorrelation) {
    // Reference values: Python's statistics.linear_regression(range(7), y).slope and
    // statistics.correlation(range(7), y).
    Points daily({{2, 4, 5, 4, 5, 7, 8}, {3}, {5, 5, 5}, {}}, 86400);
    DataTrend trend;
    EXPECT_EQ(trend.buildTrend(daily, LinearTrender(), PearsonCorrelator()), 4);
    EXPECT_EQ(trend.key(0), 100);
    EXPECT_NEAR(trend.b(0).value(), 0.8571428571428571, 1e-12);
    EXPECT_NEAR(trend.correlation(0).value(), 0.9258200997725514, 1e-12);
    EXPECT_EQ(trend.samples(0), 7);
    EXPECT_TRUE(trend.b(1).isNull());  // one point: no line
    EXPECT_TRUE(trend.correlation(1).isNull());
    EXPECT_NEAR(trend.b(2).value(), 0.0, 1e-12);  // a flat line, but no correlation
    EXPECT_TRUE(trend.correlation(2).isNull());
    EXPECT_EQ(trend.samples(3), 0);
    EXPECT_TRUE(trend.b(4).isNull());  // out of range
    // The same points by week: the slope is per week.
    Points weekly({{2, 4, 5, 4, 5, 7, 8}}, 7 * 86400);
    trend.buildTrend(weekly, LinearTrender(), PearsonCorrelator());
    EXPECT_NEAR(trend.b(0).value(), 0.8571428571428571, 1e-12);
}

struct PabhTest : ::testing::Test {
    PABHDataset dataset{CvTimeAggregation(TimeAggWeek)};
    RWTime first = dataset.weekStart(RWTime(RWDate(6, 3, 2024), 12));

    // Hourly samples of instance 7 over two weeks; 10:00 is the busiest hour, with a second
    // sample at 10:30 that the weekday mean takes in.
    static double value(int day, int hour) { return hour == 10 ? 50.0 + (day * 7) % 11 : hour + (day % 3); }
    void fill(BHBuilder& builder) {
        for (int day = 0; day < 14; ++day)
            for (int hour = 0; hour < 24; ++hour) {
                const RWTime t = first + static_cast<long>(day * 86400 + hour * 3600);
                builder.accumulate(BHData("7", "", t, t, value(day, hour), 0.0));
                if (hour == 10) builder.accumulate(BHData("7", "", t, t + 1800L, value(day, hour) + 4, 0.0));
            }
    }
    // The mean of the three largest weekday means of 10:00 in week w, computed here.
    static double expected(int w, int n) {
        std::vector<double> means;
        for (int d = 0; d < 7; ++d) {
            const double v = value(w * 7 + d, 10);
            means.push_back((v + v + 4) / 2);
        }
        std::sort(means.begin(), means.end(), std::greater<double>());
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += means[static_cast<size_t>(i)];
        return sum / n;
    }
};

TEST_F(PabhTest, ForecastOfTheBusiestHour) {
    PABHBuilder builder(&dataset, 7);
    fill(builder);
    dataset.compute();
    EXPECT_EQ(dataset.timeAggregation().type(), TimeAggWeek);
    EXPECT_EQ(dataset.busiestHour(7, first), 10);
    for (int w = 0; w < 2; ++w) {
        const RWTime week = first + static_cast<long>(w * 7 * 86400);
        EXPECT_DOUBLE_EQ(dataset.forecastPABH(7, week, 3).value(), expected(w, 3)) << w;
        // Any time of the week finds it.
        EXPECT_DOUBLE_EQ(dataset.forecastPABH(7, week + 3L * 86400 + 5, 3).value(), expected(w, 3));
        EXPECT_DOUBLE_EQ(dataset.forecastPABH(7, week, 7).value(), expected(w, 7));
    }
    EXPECT_TRUE(dataset.forecastPABH(8, first, 3).isNull());
    EXPECT_TRUE(dataset.forecastPABH(7, first - 7L * 86400, 3).isNull());
    EXPECT_TRUE(dataset.forecastPABH(7, first, 0).isNull());
    // Samples after compute add to the means again.
    builder.accumulate(BHData("7", "", first, first + 10L * 3600, 1000.0, 0.0));
    EXPECT_GT(dataset.forecastPABH(7, first, 3).value(), expected(0, 3));
}

TEST_F(PabhTest, TrendOfTheWeeklyForecasts) {
    BDAVBuilder builder(&dataset, 7);
    fill(builder);
    dataset.compute();
    PABHDataAccess access(&dataset, 3);
    ASSERT_EQ(access.keys(), 1);
    EXPECT_EQ(access.key(0), 7);
    EXPECT_EQ(access.firstTime(), first);
    EXPECT_EQ(access.lastTime(), first + 7L * 86400);
    DataTrend trend;
    trend.buildTrend(access, LinearTrender(), PearsonCorrelator());
    EXPECT_EQ(trend.samples(0), 2);
    EXPECT_NEAR(trend.b(0).value(), expected(1, 3) - expected(0, 3), 1e-9);
}

TEST_F(PabhTest, StoredRowsReadBackForecastTheSame) {
    PABHBuilder builder(&dataset, 7);
    fill(builder);
    dataset.compute();
    DataBuffer buffer(4096);
    PABHCollector collector(42, buffer);
    EXPECT_NE(collector.schema().index("rg_pabh_tmp"), RW_NPOS);
    dataset.collect(collector);
    EXPECT_EQ(collector.rows(), 2 * 24);

    PABHDataset back{CvTimeAggregation(TimeAggWeek)};
    PABHBuilder reader(&back, 7);
    const std::string text = buffer.toString().data();
    size_t pos = 0;
    int rows = 0;
    while ((pos = text.find("<![CDATA[", pos)) != std::string::npos) {
        pos += 9;
        const std::string line = text.substr(pos, text.find("]]>", pos) - pos);
        Tokenizer t(RWEString(line.c_str()), 0);
        EXPECT_EQ(std::string(t.next('|').data()), "42");
        const int instance = std::atoi(t.next('|').data());
        const RWTime tstamp = GetDate(t.next('|').data(), "%Y-%m-%d %H:%M:%S").time();
        reader.read(instance, tstamp, tstamp, t, '|');
        ++rows;
    }
    EXPECT_EQ(rows, 48);
    for (int w = 0; w < 2; ++w) {
        const RWTime week = first + static_cast<long>(w * 7 * 86400);
        EXPECT_DOUBLE_EQ(back.forecastPABH(7, week, 3).value(), dataset.forecastPABH(7, week, 3).value());
        EXPECT_DOUBLE_EQ(back.forecastPABH(7, week, 3).value(), expected(w, 3));
    }
}

TEST_F(PabhTest, ReadRefusesABadHourAndTakesEmptyValuesAsNone) {
    PABHBuilder reader(&dataset, 7);
    for (const char* bad : {"24|1|2|3|4|5|6|7", "x|1", "|1", "-1|1", "2.5|1", "23e30|1", "nan|1"}) {
        Tokenizer t(RWEString(bad), 0);
        EXPECT_THROW(reader.read(7, first, first, t, '|'), CvException) << bad;
    }
    Tokenizer t(RWEString("9|1||abc|4"), 0);
    reader.read(7, first, first, t, '|');
    const PABHDataset::Weekdays v = dataset.weekdayValues(7, first, 9);
    EXPECT_DOUBLE_EQ(v[0].value(), 1.0);
    EXPECT_TRUE(v[1].isNull());
    EXPECT_TRUE(v[2].isNull());
    EXPECT_DOUBLE_EQ(v[3].value(), 4.0);
    EXPECT_TRUE(v[6].isNull());  // fields missing at the end
    EXPECT_DOUBLE_EQ(dataset.forecastPABH(7, first, 3).value(), 2.5);  // fewer values than n
}

// Values at the ends of the double range: the mean stays finite (the difference of the two
// overflowed to minus infinity).
TEST_F(PabhTest, ForecastOfExtremeValuesStaysFinite) {
    PABHBuilder reader(&dataset, 7);
    Tokenizer t(RWEString("5|1e308|-1e308|1.7e308|-1.7e308"), 0);
    reader.read(7, first, first, t, '|');
    for (int n : {2, 3, 4}) {
        const DoubleValue f = dataset.forecastPABH(7, first, n);
        ASSERT_FALSE(f.isNull()) << n;
        EXPECT_TRUE(std::isfinite(f.value())) << n << ": " << f.value();
        EXPECT_LE(f.value(), 1.7e308) << n;
    }
    EXPECT_NEAR(dataset.forecastPABH(7, first, 4).value(), 0.0, 1e293);
}

}  // namespace
