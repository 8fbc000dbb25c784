// Split-key cells collated in 4 tasks (CV_MAX_TASK_THREADS=4): a column that is one
// rgSubKey call answers what the engine's rgSubKeyForInstance answers for the row's
// instance and key, no cell where the instance or the key is null, the empty text beyond
// the name's parts; a name that cannot be found fails the table with the engine's message.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "dictmodel/contexts.h"
#include "enginefixture.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "reportcore/reportnamefinder.h"
#include "reportcore/reporttabledef.h"
#include "sysutil/nulllog.h"

namespace {

constexpr int objects = 60;

// "cell" objects keyed by "cellkey"; every 7th has no instance, every 5th no "key". The
// instances' report names in "Instance": "R<i%3>,K<i>", "Solo" for 4 and "" for 6; the
// instance `missing` has none.
struct Network {
    CvGateway gateway;
    explicit Network(int missing) {
        for (const char* p : {"All", "TimeAndElement", "ElementAndTime"}) gateway.addPackage(p);
        CvPackage* cells = gateway.addPackage("cell");
        for (const char* c : {"cellkey", "instance_id", "key"}) cells->addAttributeColumn(c, INT);
        cells->addAttributeColumn("NUMHOURS", DOUBLE);
        CvPackage* names = gateway.addPackage("Instance");
        for (const char* c : {"instance_id", "parentinstance_id", "entity_id"}) names->addAttributeColumn(c, INT);
        for (const char* c : {"reportName", "localkey", "name", "label"}) names->addAttributeColumn(c, STRING);
        names->addIndex("Id", "unique", "hashed")->addField("instance_id");
        for (int i = 0; i < objects; ++i) {
            const std::string id = std::to_string(i);
            CvObjectBody* o = cells->createManagedObject();
            cells->column("cellkey")->setUnknownType(o->rowRef(), id.c_str());
            if (i % 7 != 3) cells->column("instance_id")->setUnknownType(o->rowRef(), id.c_str());
            if (i % 5 != 2) cells->column("key")->setUnknownType(o->rowRef(), std::to_string(i % 4).c_str());
            cells->column("NUMHOURS")->setUnknownType(o->rowRef(), "1");
            o->setIdValue(*cells->column("cellkey"));
            if (i == missing) continue;
            CvObjectBody* n = names->createManagedObject();
            names->column("instance_id")->setUnknownType(n->rowRef(), id.c_str());
            names->column("entity_id")->setUnknownType(n->rowRef(), "7");
            std::string name(i == 4 ? "Solo" : "");
            if (i != 4 && i != 6) name.append("R").append(std::to_string(i % 3)).append(",K").append(id);
            names->column("reportName")->setUnknownType(n->rowRef(), name.c_str());
        }
        names->buildIndexes();
    }
};

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_entityContext;
    using ReportEngine::_nameFinder;
    using enginetest::Engine::Engine;
};

std::string text(const RWEString& s) { return std::string(s.data(), s.length()); }

class SubKeys : public ::testing::Test {
  protected:
    explicit SubKeys(int missing = -1) : engine(log, options, 0, nullptr), net(missing) {
        engine.define(log);
        engine._ddHandle = dictionary.handle;
        engine._entityContext = dictionary.manager->findEntityContext("1", "7");
        engine._nameFinder = std::make_unique<ReportNameFinder>(net.gateway, &engine, -1, " ");
    }
    ~SubKeys() override { engine._nameFinder.reset(); }

    struct Column {
        const char* name;
        const char* expression;
        int key;  // -2: the object's "key"
    };
    static constexpr Column columns[] = {{"k0", "rgSubKey(instance_id, 0)", 0},
                                         {"k1", "rgSubKey(instance_id, 1)", 1},
                                         {"k5", "rgSubKey(instance_id, 5)", 5},
                                         {"kneg", "rgSubKey(instance_id, -1)", -1},
                                         {"kattr", "rgSubKey(instance_id, key)", -2}};

    std::unique_ptr<ReportTableDef> table() {
        auto t = std::make_unique<ReportTableDef>("individual", &net.gateway, log, engine, nullptr, "cell", nullptr);
        t->addColumn("Key", "cell", "cellkey", 1, 0, 0, 1, 0, 0, nullptr);
        for (const Column& c : columns) t->addColumn(c.name, "cell", c.expression, 0, 0, 0, 0, 0, 0, nullptr);
        return t;
    }

    NullLogUser log;
    enginetest::Options options;
    enginetest::Dictionary dictionary{{{"7", "cell"}}};
    Engine engine;
    Network net;
};

class MissingName : public SubKeys {
  protected:
    MissingName() : SubKeys(9) {}
};

TEST_F(SubKeys, CellsAreTheEnginesAnswersForTheRowsInstanceAndKey) {
    auto t = table();
    ASSERT_EQ(t->buildTable(&engine), 1);
    const PerformTable* p = t->tableHandle()->table();
    ASSERT_EQ(p->rowCount(), objects);
    for (size_t c = 0; c < std::size(columns); ++c) ASSERT_EQ(text(p->columnName(static_cast<int>(c) + 1)), columns[c].name);
    int nulls = 0;
    for (int i = 0; i < objects; ++i) {
        RWOrdered rows;
        p->fetchRows(rows, std::to_string(i).c_str(), 0);
        ASSERT_EQ(rows.entries(), 1u) << i;
        const auto* row = static_cast<const PerformTableRow*>(rows.at(0));
        const bool noInstance = i % 7 == 3;
        for (size_t c = 0; c < std::size(columns); ++c) {
            const int v = static_cast<int>(c) + 1;
            const int key = columns[c].key == -2 ? (i % 5 == 2 ? -3 : i % 4) : columns[c].key;
            if (noInstance || key == -3) {
                EXPECT_TRUE(row->isNull(v)) << i << " " << columns[c].name;
                ++nulls;
                continue;
            }
            ASSERT_FALSE(row->isNull(v)) << i << " " << columns[c].name;
            EXPECT_EQ(text(row->columnValue(v)), text(engine.rgSubKeyForInstance(i, key))) << i << " " << columns[c].name;
        }
    }
    EXPECT_GT(nulls, 0);
    // A few answers spelled out: the parts quoted, the empty text beyond them.
    EXPECT_EQ(text(engine.rgSubKeyForInstance(5, 0)), "=\"R2\"");
    EXPECT_EQ(text(engine.rgSubKeyForInstance(5, 1)), "=\"K5\"");
    EXPECT_EQ(text(engine.rgSubKeyForInstance(4, 1)), "");
    EXPECT_EQ(text(engine.rgSubKeyForInstance(6, 0)), "=\"\"");
}

TEST_F(SubKeys, TheSameTableTwiceHasTheSameCells) {
    // The answers cached per task thread do not leak between the two collations.
    auto first = table();
    auto second = table();
    ASSERT_EQ(first->buildTable(&engine), 1);
    ASSERT_EQ(second->buildTable(&engine), 1);
    const PerformTable* a = first->tableHandle()->table();
    const PerformTable* b = second->tableHandle()->table();
    ASSERT_EQ(a->rowCount(), b->rowCount());
    for (int i = 0; i < objects; ++i) {
        RWOrdered ra;
        RWOrdered rb;
        a->fetchRows(ra, std::to_string(i).c_str(), 0);
        b->fetchRows(rb, std::to_string(i).c_str(), 0);
        ASSERT_EQ(ra.entries(), 1u);
        ASSERT_EQ(rb.entries(), 1u);
        const auto* x = static_cast<const PerformTableRow*>(ra.at(0));
        const auto* y = static_cast<const PerformTableRow*>(rb.at(0));
        for (int v = 1; v <= static_cast<int>(std::size(columns)); ++v) {
            ASSERT_EQ(x->isNull(v), y->isNull(v)) << i << " " << v;
            if (!x->isNull(v)) {
                EXPECT_EQ(text(x->columnValue(v)), text(y->columnValue(v))) << i << " " << v;
            }
        }
    }
}

TEST_F(MissingName, AnInstanceWithoutANameFailsTheTableWithTheEnginesMessage) {
    std::string expected;
    try {
        engine.rgSubKeyForInstance(9, 0);
    } catch (const CvException& e) {
        expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    auto t = table();
    try {
        t->buildTable(&engine);
        ADD_FAILURE() << "no failure";
    } catch (const CvException& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
}

}  // namespace
