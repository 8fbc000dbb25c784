// The report gateway definition model without a database: attribute and relation texts,
// byte-wise order, relating entities along the context tree, declaring the gateway and an
// entity's class through a recording builder, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formula/value.h"
#include "dictmodel/contextmanager.h"
#include "testsupport/gatewaydeffixture.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "scenedefs/reportscenario.h"
#include "scenedefs/scenario.h"
#include "trafficstore/bhinstancemanager.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

using gwdef::Report;
using gwdef::ReportSetup;
using gwdef::text;
using tvtest::messageOf;

ReportSetup aggregatedHourly() {
    ReportSetup s;
    s.aggregation = TimeAggHour;
    return s;
}

TEST(ReportAttributeDef, TextsFollowTheTableOfCases) {
    const struct {
        const char* sql;
        const char* table;
        const char* column;
        const char* aggregate;
        bool aggregated;
        const char* alias;
        const char* layered;
        const char* build;
        const char* cpFail;
        const char* cpFailSql;
        const char* entry;
    } cases[] = {
        {"-", "cvn_cell_traffic", "drops", "avg", true, "avg(scvn_cell_traffic.drops)", "avg(\"left\".drops)",
         "avg(traffic.drops)", "avg(drops)", "avg()", "\"avg(scvn_cell_traffic.drops)\""},
        {"drops/attempts", "-", "-", "avg", true, "avg(drops/attempts)", "avg(drops/attempts)", "avg(drops/attempts)",
         "avg(drops/attempts)", "avg(drops/attempts)", "\"avg(drops/attempts)\""},
        {"drops/attempts", "cvn_cell_traffic", "drops", "avg", true, "avg(drops/attempts)", "avg(\"left\".DropRate)",
         "avg(drops)", "avg(drops/attempts)", "avg(drops/attempts)", "\"avg(drops/attempts)\""},
        {"drops/attempts", "-", "-", "NULL", true, "\"NULL\"", "NULL", "NULL", "drops/attempts", "drops/attempts",
         "\"\"NULL\"\""},
        {"drops/attempts", "cvn_cell_traffic", "drops", "avg", false, "drops/attempts", "\"left\".DropRate", "drops", "", "",
         "\"drops/attempts\""},
        {"-", "cvn_cell_traffic", "drops", "avg", false, "scvn_cell_traffic.drops", "\"left\".drops", "traffic.drops", "", "",
         "\"scvn_cell_traffic.drops\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " / " + c.table + " / " + c.aggregate + (c.aggregated ? " aggregated" : ""));
        Report r(c.aggregated ? aggregatedHourly() : ReportSetup());
        ReportPackageDef* cell = r.def.packageDef("cell", "7", 1);
        ReportAttributeDef* a = cell->addAttribute(FLOAT, "DropRate", c.table, c.column, c.aggregate, c.sql, "0", 0);
        ASSERT_NE(a, nullptr);
        if (std::string(c.table) == "-") {
            EXPECT_EQ(text(a->table()) + "|" + text(a->column()), "|");
        }
        EXPECT_EQ(text(a->aliasString()), c.alias);
        EXPECT_EQ(text(a->layeredPackageEntry()), std::string("FLOAT DropRate ALIAS \"") + c.layered + "\"");
        EXPECT_EQ(text(a->cpFailSQLEntry()), std::string("FLOAT DropRate ALIAS \"") + c.cpFailSql + "\"");
        EXPECT_EQ(text(a->packageEntryString(nullptr)), std::string("FLOAT DropRate ALIAS ") + c.entry);
        EXPECT_EQ(text(a->packageEntryString("given")), "FLOAT DropRate ALIAS \"given\"");
        gwdef::RecordingBuilder b;
        a->build(b, "");
        a->cpFailBuild(b);
        a->build(b, "kept as given");
        EXPECT_EQ(b.calls, (std::vector<std::string>{"dbAddField(DropRate, FLOAT, " + std::string(c.build) + ")",
                                                     "dbAddField(DropRate, FLOAT, " + std::string(c.cpFail) + ")",
                                                     "dbAddField(DropRate, FLOAT, kept as given)"}));
    }
}

TEST(ReportAttributeDef, OnlyALoneDashMeansNone) {
    Report r;
    ReportPackageDef* cell = r.def.packageDef("cell", "7", 1);
    ReportAttributeDef* a = cell->addAttribute(INT, "a", "-", "-", "-", "-", "-", 0);
    EXPECT_EQ(text(a->table()) + "|" + text(a->column()) + "|" + text(a->sql()), "||");
    EXPECT_EQ(text(a->aggregate()) + text(a->summaryId()), "--");
    ReportAttributeDef* b = cell->addAttribute(INT, "b", "--", " -", "-", "- ", "0", 0);
    EXPECT_EQ(text(b->table()) + "|" + text(b->column()) + "|" + text(b->sql()), "--| -|- ");
}

TEST(ReportPackageDef, AddAttributeRules) {
    Report r;
    ReportPackageDef* cell = r.def.packageDef("cell", "7", 1);
    ReportAttributeDef* first = cell->addAttribute(INT, "n", "t", "c", "sum", "", "0", 0);
    EXPECT_EQ(cell->addAttribute(INT, "n", "other", "other", "avg", "", "0", 0), first);
    EXPECT_EQ(text(first->table()), "t");
    EXPECT_EQ(cell->addAttribute(FLOAT, "n", "t", "c", "sum", "", "0", 0), nullptr);  // type clash
    ReportAttributeDef* held = cell->addAttribute(INT, "h", "t", "c", "sum", "", "0", 1);
    EXPECT_EQ(cell->addAttribute(FLOAT, "h", "t", "c", "sum", "", "0", 1), nullptr);  // flag kept: type rule
    EXPECT_EQ(cell->addAttribute(FLOAT, "h", "t", "c", "sum", "", "0", 0), held);     // flag cleared, any type
    EXPECT_EQ(held->flag(), 0);
    EXPECT_EQ(cell->attribute("N"), nullptr);
}

TEST(ReportRelationDef, LinksBothWaysAndUnlinksOnDestruction) {
    Report r;
    ReportPackageDef* a = r.def.packageDef("A", "", 1);
    ReportAttributeDef* rel = a->addRelation("B", "B", "A");
    EXPECT_EQ(text(rel->packageEntryString(nullptr)), "RELATION_ONE B ALIAS \"\" B REVERSE A");
    ReportPackageDef* b = r.def.lookupPackageDef("B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(text(b->attribute("A")->packageEntryString("x")), "RELATION_MANY A ALIAS \"x\" A REVERSE B");
    EXPECT_EQ(a->addRelation("B", "B", "other"), rel);  // the name is taken: nothing new
    EXPECT_EQ(b->attribute("other"), nullptr);

    // Standalone pairs, destroyed in both orders.
    for (int order = 0; order < 2; ++order) {
        auto* forward = new ReportRelationDef(a, b, "P", RELATION_ONE);
        auto* reverse = new ReportRelationDef(b, a, "C", RELATION_MANY);
        forward->setReverseRelation(reverse);
        EXPECT_EQ(reverse->reverseRelation(), forward);
        ReportRelationDef* survivor = order ? forward : reverse;
        delete (order ? reverse : forward);
        EXPECT_EQ(survivor->reverseRelation(), nullptr);
        EXPECT_EQ(text(survivor->packageEntryString(nullptr)).find(" REVERSE "), std::string::npos);
        delete survivor;
    }
}

TEST(ReportRelationDef, OneSidedLinksAndKinds) {
    Report r;
    ReportPackageDef* a = r.def.packageDef("A", "", 1);
    ReportPackageDef* b = r.def.packageDef("B", "", 1);
    ReportRelationDef x(a, b, "x", RELATION_ONE);
    ReportRelationDef y(a, b, "y", RELATION_ONE);
    auto* many = new ReportRelationDef(b, a, "m", RELATION_MANY);
    x.setReverseRelation(many);
    y.setReverseRelation(many);  // the partner keeps its own link
    EXPECT_EQ(many->reverseRelation(), &x);
    EXPECT_EQ(y.reverseRelation(), many);
    y.setReverseRelation(nullptr);  // only this side
    EXPECT_EQ(many->reverseRelation(), &x);
    y.setReverseRelation(many);
    delete many;  // no link to it survives
    EXPECT_EQ(x.reverseRelation(), nullptr);
    EXPECT_EQ(y.reverseRelation(), nullptr);
    EXPECT_EQ(x.isParentRelation() * 10 + x.ntsRelation(), 10);  // to a time series
    ReportRelationDef m(b, a, "m2", RELATION_MANY);
    EXPECT_EQ(m.isParentRelation() + m.ntsRelation(), 0);

    // A reverse name held by a plain attribute leaves no reverse link.
    b->addAttribute(INT, "plain", "", "c", "sum", "", "0", 0);
    ReportAttributeDef* rel = a->addRelation("B", "toB", "plain");
    EXPECT_EQ(static_cast<ReportRelationDef*>(rel)->reverseRelation(), nullptr);
}

TEST(ReportRelationDef, WholeGatewaysDestroyCleanlyInBothOrders) {
    for (const char* child : {"A", "Z"}) {
        Report r;
        ReportPackageDef* c = r.def.packageDef(child, "", 1);
        auto* forward = static_cast<ReportRelationDef*>(c->addRelation("M", "M", child));
        auto* second = static_cast<ReportRelationDef*>(c->addRelation("M", "second", child));  // shares the reverse
        ReportPackageDef* m = r.def.lookupPackageDef("M");
        ASSERT_NE(m, nullptr) << child;
        auto* back = static_cast<ReportRelationDef*>(m->addRelation(child, "back", "M"));
        ASSERT_NE(forward, nullptr) << child;
        ASSERT_NE(back, nullptr) << child;
        // The child sorts before and after the partner in turn, so the gateway's
        // destruction meets the linked pair from both sides.
        EXPECT_EQ(r.def.packageCount(), 2) << child;
        EXPECT_EQ(std::string(r.def.package(0)->name().data()), std::string(child) < "M" ? child : "M");
        const ReportRelationDef* reverse = forward->reverseRelation();
        ASSERT_NE(reverse, nullptr) << child;
        EXPECT_EQ(reverse->reverseRelation(), forward) << child;
        EXPECT_EQ(second->reverseRelation(), reverse) << child;
    }
}

TEST(ReportGatewayDef, NamesSortByteWise) {
    Report r;
    for (const char* n : {"cell", "Cell", "bts", "Ab", "A", "BusyHour"}) r.def.packageDef(n, "7", 1);
    r.def.summaryPackageDef(1, "7");
    std::vector<std::string> names;
    for (int i = 0; i < r.def.packageCount(); ++i) names.push_back(text(r.def.package(i)->name()));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "Ab", "BusyHour", "Cell", "ElementAndTime", "bts", "cell"}));

    ReportPackageDef* cell = r.def.lookupPackageDef("cell");
    for (const char* n : {"x", "Xa", "X", "_"}) cell->addAttribute(INT, n, "", "c", "sum", "", "0", 0);
    names.clear();
    for (const auto& a : cell->attributes()) names.push_back(text(a->name()));
    EXPECT_EQ(names, (std::vector<std::string>{"X", "Xa", "_", "x"}));
}

TEST(ReportGatewayDef, CreatingOperationsAnswerWhatExists) {
    Report r;
    ReportPackageDef* cell = r.def.packageDef("cell", "7", 1);
    EXPECT_EQ(r.def.packageDef("cell", "9", 0), cell);
    EXPECT_EQ(cell->isFocal(), 1);
    EXPECT_EQ(r.def.packageDef("CELL", "7 ", 1)->isFocal(), 0);
    ReportPackageDef* summary = r.def.summaryPackageDef(0, "7");
    EXPECT_EQ(text(summary->name()), "TimeAndElement");
    EXPECT_EQ(r.def.summaryPackageDef(2, "99"), summary);
    EXPECT_EQ(text(r.def.summaryPackageDef(1, "7")->name()), "ElementAndTime");
    EXPECT_EQ(r.def.cpFailCount(), nullptr);
    ReportPackageDef* matrix = r.def.packageDef("Matrix", "3", 1);
    EXPECT_EQ(r.def.matrixPackageDef(), matrix);  // a second request of the name
}

TEST(ReportGatewayDef, ASummaryDefinitionMakesNoPackages) {
    Report r;
    EXPECT_EQ(r.def.packageCount(), 0);
    r.def.packageDef("cell", "7", 1);
    ReportPackageDef* summary = r.def.summaryPackageDef(1, "7");
    EXPECT_EQ(messageOf([&] { summary->createPackageDef("x", true, "t", 0, "0", false, false,
                                                        CvRepository::DATABASE, -1); }),
              "ReportPackageDef::createPackageDef() must not be called in base-class form.");
}

// A dictionary of context 1 (Network N, a scenario entity, > Cell C) and a scenario of the
// networks 1 and 9, of which the dictionary knows only 1.
TEST(ReportGatewayDef, ScenarioInstancesThroughTheBusyHourInstanceManager) {
    auto* dictionary = new PRContextManager(1);
    PRContextManagerHandle handle(dictionary);
    auto feed = [&](void (PRContextManagerBasic::*reader)(CvTokenizer&), const char* record) {
        CvStringTokenizer t(record, '|', 0, '\x7f');
        (dictionary->*reader)(t);
    };
    feed(&PRContextManagerBasic::addContext, "1|Traffic|R");
    for (const char* e : {"N|Network|1|||||", "C|Cell|0|||||"}) feed(&PRContextManagerBasic::addEntity, e);
    for (const char* c : {"N|N|1|", "C|C|1|N"}) {
        CvStringTokenizer t(c, '|', 0, '\x7f');
        dictionary->addEntityContext(t, 1);
    }
    for (const char* i : {"1|N||n1|n1", "2|N||n2|n2", "11|C|1|c11|c11", "21|C|2|c21|c21"})
        feed(&PRContextManagerBasic::addEntityInstance, i);
    EntityManager entities(*dictionary, "1");
    Scenario scenario("5");
    ReportScenarioEntity* networks = scenario.addScenarioEntity("Network");
    for (const char* id : {"1", "9"}) scenario.addToHash(networks->addInstance(id, 0, "", "", ""));
    ReportScenarioDef view(ScenarioHandle(&scenario), entities);
    ReportSetup setup;
    setup.scenario = &view;
    Report r(setup);
    const auto ids = [](const RWOrdered& list) {
        std::vector<std::string> out;
        for (RWCollectable* c : list.items()) out.push_back(static_cast<RWCollectableString*>(c)->data());
        std::sort(out.begin(), out.end());
        return out;
    };

    // Without a manager: the scenario's ids as they are, and no instances of all.
    RWOrdered plain, none;
    r.def.getInstancesFromScenario(plain, "N");
    EXPECT_EQ(ids(plain), (std::vector<std::string>{"1", "9"}));
    r.def.getAllInstances(none, "C");
    EXPECT_EQ(none.entries(), 0u);

    // With one: the dictionary's own instances of the known ids.
    BHInstanceManager manager(handle, BusyHourDeterminerDef("BH1", "N", "C", "f1", "x", 0, 1, 0),
                              CvTimeAggregation(TimeAggDay), "");
    r.data.manager = &manager;
    RWOrdered translated, cells;
    r.def.getInstancesFromScenario(translated, "N");
    ASSERT_EQ(translated.entries(), 1u);
    EXPECT_EQ(translated.items()[0], dictionary->entityInstance("1"));
    r.def.getAllInstances(cells, "C");
    EXPECT_EQ(ids(cells), (std::vector<std::string>{"11", "21"}));
    tvtest::ScratchDir dir;
    EXPECT_EQ(r.def.dumpScenario("N", dir.file("dump.txt").c_str()), 1);
    EXPECT_EQ(tvtest::readText(dir.file("dump.txt")), "1\n");
}

TEST(ReportGatewayDef, RelateFollowsTheContextChains) {
    gwdef::ContextTree tree;
    Report r;
    r.def.relate(tree.cell, tree.cell);
    EXPECT_EQ(r.def.packageCount(), 0);
    r.def.relate(tree.cell, tree.trunk);
    std::vector<std::string> names, relations;
    for (int i = 0; i < r.def.packageCount(); ++i) {
        ReportPackageDef* p = r.def.package(i);
        names.push_back(text(p->name()) + "=" + text(p->entityId()));
        for (const auto& a : p->attributes())
            if (a->isParentRelation()) relations.push_back(text(p->name()) + ": " + text(a->packageEntryString(nullptr)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"bts=2", "cell=7", "switch=1", "trunk=4"}));
    EXPECT_EQ(relations, (std::vector<std::string>{"bts: RELATION_ONE switch ALIAS \"\" switch REVERSE bts",
                                                   "cell: RELATION_ONE bts ALIAS \"\" bts REVERSE cell",
                                                   "trunk: RELATION_ONE switch ALIAS \"\" switch REVERSE trunk"}));
    EXPECT_EQ(text(static_cast<ReportEntityDef*>(r.def.lookupPackageDef("cell"))->parentRelation()->name()), "bts");

    Report up;
    up.def.relate(tree.sw, tree.cell);  // an ancestor first
    EXPECT_EQ(up.def.packageCount(), 3);
    EXPECT_NE(up.def.lookupPackageDef("bts")->attribute("switch"), nullptr);
}

TEST(ReportGatewayDef, TimeSeriesPartnersAreRelated) {
    Report r;
    ReportPackageDef* cell = r.def.packageDef("cell", "7", 1);
    ReportPackageDef* nts = r.def.packageDef("ntscell", "", 1);
    r.def.packageDef("bts", "2", 1);
    r.def.addTSRelations();
    ASSERT_NE(cell->attribute("ntscell"), nullptr);
    EXPECT_EQ(text(cell->attribute("ntscell")->packageEntryString(nullptr)),
              "RELATION_ONE ntscell ALIAS \"\" ntscell REVERSE cell");
    EXPECT_NE(nts->attribute("cell"), nullptr);
    EXPECT_EQ(r.def.lookupPackageDef("bts")->attributes().size(), 0u);
}

TEST(ReportGatewayDef, EntitiesAndFrequenciesUsed) {
    Report r;
    r.def.packageDef("a", "7", 1);
    r.def.packageDef("b", "7", 1);
    ReportPackageDef* c = r.def.packageDef("c", "12x", 1);
    RWOrdered ids;
    r.def.getEntitiesUsed(ids);
    std::vector<int> values;
    for (RWCollectable* i : ids.items()) values.push_back(static_cast<RWCollectableInt*>(i)->value());
    EXPECT_EQ(values, (std::vector<int>{7, 12}));
    ids.clearAndDestroy();

    c->createPackageDef("t1", true, "cvn_a", 5, "0", false, false, CvRepository::DATABASE, -1);
    c->createPackageDef("t2", true, "cvn_b", 5, "0", false, false, CvRepository::DATABASE, -1);
    c->createPackageDef("t3", true, "cvn_c", 0, "0", false, false, CvRepository::DATABASE, -1);
    RWOrdered frequencies;
    r.def.getFrequenciesUsed(frequencies);
    ASSERT_EQ(frequencies.entries(), 1u);
    EXPECT_EQ(static_cast<RWCollectableInt*>(frequencies.items()[0])->value(), 5);
    frequencies.clearAndDestroy();
}

TEST(ReportGatewayDef, FragmentsOfAReportThatIsNotAggregated) {
    Report r;
    EXPECT_EQ(text(r.def.aggregationName()), "");
    EXPECT_EQ(text(r.def.fromAggregationCalendar()), "TEMP_CALS ");
    EXPECT_EQ(text(r.def.whereAggregationCalendar()), ".name = ''");
    EXPECT_EQ(text(r.def.scenarioInString("7")), "");
    Report a(aggregatedHourly());
    EXPECT_EQ(text(a.def.whereAggregationCalendar()), "cvc_hourly.name = 'cvc_hourly'");
    EXPECT_EQ(text(a.def.fromTTABLEString()),
              "THE(SELECT CAST( ORDSYS.Calendar.TimeStampsBetween((SELECT value(cal) FROM TEMP_CALS cal WHERE "
              "cal.name = 'cvc_hourly'), to_date('2024-03-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS'), "
              "to_date('2024-03-01 03:00:00', 'YYYY-MM-DD HH24:MI:SS')) AS ORDSYS.ORDTDateTab) FROM dual) TTABLE");
    RWOrdered none;
    r.def.getInstancesFromScenario(none, "7");
    EXPECT_EQ(none.entries(), 0u);
    EXPECT_EQ(r.def.dumpScenario("7", "/nonexistent-folder/dump.txt"), 0);
}

// A busy-hour slice's gateway takes its time range from its scope, with no database read,
// and its traffic rows are those of that range (the entity query's own range).
TEST(ReportGatewayDef, TimesFromTheScopeNeedNoDatabase) {
    Report r;
    r.def.setTimesFromScope(true);
    const std::string range =
        "BETWEEN to_date('2024-03-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS') AND "
        "to_date('2024-03-01 03:59:59', 'YYYY-MM-DD HH24:MI:SS')";
    EXPECT_EQ(text(r.def.betweenTimes()), range);
    EXPECT_EQ(text(r.def.betweenTimes("tf.tstamp")), "tf.tstamp " + range);
    auto* cell = r.def.packageDef("cell", "7", 1);
    EXPECT_EQ(text(cell->betweenTimes()), range);
    auto* t = static_cast<TrafficPackageDef*>(
        cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 0, "0", false, false, CvRepository::DATABASE, 0));
    EXPECT_NE(text(t->dbCondition(12)).find("FROM cvn_cell_traffic tf WHERE tf.tstamp " + range), std::string::npos)
        << text(t->dbCondition(12));
}

TEST(ReportGatewayDef, BuildDeclaresRepositoryDefinitionsThenAll) {
    Report r;
    r.def.summaryPackageDef(1, "7");
    gwdef::RecordingBuilder b;
    r.def.build(b);
    EXPECT_EQ(b.calls, (std::vector<std::string>{
                           "repository(telvora, {SID=telvora, User=tester, Password=pw-secret})",
                           "dbAddClass(ElementAndTime, 3, {Comment=SummaryPackageDef, Condition=FROM rg_scenario WHERE "
                           "rg_scenario.task_id = 12 AND rg_scenario.entity_id = 7})",
                           "dbAddField(instance_id, INT, rg_scenario.instance_id)",
                           "dbAddField(All, INT, 1)",
                           "addRelation(All, All, Id, ElementAndTime, )",
                           "relationField(All)",
                           "addIndex(Id, unique, hashed)",
                           "indexField(instance_id)",
                           "addClass(All)",
                           "addAttribute(Id, INT)",
                           "addIndex(Id, unique, sorted)",
                           "indexField(Id)",
                           "repository(file, {})",
                           "createRepository(All, 1, {File=All.txt})",
                           "repositoryData(Id, {})",
                       }));
}

TEST(ReportEntityDef, BuildMakesTheCallsInOrder) {
    Report r;
    auto* cell = static_cast<ReportEntityDef*>(r.def.packageDef("cell", "7", 1));
    ReportPackageDef* traffic =
        cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 5, "0", false, false, CvRepository::ASCII, -1);
    traffic->addAttribute(INT, "attempts", "", "attempts", "sum", "", "0", 0);
    traffic->addAttribute(INT, "held", "", "held", "sum", "", "0", 1);
    cell->addAttribute(FLOAT, "NUMHOURS", "", "", "avg", "x", "0", 0);
    cell->addAttribute(FLOAT, "numhours", "", "", "avg", "x", "0", 0);
    EXPECT_EQ(messageOf([&] { cell->createPackageDef("cvn_cell", true, "t", 5, "0", false, false,
                                                     CvRepository::DATABASE, -1); }),
              "Internal error. ReportEntityDef::createPackageDef(...): Duplicate package name: cvn_cell");
    EXPECT_EQ(messageOf([&] { cell->createPackageDef("cell", true, "t", 5, "0", false, false,
                                                     CvRepository::DATABASE, -1); }),
              "Internal error. ReportEntityDef::createPackageDef(...): Duplicate package name: cell");
    EXPECT_EQ(r.def.findPackageDef("cvn_cell"), traffic);

    gwdef::RecordingBuilder b;
    b.hoursPerPeriod = "0.25";
    cell->build(b);
    const std::string start = RWDateTime(r.scope.firstTime()).asString(static_cast<char>(0)).data();
    const std::string end = RWDateTime(r.scope.lastTime()).asString(static_cast<char>(0)).data();
    EXPECT_EQ(b.calls,
              (std::vector<std::string>{
                  "dbAddClass(cvn_cell, 1, {Comment=TrafficPackageDef, EntityId=7, TaskId=12, IsTimeSeries=1, "
                  "StartTime=" + start + ", EndTime=" + end + ", FrequencyId=5, UsingBusyHour=0})",
                  "dbAddField(instance_id, INT, /*+ ORDERED USE_HASH( rg_scenario traffic rg_dtscope ) */ "
                  "traffic.synthetic_id)",
                  "dbAddField(tstamp_id, INT, rg_dtscope.tstamp_id)",
                  "addIndex(Id, unique, sorted)",
                  "indexField(instance_id)",
                  "indexField(tstamp_id)",
                  "dbAddField(attempts, INT, traffic.attempts)",
                  "dbAddClass(cell, 3, {Comment=ReportEntityDef, Condition=FROM rg_scenario t, (SELECT task_id, min(tstamp) tstamp, "
                  "COALESCE(rg_dtscope.period_id, rg_dtscope.tstamp_id) tstamp_id FROM rg_dtscope WHERE task_id = 12 "
                  "GROUP BY task_id, COALESCE(rg_dtscope.period_id, rg_dtscope.tstamp_id)) b WHERE "
                  "t.task_id = b.task_id   AND t.task_id = 12 AND b.task_id = 12 AND t.entity_id = 7 AND b.tstamp "
                  "BETWEEN to_date('2024-03-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS') AND to_date('2024-03-01 "
                  "03:59:59', 'YYYY-MM-DD HH24:MI:SS')})",
                  "dbAddField(instance_id, INT,  t.instance_id)",
                  "dbAddField(tstamp_id, INT, tstamp_id)",
                  "addIndex(Id, unique, sorted)",
                  "indexField(instance_id)",
                  "indexField(tstamp_id)",
                  "dbAddField(LocalKey, STRING, t.localkey)",
                  "dbAddField(parentinstance_id, INT, t.parentinstance_id)",
                  "addRelation(ElementAndTime, ElementAndTime, Id, cell, )",
                  "relationField(instance_id)",
                  "addRelation(TimeAndElement, TimeAndElement, Id, cell, )",
                  "relationField(tstamp_id)",
                  "dbAddField(NUMHOURS, FLOAT, 0.25)",
                  "dbAddField(numhours, FLOAT, x)",
                  "addRelation(cvn_cell, cvn_cell, Id, , )",
                  "relationField(instance_id)",
                  "relationField(tstamp_id)",
              }));
    EXPECT_EQ(static_cast<TrafficPackageDef*>(traffic)->rangeTable(), 0);  // at most one range

    // Aggregated: the mean, minimum or maximum of the hours constant is the constant itself;
    // any other aggregate, or hours read from a table, stays aggregated. Without an hours
    // text "NUMHOURS" stays as it is.
    struct Case {
        const char* table;
        const char* aggregate;
        const char* withHours;
        const char* withoutHours;
    };
    const Case cases[] = {
        {"", "avg", "dbAddField(NUMHOURS, FLOAT, 0.25)", "dbAddField(NUMHOURS, FLOAT, avg(x))"},
        {"", "MAX", "dbAddField(NUMHOURS, FLOAT, 0.25)", "dbAddField(NUMHOURS, FLOAT, MAX(x))"},
        {"", "min", "dbAddField(NUMHOURS, FLOAT, 0.25)", "dbAddField(NUMHOURS, FLOAT, min(x))"},
        {"", "sum", "dbAddField(NUMHOURS, FLOAT, sum(0.25))", "dbAddField(NUMHOURS, FLOAT, sum(x))"},
        {"cvn_cell_traffic", "avg", "dbAddField(NUMHOURS, FLOAT, avg(hours))",
         "dbAddField(NUMHOURS, FLOAT, avg(hours))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.aggregate);
        Report a(aggregatedHourly());
        ReportPackageDef* aggregated = a.def.packageDef("cell", "7", 1);
        aggregated->addAttribute(FLOAT, "NUMHOURS", c.table, "hours", c.aggregate, "x", "0", 0);
        gwdef::RecordingBuilder hours;
        hours.hoursPerPeriod = "0.25";
        static_cast<ReportEntityDef*>(aggregated)->buildAttributes(hours);
        gwdef::RecordingBuilder plain;
        static_cast<ReportEntityDef*>(aggregated)->buildAttributes(plain);
        EXPECT_EQ(hours.calls, (std::vector<std::string>{c.withHours}));
        EXPECT_EQ(plain.calls, (std::vector<std::string>{c.withoutHours}));
    }
}

TEST(ReportEntityDef, BusyHourClusterAndParentFields) {
    gwdef::ContextTree tree;
    ReportSetup s;
    s.busyHours = 1;
    s.focal = "1";
    Report r(s);
    r.def.relate(tree.cell, tree.bts);
    auto* cell = static_cast<ReportEntityDef*>(r.def.lookupPackageDef("cell"));
    cell->setBHClusterFlag();
    cell->setAncestorOfCluster();
    gwdef::RecordingBuilder b;
    cell->build(b);
    const std::vector<std::string> tail(b.calls.end() - 5, b.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"relationField(tstamp_id)",
                                              "dbAddField(hour_id, INT, min(extract(epoch from date_trunc('hour', "
                                              "tstamp))::int))",
                                              "addRelation(bts, bts, Id, cell, )", "relationField(parentinstance_id)",
                                              "relationField(hour_id)"}));
    EXPECT_EQ(b.calls[1], "dbAddField(instance_id, INT,  t.instance_id)");
    EXPECT_EQ(b.calls[2], "dbAddField(tstamp_id, INT, extract(epoch from date_trunc('hour', tstamp))::int)");
    EXPECT_EQ(b.calls[b.calls.size() - 6], "addRelation(TimeAndElement, TimeAndElement, Id, cell, )");
}

TEST(TrafficPackageDef, RefusesIdsAndNamesThatAreNotPlain) {
    const struct {
        const char* entity;
        const char* table;
        const char* summary;
        const char* message;
    } cases[] = {
        {"7 OR 1=1", "cvn_cell_traffic", "0", "Not an integer for an SQL statement: \"7 OR 1=1\""},
        {"7", "cvn_cell_traffic; drop table x", "0", "Not a name for an SQL statement: \"cvn_cell_traffic; drop table x\""},
        {"7", "cvn_cell_traffic", "1 or 1=1", "Not an integer for an SQL statement: \"1 or 1=1\""},
    };
    for (const auto& c : cases) {
        Report r;
        auto* cell = r.def.packageDef("cell", c.entity, 1);
        auto* t = static_cast<TrafficPackageDef*>(
            cell->createPackageDef("cvn_cell", true, c.table, 5, c.summary, false, false, CvRepository::DATABASE, 0));
        gwdef::RecordingBuilder b;
        EXPECT_EQ(messageOf([&] { t->build(b); }), c.message);
        EXPECT_TRUE(b.calls.empty());
    }
    Report r;
    auto* cell = r.def.packageDef("cell", "7", 1);
    cell->addAttribute(INT, "bad", "", "drops)+(select 1", "sum", "", "0", 0);
    gwdef::RecordingBuilder b;
    EXPECT_EQ(messageOf([&] { static_cast<ReportEntityDef*>(cell)->buildAttributes(b); }),
              "Not a name for an SQL statement: \"drops)+(select 1\"");
}

TEST(TrafficPackageDef, DefaultHintsAndRangeChoice) {
    Report r;
    auto* cell = r.def.packageDef("cell", "7", 1);
    auto* t = static_cast<TrafficPackageDef*>(
        cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 0, "0", true, false, CvRepository::ASCII, -1));
    EXPECT_EQ(text(t->hint()), "/*+ ORDERED USE_HASH( rg_scenario traffic rg_dtscope ) */");
    EXPECT_EQ(t->aggregated(), 1);  // its own flag, the report is not aggregated
    gwdef::RecordingBuilder several;
    several.severalTimeRanges = true;
    t->build(several);
    EXPECT_EQ(t->rangeTable(), 1);  // "CvDontUseRangeTable" is not set here
    gwdef::RecordingBuilder one;
    t->build(one);
    EXPECT_EQ(t->rangeTable(), 0);

    ReportSetup s;
    s.busyHours = 1;
    Report bh(s);
    auto* e = bh.def.packageDef("cell", "7", 1);
    auto* p = static_cast<TrafficPackageDef*>(
        e->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 0, "0", false, false, CvRepository::ASCII, -1));
    EXPECT_EQ(text(p->hint()), "/*+ ORDERED USE_HASH( rg_busyhour_mv rg_instance_tree_mv traffic ) */");
    e->setAncestorOfCluster();
    EXPECT_EQ(text(p->hint()), "/*+ ORDERED USE_HASH( mv traffic ) */");
    EXPECT_EQ(text(e->hint()), "");
    EXPECT_EQ(text(bh.def.summaryPackageDef(1, "7")->hint()), "/*+ USE_HASH(traffic) */");
}

TEST(ReportPackageDef, SharedFragments) {
    Report r;
    ReportPackageDef* cell = r.def.packageDef("cell", "7", 1);
    EXPECT_EQ(text(cell->sqlCommand("select 1", 0)), "<SQL>\nselect 1\n</SQL>\n");
    EXPECT_EQ(text(cell->sqlCommand("", 1)), "<SQL>\n<NOFAIL/>\n\n</SQL>\n");
    EXPECT_EQ(text(cell->tstampAliasString(nullptr, 0)), "to_char(tstamp, 'YYYY-MM-DD HH24:MI:SS')");
    EXPECT_EQ(text(cell->tstampAliasString("t", 0)), "to_char(t.tstamp, 'YYYY-MM-DD HH24:MI:SS')");
    EXPECT_EQ(text(cell->scenarioTable()) + " " + text(cell->dtScopeTable()), "rg_scenario rg_dtscope");
    gwdef::RecordingBuilder b;
    cell->addIsValid(b, 0);
    cell->addIsValid(b, 1);
    Report a(aggregatedHourly());
    ReportPackageDef* agg = a.def.packageDef("cell", "7", 1);
    agg->addIsValid(b, 2);
    EXPECT_EQ(b.calls, (std::vector<std::string>{"dbAddField(IsValid, INT, 1)",
                                                 "dbAddField(IsValid, INT, decode(\"left\".isValid, NULL, 0, 1))",
                                                 "dbAddField(IsValid, INT, max(decode(\"left\".isValid, NULL, 0, 1)))"}));
    EXPECT_EQ(text(agg->tstampAliasString(nullptr, 1)), "to_char(tstamp, 'YYYY-MM-DD HH24:MI:SS')");
    EXPECT_NE(text(agg->tstampAliasString(nullptr, 0)).find("to_char(tstamp, "), std::string::npos);
}

TEST(ReportPackageDef, DataSelectLayersTablesAndEmptiesTheList) {
    Report r;
    r.data.timeSeriesTables = {"cvn_cell_traffic"};
    ReportPackageDef* cell = r.def.packageDef("cell", "7", 1);
    cell->addAttribute(INT, "attempts", "cvn_cell_traffic", "attempts", "sum", "", "3", 0);
    cell->addAttribute(FLOAT, "rate", "cvn_cell_traffic", "drops", "avg", "drops/attempts", "3", 0);
    cell->addAttribute(STRING, "site", "cvn_cell_site", "site", "min", "", "0", 0);
    RWOrdered tables;
    cell->generateTableList(tables, 1);
    cell->generateTableList(tables, 1);
    ASSERT_EQ(tables.entries(), 1u);
    const RWCollectableString name("cvn_cell_traffic");
    EXPECT_TRUE(tables.items()[0]->isEqual(&name));
    const std::string sql = text(cell->dataSelect(tables, 12).conditionClause());
    EXPECT_EQ(tables.entries(), 0u);
    for (const char* part : {"FROM cvn_cell_traffic WHERE tstamp BETWEEN to_date('2024-03-01 00:00:00'",
                             "/*+ USE_HASH(right) */", "drops/attempts AS rate", "attempts AS attempts",
                             "JOIN cvn_cell_site ON cvn_cell_site.instance_id", "site AS site", "DISTINCT instance_id"})
        EXPECT_NE(sql.find(part), std::string::npos) << part << "\n" << sql;
    EXPECT_EQ(sql.find("summary_id"), std::string::npos);  // summary frequency None

    Report bad(ReportSetup{0, TimeAggNone, 1, "7", 0});
    ReportPackageDef* c = bad.def.packageDef("cell", "7", 1);
    c->addAttribute(INT, "attempts", "cvn_cell_traffic", "attempts", "sum", "", "3", 0);
    bad.data.timeSeriesTables = {"cvn_cell_traffic"};
    c->generateTableList(tables, 1);
    EXPECT_EQ(messageOf([&] { c->dataSelect(tables, 12); }), "Error! Invalid date in date-time scope.");
    EXPECT_EQ(tables.entries(), 0u);
}

}  // namespace
