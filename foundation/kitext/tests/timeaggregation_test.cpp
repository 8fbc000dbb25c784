#include "kitext/timeaggregation.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/rwelocale.h"
#include "tracelog/logstream.h"

namespace {

class TimeAggregation : public ::testing::Test {
  protected:
    void SetUp() override { old_ = RWZone::local(&zone_); }
    void TearDown() override { RWZone::local(old_); }
    static RWTime at(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0,
                     unsigned s = 0) {
        return RWTime(RWDate(d, mo, y), h, mi, s);
    }
    RWZoneSimple zone_{-3600, "CET"};
    const RWZone* old_ = nullptr;
};

}  // namespace

TEST_F(TimeAggregation, TruncatesToEveryLevelUnderBothStartsOfWeek) {
    const RWTime t = at(2005, 3, 9, 14, 37, 12);  // a Wednesday
    struct Case {
        TimeAggregationType level;
        RWTime sunday;  // weeks starting on Sunday (7)
        RWTime monday;  // weeks starting on Monday (1)
    };
    const Case cases[] = {
        {TimeAggAllHours, at(1970, 1, 1), at(1970, 1, 1)},
        {TimeAggOneMinute, at(2005, 3, 9, 14, 37), at(2005, 3, 9, 14, 37)},
        {TimeAggTwoMinute, at(2005, 3, 9, 14, 36), at(2005, 3, 9, 14, 36)},
        {TimeAggFiveMinute, at(2005, 3, 9, 14, 35), at(2005, 3, 9, 14, 35)},
        {TimeAggTenMinute, at(2005, 3, 9, 14, 30), at(2005, 3, 9, 14, 30)},
        {TimeAggFifteenMinute, at(2005, 3, 9, 14, 30), at(2005, 3, 9, 14, 30)},
        {TimeAggHalfHour, at(2005, 3, 9, 14, 30), at(2005, 3, 9, 14, 30)},
        {TimeAggHour, at(2005, 3, 9, 14), at(2005, 3, 9, 14)},
        {TimeAggDay, at(2005, 3, 9), at(2005, 3, 9)},
        {TimeAggMonth, at(2005, 3, 1), at(2005, 3, 1)},
        {TimeAggMonthHour, at(2005, 3, 1, 14), at(2005, 3, 1, 14)},
        {TimeAggWeek, at(2005, 3, 6), at(2005, 3, 7)},
        {TimeAggWeekHour, at(2005, 3, 6, 14), at(2005, 3, 7, 14)},
        {TimeAggYear, at(2005, 1, 2), at(2005, 1, 3)},
        {TimeAggNone, t, t},
    };
    for (const auto& c : cases) {
        const CvTimeAggregation level(c.level);
        SCOPED_TRACE(level.aggregationDesc());
        EXPECT_EQ(level.truncate(t, 7).asString("%Y-%m-%d %H:%M:%S"),
                  c.sunday.asString("%Y-%m-%d %H:%M:%S"));
        EXPECT_EQ(level.truncate(t, 1).asString("%Y-%m-%d %H:%M:%S"),
                  c.monday.asString("%Y-%m-%d %H:%M:%S"));
    }
}

TEST_F(TimeAggregation, WeekYearStartsBeforeFirstOfJanuary) {
    const CvTimeAggregation year(TimeAggYear);
    struct Case {
        RWTime t;
        int startOfWeek;
        RWTime start;
    };
    const Case cases[] = {
        {at(2005, 1, 1, 12), 7, at(2003, 12, 28)},
        {at(2005, 1, 1, 12), 1, at(2003, 12, 29)},
        {at(2008, 12, 30, 8), 7, at(2008, 12, 28)},
        {at(2008, 12, 30, 8), 1, at(2008, 12, 29)},
        {at(2005, 1, 2), 7, at(2005, 1, 2)},  // the start itself
        {at(2005, 1, 1, 23, 59, 59), 7, at(2003, 12, 28)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t.asString());
        EXPECT_EQ(year.truncate(c.t, c.startOfWeek), c.start);
    }
}

TEST_F(TimeAggregation, DefaultStartOfWeekAndFirstDayOfWeek) {
    const CvTimeAggregation week(TimeAggWeek);
    EXPECT_EQ(week.truncate(at(2005, 3, 6, 10)), at(2005, 3, 6));  // Sunday stays
    RWEDate::setStartOfWeek(1);
    EXPECT_EQ(week.truncate(at(2005, 3, 6, 10)), at(2005, 2, 28));
    EXPECT_EQ(week.truncate(at(2005, 3, 7, 10)), at(2005, 3, 7));
    RWEDate::setStartOfWeek(7);
}

TEST_F(TimeAggregation, InvalidTimesAndUnknownLevelsAreTraced) {
    std::ostringstream log;
    CvLogStream::setstream(&log);
    const RWTime invalid(0UL);
    EXPECT_FALSE(CvTimeAggregation(TimeAggHour).truncate(invalid).isValid());
    const RWTime t = at(2005, 3, 9, 14, 37, 12);
    EXPECT_EQ(CvTimeAggregation(static_cast<TimeAggregationType>('Z')).truncate(t), t);
    CvLogStream::setstream(nullptr);
    EXPECT_NE(log.str().find("Error: Invalid date conversion. date= "), std::string::npos);
    EXPECT_NE(log.str().find("Error: Invalid date truncation."), std::string::npos);
    EXPECT_NE(log.str().find("Aggregation: Hour"), std::string::npos);
    EXPECT_NE(log.str().find("default = 03/09/05 14:37:12"), std::string::npos);
}

TEST(TimeAggregationNames, FromStringReadsDescriptionsAndWords) {
    const struct {
        const char* text;
        char level;
    } cases[] = {
        {"All Hours", 'A'},      {"Two Minute", 'B'},   {"Day", 'D'},
        {"Five Minute", 'F'},    {"Hour", 'H'},         {"Month", 'M'},
        {"None", 'N'},           {"One Minute", 'O'},   {"Half-Hour", 'P'},
        {"Fifteen Minute", 'Q'}, {"Ten Minute", 'T'},   {"Week-Hour", 'U'},
        {"Month-Hour", 'V'},     {"Week", 'W'},         {"Year", 'Y'},
        {"Unknown", 'N'},        {"HOURLY", 'H'},       {"", 'N'},
        {"daily", 'N'},          {"45 minute", 'F'},    {"30 minute", 'P'},
        {"thirty MINUTE", 'P'},  {"quarter hour", 'Q'}, {"half hour", 'P'},
        {"quarterly", 'Q'},      {"weekly", 'W'},       {"monthly", 'M'},
        {"yearly", 'Y'},         {"per minute", 'O'},   {"2 minute", 'B'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CvTimeAggregation::fromString(c.text), static_cast<TimeAggregationType>(c.level));
    }
}

TEST(TimeAggregationNames, FromSecondsAndDescriptions) {
    const struct {
        int seconds;
        char level;
    } cases[] = {{60, 'O'},   {120, 'B'},  {300, 'F'},   {600, 'T'}, {900, 'Q'},
                 {1800, 'P'}, {3600, 'H'}, {86400, 'N'}, {0, 'N'},   {-60, 'N'}};
    for (const auto& c : cases)
        EXPECT_EQ(CvTimeAggregation::fromSeconds(c.seconds),
                  static_cast<TimeAggregationType>(c.level));

    const CvTimeAggregation hour(TimeAggHour);
    EXPECT_EQ(hour.toString(), "H");
    EXPECT_STREQ(hour.aggregationDesc(), "Hour");
    EXPECT_EQ(hour.aggrSeconds(), 3600);
    const CvTimeAggregation unknown(static_cast<TimeAggregationType>('Z'));
    EXPECT_STREQ(unknown.aggregationDesc(), "Unknown");
    EXPECT_EQ(unknown.maxSeconds(), 0);
    EXPECT_EQ(unknown.oracleDateFormat(), "'Unrecognized Frequency'");

    const CvTimeAggregation month(TimeAggMonth);
    EXPECT_EQ(month.actualDays(RWDate(10, 2, 2004)), 29);
    EXPECT_EQ(month.actualDays(RWDate(10, 2, 2005)), 28);
    EXPECT_EQ(month.maxDays(), 31);
    EXPECT_EQ(CvTimeAggregation(TimeAggYear).actualDays(RWDate(1, 6, 2004)), 366);
    EXPECT_EQ(CvTimeAggregation(TimeAggYear).maxSeconds(), 31622400);
    EXPECT_EQ(CvTimeAggregation(TimeAggWeek).actualDays(RWDate(1, 6, 2004)), 7);
    EXPECT_EQ(CvTimeAggregation(TimeAggHour).actualDays(RWDate(1, 6, 2004)), 0);
}

TEST(TimeAggregationSql, ToCharTakesOnlyIdentifierColumns) {
    EXPECT_EQ(CvTimeAggregation(TimeAggFiveMinute).oracleToChar("f.start_time"),
              "to_char(f.start_time, 'YYYY-MM-DD HH24:MI')");
    EXPECT_EQ(CvTimeAggregation(TimeAggWeek).oracleToChar("ts"),
              "to_char(ts + interval '1 day', 'IYYY-IW')");
    EXPECT_EQ(CvTimeAggregation(TimeAggYear).oracleToChar("ts"), "to_char(ts, 'YYYY')");
    EXPECT_EQ(CvTimeAggregation(TimeAggNone).oracleToChar("ts"),
              "to_char(ts, 'YYYY-MM-DD HH24:MI:SS')");
    for (const char* bad : {"", "ts)", "ts, 'x'); drop table t; --", "a b", "ts+1", "\"ts\""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CvTimeAggregation(TimeAggDay).oracleToChar(bad), CvException);
    }
}
