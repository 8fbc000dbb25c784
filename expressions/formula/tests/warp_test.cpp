// Rewriting compiled trees for aggregated data: the text each node kind warps into, with
// and without a relation path, and whole expressions warped in place.
#include <gtest/gtest.h>

#include <string>

#include "cellmodel.h"
#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/literalnodes.h"
#include "formula/pdc.h"
#include "formulatest.h"
#include "nodetest.h"

namespace {

using ftest::show;

class Warping : public ftest::CellModelTest {
  protected:
    ntest::Aggregate aggregator{"", nullptr};
    CvExpIntAttrNode weight{"3"};

    // The text of the root of `text` (compiled against `c`) warped along `path`;
    // `protect` marks the root protected first.
    std::string warped(const char* text, FilterableCollection* c, const char* path,
                       bool protect = false) {
        CvExpression e(text, nullptr, c, nullptr, 0, model->pdcTable());
        EXPECT_TRUE(e.isValid()) << text << ": " << e.errorString().data();
        if (!e.isValid()) return "";
        if (protect) e.root()->setProtectedExpression();
        std::unique_ptr<CvExpNode> w(e.root()->warpForAggregation(&aggregator, path, &weight));
        EXPECT_EQ(e.root()->asString(), e.asString(1)) << "the warped tree is unchanged";
        return w ? w->asString().data() : "(null)";
    }
};

TEST_F(Warping, EveryNodeKind) {
    model->pdcTable()->addCalculation(cells, "busy", "traffic * 2", 0);
    struct Case {
        const char* text;
        FilterableCollection* on;
        const char* path;
        bool protect;
        const char* result;
    } cases[] = {
        // Numeric literals: a non-zero protected literal under a path is aggregated.
        {"2", cells, "sectors", true, "sum(sectors, 2)"},
        {"0", cells, "sectors", true, "0"},
        {"2.5", cells, "sectors", false, "2.5"},
        {"0.0", cells, "sectors", true, "0.0"},
        {"2", cells, "", true, "2"},
        // Other literals, casts, negation and not: a copy, aggregated when protected.
        {"\"a\"", cells, "sectors", true, "sum(sectors, \"a\")"},
        {"'2004/01/31'", cells, "sectors", false, "`01/31/04`"},
        {"(INT) traffic", cells, "", false, "(INT)traffic"},
        {"(INT) traffic", cells, "sectors", false, "sum(sectors, (INT)traffic)"},
        {"-traffic", cells, "sectors", true, "sum(sectors, -traffic)"},
        {"!traffic", cells, "", true, "!traffic"},
        // Attribute references: a copy without a path, the path put in front otherwise,
        // the aggregator when protected.
        {"traffic", cells, "", true, "traffic"},
        {"load", sectors, "sectors", true, "sum(sectors, load)"},
        // A calculation at the end of a path warps its own tree under that path.
        {"cell.busy", sectors, "", false, "(sum(cell, traffic) * 2)"},
        // Operators (their own rules): sums keep constant terms times the weight.
        {"traffic + 2", cells, "", false, "(traffic + (2 * 3))"},
        {"traffic * 2 > 10 AND name = \"x\"", cells, "", false,
         "(((traffic * 2) > 10) AND (name = \"x\"))"},
        {"traffic - 2", cells, "", false, "(traffic - (2 * 3))"},
        {"traffic / 2", cells, "sectors", false, "(sum(sectors, traffic) / 2)"},
        {"traffic * 2", cells, "sectors", false, "(sum(sectors, traffic) * 2)"},
        {"traffic < 1 OR traffic > 9", cells, "", false, "((traffic < 1) OR (traffic > 9))"},
        {"type % 2", sectors, "sectors", false, "sum(sectors, (type % 2))"},
        {"type ^ 2", sectors, "", false, "(type ^ 2)"},
        {"traffic > 1 ? traffic : 0", cells, "sectors", false,
         "sum(sectors, ((traffic > 1) ? traffic : 0))"},
        // Functions aggregate as a whole under a path.
        {"abs(traffic)", cells, "sectors", false, "sum(sectors, abs(traffic))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(warped(c.text, c.on, c.path, c.protect), c.result) << c.text;

    // An unprotected reference under a path becomes a reference along that path.
    CvExpFilterableAttrNode load("load", nullptr);
    std::unique_ptr<CvExpNode> w(load.warpForAggregation(&aggregator, "sectors", &weight));
    EXPECT_EQ(w->asString(), RWEString("sectors.load"));
}

TEST_F(Warping, PrefixedReferenceResolvesThroughTheRelation) {
    CvExpression relation("cell", nullptr, sectors);
    ASSERT_TRUE(relation.isValid());
    const auto& node = static_cast<const CvExpFilterableAttrNode&>(*relation.root());
    CvExpFilterableAttrNode prefixed(node, "sectors");
    EXPECT_EQ(prefixed.asString(), RWEString("sectors.cell"));
    ASSERT_NE(prefixed.spec(), nullptr);  // resolved at once against cells
    Filterable c1(cells->object("c1"));
    EXPECT_EQ(show(prefixed.evaluate(&c1, nullptr)), "STRING {c1}");

    // A plain reference is only renamed; it is resolved with the warped expression.
    CvExpression load("load", nullptr, sectors);
    CvExpFilterableAttrNode renamed(static_cast<const CvExpFilterableAttrNode&>(*load.root()),
                                    "sectors");
    EXPECT_EQ(renamed.spec(), nullptr);
    RWEString error;
    ASSERT_TRUE(renamed.preeval(error, nullptr, cells, nullptr, 0));
    EXPECT_EQ(show(renamed.evaluate(&c1, nullptr)), "STRING {5, 7}");
}

TEST_F(Warping, ExpressionsAreRewrittenInPlace) {
    CvExpression e("(traffic + 2) * 3", nullptr, cells);
    ASSERT_TRUE(e.isValid());
    e.warpForAggregation(&aggregator, &weight);
    EXPECT_EQ(e.asString(0), RWEString("((traffic + (2 * 3)) * 3)"));
    EXPECT_EQ(*aggregator.calls_, 0);  // nothing aggregated without a path

    e.warpForAggregation(nullptr, nullptr);
    EXPECT_EQ(e.asString(0), RWEString());
    Filterable c1(cells->object("c1"));
    EXPECT_TRUE(e.evaluate(&c1).isNull());
}

}  // namespace
