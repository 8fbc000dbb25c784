// The text functions: building, searching, cutting, converting, token tests, padding,
// telephone numbers and regular expressions.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "calltest.h"
#include "formula/stringfunctions.h"
#include "formulatest.h"
#include "functions/regexpfunctions.h"
#include "kitext/exception.h"

using ctest::Call;
using ctest::expectValues;
using ctest::null;
using ftest::I;
using ftest::run;
using ftest::S;

namespace {
class Strings : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
};
}  // namespace

TEST_F(Strings, BuildingAndSearching) {
    expectValues({
        {"concat(nullString(), \"a\", 5)", "STRING a5"},
        {"concat(nullString(), nullString())", "STRING "},
        {"chain(\",\", nullString(), \"a\", nullString(), \"b\")", "STRING a,b"},
        {"chain(\",\", \"\", \"a\")", "STRING a"},
        {"chain(\",\", \"a\", \"\", \"b\")", "STRING a,,b"},
        {"chain(nullString(), \"a\", 1)", "STRING a1"},
        {"toUpper(\"ab1-c\")", "STRING AB1-C"},
        {"toLower(\"AB1-C\")", "STRING ab1-c"},
        {"toUpper(nullString())", "null"},
        {"length(\"\")", "INT 0"},
        {"length(nullString())", "null"},
        {"reverse(\"abc\")", "STRING cba"},
        {"firstIndex(\"abcabc\", \"bc\")", "INT 1"},
        {"lastIndex(\"abcabc\", \"bc\")", "INT 4"},
        {"lastIndex(\"aaa\", \"aa\")", "INT 1"},
        {"firstIndex(\"abc\", \"x\")", "INT -1"},
        {"lastIndex(\"abc\", \"x\")", "INT -1"},
        {"firstIndex(\"\", \"a\")", "INT -1"},
        {"lastIndex(\"abc\", \"\")", "INT -1"},
        {"firstIndex(nullString(), \"a\")", "null"},
        {"lastIndex(\"a\", nullString())", "null"},
    });
}

TEST_F(Strings, CuttingAndConverting) {
    expectValues({
        {"tokenize(\"a,,b\", \",\", 1)", "STRING b"},
        {"tokenize(\",a,b\", \",\", 0)", "STRING a"},
        {"tokenize(\"a,b\", \",\", 2)", "STRING "},
        {"tokenize(\"a b\", \"\", 5)", "STRING a b"},
        {"tokenize(\"a,b\", \",\", -1)", "STRING "},
        {"tokenize(\"a,b\", nullString(), 0)", "null"},
        {"subString(\"abcdef\", 2)", "STRING cdef"},
        {"subString(\"abcdef\", -3, 2)", "STRING ab"},
        {"subString(\"abcdef\", 4, 10)", "STRING ef"},
        {"subString(\"abcdef\", 1, 2147483647)", "STRING bcdef"},
        {"subString(\"abc\", 3)", "STRING "},
        {"subString(\"abc\", 0, 0)", "STRING "},
        {"subString(\"abc\", nullInt())", "null"},
        {"stringToInt(\"0x1F\")", "INT 31"},
        {"stringToInt(\"010\")", "INT 8"},
        {"stringToInt(\" \\t-12abc\")", "INT -12"},
        {"stringToInt(\"abc\")", "null"},
        {"stringToInt(\"\")", "null"},
        {"stringToFloat(\"1e3\")", "DOUBLE 1000.0"},
        {"stringToFloat(\"x\")", "null"},
        // Beyond 32 bits the integer saturates instead of wrapping.
        {"stringToInt(\"99999999999\")", "INT 2147483647"},
        {"stringToInt(\"-99999999999999999999999\")", "INT -2147483648"},
        {"stringToInt(\"0x100000000\")", "INT 2147483647"},
        {"length(unescape(\"a\\nb\"))", "INT 3"},
        {"unescape(\"a\\\\\\\\b\")", "STRING a\\b"},
        {"unescape(\"a\\qb\")", "STRING aqb"},
        {"unescape(\"\")", "null"},
        // A final lone backslash escapes nothing and stays.
        {"unescape(\"ab\\\\\\\\\")", "STRING ab\\"},
        {"unescape(\"ab\\\\\")", "STRING ab\\"},
        {"length(unescape(\"\\\\\"))", "INT 1"},
    });
}

TEST_F(Strings, TypeChecks) {
    EXPECT_EQ(run("length(1)").value,
              "Argument Type Mismatch for arg(0) in function length(). Expect STRING, not INT.\n"
              "length(1)");
    EXPECT_EQ(run("subString(\"a\", 1, 2.0)").value,
              "Argument Type Mismatch for arg(2) in function subString(). Expect INT, not "
              "DOUBLE.\nsubString(\"a\", 1, 2.0)");
    EXPECT_EQ(run("inTokenizedString(1, \"a\", 2)")
                  .value.find("Argument Type Mismatch for arg(2) "
                              "in function inTokenizedString()"),
              0u);
    EXPECT_NE(run("tokenize(\"a\", \",\")").value.find("Invalid number of arguments"),
              std::string::npos);
}

TEST_F(Strings, InTokenizedString) {
    expectValues({
        {"inTokenizedString(\"b\", \"a b c\")", "INT 1"},
        {"inTokenizedString(\"d\", \"a b c\")", "INT 0"},
        {"inTokenizedString(\"c\", \"a,b,,c\", \",\")", "INT 1"},
        {"inTokenizedString(\"\", \"a,b,,c\", \",\")", "INT 0"},
        {"inTokenizedString(nullString(), \"a b\")", "INT 0"},
        {"inTokenizedString(\"a\", nullString())", "INT 0"},
        {"inTokenizedString(\"b\", \"a b\", \"\")", "INT 1"},
        {"inTokenizedString(10, \"1 10 100\")", "INT 1"},
        {"inTokenizedString(10, \"010\")", "INT 0"},
        {"inTokenizedString(\"B\", \"a b\")", "INT 0"},
    });
}

// A constant list is split once; per-object lists, clones and optimised clones agree.
TEST_F(Strings, InTokenizedStringConstantAndPerObject) {
    Call perObject("inTokenizedString", {STRING, STRING, STRING});
    // A call whose list is constant but whose A is not, its clone before optimisation and
    // its clone after, against the per-object answers.
    std::unique_ptr<CvExpFunctionNode> call(CvExpFunctionTable::cloneFunction("inTokenizedString"));
    CvValue a;
    RWOrdered args;
    args.insert(new ntest::Var("a", STRING, &a));
    args.insert(new CvExpStringAttrNode("x;y z"));
    args.insert(new CvExpStringAttrNode(";"));
    call->init(args);
    RWEString error;
    ASSERT_EQ(call->preeval(error, nullptr, nullptr, nullptr, 0), 1);
    std::unique_ptr<CvExpNode> early(call->clone());
    EXPECT_EQ(call->optimise(nullptr), 0);
    std::unique_ptr<CvExpNode> late(call->clone());
    for (const char* text : {"x", "y z", "y", "z", ""}) {
        a = S(text);
        const std::string want = perObject({S(text), S("x;y z"), S(";")});
        const bool token = std::string(text) == "x" || std::string(text) == "y z";
        EXPECT_EQ(want, token ? "INT 1" : "INT 0") << text;
        EXPECT_EQ(ftest::show(call->evaluate(nullptr, nullptr)), want) << text;
        EXPECT_EQ(ftest::show(early->evaluate(nullptr, nullptr)), want) << text;
        EXPECT_EQ(ftest::show(late->evaluate(nullptr, nullptr)), want) << text;
    }
    late->optimise(nullptr);
    a = S("y z");
    EXPECT_EQ(ftest::show(late->evaluate(nullptr, nullptr)), "INT 1");
    a = CvValue();
    EXPECT_EQ(ftest::show(call->evaluate(nullptr, nullptr)), "INT 0");
}

TEST_F(Strings, Padding) {
    expectValues({
        {"lpad(\"abc\", 8, \"xy\")", "STRING xyxyxabc"},
        {"rpad(\"abc\", 8, \"xy\")", "STRING abcxyxyx"},
        {"lpad(\"abc\", 5)", "STRING   abc"},
        {"rpad(\"abc\", 5)", "STRING abc  "},
        {"lpad(\"abcdef\", 3)", "STRING abc"},
        {"rpad(\"abcdef\", 3)", "STRING abc"},
        {"rpad(\"abcdef\", 6)", "STRING abcdef"},
        {"lpad(\"abcdef\", 0)", "STRING "},
        {"lpad(\"ab\", 3, \"xyz\")", "STRING xab"},
        {"lpad(\"\", 5)", "null"},
        {"rpad(nullString(), 5)", "null"},
        {"length(lpad(\"a\", 65535, \"xyz\"))", "INT 65535"},
        {"lpad(1, 3)",
         "Argument Type Mismatch for arg(0) in function lpad(). Expect STRING, not "
         "INT.\nlpad(1, 3)"},
    });
}

TEST_F(Strings, PaddingWarnings) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"lpad(\"abc\", -1)", "Expression Warning: String length is negative lpad(\"abc\", -1)\n"},
        {"rpad(\"abc\", 5, \"\")",
         "Expression Warning: Pad String is null rpad(\"abc\", 5, \"\")\n"},
        {"lpad(\"abc\", 5, nullString())",
         "Expression Warning: Pad String is null lpad(\"abc\", 5, nullString())\n"},
        {"lpad(\"abc\", nullInt())",
         "Expression Warning: String length is null lpad(\"abc\", nullInt())\n"},
        // A length from data could ask for gigabytes: beyond 65,535 bytes nothing is built.
        {"lpad(\"a\", 2147483647)",
         "Expression Warning: String length is too large lpad(\"a\", 2147483647)\n"},
        {"rpad(\"a\", 65536, \"x\")",
         "Expression Warning: String length is too large rpad(\"a\", 65536, \"x\")\n"},
    };
    for (const auto& c : cases) {
        const ftest::Outcome o = run(c.text);
        EXPECT_EQ(o.value, "STRING ") << c.text;
        EXPECT_EQ(o.output, c.line) << c.text;
    }
    // Evaluated for an object, the line names it.
    Call pad("lpad", {STRING, INT});
    Filterable cell(new ctest::Named("cell-7"));
    ftest::Stdout out;
    EXPECT_EQ(pad({S("abc"), I(-1)}, &cell), "STRING ");
    EXPECT_EQ(out.text(),
              "Expression Warning: String length is negative lpad(v0, v1) for object cell-7\n");
}

TEST_F(Strings, PhoneNumbers) {
    expectValues({
        {"toPhone(\"abcdefghij\")", "STRING (abc) def-ghij"},
        {"toPhone(\"123456789012345\")", "STRING 123456789012345"},
        {"toPhone(\"123456789\")", "null"},
        {"toPhone(\"12345678901\")", "null"},
        {"toPhone(\"1234567890123456\")", "null"},
        {"toPhone(\"\")", "null"},
        {"toPhone(nullString())", "null"},
        {"DNToDigit(\"+1 (613) 555-1234\")", "STRING 16135551234"},
        {"dnToDigit(\"555-1234\")", "STRING 0005551234"},
        {"DNToDigit(\"12345678901234567\")", "STRING 345678901234567"},
        {"DNToDigit(nullString())", "STRING "},
        {"DNToDigit(\"\")", "STRING 0000000000"},
    });
    EXPECT_EQ(CvExpFormatPhoneFunctionNode::reformat("123456789012"), "   123456789012");
    EXPECT_EQ(CvExpFormatPhoneFunctionNode::reformat(""), "(\?\?\?) \?\?\?-\?\?\?\?");
    for (const char* bad : {"123456789", "1", "1234567890123456"}) {
        try {
            CvExpFormatPhoneFunctionNode::reformat(bad);
            ADD_FAILURE() << bad;
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()),
                      std::string("Unrecognized raw phone number (bad format): ") + bad);
        }
    }
}

TEST_F(Strings, RegularExpressions) {
    expectValues({
        {"substringRE(\"abc123def\", \"[0-9]+\")", "STRING 123"},
        {"substringRE(\"abc123def\", \"[0-9]+\", 6)", "STRING "},
        {"replaceRE(\"abc123def123\", \"[0-9]+\", \"X\")", "STRING abcXdef123"},
        {"replaceRE(\"abc123def123\", \"[0-9]+\")", "STRING abcdef123"},
        {"replaceRE(\"abc123def123\", \"[0-9]+\", \"X\", 6)", "STRING abc123defX"},
        {"replaceRE(\"abc\", \"x\", \"X\")", "STRING abc"},
        {"replaceRE(\"abc\", \"b\", nullString())", "STRING ac"},
        {"matchesRE(\"abc\", \"b+c$\")", "INT 1"},
        {"matchesRE(\"abc\", \"x\")", "INT 0"},
        // "(", ")" and "|" are ordinary characters.
        {"substringRE(\"f(x)|g\", \"(x)|\")", "STRING (x)|"},
        {"matchesRE(\"a|b\", \"a|b\")", "INT 1"},
        {"matchesRE(\"ab\", \"a|b\")", "INT 0"},
        {"matchesRE(\"a{2}\", \"a{2}\")", "INT 1"},
        // "^" anchors at the start of the text, not at the start position.
        {"substringRE(\"abab\", \"^ab\", 2)", "STRING "},
        {"substringRE(\"abab\", \"ab$\", 1)", "STRING ab"},
        // Start positions beyond the text, or negative, find nothing.
        {"matchesRE(\"abc\", \"a*\", 10)", "INT 0"},
        {"matchesRE(\"abc\", \"a\", -1)", "INT 0"},
        {"replaceRE(\"abc\", \"a\", \"X\", -1)", "STRING abc"},
        {"matchesRE(\"abc\", \"a\", nullInt())", "INT 1"},
        {"matchesRE(nullString(), \"a\")", "null"},
        {"substringRE(\"a\", nullString())", "null"},
        {"replaceRE(nullString(), \"a\")", "null"},
    });
    EXPECT_EQ(run("matchesRE(\"a\", \"a\", \"0\")").value,
              "Argument Type Mismatch for arg(2) in function matchesRE(). Expect INT, not "
              "STRING.\nmatchesRE(\"a\", \"a\", \"0\")");
    EXPECT_EQ(run("replaceRE(\"a\", \"a\", \"b\", \"0\")")
                  .value.find("Argument Type Mismatch for "
                              "arg(3) in function replaceRE()"),
              0u);
}

// Newlines are ordinary bytes; patterns the kit refuses give null for every function.
TEST_F(Strings, RegularExpressionCorners) {
    Call matches("matchesRE", {STRING, STRING});
    Call sub("substringRE", {STRING, STRING});
    Call replace("replaceRE", {STRING, STRING, STRING});
    EXPECT_EQ(matches({S("a\nb"), S("a.b")}), "INT 1");
    EXPECT_EQ(sub({S("x\n\ny"), S("[^x]+")}), "STRING \n\ny");
    const std::string tooLong(RWCRegexp::maxPatternLength + 1, 'a');
    for (const char* bad : {"*a", "+", "a\\", "[abc", "[]", tooLong.c_str()}) {
        EXPECT_EQ(matches({S("aaa"), S(bad)}), "null") << bad;
        EXPECT_EQ(sub({S("aaa"), S(bad)}), "null") << bad;
        EXPECT_EQ(replace({S("aaa"), S(bad), S("x")}), "null") << bad;
    }
    // The patterns are compiled again after a refused one.
    EXPECT_EQ(matches({S("abc"), S("b")}), "INT 1");
    // Many quantifiers over a long text: no backtracking, a plain answer.
    const std::string as(100000, 'a');
    EXPECT_EQ(matches({S(as.c_str()), S("a*a*a*a*a*a*a*a*[bc]")}), "INT 0");
}

// A pattern is compiled when its text changes, not per evaluation.
TEST_F(Strings, PatternsCompiledOncePerText) {
    Call matches("matchesRE", {STRING, STRING});
    const auto& cache = dynamic_cast<CvExpMatchesRE&>(matches.node()).cache();
    for (int i = 0; i < 5; ++i) {
        const std::string row = "row" + std::to_string(i);
        EXPECT_EQ(matches({S(row.c_str()), S("row[0-9]")}), "INT 1");
    }
    EXPECT_EQ(cache.compilations(), 1);
    // Two alternating patterns: each change compiles, and each answer is right.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(matches({S("aaa"), S(i % 2 ? "b+" : "a+")}), i % 2 ? "INT 0" : "INT 1") << i;
    EXPECT_EQ(cache.compilations(), 9);
    Call replace("replaceRE", {STRING, STRING, STRING, INT});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(replace({S("x1y2"), S("[0-9]"), S("#"), I(2)}), "STRING x1y#");
    EXPECT_EQ(dynamic_cast<CvExpSubstringMatchRE&>(replace.node()).cache().compilations(), 1);
}
