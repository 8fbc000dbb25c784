// Alarm report definitions: sharing by the seven keys, fields and expressions, the data
// members of a gateway query, the report definition they fill, the date-time scope (the
// restrictions, the holidays, and the hours of the n periods before the report time's,
// handed over with inclusive last seconds) in UTC and in a zone with daylight saving, the
// refusal of periods under a minute, and the largest hysteresis range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/reportdefcontainer.h"
#include "alarmsupport.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportdef.h"
#include "testing/clock.h"
#include "testing/logsink.h"
#include "testing/thrown.h"

using alarmtest::DefRow;
using alarmtest::TestReportDef;

namespace {

using Zone = tvtest::TimeZone;

RWTime local(const RWDate& day, unsigned hour, unsigned minute) { return RWTime(day, hour, minute, 0, RWZone::local()); }

// A job with tasks whose definitions the tests choose; every task's log goes with it.
class ReportDefs : public ::testing::Test {
  protected:
    void SetUp() override { job = new CvSaJob(30, GetDate(RWTime(RWDate(15, 1, 2024), 12, 0, 0, RWZone::utc()))); }
    void TearDown() override {
        RWOrdered tasks;
        job->getTasks(tasks);
        std::vector<std::string> logs;
        for (size_t i = 0; i < tasks.entries(); ++i) logs.push_back(static_cast<CvSaTask*>(tasks.at(i))->logFileName().data());
        delete job;
        for (const std::string& log : logs) std::filesystem::remove(log);
    }
    CvSaTask* task(const DefRow& row, std::initializer_list<alarmtest::LeafSpec> leaves = {}) {
        auto* t = new CvSaTask(job, row.taskId, row.taskId);
        job->addTask(t);
        t->alarmDef(alarmtest::definition(row, leaves));
        return t;
    }
    CvSaJob* job = nullptr;
};

// (days after the report's day, first second, second after the last) of each range.
using Range = std::tuple<int, int, int>;

// The ranges the scope received, as the Part's ranges (last second + 1).
std::set<Range> rangesOf(const AbsoluteDateTimeScope& scope, const RWDate& reportDay) {
    std::set<Range> out;
    for (const auto& day : scope.days())
        for (int i = 0; i < day->ranges(); ++i)
            out.insert({static_cast<int>(day->date() - reportDay), day->startOfRange(i), day->endOfRange(i) + 1});
    return out;
}

struct HoursCase {
    const char* zone;
    RWDate day;
    unsigned hour, minute;
    int period, n;
    std::set<Range> expected;
};

}  // namespace

TEST_F(ReportDefs, TheHoursOfTheDayInUtcAndAcrossDaylightSavingChanges) {
    const RWDate jan15(15, 1, 2024), mar10(10, 3, 2024), nov3(3, 11, 2024);
    const std::vector<HoursCase> cases = {
        // The listed cases, in UTC and on an ordinary day in Chicago.
        {"UTC", jan15, 10, 37, 900, 2, {{0, 36000, 37800}}},
        {"UTC", jan15, 1, 20, 3600, 3, {{0, 0, 3600}, {-1, 79200, 86400}}},
        // An end after midnight keeps the report date's share: 00:00 to 00:15 for 00:20.
        {"UTC", jan15, 0, 20, 900, 4, {{-1, 83700, 86400}, {0, 0, 900}}},
        {"UTC", jan15, 10, 37, 86400, 1, {{0, 0, 36000}, {-1, 36000, 86400}}},
        {"America/Chicago", jan15, 10, 37, 900, 2, {{0, 36000, 37800}}},
        {"America/Chicago", jan15, 1, 20, 3600, 3, {{0, 0, 3600}, {-1, 79200, 86400}}},
        {"America/Chicago", jan15, 0, 20, 900, 4, {{-1, 83700, 86400}, {0, 0, 900}}},
        {"America/Chicago", jan15, 10, 37, 86400, 1, {{0, 0, 36000}, {-1, 36000, 86400}}},
        // The day of 23 hours: the periods are counted in seconds, the hours read locally.
        {"America/Chicago", mar10, 10, 37, 900, 2, {{0, 36000, 37800}}},
        {"America/Chicago", mar10, 1, 20, 3600, 3, {{0, 0, 3600}, {-1, 79200, 86400}}},
        {"America/Chicago", mar10, 10, 37, 86400, 1, {{0, 0, 36000}, {-1, 32400, 86400}}},
        {"America/Chicago", mar10, 3, 20, 3600, 3, {{0, 0, 10800}, {-1, 82800, 86400}}},
        {"UTC", mar10, 3, 20, 3600, 3, {{0, 0, 10800}}},
        // The day of 25 hours: 01:00 comes twice.
        {"America/Chicago", nov3, 10, 37, 86400, 1, {{0, 0, 36000}, {-1, 39600, 86400}}},
        {"America/Chicago", nov3, 3, 20, 3600, 3, {{0, 3600, 10800}}},
        {"UTC", nov3, 3, 20, 3600, 3, {{0, 0, 10800}}},
    };
    int taskId = 100;
    for (const HoursCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.day.asString("%Y-%m-%d").data() + " " + std::to_string(c.hour) + ":" +
                     std::to_string(c.minute) + " period " + std::to_string(c.period) + " n " + std::to_string(c.n));
        Zone zone(c.zone);
        TestReportDef def(task({.taskId = ++taskId, .frequencySeconds = c.period}));
        def.setReportTime(local(c.day, c.hour, c.minute));
        AbsoluteDateTimeScope scope("3", c.period);
        def.addHoursInDay(&scope, c.n);
        EXPECT_EQ(rangesOf(scope, c.day), c.expected);
    }
}

// The scope's last second is inclusive: a range ends the second before the next period.
TEST_F(ReportDefs, TheScopeTakesEachRangeUpToTheSecondBeforeItsEnd) {
    for (const char* name : {"UTC", "America/Chicago"}) {
        SCOPED_TRACE(name);
        Zone zone(name);
        const RWDate day(15, 1, 2024), next(16, 1, 2024);
        {
            TestReportDef def(task({.taskId = 200 + (name[0] == 'U' ? 0 : 1)}));
            def.setReportTime(local(day, 10, 37));
            AbsoluteDateTimeScope scope("3", 900);
            def.addHoursInDay(&scope, 2);
            ASSERT_EQ(scope.days().size(), 1u);
            const HoursInDay& hours = *scope.days()[0];
            ASSERT_EQ(hours.ranges(), 1);
            EXPECT_EQ(hours.startOfRange(0), 36000);
            EXPECT_EQ(hours.endOfRange(0), 37799);
            EXPECT_TRUE(hours.inRange(local(day, 10, 0)));
            EXPECT_TRUE(hours.inRange(local(day, 10, 15)));
            EXPECT_FALSE(hours.inRange(local(day, 10, 30)));
            EXPECT_FALSE(hours.inRange(local(day, 9, 45)));
        }
        {
            // Report time 23:45, n = 1: the 23:30 period, not the report time's own.
            TestReportDef def(task({.taskId = 210 + (name[0] == 'U' ? 0 : 1)}));
            def.setReportTime(local(day, 23, 45));
            AbsoluteDateTimeScope scope("3", 900);
            def.addHoursInDay(&scope, 1);
            ASSERT_EQ(scope.days().size(), 1u);
            EXPECT_TRUE(scope.days()[0]->inRange(local(day, 23, 30)));
            EXPECT_FALSE(scope.days()[0]->inRange(local(day, 23, 45)));
        }
        {
            // Report time 00:00 of the next date, n = 1: only 23:45, nothing on the next date.
            TestReportDef def(task({.taskId = 220 + (name[0] == 'U' ? 0 : 1)}));
            def.setReportTime(local(next, 0, 0));
            AbsoluteDateTimeScope scope("3", 900);
            def.addHoursInDay(&scope, 1);
            ASSERT_EQ(scope.days().size(), 1u);
            const HoursInDay& hours = *scope.days()[0];
            EXPECT_EQ(hours.date(), day);
            EXPECT_EQ(hours.startOfRange(0), 85500);
            EXPECT_EQ(hours.endOfRange(0), 86399);
            EXPECT_TRUE(hours.inRange(local(day, 23, 45)));
            EXPECT_FALSE(hours.inRange(local(day, 23, 30)));
            EXPECT_FALSE(scope.isDateIncluded(next));
        }
    }
}

TEST_F(ReportDefs, APeriodUnderAMinuteIsRefused) {
    CvSaTask* t = task({.frequencySeconds = 30});
    const std::string message = tvtest::messageOf([&] { TestReportDef def(t); });
    EXPECT_NE(message.find("report period of 30 seconds"), std::string::npos) << message;
    EXPECT_FALSE(tvtest::messageOf([] { CvSaReportDef::truncTime(RWTime(3000000000UL), 59); }).empty());
}

TEST_F(ReportDefs, TruncTimeKeepsTheSecondsAndZero) {
    Zone zone("UTC");
    const RWDate day(15, 1, 2024);
    EXPECT_EQ(CvSaReportDef::truncTime(RWTime(day, 10, 37, 12, RWZone::utc()), 900), RWTime(day, 10, 30, 12, RWZone::utc()));
    EXPECT_EQ(CvSaReportDef::truncTime(RWTime(day, 10, 37, 0, RWZone::utc()), 86400), RWTime(day, 10, 0, 0, RWZone::utc()));
    EXPECT_EQ(CvSaReportDef::truncTime(RWTime(0UL), 900).seconds(), 0UL);
}

TEST_F(ReportDefs, ExpressionsAnswerTheirPositionAtTheTimeOfTheCall) {
    TestReportDef def(task({}));
    EXPECT_EQ(def.addExpression("B", "Cell", "calls", "max"), 0);
    EXPECT_EQ(def.addExpression("A", "", "", ""), 0);
    EXPECT_EQ(def.addExpression("B", "Other", "drops", "min"), 1);
    ASSERT_EQ(def.expressions().entries(), 2u);
    const auto* b = static_cast<const CvSaReportExpression*>(def.expressions().at(1));
    EXPECT_EQ(b->name, RWEString("B"));
    EXPECT_EQ(b->entity, RWEString("Cell"));
    EXPECT_EQ(b->field, RWEString("calls"));
    EXPECT_EQ(b->function, RWEString("max"));
}

TEST_F(ReportDefs, FieldsOnceEachByEntityThenName) {
    TestReportDef def(task({}));
    EXPECT_EQ(def.needsToRun(), 0);
    def.addField(5, "b");
    def.addField(5, "b");
    EXPECT_EQ(def.needsToRun(), 1);
    def.addField(3, "z");
    def.addField(5, "a");
    def.addField(5, "ab");
    std::vector<std::pair<int, std::string>> got;
    for (size_t i = 0; i < def.fields().entries(); ++i) {
        const auto* f = static_cast<const CvSaReportField*>(def.fields().at(i));
        got.emplace_back(f->entityId, f->name.data());
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{3, "z"}, {5, "a"}, {5, "ab"}, {5, "b"}}));
}

TEST_F(ReportDefs, DataMembersCarryOnlyTheTextsTheyHave) {
    TestReportDef def(task({}));
    CvXMLElement parent(nullptr, "CLASS");
    CvSaReportExpression bare("x", "", "", "");
    CvSaReportExpression full("y", "Cell", "calls", "sum");
    def.addDataMember(&parent, &bare);
    def.addDataMember(&parent, &full);
    ASSERT_EQ(parent.getChildCount(), 2);
    const auto* first = static_cast<const CvXMLElement*>(parent.getChildNode(0));
    const auto* second = static_cast<const CvXMLElement*>(parent.getChildNode(1));
    EXPECT_EQ(first->getNodeName(), RWEString("DATAMEMBER"));
    EXPECT_EQ(first->getAttributeCount(), 1);
    EXPECT_EQ(first->getAttribute("Name"), RWEString("x"));
    ASSERT_EQ(second->getAttributeCount(), 4);
    EXPECT_EQ(second->getAttributeIndex("Name"), 0);
    EXPECT_EQ(second->getAttributeIndex("Entity"), 1);
    EXPECT_EQ(second->getAttributeIndex("Field"), 2);
    EXPECT_EQ(second->getAttributeIndex("Function"), 3);
    EXPECT_EQ(second->getAttribute("Function"), RWEString("sum"));
}

TEST_F(ReportDefs, DefinitionsDifferingOnlyInNameAndThresholdsShareOneReport) {
    CvSaTask* first = task({.taskId = 3, .name = "first"}, {{17, "Calls", 3}});
    CvSaTask* second = task({.taskId = 4, .name = "second"}, {{18, "Drops", 5}, {17, "Calls", 1}});
    auto kept = std::make_unique<TestReportDef>(first);
    kept->setReportTime(job->jobTime());
    kept->addTask(first);
    {
        TestReportDef candidate(second);
        EXPECT_TRUE(kept->isEqual(&candidate));
        EXPECT_EQ(kept->compareTo(&candidate), 0);
    }
    kept->addTask(second);
    EXPECT_EQ(kept->reportId(), 3);
    EXPECT_EQ(kept->sequenceNumber(), first->sequenceNumber());
    EXPECT_NE(kept->sequenceNumber(), second->sequenceNumber());
    EXPECT_EQ(kept->needsToRun(), 2);
    EXPECT_EQ(first->anyReportsPending(), 1);
    EXPECT_EQ(second->anyReportsPending(), 1);
    RWOrdered tasks;
    EXPECT_EQ(kept->getTasks(tasks), 2);
    EXPECT_EQ(kept->getMaxHysteresisRange(), 5);
    // Results go to every attached task.
    kept->setTaskResults(CvSaReportResult());
    EXPECT_EQ(first->anyReportsPending(), 0);
    EXPECT_EQ(second->anyReportsPending(), 0);
}

TEST_F(ReportDefs, TheFirstDifferingKeyOrdersDefinitions) {
    struct Case {
        const char* what;
        DefRow other;
        int sign;
    };
    const DefRow base{.taskId = 10};
    const std::vector<Case> cases = {
        {"entity", {.taskId = 11, .entityId = 6, .frequencySeconds = 60}, -1},
        {"scenario", {.taskId = 12, .scenarioId = 10}, 1},
        {"weekends", {.taskId = 13, .excludeWeekends = "Y"}, -1},
        {"holidays", {.taskId = 14, .excludeHolidays = "Y"}, -1},
        {"frequency id", {.taskId = 15, .frequencyId = 3, .frequencySeconds = 60}, 1},
        {"frequency seconds", {.taskId = 16, .frequencySeconds = 3600}, -1},
        {"time slices", {.taskId = 17, .timeSlices = 24}, 1},
    };
    TestReportDef mine(task(base));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestReportDef other(task(c.other));
        EXPECT_FALSE(mine.isEqual(&other));
        const int got = mine.compareTo(&other);
        EXPECT_EQ(got > 0 ? 1 : -1, c.sign) << got;
        EXPECT_EQ(other.compareTo(&mine) > 0 ? 1 : -1, -c.sign);
    }
    EXPECT_LT(CvSaReportDef::sequenceSortFunc(&mine, &mine), 1);
}

TEST_F(ReportDefs, TheLargestHysteresisRange) {
    TestReportDef none(task({.taskId = 40}));
    EXPECT_EQ(none.getMaxHysteresisRange(), 0);
    CvSaTask* negative = task({.taskId = 41}, {{17, "Calls", -4}});
    CvSaTask* some = task({.taskId = 42}, {{17, "Calls", 3}, {18, "Drops", 0}, {19, "Setups", 5}});
    TestReportDef def(negative);
    def.addTask(negative);
    EXPECT_EQ(def.getMaxHysteresisRange(), 0);
    def.addTask(some);
    EXPECT_EQ(def.getMaxHysteresisRange(), 5);
}

TEST_F(ReportDefs, TheScopesRestrictionsAndHolidays) {
    RWOrdered holidays;
    holidays.insert(new RWCollectableString("2006-12-25"));
    holidays.insert(new RWCollectableString("2007-01-01"));
    job->setHolidays(holidays);
    TestReportDef plain(task({.taskId = 50}));
    TestReportDef excluding(task({.taskId = 51, .excludeWeekends = "Y", .excludeHolidays = "Y"}));
    AbsoluteDateTimeScope a("50", 900), b("51", 900);
    plain.populateDateTimeScope(&a);
    excluding.populateDateTimeScope(&b);
    EXPECT_EQ(a.weekendRestriction(), DateTimeScope::Include);
    EXPECT_EQ(a.holidayRestriction(), DateTimeScope::Include);
    EXPECT_EQ(b.weekendRestriction(), DateTimeScope::Exclude);
    EXPECT_EQ(b.holidayRestriction(), DateTimeScope::Exclude);
    excluding.addHolidays(&b);
    EXPECT_EQ(b.holidays(), (std::vector<RWDate>{RWDate(25, 12, 2006), RWDate(1, 1, 2007)}));
}

TEST_F(ReportDefs, PopulateReportDefFillsTheReportEnginesDefinition) {
    tvtest::SinkCapture log;
    CvSaTask* t = task({.taskId = 3, .entityId = 5, .frequencySeconds = 900});
    TestReportDef def(t);
    def.setReportTime(job->jobTime());
    def.addField(5, "b");
    def.addField(3, "a");
    def.addExpression("a", "Cell", "a", "");
    SmartPtr<CvSaReportDefContainer> container(new CvSaReportDefContainer(new ReportDef(log, "9")));
    def.populateReportDef(container);
    const ReportDef& r = *container->reportDef();
    EXPECT_EQ(r.jobId(), RWEString("3"));
    EXPECT_EQ(r.reportKind(), RWEString("G"));
    EXPECT_EQ(r.kind(), 'G');
    EXPECT_EQ(r.isAggregated(), 0);
    EXPECT_EQ(r.timeAggregation().type(), TimeAggNone);
    EXPECT_EQ(r.isElementAndTime(), 1);
    EXPECT_EQ(r.transientReportDef(), 1);
    EXPECT_EQ(r.frequency(), 900);
    EXPECT_EQ(r.frequencyId(), 4);
    EXPECT_EQ(r.jobTime(), job->jobTime());
    EXPECT_EQ(r.entityId(), RWEString("5"));
    EXPECT_EQ(r.scenarioId(), RWEString("11"));
    EXPECT_EQ(r.scenarioName(), RWEString("Drop scenario"));
    EXPECT_EQ(r.scenarioKey(), RWEString("42"));
    EXPECT_EQ(r.spoolFile(), RWEString("-"));
    EXPECT_EQ(r.timeAlignment(), 0);
    ASSERT_EQ(r.entries(), 2);
    const struct {
        int ordinal;
        const char* entity;
        const char* name;
    } fields[] = {{0, "3", "a"}, {1, "5", "b"}};
    for (int i = 0; i < 2; ++i) {
        const ReportFieldDef& f = *r.fieldDef(i);
        EXPECT_EQ(f.ordinal(), fields[i].ordinal);
        EXPECT_EQ(f.entityId(), RWEString(fields[i].entity));
        EXPECT_EQ(f.name(), RWEString(fields[i].name));
        EXPECT_EQ(f.expression(), RWEString(fields[i].name));
        EXPECT_EQ(f.id(), RWEString("9"));
        EXPECT_TRUE(f.fieldId().isNull());
        EXPECT_TRUE(f.heading().isNull());
        EXPECT_EQ(f.sortOrder().value(), 0);
        EXPECT_TRUE(f.isShown());
    }
    ASSERT_NE(r.queryElement(), nullptr);
    EXPECT_EQ(r.queryElement()->getNodeName(), RWEString("QUERY"));
    CvXMLElement parent(nullptr, "P");
    r.xmlQuery(&parent);
    EXPECT_EQ(parent.getChildCount(), 1);
}

TEST_F(ReportDefs, PopulateReportDefNeedsADefinitionInTheContainer) {
    TestReportDef def(task({}));
    SmartPtr<CvSaReportDefContainer> container(new CvSaReportDefContainer(nullptr));
    EXPECT_FALSE(tvtest::messageOf([&] { def.populateReportDef(container); }).empty());
}
