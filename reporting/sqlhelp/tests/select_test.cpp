// The select builders' statements run on the private cluster over fixture tables of the
// test's own.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "kit/db.h"
#include "kitext/exception.h"
#include "sqlhelp/select.h"
#include "testing/database.h"

namespace {

class SelectBuilder : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        for (const char* sql :
             {"CREATE TEMP TABLE scenario (task_id int, entity_id int, instance_id int)",
              "INSERT INTO scenario VALUES (7,3,1),(7,3,2),(7,3,3),(7,4,4),(8,3,5),(7,3,6)",
              "CREATE TEMP TABLE cfg_cell (instance_id int, name text, lac int)",
              "INSERT INTO cfg_cell VALUES (1,'c1',10),(2,'c2',20),(4,'c4',40),(5,'c5',50),(6,'c6',60)",
              "CREATE TEMP TABLE cfg_site (instance_id int)", "INSERT INTO cfg_site VALUES (1),(2),(3),(4),(5)"}) {
            RWDBResult r = conn.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
    }
    // The rows of a statement, each as its values joined by "|", in the order read.
    std::vector<std::string> rows(const RWEString& sql, int columns) {
        RWDBResult r = conn.executeSql(sql);
        EXPECT_TRUE(r.isValid()) << sql.data() << ": " << r.status().message();
        std::vector<std::string> out;
        if (!r.isValid()) return out;
        RWDBReader rd = r.table().reader();
        while (rd()) {
            std::string row;
            for (int c = 0; c < columns; ++c) {
                RWCString v;
                rd >> v;
                // Appended piece by piece: GCC 12 misreads the concatenation at -O3.
                if (c) row += '|';
                row += v.data();
            }
            out.push_back(row);
        }
        return out;
    }
    static TableSelectData* scenario(const char* condition) {
        auto* data = new TableSelectData("scenario", condition);
        data->addJoinColumn("instance_id", "instance_id");
        data->addJoinColumn("task_id", "task_id");
        return data;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

// No word "left" or "right" outside double quotes and comments.
bool bare(const std::string& text, const char* word) {
    const std::string stripped = std::regex_replace(std::regex_replace(text, std::regex("\"[^\"]*\""), ""),
                                                    std::regex("/\\*.*?\\*/"), "");
    return std::regex_search(stripped, std::regex(std::string("\\b") + word + "\\b", std::regex::icase));
}

}  // namespace

TEST_F(SelectBuilder, JoinedTablesInsideAnInlineView) {
    LayeredSelect base(new TableSelectStatement(scenario(" where task_id = 7 and entity_id = 3")));
    auto* join = new JoinSelectStatement(base, "instance_id");
    auto* cell = new JoinedTable("cfg_cell");
    cell->addDataColumn("cfg_cell.name", "name");
    cell->addSqlColumn("cfg_cell.lac * 2", "lac2");
    join->add(cell);
    join->add(new JoinedTable("cfg_site"));
    LayeredSelect joined(join);
    LayeredSelect outer(new SubSelectStatement(joined));
    const std::string left = sqlhelp::LEFT_VIEW;
    const RWEString clause = outer.conditionClause();
    EXPECT_EQ(std::string(clause.data()).rfind("FROM", 0), 0u) << clause.data();
    const RWEString sql = "select " + left + ".instance_id, " + left + ".name, " + left + ".lac2 " + clause;
    EXPECT_EQ(rows(sql + " ORDER BY 1", 3), (std::vector<std::string>{"1|c1|20", "2|c2|40"}));
    for (const RWEString& text : {clause, outer.sql(), joined.sql(), base.sql()})
        EXPECT_FALSE(bare(text.data(), "left")) << text.data();
    // The inner select's columns: join, data and SQL columns in call order.
    std::vector<std::string> aliases;
    for (const SelectColumn& c : outer.columns()) aliases.push_back(c.alias.data());
    EXPECT_EQ(aliases, (std::vector<std::string>{"instance_id", "task_id", "name", "lac2"}));
    EXPECT_EQ(rows(outer.sql() + " ORDER BY 1", 4), (std::vector<std::string>{"1|7|c1|20", "2|7|c2|40"}));
}

TEST_F(SelectBuilder, TwoViewsJoinOnTheirCommonJoinColumns) {
    LayeredSelect left(new TableSelectStatement(scenario(" where task_id = 7")));
    auto* cells = new TableSelectData("cfg_cell", " where lac > 10");
    cells->addJoinColumn("instance_id", "instance_id");
    cells->addDataColumn("name", "name");
    LayeredSelect right(new TableSelectStatement(cells));
    LayeredSelect both(new SubSelectStatement(left, right, "", " /*+ USE_HASH(right) */"));
    EXPECT_NE(std::string(both.sql().data()).find("/*+ USE_HASH(right) */"), std::string::npos);
    EXPECT_FALSE(bare(both.sql().data(), "right")) << both.sql().data();
    EXPECT_EQ(rows(both.sql() + " ORDER BY 1", 3), (std::vector<std::string>{"2|7|c2", "4|7|c4", "6|7|c6"}));
    const std::string r = sqlhelp::RIGHT_VIEW;
    EXPECT_EQ(rows("select " + r + ".name " + both.conditionClause() + " ORDER BY 1", 1),
              (std::vector<std::string>{"c2", "c4", "c6"}));
}

TEST_F(SelectBuilder, UniqueAsTheFirstColumnOnly) {
    auto* data = new TableSelectData("scenario", " where task_id = 7");
    data->addSqlColumn("unique(entity_id)", "entity_id");
    LayeredSelect distinct(new TableSelectStatement(data));
    EXPECT_EQ(rows(distinct.sql() + " ORDER BY 1", 1), (std::vector<std::string>{"3", "4"}));
    TableSelectData later("scenario");
    later.addJoinColumn("instance_id", "instance_id");
    EXPECT_THROW(later.addSqlColumn("UNIQUE (entity_id)", "entity_id"), CvException);
}

TEST(SqlInteger, OnlyDecimalIntegersInRange) {
    for (const char* ok : {"42", "-3", "0", "2147483647", "-2147483648"})
        EXPECT_EQ(std::string(sqlhelp::sqlInteger(ok).data()), ok);
    for (const char* bad : {"12ab", "", " 7", "1 or 1=1", "-", "+5", "2147483648", "99999999999", "7 "}) {
        try {
            sqlhelp::sqlInteger(bad);
            ADD_FAILURE() << bad;
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.why()).find(std::string("\"") + bad + "\""), std::string::npos) << e.why();
        }
    }
}

TEST(SqlIdentifier, OnlyPlainNames) {
    for (const char* ok : {"cvn_cell_traffic", "_x", "T1$#", "a"})
        EXPECT_EQ(std::string(sqlhelp::sqlIdentifier(ok).data()), ok);
    for (const char* bad : {"", "1abc", "a b", "t;drop table x", "s.t", "\"q\"", "a-b", "$a"}) {
        try {
            sqlhelp::sqlIdentifier(bad);
            ADD_FAILURE() << bad;
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.why()).find(std::string("\"") + bad + "\""), std::string::npos) << e.why();
        }
    }
}
