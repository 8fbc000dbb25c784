// Bitwise functions and hexadecimal and octal conversions.
#include <gtest/gtest.h>

#include <string>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formulatest.h"

using ftest::Outcome;
using ftest::run;
using ftest::show;

namespace {
class BitFunctions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
};

}  // namespace

TEST_F(BitFunctions, Values) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"bitAND(12, 10)", "INT 8"},           {"bitOR(12, 10)", "INT 14"},
        {"bitXOR(12, 10)", "INT 6"},           {"bitNOT(0)", "INT -1"},
        {"bitAND(nullInt(), 1)", "null"},      {"bitOR(1, nullInt())", "null"},
        {"hexToDec(\"ff\")", "INT 255"},       {"hexToDec(\"0x1A\")", "INT 26"},
        {"hexToDec(\"12g\")", "INT 18"},       {"hexToDec(\" -10\")", "INT -16"},
        {"hexToDec(\"zz\")", "null"},          {"hexToDec(\"\")", "null"},
        {"hexToDec(nullString())", "null"},    {"octToDec(\"777\")", "INT 511"},
        {"octToDec(\"8\")", "null"},           {"decToHex(255)", "STRING 0xFF"},
        {"decToHex(255, 4)", "STRING 0x00FF"}, {"decToHex(4096, 2)", "STRING 0x1000"},
        {"decToHex(-1)", "STRING 0xFFFFFFFF"}, {"decToHex(255, nullInt())", "STRING 0xFF"},
        {"decToHex(nullInt())", "null"},       {"decToOct(8)", "STRING 10"},
        {"decToOct(8, 4)", "STRING 0010"},     {"decToOct(-1)", "STRING 37777777777"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.text).value, c.value) << c.text;
}

// A 32-bit pattern reads as that INT (the inverse of decToHex and decToOct); values beyond
// 32 bits saturate rather than wrap.
TEST_F(BitFunctions, ConversionsReadThirtyTwoBitPatternsAndSaturateBeyond) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"hexToDec(\"7FFFFFFF\")", "INT 2147483647"},
        {"hexToDec(\"80000000\")", "INT -2147483648"},
        {"hexToDec(\"FFFFFFFF\")", "INT -1"},
        {"hexToDec(decToHex(-12345))", "INT -12345"},
        {"octToDec(\"37777777777\")", "INT -1"},
        {"octToDec(decToOct(-2147483647 - 1))", "INT -2147483648"},
        {"hexToDec(\"100000000\")", "INT 2147483647"},
        {"hexToDec(\"FFFFFFFFFFFFFFFFFFFF\")", "INT 2147483647"},
        {"hexToDec(\"-80000001\")", "INT -2147483648"},
        {"octToDec(\"77777777777777777777777\")", "INT 2147483647"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.text).value, c.value) << c.text;
}

TEST_F(BitFunctions, WidthAboveTheLimitGivesNullWithAWarning) {
    const Outcome wide = run("decToOct(1, 65535)");
    EXPECT_EQ(wide.value.size(), std::string("STRING ").size() + 65535);
    const Outcome huge = run("decToHex(1, 2147483647)");
    EXPECT_EQ(huge.value, "null");
    EXPECT_EQ(huge.output,
              "Expression Warning: Field width out of range in function decToHex(1, 2147483647)\n");
}

TEST_F(BitFunctions, TypeErrors) {
    EXPECT_NE(run("bitAND(12.5, 10)").value.find("Argument Type Mismatch for arg(0)"),
              std::string::npos);
    EXPECT_NE(run("bitAND(12, 10.5)").value.find("Argument Type Mismatch for arg(1)"),
              std::string::npos);
    EXPECT_NE(run("hexToDec(255)").value.find("Expect STRING, not INT"), std::string::npos);
    EXPECT_NE(run("decToHex(255, 2.5)").value.find("Argument Type Mismatch for arg(1)"),
              std::string::npos);
}
