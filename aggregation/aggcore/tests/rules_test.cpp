// Rules (sequence numbers, copies, type 2 rules, parse failures) and rule sets (exact
// names; the rows of the job's tasks read from the database).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aggcore/rules.h"
#include "formula/attrnode.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/quicksort.h"
#include "kitext/stringcollection.h"
#include "testing/database.h"

namespace {

class NameRecorder : public CvExpVisitor {
  public:
    void visiting(CvExpNode* node) override {
        if (auto* a = dynamic_cast<CvExpFilterableAttrNode*>(node)) names.push_back(a->name().data());
    }
    std::vector<std::string> names;
};

RWEStringCollection row(const std::vector<const char*>& texts) {
    RWEStringCollection r;
    for (size_t i = 0; i < texts.size(); ++i) r(static_cast<int>(i)) = texts[i];
    return r;
}

// The first test of the program: no rule was made before in this process.
TEST(Rules, SequenceNumbersFollowConstructionAndCopiesKeepThem) {
    CvAgRule c("c", "1", CvAgRule::EXPRESSION, INT);
    CvAgRule a("a", "2", CvAgRule::EXPRESSION, INT);
    CvAgRule b("b", "3", CvAgRule::SQL, INT);
    EXPECT_EQ(c.sequenceNumber(), 1);
    EXPECT_EQ(a.sequenceNumber(), 2);
    EXPECT_EQ(b.sequenceNumber(), 3);
    CvAgRule copy(b);
    EXPECT_EQ(copy.sequenceNumber(), 3);
    EXPECT_EQ(std::string(copy.name().data()), "b");
    EXPECT_EQ(copy.type(), CvAgRule::SQL);
    CvAgRule d("d", "4", CvAgRule::EXPRESSION, INT);
    EXPECT_EQ(d.sequenceNumber(), 4);  // never reused by the copy

    RWCollectable* items[] = {&b, &c, &a};
    RWEQuickSort::sortByFunction(items, 3, CvAgRule::sortFunction);
    std::string order;
    for (auto* i : items) order += static_cast<CvAgRule*>(i)->name().data();
    EXPECT_EQ(order, "cab");
    EXPECT_EQ(CvAgRule::sortFunction(&a, &a), 0);
}

TEST(Rules, CollectDetailsWalksExpressionRulesOnly) {
    NameRecorder r;
    CvAgRule expr("r0", "drops / attempts", CvAgRule::EXPRESSION, FLOAT);
    expr.collectDetails(r);
    EXPECT_EQ(r.names, (std::vector<std::string>{"drops", "attempts"}));
    NameRecorder untouched;
    CvAgRule sql("r2", "drops + 1", CvAgRule::SQL, INT);
    sql.collectDetails(untouched);
    EXPECT_TRUE(untouched.names.empty());
    CvAgRule bad("r1", "a +", CvAgRule::EXPRESSION, INT);
    try {
        bad.collectDetails(r);
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(e.message().rfind("Error parsing expression. ", 0), 0u) << e.message();
        EXPECT_EQ(std::string(e.context().data()), "Rule : r1\n");
    }
}

TEST(RuleSets, RowRulesAndExactFind) {
    RWEStringCollection r = row({"5", "CELL", "set5", "rules5.xml"});
    CvAgRuleSet set(r);
    EXPECT_EQ(set.id(), 5);
    EXPECT_EQ(std::string(set.entity().data()), "CELL");
    EXPECT_EQ(std::string(set.name().data()), "set5");
    EXPECT_EQ(std::string(set.filename().data()), "rules5.xml");
    EXPECT_EQ(set.nRules(), 0);
    auto* drops = new CvAgRule("Drops", "x", CvAgRule::EXPRESSION, INT);
    auto* dropsX = new CvAgRule("DropsX", "y", CvAgRule::EXPRESSION, INT);
    set.add(dropsX);
    set.add(drops);
    set.add(new CvAgRule("Drops", "second", CvAgRule::EXPRESSION, INT));
    EXPECT_EQ(set.nRules(), 3);
    EXPECT_EQ(set.rule(0), dropsX);
    EXPECT_EQ(set.find("Drops"), drops);
    EXPECT_EQ(set.find("drops"), nullptr);
    EXPECT_EQ(set.find("Drop"), nullptr);
    EXPECT_THROW(set.rule(3), CvException);
    EXPECT_THROW(set.rule(-1), CvException);
}

class RuleSetRows : public tvtest::PgTest {};

TEST_F(RuleSetRows, TheJobsTasksWithAKnownEntity) {
    RWDBConnection conn = open().connection();
    ASSERT_TRUE(conn.isValid()) << conn.status().message();
    auto exec = [&](const char* sql) {
        RWDBResult r = conn.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    };
    exec("INSERT INTO cvn_entity (entity_id, entity_name) VALUES (10, 'CELL')");
    exec("INSERT INTO ag_ruleset_snap (task_id, entity_id, name, filename) VALUES "
         "(5, 10, 'set5', 'rules5.xml'), (6, 99, 'set6', 'rules6.xml'), (7, 10, 'set7', 'r7.xml')");
    ASSERT_TRUE(conn.beginTransaction().isValid());
    exec("INSERT INTO ag_def_tmp (id) VALUES (5), (6)");
    RWDBResult r = conn.executeSql(CvAgRuleSet::sqlQuery());
    ASSERT_TRUE(r.isValid()) << r.status().message();
    RWDBReader rd = r.table().reader();
    std::vector<std::string> rows;
    while (rd()) {
        RWCString id, entity, name, file;
        rd >> id >> entity >> name >> file;
        RWEStringCollection fields = row({id.data(), entity.data(), name.data(), file.data()});
        CvAgRuleSet set(fields);
        rows.push_back(std::to_string(set.id()) + "|" + set.entity().data() + "|" +
                       set.name().data() + "|" + set.filename().data());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"5|CELL|set5|rules5.xml"}));
    ASSERT_TRUE(conn.commitTransaction().isValid());
    // The task ids are gone with the transaction.
    RWDBResult left = conn.executeSql("SELECT count(*) FROM ag_def_tmp");
    RWDBReader lr = left.table().reader();
    int n = -1;
    if (lr()) lr >> n;
    EXPECT_EQ(n, 0);
}

}  // namespace
