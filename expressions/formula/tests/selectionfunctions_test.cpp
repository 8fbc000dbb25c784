// decode, inGroup and inRange over constant and non-constant arguments of each type.
#include <gtest/gtest.h>

#include <string>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formulatest.h"

using ftest::show;

namespace {
class Selection : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
};

// Evaluated through the root on no object; nullValue(x, x) keeps an argument from folding.
std::string answer(const std::string& text) {
    CvExpression e(text.c_str());
    if (!e.isValid()) return e.errorString().data();
    return show(e.root()->evaluate(nullptr, nullptr));
}
}  // namespace

TEST_F(Selection, Decode) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"decode(2, 1, \"a\", 2, \"b\", \"z\")", "STRING b"},
        {"decode(3, 1, \"a\", 2, \"b\", \"z\")", "STRING z"},
        {"decode(3, 1, \"a\", 2, \"b\")", "null"},
        {"decode(nullInt(), 1, \"a\", \"z\")", "null"},
        {"decode(2, nullInt(), \"a\", 2, \"b\")", "STRING b"},
        {"decode(2, 2, nullString(), \"z\")", "null"},
        {"decode(\"y\", \"x\", 1, \"y\", 2)", "INT 2"},
        {"decode(2.5, 2.5, 1.0, 0.0)", "DOUBLE 1.0"},
        {"decode('2004/03/07', '2004/03/07', 1, 0)", "INT 1"},
        {"decode(nullValue(2, 2), 1, \"a\", 2, \"b\")", "STRING b"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.text), c.value) << c.text;
    const std::string prefix = "Argument Type Mismatch: Function decode(). ";
    EXPECT_EQ(answer("decode(1, 1.0, \"a\")"),
              prefix + "All decode test arguments must be the same type as the test value.\n" +
                  "decode(1, 1.0, \"a\")");
    EXPECT_EQ(answer("decode(1, 1, \"a\", 2, 3)"),
              prefix + "All decode return arguments must be the same type.\n" +
                  "decode(1, 1, \"a\", 2, 3)");
    EXPECT_EQ(answer("decode(1, 1, \"a\", 3)"),
              prefix +
                  "Default value return type must be the same type as all other return types.\n" +
                  "decode(1, 1, \"a\", 3)");
}

// Constant groups go through the lookup set; a non-constant member forces comparisons.
TEST_F(Selection, InGroupConstantAndNot) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"inGroup(5, 1, 5)", "INT 1"},
        {"inGroup(nullValue(5, 5), 1, 5)", "INT 1"},
        {"inGroup(nullValue(5, 5), 1, nullValue(5, 5))", "INT 1"},
        {"inGroup(nullValue(4, 4), 1, nullValue(5, 5))", "INT 0"},
        {"inGroup(nullValue(\"b\", \"b\"), \"a\", \"b\")", "INT 1"},
        {"inGroup(nullValue(\"B\", \"B\"), \"a\", \"b\")", "INT 0"},
        {"inGroup(nullValue(2.5, 2.5), 1.0, 2.5)", "INT 1"},
        {"inGroup(nullValue(2.5, 2.5), nullFloat(), nullValue(2.5, 2.5))", "INT 1"},
        {"inGroup(nullInt(), 1, nullInt())", "INT 0"},
        {"inGroup(nullValue(nullInt(), nullInt()), 1, 2)", "INT 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.text), c.value) << c.text;
    EXPECT_EQ(answer("inGroup(1, 1.0)"),
              "Argument Type Mismatch: Function inGroup(). All arguments must return the same type "
              "INT.\ninGroup(1, 1.0)");
}

// A copy of an optimised call has no set until it is optimised again.
TEST_F(Selection, InGroupCopiesAnswerTheSame) {
    CvExpression e("inGroup(nullValue(5, 5), 1, 5)");
    CvExpression copy(e);
    EXPECT_EQ(show(copy.root()->evaluate(nullptr, nullptr)), "INT 1");
}

TEST_F(Selection, InRange) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"inRange(5, 5, 10)", "INT 1"},
        {"inRange(10, 5, 10)", "INT 1"},
        {"inRange(4, 5, 10)", "INT 0"},
        {"inRange(nullInt(), 5, 10)", "INT 0"},
        {"inRange(6, nullInt(), 10)", "INT 0"},
        {"inRange(6, 5, nullInt())", "INT 0"},
        {"inRange(\"b\", \"a\", \"c\")", "INT 1"},
        {"inRange(nullValue(7, 7), 5, 10)", "INT 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.text), c.value) << c.text;
    EXPECT_NE(answer("inRange(1, 0.5, 2)").find("All arguments must return the same type INT"),
              std::string::npos);
}
