// Aggregation: the definitions and their group-by lists, the Parent and Child package
// texts, rows grouped into Parents with their Children, result columns summing over the
// Children, the result queued under the aggregation's table-action id, equal values of
// different types in one group, and the reports on the way.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "loader/aggregation.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "tableactiontest.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

namespace {

using tatest::addRow;
using tatest::makeTable;

// The value of an expression on an object of the package, "<null>" for null.
std::string valueOn(ModelFactory* package, const char* id, const char* text) {
    CvExpression e(text, nullptr, package);
    EXPECT_TRUE(e.isValid()) << text << ": " << e.errorString().data();
    AttributeDictionary* object = package->findById(id);
    if (!object) return "<no object>";
    Filterable f(object);
    const CvValue v = e.evaluate(&f);
    if (v.isNull()) return "<null>";
    RWEString out;
    v.valueAsString(out);
    return out.data();
}

std::vector<std::string> groupBy(const AggrTableDef& def) {
    std::vector<std::string> out;
    for (int i = 0; i < def.groupByCount(); ++i) out.emplace_back(def.groupBy(i).data());
    return out;
}

// Rows (a,1), (a,2), (b,5) under columns f0 (key) and f1.
PerformTableHandle sample() {
    PerformTableHandle t = makeTable("SRC", {{"f0", 1}, {"f1"}});
    addRow(t, "r0", {"a", "1"});
    addRow(t, "r1", {"a", "2"});
    addRow(t, "r2", {"b", "5"});
    return t;
}

// The first value of each row in the table's row order.
std::vector<std::string> firstValues(const PerformTable& table) {
    std::map<std::string, std::string> byKey = {{"r0", "a"}, {"r1", "a"}, {"r2", "b"}};
    std::vector<std::string> out;
    for (const std::string& key : tatest::rowKeys(table)) out.push_back(byKey[key]);
    return out;
}

class Aggregation : public ::testing::Test {
  protected:
    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
    tatest::Manager manager{log};
    tvtest::CaptureStdout out;
};

TEST(AggrDefinitions, GroupByListsAndNames) {
    struct Case {
        const char* list;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a;;b;", {"a", "b"}},
        {"; f0 ;;f1", {" f0 ", "f1"}},
        {"", {}},
        {";;", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(groupBy(AggrTableDef("g", c.list, "T", 0)), c.pieces) << c.list;
    AggrTableDef def("g", "x", "T", 1);
    def.parseExpressionList("y,,z", ',');
    EXPECT_EQ(groupBy(def), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(def.suppressPKN(), 1);

    AggrList list;
    EXPECT_EQ(list.addAggrTable("g1", "f0", "FIRST", 0), 1);
    EXPECT_EQ(list.addAggrTable("g1", "f1", "SECOND", 0), 0);
    ASSERT_NE(list.findAggrTable("g1"), nullptr);
    EXPECT_EQ(list.findAggrTable("g1")->tableActionId(), RWEString("FIRST"));
    EXPECT_EQ(list.findAggrTable("G1"), nullptr);
    EXPECT_EQ(list.entries(), 1);
    list.findAggrTable("g1")->addColumn("c", "sum(Children.f1)", 1, 0, 1, 0, 1, 0);
    const AggrColDef& col = list.findAggrTable("g1")->column(0);
    EXPECT_EQ(std::vector<int>({col.keyFlag, col.sqlFlag, col.tsFlag, col.idFlag, col.dbKeyFlag, col.uniqueFlag}),
              (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST_F(Aggregation, PackageTexts) {
    PerformTableHandle t = makeTable("SRC", {{"k", 1},
                                             {"ts", 0, 1, nullptr, 1},
                                             {"s", 0, 1, "to_date({x})"},
                                             {"lit", 0, 0, "text"},
                                             {"calls"}});
    AggrTableDef two("g", "k;calls", "OUT", 0);
    PerformTableAggregator a(t, two, log);
    EXPECT_EQ(a.buildParentPackageString(), RWEString("Parent {\nINT Id NOREAD\nSTRING f0\nSTRING f1\n}\n"));
    EXPECT_EQ(a.buildChildPackageString(),
              RWEString("Child {\nINT Id\nSTRING k\nSTRING ts\nSTRING s\nSTRING lit\nINT calls\n"
                        "RELATION Parent Parent REVERSE Children\n}\n"));
    AggrTableDef none("g", "", "OUT", 0);
    EXPECT_EQ(PerformTableAggregator(t, none, log).buildParentPackageString(), RWEString("Parent {\nINT Id NOREAD\n}\n"));
}

TEST_F(Aggregation, RowsGroupIntoParentsAndResultColumnsSumTheirChildren) {
    PerformTableHandle source = sample();
    AggrTableDef def("g", "f0", "AGGOUT", 0);
    def.addColumn("grp", "f0", 1, 0, 0, 0, 0, 0);
    def.addColumn("total", "sum(Children.f1)", 0, 0, 0, 0, 0, 0);
    PerformTableAggregator a(source, def, log);
    ErrorResponse r(1, 0);
    PerformTableHandle result = a.aggregateTable(r);
    ASSERT_TRUE(result.isValid());
    EXPECT_FALSE(r.errorRecorded()) << log.all();
    EXPECT_EQ(result->tableActionId(), RWEString("AGGOUT"));

    // Children "0".."2" in row order; Parents from "1" in order of first appearance.
    const std::vector<std::string> order = firstValues(*source.table());
    ModelFactory* parents = a.parentPackage();
    ModelFactory* children = a.childPackage();
    ASSERT_EQ(children->heldObjects(), 3);
    ASSERT_EQ(parents->heldObjects(), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(valueOn(children, std::to_string(i).c_str(), "f0"), order[i]);
    const std::string first = order[0];
    const std::string second = first == "a" ? "b" : "a";
    EXPECT_EQ(valueOn(parents, "1", "f0"), first);
    EXPECT_EQ(valueOn(parents, "2", "f0"), second);
    EXPECT_EQ(valueOn(parents, "1", "count(Children)"), first == "a" ? "2" : "1");
    EXPECT_EQ(valueOn(parents, "2", "count(Children)"), first == "a" ? "1" : "2");

    // The result's rows: a 3, b 5.
    std::map<std::string, std::string> rows;
    RWOrdered handles;
    result->fetchAllRowHandles(handles);
    for (RWCollectable* item : handles) {
        const PerformTableRow* row = static_cast<PerformRowHandle*>(item)->row();
        rows[row->columnValue(0).data()] = row->columnValue(1).data();
    }
    handles.clearAndDestroy();
    EXPECT_EQ(rows, (std::map<std::string, std::string>{{"a", "3"}, {"b", "5"}}));
}

TEST_F(Aggregation, ActionQueuesTheResultUnderTheAggregationsId) {
    AggrTableDef def("g", "f0", "AGGOUT", 0);
    def.addColumn("grp", "f0", 1, 0, 0, 0, 0, 0);
    def.addColumn("total", "sum(Children.f1)", 0, 0, 0, 0, 0, 0);
    const std::string file = dir.file("aggr.txt");
    ASSERT_EQ(manager.addTableAction("SRC", 10, "aggr", "g", "", {}), 0);
    ASSERT_EQ(manager.addTableAction("AGGOUT", 10, "file", file.c_str(), "", {}), 0);
    std::unique_ptr<TableAction> pattern = TableActionManager::createTableAction(-1, "aggr", "g", "", {});
    TableActionManagerIterator it(&manager);
    while (TableAction* a = it.findNext(pattern.get())) static_cast<AggrTableAction*>(a)->aggrTableDef(&def);

    manager.queueTable(sample());
    EXPECT_FALSE(manager.processTables().errorRecorded()) << log.all();
    const std::string text = tvtest::readText(file);
    EXPECT_TRUE(text == "#grp\ttotal\na\t3\nb\t5\n" || text == "#grp\ttotal\nb\t5\na\t3\n") << text;
}

TEST_F(Aggregation, WithoutGroupByEveryRowFallsUnderParentOne) {
    AggrTableDef def("g", "", "AGGOUT", 0);
    def.addColumn("id", "Id", 1, 0, 0, 0, 0, 0);
    def.addColumn("total", "sum(Children.f1)", 0, 0, 0, 0, 0, 0);
    PerformTableAggregator a(sample(), def, log);
    ErrorResponse r(1, 0);
    PerformTableHandle result = a.aggregateTable(r);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(a.parentPackage()->heldObjects(), 1);
    EXPECT_EQ(valueOn(a.parentPackage(), "1", "count(Children)"), "3");
    ASSERT_EQ(result->rowCount(), 1);
    RWOrdered handles;
    result->fetchAllRowHandles(handles);
    const PerformTableRow* row = static_cast<PerformRowHandle*>(handles[0])->row();
    EXPECT_EQ(std::string(row->columnValue(0).data()), "1");
    EXPECT_EQ(std::string(row->columnValue(1).data()), "8");
    handles.clearAndDestroy();
}

TEST_F(Aggregation, LiteralColumnsTakeTheirTextAndLaterColumnsTheirOwnCells) {
    PerformTableHandle source = makeTable("SRC", {{"f0", 1}, {"lit", 0, 0, "fixed"}, {"f1"}});
    addRow(source, "r0", {"a", "4"});
    AggrTableDef def("g", "lit", "AGGOUT", 0);
    def.addColumn("total", "sum(Children.f1)", 0, 0, 0, 0, 0, 0);
    PerformTableAggregator a(source, def, log);
    ErrorResponse r(1, 0);
    a.aggregateTable(r);
    EXPECT_EQ(valueOn(a.childPackage(), "0", "lit"), "fixed");
    EXPECT_EQ(valueOn(a.childPackage(), "0", "f1"), "4");
    EXPECT_EQ(valueOn(a.parentPackage(), "1", "f0"), "fixed");
}

TEST_F(Aggregation, EqualValuesOfDifferentTypesShareOneParent) {
    const auto one = [](CvValueBody* body) { return std::vector<CvValue>{CvValue(body)}; };
    AggrLookupMember intOne(one(new CvExpIntAttr(1)));
    AggrLookupMember doubleOne(one(new CvExpDoubleAttr(1.0)));
    AggrLookupMember two(one(new CvExpIntAttr(2)));
    AggrLookupMember null1(std::vector<CvValue>{CvValue()});
    AggrLookupMember null2(std::vector<CvValue>{CvValue()});
    EXPECT_TRUE(intOne.isEqual(&doubleOne));
    EXPECT_EQ(intOne.hash(), doubleOne.hash());
    EXPECT_FALSE(intOne.isEqual(&two));
    EXPECT_EQ(intOne.compareTo(&two), -1);
    EXPECT_EQ(two.compareTo(&intOne), 1);
    EXPECT_TRUE(null1.isEqual(&null2));
    EXPECT_FALSE(null1.isEqual(&intOne));

    AggrTableDef def("g", "f0", "AGGOUT", 0);
    PerformTableAggregator a(sample(), def, log);
    ASSERT_EQ(a.buildModelGateway(), 1);
    AggrLookupTable lookup;
    ModelDictionary* p1 = lookup.findModelDictionary(a.parentPackage(), one(new CvExpIntAttr(1)));
    ModelDictionary* p2 = lookup.findModelDictionary(a.parentPackage(), one(new CvExpDoubleAttr(1.0)));
    ModelDictionary* p3 = lookup.findModelDictionary(a.parentPackage(), one(new CvExpIntAttr(2)));
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1, p2);
    EXPECT_NE(p1, p3);
    EXPECT_EQ(lookup.parentsCreated(), 2);
    EXPECT_EQ(std::string(p1->idValueText().data()), "1");
    EXPECT_EQ(valueOn(a.parentPackage(), "1", "f0"), "1");
}

TEST_F(Aggregation, FailuresAreReportedAndTheTableIsStillQueued) {
    // Every result column refused, and a group-by expression that does not compile.
    AggrTableDef def("g", "nosuch(", "AGGOUT", 0);
    def.addColumn("bad", "missing_attribute", 1, 0, 0, 0, 0, 0);
    AggrTableAction action(1, "g");
    action.aggrTableDef(&def);
    ASSERT_EQ(manager.addTableAction("AGGOUT", 1, "db", "fact", "", {}), 0);
    const ErrorResponse r = action.execute(sample(), &manager);
    EXPECT_TRUE(r.goOn());
    EXPECT_NE(log.all().find("CVE: Invalid group-by expression (nosuch() of aggregation g: "), std::string::npos)
        << log.all();
    EXPECT_EQ(manager.queuedTables(), 1);
    manager.processTables();
    EXPECT_EQ(manager.loads, (std::vector<std::string>{"AGGOUT"}));
}

TEST_F(Aggregation, NullKeysAreReportedUnlessSuppressed) {
    for (int suppress : {0, 1}) {
        log.messages.clear();
        PerformTableHandle source = makeTable("SRC", {{"f0", 1}, {"f1"}});
        addRow(source, "r0", {"", "1"});
        AggrTableDef def("g", "f0", "AGGOUT", suppress);
        def.addColumn("grp", "f0", 1, 0, 0, 0, 0, 0);
        PerformTableAggregator a(source, def, log);
        ErrorResponse r(1, 0);
        a.aggregateTable(r);
        size_t pkn = 0;
        for (const std::string& m : log.messages) pkn += m.rfind("PKN:", 0) == 0;
        EXPECT_EQ(pkn, suppress ? 0u : 1u) << log.all();
    }
}

}  // namespace
