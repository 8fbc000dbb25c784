// Table definitions: expression and SQL columns, braced expressions, key columns, and
// every message of the column-definition step, in both builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deftest.h"
#include "formula/expression.h"
#include "perftable/columns.h"
#include "perftable/placeholder.h"
#include "perftable/tabledef.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "tracelog/trace.h"

using deftest::Network;

namespace {

class TableDefTest : public ::testing::Test {
  protected:
    void TearDown() override { trace.putEnv(nullptr); }

    // The placeholders' expression texts of column i.
    std::vector<std::string> placeholders(const PerformTableDef& d, int i) {
        std::vector<std::string> out;
        PerformColumnDef* c = d.column(i);
        for (int p = 0; p < c->placeholderEntries(); ++p)
            out.push_back(c->placeholder(p)->expression()->asString(0).str());
        return out;
    }

    Network net;
    tvtest::SinkCapture log;
    PerformTableDef def{"T", &net.gateway, log, 0};
    CvEnvironment trace{"CV_TRACE_PERFORM_TABLE"};
};

struct SqlCase {
    const char* text;
    int result;
    const char* stored;  // the column's SQL text; null: replaced by "nullString()"
    std::vector<std::string> expressions;
    std::vector<std::string> messages;
};

TEST_F(TableDefTest, SqlColumnsTakeBracedExpressions) {
    const char* ice = "ICE: Error! Invalid column expression : <Cell, %s>. (replaced with "
                      "\"nullString()\")\n";
    auto iceFor = [ice](const char* text) { return RWEString::format(ice, text).str(); };
    const std::vector<SqlCase> cases = {
        {"select x from t where a = {Id} and b = {Name}", 1,
         "select x from t where a = {} and b = {}", {"Id", "Name"}, {}},
        {"select 1 from dual", 1, "select 1 from dual", {}, {}},
        // Braces in a quoted literal still open an expression.
        {"where a = '{Id}'", 1, "where a = '{}'", {"Id"}, {}},
        // A quoted run inside the braces hides its braces.
        {"{concat(Name, \"}\")}", 1, "{}", {"concat(Name, \"}\")"}, {}},
        {"ends with {", 1, "ends with {", {}, {}},
        {"abc {def", 0, nullptr, {"nullString()"},
         {"UBE: Unbalanced braces in expression: abc {def\n", iceFor("abc {def")}},
        // Nested braces belong to the enclosing expression: one failing text 'a{b}c'.
        {"x {a{b}c} y", 0, nullptr, {"nullString()"}, {"CVE-a{b}c", iceFor("x {a{b}c} y")}},
        {"{}", 0, nullptr, {"nullString()"}, {"CVE: Empty Expression.\n", iceFor("{}")}},
        {"select badExpression", 0, nullptr, {"nullString()"}, {iceFor("select badExpression")}},
    };
    int i = 0;
    for (const SqlCase& c : cases) {
        SCOPED_TRACE(c.text);
        log.messages.clear();
        log.levels.clear();
        const RWEString name = RWEString::format("c%d", i);
        EXPECT_EQ(def.addColumn(name.data(), "Cell", c.text, 0, 1, 0, 0, 0, 0, nullptr), c.result);
        ASSERT_EQ(def.columnCount(), i + 1);
        EXPECT_EQ(def.column(i)->sqlStatement(), c.stored ? c.stored : "");
        EXPECT_EQ(def.column(i)->attrType(), STRING);
        EXPECT_EQ(placeholders(def, i), c.expressions);
        ASSERT_EQ(log.messages.size(), c.messages.size());
        for (size_t m = 0; m < c.messages.size(); ++m) {
            if (c.messages[m].rfind("CVE-", 0) == 0) {
                // The expression language's own error text for the inner expression.
                const std::string inner = c.messages[m].substr(4);
                const CvExpression e(inner.c_str(), nullptr, net.cells);
                EXPECT_EQ(log.messages[m], "CVE: " + e.errorString().str() + ".\n");
                EXPECT_EQ(log.levels[m], 1);
            } else {
                EXPECT_EQ(log.messages[m], c.messages[m]);
                EXPECT_EQ(log.levels[m], c.messages[m].rfind("UBE", 0) == 0 ? 2 : 1);
            }
        }
        ++i;
    }
    EXPECT_EQ(def.keyColumnCount(), 0);
}

TEST_F(TableDefTest, ExpressionColumnsAndKeys) {
    EXPECT_EQ(def.addColumn("p", "Cell", "power * 2", 0, 0, 1, 1, 0, 0, nullptr), 1);
    EXPECT_EQ(def.addColumn("k", "Cell", "Id", 1, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(def.addColumn("d", "Cell", "Name", 0, 0, 0, 0, 1, 0, nullptr), 1);
    EXPECT_EQ(def.addColumn("u", "Cell", "Zone", 0, 0, 0, 0, 0, 1, nullptr), 1);
    // An SQL column keeps its key flag but never joins the key.
    EXPECT_EQ(def.addColumn("s", "Cell", "select {Id}", 1, 1, 0, 0, 1, 1, nullptr), 1);
    EXPECT_TRUE(log.messages.empty());

    ASSERT_EQ(def.columnCount(), 5);
    const PerformColumnDef* p = def.column(0);
    EXPECT_EQ(p->attrType(), INT);
    EXPECT_EQ(p->sqlStatement(), "");
    EXPECT_EQ(p->tsFlag(), 1);
    EXPECT_EQ(p->idFlag(), 1);
    EXPECT_EQ(placeholders(def, 0), std::vector<std::string>{"power * 2"});
    EXPECT_EQ(def.columnName(1), "k");
    EXPECT_EQ(def.isPrimaryKey(1), 1);
    EXPECT_EQ(def.isPrimaryKey(4), 1);
    EXPECT_EQ(def.columnHeading(3, 1), "u");
    ASSERT_EQ(def.keyColumnCount(), 3);  // k, d, u in order
    EXPECT_EQ(def.isValid(), 0);
}

TEST_F(TableDefTest, RefusedColumns) {
    EXPECT_EQ(def.addColumn("a", "Nowhere", "Id", 0, 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(def.addColumn("a", nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(def.columnCount(), 0);

    EXPECT_EQ(def.addColumn("a", "Cell", "Id", 0, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(def.addColumn("a", "Site", "select 1", 0, 1, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(def.addColumn("A", "Cell", "Id", 0, 0, 0, 0, 0, 0, nullptr), 1);
    // attributeFlag: the text must name an attribute; an SQL column ignores the flag.
    EXPECT_EQ(def.addColumn("b", "Cell", "power + 1", 0, 0, 0, 0, 0, 0, nullptr, 1), 0);
    EXPECT_EQ(def.addColumn("b", "Cell", "power", 0, 0, 0, 0, 0, 0, nullptr, 1), 1);
    EXPECT_EQ(def.addColumn("c", "Cell", "select 2", 0, 1, 0, 0, 0, 0, nullptr, 1), 1);
    EXPECT_EQ(def.columnCount(), 4);
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{
                  "IPN: Error! Invalid package name for expression: <Nowhere, Id>.\n",
                  "IPN: Error! Invalid package name for expression: <, >.\n",
                  "DCN: Error! Duplicate columnName a for <Site, select 1>.\n",
                  "IPN: Error! Column not in package: <Cell, power + 1>.\n",
              }));
    EXPECT_EQ(log.levels, std::vector<int>(4, 1));
}

TEST_F(TableDefTest, FailedExpressionIsReplaced) {
    EXPECT_EQ(def.addColumn("e", "Cell", "", 1, 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(def.addColumn("f", "Cell", "noSuchAttribute + 1", 0, 0, 0, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(log.messages.size(), 4u);
    EXPECT_EQ(log.messages[0], "CVE: EXPR:=''\nCVE: ERROR='Empty Expression\n");
    EXPECT_EQ(log.messages[1], "ICE: Error! Invalid column expression : <Cell, >. (replaced with "
                               "\"nullString()\")\n");
    const CvExpression bad("noSuchAttribute + 1", nullptr, net.cells);
    ASSERT_FALSE(bad.errorString().isNull());
    EXPECT_EQ(log.messages[2], "CVE: EXPR:='noSuchAttribute + 1'\nCVE: ERROR='" +
                                   bad.errorString().str() + "\n");
    // The replacement keeps name and flags: a failed key column stays a key column.
    ASSERT_EQ(def.columnCount(), 2);
    EXPECT_EQ(placeholders(def, 0), std::vector<std::string>{"nullString()"});
    EXPECT_EQ(def.column(0)->attrType(), STRING);
    EXPECT_EQ(def.isPrimaryKey(0), 1);
    EXPECT_EQ(def.keyColumnCount(), 1);
}

TEST_F(TableDefTest, TraceLinesFollowTheSwitch) {
    tvtest::CaptureStderr err;
    def.addColumn("a", "Cell", "Id", 0, 0, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(err.take(), "");
    trace.putEnv("1");
    def.addColumn("b", "Cell", "Name", 0, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("c", "Cell", "select {Zone}", 0, 1, 0, 0, 0, 0, nullptr);
    const std::string lines = err.take();
    EXPECT_NE(lines.find("PerformTableDef::addColumnCVE()"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Name"), std::string::npos);
    EXPECT_NE(lines.find("PerformTableDef::addColumnSQL()"), std::string::npos);
    EXPECT_NE(lines.find("select {Zone}"), std::string::npos);
}

TEST_F(TableDefTest, LoaderBuildRefusesFailingColumns) {
    CvGatewayPackageSource source(&net.gateway);
    PerformTableDef old("L", source, log, PerformTableDef::LoaderBuild);
    trace.putEnv("2");
    tvtest::CaptureStderr err;
    EXPECT_EQ(old.addColumn("a", "Cell", "Id", 1, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(old.addColumn("a", "Cell", "Name", 0, 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(old.addColumn("e", "Cell", "", 0, 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(old.addColumn("u", "Cell", "abc {def", 0, 1, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(old.addColumn("b", "Cell", "{Nope}", 0, 1, 0, 0, 0, 0, nullptr), 0);
    // No attributeFlag in this build: any expression goes.
    EXPECT_EQ(old.addColumn("x", "Cell", "power + 1", 0, 0, 0, 0, 0, 0, nullptr, 1), 1);
    EXPECT_EQ(old.columnCount(), 2);
    const CvExpression nope("Nope", nullptr, net.cells);
    EXPECT_EQ(log.messages, (std::vector<std::string>{
                                "DCN: Error - duplicate columnName a for <Cell, Name>.\n",
                                "CVE: Empty Expression.\n",
                                "UBE: Unbalanced braces in expression: abc {def.\n",
                                "CVE: " + nope.errorString().str() + ".\n",
                            }));
    EXPECT_EQ(old.buildTable(nullptr), 1);
    EXPECT_EQ(err.take(), "") << "the loader's build writes no trace lines";
}

}  // namespace
