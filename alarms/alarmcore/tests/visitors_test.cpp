// The visitors over threshold trees: the filter and message texts compiled and evaluated over
// the fixture model of values, the grouping of operators below the root, the reuse of a spec
// visitor, and the longest look-back range.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "alarmcore/threshold.h"
#include "alarmcore/thresholdvisitor.h"
#include "alarmfixture.h"

using alarmtest::Leaf;
using alarmtest::leaf;

namespace {

// The pieces of the visited nodes joined as they come, with no grouping.
class Plain : public CvSaThresholdVisitor {
  public:
    void visit(CvSaThreshold* node) override {
        filter += node->createFilter();
        if (!order.empty()) order += ",";
        order += node->isOperator() ? node->logicalOperator().data() : node->fieldName().data();
    }
    RWEString filter;
    std::string order;
};

// The three tests of the trees below, each on the newest current value (offset 0):
// C: field 17 > 90; B: field 23 > 50; A: field 23 < 5.
CvSaThreshold* c() { return leaf({.field = 17, .name = "C", .op = ">", .value = "90", .count = 1, .range = 1}); }
CvSaThreshold* b() { return leaf({.field = 23, .name = "B", .op = ">", .value = "50", .count = 1, .range = 1}); }
CvSaThreshold* a() { return leaf({.field = 23, .name = "A", .op = "<", .value = "5", .count = 1, .range = 1}); }

CvSaThreshold* node(int id, const char* op, CvSaThreshold* first, CvSaThreshold* last) {
    auto* n = new CvSaThreshold(id, op, 0, 5);
    n->insert(first);
    n->insert(last);
    return n;
}

// Truth of C, B and A on the instances i1 to i4.
struct Truth {
    const char* id;
    bool c, b, a;
};
const Truth kTruths[] = {
    {"i1", true, false, false},
    {"i2", false, true, false},
    {"i3", true, true, false},
    {"i4", false, false, true},
};

}  // namespace

TEST(SpecVisitor, ALeafGivesItsPiecesThatCompileAndEvaluate) {
    alarmtest::Values values;
    std::unique_ptr<CvSaThreshold> t(leaf({}));
    CvSaThresholdSpecVisitor spec;
    t->traverse(spec);
    EXPECT_EQ(spec.filterSpec, t->createFilter());
    EXPECT_EQ(spec.filterSpec, RWEString(" (count(cValues[TimeOffset < 3 && (field_17 > 90.0)]) >= 2) "));
    EXPECT_EQ(spec.messageSpec,
              RWEString("Calls(=\" + cValues[TimeOffset < 3].field_17 + \") > 90.0 for 2 out of the "
                        "last 3 periods"));
    // 95 and 91 of 95, 80, 91 exceed 90: two of the last three periods.
    EXPECT_EQ(values.apply(spec.filterSpec, "i1"), 1);
    EXPECT_EQ(values.message(spec.messageSpec, "i1"),
              "Calls(={95.0, 80.0, 91.0}) > 90.0 for 2 out of the last 3 periods");
    std::unique_ptr<CvSaThreshold> three(leaf({.count = 3}));
    EXPECT_EQ(values.apply(three->createFilter(), "i1"), 0);

    std::unique_ptr<CvSaThreshold> one(leaf({.range = 1}));
    CvSaThresholdSpecVisitor spec1;
    one->traverse(spec1);
    EXPECT_EQ(spec1.messageSpec,
              RWEString("Calls(=\" + max(cValues[TimeOffset == 0].field_17) + \") > 90.0"));
    EXPECT_EQ(values.message(spec1.messageSpec, "i1"), "Calls(=95.0) > 90.0");
}

TEST(SpecVisitor, HistoricalTestsCompileAndEvaluate) {
    alarmtest::Values values;
    struct Case {
        int aggregator;
        const char* value;
        int answer;  // on i1: current 95, mean 60, standard deviation 10
        const char* message;
    } cases[] = {
        {2, "1.5", 1, "Calls(=95.0) > 1.5 * mean(=60.0)"},     // 95 > 90
        {2, "1.6", 0, "Calls(=95.0) > 1.6 * mean(=60.0)"},     // 95 > 96
        {3, "3", 1, "Calls(=95.0) > 3.0 * stddev(=10.0) from the mean(=60.0)"},  // 35 > 30
        {3, "4", 0, "Calls(=95.0) > 4.0 * stddev(=10.0) from the mean(=60.0)"},  // 35 > 40
        {4, "90", 1, "Calls(=95.0) > StdDevI using threshold 90.0"},
        {5, "96", 0, "Calls(=95.0) > StdDevII using threshold 96.0"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CvSaThreshold> t(
            leaf({.aggregator = c.aggregator, .value = c.value, .count = 1, .range = 1}));
        CvSaThresholdSpecVisitor spec;
        t->traverse(spec);
        EXPECT_EQ(values.apply(spec.filterSpec, "i1"), c.answer) << spec.filterSpec.data();
        EXPECT_EQ(values.message(spec.messageSpec, "i1"), c.message);
    }
}

TEST(SpecVisitor, OperatorsBelowTheRootAreGrouped) {
    alarmtest::Values values;
    // The language binds && before ||: ungrouped, the text would mean something else.
    EXPECT_EQ(values.apply("1 || 0 && 0", "i1"), 1);
    EXPECT_EQ(values.apply("(1 || 0) && 0", "i1"), 0);

    struct Case {
        std::function<CvSaThreshold*()> tree;
        const char* order;
        std::function<bool(const Truth&)> means;
        bool groupingNeeded;
    } cases[] = {
        // root && over (O || over C, B) and B
        {[] { return node(1, "&&", node(2, "||", c(), b()), b()); }, "C,||,B,&&,B",
         [](const Truth& t) { return (t.c || t.b) && t.b; }, true},
        // the group on the right: A && (C || B)
        {[] { return node(1, "&&", a(), node(2, "||", c(), b())); }, "A,&&,C,||,B",
         [](const Truth& t) { return t.a && (t.c || t.b); }, true},
        // nested on both sides: (C || B) && ((A || C) && B)
        {[] { return node(1, "&&", node(2, "||", c(), b()), node(3, "&&", node(4, "||", a(), c()), b())); },
         "C,||,B,&&,A,||,C,&&,B",
         [](const Truth& t) { return (t.c || t.b) && ((t.a || t.c) && t.b); }, true},
        // operators that bind as written: (C && B) || A means the same without grouping
        {[] { return node(1, "||", node(2, "&&", c(), b()), a()); }, "C,&&,B,||,A",
         [](const Truth& t) { return (t.c && t.b) || t.a; }, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CvSaThreshold> root(c.tree());
        CvSaThresholdSpecVisitor spec;
        Plain plain;
        root->traverse(spec);
        root->traverse(plain);
        EXPECT_EQ(plain.order, c.order);
        bool differs = false;
        for (const Truth& t : kTruths) {
            const int answer = values.apply(spec.filterSpec, t.id);
            EXPECT_EQ(answer, c.means(t) ? 1 : 0) << spec.filterSpec.data() << " on " << t.id;
            if (values.apply(plain.filter, t.id) != answer) differs = true;
        }
        EXPECT_EQ(differs, c.groupingNeeded) << plain.filter.data();
        // The message text is the plain joining of the pieces and still compiles.
        EXPECT_EQ(values.message(spec.messageSpec, "i1").rfind("invalid", 0), std::string::npos)
            << spec.messageSpec.data();
    }

    // The shape of the grouped text: the group spans the operator's first to last piece.
    std::unique_ptr<CvSaThreshold> root(node(1, "&&", node(2, "||", c(), b()), b()));
    CvSaThresholdSpecVisitor spec;
    root->traverse(spec);
    const RWEString pc = root->firstChild()->firstChild()->createFilter();
    const RWEString pb = root->lastChild()->createFilter();
    EXPECT_EQ(spec.filterSpec, "(" + pc + " || " + pb + ")" + " && " + pb);
    EXPECT_EQ(spec.messageSpec,
              root->firstChild()->firstChild()->createMessageExpression() + " || " +
                  root->firstChild()->lastChild()->createMessageExpression() + " && " +
                  root->lastChild()->createMessageExpression());
}

TEST(SpecVisitor, AOneChildOperatorGroupsItsChildOnBothSides) {
    alarmtest::Values values;
    auto* o = new CvSaThreshold(2, "||", 1, 5);
    o->insert(b());
    std::unique_ptr<CvSaThreshold> root(node(1, "&&", o, c()));
    CvSaThresholdSpecVisitor spec;
    root->traverse(spec);
    const RWEString pb = o->firstChild()->createFilter();
    EXPECT_EQ(spec.filterSpec, "(" + pb + " || " + pb + ")" + " && " + root->lastChild()->createFilter());
    for (const Truth& t : kTruths)
        EXPECT_EQ(values.apply(spec.filterSpec, t.id), t.b && t.c ? 1 : 0) << t.id;
}

TEST(SpecVisitor, AReusedVisitorKeepsAppending) {
    std::unique_ptr<CvSaThreshold> first(node(1, "&&", node(2, "||", c(), b()), b()));
    std::unique_ptr<CvSaThreshold> second(node(3, "||", node(4, "&&", a(), c()), a()));
    CvSaThresholdSpecVisitor one, two, both;
    first->traverse(one);
    second->traverse(two);
    first->traverse(both);
    second->traverse(both);
    EXPECT_EQ(both.filterSpec, one.filterSpec + two.filterSpec);
    EXPECT_EQ(both.messageSpec, one.messageSpec + two.messageSpec);
}

TEST(MaxHysteresisRange, TheLargestRangeOfTheTree) {
    std::unique_ptr<CvSaThreshold> root(
        node(1, "&&", leaf({.range = 3}), node(2, "||", leaf({.range = 0}), leaf({.range = 5}))));
    CvSaMaxHysteresisRangeVisitor max;
    root->traverse(max);
    EXPECT_EQ(max.maxRange, 5);
    CvSaMaxHysteresisRangeVisitor none;
    CvSaThreshold childless(1, "&&", 0, 5);
    childless.traverse(none);
    EXPECT_EQ(none.maxRange, 0);
}
