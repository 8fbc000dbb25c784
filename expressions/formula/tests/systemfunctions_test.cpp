// Null tests, typed nulls, null replacement and the environment reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/functionnode.h"
#include "formulatest.h"
#include "functions/systemfunctions.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"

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

// Compiled as a client's text, getenv reads only the allow-listed names, also when it is
// evaluated (folded or not) after the scope ended and in a copy; the system's text reads all.
TEST_F(SystemFunctions, GetenvInAClientTextReadsOnlyAllowListedNames) {
    setenv("SERVICE_API_TOKEN", "token", 1);
    setenv("CV_CLIENT_GETENV_NAMES", "TELVORA_TEST_EMPTY, DBPASSWD,TELVORA_TEST_SET", 1);
    auto client = [](const char* text) {
        std::unique_ptr<CvExpression> compiled;
        {
            CvExpClientTextScope scope;
            EXPECT_TRUE(CvExpClientTextScope::active());
            compiled = std::make_unique<CvExpression>(text);
        }
        return show(compiled->root()->evaluate(nullptr, nullptr));
    };
    const struct {
        const char* text;
        const char* client;
        const char* system;
    } cases[] = {
        {"getenv(\"SERVICE_API_TOKEN\")", "null", "STRING token"},
        {"getenv(\"SERVICE_API_TOKEN\", \"d\")", "STRING d", "STRING token"},
        {"getenv(nullValue(\"SERVICE_API_TOKEN\", \"x\"))", "null", "STRING token"},
        {"getenv(\"TELVORA_TEST_SET\")", "STRING value", "STRING value"},
        {"getenv(nullValue(\"TELVORA_TEST_SET\", \"x\"))", "STRING value", "STRING value"},
        {"getenv(\"TELVORA_TEST_EMPTY\", \"d\")", "STRING ", "STRING "},
        {"getenv(\"TELVORA_TEST\")", "null", "null"},
        {"getenv(\"DBPASSWD\")", "null", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client(c.text), c.client) << c.text;
        EXPECT_EQ(answer(c.text), c.system) << c.text;
    }
    EXPECT_FALSE(CvExpClientTextScope::active());
    // A copy of a client's expression is a client's too.
    std::unique_ptr<CvExpression> compiled;
    {
        CvExpClientTextScope scope;
        compiled = std::make_unique<CvExpression>("getenv(nullValue(\"SERVICE_API_TOKEN\", \"x\"))");
    }
    CvExpression copy(*compiled);
    EXPECT_EQ(show(copy.root()->evaluate(nullptr, nullptr)), "null");
    unsetenv("CV_CLIENT_GETENV_NAMES");
    EXPECT_EQ(client("getenv(\"TELVORA_TEST_SET\", \"d\")"), "STRING d");
    unsetenv("SERVICE_API_TOKEN");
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
    clock.advance(86400);  // the next day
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

namespace {
// Parameters come from the state's set, or from the process's current set without one.
class ParameterAsString : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
    void SetUp() override {
        set_.setParameterFromString("Report.Title", "Busy hour", 0, 1);
        GlobalCurrentConfig = &current_;
        current_.setParameterFromString("Report.Title", "from the current set", 0, 1);
    }
    void TearDown() override { GlobalCurrentConfig = nullptr; }

    // Initialised and evaluated with `state`.
    static std::string run(CvExpression& e, CvExpState* state) {
        e.root()->initialiseRun(state);
        return show(e.root()->evaluate(nullptr, state));
    }

    CVConfiguration set_{RWEString("test")};
    CVConfiguration current_{RWEString("current")};
};
}  // namespace

TEST_F(ParameterAsString, LookupAndDefaults) {
    struct Case {
        const char* text;
        const char* withState;
        const char* withoutState;
    } cases[] = {
        {"parameterAsString(\"Report.Title\")", "STRING Busy hour", "STRING from the current set"},
        {"parameterAsString(\"Report.Title\", \"d\")", "STRING Busy hour",
         "STRING from the current set"},
        {"parameterAsString(\"No.Such\")", "null", "null"},
        {"parameterAsString(\"No.Such\", \"d\")", "STRING d", "STRING d"},
        {"parameterAsString(\"No.Such\", nullString())", "null", "null"},
        {"parameterAsString(nullString(), \"d\")", "STRING d", "STRING d"},
        {"parameterAsString(\"No.\" + \"Such\", \"d\" + \"e\")", "STRING de", "STRING de"},
    };
    for (const auto& c : cases) {
        CvExpression e(c.text);
        ASSERT_TRUE(e.isValid()) << c.text << ": " << e.errorString().data();
        CvExpState state(&set_);
        EXPECT_EQ(run(e, &state), c.withState) << c.text;
        EXPECT_EQ(run(e, nullptr), c.withoutState) << c.text;
    }
    // Names that suggest a credential read as undefined, whatever their case.
    set_.setParameterFromString("Db.Password", "hunter2", 0, 1);
    current_.setParameterFromString("Db.Password", "hunter2", 0, 1);
    for (const char* text : {"parameterAsString(\"Db.Password\")",
                             "parameterAsString(\"db.\" + \"password\")"}) {
        CvExpression e(text);
        CvExpState state(&set_);
        EXPECT_EQ(run(e, &state), "null") << text;
        EXPECT_EQ(run(e, nullptr), "null") << text;
    }
    CvExpression hiddenWithDefault("parameterAsString(\"Db.Password\", \"d\")");
    CvExpState state(&set_);
    EXPECT_EQ(run(hiddenWithDefault, &state), "STRING d");
    CvExpression bad("parameterAsString(1)");
    EXPECT_FALSE(bad.isValid());
    EXPECT_STREQ(bad.errorString().data(),
                 "Argument Type Mismatch for arg(0) in function parameterAsString(). Expect "
                 "STRING, not INT.\nparameterAsString(1)");
}

// A constant name is read once per run: the first default registered under a name serves
// every call of that run, and a changed parameter shows only in a new run.
TEST_F(ParameterAsString, FixedPerRun) {
    CvExpState state(&set_);
    CvExpression first("parameterAsString(\"No.Such\", \"first\")");
    CvExpression second("parameterAsString(\"No.Such\", \"second\")");
    EXPECT_EQ(run(first, &state), "STRING first");
    EXPECT_EQ(run(second, &state), "STRING first");

    CvExpression title("parameterAsString(\"Report.Title\")");
    EXPECT_EQ(run(title, &state), "STRING Busy hour");
    set_.setParameterFromString("Report.Title", "changed", 0, 0);
    EXPECT_EQ(show(title.root()->evaluate(nullptr, &state)), "STRING Busy hour");
    state.reset();
    EXPECT_EQ(run(title, &state), "STRING changed");
}

// A parameter named like the run clock's item reads the parameter, not the clock.
TEST_F(ParameterAsString, SharesNoItemWithTheClock) {
    set_.setParameterFromString("SYSDATE", "a parameter", 0, 1);
    CvExpState state(&set_);
    CvExpression date("sysdate()");
    date.root()->initialiseRun(&state);
    CvExpression p("parameterAsString(\"SYSDATE\")");
    EXPECT_EQ(run(p, &state), "STRING a parameter");
    EXPECT_EQ(date.root()->evaluate(nullptr, &state).typeAsString(), RWEString("DATE"));
}
