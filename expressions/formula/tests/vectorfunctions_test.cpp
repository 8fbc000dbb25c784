// Functions across the arguments of one call.
#include <gtest/gtest.h>

#include <string>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formulatest.h"

using ftest::show;

namespace {
class VectorFunctions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
};

std::string answer(const char* text) {
    CvExpression e(text);
    if (!e.isValid()) return e.errorString().data();
    return show(e.root()->evaluate(nullptr, nullptr));
}
}  // namespace

TEST_F(VectorFunctions, Values) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"vsum(1, nullInt(), 2)", "INT 3"},
        {"vsum(1, 2.5)", "DOUBLE 3.5"},
        {"vsum(nullInt(), nullInt())", "null"},
        {"vsum(2147483647, 1)", "DOUBLE 2147483648.0"},
        {"vsum(-2147483647, -1)", "DOUBLE -2147483648.0"},
        {"vsum(-2147483643, -1)", "INT -2147483644"},
        {"vmin(3, nullInt(), 2)", "INT 2"},
        {"vmax(2, 2.5)", "DOUBLE 2.5"},
        {"vmax(nullInt(), nullInt())", "null"},
        {"vmean(1, nullInt(), 2)", "DOUBLE 1.5"},
        {"vmean(1, 2)", "DOUBLE 1.5"},
        {"vcount(\"a\", nullInt(), '2004/03/07')", "INT 2"},
        {"vcount(nullInt(), nullString())", "INT 0"},
        {"vector(0, \"a\", \"b\")", "STRING a"},
        {"vector(1, \"a\", \"b\")", "STRING b"},
        {"vector(2, \"a\", \"b\")", "null"},
        {"vector(-1, \"a\", \"b\")", "null"},
        {"vector(nullInt(), \"a\", \"b\")", "null"},
        {"coalesce(nullInt(), nullInt(), 3)", "INT 3"},
        {"coalesce(nullInt(), nullInt())", "null"},
        {"coalesce(nullValue(1, 1), vsum(2147483647, 1) > 0)", "INT 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.text), c.value) << c.text;
}

TEST_F(VectorFunctions, Errors) {
    EXPECT_EQ(answer("vsum(1, \"a\")"),
              "Argument Type Mismatch: Function vsum(), argument #1 is not numeric.");
    EXPECT_EQ(answer("vmean(\"a\")"),
              "Argument Type Mismatch: Function vmean(), argument #0 is not numeric.");
    EXPECT_EQ(answer("vector(0, \"a\", 1)"),
              "Argument Type Mismatch: Function vector(). All vectored arguments must be the same "
              "type.\nvector(0, \"a\", 1)");
    EXPECT_NE(answer("vector(0.0, 1, 2)").find("Argument Type Mismatch for arg(0)"),
              std::string::npos);
    EXPECT_EQ(
        answer("coalesce(1, 2.0)"),
        "Argument Type Mismatch: Function coalesce(). All vectored arguments must be the same "
        "type.\ncoalesce(1, 2.0)");
    EXPECT_NE(answer("coalesce(1)").find("Invalid number of arguments for function coalesce()"),
              std::string::npos);
}

TEST_F(VectorFunctions, ConstantCallsFold) {
    CvExpression e("vsum(1, 2)");
    EXPECT_TRUE(e.isConstant());
    EXPECT_EQ(show(e.evaluate(nullptr)), "INT 3");
}
