// The SQL form of each criteria test against the private cluster: the rows it selects are
// the rows whose values the test passes in memory.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "criteriatest.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "testing/database.h"

namespace {

struct Row {
    int id;
    std::map<std::string, std::string> values;  // column -> text as the report engine sees it
};

class CriteriaDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        unsetenv("DATEMSK");  // dates are read without getdate templates
        db = open();
        ASSERT_TRUE(db.isValid()) << db.status().message();
        conn = db.connection();
        run("DROP TABLE IF EXISTS crit");
        run("CREATE TABLE crit (id int, i integer, x double precision, s text, d timestamp(0), "
            "t timestamp(0))");
        const char* texts[] = {"a", "ab", "abc", "ab*", "b", "B", "x", "y", "z", "7", "2004-06-01", ""};
        for (int id = 0; id < 36; ++id) {
            const int i = id - 10;
            const std::string x = std::to_string(id % 9) + (id % 2 ? ".5" : ".25");
            const std::string day = "2004-05-" + std::to_string(25 + id % 6);
            const std::string d = (id % 6 == 5 ? std::string("2004-06-01") : day.substr(0, 10)) + " 00:00:00";
            const std::string t = "2004-06-01 " + std::to_string(10 + id % 8) + ":" + (id % 2 ? "45" : "00") + ":00";
            run("INSERT INTO crit VALUES (" + std::to_string(id) + ", " + std::to_string(i) + ", " + x + ", '" +
                texts[id % 12] + "', '" + d + "', '" + t + "')");
        }
        RWDBReader rd = conn.executeSql("SELECT id, i::text, x::text, s, to_char(d, 'YYYY-MM-DD HH24:MI:SS'), "
                                        "to_char(t, 'YYYY-MM-DD HH24:MI:SS') FROM crit ORDER BY id")
                            .table()
                            .reader();
        while (rd()) {
            Row r;
            RWCString i, x, s, d, t;
            rd >> r.id >> i >> x >> s >> d >> t;
            r.values = {{"i", i.data()}, {"x", x.data()}, {"s", s.data()}, {"d", d.data()}, {"t", t.data()}};
            rows.push_back(r);
        }
        ASSERT_EQ(rows.size(), 36u);
    }

    void run(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    // The ids the condition selects; empty with *ok false when the server refuses it.
    std::set<int> selected(const std::string& where, bool* ok = nullptr) {
        std::set<int> ids;
        RWDBResult r = conn.executeSql(("SELECT id FROM crit WHERE " + where).c_str());
        if (ok) *ok = r.isValid();
        if (!r.isValid()) return ids;
        RWDBReader rd = r.table().reader();
        int id = 0;
        while (rd()) {
            rd >> id;
            ids.insert(id);
        }
        return ids;
    }

    std::set<int> passing(const CriteriaSet& set, const char* col, AttributeType type) {
        auto column = criteriatest::column(type);
        std::set<int> ids;
        for (const Row& r : rows)
            if (set.test(*column, r.values.at(col).c_str(), 0)) ids.insert(r.id);
        return ids;
    }

    int count() { return static_cast<int>(selected("true").size()); }

    RWDBDatabase db;
    RWDBConnection conn;
    std::vector<Row> rows;
};

}  // namespace

TEST_F(CriteriaDb, TheDatabaseSelectsWhatTheTestPasses) {
    const struct {
        const char* text;
        const char* col;
        AttributeType type;
    } cases[] = {
        {"= 5", "i", INT},           {"!= 5", "i", INT},          {"<> -3", "i", INT},
        {"< 0", "i", INT},           {"<= 0", "i", INT},          {"> 20", "i", INT},
        {">= 20", "i", INT},         {"7", "i", INT},             {"in (1, 3...5, -8)", "i", INT},
        {"not in (-10...0)", "i", INT}, {"in (5...1)", "i", INT}, {"in ()", "i", INT},
        {"not in ()", "i", INT},     {"in (1-5)", "i", LONG},     {"= 2.5", "x", DOUBLE},
        {"> 4.25", "x", DOUBLE},     {"<= 1.5", "x", FLOAT},      {"in (2.5, 3...4)", "x", DOUBLE},
        {"= 'ab'", "s", STRING},     {"!= 'ab'", "s", STRING},    {"< 'b'", "s", STRING},
        {">= 'B'", "s", STRING},     {"= ''", "s", STRING},       {"in ('a', 2004-06-01, 7)", "s", STRING},
        {"not in ('x', 'y', 'z')", "s", STRING}, {"'ab*'", "s", STRING},
        {">= 2004-05-28", "d", DATE}, {"= 2004-06-01", "d", DATE}, {"!= 2004-06-01", "d", DATE},
        {"< '2004-05-27'", "d", DATE}, {"in (2004-05-25, 2004-06-01)", "d", DATE},
        {"= 2004-06-01 13:45:00", "t", TIME}, {"< 2004-06-01 12:00:00", "t", TIME},
        {">= 2004-06-01 15:45:00", "t", TIME},
        // A bare date is midnight in memory as in SQL: every row of t lies after it.
        {"> 2004-06-01", "t", TIME}, {"= 2004-06-01", "t", TIME}, {"<= 2004-06-01 10:00", "t", TIME},
        // Wildcards compare a numeric or date column by its text.
        {"= '1*'", "i", INT}, {"= '2004-05-2*'", "d", DATE},
    };
    size_t splitting = 0;  // cases that select some rows but not all
    for (const auto& c : cases) {
        auto set = criteriatest::parsed(c.text);
        const std::string sql = set->sql(c.col, c.type).data();
        bool ok = false;
        const std::set<int> db = selected(sql, &ok);
        ASSERT_TRUE(ok) << c.text << ": " << sql;
        const std::set<int> memory = passing(*set, c.col, c.type);
        if (!db.empty() && db.size() < rows.size()) ++splitting;
        if (std::string(c.text).find('*') == std::string::npos) {
            EXPECT_EQ(db, memory) << c.text << ": " << sql;
            continue;
        }
        if (std::string(c.col) != "s") {
            // The text of the column matched against the pattern.
            const std::string pattern = c.type == INT ? "1*" : "2004-05-2*";
            std::set<int> glob;
            for (const Row& r : rows)
                if (fnmatch(pattern.c_str(), r.values.at(c.col).c_str(), 0) == 0) glob.insert(r.id);
            EXPECT_EQ(db, glob) << sql;
            EXPECT_FALSE(glob.empty()) << sql;
            continue;
        }
        // "*" is a wildcard only in SQL; in memory it is an ordinary character.
        std::set<int> glob;
        for (const Row& r : rows)
            if (fnmatch("ab*", r.values.at("s").c_str(), 0) == 0) glob.insert(r.id);
        EXPECT_EQ(db, glob) << sql;
        EXPECT_EQ(memory.size(), 3u) << "only the rows holding ab* itself";
    }
    // in (5...1), in (), not in (), "> 2004-06-01" and "= 2004-06-01" on t select none or all rows.
    EXPECT_EQ(splitting, std::size(cases) - 5);
}

TEST_F(CriteriaDb, HostileLiteralsStayLiterals) {
    const int before = count();
    for (const char* literal : {"1 or 1=1", "x'); drop table crit; --", "0); delete from crit; --"}) {
        for (int op : {CRITERIA_EQ, CRITERIA_NE, CRITERIA_GT}) {
            CriteriaTestRelational relational(1, op, literal, "");
            CriteriaGroupValueItem item(literal);
            for (const std::string& text :
                 {std::string(relational.sql("s", STRING).data()), std::string(item.sql("s", STRING).data())}) {
                bool ok = false;
                const std::set<int> ids = selected(text, &ok);
                EXPECT_TRUE(ok) << text;
                // On a text column the literal is compared as a text: no row holds it.
                if (op == CRITERIA_EQ) {
                    EXPECT_TRUE(ids.empty()) << text;
                }
            }
            // On an integer column the server refuses the quoted literal.
            bool ok = true;
            selected(relational.sql("i", INT).data(), &ok);
            EXPECT_FALSE(ok) << relational.sql("i", INT).data();
            selected(CriteriaTestRelational(1, op, literal, "").sql("d", DATE).data(), &ok);
            EXPECT_FALSE(ok);
        }
    }
    EXPECT_EQ(count(), before);
}
