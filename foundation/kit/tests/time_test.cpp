#include "kit/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Every test runs in a fixed zone one hour east of UTC, so that the results do not
// depend on the machine's TZ.
class KitTime : public ::testing::Test {
  protected:
    void SetUp() override { old_ = RWZone::local(&cet_); }
    void TearDown() override { RWZone::local(old_); }
    RWZoneSimple cet_{-3600, "CET"};
    const RWZone* old_ = nullptr;
};

}  // namespace

TEST_F(KitTime, DayNumbersWeekdaysAndEpochs) {
    struct Case {
        unsigned d, m, y;
        unsigned long jdn;
        unsigned weekDay;
        unsigned dayOfYear;
    };
    const Case cases[] = {
        {1, 1, 1970, 2440588, 4, 1},    // Thursday
        {1, 1, 1901, 2415386, 2, 1},    // Tuesday: the kit time's epoch
        {29, 2, 2000, 2451604, 2, 60},  // leap day of a 400-year
        {9, 3, 2005, 2453439, 3, 68},   // Wednesday
        {31, 12, 2024, 2460676, 2, 366}, {7, 2, 2106, 2490298, 7, 38},  // beyond the 32-bit end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        const RWDate d(c.d, c.m, c.y);
        EXPECT_EQ(d.julian(), c.jdn);
        EXPECT_EQ(d.weekDay(), c.weekDay);
        EXPECT_EQ(d.day(), c.dayOfYear);
        EXPECT_EQ(d.dayOfMonth(), c.d);
        EXPECT_EQ(d.month(), c.m);
        EXPECT_EQ(d.year(), c.y);
        EXPECT_EQ(RWDate(d.julian()), d);
    }
    for (auto bad : {RWDate(29, 2, 1900), RWDate(31, 4, 2005), RWDate(0, 1, 2005),
                     RWDate(1, 13, 2005), RWDate(1, 0, 2005)})
        EXPECT_FALSE(bad.isValid());
}

TEST_F(KitTime, SecondsCountFrom1901InSixtyFourBits) {
    const RWTime epoch(RWDate(1, 1, 1901), 0, 0, 0, RWZone::utc());
    EXPECT_EQ(epoch.seconds(), 0UL);  // the instant itself is the invalid value
    EXPECT_EQ(RWTime(RWDate(1, 1, 1970), 0, 0, 0, RWZone::utc()).seconds(), 2177452800UL);
    const RWTime end32(RWDate(6, 2, 2037), 6, 28, 15, RWZone::utc());
    EXPECT_EQ(end32.seconds(), 4294967295UL);
    const RWTime after = end32 + 1L;
    EXPECT_EQ(after.seconds(), 4294967296UL);
    EXPECT_EQ(after.asString("%Y-%m-%d %H:%M:%S", RWZone::utc()), "2037-02-06 06:28:16");
    EXPECT_EQ(RWDate(RWTime(RWDate(1, 6, 2100), 12)).year(), 2100u);
    EXPECT_FALSE(RWTime::fromPosix(-2177452801LL).isValid());
    EXPECT_EQ(RWTime::fromPosix(0).seconds(), RWTime::posixOffset);
}

TEST_F(KitTime, LocalConversionsUseTheInstalledZone) {
    const RWTime t(RWDate(9, 3, 2005), 14, 37, 12);  // CET
    EXPECT_EQ(t.posix(), 1110375432);                // 13:37:12 UTC
    EXPECT_EQ(t.hour(), 14u);
    EXPECT_EQ(t.hour(RWZone::utc()), 13u);
    EXPECT_EQ(t.minute(), 37u);
    EXPECT_EQ(t.second(), 12u);
    // Just after midnight local is still the previous day in UTC.
    const RWTime midnight(RWDate(1, 1, 2024), 0, 30);
    EXPECT_EQ(RWDate(midnight), RWDate(1, 1, 2024));
    EXPECT_EQ(RWDate(midnight, RWZone::utc()), RWDate(31, 12, 2023));
    // Fields beyond their range carry over.
    EXPECT_EQ(RWTime(RWDate(31, 12, 2023), 24, 0, 0), RWTime(RWDate(1, 1, 2024), 0));
    EXPECT_FALSE(RWTime(RWDate(0UL), 10).isValid());
}

TEST_F(KitTime, TextsInTheLocale) {
    const RWTime t(RWDate(7, 3, 2004), 14, 5, 9);
    EXPECT_EQ(t.asString(), "03/07/04 14:05:09");
    EXPECT_EQ(t.asString('x'), "03/07/04");
    EXPECT_EQ(t.asString("%A %d %B %Y"), "Sunday 07 March 2004");
    EXPECT_EQ(t.asString(""), "");
    EXPECT_EQ(RWTime(0UL).asString(), "");
    EXPECT_EQ(RWDate(5, 3, 2024).asString(".%Y.%m.%d"), ".2024.03.05");
}

TEST_F(KitTime, DateReaderReadsWholeTextsOnly) {
    struct Case {
        const char* text;
        unsigned long jdn;  // 0: not read
    };
    const unsigned long mar4 = RWDate(4, 3, 2005).julian();
    const Case cases[] = {
        {"03/04/2005", mar4},
        {"03/04/05", mar4},
        {" 03/04/05 ", mar4},
        {"04 Mar 2005", mar4},
        {"04 march 2005", mar4},
        {"MAR 04 2005", mar4},
        {"March 4, 2005", mar4},
        {"Friday 04 March 2005", mar4},
        {"01/01/69", RWDate(1, 1, 1969).julian()},
        {"12/31/68", RWDate(31, 12, 2068).julian()},
        {"2005/03/04", 0},  // year first is left to the callers
        {"2005-03-04", 0},
        {"03/04/2005 10:30:00", 0},  // a time is not dropped silently
        {"02/30/2005", 0},
        {"13/01/2005", 0},
        {"30 Feb 2005", 0},
        {"03/04/205", 0},
        {"", 0},
        {"today", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RWDate(RWCString(c.text)).julian(), c.jdn);
    }
}

TEST_F(KitTime, TimeReaderReadsTwentyFourAndTwelveHourTimes) {
    struct Case {
        const char* text;
        int seconds;  // of the day; -1: not read
    };
    const Case cases[] = {
        {"10:30", 37800},   {"10:30:15", 37815}, {" 7:05 ", 25500}, {"3pm", 54000},
        {"3 PM", 54000},    {"11:30am", 41400},  {"12am", 0},       {"12:00:05 pm", 43205},
        {"12:59 AM", 3540}, {"13pm", -1},        {"0am", -1},       {"3", -1},
        {"3p", -1},         {"3pmx", -1},        {"24:00", -1},     {"10:3", -1},
        {"", -1},           {"pm", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::tm tm{};
        const bool read = RWLocale::global().stringToTime(c.text, &tm);
        EXPECT_EQ(read, c.seconds >= 0);
        if (read) {
            EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, c.seconds);
        }
    }
}

TEST_F(KitTime, DateTimeStatesAndReaders) {
    EXPECT_TRUE(RWDateTime().isNull());
    EXPECT_FALSE(RWDateTime().isValid());
    EXPECT_FALSE(RWDateTime(RWDateTime::invalid).isNull());
    EXPECT_FALSE(RWDateTime(RWDateTime::invalid).isValid());
    EXPECT_FALSE(RWDateTime(RWTime(0UL)).isValid());

    const RWDateTime both("03/04/2005 10:30:15", RWDateTime::setBoth);
    ASSERT_TRUE(both.isValid());
    EXPECT_EQ(both.toRWTime(), RWTime(RWDate(4, 3, 2005), 10, 30, 15));
    EXPECT_EQ(both.asString("%Y-%m-%dT%H:%M:%S"), "2005-03-04T10:30:15");
    EXPECT_FALSE(RWDateTime("03/04/2005", RWDateTime::setBoth).isValid());
    EXPECT_FALSE(RWDateTime("10:30", RWDateTime::setDate).isValid());

    const RWDateTime time("10:30", RWDateTime::setTime);
    ASSERT_TRUE(time.isValid());
    std::tm tm{};
    time.extract(&tm);
    EXPECT_EQ(tm.tm_hour, 10);
    EXPECT_EQ(tm.tm_min, 30);
    EXPECT_FALSE(RWDateTime("24:00:00", RWDateTime::setTime).isValid());

    // Milliseconds, and instants before 1901 that the date-time can hold.
    const RWDateTime ms(RWDate(4, 3, 2005), 10, 30, 15, 250);
    EXPECT_EQ(ms.milliSecond(), 250u);
    EXPECT_EQ(ms.toRWTime(), both.toRWTime());
    const RWDateTime old(RWDate(31, 12, 1899), 10, 0, 0, 0);
    ASSERT_TRUE(old.isValid());
    EXPECT_EQ(old.asString("%Y-%m-%d %H"), "1899-12-31 10");
    EXPECT_FALSE(old.toRWTime().isValid());
}

TEST_F(KitTime, InjectedClockDrivesNow) {
    const RWClockFunc old = rwSetClock([]() -> int64_t { return 1110375432LL * 1000000 + 5; });
    EXPECT_EQ(RWTime::now().posix(), 1110375432);
    EXPECT_EQ(RWDate::now(), RWDate(9, 3, 2005));
    EXPECT_EQ(RWTime(), RWTime::now());
    rwSetClock(old);
    EXPECT_GT(RWTime::now().posix(), 1600000000);
}

TEST(KitZone, OperatingSystemZoneFollowsTz) {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    const RWZone& os = RWZone::os();
    EXPECT_EQ(os.timeZoneOffset(), -3600);
    EXPECT_EQ(os.altZoneOffset(), -7200);
    EXPECT_TRUE(os.daylightObserved());
    EXPECT_EQ(os.timeZoneName(), "CET");
    EXPECT_EQ(os.altZoneName(), "CEST");
    EXPECT_EQ(RWTime(RWDate(1, 7, 2005), 12, 0, 0, os).hour(RWZone::utc()), 10u);
    EXPECT_EQ(RWTime(RWDate(1, 1, 2005), 12, 0, 0, os).hour(RWZone::utc()), 11u);
}

TEST(KitLocale, GlobalLocaleCanBeReplaced) {
    RWLocaleSnapshot c("C");
    EXPECT_EQ(c.timeLocaleName(), "C");
    RWLocaleSnapshot unknown("xx_NOWHERE");
    EXPECT_EQ(unknown.timeLocaleName(), "C");
    const RWLocale* old = RWLocale::global(&c);
    EXPECT_EQ(&RWLocale::global(), &c);
    EXPECT_EQ(RWLocale::global(old), &c);
    EXPECT_EQ(&RWLocale::global(), old);
}

TEST_F(KitTime, PreviousWeekday) {
    const RWDate tuesday(10, 4, 2007);
    ASSERT_EQ(tuesday.weekDay(), 2u);
    struct Case {
        unsigned weekday;
        RWDate expected;
    };
    const Case cases[] = {
        {2, RWDate(3, 4, 2007)},  // its own weekday: a week back
        {1, RWDate(9, 4, 2007)},  // the day before
        {3, RWDate(4, 4, 2007)},  // six days back
        {7, RWDate(8, 4, 2007)},
        {0, RWDate(0UL)},
        {8, RWDate(0UL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weekday);
        EXPECT_EQ(tuesday.previous(c.weekday), c.expected);
    }
    EXPECT_EQ(tuesday.previous(2).previous(2), RWDate(27, 3, 2007));
    EXPECT_FALSE(RWDate(0UL).previous(2).isValid());
}

namespace {

// Runs under another TZ, restoring the one before.
class ZoneScope {
  public:
    explicit ZoneScope(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

}  // namespace

// The operating system zone's conversions give what mktime and localtime_r give, on
// ordinary days and on days with a change of offset (a gap, a repeated hour, a change of
// half an hour, one at midnight), in several zones and after a change of TZ.
TEST(OsZone, ConversionsAgreeWithTheCLibraryAroundChangesOfOffset) {
    const RWZone& os = RWZone::os();
    for (const char* tz : {"Europe/Berlin", "America/Chicago", "Australia/Lord_Howe", "America/Havana",
                           "Asia/Kolkata", "UTC", "Europe/Berlin"}) {
        ZoneScope zone(tz);
        // 2024: Chicago and Havana change on 10 March and 3 November, Berlin on 31 March and
        // 27 October, Lord Howe on 7 April and 6 October.
        for (const int yday : {68, 69, 70, 89, 90, 91, 97, 98, 200, 279, 280, 300, 301, 307, 308, 309}) {
            std::tm start{};
            start.tm_year = 124;
            start.tm_mon = 0;
            start.tm_mday = 1 + yday;
            start.tm_isdst = -1;
            const time_t first = mktime(&start) - 3 * 3600;
            for (time_t t = first; t < first + 30 * 3600; t += 433) {
                std::tm expected{};
                localtime_r(&t, &expected);
                std::tm wall = expected;
                wall.tm_isdst = -1;
                std::tm copy = wall;
                const time_t reference = mktime(&copy);
                EXPECT_EQ(os.toPosix(wall), static_cast<int64_t>(reference)) << tz << " " << t;
                std::tm local{};
                os.toLocal(t, local);
                EXPECT_EQ(local.tm_year, expected.tm_year) << tz << " " << t;
                EXPECT_EQ(local.tm_yday, expected.tm_yday) << tz << " " << t;
                EXPECT_EQ(local.tm_mon * 100 + local.tm_mday, expected.tm_mon * 100 + expected.tm_mday);
                EXPECT_EQ(local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec,
                          expected.tm_hour * 10000 + expected.tm_min * 100 + expected.tm_sec)
                    << tz << " " << t;
                EXPECT_EQ(local.tm_wday, expected.tm_wday);
                EXPECT_EQ(local.tm_isdst, expected.tm_isdst) << tz << " " << t;
                EXPECT_EQ(local.tm_gmtoff, expected.tm_gmtoff) << tz << " " << t;
                EXPECT_STREQ(local.tm_zone, expected.tm_zone) << tz << " " << t;
            }
        }
    }
}

// Formats of numeric fields only are written as strftime writes them; others go to it.
TEST(RWLocale, NumericFormatsAreWrittenAsStrftimeWritesThem) {
    const RWLocale& locale = RWLocale::global();
    struct Case {
        int year, month, day, hour, minute, second;
    };
    for (const Case c : {Case{2024, 3, 31, 2, 30, 0}, Case{1999, 12, 31, 23, 59, 60}, Case{999, 1, 1, 0, 0, 0},
                         Case{10000, 6, 9, 9, 5, 7}, Case{1000, 10, 10, 10, 10, 10}}) {
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        for (const char* format : {"%Y/%m/%d %H:%M:%S", "%d.%m.%Y", "%H%M%S", "x%Yy", "%Y-%m-%dT%H:%M:%S%z",
                                   "%%Y %m", "%a %d", "%Y%"}) {
            char expected[128];
            const size_t n = strftime(expected, sizeof expected, format, &tm);
            EXPECT_EQ(std::string(locale.asString(&tm, format).data()), std::string(expected, n))
                << format << " " << c.year;
        }
    }
}
