// The date and time functions and their text conversions, in a local zone one hour east
// of UTC (the kit's local zone and TZ both pinned to it).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "calltest.h"
#include "formula/timefunctions.h"
#include "formulatest.h"

using ctest::Call;
using ctest::expectValues;
using ctest::null;
using ftest::Dt;
using ftest::I;
using ftest::run;
using ftest::S;
using ftest::show;
using ftest::Tm;

namespace {
class DateTime : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz) oldTz_ = tz;
        setenv("TZ", "CET-1", 1);
        tzset();
        oldZone_ = RWZone::local(&zone_);
    }
    void TearDown() override {
        RWZone::local(oldZone_);
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A time given in UTC.
    static CvValue utc(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
        return CvValue(new CvExpTimeAttr(RWTime(RWDate(d, mo, y), h, mi, 0, RWZone::utc())));
    }

  private:
    RWZoneSimple zone_{-3600, "CET"};
    const RWZone* oldZone_ = nullptr;
    bool hadTz_ = false;
    std::string oldTz_;
};
}  // namespace

TEST_F(DateTime, CalendarParts) {
    expectValues({
        {"weekDay(2004/02/29)", "INT 7"},
        {"weekDay(2004/03/01)", "INT 1"},
        {"weekDayName(2004/02/29)", "STRING Sunday"},
        {"monthName(2004/02/29)", "STRING February"},
        {"dayOfYear(2004/12/31)", "INT 366"},
        {"dayOfYear(2005/12/31)", "INT 365"},
        {"dayOfMonth(2004/02/29)", "INT 29"},
        {"isLeapYear(1900/06/01)", "INT 0"},
        {"isLeapYear(2000/06/01)", "INT 1"},
        {"month(2004/02/29 23:59:59)", "INT 2"},
        {"year(2004/02/29)", "INT 2004"},
        {"validDate(2004/02/29)", "INT 1"},
        {"validDate(nullDate())", "INT 0"},
        {"month(nullDate())", "null"},
        {"weekDayName(nullTime())", "null"},
        {"getTimeFromDate(2004/03/03)", show(Tm(2004, 3, 3, 0, 0, 0))},
        {"getTimeFromDate(2004/03/03 14:37:05)", show(Tm(2004, 3, 3, 0, 0, 0))},
        {"firstDayOfMonth(2004/07/04, 3)", "INT 61"},
        {"firstDayOfMonth(2005/07/04, 3)", "INT 60"},
        {"firstDayOfMonth(2005/02/15)", "INT 32"},
        {"firstDayOfMonth(2005/02/15, 13)", "null"},
        {"firstDayOfMonth(2005/02/15, nullInt())", "null"},
        // 2004/03/03 is a Wednesday.
        {"nextDate(2004/03/03, 3)", show(Dt(2004, 3, 10))},
        {"previousDate(2004/03/03, 3)", show(Dt(2004, 2, 25))},
        {"nextDate(2004/03/03, 4)", show(Dt(2004, 3, 4))},
        {"previousDate(2004/03/03, 4)", show(Dt(2004, 2, 26))},
        {"nextDate(2004/03/03 23:00:00, 7)", show(Dt(2004, 3, 7))},
        {"nextDate(2004/03/03, 0)", "null"},
        {"previousDate(2004/03/03, 8)", "null"},
    });
}

// A moment late on 31 December in UTC is already 1 January here.
TEST_F(DateTime, TimeArgumentsReadAsTheirLocalDate) {
    const CvValue newYear = utc(2004, 12, 31, 23, 30);
    for (const auto& [function, value] : {std::pair{"year", "INT 2005"},
                                          {"month", "INT 1"},
                                          {"dayOfYear", "INT 1"},
                                          {"dayOfMonth", "INT 1"}}) {
        Call call(function, {TIME});
        EXPECT_EQ(call({newYear}), value) << function;
    }
    Call text("dateToString", {TIME, STRING});
    EXPECT_EQ(text({newYear, S("%Y-%m-%d")}), "STRING 2005-01-01");
    Call date("getDateFromTime", {TIME});
    EXPECT_EQ(date({newYear}), show(Dt(2005, 1, 1)));
}

TEST_F(DateTime, ArgumentChecks) {
    expectValues({
        {"month(\"x\")",
         "Argument Type Mismatch: Function month(). DATE or TIME expected, not STRING.\n"
         "month(\"x\")"},
        {"dateToString(1)",
         "Argument Type Mismatch: Function dateToString(). DATE or TIME expected, not INT.\n"
         "dateToString(1)"},
        {"nextDate(nullDate(), 1.0)",
         "Argument Type Mismatch for arg(1) in function nextDate(). Expect INT, not DOUBLE.\n"
         "nextDate(nullDate(), 1.0)"},
        // The time functions name the type they want, in the same manner.
        {"hour(nullDate())",
         "Argument Type Mismatch: Function hour(). TIME expected, not DATE.\nhour(nullDate())"},
        {"truncTime(\"x\", \"DD\")",
         "Argument Type Mismatch: Function truncTime(). TIME expected, not STRING.\n"
         "truncTime(\"x\", \"DD\")"},
    });
}

TEST_F(DateTime, ClockParts) {
    const CvValue t = utc(2004, 3, 3, 13, 37);
    const struct {
        const char* function;
        const char* value;
    } cases[] = {
        {"hour", "INT 14"},      {"hourGMT", "INT 13"}, {"minute", "INT 37"},
        {"minuteGMT", "INT 37"}, {"second", "INT 0"},   {"validTime", "INT 1"},
    };
    for (const auto& c : cases) {
        Call call(c.function, {TIME});
        EXPECT_EQ(call({t}), c.value) << c.function;
        EXPECT_EQ(call({null}), std::string(c.function) == "validTime" ? "INT 0" : "null");
    }
    Call seconds("seconds", {TIME});
    EXPECT_EQ(seconds({CvValue(new CvExpTimeAttr(RWTime(10UL)))}), "DOUBLE 10.0");
    EXPECT_EQ(seconds({null}), "null");
}

TEST_F(DateTime, Truncation) {
    // 2004/03/03 is a Wednesday, 2004/02/29 a Sunday, 2004/03/01 a Monday.
    const char* wednesday = "2004/03/03 14:37:05";
    const struct {
        const char* period;
        std::string value;
    } cases[] = {
        {nullptr, show(Tm(2004, 3, 3, 0, 0, 0))},        {"\"DD\"", show(Tm(2004, 3, 3, 0, 0, 0))},
        {"\"dd\"", show(Tm(2004, 3, 3, 0, 0, 0))},       {"\"Q\"", show(Tm(2004, 3, 3, 0, 0, 0))},
        {"nullString()", show(Tm(2004, 3, 3, 0, 0, 0))}, {"\"HH\"", show(Tm(2004, 3, 3, 14, 0, 0))},
        {"\"D\"", show(Tm(2004, 2, 29, 0, 0, 0))},       {"\"IW\"", show(Tm(2004, 3, 1, 0, 0, 0))},
        {"\"MM\"", show(Tm(2004, 3, 1, 0, 0, 0))},       {"\"yy\"", show(Tm(2004, 1, 1, 0, 0, 0))},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("truncTime(") + wednesday +
                                 (c.period ? std::string(", ") + c.period : "") + ")";
        EXPECT_EQ(run(text.c_str()).value, c.value) << text;
    }
    expectValues({
        {"truncTime(2004/02/29 10:00:00, \"D\")", show(Tm(2004, 2, 29, 0, 0, 0))},
        {"truncTime(2004/03/01 10:00:00, \"IW\")", show(Tm(2004, 3, 1, 0, 0, 0))},
        // The first Monday of the year may lie after the time itself.
        {"truncTime(2025/01/02 10:00:00, \"IY\")", show(Tm(2025, 1, 6, 0, 0, 0))},
        {"truncTime(2024/01/01 10:00:00, \"IY\")", show(Tm(2024, 1, 1, 0, 0, 0))},
        {"truncTime(nullTime(), \"IY\")", "null"},
    });
}

TEST_F(DateTime, ClockTextDifferences) {
    expectValues({
        {"utcTimeDifference(\"23:59:00\", \"00:01:00\")", "INT 120"},
        {"utcTimeDifference(\"10:00:00\", \"10:00:00\")", "INT 0"},
        {"utcTimeDifference(\"10:00:00\", \"09:59:59\")", "INT 86399"},
        {"utcTimeDifference(\"10:00\", \"11:00:00\")", "null"},
        {"utcTimeDifference(\"10:00:00\", \"11:00:x\")", "null"},
        {"utcTimeDifference(\"25:00:00\", \"26:00:00\")", "INT 3600"},
        {"utcTimeDifference(\" 1: 2: 3xyz\", \"1:2:4\")", "INT 1"},
        {"utcTimeDifference(nullString(), \"1:2:4\")", "null"},
    });
    // Readings beyond 32 bits are held at the int range instead of overflowing.
    const struct {
        const char* text;
        int secs;
    } readings[] = {
        {"2147483647:0:0", INT_MAX},
        {"99999999999999999999:0:0", INT_MAX},
        {"0:0:2147483647", INT_MAX},
        {"-2147483648:-1:0", INT_MIN},
        {"1:2", -1},
        {"", -1},
    };
    for (const auto& r : readings) {
        RWEString text(r.text);
        EXPECT_EQ(CvExpTimeStrDiffFunctionNode::getSecs(text), r.secs) << r.text;
    }
    EXPECT_EQ(run("utcTimeDifference(\"0:0:0\", \"2147483647:0:0\")").value, "INT 2147483647");
    EXPECT_EQ(run("utcTimeDifference(\"-1:0:0\", \"1:0:0\")").value, "null");
}

// The direct form: unreadable texts give numbers instead of null.
TEST_F(DateTime, ClockTextTimeDiff) {
    const struct {
        const char* a;
        const char* b;
        int secs;
    } cases[] = {
        {"10:00:00", "10:00:12", 12},  {"23:59:55", "00:00:03", 8},
        {"10:00:00", "09:59:59", 86399}, {"10:00:00", "10:00:00", 0},
        {"x", "0:0:5", 6},             {"0:0:10", "x", 86389},
        {"x", "y", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CvExpTimeStrDiffFunctionNode::timeDiff(c.a, c.b), c.secs) << c.a << " " << c.b;
}

TEST_F(DateTime, CounterDifferences) {
    expectValues({
        {"motCDMATimeDifference(100, 50)", "DOUBLE 10.0"},
        {"motCDMATimeDifference(10, 65530)", "DOUBLE 3.0"},
        {"motCDMATimeDifference(100, 102, 5)", "DOUBLE -0.4"},
        {"motCDMATimeDifference(100, 102)", "DOUBLE 13106.6"},
        {"motCDMATimeDifference(100, 102, -5)", "DOUBLE 13106.6"},
        {"motCDMATimeDifference(100, 102, nullInt())", "DOUBLE 13106.6"},
        {"motCDMATimeDifference(nullInt(), 102)", "null"},
        // Extreme counters: exact 64-bit arithmetic, no overflow.
        {"motCDMATimeDifference(2147483647, -2147483647 - 1)", "DOUBLE 858993459.0"},
        {"motCDMATimeDifference(-2147483647 - 1, 2147483647, 2147483647)", "DOUBLE -858980352.0"},
    });
    EXPECT_NE(run("motCDMATimeDifference(1.0, 2)").value.find("Argument Type Mismatch for arg(0)"),
              std::string::npos);
    // The signature's name is not a key: the word is read as an attribute, not a call.
    EXPECT_EQ(CvExpFunctionTable::findFunction("cdmaTimeDifference"), nullptr);
}

TEST_F(DateTime, TextToDatesAndTimes) {
    expectValues({
        {"stringToDate(\"2004-02-29\", \"%Y-%m-%d\")", show(Dt(2004, 2, 29))},
        {"stringToDate(\"29.02.2004\", \"%d.%m.%Y\")", show(Dt(2004, 2, 29))},
        {"stringToDate(\"02/29/2004\")", show(Dt(2004, 2, 29))},
        {"stringToDate(\"29 Feb 2004\")", show(Dt(2004, 2, 29))},
        {"stringToTime(\"2004-02-29 13:45:00\", \"%Y-%m-%d %H:%M:%S\")",
         show(Tm(2004, 2, 29, 13, 45, 0))},
        {"stringToTime(\"02/29/2004\")", show(Tm(2004, 2, 29, 0, 0, 0))},
        // Taken in the local zone: 13:45 here is 12:45 UTC.
        {"hourGMT(stringToTime(\"2004-02-29 13:45:00\", \"%Y-%m-%d %H:%M:%S\"))", "INT 12"},
        // Only two-digit years are moved into 1969..2068.
        {"year(stringToDate(\"1950-06-01\", \"%Y-%m-%d\"))", "INT 1950"},
        {"year(stringToDate(\"06/01/1950\"))", "INT 1950"},
        {"year(stringToDate(\"50-06-01\", \"%y-%m-%d\"))", "INT 2050"},
        {"year(stringToDate(\"06/01/50\"))", "INT 2050"},
        {"stringToDate(\"never\", \"%Y-%m-%d\")", "null"},
        {"stringToTime(\"\", \"%Y\")", "null"},
        {"stringToDate(\"2004-02-29\", nullString())", "null"},
        {"stringToDate(nullString())", "null"},
    });
    EXPECT_EQ(CvExpression("stringToTime(\"x\")").returnType(), TIME);
    EXPECT_EQ(run("stringToDate(1)").value,
              "Argument Type Mismatch for arg(0) in function stringToDate(). Expect STRING, not "
              "INT.\nstringToDate(1)");
}

TEST_F(DateTime, DatesAndTimesToText) {
    expectValues({
        {"dateToString(2004/02/29, \"%Y-%m-%d\")", "STRING 2004-02-29"},
        {"dateToString(2004/02/29, \"%d.%m.%Y %A\")", "STRING 29.02.2004 Sunday"},
        {"dateToString(2004/02/29)", "STRING 02/29/04"},
        {"dateToString(2004/02/29 13:45:00)", "STRING 02/29/04"},
        {"dateToString(2004/02/29, \"\")", "null"},
        {"dateToString(2004/02/29, nullString())", "null"},
        {"dateToString(nullDate(), \"%Y\")", "null"},
        {"timeToString(2004/02/29 13:45:00, \"%H:%M:%S\")", "STRING 13:45:00"},
        {"timeToString(2004/02/29 13:45:00)", "STRING 02/29/04 13:45:00"},
        {"timeToString(2004/02/29)", "STRING 02/29/04 00:00:00"},
        {"timeToString(nullTime())", "null"},
        {"timeToString(stringToTime(\"2004-02-29 13:45:00\", \"%Y-%m-%d %H:%M:%S\"), \"%H:%M\")",
         "STRING 13:45"},
    });
    Call text("timeToString", {TIME, STRING});
    EXPECT_EQ(text({utc(2004, 2, 29, 23, 30), S("%Y-%m-%d %H:%M %Z")}),
              "STRING 2004-03-01 00:30 CET");
}
