// The busy-hour map, instance, matrix and no-time packages: their declarations through a
// recording builder, their making by the gateway and entity definitions, and their classes
// loaded for real from the test database through the traffic gateway builder (task 7;
// scenario instances 31 of entity 3 "cell" and 41 of entity 4; task 8 holds 32).
#include "trafficstore/reportpackages.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dbext/dbmanager.h"
#include "formula/value.h"
#include "testsupport/gatewaydeffixture.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "matrixfixture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/thrown.h"

namespace {

using gwdef::Report;
using gwdef::ReportSetup;
using gwdef::text;
using tvtest::messageOf;

// The entities cell (3) and trunk (4), or one of another id.
struct Entities {
    std::vector<std::unique_ptr<PREntity>> entities;
    PRContext context{nullptr, "3", "Traffic", "R"};
    PREntityContext* make(const char* id, const char* name) {
        entities.push_back(std::make_unique<PREntity>(id, name, 0, "", "", "", "", "", 0));
        return context.createEntityContext(entities.back().get(), nullptr);
    }
    PREntityContext* cell = make("3", "cell");
    PREntityContext* trunk = make("4", "trunk");
};

ReportSetup task7() {
    ReportSetup s;
    s.focal = "99";  // the entity classes here are not focal
    return s;
}

NoTimePackageDef* noTime(Report& r, const char* entityId = "3", CvRepository::Type type = CvRepository::DATABASE) {
    ReportPackageDef* cell = r.def.packageDef("cell", entityId, 1);
    return dynamic_cast<NoTimePackageDef*>(
        cell->createPackageDef("ntscell", false, "", 0, "0", false, false, type, -1));
}

TEST(BHMapPackageDef, DeclaresTheMapAndBothRelationsToTheEntity) {
    Entities e;
    Report r(task7());
    gwdef::RecordingBuilder b(7);
    r.def.bhMapPackageDef(e.cell)->build(b);
    EXPECT_EQ(b.calls, (std::vector<std::string>{
                           "dbAddClass(BusyHour, 3, {Comment=BHMapPackageDef, Condition=FROM rg_dtscope a, rg_dtscope "
                           "b, rg_scenario s WHERE a.task_id = 7 AND s.entity_id = 3 and b.task_id = a.task_id  and "
                           "s.task_id = a.task_id  and b.tstamp >= a.tstamp   and b.tstamp <  a.tstamp + interval '1 "
                           "hour'})",
                           "dbAddField(instance_id, INT, s.instance_id)",
                           "dbAddField(tstamp_id, INT, a.tstamp_id)",
                           "dbAddField(sub_tstamp_id, INT, b.tstamp_id)",
                           "addRelation(BusyHour, cell, Id, BusyHour, )",
                           "relationField(instance_id)",
                           "relationField(tstamp_id)",
                           "addRelation(cell, cell, Id, , )",
                           "relationField(instance_id)",
                           "relationField(sub_tstamp_id)",
                       }));
}

TEST(ReportPackages, IdsThatAreNotIntegersAreRefusedBeforeAnyDeclaration) {
    Entities e;
    PREntityContext* bad = e.make("3 or 1=1", "badcell");
    Report r(task7());
    gwdef::RecordingBuilder b(7);
    EXPECT_EQ(messageOf([&] { r.def.bhMapPackageDef(bad)->build(b); }),
              "Not an integer for an SQL statement: \"3 or 1=1\"");
    Report n(task7());
    NoTimePackageDef* p = noTime(n, "3 or 1=1");
    p->addAttribute(STRING, "name", "cfg_cell", "name", "", "", "0", 0);
    EXPECT_EQ(messageOf([&] { p->build(b); }), "Not an integer for an SQL statement: \"3 or 1=1\"");
    Report c(task7());
    NoTimePackageDef* column = noTime(c);
    column->addAttribute(STRING, "bad", "cfg_cell", "name) x, (select 1", "", "", "0", 0);
    EXPECT_EQ(messageOf([&] { column->build(b); }), "Not a name for an SQL statement: \"name) x, (select 1\"");
    EXPECT_TRUE(b.calls.empty());
}

TEST(ReportGatewayDef, MakesEachFixedPackageOnceWithItsFixedAnswers) {
    Entities e;
    Report r(task7());
    ReportPackageDef* map = r.def.bhMapPackageDef(e.cell);
    EXPECT_EQ(r.def.bhMapPackageDef(e.trunk), map);  // the first context stays in force
    EXPECT_EQ(static_cast<BHMapPackageDef*>(map)->entityContext(), e.cell);
    ReportPackageDef* instance = r.def.instancePackageDef();
    EXPECT_EQ(r.def.instancePackageDef(), instance);
    ReportPackageDef* matrix = r.def.matrixPackageDef();
    EXPECT_EQ(r.def.matrixPackageDef(), matrix);
    EXPECT_EQ(r.def.packageCount(), 3);
    EXPECT_EQ(r.def.lookupPackageDef("BusyHour"), map);

    const struct {
        ReportPackageDef* def;
        const char* name;
        AggregationStrategy strategy;
    } cases[] = {{map, "BusyHour", 1}, {instance, "Instance", 1}, {matrix, "Matrix", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.def->name()), c.name);
        EXPECT_EQ(c.def->strategy(), c.strategy);
        EXPECT_EQ(text(c.def->entityId()), "");
        EXPECT_EQ(c.def->isFocal(), 1);
        EXPECT_EQ(c.def->ancestorOfCluster() + c.def->bhClusterFlag() + c.def->isSummary(), 0);
        EXPECT_EQ(c.def->repositoryType(), CvRepository::DATABASE);
        EXPECT_EQ(&c.def->gatewayDef(), &r.def);
    }
    EXPECT_EQ(text(static_cast<InstancePackageDef*>(instance)->scenarioTable()), "rg_scenario");
    EXPECT_EQ(text(static_cast<MatrixPackageDef*>(matrix)->scenarioTable()), "rg_scenario");

    Report none(task7());
    EXPECT_EQ(messageOf([&] { none.def.bhMapPackageDef(nullptr); }),
              "BHMapPackageDef: the busy-hour map needs an entity context with its entity");
    EXPECT_EQ(none.def.packageCount(), 0);
}

TEST(ReportEntityDef, APackageWithoutTimeIsANoTimePackage) {
    Report r(task7());
    NoTimePackageDef* p = noTime(r);
    ASSERT_NE(p, nullptr);
    ReportPackageDef* cell = r.def.lookupPackageDef("cell");
    EXPECT_EQ(cell->findPackageDef("ntscell"), p);
    EXPECT_EQ(messageOf([&] { cell->createPackageDef("ntscell", false, "", 0, "0", false, false,
                                                     CvRepository::DATABASE, -1); }),
              "Internal error. ReportEntityDef::createPackageDef(...): Duplicate package name: ntscell");
    EXPECT_EQ(text(p->entityIdForScenario()), "3");
    p->setEntityIdForScenario("5");
    EXPECT_EQ(text(p->entityIdForScenario()), "5");
    EXPECT_EQ(text(p->entityId()), "3");  // the parent's, for the SQL
    EXPECT_EQ(p->isTimeSeries(), 0);
    EXPECT_EQ(p->aggregated(), 0);
    EXPECT_EQ(text(p->hint()), "");
    EXPECT_EQ(p->isFocal(), 0);
    RWOrdered frequencies;
    p->getFrequenciesUsed(frequencies);
    EXPECT_EQ(frequencies.entries(), 0u);
    for (const auto& [prefix, id, parent] : {std::tuple<const char*, const char*, const char*>{
                                                 nullptr, "instance_id", "parentinstance_id"},
                                             {"", "instance_id", "parentinstance_id"},
                                             {"t", "t.instance_id", "t.parentinstance_id"}}) {
        EXPECT_EQ(text(p->idAliasString(prefix)), id);
        EXPECT_EQ(text(p->parentIdAliasString(prefix)), parent);
    }

    ReportAttributeDef* lac = p->addAttribute(INT, "lac", "cfg_cell", "lac", "sum", "", "0", 0);
    ASSERT_NE(lac, nullptr);
    EXPECT_EQ(text(lac->aggregate()), "");  // never aggregated over time
    EXPECT_EQ(p->addAttribute(INT, "lac", "cfg_cell", "lac", "avg", "", "0", 0), lac);
    EXPECT_EQ(p->addAttribute(STRING, "lac", "cfg_cell", "lac", "", "", "0", 0), nullptr);
}

TEST(NoTimePackageDef, DeclaresOneFieldPerPlainAttributeInByteOrder) {
    Report r(task7());
    NoTimePackageDef* p = noTime(r);
    p->addAttribute(STRING, "name", "cfg_cell", "name", "", "", "0", 0);
    p->addAttribute(INT, "lac2", "cfg_cell", "-", "", "lac * 2", "0", 0);
    p->addAttribute(INT, "Lac", "cfg_cell", "lac", "", "", "0", 0);
    p->addAttribute(INT, "held", "cfg_cell", "lac", "", "", "0", 1);     // flagged: skipped
    p->addAttribute(INT, "kept", "cfg_cell", "lac", "", "", "0", 1);     // flagged, then cleared
    p->addAttribute(STRING, "kept", "cfg_cell", "lac", "", "", "0", 0);
    p->addRelation("trunk", "trunk", "ntscell");                        // a relation: skipped
    p->addReverseRelation(r.def.packageDef("bts", "2", 1), "back");    // and its reverse kind
    gwdef::RecordingBuilder b(7);
    p->build(b);
    ASSERT_FALSE(b.calls.empty());
    EXPECT_EQ(b.calls[0].rfind("dbAddClass(ntscell, 3, {Comment=NoTimePackageDef, Condition=FROM (", 0), 0u)
        << b.calls[0];
    const std::vector<std::string> rest(b.calls.begin() + 1, b.calls.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "dbAddField(instance_id, INT,  \"left\".instance_id)",
                        "addIndex(Id, unique, hashed)",
                        "indexField(instance_id)",
                        "dbAddField(Lac, INT, \"left\".\"Lac\")",
                        "dbAddField(kept, INT, \"left\".\"kept\")",
                        "dbAddField(lac2, INT, \"left\".\"lac2\")",
                        "dbAddField(name, STRING, \"left\".\"name\")",
                    }));

    // Another repository gets the settings instead of the condition.
    Report a(task7());
    NoTimePackageDef* ascii = noTime(a, "3", CvRepository::ASCII);
    gwdef::RecordingBuilder c(7);
    ascii->build(c);
    EXPECT_EQ(c.calls, (std::vector<std::string>{
                           "dbAddClass(ntscell, 1, {Comment=NoTimePackageDef, EntityId=3, TaskId=7, IsTimeSeries=0})",
                           "dbAddField(instance_id, INT,  \"left\".instance_id)",
                           "addIndex(Id, unique, hashed)",
                           "indexField(instance_id)",
                       }));
}

TEST(NoTimePackageDef, TheDataSelectJoinsEachTableAndConsumesTheList) {
    Report r(task7());
    r.data.timeSeriesTables = {"cvn_cell_traffic"};
    NoTimePackageDef* p = noTime(r);
    p->addAttribute(STRING, "name", "cfg_cell", "name", "", "", "0", 0);
    p->addAttribute(INT, "lac", "cfg_cell", "lac", "", "", "0", 0);
    p->addAttribute(INT, "drops", "cvn_cell_traffic", "drops", "", "", "0", 0);  // a time series: not joined
    const std::string condition = text(p->dbCondition(7));
    EXPECT_EQ(condition, text(p->dbCondition(7)));  // a fresh table list each time
    EXPECT_EQ(condition,
              "FROM (SELECT joinbase.instance_id AS instance_id, joinbase.task_id AS task_id, cfg_cell.lac AS "
              "\"lac\", cfg_cell.name AS \"name\" FROM (SELECT instance_id AS instance_id, task_id AS task_id FROM "
              "rg_scenario where task_id = 7 and entity_id = 3) joinbase JOIN cfg_cell ON cfg_cell.instance_id = "
              "joinbase.instance_id) \"left\"");

    RWOrdered tables;
    tables.insert(new ReportPackageTable("cfg_site", "0", "3"));  // no attribute of its own
    const std::string joined = text(p->dataSelect(tables, 7).conditionClause());
    EXPECT_EQ(tables.entries(), 0u);
    EXPECT_NE(joined.find("JOIN cfg_site ON cfg_site.instance_id = joinbase.instance_id"), std::string::npos)
        << joined;
}

// ---------------------------------------------------------------- loaded from the database

class ReportPackagesDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : {
                 "DELETE FROM rg_dtscope WHERE task_id IN (7, 8)",
                 // Quarter hours 01:00 to 02:00 (ids 100 ... 200 for reading); one stamp of task 8.
                 "INSERT INTO rg_dtscope VALUES (7, '2024-03-01 01:00', 100), (7, '2024-03-01 01:15', 115),"
                 " (7, '2024-03-01 01:30', 130), (7, '2024-03-01 01:45', 145), (7, '2024-03-01 02:00', 200),"
                 " (8, '2024-03-01 01:00', 100)",
                 "DELETE FROM rg_scenario WHERE task_id IN (7, 8)",
                 "INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id, localkey) VALUES"
                 " (7, 31, 3, 1, 'c31'), (7, 41, 4, 1, 't41'), (8, 32, 3, 1, 'c32')",
                 "DELETE FROM cvn_instance",
                 "INSERT INTO cvn_instance VALUES (31, 3, 'cell 31', 'C-31'), (32, 3, 'cell 32', 'C-32'),"
                 " (41, 9, 'trunk 41', 'T-41')",
                 "CREATE TABLE IF NOT EXISTS cfg_cell (instance_id integer, name text, lac integer)",
                 "CREATE TABLE IF NOT EXISTS cfg_site (instance_id integer, name text)",
                 "DELETE FROM cfg_cell",
                 "INSERT INTO cfg_cell VALUES (31, 'c31', 12), (32, 'c32', 13), (33, 'c33', 14), (41, 'x', 99)",
                 "DELETE FROM cfg_site",
                 "INSERT INTO cfg_site VALUES (31, 's31'), (32, 's32'), (33, 's33')",
             })
            exec(sql);
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void exec(const char* sql) {
        RWDBResult result = admin.executeSql(sql);
        ASSERT_TRUE(result.isValid()) << sql << ": " << result.status().message();
    }

    // A traffic gateway of task 7 loaded from the given definitions.
    struct Loaded {
        Loaded()
            : gateway(SmartPtr<CvPackageFactory>(new CvTrafficPackageFactory(&manager, nullptr)), nullptr),
              factory(new CvDbRepositoryFactory(16, nullptr, 0, nullptr)),
              loader(gateway, factory),
              builder(gateway, loader, 7) {}
        void load(std::initializer_list<ReportPackageDef*> defs) {
            CvNamedValuePairs login;
            login.add("SID", tvtest::TestDatabase::instance().name());
            login.add("User", tvtest::envText("DBUSER"));
            const RWEString password(tvtest::envText("DBPASSWD"));
            login.add("Password", password.isNull() ? RWEString("any") : password);
            builder.repository("traffic", login);
            for (ReportPackageDef* d : defs) d->build(builder);
            gateway.createRelationColumns();
            loader.loadGateway();
        }
        CvPackage* package(const char* name) const { return gateway.findPackage(name); }

        TestMatrixManager manager;
        CvGateway gateway;
        CvRepositoryFactory factory;
        CvGatewayLoader loader;
        TrafficGatewayBuilder builder;
    };

    static std::string value(CvPackage* p, CvObjectBody* o, const char* column) {
        CvValue v(p->column(column)->value(o->rowRef()));
        if (v.isNull()) return "null";
        RWEString s;
        v.valueAsString(s);
        return s.data();
    }
    // Each object as its columns' values joined by "|", sorted.
    static std::multiset<std::string> rows(CvPackage* p, std::initializer_list<const char*> columns) {
        std::multiset<std::string> out;
        for (CvObjectBody* o : p->objects().objects()) {
            std::string row;
            for (const char* c : columns) {
                if (!row.empty()) row += "|";
                row += value(p, o, c);
            }
            out.insert(row);
        }
        return out;
    }
    static std::string indexShape(CvPackage* p) {
        CvPackageIndex* id = p->findIndex("Id");
        if (!id) return "no index";
        std::string out = std::string(id->methodType().data()) + (id->unique() ? " unique" : "");
        for (CvColumn* c : id->columns()) {
            out += " ";
            out += c->name().data();
        }
        return out;
    }

    RWDBConnection admin;
};

TEST_F(ReportPackagesDb, BusyHourMapsEachStampToThoseWithinItsHour) {
    Entities e;
    Report r(task7());
    ReportPackageDef* cell = r.def.packageDef("cell", "3", 1);
    Loaded g;
    g.load({cell, r.def.bhMapPackageDef(e.cell)});
    CvPackage* map = g.package("BusyHour");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(rows(map, {"instance_id", "tstamp_id", "sub_tstamp_id"}),
              (std::multiset<std::string>{"31|100|100", "31|100|115", "31|100|130", "31|100|145", "31|115|115",
                                          "31|115|130", "31|115|145", "31|115|200", "31|130|130", "31|130|145",
                                          "31|130|200", "31|145|145", "31|145|200", "31|200|200"}));

    // Both relations reach the cell's objects: at the hour's start and at each stamp in it.
    CvRelationColumn* start = map->relationColumn("BusyHour");
    CvRelationColumn* inside = map->relationColumn("cell");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(inside, nullptr);
    CvPackage* cells = g.package("cell");
    for (CvObjectBody* o : map->objects().objects()) {
        ASSERT_EQ(start->cardinality(o->rowRef()), 1);
        ASSERT_EQ(inside->cardinality(o->rowRef()), 1);
        EXPECT_EQ(value(cells, start->object(o->rowRef(), 0), "tstamp_id"), value(map, o, "tstamp_id"));
        EXPECT_EQ(value(cells, inside->object(o->rowRef(), 0), "tstamp_id"), value(map, o, "sub_tstamp_id"));
    }
    CvRelationColumn* back = cells->relationColumn("BusyHour");
    ASSERT_NE(back, nullptr);
    std::multiset<std::string> fanOut;
    for (CvObjectBody* o : cells->objects().objects())
        fanOut.insert(value(cells, o, "tstamp_id") + ":" + std::to_string(back->cardinality(o->rowRef())));
    EXPECT_EQ(fanOut, (std::multiset<std::string>{"100:4", "115:4", "130:3", "145:2", "200:1"}));
}

TEST_F(ReportPackagesDb, BusyHourWithHourlyStampsMapsEachToItself) {
    exec("DELETE FROM rg_dtscope WHERE task_id = 7");
    exec("INSERT INTO rg_dtscope SELECT 7, t, extract(hour FROM t)::int FROM generate_series("
         "timestamp '2024-03-01 00:00', timestamp '2024-03-01 03:00', interval '1 hour') t");
    Entities e;
    Report r(task7());
    Loaded g;
    g.load({r.def.packageDef("cell", "3", 1), r.def.bhMapPackageDef(e.cell)});
    EXPECT_EQ(rows(g.package("BusyHour"), {"instance_id", "tstamp_id", "sub_tstamp_id"}),
              (std::multiset<std::string>{"31|0|0", "31|1|1", "31|2|2", "31|3|3"}));
}

TEST_F(ReportPackagesDb, InstanceLoadsTheTasksInstancesWithTheirNames) {
    exec("INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id, localkey) VALUES"
         " (7, 35, 3, 1, 'no name')");
    Report r(task7());
    Loaded g;
    g.load({r.def.instancePackageDef()});
    CvPackage* p = g.package("Instance");
    ASSERT_NE(p, nullptr);
    // 41's name belongs to entity 9, 35 has none, 32 is task 8's.
    EXPECT_EQ(rows(p, {"instance_id", "parentinstance_id", "entity_id", "localkey", "name", "label", "reportName"}),
              (std::multiset<std::string>{"31|1|3|c31|cell 31|C-31|null"}));
    EXPECT_EQ(indexShape(p), "Hashed unique instance_id");
}

TEST_F(ReportPackagesDb, MatrixLoadsEmptyWhateverTheTablesHold) {
    Report r(task7());
    gwdef::RecordingBuilder b(7);
    r.def.matrixPackageDef()->build(b);
    EXPECT_EQ(b.calls, (std::vector<std::string>{
                           "dbAddClass(Matrix, 3, {Comment=MatrixPackageDef, Condition=FROM dual WHERE false})",
                           "dbAddField(tstamp_id, INT, 0)", "addIndex(Id, unique, sorted)", "indexField(tstamp_id)"}));
    Loaded g;
    g.load({r.def.matrixPackageDef()});
    CvPackage* p = g.package("Matrix");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nFilterables(), 0);
    EXPECT_EQ(indexShape(p), "Sorted unique tstamp_id");
}

TEST_F(ReportPackagesDb, NoTimeLoadsTheEntitysInstancesWithTheirAttributes) {
    exec("INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id, localkey) VALUES"
         " (7, 33, 3, 1, 'c33')");
    {
        Report r(task7());
        NoTimePackageDef* p = noTime(r);
        Loaded g;
        g.load({p});
        CvPackage* loaded = g.package("ntscell");
        EXPECT_EQ(loaded->nColumns(), 1);
        EXPECT_EQ(rows(loaded, {"instance_id"}), (std::multiset<std::string>{"31", "33"}));
        EXPECT_EQ(indexShape(loaded), "Hashed unique instance_id");
    }
    // Two tables with a column "name" each, a column named like the join key, an SQL
    // expression, and a flagged attribute that is selected but not declared.
    Report r(task7());
    NoTimePackageDef* p = noTime(r);
    p->addAttribute(STRING, "name", "cfg_cell", "name", "", "", "0", 0);
    p->addAttribute(INT, "lac", "cfg_cell", "lac", "", "", "0", 0);
    p->addAttribute(INT, "lac2", "cfg_cell", "-", "", "lac * 2", "0", 0);
    p->addAttribute(STRING, "siteName", "cfg_site", "name", "", "", "0", 0);
    p->addAttribute(INT, "siteId", "cfg_site", "instance_id", "", "", "0", 0);
    p->addAttribute(STRING, "hidden", "cfg_cell", "name", "", "", "0", 1);
    Loaded g;
    g.load({p});
    CvPackage* loaded = g.package("ntscell");
    EXPECT_EQ(loaded->nColumns(), 6);
    EXPECT_EQ(rows(loaded, {"instance_id", "lac", "lac2", "name", "siteId", "siteName"}),
              (std::multiset<std::string>{"31|12|24|c31|31|s31", "33|14|28|c33|33|s33"}));
}

}  // namespace
