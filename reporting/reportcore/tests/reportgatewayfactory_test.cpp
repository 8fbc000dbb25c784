// The busy-hour generators' gateway factory over an in-memory dictionary (gatewayfactoryfixture.h):
// the packages of the build, the task id, the field texts, the registration of attributes,
// the data-validity text, relating entity contexts, and the failures.
#include "reportcore/reportgatewayfactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictmodel/contexts.h"
#include "formula/expression.h"
#include "gatewayfactoryfixture.h"
#include "reportdefs/reportfielddef.h"
#include "sysutil/passwordcollector.h"
#include "testing/thrown.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/reportpackagedef.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

using rgf::Report;
using rgf::text;
using tvtest::messageOf;

ReportFieldDef* field(const char* name, const char* expression, const char* entity) {
    return new ReportFieldDef(0, name, name, "", expression, entity, "", "", "", "", 0, true);
}

// The names of the definition's top-level packages, in its order.
std::vector<std::string> packages(const ReportGatewayFactory& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.gatewayDef()->packageCount(); ++i) out.push_back(text(f.gatewayDef()->package(i)->name()));
    return out;
}

// The package's relations as "name>target" (its other attributes left out).
std::vector<std::string> relations(ReportPackageDef* p) {
    std::vector<std::string> out;
    if (!p) return {"(no package)"};
    for (const auto& a : p->attributes())
        if (auto* r = dynamic_cast<ReportRelationDef*>(a.get()))
            out.push_back(text(r->name()) + ">" + (r->target() ? text(r->target()->name()) : "?"));
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    for (const auto& s : list)
        if (s == item) return true;
    return false;
}

PREntityContext* ec(const PRContextManagerHandle& h, const char* id) { return h.getBody()->findEntityContext("3", id); }

}  // namespace

TEST(ReportGatewayFactory, SummaryPackagesAndTheSubHourlyBusyHourMap) {
    auto handle = rgf::dictionary();
    struct Case {
        int dtsFrequency;
        int fixed;
        int subHourly;
        int frequencyId;
    };
    for (const Case c : {Case{3600, 0, 0, 7}, Case{900, 0, 1, 5}, Case{900, 1, 0, 7}}) {
        Report report;
        report.content.setDTSFrequencyId(c.dtsFrequency == 900 ? 5 : 7, c.dtsFrequency);
        auto f = rgf::factory(report, handle, c.fixed);
        EXPECT_EQ(f->subHourly(), c.subHourly) << c.dtsFrequency << " fixed " << c.fixed;
        EXPECT_EQ(f->dtsFrequencyId(), c.frequencyId);
        EXPECT_EQ(f->buildGateway(0), 1);
        const auto names = packages(*f);
        EXPECT_EQ(has(names, "BusyHour"), c.subHourly == 1) << c.dtsFrequency << " fixed " << c.fixed;
        for (const char* n : {"ElementAndTime", "TimeAndElement", "Instance", "CELL"}) EXPECT_TRUE(has(names, n)) << n;
        EXPECT_EQ(f->focalEntityContext(), ec(handle, "7"));
    }
}

TEST(ReportGatewayFactory, TaskIdNameAndReportData) {
    // A connection definition takes the process's password.
    const bool wasCollected = PasswordCollector::init_.load();
    const RWEString wasCached = PasswordCollector::_cachedPassword_;
    PasswordCollector::_cachedPassword_ = "pw-secret";
    PasswordCollector::init_ = true;
    auto handle = rgf::dictionary();
    struct Case {
        const char* id;
        int task;
    };
    for (const Case c : {Case{"123", 123}, Case{"x12", 0}, Case{"45abc", 45}, Case{"", 0}}) {
        Report report(c.id);
        report.content.setDatabase(DbConnectionDef("telvora", "tester", "pw"));
        auto f = rgf::factory(report, handle);
        EXPECT_EQ(f->taskId(), c.task) << c.id;
        EXPECT_EQ(f->gatewayName(), RWEString("/tmp/tester/bh") + std::to_string(c.task).c_str());
    }
    Report report;
    auto f = rgf::factory(report, handle);
    EXPECT_EQ(f->entityName("8"), "SECTOR");
    EXPECT_EQ(f->entityName("42"), "");
    EXPECT_EQ(f->entityContext("42"), nullptr);
    EXPECT_EQ(f->preamble(), "");
    EXPECT_EQ(f->tableIsTimeSeries("cvn_cell_h"), 1);
    EXPECT_EQ(f->tableIsTimeSeries("cvn_cell_cfg"), 0);
    EXPECT_EQ(f->tsGateway(), nullptr);
    EXPECT_EQ(f->bhInstanceManager(), nullptr);
    EXPECT_EQ(f->summaryTable().isValid(), 0);
    PasswordCollector::_cachedPassword_ = wasCached;
    PasswordCollector::init_ = wasCollected;
}

TEST(ReportGatewayFactory, AnEntityWithoutContextIsLoggedAndThrown) {
    auto handle = rgf::dictionary();
    Report report("123", "42");
    auto f = rgf::factory(report, handle);
    const std::string expected = "No matching Entity/Context for report123: <E=42/C=3>";
    EXPECT_EQ(messageOf([&] { f->buildGateway(0); }), expected);
    ASSERT_EQ(report.log.messages.size(), 1u);
    EXPECT_EQ(report.log.messages[0], expected);
    EXPECT_EQ(report.log.levels[0], 1);
    EXPECT_EQ(f->releaseGateway(), nullptr);
}

// Fault: the traffic gateway was dereferenced before buildGateway made one.
TEST(ReportGatewayFactory, LoadAndGatewayBeforeTheBuildNameTheCall) {
    auto handle = rgf::dictionary();
    Report report;
    auto f = rgf::factory(report, handle);
    const RWDate day(1, 3, 2024);
    EXPECT_EQ(messageOf([&] { f->gateway(); }).rfind("ReportGatewayFactory::gateway(): no traffic gateway", 0), 0u);
    EXPECT_EQ(messageOf([&] { f->loadGateway(day, day); }).rfind("ReportGatewayFactory::loadGateway(): no traffic", 0),
              0u);
    RWOrdered fields;
    EXPECT_NE(messageOf([&] { f->loadGateway(nullptr, day, day, fields); }).find("loadGateway"), std::string::npos);
    EXPECT_EQ(f->releaseGateway(), nullptr);
}

TEST(ReportGatewayFactory, ReleaseHandsTheTrafficGatewayOverOnce) {
    auto handle = rgf::dictionary();
    Report report;
    auto f = rgf::factory(report, handle);
    f->buildGateway(1);
    std::unique_ptr<TrafficGatewayManager> first(f->releaseGateway());
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(f->releaseGateway(), nullptr);
    EXPECT_NE(messageOf([&] { f->gateway(); }).find("no traffic gateway"), std::string::npos);
}

TEST(ReportGatewayFactory, FieldTexts) {
    auto handle = rgf::dictionary();
    Report report;
    report.content.setDTSFrequencyId(5, 900);
    auto f = rgf::factory(report, handle);
    f->buildGateway(0);
    struct Case {
        const char* expression;
        const char* entity;
        int aggregate;
        int nts;
        const char* text;
    };
    const Case before[] = {
        {"calls", "7", 0, 0, "calls"},                 // own time series
        {"calls", "7", 0, 1, "calls"},                 // a time series takes no nts path
        {"site", "7", 0, 1, "ntsCELL.site"},           // own, not a time series
        {"site", "7", 0, 0, "site"},                   //
        {"calls", "7", 1, 0, "sum(CELL, calls)"},      // own, aggregated over elements
        {"ncalls", "5", 0, 0, "NETWORK.ncalls"},       // ancestor
        {"scalls", "8", 1, 0, "AGGR(CELL.SECTOR, scalls)"},  // descendant, emits 'U'
        {"scalls", "8", 0, 0, "AGGR(SECTOR, scalls)"},       // descendant, flag clear
    };
    for (const Case& c : before) {
        std::unique_ptr<ReportFieldDef> fd(field("f", c.expression, c.entity));
        EXPECT_EQ(f->fieldExpression(*fd, c.aggregate, c.nts), c.text) << c.expression << " " << c.aggregate;
    }
    std::unique_ptr<ReportFieldDef> unknown(field("lost", "calls", "99"));
    EXPECT_EQ(messageOf([&] { f->fieldExpression(*unknown, 0, 0); }),
              "Could not resolve entity context for Field lost : EntityId=99 Expr=calls");

    // The first warped expression of a sub-hourly report sets the busy-hour flag for good.
    EXPECT_EQ(f->busyHourFlag(), 0);
    delete f->warpedExpression("7", "calls");
    EXPECT_EQ(f->busyHourFlag(), 1);
    const Case after[] = {
        {"calls", "7", 0, 0, "AGGR(BusyHour.CELL, calls)"},
        {"site", "7", 0, 1, "AGGR(BusyHour.CELL.ntsCELL, site)"},
        {"scalls", "8", 0, 0, "AGGR(BusyHour.CELL.SECTOR, scalls)"},
        {"ncalls", "5", 0, 0, "NETWORK.ncalls"},
    };
    for (const Case& c : after) {
        std::unique_ptr<ReportFieldDef> fd(field("f", c.expression, c.entity));
        EXPECT_EQ(f->fieldExpression(*fd, c.aggregate, c.nts), c.text) << c.expression;
    }
}

TEST(ReportGatewayFactory, WarpedExpressionsAndAggregateNodes) {
    rgf::Built b;
    auto& report = b.report;
    auto& f = b.f;
    std::unique_ptr<CvExpression> e(f->warpedExpression("7", "calls"));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->isValid());
    EXPECT_EQ(f->busyHourFlag(), 0) << "an hourly report never sets the flag";
    EXPECT_EQ(f->warpedExpression("7", "nosuchname + "), nullptr);
    for (const char* n : {"mean", "max", "min", "sum"}) {
        std::unique_ptr<CvExpNode> node(f->aggregationFunctionNode(n));
        EXPECT_NE(node, nullptr) << n;
    }
    for (const char* n : {"avg", "stddev", "nullout", "", "Sum"}) EXPECT_EQ(f->aggregationFunctionNode(n), nullptr) << n;
    EXPECT_NE(report.log.all().find("RGF::entityExpression: Field='anon.' Expr='calls'  Package='CELL'\n"),
              std::string::npos)
        << report.log.all();
}

TEST(ReportGatewayFactory, RegisteringAttributes) {
    rgf::Built b;
    auto& handle = b.handle;
    auto& report = b.report;
    auto& f = b.f;
    ReportGatewayDef* def = f->gatewayDef();
    ReportPackageDef* cell = def->lookupPackageDef("CELL");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->entityId(), "7");

    // rg_reap reaches calls and drops of cvn_cell_h: one package, the table listed once.
    ReportPackageDef* hourly = def->findPackageDef("cvn_cell_h");
    ASSERT_NE(hourly, nullptr);
    EXPECT_NE(hourly->attribute("calls"), nullptr);
    EXPECT_NE(hourly->attribute("drops"), nullptr);
    EXPECT_EQ(hourly->attribute("calls")->aggregate(), "") << "frequency 7 is the report's";
    EXPECT_EQ(f->timeSeriesTables().entries(), 1u);
    EXPECT_EQ(f->isValidExpression(0), "vsum(max(cvn_cell_h, instance_id))");
    EXPECT_EQ(f->isValidExpression(1), "1");

    PREntityContext* cellContext = ec(handle, "7");
    auto attribute = [&](PREntityContext* context, const char* name) {
        PRAttribute* a = context->attributeFromName(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    };
    PREntityContext* quarter = handle.getBody()->findEntityContext("3", "cvn_cell_q");
    ASSERT_NE(quarter, nullptr);
    // An INT average of a quarter-hour table in an hourly report: DOUBLE, "avg"; collected.
    f->addGatewayAttribute(attribute(quarter, "load"), 1);
    ReportAttributeDef* load = def->findPackageDef("cvn_cell_q") ? def->findPackageDef("cvn_cell_q")->attribute("load")
                                                                 : nullptr;
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->type(), DOUBLE);
    EXPECT_EQ(load->aggregate(), "avg");
    EXPECT_EQ(f->isValidExpression(0), "vsum(max(cvn_cell_h, instance_id), max(cvn_cell_q, instance_id))");
    const std::string all = report.log.all();
    EXPECT_NE(all.find("\nATTR NAME     := load\nPACKAGE NAME  := cvn_cell_q\nENTITY PACKAGE:= CELL\n"
                       "TABLE NAME    := cvn_cell_q\nTABLE COL     := load\nSUMMARY ID    := 0\n"
                       "SQL           := \nAGGR          := avg\n\n"),
              std::string::npos)
        << all;
    // Again with the table collected: listed once.
    f->addGatewayAttribute(attribute(quarter, "load"), 1);
    EXPECT_EQ(f->timeSeriesTables().entries(), 2u);

    // Not a time series: the "nts" package of its entity.
    PREntityContext* shadow = handle.getBody()->findEntityContext("3", "nts7");
    ASSERT_NE(shadow, nullptr);
    f->addGatewayAttribute(attribute(shadow, "vendor"), 0);
    ReportPackageDef* nts = def->findPackageDef("ntsCELL");
    ASSERT_NE(nts, nullptr);
    EXPECT_EQ(nts->isTimeSeries(), 0);
    EXPECT_NE(nts->attribute("vendor"), nullptr);

    // No table: into the entity's own package (CELL has a shadow: always aggregated), no block.
    f->addGatewayAttribute(attribute(cellContext, "loose"), 0);
    ASSERT_NE(cell->attribute("loose"), nullptr);
    EXPECT_EQ(cell->attribute("loose")->aggregate(), "sum");
    EXPECT_EQ(report.log.all().find("ATTR NAME     := loose"), std::string::npos);

    // Descendants are related to the focal package on registration.
    PREntityContext* sectorTable = handle.getBody()->findEntityContext("3", "cvn_sector_h");
    ASSERT_NE(sectorTable, nullptr);
    f->addGatewayAttribute(attribute(sectorTable, "scalls"), 1);
    EXPECT_TRUE(has(relations(def->lookupPackageDef("SECTOR")), "CELL>CELL"));
    EXPECT_EQ(f->timeSeriesTables().entries(), 2u) << "only tables of the focal entity are collected";
}

TEST(ReportGatewayFactory, AFrequencyOfTheScopeIsNotAggregated) {
    auto handle = rgf::dictionary("cvn_cell_q.load");
    Report report;
    report.content.setDTSFrequencyId(5, 900);
    auto f = rgf::factory(report, handle);
    f->buildGateway(0);
    ReportPackageDef* quarter = f->gatewayDef()->findPackageDef("cvn_cell_q");
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(quarter->attribute("load")->aggregate(), "");
    EXPECT_EQ(quarter->attribute("load")->type(), INT);
    // Hourly data in a quarter-hour report is aggregated.
    EXPECT_EQ(f->gatewayDef()->findPackageDef("cvn_cell_h")->attribute("NUMHOURS")->aggregate(), "avg");
}

TEST(ReportGatewayFactory, ValidityWithoutTimeSeriesTables) {
    rgf::Built b("1 + 1");
    auto& f = b.f;
    EXPECT_EQ(f->timeSeriesTables().entries(), 0u);
    EXPECT_EQ(f->isValidExpression(0), "1");
}

TEST(ReportGatewayFactory, FieldsAreRegistered) {
    auto handle = rgf::dictionary();
    Report report;
    report.content.addReportFieldDef(field("quarter", "load", "7"));
    report.content.addReportFieldDef(field("sector", "scalls", "8"));
    auto f = rgf::factory(report, handle);
    f->buildGateway(0);
    ReportGatewayDef* def = f->gatewayDef();
    ASSERT_NE(def->findPackageDef("cvn_cell_q"), nullptr);
    EXPECT_EQ(def->findPackageDef("cvn_cell_q")->attribute("load")->aggregate(), "avg");
    EXPECT_NE(def->findPackageDef("cvn_sector_h"), nullptr);
    EXPECT_TRUE(has(relations(def->lookupPackageDef("SECTOR")), "CELL>CELL"));
    EXPECT_EQ(f->timeSeriesTables().entries(), 1u) << "fields collect no tables";
}

TEST(ReportGatewayFactory, CompileFailuresOfFieldsAndFixedExpressions) {
    {
        auto handle = rgf::dictionary();
        Report report;
        report.content.addReportFieldDef(field("bad", "nosuchname", "7"));
        auto f = rgf::factory(report, handle);
        const std::string message = messageOf([&] { f->buildGateway(0); });
        const size_t suffix = message.find("  Entity/Context: <E=7/C=3>");
        ASSERT_NE(suffix, std::string::npos) << message;
        EXPECT_EQ(suffix + std::string("  Entity/Context: <E=7/C=3>").size(), message.size());
        const std::string error = message.substr(0, suffix);
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(report.log.count(error + ".\n"), 1u) << report.log.all();
        EXPECT_EQ(f->releaseGateway(), nullptr) << "no traffic gateway after a failed build";
    }
    {
        auto handle = rgf::dictionary("nosuchname");
        Report report;
        auto f = rgf::factory(report, handle);
        const std::string message = messageOf([&] { f->buildGateway(0); });
        ASSERT_NE(message.find("  Entity/Context: <E=7/C=3>"), std::string::npos) << message;
        for (int level : report.log.levels) EXPECT_NE(level, 1) << "rg_reap's failure is not logged";
    }
    {
        auto handle = rgf::dictionary();
        Report report;
        report.content.addReportFieldDef(field("lost", "calls", "99"));
        auto f = rgf::factory(report, handle);
        EXPECT_EQ(messageOf([&] { f->buildGateway(0); }),
                  "Could not resolve entity context for Field lost : EntityId=99 Expr=calls  Entity/Context: <E=7/C=3>");
    }
}

// Fault: an attribute whose package context has no parent.
TEST(ReportGatewayFactory, AnAttributeWithoutPackageContextIsRefused) {
    rgf::Built b;
    auto& handle = b.handle;
    auto& f = b.f;
    PRAttribute* orphan = ec(handle, "6")->attributeFromName("orphan");
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(messageOf([&] { f->addGatewayAttribute(orphan, 0); }),
              "ReportGatewayFactory::addGatewayAttribute(): the attribute orphan of entity ROOT2 has no package: its "
              "entity context has no parent");
}

TEST(ReportGatewayFactory, RelatingEntityContexts) {
    rgf::Built b;
    auto& handle = b.handle;
    auto& f = b.f;
    ReportGatewayDef* def = f->gatewayDef();
    PREntityContext *network = ec(handle, "5"), *cell = ec(handle, "7"), *sector = ec(handle, "8"),
                    *carrier = ec(handle, "9");

    // A context with itself: only its package.
    const int before = def->packageCount();
    f->relate(carrier, carrier, 1);
    EXPECT_EQ(def->packageCount(), before + 1);
    EXPECT_TRUE(relations(def->lookupPackageDef("CARRIER")).empty());
    f->relate(cell, cell, 7);
    EXPECT_EQ(def->packageCount(), before + 1);

    // Siblings: both linked to their parent.
    f->relate(sector, carrier, 1);
    EXPECT_EQ(relations(def->lookupPackageDef("SECTOR")), std::vector<std::string>{"CELL>CELL"});
    EXPECT_EQ(relations(def->lookupPackageDef("CARRIER")), std::vector<std::string>{"CELL>CELL"});

    // An ancestor and a descendant: the chain SECTOR > CELL > NETWORK.
    f->relate(network, sector, 1);
    EXPECT_TRUE(has(relations(def->lookupPackageDef("SECTOR")), "CELL>CELL"));
    EXPECT_TRUE(has(relations(def->lookupPackageDef("CELL")), "NETWORK>NETWORK"));
    for (const auto& r : relations(def->lookupPackageDef("NETWORK"))) EXPECT_NE(r, "NETWORK>NETWORK") << r;

    // Fault: no common ancestor.
    EXPECT_EQ(messageOf([&] { f->relate(cell, ec(handle, "6"), 1); }),
              "ReportGatewayDef::relate(): the entities CELL and ROOT2 have no common ancestor");
}
