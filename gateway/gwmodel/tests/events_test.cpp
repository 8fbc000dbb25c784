// Gateway events: CvEvent built from texts and elements, its id and legacy form, its traces
// switched by a real parameter set; listeners and the package manager's dispatch.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlio.h"
#include "gwmodel/events.h"
#include "gwmodel/package.h"
#include "gwmodel/packagemanager.h"
#include "gwtest.h"
#include "kit/vstream.h"
#include "paramsets/configuration.h"
#include "testing/capture.h"

namespace {

// A current parameter set "test" with the event's trace parameters at 0.
class EventTest : public ::testing::Test {
  protected:
    void traceLevel(int level) {
        GlobalCurrentConfig->setParameterFromString("Trace.CvEvent", RWEString(level), 1, 1);
    }

  private:
    gwtest::CurrentParameters parameters_{"(Trace (REAL All 0) (REAL CvEvent 0))"};
};

TEST_F(EventTest, BuiltFromTexts) {
    std::unique_ptr<CvEvent> plain(CvEvent::buildMessage("  abc"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getMessageType(), 19);
    EXPECT_EQ(plain->getId(), "  abc");
    EXPECT_TRUE(plain->_isValid());
    RWEString legacy;
    EXPECT_EQ(plain->asLegacyString(legacy), 1);
    EXPECT_EQ(legacy, "  abc");

    std::unique_ptr<CvEvent> xml(CvEvent::buildMessage("<Event Id=\"X\" Source=\"s\"/>"));
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->getId(), "X");
    EXPECT_EQ(xml->getAttributeValue("Source"), "s");
    EXPECT_EQ(xml->getTagName(), "Event");

    EXPECT_EQ(CvEvent::buildMessage("(EVENT X)"), nullptr);
    tvtest::CaptureStderr quietParse;
    EXPECT_EQ(CvEvent::buildMessage("<Event Id="), nullptr);
    // A legacy form reads back as the same id.
    std::unique_ptr<CvEvent> back(CvEvent::buildMessage(legacy));
    EXPECT_EQ(back->getId(), legacy);
}

TEST_F(EventTest, IdsAndValidity) {
    CvEvent e;
    EXPECT_EQ(e.getTagName(), "Event");
    EXPECT_EQ(e.getId(), "");
    EXPECT_FALSE(e._isValid());
    RWEString out("untouched");
    EXPECT_EQ(e.asLegacyString(out), 0);
    EXPECT_EQ(out, "untouched");
    e.setId("first");
    e.setId("second");
    EXPECT_EQ(e.getId(), "second");
    EXPECT_EQ(e.getMessageObject().getAttributeCount(), 1);
    std::unique_ptr<CvEvent> copy(e.clone());
    EXPECT_EQ(copy->getId(), "second");
    // An element of another name is accepted but not valid.
    std::unique_ptr<CvXMLElement> other(CvXMLio::elementFromString("<Other Id=\"Y\"/>"));
    CvEvent fromOther(*other);
    EXPECT_EQ(fromOther.getId(), "Y");
    EXPECT_FALSE(fromOther._isValid());
}

TEST_F(EventTest, TracesFollowTheParameterSet) {
    {
        tvtest::CaptureStderr err;
        CvEvent e;
        e.getId();
        EXPECT_EQ(CvEvent::buildMessage("(x)"), nullptr);
        EXPECT_EQ(err.take(), "");
    }
    traceLevel(1);
    tvtest::CaptureStderr err;
    CvEvent e;
    e.getId();
    EXPECT_EQ(CvEvent::buildMessage("(x)"), nullptr);
    const std::string text = err.take();
    EXPECT_NE(text.find("CvEvent::_getId(..)"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: Attribute - Id : was not found in the event message object"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ERROR: unsupported data format encountered"), std::string::npos) << text;
    traceLevel(0);
}

TEST_F(EventTest, RegisteredForKitStreams) {
    EXPECT_EQ(CvEvent::classIsA(), 16385);
    EXPECT_STREQ(RWFactory::className(16385), "CvEvent");
    std::unique_ptr<RWCollectable> made(RWFactory::create(16385));
    ASSERT_TRUE(dynamic_cast<CvEvent*>(made.get()));
    CvEvent stored;
    stored.setId("S");
    std::stringstream bytes;
    RWbostream out(bytes);
    out << &stored;
    RWbistream in(bytes);
    CvEvent* restored = nullptr;
    in >> restored;
    ASSERT_TRUE(restored);
    std::unique_ptr<CvEvent> owned(restored);
    EXPECT_EQ(restored->getMessageType(), 19);
}

TEST(Listeners, DispatchInRegistrationOrder) {
    struct Recorder : CvGatewayEvent {
        std::vector<std::string>* log;
        const char* name;
        Recorder(std::vector<std::string>* l, const char* n) : log(l), name(n) {}
        void packageLoadEvent(CvPackage* p) override {
            log->push_back(std::string(name) + " load " + p->name().data());
        }
    };
    struct Manager : CvPackageManager {
        FilterableCollection* findCollection(const char*) override { return nullptr; }
        int findMatchingFactories(RWCRegexp&, RWOrdered&) override { return 0; }
    } manager;
    std::vector<std::string> log;
    Recorder a(&log, "a"), b(&log, "b");
    manager.registerEvent(&a);
    manager.registerEvent(&b);
    manager.registerEvent(&a);
    manager.deregisterEvent(&a);
    CvPackage p("P", &manager, nullptr);
    manager.dispatchPackageLoadEvents(&p);
    // Overriding only the load callback: the others reach the empty defaults.
    manager.dispatchPackagePreChangeEvents(&p);
    manager.dispatchPackagePostChangeEvents(&p);
    manager.dispatchPackageUpdateEvents(&p);
    EXPECT_EQ(log, (std::vector<std::string>{"b load P", "a load P"}));
    EXPECT_EQ(manager.primaryObject(), nullptr);
}

// A listener deregistering itself during a dispatch: every other one still gets the event
// once; one deregistered by another meanwhile gets it no more.
TEST(Listeners, DeregisteredDuringADispatch) {
    struct Dropper : CvGatewayEvent {
        std::string* log;
        const char* name;
        CvPackageManager* manager;
        CvGatewayEvent* drop = nullptr;
        Dropper(std::string* l, const char* n, CvPackageManager* m) : log(l), name(n), manager(m) {}
        void packageUpdateEvent(CvPackage*) override {
            *log += name;
            if (drop) manager->deregisterEvent(drop);
        }
    };
    struct Manager : CvPackageManager {
        FilterableCollection* findCollection(const char*) override { return nullptr; }
        int findMatchingFactories(RWCRegexp&, RWOrdered&) override { return 0; }
    } manager;
    std::string log;
    Dropper a(&log, "a", &manager), b(&log, "b", &manager), c(&log, "c", &manager);
    a.drop = &a;
    for (Dropper* d : {&a, &b, &c}) manager.registerEvent(d);
    CvPackage p("P", &manager, nullptr);
    manager.dispatchPackageUpdateEvents(&p);
    EXPECT_EQ(log, "abc");
    log.clear();
    b.drop = &c;
    manager.dispatchPackageUpdateEvents(&p);
    EXPECT_EQ(log, "b");
    EXPECT_EQ(manager.listeners(), (std::vector<CvGatewayEvent*>{&b}));
}

}  // namespace
