// The traffic packages on real gateways: "Matrix" indexes keyed by time-stamp ids, the
// relations into "Matrix", ordinary packages beside them, and the busy-hour period key.
#include "trafficstore/trafficpackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbrepo/dbrepositoryfactory.h"
#include "gwmodel/loader.h"
#include "kitext/exception.h"
#include "matrixfixture.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/thrown.h"
#include "trafficstore/trafficgatewaybuilder.h"
#include "trafficstore/tsinstance.h"

namespace {

using tvtest::messageOf;

// A traffic gateway with a builder over it.
struct Matrix {
    explicit Matrix(LogUser* log = nullptr)
        : gateway(SmartPtr<CvPackageFactory>(new CvTrafficPackageFactory(&manager, log)), log),
          factory(new CvDbRepositoryFactory(16, nullptr, 0, nullptr)),
          loader(gateway, factory),
          builder(gateway, loader, 12) {}

    // A package of INT tstamp_id (and any further columns of the given types).
    CvPackage* package(const char* name,
                       const std::vector<std::pair<const char*, const char*>>& more = {}) {
        builder.addClass(name);
        builder.addAttribute("tstamp_id", "INT");
        for (const auto& [column, type] : more) builder.addAttribute(column, type);
        return builder.currentPackage();
    }
    CvObjectBody* row(CvPackage* p, const std::vector<std::pair<const char*, std::string>>& cells) {
        CvObjectBody* o = p->createManagedObject();
        for (const auto& [column, text] : cells)
            p->column(column)->setUnknownType(o->rowRef(), text.c_str());
        return o;
    }
    void rows(CvPackage* p, const std::vector<int>& ids) {
        for (int id : ids) row(p, {{"tstamp_id", std::to_string(id)}});
    }
    int buildIndex(CvPackageIndex* index) {
        CvObjectList objects;
        index->package()->getFilterables(objects);
        return index->build(objects);
    }

    TestMatrixManager manager;
    CvGateway gateway;
    CvRepositoryFactory factory;
    CvGatewayLoader loader;
    TrafficGatewayBuilder builder;
};

// The tstamp_id of a relation's target, or -1 for a null relation.
int targetId(CvRelationColumn* relation, CvObjectBody* object, int i = 0) {
    if (relation->cardinality(object->rowRef()) <= i) return -1;
    CvObjectBody* target = relation->object(object->rowRef(), i);
    const CvRowRef r = target->rowRef();
    return relation->toPackage()->column("tstamp_id")->segment(r.segment)->intValue(r.row);
}

TEST(TrafficIndex, RefusesKeysItCannotMake) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> columns;
        std::vector<const char*> fields;
        std::vector<std::string> values;  // of the first field
        const char* message;
    } cases[] = {
        {"two fields, no rows",
         {{"other", "INT"}},
         {"tstamp_id", "other"},
         {},
         "CvTrafficIndex - too many fields defined for index."},
        {"no field", {}, {}, {"5"}, "CvTrafficIndex - too many fields defined for index."},
        {"no field, no rows", {}, {}, {}, "CvTrafficIndex - too many fields defined for index."},
        {"string key", {{"label", "STRING"}}, {"label"}, {"5"},
         "Column type not supported for CvTrafficIndex: STRING"},
        {"unknown id", {}, {"tstamp_id"}, {"5", "8"},
         "Null value found for CvTrafficIndex Matrix::Id in column tstamp_id"},
    };
    for (const auto& c : cases) {
        Matrix m;
        CvPackage* p = m.package("Matrix", c.columns);
        m.builder.addIndex("Id", "unique", "hashed");
        for (const char* f : c.fields) m.builder.indexField(f);
        CvPackageIndex* index = m.builder.currentIndex();
        ASSERT_NE(dynamic_cast<CvTrafficIndex*>(index), nullptr) << c.name;
        for (const std::string& v : c.values)
            m.row(p, {{c.fields.empty() ? "tstamp_id" : c.fields[0], v}});
        EXPECT_EQ(messageOf([&] { m.buildIndex(index); }), c.message) << c.name;
    }
}

TEST(TrafficIndex, KeysRowsByTimeStampIdThroughTheManager) {
    Matrix m;
    CvPackage* p = m.package("Matrix");
    m.builder.addIndex("Id", "unique", "sorted");
    m.builder.indexField("tstamp_id");
    m.rows(p, {9, 5, 7});
    auto* index = dynamic_cast<CvTrafficIndex*>(m.builder.currentIndex());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(m.buildIndex(index), 0);
    EXPECT_GT(m.manager.comparisons, 0);
    RWOrdered keys;
    ASSERT_EQ(index->getSortedKeys(keys), 3);
    std::vector<std::string> texts;
    for (RWCollectable* k : keys) texts.emplace_back(static_cast<CvKey*>(k)->stringValue().data());
    EXPECT_EQ(texts, (std::vector<std::string>{"5", "7", "9"}));
    for (int id : {5, 7, 9}) {
        CvTrafficMatrixKey probe(m.manager.findTstampId(id), nullptr, &m.manager);
        CvObjectBody* found = index->find(&probe);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(p->column("tstamp_id")->segment(found->rowRef().segment)->intValue(
                      found->rowRef().row),
                  id);
    }
    CvTrafficMatrixKey none(nullptr, nullptr, &m.manager);
    EXPECT_EQ(index->find(&none), nullptr);
}

TEST(TrafficIndex, ADuplicateIdDropsTheRowAndReportsIt) {
    tvtest::SinkCapture log;
    Matrix m(&log);
    CvPackage* p = m.package("Matrix");
    m.builder.addIndex("Id", "unique", "sorted");
    m.builder.indexField("tstamp_id");
    m.rows(p, {5, 7, 7});
    m.gateway.buildIndexes();
    EXPECT_EQ(p->nFilterables(), 2);
    EXPECT_EQ(static_cast<CvTrafficIndex*>(p->findIndex("Id"))->entries(), 2u);
    ASSERT_EQ(log.messages.size(), 1u) << log.all();
    EXPECT_NE(log.messages[0].find("Matrix::Id"), std::string::npos) << log.all();
    EXPECT_NE(log.messages[0].find("7"), std::string::npos) << log.all();
}

// Two rows of one instance and period in a unique index: that instance leaves the package
// with all its rows and is named in the log; the other instances stay whole.
TEST(TrafficPackage, ADuplicateKeySkipsItsInstanceAndKeepsTheOthers) {
    tvtest::SinkCapture log;
    Matrix m(&log);
    CvPackage* p = m.package("cvd_cell_15", {{"instance_id", "INT"}, {"calls", "INT"}});
    m.builder.addIndex("Id", "unique", "sorted");
    m.builder.indexField("instance_id");
    m.builder.indexField("tstamp_id");
    const std::vector<std::vector<int>> rows{
        {101, 1, 100}, {102, 1, 310}, {101, 1, 7}, {101, 2, 5}, {102, 2, 300}};
    for (const auto& r : rows)
        m.row(p, {{"instance_id", std::to_string(r[0])},
                  {"tstamp_id", std::to_string(r[1])},
                  {"calls", std::to_string(r[2])}});
    m.gateway.buildIndexes();
    std::vector<std::string> kept;
    for (int i = 0; i < p->objects().entries(); ++i) {
        const CvRowRef r = p->objects()[i]->rowRef();
        kept.push_back(
            std::to_string(p->column("instance_id")->segment(r.segment)->intValue(r.row)) + "@" +
            std::to_string(p->column("tstamp_id")->segment(r.segment)->intValue(r.row)));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"102@1", "102@2"}));
    EXPECT_EQ(static_cast<CvSortedIndex*>(p->findIndex("Id"))->entries(), 2u);
    ASSERT_EQ(log.messages.size(), 1u) << log.all();
    EXPECT_EQ(log.messages[0].rfind(
                  "Instance 101 skipped: unique constraint violation in index cvd_cell_15::Id"
                  " for value: 101|1",
                  0),
              0u)
        << log.all();
}

TEST(TrafficIndex, IndexNamesAndOrdinaryPackages) {
    Matrix m;
    m.package("Matrix");
    m.builder.addIndex("Id", "unique", "sorted");
    EXPECT_EQ(messageOf([&] { m.builder.addIndex("Id", "", "hashed"); }),
              "Unique constraint violation: Duplicate index names are not allowed within a "
              "package: Id");
    // Exactly "Matrix": a package "matrix" and any other have the index they ask for.
    for (const char* name : {"matrix", "Cell"}) {
        m.package(name);
        m.builder.addIndex("Id", "unique", "hashed");
        CvPackageIndex* index = m.builder.currentIndex();
        EXPECT_EQ(dynamic_cast<CvTrafficIndex*>(index), nullptr) << name;
        EXPECT_EQ(index->methodType(), "Hashed") << name;
        EXPECT_EQ(index->unique(), 1) << name;
    }
}

// "Matrix" keyed on tstamp_id, "Cell" related to it by its tstamp_id.
struct CellsAndMatrix : Matrix {
    CellsAndMatrix(const char* options, const std::vector<int>& matrixIds,
                   const std::vector<int>& cellIds) {
        matrix = package("Matrix");
        builder.addIndex("Id", "unique", "sorted");
        builder.indexField("tstamp_id");
        cell = package("Cell", {{"name", "STRING"}});
        builder.addRelation("Matrix", "Matrix", "Id", "cells", options);
        builder.relationField("tstamp_id");
        gateway.createRelationColumns();
        rows(matrix, matrixIds);
        for (size_t i = 0; i < cellIds.size(); ++i)
            cells.push_back(row(cell, {{"tstamp_id", std::to_string(cellIds[i])},
                                       {"name", std::string("c").append(std::to_string(i))}}));
    }
    CvPackage* matrix;
    CvPackage* cell;
    std::vector<CvObjectBody*> cells;
};

TEST(TrafficMatrixRelation, LinksRowsByTimeStampIdAndFillsTheMirror) {
    CellsAndMatrix m("", {5, 7, 9}, {5, 7, 8, 7});
    CvRelationColumn* relation = m.cell->relationColumn("Matrix");
    ASSERT_NE(dynamic_cast<CvTrafficMatrixRelation*>(relation), nullptr);
    EXPECT_EQ(dynamic_cast<CvTrafficMatrixRelation*>(m.matrix->relationColumn("cells")), nullptr);
    m.gateway.buildIndexes();
    m.gateway.buildRelations();
    EXPECT_EQ(targetId(relation, m.cells[0]), 5);
    EXPECT_EQ(targetId(relation, m.cells[1]), 7);
    EXPECT_EQ(targetId(relation, m.cells[2]), -1);  // no row of id 8
    EXPECT_EQ(targetId(relation, m.cells[3]), 7);
    CvRelationColumn* mirror = m.matrix->relationColumn("cells");
    std::vector<int> perRow;
    for (CvObjectBody* o : m.matrix->objects().objects())
        perRow.push_back(mirror->cardinality(o->rowRef()));
    EXPECT_EQ(perRow, (std::vector<int>{1, 2, 0}));
}

TEST(TrafficMatrixRelation, ASingleValuedMirrorRefusesASecondRow) {
    CellsAndMatrix m("symmetric", {5, 7}, {7, 7});
    m.gateway.buildIndexes();
    const std::string message = messageOf([&] { m.gateway.buildRelations(); });
    EXPECT_EQ(message.rfind("bad symmetric relation ", 0), 0u) << message;
    const std::string tail = ". Duplicate object referenced in reverse.";
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
}

TEST(TrafficMatrixRelation, RefusesKeyColumnsItCannotUse) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> columns;
        std::vector<const char*> keys;
        const char* message;
    } cases[] = {
        {"two columns", {{"other", "INT"}}, {"tstamp_id", "other"},
         "Too many columns defined for TrafficMatrixRelation."},
        {"string column", {{"label", "STRING"}}, {"label"},
         "Column type not supported for relation: STRING"},
    };
    for (const auto& c : cases) {
        Matrix m;
        // An ordinary index of the same shape lets the relation be wired.
        CvPackage* shape = m.package("Matrix", c.columns);
        CvPackageIndex* index = shape->CvPackage::addIndex("Id", "unique", "sorted");
        for (const char* k : c.keys) index->addField(k);
        CvPackage* cell = m.package("Cell", c.columns);
        m.builder.addRelation("Matrix", "Matrix", "Id", "", "");
        for (const char* k : c.keys) m.builder.relationField(k);
        m.gateway.createRelationColumns();
        m.row(cell, {{"tstamp_id", "5"}});
        CvRelationColumn* relation = cell->relationColumn("Matrix");
        ASSERT_NE(dynamic_cast<CvTrafficMatrixRelation*>(relation), nullptr) << c.name;
        EXPECT_EQ(messageOf([&] { relation->build(); }), c.message) << c.name;
    }
}

// The switch is read once when the library loads: the test runs itself again in a child
// with CVG_INDEX_TRACE set, and reads what the child traced.
TEST(TrafficIndex, TracesBuildsAndFailuresWhenSwitchedOn) {
    if (std::getenv("TRAFFIC_TRACE_CHILD")) {
        Matrix m;
        CvPackage* p = m.package("Matrix");
        m.builder.addIndex("Id", "unique", "sorted");
        m.builder.indexField("tstamp_id");
        m.rows(p, {5, 7, 9});
        m.buildIndex(m.builder.currentIndex());
        m.rows(p, {8});
        EXPECT_THROW(m.buildIndex(m.builder.currentIndex()), CvException);
        return;
    }
    tvtest::EnvVar on("CVG_INDEX_TRACE", "1");
    tvtest::EnvVar child("TRAFFIC_TRACE_CHILD", "1");
    tvtest::ProgramOptions options;
    options.mergeErr = true;
    const tvtest::ProgramRun run = tvtest::runProgram(
        {"/proc/self/exe", "--gtest_filter=TrafficIndex.TracesBuildsAndFailuresWhenSwitchedOn"},
        options);
    const std::string& text = run.out;
    EXPECT_EQ(run.status, 0) << text;
    EXPECT_NE(text.find("Built index Id (Package Matrix) in "), std::string::npos) << text;
    EXPECT_NE(text.find("s (3 objects)"), std::string::npos) << text;
    EXPECT_NE(text.find("CvTrafficIndex::build()"), std::string::npos) << text;
    EXPECT_NE(text.find("Null value found for CvTrafficIndex Matrix::Id in column tstamp_id"),
              std::string::npos)
        << text;
}

TEST(TSInstanceKey, EqualityHashAndOrderIgnoreTheFullKey) {
    const RWTime t(RWDate(1, 3, 2024), 10);
    TSInstance a(7, t, "a"), b(7, t, "b"), later(7, t + 1, "a"), next(8, t, "a");
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_EQ(a.compareTo(&b), 0);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.fullKey(), "a");
    EXPECT_EQ(b.fullKey(), "b");
    EXPECT_LT(a.compareTo(&later), 0);
    EXPECT_LT(later.compareTo(&next), 0);
    EXPECT_GT(next.compareTo(&a), 0);
    EXPECT_FALSE(a.isEqual(&later));
    EXPECT_EQ(later.instanceId(), 7);
    EXPECT_EQ(later.tstamp(), t + 1);
}

}  // namespace
