// Formulas compiled against a dictionary: the paths they use, and the visitors that read
// which attributes and entity contexts they touch and which trending function they call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictmodel/contexts.h"
#include "dictmodel/tablesets.h"
#include "dictmodel/visitors.h"
#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formula/traversal.h"
#include "formula/trending.h"
#include "testing/capture.h"
#include "tracelog/trace.h"

namespace {

// Top > Sw > Bts > Cell, a table entity below Cell, hubs and a shadow of Cell, in context 3.
struct Dictionary {
    std::vector<std::unique_ptr<PREntity>> entities;
    PRContext context{nullptr, "3", "Traffic", "R"};
    PREntity* entity(const char* id, const char* name) {
        entities.push_back(std::make_unique<PREntity>(id, name, 0, "", "", "", "", "", 0));
        return entities.back().get();
    }
    PREntityContext* top = context.createEntityContext(entity("T", "Top"), nullptr);
    PREntityContext* sw = context.createEntityContext(entity("S", "Sw"), top);
    PREntityContext* bts = context.createEntityContext(entity("B", "Bts"), sw);
    PREntityContext* cell = context.createEntityContext(entity("C", "Cell"), bts);
    PREntityContext* table = nullptr;
    PREntityContext* shadow = context.createEntityContext(entity("NC", "ntsCell"), nullptr);

    Dictionary() {
        entities.push_back(std::make_unique<PRTableEntity>("CELL", "CELL"));
        table = context.createEntityContext(entities.back().get(), cell);
        PREntityContext* tae = context.createEntityContext(entity("CVTaEEntityId__", "TaE"), nullptr);
        PREntityContext* eat = context.createEntityContext(entity("CVEaTEntityId__", "EaT"), nullptr);
        PREntityContext* bh = context.createEntityContext(entity("CVBHREntityId__", "BH"), nullptr);
        context.setHubs(tae, eat, bh);
        context.buildShadows();
        add(cell, "calls", INT);
        add(cell, "drops", DOUBLE);
        add(cell, "lng", LONG);
        add(cell, "day", DATE);
        add(cell, "LocalKey", STRING);
        add(bts, "calls", INT);
        add(bts, "power", DOUBLE);
        add(sw, "load", DOUBLE);
        add(table, "col", INT);
    }
    static void add(PREntityContext* ec, const char* name, AttributeType type) {
        ec->addAttribute(name, type, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", name, CvRepository::DATABASE);
    }
};

struct Resolved {
    std::unique_ptr<TraversalSpec> spec;
    RWEString title, message;
};

Resolved resolve(PREntityContext* on, const char* path) {
    Resolved r;
    r.title = r.message = "before";  // replaced, not appended to
    r.spec.reset(on->generateSpec(path, &r.title, &r.message, 0, 0, 0));
    return r;
}

std::vector<std::string> names(const PREntityVisitor& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.nAttributes(); ++i) out.push_back(v.attribute(i)->name().data());
    return out;
}

std::vector<std::string> entities(const PREntityVisitor& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.nEntities(); ++i) out.push_back(v.entity(i)->entity()->name().data());
    return out;
}

}  // namespace

TEST(DictionaryPaths, ResolveAgainstTheDictionary) {
    Dictionary d;
    for (const char* self : {"PACKAGE()", "package(this)"}) {
        Resolved r = resolve(d.cell, self);
        ASSERT_TRUE(r.spec) << self;
        EXPECT_EQ(r.spec->startCollection(), d.cell);
        EXPECT_EQ(r.spec->fromCollection(), 1);
    }
    Resolved bts = resolve(d.cell, "Package( Bts ).calls");
    ASSERT_TRUE(bts.spec);
    EXPECT_EQ(bts.spec->endCollection(), d.bts);

    Resolved one = resolve(d.cell, "Bts.calls");
    ASSERT_TRUE(one.spec);
    EXPECT_EQ(one.spec->nAssociations(), 1);
    EXPECT_EQ(one.spec->association(0)->relationIndex(), 0);
    EXPECT_EQ(one.spec->endCollection(), d.bts);
    EXPECT_EQ(one.spec->numeric(), 1);
    EXPECT_EQ(resolve(d.cell, "drops").spec->numeric(), 1);
    EXPECT_EQ(resolve(d.cell, "lng").spec->numeric(), 0);
    EXPECT_EQ(resolve(d.cell, "day").spec->numeric(), 0);

    EXPECT_EQ(resolve(d.sw, "Bts.Cell.calls").spec->isMultiple(), 1);
    EXPECT_EQ(resolve(d.bts, "Cell.CELL.col").spec->isMultiple(), 1);  // Cell is an ordinary child
    EXPECT_EQ(resolve(d.cell, "CELL.col").spec->isMultiple(), 0);        // the table entity is single
    EXPECT_EQ(d.cell->attrExists("TSTAMP"), 1);

    const struct {
        const char *path, *title, *message;
    } errors[] = {
        {"", "Syntax Error", "Empty attribute or relation name"},
        {"PACKAGES(Bts)", "Attribute Spec Invalid", "PACKAGES(Bts) is not a valid attribute of Cell"},
        {"PACKAGES(Bts).calls", "Relation traversal failure", "No such relation PACKAGES(Bts) for Package Cell"},
        {"Nope.x", "Relation traversal failure", "No such relation Nope for Package Cell"},
        {"PACKAGE(Zz).x", "No Such Package", "Package \"Zz\" does not exist"},
        {"Bts[nothing > 1].calls", "Invalid Filter", ""},
        {"Bts[nothing > 1]", "Invalid Filter", "Invalid filter [nothing > 1] for Package Cell"},
    };
    for (const auto& e : errors) {
        Resolved r = resolve(d.cell, e.path);
        EXPECT_FALSE(r.spec) << e.path;
        EXPECT_EQ(r.title, e.title) << e.path;
        if (*e.message) {
            EXPECT_EQ(r.message, e.message) << e.path;
        }
    }
    // Inside a path the filter's own message follows.
    Resolved bad = resolve(d.cell, "Bts[nothing > 1].calls");
    EXPECT_EQ(bad.message.index("Invalid filter [nothing > 1] for Package Cell ("), 0u) << bad.message;
}

TEST(DictionaryPaths, FormulasCompileAndReportWhatTheyUse) {
    Dictionary d;
    CvExpression sum("Bts.calls + drops", nullptr, d.cell);
    ASSERT_TRUE(sum.isValid()) << sum.errorString();
    EXPECT_TRUE(sum.returnType() == INT || sum.returnType() == DOUBLE);
    RWOrdered used;
    sum.collectionsUsed(used);
    std::vector<std::string> usedNames;
    for (RWCollectable* c : used.items()) usedNames.push_back(static_cast<PREntityContext*>(c)->entity()->name().data());
    std::sort(usedNames.begin(), usedNames.end());
    EXPECT_EQ(usedNames, (std::vector<std::string>{"Bts", "Cell"}));

    CvExpression filtered("sum(PACKAGE(Bts)[calls > 3].calls)", nullptr, d.cell);
    EXPECT_TRUE(filtered.isValid()) << filtered.errorString();
    Resolved package = resolve(d.cell, "PACKAGE(Bts)[calls > 3].calls");
    ASSERT_TRUE(package.spec);
    EXPECT_NE(package.spec->filter(), nullptr);
    EXPECT_EQ(package.spec->isMultiple(), 1);

    CvExpression broken("Bts[calls >].calls", nullptr, d.cell);
    EXPECT_FALSE(broken.isValid());
    EXPECT_NE(broken.errorString().index("Invalid"), RW_NPOS) << broken.errorString();

    // Many threads compile against one dictionary at once (first uses of shared state).
    std::vector<std::thread> threads;
    std::atomic<int> valid{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                CvExpression e("PACKAGE(Bts)[calls > 1].power + Bts.Sw.load", nullptr, d.cell);
                valid += e.isValid();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(valid, 80);
}

TEST(EntityVisitor, CollectsAttributesAndEntityContexts) {
    Dictionary d;
    CvExpression e("Bts.calls + drops + LocalKey + drops", nullptr, d.cell);
    ASSERT_TRUE(e.isValid()) << e.errorString();
    PREntityVisitor v;
    e.traverse(v);
    EXPECT_EQ(names(v), (std::vector<std::string>{"calls", "drops"}));
    std::vector<std::string> seen = entities(v);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Bts", "Cell"}));
    ASSERT_NE(v.highestEntity(), nullptr);
    EXPECT_EQ(v.highestEntity(), d.bts);

    CvExpression viaTable("CELL.col * 2", nullptr, d.cell);
    ASSERT_TRUE(viaTable.isValid()) << viaTable.errorString();
    PREntityVisitor t;
    viaTable.traverse(t);
    EXPECT_EQ(entities(t), std::vector<std::string>{"Cell"});

    CvExpression constant("1 + 2", nullptr, d.cell);
    PREntityVisitor none;
    constant.traverse(none);
    EXPECT_EQ(none.nAttributes(), 0);
    EXPECT_EQ(none.nEntities(), 0);
    EXPECT_EQ(none.highestEntity(), nullptr);
}

namespace {

// Two trending function kinds for the tests, and the base kind, each with its own key.
template <RWClassID Kind>
class Trend : public CvExpTrendingFunctionNode {
  public:
    Trend(const char* key, const char* fingerprintKey) : CvExpTrendingFunctionNode(key, 1, 0, DOUBLE) {
        CvExpFunctionFingerprint f(fingerprintKey);
        setFunctionFingerprint(f);
    }
    RWClassID isA() const override { return Kind; }
    CvExpNode* clone() const override { return new Trend(*this); }
};

class TrendingFunctions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CvExpFunctionTable table;
        CvExpFunctionTable::add(a = new Trend<676>("trendA", "keyA"), "Test", "trendA(x)", "");
        CvExpFunctionTable::add(b = new Trend<677>("trendB", "keyB"), "Test", "trendB(x)", "");
        CvExpFunctionTable::add(base = new Trend<675>("trendBase", "keyBase"), "Test", "trendBase(x)", "");
    }
    static void TearDownTestSuite() {
        CvExpFunctionTable::deRegister("trendA", a);
        CvExpFunctionTable::deRegister("trendB", b);
        CvExpFunctionTable::deRegister("trendBase", base);
    }
    static CvExpFunctionNode *a, *b, *base;
};
CvExpFunctionNode *TrendingFunctions::a, *TrendingFunctions::b, *TrendingFunctions::base;

}  // namespace

TEST_F(TrendingFunctions, TheLastTrendingFunctionsFingerprintIsKept) {
    Dictionary d;
    CvExpression both("trendA(calls) + trendB(drops)", nullptr, d.cell);
    ASSERT_TRUE(both.isValid()) << both.errorString();
    CvEnvironment development("CV_DEVELOPMENT");
    development.putEnv("1");
    tvtest::CaptureStderr err;
    PRTrendingUDCVisitor v;
    both.traverse(v);
    EXPECT_EQ(v.found, 1);
    EXPECT_EQ(v.fingerprint.key(), "keyB");
    EXPECT_NE(err.text().find("PRTrendingUDCVisitor::visiting"), std::string::npos);
    EXPECT_NE(err.text().find("found trending UDC"), std::string::npos);
    err.take();

    development.putEnv("0");
    for (const char* text : {"trendBase(calls)", "calls + 1"}) {
        CvExpression e(text, nullptr, d.cell);
        ASSERT_TRUE(e.isValid()) << text << ": " << e.errorString();
        PRTrendingUDCVisitor none;
        e.traverse(none);
        EXPECT_EQ(none.found, 0) << text;
    }
    EXPECT_EQ(err.text().find("PRTrendingUDCVisitor::visiting"), std::string::npos) << err.text();
}
