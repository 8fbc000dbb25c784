// The lookup functions in compiled expressions: answers over a host package's objects,
// the pre-evaluation failures, binding without a state, copies that start unbound, and
// the registration.
#include "lookups/lookupfunctions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formula/expression.h"
#include "lookups/lookupcontext.h"
#include "lookups/lookupdefloader.h"
#include "lookups/lookupinstance.h"
#include "lookups/lookupmanager.h"
#include "lookuptest.h"
#include "testing/capture.h"

namespace {

std::string text(const CvValue& v) {
    return v.isEmpty() ? "(empty)" : std::string(v.getString().data());
}

class LookupFunctions : public ::testing::Test {
  protected:
    void SetUp() override {
        lktest::registerFunctions();
        CvGatewayLookupDefLoader loader(&manager);
        loader.loadFromString("cellTab", lktest::matchTable().c_str(), 0);
        loader.loadFromString("thrTab", lktest::thresholdTable().c_str(), 0);
        loader.loadFromString("broken", "<RESPONSE><DATASET>", 0);
    }
    CvLookupManager manager;
    lktest::Host host;
};

TEST_F(LookupFunctions, MatchAnswersEachObject) {
    std::vector<Filterable> objects = {host.add({{"id", "3"}}), host.add({{"id", "1"}}),
                                       host.add({{"id", "2"}}), host.add({{"id", "7"}}),
                                       host.add({})};
    CvExpLookupState state(manager.createLookupContext());
    CvExpression e("matchLookup(\"CELLS@cellTab\", \"byId\", \"name\", id)", nullptr, &host.package,
                   nullptr, 0, nullptr, nullptr, &state);
    ASSERT_TRUE(e.isValid()) << e.errorString();
    EXPECT_EQ(e.returnType(), STRING);
    std::vector<std::string> answers;
    for (Filterable& f : objects) answers.push_back(text(e.evaluate(&f, &state)));
    EXPECT_EQ(answers, (std::vector<std::string>{"east", "north", "south", "(empty)", "(empty)"}));

    // Two and mixed keys, and the result column's type as the expression's type.
    Filterable pair = host.add({{"id", "1"}, {"v", "2"}, {"s", "y"}});
    const struct {
        const char* text;
        const char* answer;
        AttributeType type;
    } cases[] = {
        {"matchLookup(\"PAIRS@cellTab\", \"byAB\", \"label\", id, v)", "one-two", STRING},
        {"matchLookup(\"MIXED@cellTab\", \"byAS\", \"label\", id, s)", "one-y", STRING},
        {"matchLookup(\"CELLS@cellTab\", \"byName\", \"id\", \"south\") + 40", "42", INT},
        {"matchLookup(\"PAIRS@cellTab\", \"byAB\", \"label\", v, id)", "two-one", STRING},
    };
    for (const auto& c : cases) {
        CvExpression x(c.text, nullptr, &host.package, nullptr, 0, nullptr, nullptr, &state);
        ASSERT_TRUE(x.isValid()) << c.text << ": " << x.errorString();
        EXPECT_EQ(x.returnType(), c.type) << c.text;
        EXPECT_EQ(text(x.evaluate(&pair, &state)), c.answer) << c.text;
    }
}

TEST_F(LookupFunctions, ThresholdAnswersAndNullArgument) {
    CvExpLookupState state(manager.createLookupContext());
    CvExpression e("thresholdLookup(\"LEVELS@thrTab\", \"k\", \"r\", v)", nullptr, &host.package,
                   nullptr, 0, nullptr, nullptr, &state);
    ASSERT_TRUE(e.isValid()) << e.errorString();
    EXPECT_EQ(e.returnType(), STRING);
    SmartPtr<CvLookupInstanceBody> instance = manager.getLookupInstance("thrTab");

    // A null argument answers empty without loading the table.
    Filterable null = host.add({});
    EXPECT_EQ(text(e.evaluate(&null, &state)), "(empty)");
    EXPECT_EQ(instance->loaded(), 0);

    std::vector<std::string> answers;
    for (const char* v : {"15", "10", "-5", "25", "20"}) {
        Filterable f = host.add({{"v", v}});
        answers.push_back(text(e.evaluate(&f, &state)));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"B", "B", "A", "C", "C"}));
    EXPECT_EQ(instance->loaded(), 1);
}

TEST_F(LookupFunctions, PreevaluationFailures) {
    CvExpLookupState state(manager.createLookupContext());
    CvExpState bare;
    const struct {
        const char* text;
        CvExpState* state;
        std::string error;
    } cases[] = {
        {"matchLookup(\"CELLS@cellTab\", attr, \"name\", id)", &state,
         "Function.matchLookup(), Argument is not literal string.argument: attr"},
        {"matchLookup(\"CELLS\", \"byId\", \"name\", id)", &state,
         "Function.matchLookup(), Invalid lookup address: CELLS"},
        {"matchLookup(\"@cellTab\", \"byId\", \"name\", id)", &state,
         "Function.matchLookup(), Invalid lookup address: @cellTab"},
        {"matchLookup(\"CELLS@\", \"byId\", \"name\", id)", &state,
         "Function.matchLookup(), LookupDef does not exist. def name: "},
        {"matchLookup(\"CELLS@nothere\", \"byId\", \"name\", id)", &state,
         "Function.matchLookup(), LookupDef does not exist. def name: nothere"},
        {"matchLookup(\"CELLS@cellTab\", \"byId\", \"nope\", id)", &state,
         "Function.matchLookup(), Cannot find result column: nope"},
        {"thresholdLookup(\"LEVELS@thrTab\", \"k\", \"r\", v)", &bare,
         "Function.thresholdLookup(), CvExpLookupFunctionNode - LookupContextHolder not found"},
        {"matchLookup(\"CELLS@broken\", \"byId\", \"name\", id)", &state,
         "Function.matchLookup(), Cannot find package: CELLS"},
    };
    for (const auto& c : cases) {
        tvtest::CaptureStderr errors;
        CvExpression e(c.text, nullptr, &host.package, nullptr, 0, nullptr, nullptr, c.state);
        EXPECT_FALSE(e.isValid()) << c.text;
        EXPECT_EQ(std::string(e.errorString().data()), c.error) << c.text;
        if (std::string(c.text).find("broken") != std::string::npos) {
            EXPECT_NE(errors.take().find("Failed testing gateway. WHY: "), std::string::npos);
        }
    }

    // Argument counts.
    for (const char* t : {"thresholdLookup(\"LEVELS@thrTab\", \"k\", \"r\", v, v)",
                          "matchLookup(\"CELLS@cellTab\", \"byId\", \"name\")"}) {
        CvExpression e(t, nullptr, &host.package, nullptr, 0, nullptr, nullptr, &state);
        EXPECT_FALSE(e.isValid()) << t;
        EXPECT_EQ(std::string(e.errorString().data()).rfind("Invalid number of arguments for function ", 0),
                  0u)
            << e.errorString();
    }

    // The details refuse the keys: pre-evaluation fails and leaves the error untouched.
    RWEString error("untouched");
    CvExpression wrongKey("matchLookup(\"CELLS@cellTab\", \"byName\", \"id\", id)", nullptr,
                          &host.package, nullptr, 0, nullptr, nullptr, &state);
    EXPECT_FALSE(wrongKey.isValid());
    auto* root = dynamic_cast<CvExpMatchLookupFunctionNode*>(wrongKey.root());
    ASSERT_NE(root, nullptr);
    lktest::TraceOn on("CV_LOOKUP_FUNCTION_TRACE");
    tvtest::CaptureStderr trace;
    EXPECT_EQ(root->preeval(error, &state, &host.package, nullptr, 0), 0);
    EXPECT_EQ(std::string(error.data()), "untouched");
    EXPECT_NE(trace.take().find("Cannot get match detail. Key argument's attribute type does not "
                                "much the index. \nindex column name: name, index column "
                                "attribute type: 7"),
              std::string::npos);
}

TEST_F(LookupFunctions, UnboundWithoutStateAndCopiesStartUnbound) {
    Filterable one = host.add({{"id", "1"}});
    // Without a state: valid, unbound, empty answers, type UNKNOWN.
    CvExpression unbound("matchLookup(\"CELLS@cellTab\", \"byId\", \"name\", id)", nullptr,
                         &host.package);
    ASSERT_TRUE(unbound.isValid()) << unbound.errorString();
    EXPECT_EQ(unbound.returnType(), UNKNOWN);
    EXPECT_EQ(text(unbound.evaluate(&one, nullptr)), "(empty)");

    // Constant keys are not folded: the copy of a bound expression starts unbound and
    // answers empty until pre-evaluated again.
    CvExpLookupState state(manager.createLookupContext());
    CvExpression bound("matchLookup(\"CELLS@cellTab\", \"byId\", \"name\", 1)", nullptr,
                       &host.package, nullptr, 0, nullptr, nullptr, &state);
    ASSERT_TRUE(bound.isValid()) << bound.errorString();
    EXPECT_EQ(text(bound.evaluate(&one, &state)), "north");
    auto* node = dynamic_cast<CvExpLookupFunctionNode*>(bound.root());
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node->instance().get(), nullptr);
    EXPECT_NE(node->details(), nullptr);
    EXPECT_EQ(node->packageName(), "CELLS");
    EXPECT_EQ(node->defName(), "cellTab");
    std::unique_ptr<CvExpNode> copy(node->clone());
    auto* copied = dynamic_cast<CvExpMatchLookupFunctionNode*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->instance().get(), nullptr);
    EXPECT_EQ(copied->details(), nullptr);
    EXPECT_TRUE(copied->defName().isNull());
    EXPECT_EQ(copied->returnType(), UNKNOWN);
    EXPECT_EQ(text(copied->evaluate(&one, &state)), "(empty)");
    RWEString error;
    ASSERT_EQ(copied->preeval(error, &state, &host.package, nullptr, 0), 1) << error;
    EXPECT_EQ(text(copied->evaluate(&one, &state)), "north");
    EXPECT_EQ(node->instance().get(), copied->instance().get());
    EXPECT_EQ(node->isA(), 655);
    EXPECT_EQ(CvExpThresholdLookupFunctionNode("t").isA(), 656);
}

TEST_F(LookupFunctions, SecondRegistrationAddsNothing) {
    CvExpFunctionTableEntry* threshold = CvExpFunctionTable::findFunction("thresholdLookup");
    CvExpFunctionTableEntry* match = CvExpFunctionTable::findFunction("matchLookup");
    ASSERT_TRUE(threshold && match);
    EXPECT_EQ(std::string(threshold->group().data()), "Package");
    EXPECT_EQ(std::string(threshold->signature().data()),
              "ATTR thresholdLookUp(STRING T, STRING R, STRING K, ATTR V)");
    EXPECT_EQ(std::string(match->group().data()), "package");
    EXPECT_EQ(std::string(match->signature().data()),
              "ATTR matchLookUp(STRING T, STRING R, STRING I, ATTR K0 [, ATTR K1, ...] )");
    tvtest::CaptureStdout out;
    manager.registerLookupFunctions();
    const std::string lines = out.take();
    EXPECT_NE(lines.find("Internal Expression Error: Function already in table \"Package::thresholdLookup\""),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Internal Expression Error: Function already in table \"package::matchLookup\""),
              std::string::npos)
        << lines;
    EXPECT_EQ(CvExpFunctionTable::findFunction("matchLookup"), match);
}

}  // namespace
