// Null tests, typed nulls, null replacement and the environment reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/functionnode.h"
#include "formula/systemfunctions.h"
#include "formulatest.h"

using ftest::show;

namespace {
class SystemFunctions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CvExpFunctionTable table;
        setenv("TELVORA_TEST_SET", "value", 1);
        setenv("TELVORA_TEST_EMPTY", "", 1);
        setenv("DBPASSWD", "hidden", 1);
        setenv("my_secret_key", "hidden", 1);
        setenv("APP_PASSWORD", "hidden", 1);
        unsetenv("TELVORA_TEST_UNSET");
    }
};

// Evaluated on no object through the root, since nullValue is never folded.
std::string answer(const char* text) {
    CvExpression e(text);
    if (!e.isValid()) return e.errorString().data();
    return show(e.root()->evaluate(nullptr, nullptr));
}
}  // namespace

TEST_F(SystemFunctions, Values) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"isNull(nullInt())", "INT 1"},
        {"isNull(0)", "INT 0"},
        {"isNotNull(nullString())", "INT 0"},
        {"ISNULL(\"\")", "INT 0"},
        {"isNotNull(0)", "INT 1"},
        {"nullValue(3, 1.5)", "DOUBLE 3.0"},
        {"nullValue(nullInt(), 1.5)", "DOUBLE 1.5"},
        {"nullValue(nullInt(), nullFloat())", "null"},
        {"nullValue(nullString(), \"x\")", "STRING x"},
        {"nullValue(nullInt(), 7)", "INT 7"},
        {"nullFloat()", "null"},
        {"nullDate()", "null"},
        {"getenv(\"TELVORA_TEST_SET\")", "STRING value"},
        {"getenv(\"TELVORA_TEST_SET\", \"d\")", "STRING value"},
        {"getenv(\"TELVORA_TEST_EMPTY\", \"d\")", "STRING "},
        {"getenv(\"TELVORA_TEST_UNSET\")", "null"},
        {"getenv(\"TELVORA_TEST_UNSET\", \"d\")", "STRING d"},
        {"getenv(nullString(), \"d\")", "null"},
        {"getenv(\"TELVORA_TEST_UNSET\", nullString())", "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.text), c.value) << c.text;
}

// Names that suggest a credential read as undefined, whatever their case.
TEST_F(SystemFunctions, GetenvHidesCredentials) {
    EXPECT_EQ(answer("getenv(\"DBPASSWD\")"), "null");
    EXPECT_EQ(answer("getenv(\"DBPASSWD\", \"d\")"), "STRING d");
    EXPECT_EQ(answer("getenv(\"my_secret_key\")"), "null");
    EXPECT_EQ(answer("getenv(\"APP_PASSWORD\")"), "null");
    EXPECT_FALSE(CvExpGetEnvFunctionNode::isHiddenName("TELVORA_TEST_SET"));
}

TEST_F(SystemFunctions, TypesAndErrors) {
    EXPECT_EQ(CvExpression("nullFloat()").returnType(), DOUBLE);
    EXPECT_EQ(CvExpression("nullValue(1, 2.0)").returnType(), DOUBLE);
    EXPECT_EQ(CvExpression("nullValue(\"a\", \"b\")").returnType(), STRING);
    EXPECT_EQ(answer("nullValue(\"a\", 1)"),
              "Argument Type Mismatch: Function nullValue(). Both arguments must return the same "
              "type, not STRING and INT.\nnullValue(\"a\", 1)");
    EXPECT_NE(answer("getenv(1)").find("Argument Type Mismatch for arg(0) in function getenv()"),
              std::string::npos);
    EXPECT_EQ(answer("isNull(1, 2)"),
              "Invalid number of arguments for function isNull(). Expected 1 argument, not 2.\n"
              "isNull(1, 2)");
}

// nullValue is evaluated at every call, never folded; the null tests fold constants.
TEST_F(SystemFunctions, FoldingAndProtection) {
    CvExpression replaced("nullValue(1, 2)");
    EXPECT_FALSE(replaced.root()->isConstant());
    EXPECT_EQ(show(replaced.root()->evaluate(nullptr, nullptr)), "INT 1");
    CvExpression tested("isNull(1)");
    EXPECT_TRUE(tested.root()->isConstant());
}

namespace {
class RunClock : public ftest::FixedTime {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
};
}  // namespace

// One state fixes the date and time for the whole run, across midnight too.
TEST_F(RunClock, SysdateAndSystimeStayFixedPerState) {
    CvExpState state;
    CvExpression date("sysdate()");
    CvExpression time("systime()");
    EXPECT_FALSE(date.isConstant());
    date.root()->initialiseRun(&state);
    ftest::micros() += int64_t(86400) * 1000000;  // the next day
    time.root()->initialiseRun(&state);
    const std::string day = show(date.root()->evaluate(nullptr, &state));
    EXPECT_EQ(day, show(ftest::Dt(2004, 3, 7)));
    EXPECT_EQ(show(time.root()->evaluate(nullptr, &state)), show(ftest::Tm(2004, 3, 8, 14, 5, 9)));
    // Without a state the clock is read at every call.
    EXPECT_EQ(show(date.root()->evaluate(nullptr, nullptr)), show(ftest::Dt(2004, 3, 8)));
    // A fresh state takes a fresh date.
    CvExpState next;
    date.root()->initialiseRun(&next);
    EXPECT_EQ(show(date.root()->evaluate(nullptr, &next)), show(ftest::Dt(2004, 3, 8)));
}
