#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "criteriatest.h"

using criteriatest::column;
using criteriatest::parsed;

namespace {

std::string message(const char* text) {
    CriteriaSet set(1);
    try {
        CriteriaTokenParser(&set).parse(text, 0);
    } catch (const CvException& e) {
        return e.why();
    }
    return "(no error)";
}

std::string sqlOf(const char* text, AttributeType type) {
    auto set = parsed(text);
    return set->testCount() ? set->test(0)->sql("C", type).data() : "(nothing stored)";
}

}  // namespace

TEST(CriteriaParser, SyntaxErrorsNameTheirPosition) {
    const struct {
        const char* text;
        int at;
    } cases[] = {{"in 5", 4},     {"> ", 2},     {"= 'abc", 3},    {"= abc", 2},  {"inx", 2},
                 {"!x", 1},       {"!", 1},      {"in (1, 2 ", 9}, {"in ", 3},    {"N", 0},
                 {"not x", 4},    {"= +5", 2},   {"in (1 = 2)", 7}, {"I", 1},     {"in (1...x)", 8},
                 {"in (1 (", 7},  {"- 5", 0},    {".x", 0},        {"*", 0},      {"in (\"a\")", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(message(c.text), "Syntax error at character " + std::to_string(c.at) +
                                       " in criteria expression: " + c.text)
            << c.text;
}

TEST(CriteriaParser, AFailedParseOrABlankTextLeavesTheSetAsItWas) {
    CriteriaSet set(1);
    CriteriaTokenParser parser(&set);
    parser.parse("= 5", 0);
    EXPECT_THROW(parser.parse("in (1, 2 ", 0), CvException);
    EXPECT_THROW(parser.parse("> ", 3), CvException);
    EXPECT_EQ(set.testCount(), 1);
    EXPECT_EQ(set.test(0)->criteriaText(), "= 5");
    parser.parse("", 2);
    parser.parse(" \t\n", 2);
    EXPECT_EQ(set.testCount(), 1);
    // A second parse into a filled slot replaces its test.
    parser.parse("> 7", 0);
    EXPECT_EQ(set.test(0)->criteriaText(), "> 7");
}

TEST(CriteriaParser, ReadsTheLanguage) {
    // What each text becomes, shown through its SQL on an INT, STRING or DATE column.
    const struct {
        const char* text;
        AttributeType type;
        const char* sql;
    } cases[] = {
        {"= 5", INT, "C = 5"},
        {"> 2.5", DOUBLE, "C > 2.5"},
        {"!= 'abc'", STRING, "C != 'abc'"},
        {"'ab*'", STRING, "C like 'ab%'"},
        {"< 'a*'", STRING, "C < 'a%'"},
        {">= 2004-06-01", DATE, "C >= to_date('2004-06-01', 'YYYY-MM-DD HH24:MI:SS')"},
        {"in (7)", INT, "C = 7"},
        {"in (1, 3...5)", INT, "(C = 1 or (C >= 3 and C < 6))"},
        {"not in ('x', 'y')", STRING, "not (C = 'x' or C = 'y')"},
        {"not in (3...5)", LONG, "not (C >= 3 and C < 6)"},
        {"NOT  IN (1)", INT, "not C = 1"},
        {"notin (1)", INT, "not C = 1"},
        {"<> 3", INT, "C != 3"},
        {"== 3", INT, "C = 3"},
        {"in ('a', 2004-06-01, 7)", STRING, "(C = 'a' or C = '2004-06-01' or C = '7')"},
        {"in ()", INT, "(1 = 0)"},
        {"in", INT, "(1 = 0)"},
        {"not in ()", INT, "not (1 = 0)"},
        {"= 5 or = 6", INT, "C = 5"},
        {"in (1) junk", INT, "C = 1"},
        {"(5)", INT, "C = 5"},
        {"5", INT, "C = 5"},
        {"1...5", INT, "C = 1"},
        {"In(1 2,,3)", INT, "(C = 1 or C = 2 or C = 3)"},
        {"in (1, 2", INT, "(C = 1 or C = 2)"},
        {"in (1-5)", INT, "(C = 1 or C = -5)"},
        {"in (1.5...3)", INT, "(C >= 1 and C < 4)"},
        {"in (5...1)", INT, "(C >= 5 and C < 2)"},
        {"in (1e3...5)", INT, "(C >= 1 and C < 6)"},
        {"in (-5...-1)", INT, "(C >= -5 and C < 0)"},
        {"= 1e3", DOUBLE, "C = 1e3"},
        {"= -2.5E-1", DOUBLE, "C = -2.5E-1"},
        {"= .5", DOUBLE, "C = .5"},
        {"= 'a b'", STRING, "C = 'a b'"},
        {"''", STRING, "C = ''"},
        {"= 2004-06-01 13:45:00", TIME, "C = to_date('2004-06-01 13:45:00', 'YYYY-MM-DD HH24:MI:SS')"},
        {"= 2004-06-01  13:45", TIME, "C = to_date('2004-06-01', 'YYYY-MM-DD HH24:MI:SS')"},
        {"= 2004-06-01 12:", DATE, "C = to_date('2004-06-01', 'YYYY-MM-DD HH24:MI:SS')"},
        {"= 2004-6-1", STRING, "C = '2004-6-1'"},
        {"= '2004-06-01'", DATE, "C = to_date('2004-06-01', 'YYYY-MM-DD HH24:MI:SS')"},
        {"= 1.", INT, "C = 1"},
        {"= 'x'", INT, "C = 'x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlOf(c.text, c.type), c.sql) << c.text;
}

TEST(CriteriaTests, LiteralsInSqlCannotChangeTheStatement) {
    const char* hostile[] = {"1 or 1=1", "x'); drop table t; --", "5; delete from t", "1e", "-", ""};
    for (const char* h : hostile) {
        for (AttributeType type : {INT, DOUBLE, STRING}) {
            const std::string sql = CriteriaTestRelational(1, CRITERIA_GT, h, "").sql("C", type).data();
            // Everything after the operator is one quoted literal with its quotes doubled.
            const std::string literal = sql.substr(std::string("C > ").size());
            ASSERT_GE(literal.size(), 2u) << h;
            EXPECT_EQ(literal.front(), '\'') << h;
            EXPECT_EQ(literal.back(), '\'') << h;
            const std::string inside = literal.substr(1, literal.size() - 2);
            for (size_t i = 0; i < inside.size(); ++i) {
                if (inside[i] == '\'') {
                    ASSERT_LT(i + 1, inside.size()) << h;
                    EXPECT_EQ(inside[++i], '\'') << h;
                }
            }
        }
    }
    EXPECT_EQ(CriteriaGroupValueItem("it's").sql("C", DATE).data(),
              std::string("C = to_date('it''s', 'YYYY-MM-DD HH24:MI:SS')"));
    EXPECT_EQ(CriteriaTest::sqlStringForLiteral("-2.5e+3", INT), "-2.5e+3");
}

TEST(CriteriaTests, RenderingErrors) {
    EXPECT_THROW(parsed("in (1...3)")->sql("C", STRING), CvException);
    try {
        parsed("in (1...3)")->sql("C", DATE);
        FAIL();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Invalid type for range comparison");
    }
    auto c = column(INT);
    for (int op : {199, 206, 1000}) {
        const CriteriaTestRelational t(1, op, "5", "");
        try {
            t.test(*c, "5", 0);
            FAIL() << op;
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()),
                      "Program Error. Invalid criteria test relational operator: " + std::to_string(op));
        }
        EXPECT_THROW(t.sql("C", INT), CvException);
    }
}

TEST(CriteriaTests, DecideInMemory) {
    // Dates need no DATEMSK templates: the year-month-day form is read as the SQL side reads it.
    unsetenv("DATEMSK");
    const struct {
        const char* text;
        AttributeType type;
        const char* value;
        int passes;
    } cases[] = {
        {"= 12", INT, "12abc", 1},
        {"= 12", INT, "12", 1},
        {"= 12", INT, "13", 0},
        {"= 0", INT, "abc", 1},
        {"= 0", INT, "", 1},
        {"> 2.5", DOUBLE, "2.75", 1},
        {"> 2.5", FLOAT, "2.5", 0},
        {"<= 100", LONG, "99", 1},
        {"= ''", STRING, "", 1},
        {"= 'a'", STRING, "", 0},
        {"= 'A'", STRING, "a", 0},
        {"'ab*'", STRING, "abc", 0},
        {"'ab*'", STRING, "ab*", 1},
        {"< 'b'", STRING, "abc", 1},
        {">= 2004-06-01", DATE, "2004-06-01", 1},
        {">= 2004-06-01", DATE, "2004-05-31", 0},
        {"= 2004-06-01 13:45:00", TIME, "2004-06-01 13:45:00", 1},
        {"< 2004-06-01 13:45:00", TIME, "2004-06-01 13:44:59", 1},
        // A bare date on a TIME column is midnight, whatever the clock says.
        {"= 2004-06-01", TIME, "2004-06-01 00:00:00", 1},
        {">= 2004-06-01", TIME, "2004-06-01 00:30:00", 1},
        {"< 2004-06-01", TIME, "2004-05-31 23:59:59", 1},
        {"> 2004-06-01", TIME, "2004-06-01", 0},
        {"= '2004/6/1 8:00'", TIME, "2004-06-01 08:00:00", 1},
        {"= 2004-06-01", DATE, "2004-06-01 17:30:00", 1},
        {"= 2004-02-30", DATE, "2004-03-01", 0},
        {"!= 2004-06-01 25:00:00", TIME, "2004-06-01", 0},
        {"= 'junk'", DATE, "2004-06-01", 0},
        {"!= 'junk'", DATE, "2004-06-01", 0},
        {"!= 2004-06-01", DATE, "junk", 0},
        {"= 5", UNKNOWN, "5", 0},
        {"!= 5", RELATION, "6", 0},
        {"in (1, 3...5)", INT, "5", 1},
        {"in (1, 3...5)", INT, "6", 0},
        {"in (3...5)", STRING, "3.9", 1},
        {"in (3...5)", DATE, "4", 1},
        {"in ('a', 'b')", STRING, "b", 1},
        {"in ()", INT, "1", 0},
        {"not in ()", INT, "1", 1},
        {"not in ('x', 'y')", STRING, "x", 0},
        {"not in ('x', 'y')", STRING, "z", 1},
        {"in (5...1)", INT, "3", 0},
    };
    for (const auto& c : cases) {
        auto col = column(c.type);
        EXPECT_EQ(parsed(c.text)->test(*col, c.value, 0) != 0, c.passes != 0)
            << c.text << " on " << c.value << " type " << c.type;
    }
}

TEST(CriteriaSet, SlotsAndCopies) {
    CriteriaSet set(4);
    CriteriaTokenParser parser(&set);
    parser.parse("= 5", 0);
    parser.parse("> 7", 2);
    EXPECT_EQ(set.depth(), 3);
    EXPECT_EQ(set.testCount(), 3);
    EXPECT_EQ(set.test(1), nullptr);
    EXPECT_EQ(set.test(0)->value(), 4);  // the field ordinal
    EXPECT_THROW(set.test(3), RWBoundsErr);
    EXPECT_THROW(set.test(-1), RWBoundsErr);
    EXPECT_EQ(set.sql("C", INT), "(C = 5 or C > 7)");
    EXPECT_EQ(CriteriaSet(1).sql("C", INT), "");

    auto c = column(INT);
    EXPECT_EQ(set.test(*c, "6", 0), 0);
    EXPECT_EQ(set.test(*c, "6", 1), 1);  // empty slot
    EXPECT_EQ(set.test(*c, "6", 2), 0);
    EXPECT_EQ(set.test(*c, "6", 3), 1);  // beyond
    EXPECT_EQ(set.test(*c, "6", -1), 1);

    std::unique_ptr<CriteriaTest> copy(set.clone());
    set.add(new CriteriaTestRelational(4, CRITERIA_EQ, "1", "= 1"), 0);
    EXPECT_EQ(copy->sql("C", INT), "(C = 5 or C > 7)");
    auto group = parsed("in (1, 3...5, 'x')");
    auto* g = static_cast<CriteriaTestGroup*>(group->test(0));
    ASSERT_EQ(g->itemsInGroup(), 3);
    std::unique_ptr<CriteriaTest> groupCopy(g->clone());
    EXPECT_EQ(groupCopy->sql("C", INT), "(C = 1 or (C >= 3 and C < 6) or C = 'x')");
    EXPECT_NE(static_cast<CriteriaTestGroup*>(groupCopy.get())->item(0), g->item(0));
    EXPECT_EQ(g->testItem(1, *c, "4", 0), 1);
    EXPECT_THROW(g->item(3), RWBoundsErr);

    // An ordinal far out (from a definition row) holds one test, not room for every slot.
    CriteriaSet far(1);
    CriteriaTokenParser(&far).parse("= 2", 733333330);
    EXPECT_EQ(far.depth(), 733333331);
    EXPECT_EQ(far.test(5), nullptr);
    EXPECT_EQ(far.test(*c, "3", 733333330), 0);
    EXPECT_EQ(far.sql("C", INT), "(C = 2)");
    EXPECT_THROW(far.add(nullptr, INT_MAX), RWBoundsErr);
}

TEST(CriteriaSet, WritesFilterObjects) {
    CriteriaSet set(2);
    CriteriaTokenParser parser(&set);
    parser.parse("> 10", 1);
    parser.parse("= 'a|b'", 3);
    CvXMLElement parent(nullptr, "DATA");
    set.xmlData(&parent, "R", "F");
    int i = 0;
    CvXMLElement* first = parent.getElement(i, "OBJECT");
    CvXMLElement* second = parent.getElement(i, "OBJECT");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(parent.getElement(i, "OBJECT"), nullptr);
    EXPECT_EQ(first->getAttribute("Class"), "Filter");
    EXPECT_EQ(first->getCharacterDataString(), "R|F|2|> 10");

    // Written as XML text and read back as the report definitions do: split at "|", DEL
    // turned back, the ordinal minus one as the slot.
    std::unique_ptr<CvXMLElement> read(CvXMLio::elementFromString(CvXMLio::writeToString(&parent)));
    ASSERT_TRUE(read);
    CriteriaSet back(2);
    i = 0;
    while (CvXMLElement* o = read->getElement(i, "OBJECT")) {
        CvStringTokenizer row(o->getCharacterDataString(), '|', 0, '\x7f');
        EXPECT_EQ(row.next(), "R");
        EXPECT_EQ(row.next(), "F");
        const int ordinal = std::atoi(row.next().data());
        CriteriaTokenParser(&back).parse(row.next(), ordinal - 1);
    }
    EXPECT_EQ(back.depth(), 4);
    EXPECT_EQ(back.sql("C", STRING), set.sql("C", STRING));
    EXPECT_EQ(back.test(3)->criteriaText(), "= 'a|b'");

    CvXMLElement stubs(nullptr, "DATA");
    set.xmlData(&stubs);
    i = 0;
    CvXMLElement* stub = stubs.getElement(i, "OBJECT");
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->getAttribute("Id"), "STUBB::");
    EXPECT_EQ(stub->getCharacterDataString(), "STUBB::|1| > '10'");
}
