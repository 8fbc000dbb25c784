// The report engine's name and period answers: periods by layout and table mark, report
// names and their comma-separated sub-keys through a name finder over an "Instance"
// package, week labels turned into the day their week begins, spreadsheet quoting, package
// names, the failures without a name finder; and the instance names fetched from an
// independent data server in Python (instancenames_peer.py): the exact query, names
// stored by id, quoting of entity names and expressions, five attempts with recorded
// pauses, cut-off and unanswered replies, and the time-out in seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "callfail/cpfailcount.h"
#include "enginefixture.h"
#include "instancenamespeer.h"
#include "gwmodel/indexes.h"
#include "kitext/exception.h"
#include "predict/bhdata.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/reportnamefinder.h"
#include "testing/cvpm.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/thrown.h"
#include "dictmodel/clusters.h"
#include "testsupport/gatewaydeffixture.h"
#include "testsupport/instancepackagefixture.h"

namespace {

using enginetest::Def;
using enginetest::Dictionary;
using enginetest::Engine;
using enginetest::Peer;
using tvtest::messageOf;

// Options with a data-server address and reply time-out (seconds).
class PeerOptions : public enginetest::Options {
  public:
    RWEString fxDataService() const override { return address; }
    int dsTimeout() const override { return timeout; }
    RWEString address;
    int timeout = 20;
};

// The engine with its pauses recorded instead of slept.
class NamesEngine : public Engine {
  public:
    using Engine::Engine;
    using ReportEngine::_cpFailCount;
    using ReportEngine::_entityClusterFactory;
    using ReportEngine::_entityContext;
    using ReportEngine::_gatewayDef;
    using ReportEngine::_individualTableMark;
    using ReportEngine::_nameFinder;
    using ReportEngine::_totalTableMark;
    std::vector<int> pauses;

  protected:
    void sleepSeconds(int seconds) override { pauses.push_back(seconds); }
};

struct Names : ::testing::Test {
    tvtest::SinkCapture log;
    PeerOptions options;
    NamesEngine engine{log, options, 0, nullptr};
    Def& def = engine.define(log);
};

// ---------------------------------------------------------------- periods

TEST_F(Names, PeriodsByLayoutAndTableMark) {
    def.setTimeAggregation(TimeAggHour);
    struct Case {
        int minReportPeriod;
        int strategy;
        int individualMark;
        int totalMark;
        int argument;
        double periods;
    } cases[] = {
        // 900 s base, hourly rows: a row holds 3600 / 60 one-minute periods.
        {5, 1, 1, 0, 1, 60.0},
        {5, 1, 1, 0, 3, 12.0},
        {5, 1, 1, 0, 7, 1.0},
        // Outside the individual table: the scope's periods (none without a gateway) x ratio.
        {5, 1, 0, 0, 1, 0.0},
        {5, 2, 0, 0, 1, 60.0},
        {5, 2, 0, 1, 1, 0.0},
        {5, 3, 1, 1, 1, 0.0},
        {5, 1, 1, 0, 8, 0.0},
        {5, 1, 1, 0, 0, 0.0},
        {-1, 1, 1, 0, 1, 0.0},
        {8, 1, 1, 0, 1, 0.0},
        // The base equal to the row length: the ratio itself.
        {7, 1, 1, 0, 5, 4.0},
    };
    for (const Case& c : cases) {
        engine._dtsFrequencyId = c.minReportPeriod;
        def.setStrategy(c.strategy);
        engine._individualTableMark = c.individualMark;
        engine._totalTableMark = c.totalMark;
        EXPECT_DOUBLE_EQ(engine.numPeriods(c.argument), c.periods)
            << c.minReportPeriod << " " << c.strategy << " " << c.argument;
    }
}

TEST_F(Names, DaysWithoutAGatewayAreTheScopesOrNone) {
    EXPECT_EQ(engine.daysInReport(), 0);
}

// ---------------------------------------------------------------- names and sub-keys

TEST_F(Names, SubKeysAreTheCommaSeparatedPartsOfTheReportName) {
    auto gateway = instancefixture::instanceGateway(
        {{1, 7, 0, "A,B", "", "1", ""}, {2, 7, 0, "Solo", "", "2", ""}, {4, 7, 0, "", "", "4", ""}});
    engine._nameFinder = std::make_unique<ReportNameFinder>(*gateway, nullptr, -1, ",");
    EXPECT_EQ(engine.findReportName(1), "A,B");
    EXPECT_EQ(engine.rgSubKeyForInstance(1, 0), "=\"A\"");
    EXPECT_EQ(engine.rgSubKeyForInstance(1, 1), "=\"B\"");
    EXPECT_EQ(engine.rgSubKeyForInstance(1, 2), "");
    EXPECT_EQ(engine.rgSubKeyForInstance(1, -1), "");
    EXPECT_EQ(engine.reportNameForInstance(1), "A B");
    EXPECT_EQ(engine.instanceName(1), "A B");
    EXPECT_EQ(engine.rgSubKeyForInstance(2, 0), "=\"Solo\"");
    EXPECT_EQ(engine.rgSubKeyForInstance(2, 1), "");
    // An empty name is one empty part, an empty text cell.
    EXPECT_EQ(engine.rgSubKeyForInstance(4, 0), "=\"\"");
    EXPECT_EQ(engine.rgSubKeyForInstance(4, 1), "");
    EXPECT_EQ(engine.rgSubKeyForInstance(1, 1), "=\"B\"");  // back to the first instance
    EXPECT_EQ(engine.instanceLabel(1), "CAN'T DO THIS YET");
    EXPECT_EQ(messageOf([&] { engine.rgSubKeyForInstance(9, 0); }),
              "ReportNameFinder: fatal error - instance not found: 9");
}

TEST_F(Names, WithoutANameFinderEveryNameCallFails) {
    const std::string expected = "Internal error - ReportEngine::ReportNameFinder is NULL";
    EXPECT_EQ(messageOf([&] { engine.findReportName(1); }), expected);
    EXPECT_EQ(messageOf([&] { engine.reportNameForInstance(1); }), expected);
    EXPECT_EQ(messageOf([&] { engine.instanceName(1); }), expected);
    EXPECT_EQ(messageOf([&] { engine.rgSubKeyForInstance(1, 0); }), expected);
    EXPECT_EQ(messageOf([&] { engine.instanceFDN(1); }), expected);
    EXPECT_EQ(messageOf([&] { engine.scenarioInstance(1); }), expected);
}

// ---------------------------------------------------------------- week dates

// Every Sunday's weekly label, to_char(day + 1, 'IYYY-IW'), maps back to that Sunday.
TEST_F(Names, EverySundaysWeekLabelGivesThatSunday) {
    def.setTimeAggregation(TimeAggWeek);
    RWDate sunday(2, 1, 2000);
    ASSERT_EQ(sunday.weekDay(), 7u);
    int weeks = 0;
    for (; sunday.year() <= 2030; sunday += 7, ++weeks) {
        const RWDate monday = sunday + 1L;
        // The ISO year and week of the Monday: the year of its week's Thursday.
        const RWDate thursday = monday + 3L;
        const RWDate firstThursdayYearStart(1, 1, thursday.year());
        const int week = static_cast<int>((thursday.julian() - firstThursdayYearStart.julian()) / 7 + 1);
        char label[16];
        std::snprintf(label, sizeof label, "%04u-%02d", thursday.year(), week);
        ASSERT_EQ(engine.isoWeekDate(label), RWEString(sunday.asString("%Y-%m-%d"))) << label;
    }
    EXPECT_GT(weeks, 1600);
}

TEST_F(Names, WeekDatesYearsAndSpreadsheetQuoting) {
    def.setTimeAggregation(TimeAggWeek);
    const struct {
        const char* text;
        const char* result;
    } weekly[] = {
        {"2004-01", "2003-12-28"}, {"2004-02", "2004-01-04"}, {"2005-01", "2005-01-02"},
        {"2004-53", "2004-12-26"}, {"2004-01-05", "2004-01-05"},  // 8 characters or more: unchanged
        {"1970-01", "1969-12-28"},
    };
    for (const auto& c : weekly) EXPECT_EQ(engine.isoWeekDate(c.text), c.result) << c.text;
    for (const char* bad : {"1969-05", "2004", "x-1", "", "2004-0", "2004-54", "99999-1"})
        EXPECT_EQ(messageOf([&] { engine.isoWeekDate(bad); }), std::string("Invalid ISO Date: ") + bad) << bad;

    def.setTimeAggregation(TimeAggYear);
    EXPECT_EQ(engine.isoWeekDate("2004"), "'2004");

    def.setTimeAggregation(TimeAggDay);
    def._outputOptions.fileFormat = 'c';
    def._outputOptions.delimiter = ",";
    EXPECT_EQ(engine.isoWeekDate("a,b"), "\"a,b\"");
    EXPECT_EQ(engine.isoWeekDate("ab"), "ab");
    def._outputOptions.fileFormat = 't';
    EXPECT_EQ(engine.isoWeekDate("a,b"), "a,b");
}

TEST_F(Names, PackageNamesLoseTheirTableSuffix) {
    const struct {
        const char* name;
        const char* package;
    } cases[] = {
        {"BTS_TAB", "BTS"}, {"_TAB", ""},        {"BTS_DBH", "BTS"}, {"X_DSM", "X"},
        {"X_VBH", "X"},     {"BTS_tab", "BTS_tab"}, {"TAB", "TAB"},  {"BTS", "BTS"},
        {"", ""},           {"A_TABX", "A_TABX"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine.makePackageName(c.name), c.package) << c.name;
}

TEST_F(Names, GatewayNamesAndTheBrokenEntity) {
    engine.setDatabase("telvora", "rep", "");
    options.id = "42";
    EXPECT_EQ(engine.tsGatewayName(), "/tmp/rep/ts42");
    EXPECT_EQ(engine.bhGatewayName(), "/tmp/rep/bh42");
    EXPECT_EQ(engine.brokenEntityId(), "");  // not stored, no busy hour
    EXPECT_EQ(engine.morphFieldEntity("7"), "7");
}

TEST_F(Names, TheInstanceCacheWaitIsForSystemBusyHoursOnly) {
    Dictionary dd;
    engine._ddHandle = dd.handle;
    engine.waitForInstanceCacheUpdate();  // no busy hour
    def._bhEntityId = "9";
    engine.waitForInstanceCacheUpdate();  // a System busy-hour entity, but no busy hour used
    EXPECT_TRUE(engine.pauses.empty());
    def._kind = 'H';
    def._bhEntityId = "7";
    engine.waitForInstanceCacheUpdate();  // N-highest hours over cells
    EXPECT_TRUE(engine.pauses.empty());
    def._bhEntityId = "9";
    engine.waitForInstanceCacheUpdate();
    EXPECT_EQ(engine.pauses, (std::vector<int>{60}));
    EXPECT_EQ(log.count("Waiting for update of entity-instance cache...\n"), 1u);
}

TEST_F(Names, TheReportsEntitiesAreRelatedThroughTheirCommonAncestor) {
    gwdef::ContextTree tree;
    gwdef::Report report;
    engine._gatewayDef = std::make_unique<ReportGatewayDef>(&report.content, gwdef::connection(), report.control,
                                                            "cvc_hourly", &report.scope, "7", "Traffic", nullptr,
                                                            &report.data);
    // No entities: no main entity context, nothing related.
    engine._entityContext = tree.cell;
    engine.buildNTSRelations();
    EXPECT_EQ(engine._entityContext, nullptr);
    EXPECT_EQ(engine._gatewayDef->lookupPackageDef("bts"), nullptr);

    engine._entityClusterFactory = std::make_unique<EntityClusterFactory>();
    engine._entityClusterFactory->addEntity(tree.cell);
    engine._entityClusterFactory->addEntity(tree.trunk);
    engine.buildNTSRelations();
    EXPECT_EQ(engine._entityContext, nullptr);
    for (const char* package : {"cell", "bts", "switch", "trunk"})
        EXPECT_NE(engine._gatewayDef->lookupPackageDef(package), nullptr) << package;

    // Entities of two unrelated trees have no common ancestor.
    gwdef::ContextTree other;
    engine._entityClusterFactory->addEntity(other.bts);
    EXPECT_EQ(messageOf([&] { engine.buildNTSRelations(); }),
              "ReportEngine::buildNTSRelations(): the entities switch and bts have no common ancestor");
    engine._gatewayDef.reset();
}

TEST_F(Names, TheCountFactorysHandoffCountGivesTheFetchItsEntity) {
    engine._cpFailCount.reset(CPFailFactory::create(CPFAIL_HANDOFF, ""));
    ASSERT_NE(engine._cpFailCount, nullptr);
    EXPECT_EQ(engine._cpFailCount->entityName(), "Cell");
}

// ---------------------------------------------------------------- instance names

// The reportName of the object with that id; "(none)" without one.
std::string nameOf(CvGateway& gateway, int id) {
    CvPackage* package = gateway.findPackage("Instance");
    CvIntKey key(id, nullptr);
    CvObjectBody* object = package->findIndex("Id")->find(&key);
    if (!object) return "(none)";
    const CvRowRef row = object->rowRef();
    return package->column("reportName")->segment(row.segment)->stringValue(row.row).data();
}

std::string expectedQuery(const std::string& entity, const std::string& expression) {
    return "<QUERY Type='GATEWAY'>\n <SET_VALUE Name='GATEWAY.SpecialMembers' Value='1'/>\n"
           " <SET_VALUE Name='GATEWAY.DataSeparator' Value='|'/>\n <CLASS Name='" +
           entity + "'>\n   <ID/>\n   <DATAMEMBER Name='Id'/>\n   <DATAMEMBER Name='ReportName'>\n<![CDATA[" +
           expression + "]]>\n </DATAMEMBER>\n </CLASS>\n </QUERY>";
}

struct Fetch : Names {
    std::unique_ptr<CvGateway> gateway = instancefixture::instanceGateway(
        {{3, 7, 0, "", "", "3", ""}, {5, 7, 0, "old", "", "5", ""}});
    void use(Peer& peer, int timeout = 20) {
        ASSERT_TRUE(peer.started());
        options.address = peer.address().c_str();
        options.timeout = timeout;
    }
};

TEST_F(Fetch, SplitKeysMakeTheBlankChainAComma) {
    const struct {
        const char* splitKey;
        const char* expression;
        const char* sent;
    } cases[] = {
        {"Sys,0,Cell,1", "chain(\" \", a, b)", "chain(\",\", a, b)"},
        {"", "chain(\" \", a, b)", "chain(\" \", a, b)"},
        {"Sys,0", "chain(\"-\", a, b)", "chain(\"-\", a, b)"},
        {"Sys,0", "x + chain(\" \", a)", "x + chain(\" \", a)"},
        {"", "", "LocalId"},
    };
    for (const auto& c : cases) {
        Peer peer("error", 0, 1);
        use(peer);
        def._outputOptions.splitKey = c.splitKey;
        engine.fetchInstanceNames("Cell", c.expression, gateway.get());
        ASSERT_TRUE(peer.finish()) << peer.report;
        ASSERT_EQ(peer.lines["Q"].size(), 1u);
        EXPECT_EQ(peer.lines["Q"][0], expectedQuery("Cell", c.sent)) << c.expression;
        EXPECT_TRUE(engine.pauses.empty());
    }
    EXPECT_EQ(nameOf(*gateway, 3), "North");
    EXPECT_EQ(nameOf(*gateway, 5), "old");  // not in the reply
    EXPECT_EQ(log.count("Fetching report instance names for Cell using expression \"chain(\",\", a, b)\"\n"), 1u)
        << log.all();
    EXPECT_EQ(log.count("Instance names processed.\n"), 5u);
}

TEST_F(Fetch, QuotesAndCDataEndsReachTheServersReaderAsGiven) {
    Peer peer("error", 0, 1);
    use(peer);
    engine.fetchInstanceNames("O'Brien<&>", "a]]>b]]>", gateway.get());
    ASSERT_TRUE(peer.finish()) << peer.report;
    ASSERT_EQ(peer.lines["N"].size(), 1u);
    EXPECT_EQ(peer.lines["N"][0], "O'Brien<&>");
    EXPECT_EQ(peer.lines["E"][0], "a]]>b]]>");
}

TEST_F(Fetch, FourFailuresThenTheNamesAfterGrowingPauses) {
    Peer peer("error", 4, 5);
    use(peer);
    engine.fetchInstanceNames("Cell", "LocalId", gateway.get());
    ASSERT_TRUE(peer.finish()) << peer.report;
    EXPECT_EQ(engine.pauses, (std::vector<int>{5, 10, 15, 20}));
    EXPECT_EQ(nameOf(*gateway, 3), "North");
    EXPECT_EQ(log.count("Refetching data from FX...\n"), 4u) << log.all();
    EXPECT_NE(log.all().find("gateway query 4 refused"), std::string::npos) << log.all();
}

TEST_F(Fetch, AFifthFailureEndsTheFetchWithItsContext) {
    Peer peer("error", 5, 5);
    use(peer);
    std::string text;
    try {
        engine.fetchInstanceNames("Cell", "LocalId", gateway.get());
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()), "gateway query 5 refused");
        text = e.asString().data();
    }
    ASSERT_TRUE(peer.finish()) << peer.report;
    EXPECT_NE(text.find("Processing report instance names."), std::string::npos) << text;
    EXPECT_EQ(engine.pauses, (std::vector<int>{5, 10, 15, 20}));
    EXPECT_EQ(nameOf(*gateway, 3), "");
}

TEST_F(Fetch, AReplyCutOffMidFrameIsOneFailedAttempt) {
    Peer peer("cut", 1, 2);
    use(peer);
    engine.fetchInstanceNames("Cell", "LocalId", gateway.get());
    ASSERT_TRUE(peer.finish()) << peer.report;
    EXPECT_EQ(engine.pauses, (std::vector<int>{5}));
    EXPECT_EQ(log.count("Retrying connection to FX...\n"), 1u) << log.all();
    EXPECT_EQ(nameOf(*gateway, 3), "North");
}

TEST_F(Fetch, AnUnansweredQueryCostsOneTimeOutInSecondsPerAttempt) {
    Peer peer("silent", 1, 2);
    use(peer, 1);
    const auto before = std::chrono::steady_clock::now();
    engine.fetchInstanceNames("Cell", "LocalId", gateway.get());
    const auto waited = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(peer.finish()) << peer.report;
    EXPECT_EQ(engine.pauses, (std::vector<int>{5}));
    EXPECT_EQ(log.count("Retrying connection to FX...\n"), 1u) << log.all();
    EXPECT_EQ(nameOf(*gateway, 3), "North");
    // A time-out of one second, not one millisecond: the silent attempt waited for it.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
}

TEST_F(Fetch, WithoutAScenarioEntityTheFetchFails) {
    Dictionary dd;
    engine._ddHandle = dd.handle;
    engine._entityContext = engine.entityContext("7");
    ASSERT_NE(engine._entityContext, nullptr);
    EXPECT_EQ(messageOf([&] { engine.fetchInstanceNames(); }), "No entity or parent exists in scenario for: Cell");
    EXPECT_EQ(messageOf([&] { engine.fetchECPInstanceNames(); }), "No entity or parent exists in scenario for ECP.");
}

}  // namespace
