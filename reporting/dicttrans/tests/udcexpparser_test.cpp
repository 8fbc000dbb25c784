// UDC formulas: counter references read as one token, expanded through the translator, and
// divisions written in floating point in the rewritten text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dicttrans/udcexpnode.h"
#include "dicttrans/udcexpparser.h"
#include "formula/attrnode.h"
#include "testing/capture.h"
#include "tracelog/trace.h"
#include "udctest.h"

namespace {

using udctest::UdcTest;

// The tokens the UDC parser reads from `text`, as "code text" lines.
std::string tokensOf(const char* text) {
    tvtest::CaptureStdout out;
    CvParserState state;
    state.text = text;
    UdcExpParser parser(nullptr, nullptr);
    parser.getTokensOnly(state);
    out.stop();
    return out.text();
}

// Records the class ids of the nodes a traversal visits.
class ClassIds : public CvExpVisitorConst {
  public:
    void visiting(const CvExpNode* node) override { ids.push_back(node->isA()); }
    std::vector<int> ids;
};

TEST_F(UdcTest, ReferencesExpandAndDivisionsDivideInFloatingPoint) {
    struct Case {
        const char* formula;
        const char* plain;
        const char* decorated;
    };
    const Case cases[] = {
        {"[Cell]![Drops]", "drops", "drops"},
        {"[Cell]![Drops]/[Cell]![Calls]", "(drops / (1.0 * (calls)))", "(drops / calls)"},
        {"[Cell]![Drops] / [Cell]![Calls]", "(drops / (1.0 * (calls)))", "(drops / calls)"},
        {"drops / calls", "(drops / (1.0 * (calls)))", "(drops / calls)"},
        {"([Cell]![Drops]+1)/[Cell]![Calls]", "((drops + 1) / (1.0 * (calls)))",
         "((drops + 1) / calls)"},
        // A quoted operand holding a reference is a reference too.
        {"\"[Cell]![Drops]\" * 2", "(drops * 2)", "(drops * 2)"},
        // Divisions inside an expansion are decorated as well.
        {"[Cell]![Rate] - 1", "((drops / (1.0 * ((calls + 1)))) - 1)", "((drops / (calls + 1)) - 1)"},
    };
    translator.expansions["Cell!Rate"] = "[Cell]![Drops] / ([Cell]![Calls] + 1)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        auto e = compile(c.formula);
        ASSERT_TRUE(e->isValid()) << e->errorString().data();
        EXPECT_EQ(std::string(e->basicAsString().data()), c.plain);
        EXPECT_EQ(std::string(e->asString(1).data()), c.decorated);
        // A copy keeps its own expansions.
        std::unique_ptr<CvExpNode> copy(e->root()->clone());
        e.reset();
        EXPECT_EQ(std::string(copy->basicAsString().data()), c.plain);
    }
    for (const std::string& name : translator.focalNames) EXPECT_EQ(name, "Cell");
}

TEST_F(UdcTest, TreeHoldsReferenceAndDivideNodes) {
    auto e = compile("[Cell]![Drops]/[Cell]![Calls]");
    ASSERT_TRUE(e->isValid());
    auto* divide = dynamic_cast<UdcDivideNode*>(e->root());
    ASSERT_NE(divide, nullptr);
    EXPECT_EQ(divide->isA(), 516);
    EXPECT_EQ(divide->nodeType(), 105);
    auto* left = dynamic_cast<UdcExpNode*>(divide->left());
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->isA(), 0x6000);
    EXPECT_EQ(left->nodeType(), 999);
    EXPECT_EQ(std::string(left->entityName().data()), "Cell");
    EXPECT_EQ(std::string(left->fieldName().data()), "Drops");
    EXPECT_EQ(left->returnType(), INT);
    EXPECT_TRUE(left->evaluate(nullptr, nullptr).isNull());
    EXPECT_EQ(left->asFormFileEntry(nullptr), nullptr);

    // The reference is visited, then its expansion.
    ClassIds visited;
    e->traverse(visited);
    const std::vector<int> expected = {516, 0x6000, 526, 0x6000, 526};
    EXPECT_EQ(visited.ids, expected);
}

TEST(UdcTokens, ReferenceIsOneTokenOnlyAtTheStartOfItsWord) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    const Case cases[] = {
        {"[Cell]![Drops]", "55  -> [Cell]![Drops]\n"},
        {"[Cell]![Drops]/[Cell]![Calls]",
         "55  -> [Cell]![Drops]\n105  -> /\n55  -> [Cell]![Calls]\n"},
        {"([Cell]![Drops]+1)", "100  -> (\n55  -> [Cell]![Drops]\n102  -> +\n51  -> 1\n101  -> )\n"},
        {"[A!B]![C] ", "55  -> [A!B]![C]\n"},
        // The reference after "+" starts a word of its own; "[a" goes to the standard rules.
        {"[a]+[Cell]![Calls]", "55  -> [a\n6  -> ]\n102  -> +\n55  -> [Cell]![Calls]\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(tokensOf(c.text), c.tokens) << c.text;

    // A word that starts otherwise, or with brackets that are no reference, is read by the
    // standard rules: no token is a reference.
    for (const char* text : {"[Cell] ![Drops]", "[Cell]!Drops", "[Cell]![]", "[]![Drops]",
                             "[Cell 1]![Drops]", "x[Cell]![Drops]"}) {
        const std::string tokens = tokensOf(text);
        EXPECT_NE(tokens, "");
        EXPECT_EQ(tokens.find("]!["), std::string::npos) << text << ": " << tokens;
    }
}

TEST(UdcTokens, LooksLikeUdcAttrFindsTheLeftmostReference) {
    struct Case {
        const char* text;
        const char* match;
    };
    const Case cases[] = {
        {"[Cell]![Drops]", "[Cell]![Drops]"},
        {"[A!B]![C]", "[A!B]![C]"},
        {"[Cell]![Drops]/[Cell]![Calls]", "[Cell]![Drops]"},
        {"x+[Cell]![Drops]", "[Cell]![Drops]"},
        {"[a]+[Cell]![Calls]", "[Cell]![Calls]"},
        {"[C.1]![D!2]", "[C.1]![D!2]"},
        {"[Cell] ![Drops]", ""},
        {"[Cell]!Drops", ""},
        {"[Cell]![]", ""},
        {"[]![Drops]", ""},
        {"[Ce\tll]![Drops]", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        RWEString match("stale");
        EXPECT_EQ(UdcExpTokenizer::looksLikeUdcAttr(c.text, match), *c.match != 0) << c.text;
        EXPECT_EQ(std::string(match.data()), c.match) << c.text;
    }
}

TEST_F(UdcTest, SplitTakesEntityBeforeTheFirstBangAndTheRestAsField) {
    struct Case {
        const char* text;
        const char* entity;
        const char* field;
    };
    const Case cases[] = {
        {"[Cell]![Drops]", "Cell", "Drops"},
        {"[A!B]![C]", "A", "BC"},
        {"[Cell]", "Cell", ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        UdcExpNode node(c.text, &translator, nullptr);
        EXPECT_EQ(std::string(node.entityName().data()), c.entity);
        EXPECT_EQ(std::string(node.fieldName().data()), c.field);
    }
}

TEST_F(UdcTest, FailuresAreReportedThroughTheErrorText) {
    translator.expansions["Cell!Bad"] = "drops +";
    translator.expansions["Cell!Ghost"] = "nosuchcounter";
    translator.expansions["Cell!Loop"] = "[Cell]![Loop] + 1";

    CvParserState bad;
    bad.text = "drops +";
    CvExpParser().parseExpression(bad);
    ASSERT_FALSE(bad.success);
    CvExpression ghost("nosuchcounter", nullptr, cell);
    ASSERT_FALSE(ghost.isValid());

    struct Case {
        const char* formula;
        bool focal;
        std::string error;
    };
    const Case cases[] = {
        {"[Cell]![Drops]", false, "No Collection to use as Focal Entity of [Cell]![Drops]"},
        {"[Cell]![Nothing] + 1", true, "Unable to translate field [Cell]![Nothing]"},
        {"[Cell]![Bad]", true,
         std::string(bad.error.data()) + "\nExpanded Expression = \"drops +\""},
        {"[Cell]![Ghost]", true, ghost.errorString().data()},
        {"[Cell]![Loop]", true, "Expansion too deep for [Cell]![Loop]"},
    };
    for (const Case& c : cases) {
        auto e = compile(c.formula, c.focal);
        EXPECT_FALSE(e->isValid()) << c.formula;
        EXPECT_EQ(std::string(e->errorString().data()), c.error) << c.formula;
    }

    // A reference not at its word's bracket is refused, not read from the middle.
    EXPECT_FALSE(compile("[a]+[Cell]![Calls]")->isValid());

    RWEString error;
    UdcExpNode half("[Cell]", &translator, nullptr);
    EXPECT_EQ(half.preeval(error, nullptr, cell, nullptr, 0), 0);
    EXPECT_EQ(std::string(error.data()), "Unable to extract Entity and Field from [Cell]");

    // A reference that failed keeps no expansion: no type, its own text.
    UdcExpNode unknown("[Cell]![Nothing]", &translator, nullptr);
    EXPECT_EQ(unknown.preeval(error, nullptr, cell, nullptr, 0), 0);
    EXPECT_EQ(unknown.returnType(), UNKNOWN);
    EXPECT_EQ(std::string(unknown.asString().data()), "[Cell]![Nothing]");
    EXPECT_EQ(std::string(unknown.basicAsString().data()), "[Cell]![Nothing]");
}

TEST_F(UdcTest, ParseTraceOnlyWhenSwitchedOn) {
    CvEnvironment parseSwitch("CV_TRANSLATOR_PARSE");
    auto traced = [&] {
        tvtest::CaptureStderr err;
        auto e = compile("[Cell]![Drops]");
        EXPECT_TRUE(e->isValid());
        err.stop();
        return err.text();
    };
    EXPECT_EQ(traced(), "");
    parseSwitch.putEnv("1");
    const std::string lines = traced();
    parseSwitch.putEnv(nullptr);
    EXPECT_NE(lines.find("UdcExpNode::UdcExpNode()"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[Cell]![Drops]"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Entity = \"Cell\" Field = \"Drops\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("UdcExpNode::parseNode()"), std::string::npos) << lines;
    EXPECT_EQ(traced(), "");
}

// Compilations on several threads serialise on the parser locks and give the same text.
TEST_F(UdcTest, ThreadsCompileSafely) {
    translator.expansions["Cell!Rate"] = "[Cell]![Drops] / [Cell]![Calls]";
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto e = compile("[Cell]![Rate] + [Cell]![Drops]");
                results[t] = e->basicAsString().data();
            }
        });
    for (auto& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, "((drops / (1.0 * (calls))) + drops)");
}

}  // namespace
