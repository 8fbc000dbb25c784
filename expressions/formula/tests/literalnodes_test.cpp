// Literal operand nodes: values from token texts, text forms, date and time literals with
// their messages, descriptions and the choice of node by value type.
#include <gtest/gtest.h>

#include "formulatest.h"
#include "nodetest.h"

#include <memory>

#include "formula/parser.h"

using ftest::show;
using namespace ntest;

namespace {
class LiteralNodes : public ftest::FixedTime {};

// A body that claims a type the literal nodes do not make.
class Claims : public CvExpIntAttr {
  public:
    explicit Claims(AttributeType t) : CvExpIntAttr(1), t_(t) {}
    AttributeType type() const override { return t_; }
    AttributeType t_;
};

std::string preevalError(CvExpNode& node, int* answer) {
    RWEString error;
    *answer = node.preeval(error, nullptr, nullptr, nullptr, 0);
    return error.data();
}
}  // namespace

TEST_F(LiteralNodes, NumbersAndStringsFromText) {
    struct Case {
        CvExpLiteralAttrNode* node;
        const char* value;
        const char* text;
        int nodeType;
        RWClassID id;
    };
    const Case cases[] = {
        {new CvExpIntAttrNode("007"), "INT 7", "7", 51, 521},
        {new CvExpIntAttrNode("-12abc"), "INT -12", "-12", 51, 521},
        {new CvExpIntAttrNode("x"), "INT 0", "0", 51, 521},
        // An integer literal beyond the int range keeps its value as a double.
        {new CvExpIntAttrNode("2147483648"), "DOUBLE 2147483648.0", "2147483648.0", 51, 521},
        {new CvExpIntAttrNode("-9999999999"), "DOUBLE -9999999999.0", "-9999999999.0", 51, 521},
        {new CvExpDoubleAttrNode("2"), "DOUBLE 2.0", "2.0", 52, 522},
        {new CvExpDoubleAttrNode("0.1"), "DOUBLE 0.1", "0.1", 52, 522},
        {new CvExpDoubleAttrNode("1e20"), "DOUBLE 1E+20", "1E+20", 52, 522},
        // An inner quote is printed escaped, so that the text parses back.
        {new CvExpStringAttrNode("a\"b"), "STRING a\"b", "\"a\\\"b\"", 50, 523},
        {new CvExpStringAttrNode(""), "STRING ", "\"\"", 50, 523},
    };
    int object = 0;
    for (const Case& c : cases) {
        std::unique_ptr<CvExpLiteralAttrNode> node(c.node);
        EXPECT_EQ(show(node->evaluate(reinterpret_cast<Filterable*>(&object), nullptr)), c.value);
        EXPECT_EQ(node->asString(), c.text);
        EXPECT_EQ(node->nodeType(), c.nodeType);
        EXPECT_EQ(node->isA(), c.id);
        EXPECT_TRUE(node->isConstant());
        EXPECT_EQ(node->optimise(nullptr), 1);
        int answer = -1;
        EXPECT_EQ(preevalError(*node, &answer), "");
        EXPECT_EQ(answer, 1);
        // Every evaluation hands out the one body.
        EXPECT_EQ(node->evaluate(nullptr, nullptr).body(), node->value().body());
        std::unique_ptr<CvExpNode> copy(node->clone());
        EXPECT_EQ(copy->asString(), node->asString());
        EXPECT_EQ(copy->isA(), node->isA());
        EXPECT_EQ(copy->evaluate(nullptr, nullptr).body(), node->value().body());
    }
    EXPECT_EQ(CvExpIntAttrNode("2147483648").returnType(), DOUBLE);
    EXPECT_EQ(CvExpIntAttrNode("2147483647").returnType(), INT);
}

TEST_F(LiteralNodes, NodesWithoutAValue) {
    CvExpIntAttrNode i(static_cast<const char*>(nullptr));
    CvExpDoubleAttrNode d;
    CvExpStringAttrNode s(static_cast<const char*>(nullptr));
    for (CvExpLiteralAttrNode* n :
         {static_cast<CvExpLiteralAttrNode*>(&i), static_cast<CvExpLiteralAttrNode*>(&d),
          static_cast<CvExpLiteralAttrNode*>(&s)}) {
        EXPECT_TRUE(n->evaluate(nullptr, nullptr).isEmpty());
        EXPECT_EQ(n->returnType(), UNKNOWN);
        EXPECT_TRUE(n->isConstant());
    }
    EXPECT_EQ(i.asString(), "");
    EXPECT_EQ(s.asString(), "\"\"");
}

TEST_F(LiteralNodes, DateLiterals) {
    struct Case {
        const char* text;
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"2004/01/31", "DATE 01/31/04", ""},  // year first, whatever the locale
        {"03/07/2004", "DATE 03/07/04", ""},  // the locale's reader
        {"12/31/99", "DATE 12/31/99", ""},
        {"2004/1/31 junk", "DATE 01/31/04", ""},
        {"31/12/99", "null", "Invalid Date Attribute specified \"31/12/99\""},
        {"2004/02/30", "null", "Invalid Date Attribute specified \"2004/02/30\""},
        {"999/01/01", "null", "Invalid Date Attribute specified \"999/01/01\""},
        {"99999999999/01/01", "null", "Invalid Date Attribute specified \"99999999999/01/01\""},
        {"2004-01-31", "null", "Invalid Date Attribute specified \"2004-01-31\""},
        {"\xe9\xff/01/01", "null", "Invalid Date Attribute specified \"\xe9\xff/01/01\""},
        {"", "null", "Invalid Date Attribute specified \"\""},
    };
    for (const Case& c : cases) {
        CvExpDateAttrNode node(c.text);
        EXPECT_EQ(show(node.evaluate(nullptr, nullptr)), c.value) << c.text;
        EXPECT_EQ(node.literalText(), c.text);
        int answer = -1;
        EXPECT_EQ(preevalError(node, &answer), c.error) << c.text;
        EXPECT_EQ(answer, *c.error ? 0 : 1);
    }
    CvExpDateAttrNode node("2004/01/31");
    EXPECT_EQ(node.asString(), "`01/31/04`");
    EXPECT_EQ(node.nodeType(), 53);
    EXPECT_EQ(node.returnType(), DATE);

    // Only a node made from a value can hold the invalid date.
    CvExpDateAttrNode invalid(CvValue(new CvExpDateAttr(RWDate(0UL))));
    int answer = -1;
    EXPECT_EQ(preevalError(invalid, &answer), "Invalid Date specified for current locale \"\"");
    EXPECT_EQ(answer, 0);
}

TEST_F(LiteralNodes, TimeLiterals) {
    const RWTime noon31(RWDate(31, 1, 2004), 12, 30, 0);
    const RWTime todayAt(RWDate(7, 3, 2004), 12, 30, 0);
    struct Case {
        const char* text;
        RWTime time;
    };
    const Case cases[] = {
        {"2004/01/31 12:30:00", noon31},
        {"31 Jan 2004 12:30:00", noon31},
        {"at 12:30:00 on 2004/01/31", noon31},
        {"12:30:00", todayAt},
        {"12:30", todayAt},
        {"2004/01/31", RWTime(0UL)},           // no time of day
        {"31/01/2004 12:30:00", RWTime(0UL)},  // a date that does not read
        {"2004/01/31 25:30:00", RWTime(0UL)},  // not a time of day
        {"noon", RWTime(0UL)},
        {"\xff\x80 12:30:00 \xe9", RWTime(0UL)},
    };
    for (const Case& c : cases) {
        CvExpTimeAttrNode node(c.text);
        EXPECT_EQ(node.evaluate(nullptr, nullptr).getTime(), c.time) << c.text;
        int answer = -1;
        const std::string error = preevalError(node, &answer);
        if (c.time.isValid()) {
            EXPECT_EQ(answer, 1) << c.text;
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(answer, 0) << c.text;
            EXPECT_EQ(error,
                      std::string("Invalid Time specified for current locale \"") + c.text + "\"");
        }
    }
    CvExpTimeAttrNode now(static_cast<const char*>(nullptr));
    EXPECT_EQ(now.evaluate(nullptr, nullptr).getTime(), RWTime(RWDate(7, 3, 2004), 14, 5, 9));
    CvExpTimeAttrNode node("2004/01/31 12:30:00");
    EXPECT_EQ(node.asString(), "`01/31/04 12:30:00`");
    EXPECT_EQ(node.nodeType(), 54);
    EXPECT_EQ(node.returnType(), TIME);
    EXPECT_EQ(node.literalText(), "2004/01/31 12:30:00");
}

TEST_F(LiteralNodes, CreateChoosesTheClassByType) {
    struct Case {
        CvValue value;
        int nodeType;
    };
    const Case cases[] = {
        {ftest::I(1), 51},
        {CvValue(new Claims(LONG)), 51},
        {ftest::D(1), 52},
        {CvValue(new Claims(FLOAT)), 52},
        {ftest::S("s"), 50},
        {ftest::Dt(2004, 1, 1), 53},
        {ftest::Tm(2004, 1, 1, 0, 0, 1), 54},
        {CvValue(new Claims(RELATION)), 0},
        {CvValue(new Claims(UINT)), 0},
        {CvValue(), 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CvExpNode> node(CvExpLiteralAttrNode::create(c.value));
        if (c.nodeType == 0) {
            EXPECT_EQ(node, nullptr) << show(c.value);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->nodeType(), c.nodeType);
        EXPECT_EQ(node->evaluate(nullptr, nullptr).body(), c.value.body());
    }
}

TEST_F(LiteralNodes, Descriptions) {
    CvExpIntAttrNode i("7");
    EXPECT_EQ(described(i), "(ROOT (INT 7 (Flags C---)))");
    CvExpStringAttrNode s("two words");
    EXPECT_EQ(described(s), "(ROOT (STRING \"\\\"two words\\\"\" (Flags C---)))");
    CvExpDoubleAttrNode none;
    EXPECT_EQ(described(none), "(ROOT (UNKNOWN \"\" (Flags C---)))");
    Brackets printer;
    EXPECT_EQ(i.print(printer), "[7]");
    EXPECT_EQ(s.print(printer), "[\"two words\"]");
}

// A printed string literal parses back to the same value: backslashes and double quotes are
// escaped, tabs and line ends stay as they are, other texts print as before.
TEST(StringLiteralPrinting, PrintedTextParsesBackToTheSameValue) {
    struct Case {
        const char* value;
        const char* printed;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"x\\y", "\"x\\\\y\""},
        {"C:\\tmp", "\"C:\\\\tmp\""},
        {"tab\there\nline", "\"tab\there\nline\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        CvExpStringAttrNode node(c.value);
        EXPECT_EQ(std::string(node.asString().data()), c.printed) << c.value;
        CvParserState state;
        state.text = RWEString("inGroup(ParentId, ") + node.asString() + ")";
        CvExpParser parser;
        ASSERT_TRUE(parser.parseExpression(state)) << state.error.data();
        std::unique_ptr<CvExpNode> root(state.root);
        TypeNodeRecorder strings(CvExpClassId::StringAttrNode);
        root->traverse(strings);
        ASSERT_EQ(strings.nodeCount(), 1) << c.value;
        EXPECT_EQ(std::string(static_cast<CvExpStringAttrNode*>(strings.node(0))->value().getString().data()),
                  c.value);
    }
}

// A literal's value replaced in place is what the tree prints.
TEST(StringLiteralPrinting, SetValueReplacesTheValueInPlace) {
    CvParserState state;
    state.text = "inGroup(ParentId, \"4711\")";
    CvExpParser parser;
    ASSERT_TRUE(parser.parseExpression(state)) << state.error.data();
    std::unique_ptr<CvExpNode> root(state.root);
    TypeNodeRecorder strings(CvExpClassId::StringAttrNode);
    root->traverse(strings);
    ASSERT_EQ(strings.nodeCount(), 1);
    static_cast<CvExpLiteralAttrNode*>(strings.node(0))->setValue(CvValue(new CvExpStringAttr(RWEString("BTS1Cell"))));
    EXPECT_EQ(std::string(root->asString().data()), "inGroup(ParentId, \"BTS1Cell\")");
}
