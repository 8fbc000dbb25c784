// The missing-data report over a gateway read with the gateway model's definition reader
// (an "Instance" package, the hours "TimeAndElement", the package "cellhour" related to
// them, and for call-failure reports a "Missing" package): objects whose validity is null
// or 0 recorded by instance and time, the "Missing" package's own attributes, the engine's
// validity text for an empty one, the warning without a package, the "Missing Data" page
// and its label; busy-hour missing data with the scenario entity's names from the
// independent data server (instancenames_peer.py), the engine's entity context and name
// finder put back on every path; the busy-hour generator's callbacks into the engine (the
// status on the test database).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fstream>
#include "dictmodel/contextmanager.h"
#include "dictmodel/contexts.h"
#include "enginedbfixture.h"
#include "enginefixture.h"
#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "hubclient/xmlresponse.h"
#include "instancenamespeer.h"
#include "kit/time.h"
#include "reportcore/busyhourdeterminer.h"
#include "reportcore/missingdata.h"
#include "reportcore/reportenginebhcallbacks.h"
#include "reportcore/reportnamefinder.h"
#include "reportctl/reportcontrol.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/trafficmanagerfixture.h"
#include "trafficstore/instancegateway.h"

namespace {

using tvtest::messageOf;

// instance_id, tstamp, validity (an empty field is null).
struct Hour {
    std::string instance, tstamp, valid;
};
// instance_id, tstamp, IsValid, valid.
struct MissingRow {
    std::string instance, tstamp, isValid, valid;
};

std::string cls(const std::string& name,
                const std::vector<std::pair<const char*, const char*>>& members,
                const std::string& extra = "") {
    std::string s = "<CLASS Name=\"" + name + "\">";
    for (const auto& [member, type] : members)
        s += std::string("<DATAMEMBER Name=\"") + member + "\" Type=\"" + type + "\"/>";
    return s + extra + "</CLASS>";
}

// Instances 3 ("A,B"), 4 ("D") and 5 ("E"), cells of entity 7 without parents.
struct Gateway {
    CvGateway gateway;

    Gateway(const std::vector<Hour>& hours, const std::vector<MissingRow>* missing = nullptr) {
        std::string schema =
            "<SCHEMA>" +
            cls("Instance",
                {{"instance_id", "INT"},
                 {"parentinstance_id", "INT"},
                 {"entity_id", "INT"},
                 {"reportName", "STRING"},
                 {"localkey", "STRING"},
                 {"name", "STRING"},
                 {"label", "STRING"}},
                "<INDEX Name=\"Id\" Method=\"hashed\" Constraint=\"unique\">"
                "<DATAMEMBER Name=\"instance_id\"/></INDEX>") +
            cls("TimeAndElement", {{"Id", "INT"}, {"tstamp", "STRING"}},
                "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\">"
                "<DATAMEMBER Name=\"Id\"/></INDEX>") +
            cls("cellhour", {{"instance_id", "INT"}, {"tid", "INT"}, {"valid", "INT"}},
                "<RELATIONDEF Name=\"TimeAndElement\" To=\"TimeAndElement\" Index=\"byId\" "
                "Reverse=\"cellhour\"><DATAMEMBER Name=\"tid\"/></RELATIONDEF>");
        if (missing)
            schema += cls("Missing", {{"instance_id", "INT"},
                                      {"tstamp", "STRING"},
                                      {"IsValid", "INT"},
                                      {"valid", "INT"}});
        schema += "</SCHEMA>";
        std::string data = "<DATA>";
        for (const char* i : {"3||7|A,B|3||", "4||7|D|4||", "5||7|E|5||"})
            data += std::string("<OBJECT Class=\"Instance\"><![CDATA[") + i + "]]></OBJECT>";
        int tid = 0;
        for (const Hour& h : hours) {
            ++tid;
            data += "<OBJECT Class=\"TimeAndElement\"><![CDATA[" + std::to_string(tid) + "|" +
                    h.tstamp + "]]></OBJECT><OBJECT Class=\"cellhour\"><![CDATA[" + h.instance +
                    "|" + std::to_string(tid) + "|" + h.valid + "]]></OBJECT>";
        }
        if (missing)
            for (const MissingRow& m : *missing)
                data += "<OBJECT Class=\"Missing\"><![CDATA[" + m.instance + "|" + m.tstamp + "|" +
                        m.isValid + "|" + m.valid + "]]></OBJECT>";
        data += "</DATA>";
        const std::string text =
            "<RESPONSE><DATASET Separator=\"|\">" + schema + data + "</DATASET></RESPONSE>";
        CvXMLGatewayReader reader(&gateway, nullptr, "test");
        CvXMLGatewayResponse response(&reader);
        response.parse(text.c_str(), XMLResponse::START);
        gateway.createRelationColumns();
        for (const char* name : {"Instance", "TimeAndElement", "cellhour", "Missing"})
            if (CvPackage* p = gateway.findPackage(name)) p->buildIndexes();
        gateway.buildRelations();
    }
    CvPackage* p(const char* name) { return gateway.findPackage(name); }
};

// Null, 0 and 1 at 10:00; 0 at 11:00 of instance 3; 7 (present) of instance 4; a time that
// does not parse for instance 5.
std::vector<Hour> hours() {
    return {{"3", "2026-12-01 10:00:00", ""},
            {"3", "2026-12-01 11:00:00", "0"},
            {"4", "2026-12-01 10:00:00", "1"},
            {"4", "2026-12-01 11:00:00", "7"},
            {"5", "not a time", "0"}};
}

RWTime local(unsigned hour) {
    return RWTime(RWDate(1, 12, 2026), hour);
}

// Instance id, name and the missing times of its days, for the ids given.
std::string tableOf(const MissingDataTable& missing, const std::vector<const char*>& ids) {
    std::string s;
    for (const char* id : ids) {
        MissingInstance* instance = missing.instance(id);
        if (!instance) continue;
        s += std::string(id) + "=" + instance->instanceName().data() + ":";
        for (int d = 0; d < instance->missingDays(); ++d)
            for (const RWTime& t : instance->missingDay(d)->hours()) {
                s += ' ';
                s += t == RWTime(0UL) ? "zero" : t.asString("%H:%M").data();
            }
        s += ";";
    }
    return s;
}

class PeerOptions : public enginetest::Options {
  public:
    RWEString fxDataService() const override { return address; }
    int dsTimeout() const override { return 20; }
    RWEString address;
};

class Def : public enginetest::Def {
  public:
    using enginetest::Def::Def;
    using ReportDef::_cpFailCountType;
};

// The engine with its pauses recorded, its validity text given by the test.
class MissingEngine : public enginetest::Engine {
  public:
    using Engine::Engine;
    using ReportEngine::_entityContext;
    using ReportEngine::_missingData;
    using ReportEngine::_nameFinder;
    using ReportEngine::_reportControl;
    using ReportEngine::_trafficGatewayManager;

    RWEString isValidExpression(int always) override {
        validityAsked.push_back(always);
        return validity;
    }
    void sleepSeconds(int seconds) override { pauses.push_back(seconds); }

    RWEString validity = "valid";
    std::vector<int> validityAsked;
    std::vector<int> pauses;
};

// The log with its error stream (the trace lines) kept.
struct Log : tvtest::SinkCapture {
    std::ostream& errorStream() override { return err; }
    std::ostringstream err;
};

struct Missing : ::testing::Test {
    Log log;
    PeerOptions options;
    MissingEngine engine{log, options, 0, nullptr};
    Def& def = *new Def(log, "5");
    // Context "1": Cell 7 (a scenario entity, "Cell Name"), BhCell 50 below it, System 9,
    // ECP 40 ("ECP Name").
    PRContextManager* manager = new PRContextManager(0);
    PRContextManagerHandle dd{manager};
    PREntityContext* system = nullptr;

    Missing() {
        def.setContextId("1");
        def.setEntityId("9");
        engine._reportDef.reset(&def);
        PRContext* context = manager->createContext("1", "Traffic", "R");
        PREntity* cell =
            manager->createEntity("7", "Cell", 1, "", "", "LocalId", "Cell Name", "", 0);
        PREntityContext* cellContext = context->createEntityContext(cell, nullptr);
        context->createEntityContext(
            manager->createEntity("50", "BhCell", 0, "", "", "", "", "", 0), cellContext);
        system = context->createEntityContext(
            manager->createEntity("9", "System", 0, "", "", "", "", "", 0), nullptr);
        context->createEntityContext(
            manager->createEntity("40", "ECP", 0, "", "", "", "ECP Name", "", 0), nullptr);
        engine._ddHandle = dd;
        engine._entityContext = system;
    }

    void nameFinder(CvGateway& gateway) {
        engine._nameFinder = std::make_unique<ReportNameFinder>(gateway, nullptr, -1, ",");
    }

    std::string table() { return tableOf(engine._missingData, {"3", "4", "5"}); }
};

TEST_F(Missing, NullAndZeroValidityAreMissingAnyOtherValuePresent) {
    Gateway gw(hours());
    nameFinder(gw.gateway);
    engine.collateMissingData(gw.p("cellhour"), "valid");
    // Two missing objects of instance 3 give one entry with two times; 4 is present.
    EXPECT_EQ(table(), "3=A B: 10:00 11:00;5=E: zero;");
    EXPECT_EQ(engine._missingData.instances(), 2);
    EXPECT_EQ(engine._missingData.instance("3")->missingDay(0)->hours(),
              (std::vector<RWTime>{local(10), local(11)}));
    EXPECT_TRUE(engine.validityAsked.empty());
    EXPECT_NE(log.err.str().find("ReportEngine::collateMissingData()"), std::string::npos)
        << log.err.str();

    // A second collation adds to the same entries.
    engine.collateMissingData(&gw.gateway, "cellhour", "valid");
    EXPECT_EQ(table(), "3=A B: 10:00 10:00 11:00 11:00;5=E: zero zero;");
}

TEST_F(Missing, TheRecordedValidityIsEachObjectsAndTheWalkOverItCountsAsItsOwnEvaluation) {
    Gateway gw(hours());
    nameFinder(gw.gateway);
    BHValidity validity;
    engine.collateMissingData(gw.p("cellhour"), "valid", &validity);
    EXPECT_EQ(table(), "3=A B: 10:00 11:00;5=E: zero;");
    EXPECT_EQ(validity.package, gw.p("cellhour"));
    EXPECT_EQ(validity.text, "valid");
    const std::vector<std::optional<int>> expected = {std::nullopt, 0, 1, 7, 0};
    EXPECT_EQ(validity.rows, expected);
    // The engine's validity text for an empty one is the text recorded.
    BHValidity byEngine;
    engine.validity = "1";
    engine.collateMissingData(gw.p("cellhour"), "", &byEngine);
    EXPECT_EQ(byEngine.text, "1");
    EXPECT_EQ(byEngine.rows, std::vector<std::optional<int>>(5, 1));

    // A walk reading the record counts as the walk that evaluates.
    BHEvaluationDriver evaluating(&gw.gateway, "valid", nullptr);
    BHEvaluationDriver reading(&gw.gateway, "valid", nullptr);
    reading.useValidity(&validity);
    for (BHEvaluationDriver* driver : {&evaluating, &reading}) driver->goFigure(gw.p("cellhour"), "valid");
    EXPECT_EQ(reading.validCount(), evaluating.validCount());
    EXPECT_EQ(reading.invalidCount(), evaluating.invalidCount());
    EXPECT_EQ(evaluating.invalidCount(), 1);
}

TEST_F(Missing, AnEmptyValidityTextTestsTheEnginesValidityExpression) {
    Gateway gw(hours());
    nameFinder(gw.gateway);
    engine.collateMissingData(gw.p("cellhour"), "");
    EXPECT_EQ(engine.validityAsked, (std::vector<int>{0}));
    EXPECT_EQ(table(), "3=A B: 10:00 11:00;5=E: zero;");
    // A validity text that is always true: nothing is missing.
    engine._missingData.clean();
    engine.validity = "1";
    engine.collateMissingData(gw.p("cellhour"), "");
    EXPECT_EQ(table(), "");
}

TEST_F(Missing, TheMissingPackageTestsIsValidWhateverTextIsGiven) {
    const std::vector<MissingRow> rows = {{"3", "2026-12-01 10:00:00", "0", "1"},
                                          {"4", "2026-12-01 10:00:00", "1", "0"},
                                          {"5", "2026-12-01 12:00:00", "", "1"}};
    Gateway gw({}, &rows);
    nameFinder(gw.gateway);
    for (const char* given : {"valid", ""}) {
        engine._missingData.clean();
        engine.collateMissingData(gw.p("Missing"), given);
        EXPECT_EQ(table(), "3=A B: 10:00;5=E: 12:00;") << given;
    }
    // A call-failure report reads the "Missing" package, whatever the entity.
    def._cpFailCountType = 1;
    engine._missingData.clean();
    engine.collateMissingData(&gw.gateway, "cellhour", "valid");
    EXPECT_EQ(table(), "3=A B: 10:00;5=E: 12:00;");
}

TEST_F(Missing, WithoutAPackageAWarningAndNoRowsTheCallFailurePageStillComes) {
    Gateway gw(hours());
    nameFinder(gw.gateway);
    def._cpFailCountType = 1;  // no "Missing" package
    engine.collateMissingData(&gw.gateway, "cellhour", "valid");
    def._cpFailCountType = 0;
    engine.collateMissingData(&gw.gateway, "nothere", "valid");
    EXPECT_EQ(log.count("Warning: No missing data package available.\n"), 2u) << log.all();
    EXPECT_EQ(engine._missingData.instances(), 0);

    def._cpFailCountType = 1;
    def.setBlankLabel("-");
    def.setTimeAggregation(TimeAggHour);
    engine._reportControl = std::make_unique<ReportControl>("/tmp", log, def, 20);
    ASSERT_EQ(engine.buildMissingDataReport(), 1);
    ASSERT_EQ(engine._reportControl->pageCount(), 1);
    ReportPage* page = engine._reportControl->page(0);
    EXPECT_EQ(page->name(), "Missing Data");
    ASSERT_EQ(page->matrixCount(), 1);
    ReportMatrix* matrix = page->matrix(0);
    EXPECT_EQ(matrix->name(), "Missing Data");
    EXPECT_EQ(matrix->dataType(), 16);
    EXPECT_EQ(matrix->blankLabel(), "-");
    auto* detail = dynamic_cast<ReportDetailMissing*>(matrix->detail());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->rows(), 0);
    const std::string sep = detail->separator().data();
    EXPECT_EQ(detail->columnHeadings(0),
              RWEString(("ECP Name" + sep + "Day" + sep + "Hours").c_str()));
}

TEST_F(Missing, ThePagesLabelIsOfTheBusyHourEntityOrElseTheReportsEntity) {
    Gateway gw(hours());
    nameFinder(gw.gateway);
    engine.collateMissingData(gw.p("cellhour"), "valid");
    engine._reportControl = std::make_unique<ReportControl>("/tmp", log, def, 20);
    const struct {
        const char* clusterEntity;
        const char* label;
    } cases[] = {{"50", "Cell Name-BhCell"}, {"", "System"}};
    for (const auto& c : cases) {
        def._bhClusterEntityId = c.clusterEntity;
        engine.buildMissingDataReport();
        ReportPage* page = engine._reportControl->page(engine._reportControl->pageCount() - 1);
        ReportDetail* detail = page->matrix(0)->detail();
        const std::string headings = detail->columnHeadings(0).data();
        EXPECT_EQ(headings.substr(0, headings.find(detail->separator().data())), c.label);
        ASSERT_EQ(detail->rows(), 2);  // instance 3 and 5, one day each
        EXPECT_EQ(std::string(detail->row(0).data()).rfind("A B", 0), 0u) << detail->row(0).data();
    }
}

// ---------------------------------------------------------------- busy-hour missing data

struct BusyHour : Missing {
    BusyHourDeterminerDef determiner{"BH1", "50", "50", "f1", "calls", 0, 1, 0};
    void use(enginetest::Peer& peer) {
        ASSERT_TRUE(peer.started());
        options.address = peer.address().c_str();
    }
};

TEST_F(BusyHour, NamesOfTheScenarioEntityForTheSliceThenTheEngineAsBefore) {
    Gateway gw(hours());
    enginetest::Peer peer("error", 0, 1);
    use(peer);
    engine.busyHourMissingData(determiner, &gw.gateway, "cellhour", "valid");
    ASSERT_TRUE(peer.finish()) << peer.report;
    ASSERT_EQ(peer.lines["Q"].size(), 1u);
    EXPECT_NE(peer.lines["Q"][0].find("<QUERY Type='GATEWAY'>"), std::string::npos);
    EXPECT_EQ(peer.lines["N"][0], "Cell");
    EXPECT_EQ(peer.lines["E"][0], "LocalId");
    // Instance 3 named by the server ("North"); 5 has no name there.
    EXPECT_EQ(table(), "3=North: 10:00 11:00;5=E: zero;");
    EXPECT_EQ(engine._entityContext, system);
    EXPECT_EQ(engine._nameFinder, nullptr);
}

TEST_F(BusyHour, AFailedSliceLeavesTheEngineAsBeforeAndTheNextSliceWorks) {
    Gateway gw(hours());
    {
        // The names cannot be fetched: five attempts, then the fetch's failure.
        enginetest::Peer peer("error", 5, 5);
        use(peer);
        EXPECT_EQ(messageOf([&] {
                      engine.busyHourMissingData(determiner, &gw.gateway, "cellhour", "valid");
                  }),
                  "gateway query 5 refused");
        ASSERT_TRUE(peer.finish()) << peer.report;
        EXPECT_EQ(peer.lines["Q"].size(), 5u);
        EXPECT_EQ(engine.pauses.size(), 4u);
    }
    EXPECT_EQ(engine._entityContext, system);
    EXPECT_EQ(engine._nameFinder, nullptr);
    {
        // The names come, the collation fails (a validity text that does not compile).
        enginetest::Peer peer("error", 0, 1);
        use(peer);
        EXPECT_EQ(messageOf([&] {
                      engine.busyHourMissingData(determiner, &gw.gateway, "cellhour", "nosuch +");
                  }),
                  "ReportEngine::collateMissingData(): the expression \"nosuch +\" does not "
                  "compile over the "
                  "package cellhour");
        ASSERT_TRUE(peer.finish()) << peer.report;
    }
    EXPECT_EQ(engine._entityContext, system);
    EXPECT_EQ(engine._nameFinder, nullptr);
    EXPECT_EQ(table(), "");
    {
        enginetest::Peer peer("error", 0, 1);
        use(peer);
        engine.busyHourMissingData(determiner, &gw.gateway, "cellhour", "valid");
        ASSERT_TRUE(peer.finish()) << peer.report;
    }
    EXPECT_EQ(table(), "3=North: 10:00 11:00;5=E: zero;");
    EXPECT_EQ(engine._entityContext, system);
    EXPECT_EQ(engine._nameFinder, nullptr);
}

TEST_F(BusyHour, ABusyHourEntityWithoutScenarioEntityIsRefused) {
    Gateway gw(hours());
    BusyHourDeterminerDef noScenario{"BH1", "9", "9", "f1", "calls", 0, 1, 0};
    EXPECT_EQ(messageOf([&] {
                  engine.busyHourMissingData(noScenario, &gw.gateway, "cellhour", "valid");
              }),
              "No entity or parent exists in scenario for: System");
    BusyHourDeterminerDef unknown{"BH1", "99", "99", "f1", "calls", 0, 1, 0};
    EXPECT_EQ(
        messageOf([&] { engine.busyHourMissingData(unknown, &gw.gateway, "cellhour", "valid"); }),
        "ReportEngine::busyHourMissingData(): no entity context for the busy-hour entity 99");
    EXPECT_EQ(engine._entityContext, system);
}

// ---------------------------------------------------------------- the generator's callbacks

TEST_F(BusyHour, TheCallbacksForwardTheMissingDataCallWithItsFourArguments) {
    Gateway gw(hours());
    ReportEngineBHGeneratorCallbacks callbacks(&engine);
    BHGeneratorCallbacks& generatorSide = callbacks;
    enginetest::Peer peer("error", 0, 1);
    use(peer);
    generatorSide.busyHourMissingData(determiner, &gw.gateway, "cellhour", "valid");
    ASSERT_TRUE(peer.finish()) << peer.report;
    EXPECT_EQ(table(), "3=North: 10:00 11:00;5=E: zero;");
    // The determiner, the entity and the validity text each reach the engine.
    BusyHourDeterminerDef unknown{"BH1", "99", "99", "f1", "calls", 0, 1, 0};
    EXPECT_EQ(messageOf([&] {
                  generatorSide.busyHourMissingData(unknown, &gw.gateway, "cellhour", "valid");
              }),
              "ReportEngine::busyHourMissingData(): no entity context for the busy-hour entity 99");
    EXPECT_EQ(messageOf([&] {
                  generatorSide.busyHourMissingData(determiner, nullptr, "cellhour", "valid");
              }),
              "ReportEngine::busyHourMissingData(): no gateway");
    enginetest::Peer second("error", 0, 1);
    use(second);
    EXPECT_EQ(messageOf([&] {
                  generatorSide.busyHourMissingData(determiner, &gw.gateway, "cellhour",
                                                    "nosuch +");
              }),
              "ReportEngine::collateMissingData(): the expression \"nosuch +\" does not compile "
              "over the package "
              "cellhour");
    ASSERT_TRUE(second.finish()) << second.report;
    engine._missingData.clean();
    enginetest::Peer third("error", 0, 1);
    use(third);
    generatorSide.busyHourMissingData(determiner, &gw.gateway, "nothere", "valid");
    ASSERT_TRUE(third.finish()) << third.report;
    EXPECT_EQ(log.count("Warning: No missing data package available.\n"), 1u) << log.all();
    EXPECT_EQ(table(), "");
}

TEST_F(BusyHour, TheDataDependencyIsSkippedForAnEngineMadeWithANonZeroInteger) {
    // The options name no dependency entity: the engine's store refuses, which shows the call.
    ReportEngineBHGeneratorCallbacks callbacks(&engine);
    EXPECT_EQ(messageOf([&] { callbacks.storeDataDependency(); }),
              "No object found for date-time data dependency entity: \"\"");
    MissingEngine other(log, options, 1, nullptr);
    ReportEngineBHGeneratorCallbacks skipping(&other);
    EXPECT_EQ(messageOf([&] { skipping.storeDataDependency(); }), "(no exception)");
}

TEST(BHCallbacks, WithoutAnEngineNothingHappens) {
    ReportEngineBHGeneratorCallbacks callbacks(nullptr);
    BusyHourDeterminerDef determiner{"BH1", "50", "50", "f1", "calls", 0, 1, 0};
    EXPECT_EQ(messageOf([&] {
                  callbacks.setStatus("x");
                  callbacks.storeDataDependency();
                  callbacks.busyHourMissingData(determiner, nullptr, "cellhour", "valid");
              }),
              "(no exception)");
    EXPECT_EQ(callbacks.engine(), nullptr);
}

// The status texts reach the task's status row on the test database.
using CallbackStatus = enginetest::EngineDBTest<enginetest::Options>;

TEST_F(CallbackStatus, StatusTextsGoToTheEnginesStatus) {
    execute("DELETE FROM task_status WHERE task_id = 43");
    execute("DELETE FROM rg_tasklist WHERE id = 43");
    execute("INSERT INTO rg_tasklist (id, jobid) VALUES (43, 8)");
    auto e = engine("43");
    ReportEngineBHGeneratorCallbacks callbacks(e.get());
    callbacks.setStatus("Determining busy hours, slice 1 of 3");
    EXPECT_EQ(value("SELECT count(*) || '|' || min(message) FROM task_status WHERE task_id = 43"),
              "1|Determining busy hours, slice 1 of 3");
    callbacks.setStatus("Determining busy hours, slice 2 of 3");
    EXPECT_EQ(value("SELECT min(message) FROM task_status WHERE task_id = 43"),
              "Determining busy hours, slice 2 of 3");
}

struct LoadedMissing : tgm::Manager {
    tgm::Log log;
    enginetest::Options options{"12"};
};
// The traffic gateway manager's fixture loaded from the private cluster (cells 101 and 102,
// drops 0 to 3 at 00:00 to 03:00): the hour without drops of each cell is missing, a later
// collation adds to the same entries, and the "Missing Data" page is written into the
// scratch folder.
TEST_F(LoadedMissing, TheLoadedGatewaysHoursWithoutDropsMakeTheMissingDataPage) {
    writeScenario();
    tgm::ReportRun run(login());
    run.manager->load(nullptr);
    ASSERT_EQ(run.objects("cell"), 8);
    MissingEngine engine(log, options, 0, nullptr);
    enginetest::Def& def = engine.define(log);
    def.setTimeAggregation(TimeAggHour);
    enginetest::Dictionary dd;
    engine._ddHandle = dd.handle;
    engine._entityContext = engine.entityContext("7");
    engine._trafficGatewayManager = std::move(run.manager);
    const std::unique_ptr<CvInstanceGateway> instances(
        engine._trafficGatewayManager->makeInstanceGateway());
    engine._nameFinder = std::make_unique<ReportNameFinder>(instances->gateway(), nullptr, -1, ",");

    engine.collateMissingData(engine.tsGateway(), "cell", "cvn_cell.drops");
    // The loaded instances have no report names before the fetch: they go under their ids.
    EXPECT_EQ(tableOf(engine._missingData, {"101", "102"}), "101=101: 00:00;102=102: 00:00;");
    engine.collateMissingData(engine.tsGateway(), "cell", "cvn_cell.drops - 1");  // adds 01:00
    EXPECT_EQ(tableOf(engine._missingData, {"101", "102"}), "101=101: 00:00 01:00;102=102: 00:00 01:00;");

    engine._reportControl = std::make_unique<ReportControl>(".", log, def, 20);
    ASSERT_EQ(engine.buildMissingDataReport(), 1);
    engine._reportControl->prepareDataFiles();
    ASSERT_NE(engine._reportControl->writeControlFile("report.ctl"), 0);
    ASSERT_NE(engine._reportControl->writeDataFiles(), 0);
    ReportPage* page = engine._reportControl->page(0);
    ASSERT_NE(page, nullptr);
    std::ifstream in(page->dataFile().data());
    std::stringstream text;
    text << in.rdbuf();
    const std::string written = text.str();
    EXPECT_NE(written.find("Missing Data"), std::string::npos) << written;
    EXPECT_NE(written.find("Cell\tDay\tHours"), std::string::npos) << written;
    // One row per cell and day, each under its instance id.
    EXPECT_NE(written.find("101\t2024-03-01\t00:00, 01:00\n102\t2024-03-01\t00:00, 01:00\n"),
              std::string::npos)
        << written;
    engine._nameFinder.reset();
    engine._trafficGatewayManager.reset();
}
}  // namespace
