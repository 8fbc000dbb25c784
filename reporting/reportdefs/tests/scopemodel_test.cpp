#include <gtest/gtest.h>

#include <sstream>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "reportdefs/absolutedatetimescope.h"
#include "scopetest.h"
#include "testing/capture.h"

using namespace scopetest;

namespace {

std::string bits(const HoursInDay& h) {
    std::string out;
    const RWBitVec p = h.pattern();
    for (size_t i = 0; i < p.length(); ++i) out += p.testBit(i) ? '1' : '0';
    return out;
}

std::vector<std::string> objects(const CvXMLElement& parent) {
    std::vector<std::string> out;
    int i = 0;
    while (CvXMLElement* e = parent.getElement(i, "OBJECT"))
        out.push_back(std::string(e->getAttribute("Class").data()) + " " + e->getCharacterDataString().data());
    return out;
}

}  // namespace

TEST(HoursInDay, PatternSetsTheHoursARangeOverlaps) {
    struct Case {
        int first, last;
        const char* bits;
        int all;
    } cases[] = {
        {28800, 61200, "000000001111111111000000", 0},
        {0, 18000, "111111000000000000000000", 0},
        {0, 82800, "111111111111111111111111", 1},
        {0, 86400, "111111111111111111111111", 1},
        {30600, 30600, "000000001000000000000000", 0},
    };
    for (const Case& c : cases) {
        HoursInDay h(RWDate(0UL));
        h.addRange(c.first, c.last);
        EXPECT_EQ(bits(h), c.bits) << c.first << "-" << c.last;
        EXPECT_EQ(h.allHours(), c.all);
    }
}

TEST(HoursInDay, AddRangeMergesOnlyTheFirstOverlap) {
    HoursInDay h(RWDate(0UL));
    h.addRange(0, 3600);
    h.addRange(3600, 7200);
    ASSERT_EQ(h.ranges(), 1);
    EXPECT_EQ(h.startOfRange(0), 0);
    EXPECT_EQ(h.endOfRange(0), 7200);

    HoursInDay n(RWDate(0UL));
    n.addRange(-5, 10);
    EXPECT_EQ(n.startOfRange(0), 0);
    EXPECT_EQ(n.endOfRange(0), 10);
    EXPECT_EQ(n.firstHour(), 0);

    HoursInDay two(RWDate(0UL));
    two.addRange(0, 100);
    two.addRange(200, 300);
    two.addRange(50, 250);  // merges with 0-100 only
    ASSERT_EQ(two.ranges(), 2);
    EXPECT_EQ(two.startOfRange(0), 200);
    EXPECT_EQ(two.startOfRange(1), 0);
    EXPECT_EQ(two.endOfRange(1), 250);
    EXPECT_EQ(HoursInDay(RWDate(0UL)).firstHour(), -1);
}

TEST(HoursInDay, DescriptionsAndRanges) {
    HoursInDay h(RWDate(0UL));
    h.addRange(28800, 61200);
    h.addRange(72000, 72000);
    EXPECT_EQ(h.hoursDescription(-1), "08:00-17:00, 20:00");
    EXPECT_EQ(h.hoursDescription(36000), "08:00-10:00");
    EXPECT_EQ(HoursInDay::ms(30600), "08:30");

    HoursInDay six(RWDate(1, 3, 2004));
    for (int i = 0; i < 6; ++i) six.addRange(i * 7200, i * 7200 + 3600);
    EXPECT_EQ(six.description(-1),
              "2004-03-01: 00:00-01:00, 02:00-03:00, 04:00-05:00, 06:00-07:00, \n08:00-09:00, 10:00-11:00");

    HoursInDay day(RWDate(0UL));
    day.addRange(28800, 61200);
    EXPECT_TRUE(day.inRange(at(2004, 3, 1, 9, 30)));
    HoursInDay late(RWDate(0UL));
    late.addRange(36000, 61200);
    EXPECT_FALSE(late.inRange(at(2004, 3, 1, 9, 30)));
}

TEST(HoursInDay, XmlObjects) {
    CvXMLElement parent(nullptr, "DATA");
    HoursInDay dated(RWDate(1, 3, 2004));
    dated.addRange(0, 82800);
    dated.xmlData("HoursInDay", &parent);
    HoursInDay every(RWDate(0UL));
    every.addRange(0, 82800);
    every.xmlData("HoursInDay", &parent);
    HoursInDay busy(RWDate(0UL));
    busy.addRange(28800, 61200);
    busy.xmlData("bhHourRange", &parent);
    EXPECT_EQ(objects(parent), (std::vector<std::string>{"HoursInDay ||2004-03-01|0|82800",
                                                         "HoursInDay |||0|82800",
                                                         "bhHourRange ||28800|61200"}));
}

TEST(DateTimeScope, TruncationTexts) {
    {
        StartOfWeek monday(1);
        EXPECT_EQ(DateTimeScope::trunc(TimeAggWeek, "c"), "trunc(c, 'IW')");
        EXPECT_EQ(DateTimeScope::dateTruncation(TimeAggWeek, "c"), "to_char(c, 'IYYY-IW')");
    }
    {
        StartOfWeek saturday(6);
        EXPECT_EQ(DateTimeScope::trunc(TimeAggWeek, "c"), "trunc(c+2, 'IW')-2");
    }
    StartOfWeek sunday(7);
    EXPECT_EQ(DateTimeScope::trunc(TimeAggWeek, "c"), "trunc(c+1, 'IW')-1");
    EXPECT_EQ(DateTimeScope::dateTruncation(TimeAggWeek, "c"), "to_char(trunc(c+1, 'IW')-1, 'IYYY-IW')");
    EXPECT_EQ(DateTimeScope::trunc(TimeAggNone, "c"), "c");
    EXPECT_EQ(DateTimeScope::trunc(TimeAggAllHours, "c"), "'All Hours'");
    EXPECT_EQ(DateTimeScope::trunc(TimeAggDay, "c"), "trunc(c, 'DD')");
    EXPECT_EQ(DateTimeScope::trunc(TimeAggYear, "c"), "trunc(c, 'I')");
    EXPECT_EQ(DateTimeScope::trunc(TimeAggOneMinute, "c"), "trunc(c, 'Unrecognised frequency')");
    EXPECT_EQ(DateTimeScope::dateTruncation(TimeAggDay, "c"), "to_char(c, 'YYYY-MM-DD')");
}

TEST(AbsoluteScope, TimesTextsAndOffset) {
    AbsoluteDateTimeScope scope("1234", 24);
    scope.addToHoursInDay(RWDate(1, 3, 2004), 0, 82800);
    scope.addToHoursInDay(RWDate(2, 3, 2004), 28800, 61200);
    EXPECT_EQ(text(scope.firstTime()), "2004-03-01 00:00");
    EXPECT_EQ(text(scope.lastTime()), "2004-03-03 00:00");
    EXPECT_EQ(scope.lastDay(), RWDate(2, 3, 2004));
    EXPECT_EQ(scope.daySpan(), 2);
    scope.setTimeOffset(3600);
    EXPECT_EQ(scope.toDate(at(2004, 3, 1)), "to_date('2004-03-01 01:00:00', 'YYYY-MM-DD HH24:MI:SS')");
    EXPECT_EQ(scope.sqlBetweenTimes("c"),
              "c BETWEEN to_date('2004-03-01 01:00:00', 'YYYY-MM-DD HH24:MI:SS') AND "
              "to_date('2004-03-03 00:59:59', 'YYYY-MM-DD HH24:MI:SS')");
    EXPECT_EQ(scope.lastTimeString(), "to_date('2004-03-03 00:00:00', 'YYYY-MM-DD HH24:MI:SS')");

    EXPECT_TRUE(scope.isWanted(at(2004, 3, 2, 9)));
    EXPECT_FALSE(scope.isWanted(at(2004, 3, 2, 7)));
    EXPECT_FALSE(scope.isWanted(at(2004, 3, 5, 9)));
    EXPECT_TRUE(scope.isDateIncluded(RWDate(1, 3, 2004)));
    EXPECT_FALSE(scope.isDateIncluded(RWDate(3, 3, 2004)));

    AbsoluteDateTimeScope empty("e", 24);
    EXPECT_FALSE(empty.firstTime().isValid());
    try {
        empty.sqlBetweenTimes("c");
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Error! Invalid date in date-time scope.");
    }
}

TEST(AbsoluteScope, HoursAreLocalClockHoursOnDaysTheClockChanges) {
    // Berlin moved its clocks forward on 2004-03-28 and back on 2004-10-31.
    for (const RWDate day : {RWDate(28, 3, 2004), RWDate(31, 10, 2004)}) {
        SCOPED_TRACE(day.asString("%Y-%m-%d").data());
        AbsoluteDateTimeScope scope("dst", 24);
        scope.addToHoursInDay(day, 28800, 61200);  // 08:00-17:00
        const unsigned y = day.year(), m = day.month(), d = day.dayOfMonth();
        // firstHour() counts hours below 24 only: the first time is the second before midnight.
        EXPECT_EQ(text(scope.firstTime() + 1), text(at(y, m, d)));
        EXPECT_EQ(text(scope.lastTime()), text(at(y, m, d, 18)));
        EXPECT_TRUE(scope.isWanted(at(y, m, d, 8)));
        EXPECT_TRUE(scope.isWanted(at(y, m, d, 17)));
        EXPECT_FALSE(scope.isWanted(at(y, m, d, 7, 59)));
        EXPECT_FALSE(scope.isWanted(at(y, m, d, 17, 1)));
        std::ostringstream os;
        EXPECT_EQ(scope.saveHours(os, "%H:%M"), 10);
        EXPECT_EQ(os.str().substr(0, 6), "08:00\n");
        EXPECT_EQ(os.str().substr(os.str().size() - 6), "17:00\n");
    }
}

TEST(AbsoluteScope, LastTimeEdges) {
    AbsoluteDateTimeScope whole("w", 24);
    whole.addToHoursInDay(RWDate(1, 3, 2004), 0, 86400);
    EXPECT_EQ(text(whole.lastTime()), "2004-03-02 00:00");

    AbsoluteDateTimeScope noPeriod("z", 0);
    noPeriod.addToHoursInDay(RWDate(1, 3, 2004), 0, 3600);
    tvtest::CaptureStderr err;
    EXPECT_EQ(text(noPeriod.lastTime()), "2004-03-01 01:00");
    EXPECT_NE(err.take().find("Ouch Division by zero!"), std::string::npos);

    AbsoluteDateTimeScope late("l", 24);
    late.addToHoursInDay(RWDate(1, 3, 2004), 28800, 61200);
    EXPECT_EQ(late.firstHour(), -1);
    EXPECT_EQ(text(late.firstTime() + 1), "2004-03-01 00:00");
}

TEST(AbsoluteScope, ContiguityDescriptionAndSaveHours) {
    AbsoluteDateTimeScope scope("s", 24);
    scope.setSameHours(1);
    for (int d : {1, 2, 4}) scope.addToHoursInDay(RWDate(d, 3, 2004), 0, 82800);
    scope.addDayInReport(RWDate(2, 3, 2004));
    scope.addDayInReport(RWDate(9, 3, 2004));
    scope.pruneDaysInReport();
    EXPECT_EQ(scope.daysInReport().size(), 1u);
    EXPECT_EQ(scope.daysAreContiguous(), 0);
    EXPECT_EQ(scope.description(),
              "2004-03-01: 00:00-23:00,\n2004-03-02: 00:00-23:00, 2004-03-04: 00:00-23:00");

    AbsoluteDateTimeScope part("p", 24);
    part.addToHoursInDay(RWDate(1, 3, 2004), 0, 82800);
    part.addToHoursInDay(RWDate(2, 3, 2004), 0, 18000);
    part.pruneDaysInReport();
    EXPECT_EQ(part.daysAreContiguous(), 0);  // 2 March lacks hours
    std::ostringstream os;
    EXPECT_EQ(part.saveHours(os, "%Y-%m-%d %H"), 30);
    EXPECT_EQ(os.str().substr(0, 14), "2004-03-01 00\n");
    std::ostringstream bad;
    bad.setstate(std::ios::failbit);
    EXPECT_EQ(part.saveHours(bad, "RWTime"), 0);

    AbsoluteDateTimeScope whole("w", 24);
    whole.addToHoursInDay(RWDate(1, 3, 2004), 0, 82800);
    whole.addToHoursInDay(RWDate(2, 3, 2004), 0, 82800);
    whole.pruneDaysInReport();
    EXPECT_EQ(whole.daysAreContiguous(), 1);
}

TEST(DateTimeScope, RestrictionsAndXmlText) {
    AbsoluteDateTimeScope scope("1234", 24);
    scope.setSameHours(1);
    scope.setWeekendRestriction(DateTimeScope::Only);
    EXPECT_EQ(scope.dayRestriction(1), DateTimeScope::Exclude);
    EXPECT_EQ(scope.dayRestriction(0), DateTimeScope::Include);
    scope.setWeekendRestriction(DateTimeScope::Exclude);
    EXPECT_EQ(scope.dayRestriction(1), DateTimeScope::Include);
    EXPECT_EQ(scope.dayRestriction(6), DateTimeScope::Exclude);
    EXPECT_EQ(scope.xmlCData(), "1234|A|1|I|X|X|I|I|I|I|I|X|24");

    AbsoluteDateTimeScope busy("9", 24);
    busy.addStoredBusyHourRange(28800, 61200);
    EXPECT_EQ(busy.xmlCData(), "9|A|1|I|I|I|I|I|I|I|I|I|24");

    scope.addHoliday(RWEString("2004-03-01"));
    scope.addHoliday(RWEString("2004-03-01"));
    scope.addHoliday(RWEString("not a date"));
    EXPECT_EQ(scope.holidays().size(), 1u);
}
