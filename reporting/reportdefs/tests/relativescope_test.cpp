#include <gtest/gtest.h>

#include <memory>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "reportdefs/relativedatetimescope.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

std::unique_ptr<DateTimeScope> make(const char* kind, const char* rest, const RWTime& job, int summaryId = 0) {
    CvStringTokenizer f = fields(rest);
    return std::unique_ptr<DateTimeScope>(DateTimeScopeFactory::create(kind, "R1", job, summaryId, 0, f));
}

}  // namespace

TEST(RelativeScope, ReachFromTheJobTime) {
    struct Case {
        const char* kind;
        const char* fields;  // same hours, nine restrictions, dtPeriod, unit, count, extend
        RWTime job;
        int startOfWeek;
        int summaryId;
        const char* first;
        const char* last;
    } cases[] = {
        {"C", "1|I|I|I|I|I|I|I|I|I|24|D|0|0", at(2004, 3, 3, 10, 30), 7, 0, "2004-03-03 00:00", "2004-03-03 10:00"},
        {"P", "1|I|I|I|I|I|I|I|I|I|24|D|1|0", at(2004, 3, 3, 10, 30), 7, 0, "2004-03-02 00:00", "2004-03-03 00:00"},
        {"P", "1|I|I|I|I|I|I|I|I|I|24|M|14|0", at(2004, 2, 15), 7, 0, "2002-12-01 00:00", "2004-02-01 00:00"},
        {"C", "1|I|I|I|I|I|I|I|I|I|24|H|6|0", at(2004, 3, 3, 10, 30), 7, 0, "2004-03-03 04:00", "2004-03-03 10:00"},
        {"P", "1|I|I|I|I|I|I|I|I|I|24|H|6|0", at(2004, 3, 3, 10, 30), 7, 0, "2004-03-03 04:00", "2004-03-03 10:00"},
        {"P", "1|I|I|I|I|I|I|I|I|I|24|W|1|0", at(2004, 3, 3, 10, 30), 7, 0, "2004-02-22 00:00", "2004-02-29 00:00"},
        {"P", "1|I|I|I|I|I|I|I|I|I|24|W|1|0", at(2004, 3, 3, 10, 30), 1, 0, "2004-02-23 00:00", "2004-03-01 00:00"},
        {"C", "1|I|I|I|I|I|I|I|I|I|24|D|1|0", at(2004, 3, 3, 10, 30), 7, 5, "2004-03-03 00:00", "2004-03-03 00:00"},
        {"C", "1|I|I|I|I|I|I|I|I|I|24|M|1|0", at(2004, 12, 15, 9, 5), 7, 0, "2004-12-01 00:00", "2004-12-15 09:00"},
        {"P", "1|I|I|I|I|I|I|I|I|I|24|Y|1|0", at(2004, 3, 3), 7, 0, "2003-01-01 00:00", "2004-01-01 00:00"},
        {"Z", "1|I|I|I|I|I|I|I|I|I|24|D|1|0", at(2004, 3, 3, 10, 30), 7, 0, "2004-03-02 00:00", "2004-03-03 00:00"},
        // Days are local calendar days across a change of the clock (Berlin, spring and autumn 2004).
        {"P", "1|I|I|I|I|I|I|I|I|I|24|D|7|0", at(2004, 3, 30, 10, 30), 7, 0, "2004-03-23 00:00", "2004-03-30 00:00"},
        {"P", "1|I|I|I|I|I|I|I|I|I|24|D|7|0", at(2004, 11, 2, 10, 30), 7, 0, "2004-10-26 00:00", "2004-11-02 00:00"},
    };
    for (const Case& c : cases) {
        StartOfWeek sow(c.startOfWeek);
        auto scope = make(c.kind, c.fields, c.job, c.summaryId);
        SCOPED_TRACE(std::string(c.kind) + " " + c.fields);
        EXPECT_EQ(text(scope->firstTime()), c.first);
        EXPECT_EQ(text(scope->lastTime()), c.last);
    }
}

TEST(RelativeScope, CountsReachingOutsideTheDatesAreRefused) {
    for (const char* rest : {"1|I|I|I|I|I|I|I|I|I|24|Y|2005|0", "1|I|I|I|I|I|I|I|I|I|24|W|300000000|0",
                             "1|I|I|I|I|I|I|I|I|I|24|M|2147483647|0", "1|I|I|I|I|I|I|I|I|I|24|D|-3|0",
                             "1|I|I|I|I|I|I|I|I|I|24|H|2000000000|0", "1|I|I|I|I|I|I|I|I|I|24|Y|103|0"}) {
        SCOPED_TRACE(rest);
        try {
            make("P", rest, at(2004, 3, 3, 10, 30));
            FAIL() << "no exception";
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()).rfind("Error! The date-time scope reaches outside the dates it can hold: ", 0), 0u)
                << e.why();
        }
    }
    // The farthest count that still fits is kept.
    auto years = make("P", "1|I|I|I|I|I|I|I|I|I|24|Y|102|0", at(2004, 3, 3));
    EXPECT_EQ(text(years->firstTime()), "1902-01-01 00:00");
}

TEST(RelativeScope, ExtendedOverExcludedDays) {
    auto scope = make("P", "1|I|I|X|I|I|I|I|I|X|24|D|5|1", at(2004, 3, 8, 10, 30));
    scope->extendDateRange();
    EXPECT_EQ(text(scope->firstTime()), "2004-03-01 00:00");
    EXPECT_EQ(text(scope->lastTime()), "2004-03-08 00:00");
    EXPECT_EQ(scope->extendDateRange(), 0);
    EXPECT_EQ(text(scope->firstTime()), "2004-03-01 00:00");
}

TEST(RelativeScope, TextsAndUnknownCodes) {
    CvStringTokenizer f = fields("1|I|I|I|I|I|I|I|I|I|24|D|7|0");
    std::unique_ptr<DateTimeScope> named(DateTimeScopeFactory::create("C", "1234", at(2004, 3, 3, 10, 30), 0, 0, f));
    EXPECT_EQ(named->xmlCData(), "1234|C|1|I|I|I|I|I|I|I|I|I|24|D|7|0");

    auto odd = make("P", "1|I|I|I|I|I|I|I|I|I|24|Q|x|0", at(2004, 3, 3, 10, 30));
    auto* rel = dynamic_cast<RelativeDateTimeScope*>(odd.get());
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(rel->timeUnit(), RelativeDateTimeScope::Hours);
    EXPECT_EQ(rel->howManyUnits(), 1);
    EXPECT_EQ(rel->sameHours()->ranges(), 0);

    auto hours = make("P", "0|I|I|I|I|I|I|I|I|I|24|H|2|0", at(2004, 3, 3, 10, 30));
    EXPECT_EQ(hours->firstHour(), 0);
    EXPECT_EQ(hours->lastHour(), 23);

    auto weekdays = make("P", "1|X|X|X|I|I|I|I|I|X|24|D|7|0", at(2004, 3, 3, 10, 30));
    std::unique_ptr<CvXMLElement> xml(weekdays->asXML());
    const CvXMLElement* child = xml->getNamedElement("RelativeDateTimeScope");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getAttribute("daysIncluded"), "Mon, Tue, Wed, Thu, Fri");
    EXPECT_EQ(child->getAttribute("holidays"), "Exclude");
    EXPECT_EQ(child->getAttribute("timeUnit"), "Days");
    EXPECT_EQ(child->getAttribute("firstTime"), "2004-02-25 00:00:00");
    EXPECT_EQ(weekdays->probableCause(), "No Holidays: There may be only holidays defined in your date time scope.");
    EXPECT_EQ(weekdays->isStupid(), 1);
    weekdays->addDayInReport(RWDate(1, 3, 2004));
    EXPECT_EQ(weekdays->probableCause(), "");
}

TEST(RelativeScope, DescriptionListsIncludedRuns) {
    auto scope = make("P", "1|I|X|X|I|I|I|I|I|X|24|D|7|0", at(2004, 3, 3, 10, 30));
    scope->addToHoursInDay(RWDate(0UL), 0, 82800);
    EXPECT_EQ(scope->description(),
              "2004-02-25 to 2004-02-27: 00:00-23:00,\n2004-03-01 to 2004-03-02: 00:00-23:00");

    // A day scope that ends today, with the current period: today's hours are cut.
    const RWTime now = RWTime::now();
    const RWTime job = RWTime(RWDate(now), 10, 30);
    auto today = make("C", "1|I|I|I|I|I|I|I|I|I|24|D|1|0", job);
    today->addToHoursInDay(RWDate(0UL), 0, 82800);
    EXPECT_EQ(today->description(), std::string(RWDate(now).asString("%Y-%m-%d").data()) + ": 00:00-10:00");
}

TEST(RelativeScope, SliceCoversTheDays) {
    auto scope = make("P", "1|I|I|I|I|I|I|I|I|I|24|D|30|0", at(2004, 3, 30, 10, 30));
    std::unique_ptr<DateTimeScope> part(scope->slice(RWDate(2, 3, 2004), RWDate(5, 3, 2004)));
    EXPECT_EQ(text(part->firstTime()), "2004-03-02 00:00");
    EXPECT_EQ(text(part->lastTime()), "2004-03-05 00:00");
    EXPECT_EQ(part->scopeType(), DateTimeScope::IncludeCurrent);
}
