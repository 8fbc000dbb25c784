// Predefined calculations: named formulas of a collection used like its attributes,
// expanded into the expressions that name them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cellmodel.h"
#include "formula/attrnode.h"
#include "formula/expnode.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/pdc.h"
#include "formulatest.h"

namespace {

using ftest::show;

class Calculations : public ftest::CellModelTest {
  protected:
    CvExpPDCTable& table = *model->pdcTable();
};

TEST_F(Calculations, CalculationsExpandInExpressionsAndInOtherCalculations) {
    table.addCalculation(cells, "Busy", "traffic * 2", 1);
    table.addCalculation(cells, "busier", "busy + 1", 0);
    EXPECT_EQ(eval("busier - 2", cells, cell("c1")), "DOUBLE 20.0");
    EXPECT_EQ(eval("BUSY", cells, cell("c2")), "null");
    EXPECT_EQ(table.fetchExpression(cells, "busier")->asString(), RWEString("((traffic * 2) + 1)"));
    EXPECT_NE(table.fetchCalcDef(cells, "busy"), nullptr);
    EXPECT_EQ(table.fetchCalcDef(sectors, "busy"), nullptr);
    EXPECT_EQ(table.fetchExpression(cells, "idle"), nullptr);

    // Each reference owns its copy: the expression outlives the table's definitions.
    CvExpression e("busy", nullptr, cells, nullptr, 0, &table);
    EXPECT_EQ(e.asString(1), RWEString("(traffic * 2)"));
    table.clearAllCalcs();
    Filterable c1 = cell("c1");
    EXPECT_EQ(show(e.evaluate(&c1)), "DOUBLE 21.0");
}

// A calculation built over another expands the other's current build: one replaced since
// the outer was built is expanded anew, one unchanged keeps the copy the outer made of it,
// also in a copy of an expression.
TEST_F(Calculations, AnOuterCalculationExpandsTheInnersCurrentBuild) {
    table.addCalculation(cells, "inner", "traffic * 2", 0);
    table.addCalculation(cells, "outer", "inner + inner", 0);
    table.addCalculation(cells, "top", "outer + 1", 0);
    ASSERT_NE(table.fetchExpression(cells, "top"), nullptr);
    EXPECT_EQ(eval("top", cells, cell("c1")), "DOUBLE 43.0");

    CvExpCalcDef* old = table.fetchCalcDef(cells, "inner");
    table.removeCalcDef(old);
    delete old;
    table.addCalculation(cells, "inner", "traffic * 3", 0);
    EXPECT_EQ(table.fetchExpression(cells, "top")->asString(), RWEString("(((traffic * 2) + (traffic * 2)) + 1)"));
    EXPECT_EQ(eval("top", cells, cell("c1")), "DOUBLE 64.0");
    CvExpression e("top * 1", nullptr, cells, nullptr, 0, &table);
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    EXPECT_EQ(e.asString(1), RWEString("((((traffic * 3) + (traffic * 3)) + 1) * 1)"));
    const std::unique_ptr<CvExpNode> copy(e.root()->clone());
    RWEString error;
    ASSERT_TRUE(copy->preeval(error, nullptr, cells, nullptr, 0)) << error.data();
    EXPECT_EQ(copy->asString(), RWEString("((((traffic * 3) + (traffic * 3)) + 1) * 1)"));
    Filterable c1 = cell("c1");
    EXPECT_EQ(show(copy->evaluate(&c1, nullptr)), "DOUBLE 64.0");
}

// The first definition of a (collection, name) pair stays, whatever the hash order.
TEST_F(Calculations, FirstDefinitionStays) {
    CvExpCalcDef* first = table.addCalculation(cells, "busy", "traffic * 2", 0);
    EXPECT_EQ(table.addCalculation(cells, "BUSY", "traffic * 3", 1), first);
    EXPECT_EQ(eval("busy", cells, cell("c1")), "DOUBLE 21.0");
    RWOrdered list;
    EXPECT_EQ(table.getPdcList(list), 1);
}

TEST_F(Calculations, SelfReferenceFailsOnceAndStaysFailed) {
    table.addCalculation(cells, "loop", "loop + 1", 0);
    ftest::Stdout out;
    const std::string first = eval("loop * 2", cells, cell("c1"));
    const std::string second = eval("loop * 2", cells, cell("c1"));
    const std::string printed = out.text();
    EXPECT_EQ(first,
              "error: Cannot expand predefined calculation: loop is loop + 1.\n"
              "Perhaps \"loop\" is invalid?\n");
    EXPECT_EQ(second, first);
    EXPECT_EQ(printed.find("Error expanding cells PDC loop\nCannot expand predefined "
                           "calculation: loop is loop + 1."),
              0u)
        << printed;
    EXPECT_EQ(printed.find("Error expanding", 1), std::string::npos) << printed;
}

TEST_F(Calculations, BuildingAllReportsEachDefinition) {
    table.addCalculation(cells, "busy", "traffic * 2", 1);
    table.addCalculation(cells, "broken", "name * 2", 0);
    {
        ftest::Stdout out;
        table.buildAllExpressions(1);
        const std::string printed = out.text();
        EXPECT_NE(printed.find("Built cells PDC busy\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("Error expanding cells PDC broken\nIncompatible Operands"),
                  std::string::npos)
            << printed;
    }
    ftest::Stdout again;
    table.buildAllExpressions(1);
    EXPECT_EQ(again.text(), "");  // built or failed once: nothing more to say
}

TEST_F(Calculations, ClearingAndRemovingDefinitions) {
    RWOrdered list;
    EXPECT_EQ(table.getPdcList(list), 0);
    EXPECT_EQ(list.entries(), 0u);
    table.addCalculation(cells, "sys", "1", 1);
    table.addCalculation(cells, "usr", "2", 0);
    CvExpCalcDef* kept = table.addCalculation(sectors, "other", "3", 0);
    RWOrdered copies;
    table.copyExpressionList(copies);
    EXPECT_EQ(copies.entries(), 3u);
    copies.clearAndDestroy();

    table.removeCalcDef(kept);
    std::unique_ptr<CvExpCalcDef> owned(kept);
    EXPECT_EQ(owned->name(), RWEString("other"));
    table.clearUserCalcs();
    EXPECT_NE(table.fetchCalcDef(cells, "sys"), nullptr);
    EXPECT_EQ(table.fetchCalcDef(cells, "usr"), nullptr);
    table.clearSystemCalcs();
    EXPECT_EQ(table.getPdcList(list), 0);
}

// A single-valued path that ends in a calculation evaluates it on the object the path
// reaches; a multi-valued one on each object reached.
TEST_F(Calculations, CalculationAtTheEndOfAPath) {
    table.addCalculation(cells, "busy", "traffic * 2", 0);
    table.addCalculation(sectors, "doubled", "load * 2", 0);
    FixtureObject* lonely = sectors->addObject("s9");
    EXPECT_EQ(eval("cell.busy", sectors, sector("s1")), "DOUBLE 21.0");
    EXPECT_EQ(eval("cell.busy", sectors, Filterable(lonely)), "null");
    EXPECT_EQ(eval("sectors.doubled", cells, cell("c1")), "STRING {10, 14, }");
    EXPECT_EQ(eval("sectors[type = 2].doubled", cells, cell("c3")), "STRING {}");

    CvExpression e("cell.busy", nullptr, sectors, nullptr, 0, &table);
    auto* node = static_cast<CvExpFilterableAttrNode*>(e.root());
    ASSERT_NE(node->calculation(), nullptr);
    EXPECT_EQ(node->basicAsString(), RWEString("cell.busy"));
    EXPECT_EQ(e.returnType(), DOUBLE);
    CvExpression many("sectors.doubled", nullptr, cells, nullptr, 0, &table);
    EXPECT_EQ(many.returnType(), STRING);  // one text, whatever the calculation gives
}

// A calculation that keeps per-run items registers them when its expression starts a run.
TEST_F(Calculations, ExpandedCalculationTakesPartInTheRun) {
    table.addCalculation(cells, "stamp", "systime()", 0);
    CvExpression e("stamp", nullptr, cells, nullptr, 0, &table);
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    CvExpState state(nullptr);
    e.initialiseRun(&state);
    EXPECT_EQ(state.indexOf("SYSTIME"), 0);
}

}  // namespace
