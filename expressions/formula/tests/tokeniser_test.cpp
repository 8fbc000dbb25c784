// The tokens of expression texts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formula/parser.h"
#include "formula/tokeniser.h"
#include "keylex/token.h"
#include "testing/capture.h"
#include "tracelog/trace.h"

namespace {
// Each token as "code:text", joined by blanks.
std::string tokens(const char* text) {
    CvExpParser parser;  // fills the tables and builds the function table
    std::istringstream in(text);
    CvExpTokeniser t(in, CvExpParser::keycharTable(), CvExpParser::keywordTable());
    t.addFirstchars(CvExpParser::startChars());
    t.addContchars(CvExpParser::contChars());
    std::string out;
    while (std::unique_ptr<Token> token{t.build()}) {
        if (!out.empty()) out += ' ';
        out += std::to_string(token->id) + ":" + (token->text() ? token->text() : "");
    }
    return out;
}

class Twice : public CvExpFunctionNode {
  public:
    Twice() : CvExpFunctionNode("twice", 1, 0, INT) {}
    CvExpNode* clone() const override { return new Twice(*this); }
};
}  // namespace

TEST(Tokeniser, Texts) {
    CvExpFunctionTable table;
    auto* twice = new Twice;
    ASSERT_EQ(CvExpFunctionTable::add(twice, "Test", "INT twice(INT N)", "two times N"), 1);
    const std::pair<const char*, const char*> cases[] = {
        {"a >= 10", "55:a 205:>= 51:10"},
        {"a=>b", "55:a 55:=> 55:b"},
        {"a!=b", "55:a! 200:= 55:b"},  // "!" continues a name
        {"a != b", "55:a 201:!= 55:b"},
        {"a & b", "55:a 55:& 55:b"},
        {"a-b*c", "55:a-b*c"},
        {"a - b", "55:a 103:- 55:b"},
        {"3.5e-2", "52:3.5e-2"},
        {"1.2.3", "52:1.2 52:.3"},
        {"2e5e", "52:2e5 55:e"},
        {"-5", "103:- 51:5"},
        {"\"a\\tb\\\"c\"", "50:a\tb\"c"},
        {"\"open", "50:open"},
        {"'12:30' '3pm' '2004/01/31' ''", "54:12:30 54:3pm 53:2004/01/31 53:"},
        {"2004/01/31", "53:2004/01/31"},
        {"2004/01/31  12:00:00", "54:2004/01/31 12:00:00"},
        {"2004/01/31 12", "53:2004/01/31 51:12"},
        {"12:30:00", "54:12:30:00"},
        {"12-3", "51:12 103:- 51:3"},
        {"(int) x (INT)x ( INT )", "215:INT 55:x 215:INT 55:x 100:( 55:INT 101:)"},
        {"TWICE(rel.x)", "56:TWICE 100:( 55:rel.x 101:)"},
        {"twice (1)", "56:twice 100:( 51:1 101:)"},
        {"twice", "55:twice"},
        {"nofunc(1)", "55:nofunc 100:( 51:1 101:)"},
        {"cell[name = \"a b\"].x", "55:cell[name = \"a b\"].x"},
        {"a AND b and c And d", "55:a 206:AND 55:b 206:and 55:c 55:And 55:d"},
        {"x ? 1 : 2", "55:x 109:? 51:1 108:: 51:2"},
        {"1 # c", "51:1"},
        {"# only", ""},
        {"1 $", "51:1 6:$"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tokens(text), expected) << text;
    EXPECT_EQ(CvExpFunctionTable::deRegister("twice", twice), 1);
}

TEST(Tokeniser, NewSyntaxSplitsNamesAndNumbers) {
    CvEnvironment syntax("CV_NEW_EXPRESSION_SYNTAX");
    syntax.putEnv("1");
    const std::string split = tokens("a-b");
    const std::string date = tokens("2004/01/31");
    syntax.getEnv();
    EXPECT_EQ(split, "55:a 103:- 55:b");
    EXPECT_EQ(date, "51:2004 105:/ 51:01 105:/ 51:31");
}

// With the switch on, an attribute name may carry parenthesised parts; functions and
// keywords still take their argument lists.
TEST(Tokeniser, BracketsInNamesWhenAllowed) {
    CvExpFunctionTable table;
    auto* twice = new Twice;
    ASSERT_EQ(CvExpFunctionTable::add(twice, "Test", "INT twice(INT N)", "two times N"), 1);
    CvEnvironment brackets("CV_EXP_ALLOW_BRACKETS");
    brackets.putEnv("1");
    const std::pair<const char*, const char*> cases[] = {
        {"tally(x) > 1", "55:tally(x) 204:> 51:1"}, {"f(a b)(c) + 1", "55:f(a b)(c) 102:+ 51:1"},
        {"twice(1)", "56:twice 100:( 51:1 101:)"},  {"x AND(y)", "55:x 206:AND 100:( 55:y 101:)"},
        {"cell[a = 1](k)", "55:cell[a = 1](k)"},    {"PACKAGE(p).x", "55:PACKAGE(p).x"},
    };
    std::vector<std::string> got;
    for (const auto& c : cases) got.push_back(tokens(c.first));
    tvtest::captureStderr();
    const std::string open = tokens("f(x");
    const std::string report = tvtest::capturedStderr();
    CvExpression compiled("tally(x) + 1");
    brackets.getEnv();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
    EXPECT_EQ(open, "55:f(x");
    EXPECT_NE(report.find("Error: Unbalanced parentheses"), std::string::npos) << report;
    EXPECT_NE(report.find("bl= 1  sl=0"), std::string::npos) << report;
    EXPECT_EQ(std::string(compiled.errorString().data()),
              "No FilterableCollection to get attribute spec for tally(x)");
    // Off again: the parenthesis ends the name.
    EXPECT_EQ(tokens("tally(x)"), "55:tally 100:( 55:x 101:)");
    EXPECT_EQ(CvExpFunctionTable::deRegister("twice", twice), 1);
}
