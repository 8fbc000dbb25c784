// The lookup manager and contexts: instances by timeout, contexts that keep what they
// took, the first of two definitions of a name, shared instances within one run, and eight
// threads making their first lookup through one fresh context.
#include "lookups/lookupmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formula/expression.h"
#include "lookups/lookupcontext.h"
#include "lookups/lookupdef.h"
#include "lookups/lookupdefloader.h"
#include "lookups/lookupinstance.h"
#include "lookuptest.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

using namespace std::string_literals;

std::string text(const CvValue& v) {
    return v.isEmpty() ? "(empty)" : std::string(v.getString().data());
}

TEST(LookupManager, InstancesByTimeout) {
    tvtest::FakeClock clock(2026, 3, 1, 12, 0, 0);
    CvLookupManager manager;
    CvGatewayLookupDefLoader loader(&manager);
    loader.loadFromString("never", lktest::thresholdTable().c_str(), 0);
    loader.loadFromString("always", lktest::thresholdTable().c_str(), -1);
    loader.loadFromString("five", lktest::thresholdTable().c_str(), 5);

    EXPECT_EQ(manager.createLookupContext()->entries(), 0);
    SmartPtr<CvLookupInstanceBody> never = manager.getLookupInstance("never");
    EXPECT_EQ(manager.getLookupInstance("never").get(), never.get());
    EXPECT_EQ(manager.createLookupContext()->entries(), 1);

    // -1: a new instance on every request, and never one in a context.
    lktest::TraceOn on("CV_LOOKUP_MANAGER_TRACE");
    tvtest::CaptureStderr trace;
    SmartPtr<CvLookupInstanceBody> always = manager.getLookupInstance("always");
    SmartPtr<CvLookupInstanceBody> again = manager.getLookupInstance("always");
    EXPECT_NE(always.get(), again.get());
    const std::string lines = trace.take();
    EXPECT_NE(lines.find("def name: always, has instance: 0"), std::string::npos) << lines;
    EXPECT_NE(lines.find("def name: always, has instance: 1"), std::string::npos) << lines;
    EXPECT_NE(lines.find("def name: always, instance timeout: 1"), std::string::npos) << lines;
    EXPECT_NE(lines.find("def name: always, instance removed"), std::string::npos) << lines;
    SmartPtr<CvLookupContextBody> context = manager.createLookupContext();
    EXPECT_EQ(context->entries(), 1);  // "never" only

    // 5: the old instance at exactly five seconds, a new one at six.
    SmartPtr<CvLookupInstanceBody> five = manager.getLookupInstance("five");
    clock.advance(5);
    EXPECT_EQ(manager.getLookupInstance("five").get(), five.get());
    clock.advance(1);
    EXPECT_EQ(five->isTimeout(), 1);
    SmartPtr<CvLookupInstanceBody> renewed = manager.getLookupInstance("five");
    EXPECT_NE(renewed.get(), five.get());
    EXPECT_EQ(renewed->isTimeout(), 0);

    EXPECT_EQ(tvtest::messageOf([&] { manager.getLookupInstance("x"); }),
              "LookupDef does not exist. def name: x");
    EXPECT_EQ(tvtest::messageOf([&] { manager.getLookupInstance("Never"); }),
              "LookupDef does not exist. def name: Never");
    EXPECT_EQ(tvtest::messageOf([&] { context->getLookupInstance("x"); }),
              "LookupDef does not exist. def name: x");
    EXPECT_EQ(context->entries(), 1);
}

TEST(LookupManager, ContextKeepsAnExpiredInstance) {
    lktest::registerFunctions();
    tvtest::FakeClock clock(2026, 3, 1, 12, 0, 0);
    CvLookupManager manager;
    CvGatewayLookupDefLoader(&manager).loadFromString("thrTab", lktest::thresholdTable().c_str(), 1);
    lktest::Host host;
    Filterable fifteen = host.add({{"v", "15"}});

    SmartPtr<CvLookupInstanceBody> old = manager.getLookupInstance("thrTab");
    SmartPtr<CvLookupContextBody> context = manager.createLookupContext();
    CvExpLookupState state(context);
    CvExpression e("thresholdLookup(\"LEVELS@thrTab\", \"k\", \"r\", v)", nullptr, &host.package,
                   nullptr, 0, nullptr, nullptr, &state);
    ASSERT_TRUE(e.isValid()) << e.errorString();

    clock.advance(2);
    SmartPtr<CvLookupInstanceBody> fresh = manager.getLookupInstance("thrTab");
    EXPECT_NE(fresh.get(), old.get());
    EXPECT_EQ(context->getLookupInstance("thrTab").get(), old.get());
    EXPECT_EQ(text(e.evaluate(&fifteen, &state)), "B");
    EXPECT_EQ(old->loaded(), 1);
    EXPECT_EQ(fresh->loaded(), 0);

    // checkLookupInstanceTimeout drops the expired instance; the context still answers.
    clock.advance(2);
    lktest::TraceOn on("CV_LOOKUP_MANAGER_TRACE");
    tvtest::CaptureStderr trace;
    manager.checkLookupInstanceTimeout();
    EXPECT_NE(trace.take().find("Lookup instance timeout, def name: thrTab"), std::string::npos);
    EXPECT_EQ(manager.createLookupContext()->entries(), 0);
    EXPECT_EQ(text(e.evaluate(&fifteen, &state)), "B");
}

TEST(LookupManager, FirstDefinitionOfANameServesIt) {
    lktest::registerFunctions();
    CvLookupManager manager;
    CvGatewayLookupDefLoader loader(&manager);
    loader.loadFromString("thrTab", lktest::thresholdTable().c_str(), 0);
    loader.loadFromString("thrTab", "not a gateway", -1);
    EXPECT_EQ(manager.nLookupDefs(), 2);
    CvLookupDef* first = manager.findLookupDef("thrTab");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->timeout(), 0);
    for (int i = 0; i < 3; ++i) {
        SmartPtr<CvLookupInstanceBody> instance = manager.getLookupInstance("thrTab");
        EXPECT_EQ(instance->definition(), first);
        EXPECT_EQ(instance->getResultType("LEVELS", "r"), STRING);
    }
}

TEST(LookupManager, NodesOfOneRunShareTheInstance) {
    lktest::registerFunctions();
    CvLookupManager manager;
    CvGatewayLookupDefLoader(&manager).loadFromString("cellTab", lktest::matchTable().c_str(), 0);
    lktest::Host host;
    Filterable two = host.add({{"id", "2"}});
    CvExpLookupState state(manager.createLookupContext());
    lktest::TraceOn on("CV_LOOKUP_CONTEXT_BODY_TRACE");
    tvtest::CaptureStderr trace;
    CvExpression e("matchLookup(\"CELLS@cellTab\", \"byId\", \"name\", id) + \"/\" + "
                   "matchLookup(\"CELLS@cellTab\", \"byId\", \"name\", id + 1)",
                   nullptr, &host.package, nullptr, 0, nullptr, nullptr, &state);
    ASSERT_TRUE(e.isValid()) << e.errorString();
    const std::string lines = trace.take();
    const std::string first = "def name: cellTab, Context has instance: 0";
    const std::string second = "def name: cellTab, Context has instance: 1";
    ASSERT_NE(lines.find(first), std::string::npos) << lines;
    ASSERT_NE(lines.find(second), std::string::npos) << lines;
    EXPECT_LT(lines.find(first), lines.find(second));
    EXPECT_EQ(text(e.evaluate(&two, &state)), "south/east");

    // A state that holds a context already keeps it.
    CvExpLookupState other(manager.createLookupContext());
    auto* holder = dynamic_cast<CvLookupContextHolder*>(other.find("CvLookupContextHolder"));
    ASSERT_NE(holder, nullptr);
    CvLookupContextBody* kept = holder->context.get();
    other.add("CvLookupContextHolder", new CvLookupContextHolder(manager.createLookupContext()), 1);
    EXPECT_EQ(dynamic_cast<CvLookupContextHolder*>(other.find("CvLookupContextHolder"))->context.get(),
              kept);
}

// Eight threads compile and evaluate their first matchLookup through one fresh context at
// once: one gateway build, one load of each repository, eight right answers.
TEST(LookupManager, EightThreadsFirstUseThroughOneContext) {
    lktest::registerFunctions();
    tvtest::ScratchDir dir;
    // CELLS from an ASCII data file beside the definition, LEVELS from the document.
    dir.write("cells.txt", "1|north\n2|south\n3|east\n");
    dir.write("def.xml", lktest::document(
                             "<SCHEMA><CLASS Name=\"CELLS\"><DATAMEMBER Name=\"id\" Type=\"INT\"/>"
                             "<DATAMEMBER Name=\"name\" Type=\"STRING\"/>"
                             "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\">"
                             "<DATAMEMBER Name=\"id\"/></INDEX></CLASS>"
                             "<CLASS Name=\"LEVELS\"><DATAMEMBER Name=\"k\" Type=\"INT\"/>"
                             "<DATAMEMBER Name=\"r\" Type=\"STRING\"/></CLASS></SCHEMA>"
                             "<REPOSITORY Type=\"ASCII\"><CLASS Name=\"CELLS\" File=\"cells.txt\" Separator=\"|\">"
                             "<DATAMEMBER Name=\"id\"/><DATAMEMBER Name=\"name\"/></CLASS>"
                             "</REPOSITORY><REPOSITORY Type=\"XML\"><CLASS Name=\"LEVELS\"/></REPOSITORY>"
                             "<DATA>"s + lktest::rows("LEVELS", {"0|A", "10|B"}) + "</DATA>"));
    CvLookupManager manager;
    CvGatewayLookupDefLoader(&manager).loadFromFile("cellTab", dir.file("def.xml").c_str(), 0);
    lktest::Host host;
    std::vector<Filterable> objects;
    for (int i = 0; i < 8; ++i) objects.push_back(host.add({{"id", std::to_string(i % 3 + 1)}}));
    const char* names[] = {"north", "south", "east"};

    SmartPtr<CvLookupContextBody> context = manager.createLookupContext();
    lktest::TraceOn instanceTrace("CV_LOOKUP_INSTANCE_TRACE");
    lktest::TraceOn loadTrace("CVG_LOAD_TRACE");
    tvtest::CaptureStderr trace;
    std::barrier start(8);
    std::vector<std::string> answers(8);
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            CvExpLookupState state(context);
            start.arrive_and_wait();
            const size_t i = static_cast<size_t>(t);
            std::unique_ptr<CvExpression> e;
            try {
                e = std::make_unique<CvExpression>(
                    "matchLookup(\"CELLS@cellTab\", \"byId\", \"name\", id)", nullptr,
                    &host.package, nullptr, 0, nullptr, nullptr, &state);
                if (!e->isValid()) errors[i] = e->errorString().data();
            } catch (const CvException& x) {
                errors[i] = x.why();
            }
            start.arrive_and_wait();
            try {
                if (e) answers[i] = text(e->evaluate(&objects[i], &state));
            } catch (const CvException& x) {
                errors[i] = x.why();
            }
        });
    for (auto& t : threads) t.join();
    const std::string lines = trace.take();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(errors[static_cast<size_t>(t)], "");
        EXPECT_EQ(answers[static_cast<size_t>(t)], names[t % 3]) << t;
    }
    EXPECT_EQ(lktest::count(lines, "CvGatewayLookupInstanceBody::buildLookupGateway()"), 1u) << lines;
    EXPECT_EQ(lktest::count(lines, "Loading package CELLS..."), 1u) << lines;
    EXPECT_EQ(lktest::count(lines, "Loading package LEVELS..."), 1u) << lines;
    EXPECT_EQ(context->entries(), 1);
    SmartPtr<CvLookupInstanceBody> instance = context->getLookupInstance("cellTab");
    auto* gateway = dynamic_cast<CvGatewayLookupInstanceBody*>(instance.get());
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(gateway->gateway()->findPackage("CELLS")->nFilterables(), 3);
}

}  // namespace
