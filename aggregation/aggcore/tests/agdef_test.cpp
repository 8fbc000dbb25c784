// The definition model: the column-type factory, definitions and counters, result columns,
// the checks with their context lines, the visitors, the aggregation paths of compound
// actions and columns, and block results and entries.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "aggcore/agdef.h"
#include "aggcore/agpackage.h"
#include "aggcore/agutils.h"
#include "aggcore/rules.h"
#include "formula/literals.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kitext/stringcollection.h"
#include "lookups/lookupcontext.h"
#include "testing/thrown.h"

namespace {

RWEStringCollection snapshotRow(const char* file = "f.xml") {
    RWEStringCollection row;
    for (const char* item :
         {"7", "CELL", "def", file, "3600", "5", "O'Hare", "SWITCH", "900", "tstamp"})
        row.insert(RWEString(item));
    return row;
}

// Records how it was called; sums `v` into the mapped column of the object's key.
class TsumAction : public CvAgFilteredActionDef {
  public:
    explicit TsumAction(CvAgColDef* column) : CvAgFilteredActionDef(column) {}
    void aggregate(CvPackage* input, CvAgPackage* result, CvAgColumnMap* map, CvAgBlockResult,
                   CvObjectList* objects, CvExpState* state) override {
        if (throws) throw CvException("sub-action failed");
        calls.push_back(objects ? objects->entries() : -1);
        if (!result) return;
        CvObjectList all;
        if (!objects) {
            input->getFilterables(all);
            objects = &all;
        }
        SmartPtr<CvExpression> key = getKeyExpression(input, state, map);
        for (CvObjectBody* o : objects->objects()) {
            Filterable f(o);
            RWEString k = key->evaluate(&f, state).getString();
            CvAgColumnMapEntry* entry = map->find(k);
            CvObjectBody* r = findObject(k, result);
            CvColumn* c = entry->column();
            CvValue current(c->value(r->rowRef()));
            double sum =
                (current.isNull() ? 0.0 : current.getDouble()) + f.attrGet("v").getDouble();
            c->setUnknownType(r->rowRef(), RWEString(sum));
        }
    }
    AttributeType valueType() override { return DOUBLE; }

    bool throws = false;
    std::vector<int> calls;
};

class Tsum : public CvAgColDef {
  public:
    CvAgActionDef* createAction() override { return new TsumAction(this); }
    CvAgColDef* clone() override { return new Tsum; }
    CvValue getNullReplacement(RWEString text) override {
        return CvExpAttrFactory::create(DOUBLE, text);
    }
    void buildResultColumns(CvPackage* result) override {
        resultType(DOUBLE);
        CvAgColDef::buildResultColumns(result);
    }
};

std::vector<std::string> names(RWCollection& c) {
    std::vector<std::string> out;
    RWOrdered& o = static_cast<RWOrdered&>(c);
    for (size_t i = 0; i < o.entries(); ++i)
        out.push_back(static_cast<RWCollectableString*>(o.at(i))->data());
    return out;
}

std::vector<std::string> columnNames(CvPackage* p) {
    std::vector<std::string> out;
    RWOrdered columns;
    p->getColumns(columns);
    for (size_t i = 0; i < columns.entries(); ++i)
        out.push_back(static_cast<CvColumn*>(columns.at(i))->name().data());
    return out;
}

TEST(ColumnFactory, RegistersByUpperCaseNameAndClones) {
    CvAgColDefFactory factory;
    auto* p = new Tsum;
    factory.registerType("tsum", p);
    Tsum q;
    EXPECT_EQ(tvtest::messageOf([&] { factory.registerType("TSUM", &q); }),
              "Duplicate Column type found in CvAgColDefFactory: TSUM");
    std::unique_ptr<CvAgColDef> made(factory.create("Tsum"));
    EXPECT_NE(made.get(), p);
    EXPECT_NE(dynamic_cast<Tsum*>(made.get()), nullptr);
    EXPECT_EQ(tvtest::messageOf([&] { factory.create("nope"); }),
              "Unknown aggregation type requested from CvAgColDefFactory: nope");
}

TEST(Definition, SnapshotRowColumnOrderAndCounters) {
    RWEStringCollection row = snapshotRow();
    CvAgDef def(row);
    EXPECT_EQ(def.taskId(), 7);
    EXPECT_EQ(std::string(def.entity().data()), "CELL");
    EXPECT_EQ(std::string(def.loadFilterValue().data()), "O'Hare");
    EXPECT_EQ(std::string(def.loadFilterAttribute().data()), "SWITCH");
    EXPECT_EQ(def.loaderInterval(), 900);
    EXPECT_EQ(std::string(def.outputFileExtension().data()), "aggr");
    EXPECT_EQ(def.findRule("x"), nullptr);
    EXPECT_EQ(def.orderedDataRequired(), 0);
    def.addColumnOrder("A");
    CvException caught("none");
    try {
        def.addColumnOrder("A");
    } catch (CvException& e) {
        caught = e;
    }
    EXPECT_EQ(std::string(caught.why()), "Duplicate Column found in ORDER section: A");
    EXPECT_NE(std::string(caught.context().data()).find("Filename = f.xml"), std::string::npos);
    RWOrdered order;
    EXPECT_EQ(def.getColumnOrder(order), 1);

    CvAgCounterDef counter("c1");
    counter.change(-2);
    EXPECT_DOUBLE_EQ(counter.changeCounter(10.5), 8.5);
}

// A definition of columns col1 (map k1 -> A, k2 -> B... as given) and col2 (default C).
struct ResultFixture {
    RWEStringCollection row = snapshotRow();
    CvAgDef def{row};
    Tsum* col1 = new Tsum;
    Tsum* col2 = new Tsum;
    ResultFixture(const char* second) {
        def.outEntity("OUT");
        col1->name("col1");
        col1->columnMap()->insert(new CvAgColumnMapEntry("k1", "A"));
        col1->columnMap()->insert(new CvAgColumnMapEntry("k2", second));
        col2->name("col2");
        col2->columnMap()->defaultColumnName("C");
        def.addColumn(col1);
        def.addColumn(col2);
    }
};

TEST(Definition, ResultGatewayNewAndExistingPackage) {
    ResultFixture f("B");
    EXPECT_EQ(f.col1->columnMap()->find("k1"), f.col1->columnMap()->find("k1"));
    EXPECT_EQ(f.col2->columnMap()->find("zz"), nullptr);  // no default entry yet
    CvGateway gateway;
    RWTime t(3280000000UL);
    f.def.buildResultGateway(&gateway, t);
    CvPackage* out = gateway.findPackage("OUT");
    ASSERT_NE(out, nullptr);
    EXPECT_NE(dynamic_cast<CvAgPackage*>(out), nullptr);
    EXPECT_EQ(columnNames(out), (std::vector<std::string>{"Key", "TSTAMP", "A", "B", "C"}));
    EXPECT_EQ(f.col2->columnMap()->find("zz")->column(), out->column("C"));

    ResultFixture g("B");
    CvGateway other;
    other.addPackage(new CvPackage("OUT", &other, nullptr));
    g.def.buildResultGateway(&other, t);
    EXPECT_EQ(columnNames(other.findPackage("OUT")), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(Definition, SeveralKeysToOneOutputColumnMakeOneColumn) {
    ResultFixture f("A");
    CvGateway gateway;
    RWTime t(3280000000UL);
    f.def.buildResultGateway(&gateway, t);
    CvPackage* out = gateway.findPackage("OUT");
    EXPECT_EQ(columnNames(out), (std::vector<std::string>{"Key", "TSTAMP", "A", "C"}));
    EXPECT_EQ(f.col1->columnMap()->find("k1")->column(), f.col1->columnMap()->find("k2")->column());
    RWOrdered collected;
    EXPECT_EQ(f.def.collectColumnNames(collected), 2);
    EXPECT_EQ(names(collected), (std::vector<std::string>{"A", "C"}));
    collected.clearAndDestroy();
}

TEST(Definition, ColumnNamesAndMapInsertion) {
    Tsum col;
    col.name("col1");
    col.columnMap()->insert(new CvAgColumnMapEntry("k1", "A"));
    col.columnMap()->insert(new CvAgColumnMapEntry("k2", "B"));
    col.columnMap()->defaultColumnName("C");
    CvAgColumnMapEntry again("k1", "Z");
    EXPECT_EQ(tvtest::messageOf([&] { col.columnMap()->insert(&again); }),
              "The same column name exists in the column map. Column : Z");
    RWOrdered collected;
    col.collectColumnNames(collected);
    EXPECT_EQ(names(collected), (std::vector<std::string>{"A", "B", "C"}));
    collected.clearAndDestroy();
    EXPECT_EQ(tvtest::messageOf([&] { col.validateColumnName("B"); }),
              "Error Duplicated mapped column name.");
    EXPECT_EQ(tvtest::messageOf([&] { col.validateColumnName("C"); }), "(no exception)");
}

class Checks : public ::testing::Test {
  protected:
    void SetUp() override { input.addAttributeColumn("v", INT); }
    CvPackage input{"CELL", nullptr};
    RWEStringCollection row = snapshotRow();
    CvAgDef def{row};
};

TEST_F(Checks, ColumnsLevelFilterFailureCarriesFileLine) {
    def.setColumnsLevelFilterString("nosuch > 1");
    CvException caught("none");
    try {
        def.validateExpressions(&input);
    } catch (CvException& e) {
        caught = e;
    }
    EXPECT_EQ(std::string(caught.why()).rfind("Invalid filter specified \n", 0), 0u);
    EXPECT_EQ(std::string(caught.context().data()), "Filename = f.xml, Columns Level Filter \n");
}

TEST_F(Checks, CounterInitialValueContextsInOrder) {
    auto* col = new Tsum;
    col->name("col1");
    auto* counter = new CvAgCounterDef("c1");
    counter->initialValue("(((");
    col->addCounter(counter);
    def.addColumn(col);
    CvException caught("none");
    try {
        def.validateExpressions(&input);
    } catch (CvException& e) {
        caught = e;
    }
    EXPECT_EQ(std::string(caught.context().data()),
              "counter = c1, expression = (((\nCvAgColDef Column Name = col1\nFilename = f.xml\n");
}

TEST_F(Checks, EmptyTextsAreNotCompiled) {
    auto* col = new Tsum;
    col->name("col1");
    col->addAction(new TsumAction(col));
    def.addColumn(col);
    // A null package would fail any compile of a filter.
    EXPECT_EQ(tvtest::messageOf([&] { def.validateExpressions(nullptr); }), "(no exception)");
}

// ---- visitors

TEST(Visitor, SortsRulesCountersAndAttributes) {
    RWEStringCollection ruleRow;
    for (const char* item : {"5", "CELL", "rs", "r.xml"}) ruleRow.insert(RWEString(item));
    CvAgRuleSet rules(ruleRow);
    rules.add(new CvAgRule("r1", "a + r2", CvAgRule::EXPRESSION, DOUBLE));
    rules.add(new CvAgRule("r2", "b", CvAgRule::EXPRESSION, DOUBLE));
    rules.add(new CvAgRule("r3", "r3 + 1", CvAgRule::EXPRESSION, DOUBLE));
    RWEStringCollection row = snapshotRow();
    CvAgDef def(row);
    def.ruleSet(&rules);
    auto* col = new Tsum;
    col->name("col1");
    col->addCounter(new CvAgCounterDef("c1"));
    auto* first = new TsumAction(col);
    first->setFilterString("x > 0");
    first->keyString("k");
    col->addAction(first);
    auto* second = new TsumAction(col);
    second->keyString("r3 + r1 + d");
    second->traceString("c1");
    col->addAction(second);
    auto* late = new TsumAction(col);
    late->setFilterString("late > 0");
    col->addAction(late);
    def.addColumn(col);

    CvAgDefVisitor visitor;
    def.collectDetails(visitor);
    RWOrdered attributes;
    visitor.getAttributes(attributes);
    EXPECT_EQ(names(attributes), (std::vector<std::string>{"a", "b", "d", "k", "late", "x"}));
    RWOrdered met, again;
    visitor.getRules(met);
    visitor.getRules(again);
    std::vector<std::string> order;
    for (size_t i = 0; i < met.entries(); ++i)
        order.push_back(static_cast<CvAgRule*>(met.at(i))->name().data());
    EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "r3"}));
    for (size_t i = 0; i < met.entries(); ++i) EXPECT_EQ(met.at(i), again.at(i));
    RWOrdered counters;
    visitor.getCounters(counters);
    EXPECT_EQ(names(counters), (std::vector<std::string>{"c1"}));
    RWOrdered filters;
    visitor.getFilters(filters);
    EXPECT_EQ(names(filters), (std::vector<std::string>{"x > 0"}));  // "late > 0" came after c1
}

TEST(Visitor, OuterCompoundReportsItsFilterTwiceAndTypesInDocumentOrder) {
    Tsum col;
    auto* compound = new CvAgCompoundActionDef(&col);
    compound->setFilterString("y > 1");
    compound->addAction(new TsumAction(&col));
    col.addAction(new TsumAction(&col));
    col.addAction(new TsumAction(&col));
    col.addAction(compound);
    CvAgDefVisitor visitor;
    visitor.setCurrentColDef(&col);
    col.actions().collectDetails(&col, visitor, 0);
    RWOrdered filters;
    visitor.getFilters(filters);
    EXPECT_EQ(names(filters), (std::vector<std::string>{"y > 1", "y > 1"}));
    CvAgTypeVisitor types;
    col.actions().traverse(&types);
    EXPECT_EQ(types.getActionTypes().entries(), 3u);
}

// ---- aggregation paths

class Paths : public ::testing::Test {
  protected:
    void SetUp() override {
        input.addAttributeColumn("v", INT);
        input.addAttributeColumn("x", INT);
        input.addAttributeColumn("c1", DOUBLE);
        for (int i = 0; i < 4; ++i) {
            CvObjectBody* o = input.createManagedObject();
            input.column("v")->setUnknownType(o->rowRef(), RWEString(i + 1));
            input.column("x")->setUnknownType(o->rowRef(), RWEString(i % 2));
            input.column("c1")->setUnknownType(o->rowRef(),
                                               i == 0 ? RWEString("10.5") : RWEString("3"));
            objects.append(o);
        }
        counter->change(-2);
        col.addCounter(counter);
        col.addCounter(absent);
        compound->addAction(sub);
        compound->addCounter(counter);
        compound->addCounter(absent);
    }
    std::vector<double> counterCells() {
        std::vector<double> out;
        for (CvObjectBody* o : objects.objects())
            out.push_back(CvValue(input.column("c1")->value(o->rowRef())).getDouble());
        return out;
    }

    CvPackage input{"CELL", nullptr};
    CvObjectList objects;
    Tsum col;
    CvAgCounterDef* counter = new CvAgCounterDef("c1");
    CvAgCounterDef* absent = new CvAgCounterDef("nocolumn");
    CvAgCompoundActionDef* compound = new CvAgCompoundActionDef(&col);
    TsumAction* sub = new TsumAction(&col);
    CvExpState state;
    std::unique_ptr<CvAgCompoundActionDef> owner{compound};
};

TEST_F(Paths, CompoundWithoutFilterOrListPassesNullAndChangesNothing) {
    compound->aggregate(&input, nullptr, col.columnMap(), CvAgBlockResult(), nullptr, &state);
    EXPECT_EQ(sub->calls, (std::vector<int>{-1}));
    EXPECT_EQ(counterCells(), (std::vector<double>{10.5, 3, 3, 3}));
}

TEST_F(Paths, CompoundWithListChangesCountersOfThoseObjects) {
    CvObjectList two;
    two.append(objects[0]);
    two.append(objects[1]);
    compound->aggregate(&input, nullptr, col.columnMap(), CvAgBlockResult(), &two, &state);
    EXPECT_EQ(sub->calls, (std::vector<int>{2}));
    EXPECT_EQ(counterCells(), (std::vector<double>{8.5, 1, 3, 3}));
}

TEST_F(Paths, FilterWithoutListUsesTheCacheOrEvaluates) {
    compound->setFilterString("x > 0");
    auto* blockBody = new CvAgBlockResultBody(nullptr, CvGatewayHandle());
    CvAgBlockResult block(blockBody);
    compound->aggregate(&input, nullptr, col.columnMap(), block, nullptr, &state);
    auto* cached = new CvObjectList;
    cached->append(objects[3]);  // a cache that differs shows that it was taken
    blockBody->addFilteredObjects("x > 0", cached);
    compound->aggregate(&input, nullptr, col.columnMap(), block, nullptr, &state);
    EXPECT_EQ(sub->calls, (std::vector<int>{2, 1}));
    // With a list the cache is never consulted.
    compound->aggregate(&input, nullptr, col.columnMap(), block, &objects, &state);
    EXPECT_EQ(sub->calls.back(), 2);
}

TEST_F(Paths, NullValueFillsOnlyAbsentOrNullCells) {
    Tsum* column = new Tsum;
    column->name("col1");
    column->nullValue("0");
    column->columnMap()->insert(new CvAgColumnMapEntry("1", "A"));
    column->columnMap()->defaultColumnName("D");
    column->columnMap()->keyExpression("x");
    column->addAction(new TsumAction(column));
    RWEStringCollection row = snapshotRow();
    CvAgDef def(row);
    def.outEntity("OUT");
    def.addColumn(column);
    CvGateway gateway;
    RWTime t(3280000000UL);
    def.buildResultGateway(&gateway, t);
    auto* out = static_cast<CvAgPackage*>(gateway.findPackage("OUT"));
    column->aggregate(&input, out, CvAgBlockResult());
    column->finishedAggregation(out);
    CvObjectBody* k0 = out->findObject("0")->object();
    CvObjectBody* k1 = out->findObject("1")->object();
    EXPECT_DOUBLE_EQ(CvValue(out->column("A")->value(k1->rowRef())).getDouble(), 6);
    EXPECT_DOUBLE_EQ(CvValue(out->column("D")->value(k0->rowRef())).getDouble(), 4);
    // Filled with 0: the cells no object reached.
    for (auto [name, o] : {std::pair{"A", k0}, std::pair{"D", k1}}) {
        CvValue filled(out->column(name)->value(o->rowRef()));
        EXPECT_FALSE(filled.isNull());
        EXPECT_DOUBLE_EQ(filled.getDouble(), 0.0);
    }
}

TEST_F(Paths, ThrowingSubActionStopsTheLaterOnes) {
    Tsum column;
    column.name("col1");
    auto* bad = new TsumAction(&column);
    bad->throws = true;
    auto* later = new TsumAction(&column);
    column.addAction(bad);
    column.addAction(later);
    CvException caught("none");
    try {
        column.aggregate(&input, nullptr, CvAgBlockResult());
    } catch (CvException& e) {
        caught = e;
    }
    EXPECT_EQ(std::string(caught.why()), "sub-action failed");
    EXPECT_NE(std::string(caught.context().data()).find("Column Name = col1"), std::string::npos);
    EXPECT_TRUE(later->calls.empty());
    EXPECT_GT(column.processingTime(), 0.0);
}

// ---- block results and entries

TEST(BlockResults, FailedLoadCacheAndEntries) {
    auto* failure = new CvException("load failed");
    CvAgBlockResult failed(new CvAgBlockResultBody(nullptr, failure));
    EXPECT_FALSE(failed.getGateway().isValid());
    EXPECT_EQ(std::string(failed.exception()->why()), "load failed");
    EXPECT_EQ(failed.getBody()->cachedFilters(), 0);

    CvAgBlockResult loaded(new CvAgBlockResultBody(nullptr, CvGatewayHandle(new CvGateway)));
    loaded.getBody()->addFilteredObjects("x > 0", new CvObjectList);
    CvObjectList out;
    EXPECT_EQ(loaded.getFilteredObjects("X > 0", out), 0);
    EXPECT_EQ(loaded.getFilteredObjects("x > 0", out), 1);
    EXPECT_EQ(
        tvtest::messageOf([&] { loaded.getBody()->addFilteredObjects("x > 0", new CvObjectList); }),
        "Trying to add duplicate filter to cache: x > 0");

    CvAgBlockEntry entry(4, 3);
    EXPECT_EQ(entry.finishedColumn(), 2);
    EXPECT_EQ(entry.finishedColumn(), 1);
    EXPECT_EQ(entry.finishedColumn(), 0);
}

TEST(BlockResults, HandlesOnEightThreadsDeleteTheBodyOnce) {
    CvAgBlockResult result(new CvAgBlockResultBody(nullptr, CvGatewayHandle(new CvGateway)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([result] {
            for (int i = 0; i < 10000; ++i) {
                CvAgBlockResult copy(result);
                CvAgBlockResult other;
                other = copy;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(result.getBody()->references(), 1);
}

}  // namespace
