#include "kit/time.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
