#include "kitext/getdate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kitext/exception.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"
#include "testing/scratch.h"

namespace {

// A fixed zone, the trace output captured, and switches off unless a test sets them.
class Dates : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = RWZone::local(&zone_);
        CvLogStream::setstream(&log_);
    }
    void TearDown() override {
        CvLogStream::setstream(nullptr);
        RWZone::local(old_);
        for (const char* s : {"CV_TRACE_GETDATE", "CV_USE_BROKEN_DATECONVERT"})
            CvEnvironment(s).putEnv(nullptr);
    }
    static RWTime at(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0,
                     unsigned s = 0) {
        return RWTime(RWDate(d, mo, y), h, mi, s);
    }
    static std::string text(const RWDateTime& dt) {
        return dt.asString("%Y-%m-%d %H:%M:%S").data();
    }
    bool logged(const char* s) const { return log_.str().find(s) != std::string::npos; }

    RWZoneSimple zone_{-3600, "CET"};
    const RWZone* old_ = nullptr;
    std::ostringstream log_;
};

}  // namespace

TEST_F(Dates, GetDateWithFormatAndTheTwoDigitYearWindow) {
    const struct {
        const char* text;
        const char* format;
        RWTime expected;  // invalid: not read
    } cases[] = {
        {"2005-03-04", "%Y-%m-%d", at(2005, 3, 4)},
        {"05-03-04", "%Y-%m-%d", at(2005, 3, 4)},  // a two-digit year: the window
        {"99-03-04", "%Y-%m-%d", at(1999, 3, 4)},
        {"00-03-04", "%Y-%m-%d", at(2000, 3, 4)},
        {"68-12-31", "%Y-%m-%d", at(2068, 12, 31)},
        {"50-06-01", "%y-%m-%d", at(2050, 6, 1)},
        {"75-06-01", "%y-%m-%d", at(1975, 6, 1)},
        // Four-digit years are kept: only two-digit years are windowed.
        {"1930-01-01", "%Y-%m-%d", at(1930, 1, 1)},
        {"1950-06-01", "%Y-%m-%d", at(1950, 6, 1)},
        {"1968-12-31", "%Y-%m-%d", at(1968, 12, 31)},
        {"0850-01-01", "%Y-%m-%d", RWTime(0UL)},  // before the kit's first year
        {"1969-01-01", "%Y-%m-%d", at(1969, 1, 1)},
        {"1970-01-01", "%Y-%m-%d", at(1970, 1, 1)},
        {"2050-06-01 10:15:00", "%Y-%m-%d %H:%M:%S", at(2050, 6, 1, 10, 15)},  // past 2037
        {"04.03.2005", "%Y-%m-%d", RWTime(0UL)},
        {"", "%Y-%m-%d", RWTime(0UL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const GetDate d(c.text, c.format);
        EXPECT_EQ(d.isValid(), c.expected.isValid() ? 1 : 0);
        EXPECT_EQ(d.time(), c.expected);
    }
    EXPECT_EQ(GetDate(static_cast<const char*>(nullptr), "%Y").isValid(), 0);
    EXPECT_EQ(GetDate(at(2005, 3, 4, 12)).mktime(), 1109934000L);
}

// The strict reading refuses a day its month does not have; leap years as the calendar's.
TEST_F(Dates, StrictReadingRefusesImpossibleDays) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"2004/02/29 00:00:00", true},  {"2004/02/30 00:00:00", false}, {"2003/02/29 12:00:00", false},
                 {"2000/02/29 00:00:00", true},  {"2100/02/29 00:00:00", false}, {"2004/04/31 00:00:00", false},
                 {"2004/12/31 23:59:59", true},  {"2004/13/01 00:00:00", false}, {"yesterday", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const GetDate d = GetDate::strict(c.text, "%Y/%m/%d %H:%M:%S");
        EXPECT_EQ(d.isValid() != 0, c.valid);
        if (c.valid) {
            EXPECT_EQ(d.time().seconds(), GetDate(c.text, "%Y/%m/%d %H:%M:%S").time().seconds());
        }
    }
}

TEST_F(Dates, GetDateFreeFormKeepsTheTimeOfDay) {
    const tvtest::ScratchDir scratch;
    const std::string dir = scratch.str();
    const std::string templates = std::string(dir) + "/templates";
    std::ofstream(templates) << "%m/%d/%Y %H:%M:%S\n%Y-%m-%d %H:%M\n%d.%m.%Y %H\n";
    setenv("DATEMSK", templates.c_str(), 1);

    EXPECT_EQ(GetDate("03/04/2005").time(), at(2005, 3, 4));  // the locale's reader
    EXPECT_EQ(GetDate("4 Mar 2005").time(), at(2005, 3, 4));
    EXPECT_EQ(GetDate("03/04/2005 10:30:15").time(), at(2005, 3, 4, 10, 30, 15));
    EXPECT_EQ(GetDate("2005-03-04 10:30").time(), at(2005, 3, 4, 10, 30));
    EXPECT_EQ(GetDate("03/04/05", nullptr).time(), at(2005, 3, 4));
    // Four-digit years before 1969 stay where they are, whichever reader reads them.
    EXPECT_EQ(GetDate("06/01/1950").time(), at(1950, 6, 1));
    EXPECT_EQ(GetDate("01.06.1950 10").time(), at(1950, 6, 1, 10));
    EXPECT_EQ(GetDate("01.06.50 10").time(), at(2050, 6, 1, 10));

    CvEnvironment("CV_TRACE_GETDATE").putEnv("1");
    EXPECT_FALSE(GetDate("next tuesday").isValid());
    EXPECT_TRUE(logged("Error: RWTime unable to parse date - next tuesday"));
    EXPECT_TRUE(
        logged("Error: Failed to parse date: \"next tuesday\". There is no line in the "
               "template that matches the input."));
    EXPECT_FALSE(GetDate("").isValid());
    EXPECT_FALSE(GetDate(static_cast<const char*>(nullptr)).isValid());
    EXPECT_TRUE(logged("WARNING: Attempt to parse null date string"));
    EXPECT_FALSE(GetDate("x", "%Y").isValid());
    EXPECT_TRUE(logged("Error: strptime failed for conversion format - %Y; Date: x"));

    unsetenv("DATEMSK");
    // Without templates a date with a time is not read at all, rather than cut to midnight.
    EXPECT_FALSE(GetDate("03/04/2005 10:30:15").isValid());
    EXPECT_TRUE(logged("The DATEMSK environment variable is null or undefined."));
}

TEST_F(Dates, GetDateFromValues) {
    EXPECT_EQ(GetDate(RWDate(4, 3, 2005)).time(), at(2005, 3, 4));
    std::tm tm{};
    tm.tm_year = 105;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 9;
    tm.tm_isdst = -1;
    EXPECT_EQ(GetDate(&tm).time(), at(2005, 3, 4, 9));
    // A value keeps its year, as "1930-01-01" read with "%Y-%m-%d" does.
    EXPECT_EQ(GetDate(static_cast<long>(at(1930, 5, 1).seconds())).time(), at(1930, 5, 1));
    EXPECT_EQ(GetDate(at(1930, 5, 1)).date(), RWDate(1, 5, 1930));
    EXPECT_EQ(GetDate(RWDate(1, 5, 1930)).time(), at(1930, 5, 1));
    EXPECT_EQ(GetDate("1930-05-01", "%Y-%m-%d").time(), GetDate(at(1930, 5, 1)).time());
    // Asked for, the correction still moves an early year on by a century.
    GetDate windowed(at(1930, 5, 1));
    windowed.fixYear();
    EXPECT_EQ(windowed.time(), at(2030, 5, 1));
    GetDate copy(at(1930, 5, 1));
    copy = GetDate(at(2005, 1, 1));
    EXPECT_EQ(copy.time(), at(2005, 1, 1));
}

TEST_F(Dates, StrictReadersOfTheSystem) {
    const struct {
        const char* text;
        const char* expected;  // "": invalid
    } dates[] = {
        {"2005/03/04", "2005-03-04 00:00:00"},
        {"2005-03-04", "2005-03-04 00:00:00"},
        {"2005 03 04", "2005-03-04 00:00:00"},
        {"2005-13-45", ""},  // not normalised into 2006
        {"2005-02-29", ""},
        {"2004-02-29", "2004-02-29 00:00:00"},
        {"2005-00-10", ""},
        {"2005-03", ""},
    };
    for (const auto& c : dates) {
        SCOPED_TRACE(c.text);
        const RWDateTime dt = CvStringToDate::cv::date(c.text);
        EXPECT_EQ(dt.isValid() ? text(dt) : "", c.expected);
    }
    EXPECT_TRUE(logged("CvStringToDate::cv::date() Error"));
    EXPECT_TRUE(logged("2005-13-45"));

    const struct {
        const char* text;
        const char* expected;
    } datetimes[] = {
        {"2005-03-04 10:30:15.250", "2005-03-04 10:30:15"},
        {"2005-03-04 9", "2005-03-04 00:00:00"},  // a remainder of two characters is no time
        {"2005-03-04\t08:05", "2005-03-04 08:05:00"},
        {"2005-13-45 10:30:00", ""},
    };
    for (const auto& c : datetimes) {
        SCOPED_TRACE(c.text);
        const RWDateTime dt = CvStringToDate::cv::datetime(c.text);
        EXPECT_EQ(dt.isValid() ? text(dt) : "", c.expected);
    }
    const RWDateTime ms = CvStringToDate::cv::datetime("2005-03-04 10:30:15.250");
    EXPECT_EQ(ms.milliSecond(), 0u);

    // A time alone keeps its time of day.
    std::tm tm{};
    CvStringToDate::cv::time("10:30:15").extract(&tm);
    EXPECT_EQ(tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec, 103015);
    CvStringToDate::cv::datetime("10:30").extract(&tm);
    EXPECT_EQ(tm.tm_hour * 100 + tm.tm_min, 1030);
    RWDateTime untouched(at(2005, 1, 1, 1));
    EXPECT_FALSE(CvStringToDate::setTime24HR(untouched, "10"));
    EXPECT_EQ(untouched, RWDateTime(at(2005, 1, 1, 1)));
    EXPECT_FALSE(CvStringToDate::cv::time("10").isValid());
    EXPECT_TRUE(logged("CvStringToDate::cv::time() Error"));
}

TEST_F(Dates, AmbiguousDatesAndObviousErrors) {
    try {
        CvStringToDate::cv::date("04/03/2005");
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "setDateYYYYMMDD() Invalid year '04'");
    }
    CvEnvironment("CV_USE_BROKEN_DATECONVERT").putEnv("1");
    EXPECT_EQ(text(CvStringToDate::cv::date("04/03/2005")), "2005-04-03 00:00:00");
    EXPECT_TRUE(logged("ERROR: Ambiguous date '04/03/2005'.  Using format M/D/Y"));

    RWDateTime dt(RWDateTime::invalid);
    log_.str("");
    ASSERT_TRUE(CvStringToDate::setDateAll(dt, "05/13/14", "M/D/Y"));
    EXPECT_EQ(text(dt), "2014-05-13 00:00:00");
    EXPECT_TRUE(logged("ERROR: Ambiguous date '05/13/14'.  Using format M/D/Y"));
    log_.str("");
    ASSERT_TRUE(CvStringToDate::setDateAll(dt, "2014/05/13", "D/M/Y"));
    EXPECT_EQ(text(dt), "2014-05-13 00:00:00");
    ASSERT_TRUE(CvStringToDate::setDateAll(dt, "14/05/13", "Y-M-D"));
    EXPECT_EQ(text(dt), "2014-05-13 00:00:00");
    EXPECT_FALSE(logged("Ambiguous"));
    try {
        CvStringToDate::setDateAll(dt, "13/05/2014", "M/D/Y");
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Date format obviously incorrect for 13/05/2014");
    }
    // In range for the obvious check, but not a real day.
    dt = RWDateTime(at(2005, 1, 1));
    EXPECT_TRUE(CvStringToDate::setDateAll(dt, "02/30/2005", "M/D/Y"));
    EXPECT_FALSE(dt.isValid());
    EXPECT_FALSE(CvStringToDate::setDateAll(dt, "02/30", "M/D/Y"));
}

TEST_F(Dates, KitReadersFirstThenTheSystemsOwn) {
    EXPECT_EQ(text(CvStringToDate::rwe::date("4 Mar 2005")), "2005-03-04 00:00:00");
    EXPECT_EQ(text(CvStringToDate::rwe::date("2005-03-04")), "2005-03-04 00:00:00");
    EXPECT_EQ(text(CvStringToDate::rwe::datetime("03/04/2005 10:30:15")), "2005-03-04 10:30:15");
    EXPECT_EQ(text(CvStringToDate::rwe::datetime("2005-03-04 10:30:15")), "2005-03-04 10:30:15");
    std::tm tm{};
    CvStringToDate::rwe::time("10:30:15.5").extract(&tm);
    EXPECT_EQ(tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec, 103015);
    EXPECT_FALSE(CvStringToDate::rwe::date("yesterday").isValid());
    EXPECT_TRUE(logged("CvStringToDate::rwe::date() Error"));
}

TEST_F(Dates, SettersKeepTheOtherHalf) {
    RWDateTime dt(RWDate(4, 3, 2005), 10, 30, 15, 250);
    std::tm date{};
    date.tm_year = 106;
    date.tm_mon = 0;
    date.tm_mday = 2;
    CvStringToDate::setDateFromTm(dt, &date);
    EXPECT_EQ(text(dt), "2006-01-02 10:30:15");
    EXPECT_EQ(dt.milliSecond(), 250u);
    std::tm time{};
    time.tm_hour = 7;
    CvStringToDate::setTimeFromTm(dt, &time);
    EXPECT_EQ(text(dt), "2006-01-02 07:00:00");
    EXPECT_EQ(dt.milliSecond(), 0u);
    EXPECT_EQ(CvStringToDate::printTm(&time), "TM: 106 0 2 7 0 0 0 0");
}

TEST_F(Dates, TimeIoReadsOneFormAndStaysInvalidOtherwise) {
    const RWETimeIO io("2005-03-04 10:30:15", RWZone::utc());
    EXPECT_EQ(io.time(), RWTime(RWDate(4, 3, 2005), 10, 30, 15, RWZone::utc()));
    EXPECT_EQ(RWEString(io), "2005-03-04 10:30:15");
    EXPECT_EQ(RWETimeIO("05-03-04 10:30:15", RWZone::utc()).time().asString("%Y", RWZone::utc()),
              "1905");
    EXPECT_FALSE(RWETimeIO("not a time", RWZone::utc()).time().isValid());
    EXPECT_EQ(RWEString(RWETimeIO(at(2005, 3, 4, 12), zone_)), "2005-03-04 12:00:00");
}

// Years outside the kit's date range (1 to 9999), however many digits they have, make the
// text invalid: the readers' own failure answer, never a wrapped-around date.
TEST_F(Dates, YearsOutsideTheDateRangeAreInvalid) {
    const struct {
        const char* text;
        const char* expected;  // "": invalid
    } dates[] = {
        {"9999-12-31", "9999-12-31 00:00:00"},
        {"10000-01-01", ""},
        {"555555555/4/4", ""},
        {"2588808881/1/1", ""},
        {"99999999999999999999/1/1", ""},
    };
    for (const auto& c : dates) {
        SCOPED_TRACE(c.text);
        const RWDateTime date = CvStringToDate::cv::date(c.text);
        EXPECT_EQ(date.isValid() ? text(date) : "", c.expected);
        const RWDateTime datetime = CvStringToDate::cv::datetime(std::string(c.text) + " 10:00");
        EXPECT_EQ(datetime.isValid(), date.isValid());
    }
    RWDateTime dt(RWDateTime::invalid);
    EXPECT_TRUE(CvStringToDate::setDateAll(dt, "4/4/555555555", "M/D/Y"));
    EXPECT_FALSE(dt.isValid());
    EXPECT_TRUE(CvStringToDate::setDateAll(dt, "99999999999999/4/4", "Y/M/D"));
    EXPECT_FALSE(dt.isValid());
    // Hours far beyond their range normalise into years no date can have.
    EXPECT_FALSE(CvStringToDate::cv::time("888888820:35:04").isValid());
    EXPECT_TRUE(logged("CvStringToDate::cv::date() Error"));
}
