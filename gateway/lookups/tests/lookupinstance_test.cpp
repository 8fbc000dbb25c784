// Lookup instances: the threshold rule, match keys by value types, the details and their
// refusals, a definition that does not build, and the build and load made once.
#include "lookups/lookupinstance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formula/functionnode.h"
#include "formula/literals.h"
#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "lookups/lookupdef.h"
#include "lookuptest.h"
#include "testing/capture.h"
#include "testing/thrown.h"

namespace {

CvValue intValue(int i) {
    return CvValue(new CvExpIntAttr(i));
}
CvValue textValue(const char* s) {
    return CvValue(new CvExpStringAttr(RWEString(s)));
}
CvValue doubleValue(double d) {
    return CvValue(new CvExpDoubleAttr(d));
}

std::string text(const CvValue& v) {
    return v.isEmpty() ? "(empty)" : std::string(v.getString().data());
}

// One definition and its instance.
struct Table {
    explicit Table(const std::string& definitionText, int timeout = 0) : def("tab") {
        def.definitionText(RWEString(definitionText.c_str()));
        def.timeout(timeout);
        handle = def.createLookupInstance();
        instance = dynamic_cast<CvGatewayLookupInstanceBody*>(handle.get());
    }
    CvGatewayLookupDef def;
    SmartPtr<CvLookupInstanceBody> handle;
    CvGatewayLookupInstanceBody* instance = nullptr;
};

TEST(LookupInstance, ThresholdAnswersTheLastKeyNotAbove) {
    Table t(lktest::thresholdTable());
    ASSERT_NE(t.instance, nullptr);
    EXPECT_EQ(t.instance->gateway(), nullptr);  // nothing is built before it is needed
    AttributeType type = INT;
    std::unique_ptr<CvLookupDetails> levels(t.instance->getThresholdDetails("LEVELS", "k", "r", &type));
    std::unique_ptr<CvLookupDetails> unsorted(
        t.instance->getThresholdDetails("UNSORTED", "k", "r", &type));
    std::unique_ptr<CvLookupDetails> empty(t.instance->getThresholdDetails("EMPTY", "k", "r", &type));
    std::unique_ptr<CvLookupDetails> gapped(t.instance->getThresholdDetails("GAPPED", "k", "r", &type));
    EXPECT_NE(t.instance->gateway(), nullptr);

    // A null value answers empty before anything is loaded.
    lktest::Host host;
    Filterable nullObject = host.add({});
    CvValue null(host.package.column("v")->value(nullObject));
    ASSERT_TRUE(null.body() && null.isNull());
    EXPECT_TRUE(t.instance->thresholdLookup(levels.get(), null).isEmpty());
    CvValue none;
    EXPECT_TRUE(t.instance->thresholdLookup(levels.get(), none).isEmpty());
    EXPECT_TRUE(t.instance->thresholdLookup(nullptr, null).isEmpty());
    EXPECT_EQ(t.instance->loaded(), 0);

    const struct {
        CvLookupDetails* details;
        int value;
        const char* answer;
    } cases[] = {{levels.get(), 15, "B"},   {levels.get(), 10, "B"},  {levels.get(), -5, "A"},
                 {levels.get(), 25, "C"},   {levels.get(), 20, "C"},  {levels.get(), 0, "A"},
                 {unsorted.get(), 15, "A"}, {unsorted.get(), 25, "B"}, {empty.get(), 5, "(empty)"},
                 {gapped.get(), -5, "A"},   {gapped.get(), 5, "A"},   {gapped.get(), 15, "B"},
                 {gapped.get(), 25, "C"}};
    for (const auto& c : cases) {
        CvValue v = intValue(c.value);
        const CvValue answer = t.instance->thresholdLookup(c.details, v);
        EXPECT_EQ(text(answer), c.answer) << c.value;
        if (!answer.isEmpty()) {
            EXPECT_EQ(answer.type(), STRING);
        }
    }
    EXPECT_EQ(t.instance->loaded(), 1);

    CvGatewayThresholdLookupDetails partial(nullptr, nullptr, nullptr);
    CvValue v = intValue(1);
    EXPECT_EQ(tvtest::messageOf([&] { t.instance->thresholdLookup(&partial, v); }),
              "Package is not specified.");
    partial.package = t.instance->gateway()->findPackage("LEVELS");
    EXPECT_EQ(tvtest::messageOf([&] { t.instance->thresholdLookup(&partial, v); }),
              "Key column is not specified.");
    partial.keyColumn = partial.package->column("k");
    EXPECT_EQ(tvtest::messageOf([&] { t.instance->thresholdLookup(&partial, v); }),
              "Result column is not specified.");
}

TEST(LookupInstance, MatchKeysFollowTheValueTypes) {
    Table t(lktest::matchTable());
    const struct {
        std::vector<CvValue> values;
        CvKey::Kind kind;
        bool compound;
    } keys[] = {{{intValue(2)}, CvKey::IntKind, false},
                {{doubleValue(2.5)}, CvKey::DoubleKind, false},
                {{textValue("x")}, CvKey::StringKind, false},
                {{intValue(1), intValue(2)}, CvKey::DualIntKind, false},
                {{intValue(1), textValue("y")}, CvKey::StringKind, true},
                {{intValue(1), intValue(2), intValue(3)}, CvKey::StringKind, true}};
    for (const auto& c : keys) {
        CvValueList list;
        for (const CvValue& v : c.values) list.add(v);
        std::unique_ptr<CvKey> key(t.instance->createKey(list));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->kind(), c.kind);
        EXPECT_EQ(dynamic_cast<CvCompoundKey*>(key.get()) != nullptr, c.compound);
        EXPECT_EQ(key->object, nullptr);
    }
    CvValue date = CvExpFunctionNode::createAttr(DATE);
    const std::string refused = tvtest::messageOf([&] { delete t.instance->createSingleKey(date); });
    EXPECT_EQ(refused.rfind("value type not supported: ", 0), 0u) << refused;

    std::unique_ptr<CvLookupDetails> byId(t.instance->getMatchDetails("CELLS", "byId", "name", nullptr));
    std::unique_ptr<CvLookupDetails> byAB(t.instance->getMatchDetails("PAIRS", "byAB", "label", nullptr));
    std::unique_ptr<CvLookupDetails> byAS(t.instance->getMatchDetails("MIXED", "byAS", "label", nullptr));
    std::unique_ptr<CvLookupDetails> byName(t.instance->getMatchDetails("CELLS", "byName", "id", nullptr));
    const struct {
        CvLookupDetails* details;
        std::vector<CvValue> values;
        const char* answer;
    } cases[] = {{byId.get(), {intValue(1)}, "north"},
                 {byId.get(), {intValue(3)}, "east"},
                 {byId.get(), {intValue(9)}, "(empty)"},
                 {byId.get(), {date}, "(empty)"},
                 {byAB.get(), {intValue(1), intValue(2)}, "one-two"},
                 {byAB.get(), {intValue(2), intValue(1)}, "two-one"},
                 {byAS.get(), {intValue(1), textValue("y")}, "one-y"},
                 {byAS.get(), {intValue(2), textValue("y")}, "(empty)"},
                 {byName.get(), {textValue("south")}, "2"},
                 {nullptr, {intValue(1)}, "(empty)"}};
    lktest::TraceOn on("CV_LOOKUP_INSTANCE_TRACE");
    tvtest::CaptureStderr trace;
    for (const auto& c : cases) {
        CvValueList list;
        for (const CvValue& v : c.values) list.add(v);
        EXPECT_EQ(text(t.instance->matchLookup(c.details, list)), c.answer);
    }
    // The swallowed failure of the DATE key shows in the trace.
    EXPECT_NE(trace.take().find("value type not supported: "), std::string::npos);

    CvGatewayMatchLookupDetails noIndex(nullptr, nullptr);
    CvValueList one;
    one.add(intValue(1));
    EXPECT_EQ(tvtest::messageOf([&] { t.instance->matchLookup(&noIndex, one); }),
              "Package index cannot be found.");
}

TEST(LookupInstance, DetailsRefusals) {
    Table t(lktest::matchTable());
    auto match = [&](const char* package, const char* index, const char* result,
                     std::vector<AttributeType> types) {
        RWTValOrderedVector<AttributeType> list;
        for (AttributeType a : types) list.append(a);
        return tvtest::messageOf(
            [&] { delete t.instance->getMatchDetails(package, index, result, &list); });
    };
    auto threshold = [&](const char* package, const char* key, const char* result,
                         AttributeType type) {
        return tvtest::messageOf(
            [&] { delete t.instance->getThresholdDetails(package, key, result, &type); });
    };
    EXPECT_EQ(match("CELLS", "byId", "name", {INT, INT}), "Invalid number of values in value list");
    EXPECT_EQ(match("CELLS", "byId", "name", {}), "Invalid number of values in value list");
    EXPECT_EQ(match("CELLS", "byName", "id", {INT}),
              "Key argument's attribute type does not much the index. \n"
              "index column name: name, index column attribute type: 7");
    EXPECT_EQ(match("PAIRS", "byAB", "label", {INT, STRING}),
              "Key argument's attribute type does not much the index. \n"
              "index column name: b, index column attribute type: 1");
    EXPECT_EQ(match("NOPE", "byId", "name", {INT}), "Cannot find package: NOPE");
    EXPECT_EQ(match("cells", "byId", "name", {INT}), "Cannot find package: cells");
    EXPECT_EQ(match("CELLS", "nope", "name", {INT}), "Invalid package index: nope");
    EXPECT_EQ(match("CELLS", "byId", "nope", {INT}), "Invalid column name: nope");
    EXPECT_EQ(match("CELLS", "byId", "name", {INT}), "(no exception)");
    EXPECT_EQ(threshold("NOPE", "id", "name", INT), "Cannot find package: NOPE");
    EXPECT_EQ(threshold("CELLS", "nope", "name", INT), "Cannot find key column: nope");
    EXPECT_EQ(threshold("CELLS", "id", "name", STRING),
              "Key argument's attribute type does not much the index. \n"
              "index column name: id, index column attribute type: 1");
    EXPECT_EQ(threshold("CELLS", "id", "nope", INT), "Cannot find result column: nope");
    EXPECT_EQ(tvtest::messageOf([&] { t.instance->getResultType("CELLS", "nope"); }),
              "Cannot find result column: nope");
    EXPECT_EQ(t.instance->getResultType("CELLS", "name"), STRING);
    EXPECT_EQ(t.instance->getResultType("CELLS", "id"), INT);
}

TEST(LookupInstance, DefinitionThatDoesNotBuild) {
    Table t("<RESPONSE><DATASET><SCHEMA><CLASS Name=\"CELLS\"><DATAMEMBER Name=\"id\" Type=\"NOSUCH\"/>"
            "</CLASS></SCHEMA></DATASET></RESPONSE>");
    tvtest::CaptureStderr errors;
    EXPECT_EQ(tvtest::messageOf([&] { t.instance->getResultType("CELLS", "id"); }),
              "Cannot find package: CELLS");
    const std::string first = errors.take();
    EXPECT_EQ(first.rfind("Failed testing gateway. WHY: ", 0), 0u) << first;
    // The gateway was made before the document failed: it is not built again.
    EXPECT_EQ(tvtest::messageOf([&] { t.instance->getResultType("CELLS", "id"); }),
              "Cannot find package: CELLS");
    EXPECT_EQ(errors.take(), "");

    Table junk("not a document");
    EXPECT_EQ(tvtest::messageOf([&] { junk.instance->getResultType("CELLS", "id"); }),
              "Cannot find package: CELLS");
    EXPECT_NE(errors.take().find("Failed testing gateway. WHY: "), std::string::npos);
    EXPECT_EQ(tvtest::messageOf([&] { junk.instance->load(); }), "(no exception)");
}

TEST(LookupInstance, LoadedOnceAndTraced) {
    Table t(lktest::matchTable());
    EXPECT_EQ(tvtest::messageOf([&] { t.instance->load(); }),
              "Gateway loader is not created. Check lookupDetail.");
    EXPECT_EQ(t.instance->loaded(), 0);
    std::unique_ptr<CvLookupDetails> byId(t.instance->getMatchDetails("CELLS", "byId", "name", nullptr));
    lktest::TraceOn on("CV_LOOKUP_INSTANCE_TRACE");
    tvtest::CaptureStderr trace;
    CvValueList key;
    key.add(intValue(2));
    EXPECT_EQ(text(t.instance->matchLookup(byId.get(), key)), "south");
    std::string lines = trace.take();
    EXPECT_NE(lines.find("def name: tab, instance data already loaded: 0"), std::string::npos);
    EXPECT_NE(lines.find("def name: tab, loading instance data"), std::string::npos);
    EXPECT_EQ(text(t.instance->matchLookup(byId.get(), key)), "south");
    lines = trace.take();
    EXPECT_NE(lines.find("def name: tab, instance data already loaded: 1"), std::string::npos);
    EXPECT_EQ(lines.find("loading instance data"), std::string::npos);
    // A second load reads nothing twice.
    t.instance->load();
    EXPECT_EQ(t.instance->gateway()->findPackage("CELLS")->nFilterables(), 3);
    EXPECT_EQ(t.instance->getDefName(), "tab");
}

}  // namespace
