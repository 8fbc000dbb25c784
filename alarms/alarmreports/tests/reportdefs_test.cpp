// Value and historical report definitions: the gateway queries, the data members the
// thresholds add, the date-time scopes as the periods they select (in a zone with a
// daylight-saving change), grouping keys and package names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "alarmcore/reportdefcontainer.h"
#include "alarmreports/historicalreportdef.h"
#include "alarmreports/valuereportdef.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportsupport.h"
#include "testing/clock.h"
#include "testing/logsink.h"
#include "testing/thrown.h"

using reporttest::DefRow;
using reporttest::Leaf;

namespace {

class ReportDefs : public ::testing::Test {
  protected:
    // Tests run as processes of their own over one log folder: the process id as job id keeps
    // their task logs (SA_<job>_<task>) apart.
    void SetUp() override {
        job = new CvSaJob(static_cast<int>(::getpid()), GetDate(RWTime(RWDate(9, 4, 2007), 14, 0, 0)));
    }
    void TearDown() override {
        RWOrdered tasks;
        job->getTasks(tasks);
        std::vector<std::string> logs;
        for (size_t i = 0; i < tasks.entries(); ++i)
            logs.push_back(static_cast<CvSaTask*>(tasks.at(i))->logFileName().data());
        delete job;
        for (const std::string& log : logs) std::filesystem::remove(log);
    }
    template <class Def>
    std::unique_ptr<Def> make(const DefRow& row, std::initializer_list<Leaf> leaves,
                              const RWTime& at, bool joined = false) {
        CvSaTask* t = reporttest::addTask(job, row, leaves, joined);
        auto def = std::make_unique<Def>(t);
        def->setReportTime(at);
        def->addTask(t);
        return def;
    }
    // The scope a definition fills into a fresh report definition.
    DateTimeScope* scopeOf(CvSaReportDef& def) {
        container =
            SmartPtr<CvSaReportDefContainer>(new CvSaReportDefContainer(new ReportDef(log, "11")));
        def.populateReportDef(container);
        return container->dateTimeScope();
    }
    // A zone with a daylight-saving change (2007-03-25) for the midnight and weekday cases.
    tvtest::TimeZone zone{"Europe/Berlin"};
    tvtest::SinkCapture log;
    SmartPtr<CvSaReportDefContainer> container;
    CvSaJob* job = nullptr;
};

std::string text(CvXMLElement* e) {
    std::unique_ptr<CvXMLElement> owned(e);
    return CvXMLio::writeToString(owned.get(), CvXMLio::XMLCompact).data();
}

RWTime at(unsigned d, unsigned m, unsigned hour, unsigned minute) {
    return RWTime(RWDate(d, m, 2007), hour, minute);
}

// The period starts (every 15 minutes over the dates around the report date) the scope wants.
std::vector<std::string> wanted(const DateTimeScope* scope) {
    std::vector<std::string> out;
    if (!scope) return out;
    for (unsigned day = 15; day <= 31 + 12; ++day) {
        const RWDate date = day <= 31 ? RWDate(day, 3, 2007) : RWDate(day - 31, 4, 2007);
        for (unsigned q = 0; q < 96; ++q) {
            const RWTime t(date, q / 4, (q % 4) * 15);
            if (scope->isWanted(t)) out.push_back(t.asString("%m-%d %H:%M").data());
        }
    }
    return out;
}

}  // namespace

TEST_F(ReportDefs, ValueQueryAsksForTheInstancesThenTheEntityFieldsInNameOrder) {
    auto def = make<CvSaValueReportDef>({}, {{23, "drops"}, {17, "calls"}}, at(9, 4, 14, 0), true);
    const std::string q = text(def->getGatewayQuery());
    const std::string offset =
        "(int)(seconds(stringToTime(\"2007-04-09 14:00:00\", \"%Y-%m-%d %H:%M:%S\")) - "
        "seconds(stringToTime(TimeAndElement.tstamp, \"%Y-%m-%d %H:%M:%S\"))) / 900";
    EXPECT_EQ(def->getTimeOffsetExpression().data(), offset);
    const std::vector<std::string> order = {
        "<QUERY Type=\"GATEWAY\">",
        "<CLASS Name=\"ElementAndTime\">",
        "<FILTER>count(Cell) &gt; 0</FILTER>",
        "Name=\"InstanceId\">instance_id<",
        "Name=\"ScenarioInstanceId\">scenarioInstance(instance_id)<",
        "Name=\"InstanceName\">instanceName(instance_id)<",
        "Name=\"InstanceFDN\">instanceFDN(instance_id)<",
        "<CLASS Name=\"Cell\">",
        "Name=\"InstanceId\" Entity=\"Cell\" Field=\"instance_id\"",
        "Name=\"field_17\" Entity=\"Cell\" Field=\"calls\"",
        "Name=\"field_23\" Entity=\"Cell\" Field=\"drops\"",
        "Name=\"TimeOffset\">(int)(seconds("};
    size_t pos = 0;
    for (const std::string& piece : order) {
        const size_t found = q.find(piece, pos);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << q;
        pos = found + piece.size();
    }
    EXPECT_EQ(def->fields().entries(), 2u);
    EXPECT_EQ(def->getReportDefType(), RWEString("ValueReportDef"));
}

TEST_F(ReportDefs, ATaskOnTheSameFieldsAddsThemOnce) {
    auto def = make<CvSaValueReportDef>({}, {{17, "calls"}}, at(9, 4, 14, 0));
    CvSaTask* second = reporttest::addTask(job, {.taskId = 4}, {{17, "calls"}, {17, "calls"}});
    def->addTask(second);
    EXPECT_EQ(def->fields().entries(), 1u);
    EXPECT_EQ(def->expressions().entries(), 2u);  // InstanceId and field_17
    EXPECT_EQ(second->anyReportsPending(), 1);
}

TEST_F(ReportDefs, HistoricalMembersFollowTheAggregators) {
    struct Case {
        int aggregator;
        size_t fields;
        std::vector<std::string> members, absent;
    };
    const Case cases[] = {
        {1, 0, {}, {"mean_17", "stddev_17"}},
        {4, 0, {}, {"mean_17"}},
        {5, 0, {}, {"mean_17"}},
        {2,
         1,
         {"Name=\"mean_17\" Entity=\"Cell\" Field=\"calls\" Function=\"mean\""},
         {"stddev_17"}},
        {3,
         1,
         {"Name=\"mean_17\" Entity=\"Cell\" Field=\"calls\" Function=\"mean\"",
          "Name=\"stddev_17\" Entity=\"Cell\" Field=\"calls\" Function=\"stddev\""},
         {}},
        {0, 1, {}, {"mean_17"}},  // another aggregator: the field only
        {6, 1, {}, {"mean_17"}},
    };
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aggregator);
        auto def = make<CvSaHistoricalReportDef>({.taskId = id++}, {{17, "calls", c.aggregator}},
                                                 at(9, 4, 14, 0));
        EXPECT_EQ(def->fields().entries(), c.fields);
        EXPECT_EQ(def->needsToRun(), static_cast<int>(c.fields));
        const std::string q = text(def->getGatewayQuery());
        EXPECT_NE(
            q.find("<CLASS Name=\"ElementAndTime\"><FILTER>count(Cell) &gt; 0</FILTER><DATAMEMBER "
                   "Name=\"InstanceId\">instance_id</DATAMEMBER>"),
            std::string::npos)
            << q;
        size_t pos = 0;
        for (const std::string& m : c.members) {
            pos = q.find(m, pos);
            EXPECT_NE(pos, std::string::npos) << m << "\n" << q;
        }
        for (const std::string& m : c.absent) EXPECT_EQ(q.find(m), std::string::npos) << m;
        EXPECT_EQ(q.find("TimeOffset"), std::string::npos);
        EXPECT_EQ(q.find("CLASS Name=\"Cell\""), std::string::npos);
    }
}

TEST_F(ReportDefs, HistoricalGroupingAddsTheTimeRange) {
    auto a = make<CvSaHistoricalReportDef>({.taskId = 3, .timeRangeValue = 3}, {}, at(9, 4, 14, 0));
    auto b = make<CvSaHistoricalReportDef>({.taskId = 4, .timeRangeValue = 4}, {}, at(9, 4, 14, 0));
    auto c = make<CvSaHistoricalReportDef>({.taskId = 5, .timeRangeValue = 3}, {}, at(9, 4, 14, 0));
    auto va = make<CvSaValueReportDef>({.taskId = 6, .timeRangeValue = 3}, {}, at(9, 4, 14, 0));
    auto vb = make<CvSaValueReportDef>({.taskId = 7, .timeRangeValue = 4}, {}, at(9, 4, 14, 0));
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_LT(a->compareTo(b.get()), 0);
    EXPECT_TRUE(a->isEqual(c.get()));
    EXPECT_EQ(a->compareTo(c.get()), 0);
    EXPECT_TRUE(va->isEqual(vb.get()));
}

TEST_F(ReportDefs, ScopesSelectTheWantedPeriods) {
    struct Case {
        const char* what;
        bool historical;
        DefRow row;
        int range;
        RWTime at;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"value, range 4",
         false,
         {},
         4,
         at(9, 4, 14, 0),
         {"04-09 13:15", "04-09 13:30", "04-09 13:45", "04-09 14:00"}},
        {"value, range 1", false, {}, 1, at(9, 4, 14, 0), {"04-09 14:00"}},
        {"value at 23:45", false, {}, 1, at(9, 4, 23, 45), {"04-09 23:45"}},
        {"historical id 2",
         true,
         {.timeRangeId = 2, .timeRangeValue = 3},
         1,
         at(9, 4, 14, 0),
         {"04-06 14:00", "04-07 14:00", "04-08 14:00"}},
        {"historical id 3 on a Tuesday",
         true,
         {.timeRangeId = 3, .timeRangeValue = 3},
         1,
         at(10, 4, 14, 0),
         {"03-20 14:00", "03-27 14:00", "04-03 14:00"}},
        {"historical id 1 at 00:30",
         true,
         {.timeRangeId = 1, .timeRangeValue = 4},
         1,
         at(9, 4, 0, 30),
         {"04-08 23:30", "04-08 23:45", "04-09 00:00", "04-09 00:15"}},
        // Across the daylight-saving change of 2007-03-25 in this zone.
        {"historical id 2 over the change",
         true,
         {.timeRangeId = 2, .timeRangeValue = 2},
         1,
         at(26, 3, 2, 0),
         {"03-24 02:00"}},
        {"historical id 2 of 0 days",
         true,
         {.timeRangeId = 2, .timeRangeValue = 0},
         1,
         at(9, 4, 14, 0),
         {}},
    };
    int id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DefRow row = c.row;
        row.taskId = id++;
        std::unique_ptr<CvSaReportDef> def;
        if (c.historical)
            def = make<CvSaHistoricalReportDef>(row, {{17, "calls", 2, c.range}}, c.at);
        else
            def = make<CvSaValueReportDef>(row, {{17, "calls", 1, c.range}}, c.at);
        EXPECT_EQ(wanted(scopeOf(*def)), c.expected);
    }
}

TEST_F(ReportDefs, AHistoricalTimeRangeOfAnotherKindMakesNoScope) {
    auto def =
        make<CvSaHistoricalReportDef>({.timeRangeId = 4}, {{17, "calls", 2}}, at(9, 4, 14, 0));
    EXPECT_EQ(scopeOf(*def), nullptr);
    EXPECT_EQ(container->reportDef()->dateTimeScope(), nullptr);
    EXPECT_NE(container->reportDef()->queryElement(), nullptr);
}

TEST_F(ReportDefs, PackagesAreRenamedOrTheReportFails) {
    auto value = make<CvSaValueReportDef>({.taskId = 11}, {{17, "calls"}}, at(9, 4, 14, 0));
    auto historical =
        make<CvSaHistoricalReportDef>({.taskId = 12}, {{17, "calls", 2}}, at(9, 4, 14, 0));
    CvGateway gw;
    EXPECT_EQ(tvtest::messageOf([&] { historical->changePackageNames(&gw); }),
              "Unable to find package ElementAndTime in value report 12");
    gw.addPackage(new CvPackage("ElementAndTime", nullptr));
    EXPECT_EQ(tvtest::messageOf([&] { value->changePackageNames(&gw); }),
              "Unable to find package Cell in value report 11");
    gw.addPackage(new CvPackage("Cell", nullptr));
    gw.findPackage("Instance")->name("ElementAndTime");
    value->changePackageNames(&gw);
    EXPECT_NE(gw.findPackage("Instance"), nullptr);
    EXPECT_NE(gw.findPackage("Current"), nullptr);
    CvGateway other;
    other.addPackage(new CvPackage("ElementAndTime", nullptr));
    historical->changePackageNames(&other);
    EXPECT_NE(other.findPackage("Historical"), nullptr);
}
