// Threshold nodes: leaves read from their rows, operator nodes, comparators, the filter and
// message pieces of every aggregator, the number format, the walk, ownership and the SQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarmcore/threshold.h"
#include "alarmcore/thresholdvisitor.h"
#include "alarmfixture.h"
#include "formula/expression.h"
#include "formula/traversal.h"
#include "testing/thrown.h"

using alarmtest::Leaf;
using alarmtest::leaf;
using alarmtest::row;

namespace {

// Records the visit order as names: the leaf's field name or the operator text.
class Order : public CvSaThresholdVisitor {
  public:
    void visit(CvSaThreshold* node) override {
        if (!seen.empty()) seen += ",";
        seen += node->isOperator() ? node->logicalOperator().data() : node->fieldName().data();
    }
    std::string seen;
};

}  // namespace

TEST(ThresholdRow, ColumnsAreReadByPosition) {
    CvSaThreshold t(row({"12", "17", "Calls", "3", "Cell", ">=", "2", "1.5", "4", "Major", "2",
                         "3", "40"}));
    EXPECT_EQ(t.key(), 12);
    EXPECT_EQ(t.taskId(), 12);
    EXPECT_EQ(t.fieldId(), 17);
    EXPECT_EQ(t.fieldName(), RWEString("Calls"));
    EXPECT_EQ(t.entityId(), 3);
    EXPECT_EQ(t.entityName(), RWEString("Cell"));
    EXPECT_EQ(t.operatorText(), RWEString(">="));
    EXPECT_EQ(t.comparator(), CvSaThreshold::GreaterOrEqual);
    EXPECT_EQ(t.aggregatorId(), 2);
    EXPECT_DOUBLE_EQ(t.thresholdValue(), 1.5);
    EXPECT_EQ(t.severity(), 4);
    EXPECT_EQ(t.severityName(), RWEString("Major"));
    EXPECT_EQ(t.hystCount(), 2);
    EXPECT_EQ(t.hystRange(), 3);
    EXPECT_EQ(t.logicalOperatorId(), 40);
    EXPECT_FALSE(t.isOperator());
    EXPECT_EQ(t.operatorId(), 0);
    EXPECT_EQ(t.parent(), nullptr);
    EXPECT_EQ(t.aggregatorString(), RWEString("mean"));

    // Missing outer-joined rows give empty texts and an empty severity -1.
    CvSaThreshold bare(row({"12", "99", "", "", "", "<", "3", "2", "", "", "0", "0", "0"}));
    EXPECT_EQ(bare.severity(), -1);
    EXPECT_EQ(bare.fieldName(), RWEString());
    EXPECT_EQ(bare.severityName(), RWEString());
    EXPECT_EQ(bare.entityId(), 0);
    EXPECT_EQ(bare.aggregatorString(), RWEString("stddev"));

    // A short row is a clear error, not a read past its end.
    EXPECT_NE(tvtest::messageOf([] { CvSaThreshold t(row({"12", "17", "Calls"})); }),
              "(no exception)");
    EXPECT_NE(tvtest::messageOf([] { CvSaThreshold t(row({})); }), "(no exception)");
}

TEST(ThresholdRow, ComparatorsComeFromTheExactText) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"=", 1}, {"<", 3}, {"<=", 4}, {">", 5}, {">=", 6}, {"!=", 2},
        {"<>", 2}, {" >", 2}, {"", 2},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(CvSaThreshold::getComparator(text), value) << '"' << text << '"';
    // The texts use the operator as stored, whatever its comparator.
    std::unique_ptr<CvSaThreshold> t(leaf({.op = "<>", .count = 1, .range = 1}));
    EXPECT_EQ(t->comparator(), CvSaThreshold::NotEqual);
    EXPECT_EQ(t->createFilter(),
              RWEString(" (count(cValues[TimeOffset < 1 && (field_17 <> 90.0)]) >= 1) "));
}

TEST(ThresholdTexts, NumbersAreWrittenWithFourteenDigitsAndAPointZero) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"90", "90.0"},   {"1.5", "1.5"},     {"0.1", "0.1"},
        {"-3", "-3.0"},   {"1e20", "1E+20"},  {"1e14", "1E+14"},
        {"0.66666666666666666", "0.66666666666667"}, {"0", "0.0"},
    };
    const RWEString head("Calls(=\" + max(cValues[TimeOffset == 0].field_17) + \") > ");
    for (const auto& [value, text] : cases) {
        std::unique_ptr<CvSaThreshold> t(leaf({.value = value, .range = 1}));
        EXPECT_EQ(t->createMessageExpression(), head + text) << value;
    }
}

TEST(ThresholdTexts, EachAggregatorGivesItsPieces) {
    struct Case {
        int aggregator;
        int range;
        const char* value;
        const char* filter;
        const char* message;
    } cases[] = {
        {1, 3, "90", " (count(cValues[TimeOffset < 3 && (field_17 > 90.0)]) >= 2) ",
         "Calls(=\" + cValues[TimeOffset < 3].field_17 + \") > 90.0 for 2 out of the last 3 periods"},
        {1, 2, "90", " (count(cValues[TimeOffset < 2 && (field_17 > 90.0)]) >= 2) ",
         "Calls(=\" + cValues[TimeOffset < 2].field_17 + \") > 90.0 for 2 out of the last 2 periods"},
        {1, 1, "90", " (count(cValues[TimeOffset < 1 && (field_17 > 90.0)]) >= 2) ",
         "Calls(=\" + max(cValues[TimeOffset == 0].field_17) + \") > 90.0"},
        {2, 3, "1.5", " ( sum(cValues[TimeOffset == 0].field_17) > 1.5 * sum(hValues.mean_17) ) ",
         "Calls(=\" + sum(cValues[TimeOffset == 0].field_17) + \") > 1.5 * mean(=\" + "
         "sum(hValues.mean_17) + \")"},
        {3, 3, "4",
         "(  sum(cValues[TimeOffset == 0].field_17) - sum(hValues.mean_17) > 4.0 * "
         "sum(hValues.stddev_17) ) ",
         "Calls(=\" + sum(cValues[TimeOffset == 0].field_17) + \") > 4.0 * stddev(=\" + "
         "sum(hValues.stddev_17) + \") from the mean(=\" + sum(hValues.mean_17) + \")"},
        {4, 3, "2", " (count(cValues[TimeOffset < 3 && (field_17 > 2.0)]) >= 2) ",
         "Calls(=\" + max(cValues[TimeOffset == 0].field_17) + \") > StdDevI using threshold 2.0"},
        {5, 3, "2", " (count(cValues[TimeOffset < 3 && (field_17 > 2.0)]) >= 2) ",
         "Calls(=\" + max(cValues[TimeOffset == 0].field_17) + \") > StdDevII using threshold 2.0"},
        {0, 3, "90", "", ""},
        {6, 3, "90", "", ""},
        {-1, 3, "90", "", ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CvSaThreshold> t(
            leaf({.aggregator = c.aggregator, .value = c.value, .range = c.range}));
        EXPECT_EQ(t->createFilter(), RWEString(c.filter)) << c.aggregator << "/" << c.range;
        EXPECT_EQ(t->createMessageExpression(), RWEString(c.message)) << c.aggregator << "/" << c.range;
    }
    // Aggregators 4 and 5 write ">" in the message whatever the operator.
    std::unique_ptr<CvSaThreshold> t(leaf({.op = "<", .aggregator = 4, .value = "2"}));
    EXPECT_EQ(t->createMessageExpression(),
              RWEString("Calls(=\" + max(cValues[TimeOffset == 0].field_17) + \") > StdDevI using "
                        "threshold 2.0"));
}

TEST(ThresholdTree, OperatorNodesJoinTheirChildren) {
    CvSaThreshold root(7, "&&", 0, 5);
    EXPECT_TRUE(root.isOperator());
    EXPECT_EQ(root.key(), 5);
    EXPECT_EQ(root.taskId(), 0);
    EXPECT_EQ(root.operatorId(), 7);
    EXPECT_EQ(root.parentOperatorId(), 0);
    EXPECT_EQ(root.severity(), -1);
    EXPECT_EQ(root.comparator(), 0);
    auto* o = new CvSaThreshold(8, "||", 7, 5);
    auto* c = leaf({.name = "C", .parentOperator = 8});
    auto* b = leaf({.name = "B", .parentOperator = 8});
    o->insert(c);
    o->insert(b);
    root.insert(o);
    root.insert(leaf({.name = "A", .parentOperator = 7}));
    EXPECT_EQ(c->parent(), o);
    EXPECT_EQ(b->getRoot(), &root);
    EXPECT_EQ(root.getRoot(), &root);
    EXPECT_EQ(root.firstChild(), o);
    EXPECT_EQ(root.entries(), 2);
    EXPECT_EQ(root.createFilter(), RWEString(" && "));
    EXPECT_EQ(root.createMessageExpression(), RWEString(" && "));
    root.setSeverity(3);
    root.setSeverityName("Minor");
    EXPECT_EQ(root.severity(), 3);
    EXPECT_EQ(root.severityName(), RWEString("Minor"));

    Order order;
    root.traverse(order);
    EXPECT_EQ(order.seen, "C,||,B,&&,A");
    EXPECT_EQ(root.walkLength(), 5);
}

TEST(ThresholdTree, WalkUsesTheFirstAndLastChildOnly) {
    struct Case {
        std::vector<const char*> children;
        const char* order;
    } cases[] = {
        {{"A"}, "A,&&,A"},               // one child appears on both sides
        {{"A", "B", "C"}, "A,&&,C"},     // the middle child is left out
        {{}, "&&"},                      // no child: the node once, nothing else
    };
    for (const auto& c : cases) {
        CvSaThreshold root(1, "&&", 0, 5);
        for (const char* name : c.children) root.insert(leaf({.name = name}));
        Order order;
        root.traverse(order);
        EXPECT_EQ(order.seen, c.order);
        if (c.children.empty()) {
            EXPECT_EQ(root.createFilter(), RWEString());
            EXPECT_EQ(root.createMessageExpression(), RWEString());
            EXPECT_EQ(root.firstChild(), nullptr);
            EXPECT_EQ(root.walkLength(), 1);
        }
    }
    // A childless operator below the root adds nothing either.
    CvSaThreshold root(1, "||", 0, 5);
    root.insert(new CvSaThreshold(2, "&&", 1, 5));
    root.insert(leaf({.name = "A", .count = 1, .range = 1}));
    CvSaThresholdSpecVisitor spec;
    root.traverse(spec);
    EXPECT_EQ(spec.filterSpec,
              RWEString(" || " " (count(cValues[TimeOffset < 1 && (field_17 > 90.0)]) >= 1) "));
}

TEST(ThresholdTree, CompiledTextsBelongToTheNode) {
    alarmtest::Values values;
    CvSaThreshold root(1, "&&", 0, 5);
    EXPECT_EQ(root.filter(), nullptr);
    EXPECT_EQ(root.messageExpression(), nullptr);
    auto* filter = new Filter(values.instances(), "1", nullptr, 0, nullptr);
    root.setFilter(filter);
    EXPECT_EQ(root.filter(), filter);
    root.setFilter(new Filter(values.instances(), "0", nullptr, 0, nullptr));  // frees the first
    auto* message = new CvExpression("\"m\"", nullptr, &values.instances());
    root.setMessageExpression(message);
    EXPECT_EQ(root.messageExpression(), message);
    // The whole tree with its compiled texts goes with the root (the sanitizer checks).
    root.insert(leaf({}));
    root.firstChild()->setFilter(new Filter(values.instances(), "1", nullptr, 0, nullptr));
}

TEST(ThresholdSql, QueriesKeepTheirColumnsAndOrderTheirRows) {
    const std::string q = CvSaThreshold::sqlQuery().data();
    EXPECT_EQ(q.rfind(
                  "select sa_threshold_snap.task_id, sa_threshold_snap.field_id, "
                  "cvd_dict_field.field_name, cvd_dict_field.entity_id, cvn_entity.entity_name, "
                  "sa_threshold_snap.operator, sa_threshold_snap.aggregator_id, "
                  "sa_threshold_snap.threshold_value, sa_threshold_snap.severity_id, "
                  "sa_severity.description, sa_threshold_snap.hyst_count, "
                  "sa_threshold_snap.hyst_range, sa_threshold_snap.sa_logopr_id from ",
                  0),
              0u);
    EXPECT_EQ(q.find("(+)"), std::string::npos);
    for (const char* part :
         {"join sa_softalarm_tmp on sa_threshold_snap.task_id = sa_softalarm_tmp.id ",
          "left join (select distinct field_id, field_name, entity_id from cvd_dict_field) "
          "cvd_dict_field on sa_threshold_snap.field_id = cvd_dict_field.field_id ",
          "left join cvn_entity on cvd_dict_field.entity_id = cvn_entity.entity_id ",
          "left join sa_severity on sa_threshold_snap.severity_id = sa_severity.id "})
        EXPECT_NE(q.find(part), std::string::npos) << part;
    EXPECT_EQ(q.substr(q.find(" order by ")),
              " order by sa_threshold_snap.task_id, sa_threshold_snap.sa_logopr_id, "
              "sa_threshold_snap.id ");

    EXPECT_EQ(CvSaThreshold::sqlQueryOperators(),
              RWEString("select sa_logical_operator_snap.id, sa_logical_operator_snap.operator, "
                        "sa_logical_operator_snap.parent_id, sa_logical_operator_snap.task_id "
                        "from sa_logical_operator_snap, sa_softalarm_tmp "
                        "where sa_logical_operator_snap.task_id = sa_softalarm_tmp.id "
                        "order by sa_logical_operator_snap.task_id, sa_logical_operator_snap.id"));
}
