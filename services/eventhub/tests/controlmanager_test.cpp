// Control managers built from PREPROCESS configuration texts, on the real timer server and
// notification thread: matching, merging, release under time-out and threshold, holding
// while a group is in processing, the inter-update delay, translations and the refusals of
// bad configuration. A recording listener plays the distributor: it holds and releases the
// released groups through their stages and destroys them once scavenged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventhub/eventcontrolmanager.h"
#include "eventhub/eventmatch.h"
#include "eventhub/eventregistrar.h"
#include "eventhub/eventtranslator.h"
#include "gwmodel/events.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "sysutil/timer.h"
#include "testing/formentry.h"
#include "testing/thrown.h"

namespace {

using Clock = std::chrono::steady_clock;
using Names = std::vector<std::pair<std::string, int>>;  // event id and instances

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

CvEvent* event(const char* id, int instances = 1) {
    CvEvent* e = CvEvent::buildMessage(id);
    e->setInstances(instances);
    return e;
}

// Plays the distributor for the groups a manager releases. Manual: the test moves each
// group on with advance(). Automatic: a thread of its own takes every group through all
// stages at once.
class GroupSink : public EventGroupListener {
  public:
    struct Release {
        EventGroup* group;
        Names events;
        Clock::time_point when;
    };

    explicit GroupSink(bool automatic = false) {
        if (automatic) _worker = std::thread([this] { run(); });
    }
    ~GroupSink() override {
        {
            std::lock_guard<std::mutex> lock(_m);
            _stop = true;
        }
        _changed.notify_all();
        if (_worker.joinable()) _worker.join();
        for (EventGroup* g : _pending) delete g;
    }

    void processEventGroup(EventGroup& group, const RWBitVec&) override {
        // A group handed back comes under its own monitor: only its address is looked at.
        std::lock_guard<std::mutex> lock(_m);
        if (_known.insert(&group).second) {
            Names names;
            for (size_t i = 0; i < group.events().entries(); ++i)
                names.emplace_back(group.events()[i]->getId().data(), group.events()[i]->getInstances());
            _released.push_back({&group, names, Clock::now()});
        }
        _pending.push_back(&group);
        _changed.notify_all();
    }

    bool awaitReleases(size_t n, double seconds) {
        std::unique_lock<std::mutex> lock(_m);
        return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return _released.size() >= n; });
    }
    std::vector<Release> releases() {
        std::lock_guard<std::mutex> lock(_m);
        return _released;
    }

    // One stage on: a hold taken and dropped, as the distributor does. A group that
    // reached scavenging comes back and is destroyed. Answers the status reached.
    int advance(EventGroup* group) {
        take(group);
        group->addRef();
        group->release();
        const int status = group->getStatus();
        if (status == EventGroup::EVENT_GROUP_STATUS_SCAVENGE) {
            take(group);
            destroy(group);
        }
        return status;
    }
    void advanceTo(EventGroup* group, EventGroup::EventGroupStatus status) {
        if (group->getStatus() >= status) return;
        while (advance(group) < status) {
        }
    }
    void finish(EventGroup* group) { advanceTo(group, EventGroup::EVENT_GROUP_STATUS_SCAVENGE); }

  private:
    void destroy(EventGroup* group) {
        {
            std::lock_guard<std::mutex> lock(_m);
            _known.erase(group);
        }
        delete group;
    }
    void take(EventGroup* group) {
        std::lock_guard<std::mutex> lock(_m);
        auto it = std::find(_pending.begin(), _pending.end(), group);
        if (it != _pending.end()) _pending.erase(it);
    }
    void run() {
        for (;;) {
            EventGroup* group;
            {
                std::unique_lock<std::mutex> lock(_m);
                _changed.wait(lock, [&] { return _stop || !_pending.empty(); });
                if (_stop) return;
                group = _pending.front();
                _pending.pop_front();
            }
            if (group->getStatus() == EventGroup::EVENT_GROUP_STATUS_SCAVENGE) {
                destroy(group);
            } else {
                group->addRef();
                group->release();
            }
        }
    }

    std::mutex _m;
    std::condition_variable _changed;
    std::vector<Release> _released;
    std::deque<EventGroup*> _pending;
    std::set<EventGroup*> _known;
    bool _stop = false;
    std::thread _worker;
};

// The root manager of the default entry, with the configured groups under it.
struct Managers {
    Managers(GroupSink& sink, const char* configured, const char* root = "(PREPROCESS (GROUP .*))") {
        auto rootEntry = tvtest::entry(root);
        this->root.reset(EventControlManager::readEntry(*rootEntry, &sink, nullptr));
        auto entry = tvtest::entry(configured);
        EventControlManager::readEntry(*entry, &sink, this->root.get());
    }
    EventControlManager& group(size_t i) { return *root->getDerivedControlManagers().at(i); }
    std::unique_ptr<EventControlManager> root;
};

double timeoutOf(EventControlManager& m) {
    auto* c = dynamic_cast<EventTimeoutControl*>(m.findEventControl("timeout"));
    return c ? c->getValue() : -1;
}

int thresholdOf(EventControlManager& m) {
    auto* c = dynamic_cast<EventUpdateCountThresholdControl*>(m.findEventControl("updateCountThreshold"));
    return c ? c->getValue() : -1;
}

class ControlManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    }
};

TEST_F(ControlManagerTest, GroupMatchesMergesAndReleasesAtTheThreshold) {
    GroupSink sink;
    Managers m(sink,
               "(PREPROCESS (GROUP LOAD_.* (CONTROL timeout 2) (CONTROL updateCountThreshold 3)"
               " (GROUP LOAD_9.*)))");
    EventControlManager& load = m.group(0);
    std::unique_ptr<CvEvent> other(event("OTHER"));
    std::unique_ptr<CvEvent> nine(event("LOAD_91"));
    EXPECT_EQ(m.root->match(*other), m.root.get());
    EXPECT_EQ(m.root->match(*nine), load.getDerivedControlManagers().at(0).get());

    const auto start = Clock::now();
    EXPECT_EQ(m.root->match(*std::unique_ptr<CvEvent>(event("LOAD_1"))), &load);
    EXPECT_EQ(load.addEvent(event("LOAD_1")), 1);
    EXPECT_EQ(load.addEvent(event("LOAD_2")), 1);
    EXPECT_EQ(load.addEvent(event("LOAD_1")), 0);
    ASSERT_TRUE(sink.awaitReleases(1, 1.5));
    EXPECT_LT(since(start), 1.5);  // the threshold, not the time-out
    const auto r = sink.releases()[0];
    EXPECT_EQ(r.events, (Names{{"LOAD_1", 2}, {"LOAD_2", 1}}));
    EXPECT_EQ(load.eventCount(), 0u);
    EXPECT_FALSE(load.canBeDestroyed());
    EXPECT_FALSE(m.root->canBeDestroyed());
    sink.finish(r.group);
    EXPECT_TRUE(m.root->canBeDestroyed());

    // The nested group starts with its parent's controls.
    EventControlManager& nested = *load.getDerivedControlManagers().at(0);
    EXPECT_EQ(timeoutOf(nested), 2.0);
    EXPECT_EQ(thresholdOf(nested), 3);
    EXPECT_EQ(nested.getInterUpdateDelay(), load.getInterUpdateDelay());
    ASSERT_NE(nested.getInterUpdateDelayControl(), nullptr);
    EXPECT_EQ(nested.getEventListener(), &sink);
    EXPECT_NE(nested.findEventControl("timeout"), load.findEventControl("timeout"));
}

TEST_F(ControlManagerTest, TimeoutReleasesEverythingCollected) {
    GroupSink sink;
    Managers m(sink, "(PREPROCESS (GROUP T.* (CONTROL TimeOut 1) (CONTROL updateCountThreshold 100)))");
    EventControlManager& t = m.group(0);
    const auto start = Clock::now();
    t.addEvent(event("T1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    t.addEvent(event("T2", 4));
    ASSERT_TRUE(sink.awaitReleases(1, 3.0));
    const double at = since(start);
    EXPECT_GT(at, 0.95);
    EXPECT_LT(at, 1.8);
    EXPECT_EQ(sink.releases()[0].events, (Names{{"T1", 1}, {"T2", 4}}));
    EXPECT_EQ(timeoutOf(t), 1.0);
    sink.finish(sink.releases()[0].group);
}

TEST_F(ControlManagerTest, ImmediateControlAndStaleTickets) {
    GroupSink sink;
    Managers m(sink, "(PREPROCESS (GROUP I.* (CONTROL timeout 5) (CONTROL updateCountThreshold 1)))");
    EventControlManager& im = m.group(0);
    ASSERT_NE(im.getImmediateControl(), nullptr);
    EXPECT_EQ(RWEString(im.getImmediateControl()->getName()), RWEString("updateCountThreshold"));
    const unsigned before = im.currentTicket();
    im.addEvent(event("I1"));
    ASSERT_TRUE(sink.awaitReleases(1, 2.0));
    // Only the immediate control heard of the event: the time-out never started.
    EXPECT_FALSE(dynamic_cast<EventTimeoutControl*>(im.findEventControl("timeout"))->isRunning());
    EXPECT_EQ(im.currentTicket(), (before + 1) % EventControlManager::_MAX_TICKET);
    sink.finish(sink.releases()[0].group);

    // An expiry with an earlier ticket is dropped; one with the current ticket releases.
    im.addEvent(event("I2"));
    ASSERT_TRUE(sink.awaitReleases(2, 2.0));
    sink.finish(sink.releases()[1].group);
    im.groupInReserve(true);  // keeps the next event from the controls
    im.addEvent(event("I3"));
    im.groupInReserve(false);
    EventControl& control = *im.getImmediateControl();
    im.handleControlExpired((im.currentTicket() + EventControlManager::_MAX_TICKET - 1) % 1024, control);
    EXPECT_EQ(sink.releases().size(), 2u);
    EXPECT_EQ(im.eventCount(), 1u);
    im.handleControlExpired(im.currentTicket(), control);
    ASSERT_EQ(sink.releases().size(), 3u);
    EXPECT_EQ(sink.releases()[2].events, (Names{{"I3", 1}}));
    sink.finish(sink.releases()[2].group);
}

TEST_F(ControlManagerTest, AnExpiryDuringProcessingWaitsForScavenging) {
    GroupSink sink;
    Managers m(sink, "(PREPROCESS (GROUP P.* (CONTROL timeout 1) (CONTROL updateCountThreshold 100)))");
    EventControlManager& p = m.group(0);
    p.addEvent(event("P1"));
    ASSERT_TRUE(sink.awaitReleases(1, 3.0));
    EventGroup* first = sink.releases()[0].group;
    sink.advanceTo(first, EventGroup::EVENT_GROUP_STATUS_IN_PROCESS);
    p.addEvent(event("P2"));
    // The time-out expires while the first group is in processing: nothing is released.
    EXPECT_FALSE(sink.awaitReleases(2, 1.8));
    EXPECT_TRUE(p.groupInReserve());
    p.addEvent(event("P3"));
    sink.advanceTo(first, EventGroup::EVENT_GROUP_STATUS_POST_PROCESS);
    EXPECT_EQ(sink.releases().size(), 1u);
    const auto scavenged = Clock::now();
    sink.finish(first);
    // Released at once (no delay configured), with what arrived meanwhile.
    ASSERT_EQ(sink.releases().size(), 2u);
    EXPECT_LT(std::chrono::duration<double>(sink.releases()[1].when - scavenged).count(), 0.5);
    EXPECT_EQ(sink.releases()[1].events, (Names{{"P2", 1}, {"P3", 1}}));
    EXPECT_FALSE(p.groupInReserve());
    sink.finish(sink.releases()[1].group);
}

TEST_F(ControlManagerTest, InterUpdateDelayHoldsTheNextRelease) {
    GroupSink sink;
    Managers m(sink,
               "(PREPROCESS (GROUP D.* (CONTROL timeout 1) (CONTROL updateCountThreshold 100)"
               " (CONTROL interUpdateDelay 3)))");
    EventControlManager& d = m.group(0);
    EXPECT_EQ(d.getInterUpdateDelay(), 3.0);
    // The first release is not held back.
    d.addEvent(event("D1"));
    ASSERT_TRUE(sink.awaitReleases(1, 3.0));
    EventGroup* first = sink.releases()[0].group;
    sink.advanceTo(first, EventGroup::EVENT_GROUP_STATUS_POST_PROCESS);
    const auto posted = Clock::now();
    sink.finish(first);
    d.addEvent(event("D2"));  // its time-out expires at about post-processing + 1 s
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_EQ(sink.releases().size(), 1u);
    EXPECT_TRUE(d.groupInReserve());
    d.addEvent(event("D3"));  // held: not counted, but released with the group
    ASSERT_TRUE(sink.awaitReleases(2, 4.0));
    const double at = std::chrono::duration<double>(sink.releases()[1].when - posted).count();
    EXPECT_GT(at, 1.9);
    EXPECT_LT(at, 4.3);
    EXPECT_EQ(sink.releases()[1].events, (Names{{"D2", 1}, {"D3", 1}}));
    sink.finish(sink.releases()[1].group);
}

TEST_F(ControlManagerTest, TranslationsReplaceAnEventAtItsPlace) {
    GroupSink sink;
    Managers m(sink,
               "(PREPROCESS (GROUP .* (CONTROL updateCountThreshold 3)"
               " (TRANSLATE A B) (TRANSLATE A C \"<Event Id='B'/>\") (TRANSLATE A B) (TRANSLATE E)))");
    EventControlManager& g = m.group(0);
    EXPECT_TRUE(g.hasTranslations());
    g.addEvent(event("X"));
    g.addEvent(event("A", 5));  // five instances reach the threshold
    ASSERT_TRUE(sink.awaitReleases(1, 2.0));
    EXPECT_EQ(sink.releases()[0].events, (Names{{"X", 1}, {"B", 5}, {"C", 5}}));
    sink.finish(sink.releases()[0].group);
    g.addEvent(event("E"));
    g.addEvent(event("Z", 2));
    ASSERT_TRUE(sink.awaitReleases(2, 2.0));
    EXPECT_EQ(sink.releases()[1].events, (Names{{"E", 1}, {"Z", 2}}));
    sink.finish(sink.releases()[1].group);
}

TEST(EventTranslatorTest, TargetsAreCopiedWithTheSourceInstances) {
    EventMatchMaker accepts;
    accepts.addEventMatcher(RWEString("[A-C]"));
    EventTranslator translator;
    EXPECT_EQ(translator.addTranslation(accepts, *tvtest::entry("(TRANSLATE A B C)")), 1);
    std::unique_ptr<CvEvent> a(event("A", 5));
    RWOrdered out;
    EXPECT_EQ(translator.translateEvent(*a, out), 2);
    ASSERT_EQ(out.entries(), 2u);
    auto* b = dynamic_cast<CvEvent*>(out.at(0));
    auto* c = dynamic_cast<CvEvent*>(out.at(1));
    EXPECT_EQ(std::string(b->getId().data()), "B");
    EXPECT_EQ(b->getInstances(), 5);
    EXPECT_EQ(std::string(c->getId().data()), "C");
    EXPECT_EQ(c->getInstances(), 5);
    out.clearAndDestroy();
    std::unique_ptr<CvEvent> unknown(event("C"));
    EXPECT_EQ(translator.translateEvent(*unknown, out), 0);
    EXPECT_EQ(out.entries(), 0u);
}

TEST_F(ControlManagerTest, ConfigurationRefusals) {
    GroupSink sink;
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"(PREPROCESS (GROUP X.* (CONTROL timeout abc)))",
         "EventControlManager::setupEventControls,Invalid value for timeout: abc"},
        {"(PREPROCESS (GROUP X.* (CONTROL timeout 1e18)))",
         "EventControlManager::setupEventControls,Invalid value for timeout: 1e18"},
        {"(PREPROCESS (GROUP X.* (CONTROL interUpdateDelay 1m)))",
         "EventControlManager::setupEventControls,Invalid value for interUpdateDelay: 1m"},
        {"(PREPROCESS (GROUP X.* (CONTROL UpdateCountThreshold 2.5)))",
         "EventControlManager::setupEventControls,Invalid value for UpdateCountThreshold: 2.5"},
        {"(PREPROCESS (GROUP X.* (CONTROL timeouts 3)))",
         "EventControlManager::setupEventControls,Event Control Identifier not recognized: timeouts"},
        {"(PREPROCESS (GROUP X.* (CONTROL updateCountThreshold 0)))",
         "EventUpdateCountThresholdControl::setValue(..), Error: Invalid value - 0 specified for "
         "updateCountThreshold. Should be >= 1"},
        {"(PREPROCESS (GROUP X.* (CONTROL timeout -2)))",
         "EventTimeoutControl::setValue(..),Failed to set timeout -2.000000"},
        {"(PREPROCESS (GROUP X[ ))", "EventControlManager::setupEventGroups(..),ERROR: Setting up event groups"},
        {"(PREPROCESS (GROUP X.* (TRANSLATE Y Z)))",
         "ERROR: Source Event \"Y\" in TRANSLATE clause is impossible within its parent GROUP"},
        {"(PREPROCESS (GROUP X.* (TRANSLATE X1 B \"(x\")))", "ERROR: invalid TRANSLATE target (x"},
        {"(PREPROCESS (GROUP X.* (TRANSLATE X1 \"<Event Id='B'\")))",
         "ERROR: invalid TRANSLATE target <Event Id='B'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto rootEntry = tvtest::entry("(PREPROCESS (GROUP .* (CONTROL timeout 1) (CONTROL updateCountThreshold 5)))");
        std::unique_ptr<EventControlManager> root(EventControlManager::readEntry(*rootEntry, &sink, nullptr));
        auto entry = tvtest::entry(c.text);
        EXPECT_EQ(tvtest::messageOf([&] { EventControlManager::readEntry(*entry, &sink, root.get()); }), c.message);
        // The manager made before the failure stays in its parent.
        EXPECT_EQ(root->getDerivedControlManagers().size(), 1u);
    }
    // A CONTROL with one value fails with the kit's bounds error.
    auto root = tvtest::entry("(PREPROCESS (GROUP .* (CONTROL timeout)))");
    EXPECT_THROW(EventControlManager::readEntry(*root, &sink, nullptr), RWxmsg);
    // No GROUP: no manager.
    EXPECT_EQ(EventControlManager::readEntry(*tvtest::entry("(PREPROCESS (OUTPUTS x))"), &sink, nullptr), nullptr);
}

TEST_F(ControlManagerTest, WithoutAListenerAReleaseDestroysTheEvents) {
    auto entry = tvtest::entry("(PREPROCESS (GROUP .* (CONTROL timeout 0)))");
    std::unique_ptr<EventControlManager> m(EventControlManager::readEntry(*entry, nullptr, nullptr));
    EXPECT_EQ(m->addEvent(event("N")), 1);
    for (int i = 0; i < 200 && m->eventCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m->eventCount(), 0u);
}

TEST_F(ControlManagerTest, ANegativeTimeoutGivenAtCreationMakesEveryAddFail) {
    EventControlManager::PatternList patterns;
    RWEString all(".*");
    patterns.append(&all);
    std::unique_ptr<EventControlManager> m(EventControlManager::newSpec(patterns, nullptr, nullptr));
    m->setTimeoutControl("-2");
    EXPECT_EQ(tvtest::messageOf([&] { m->addEvent(event("N")); }), "EventTimer::start(..),ERROR: Failed to start timer");
    EXPECT_EQ(tvtest::messageOf([&] { m->addEvent(event("N")); }), "EventTimer::start(..),ERROR: Failed to start timer");
    EXPECT_EQ(m->eventCount(), 1u);  // kept, merged
}

// Time-outs of 1 ms racing the threshold's releases: every event is released exactly once
// and no stale expiry releases an empty group.
TEST_F(ControlManagerTest, ShortTimeoutsRacingResetsLoseNothing) {
    GroupSink sink(true);
    Managers m(sink, "(PREPROCESS (GROUP R.* (CONTROL timeout 0.001) (CONTROL updateCountThreshold 2)))");
    EventControlManager& r = m.group(0);
    std::mt19937 random(83);
    const int rounds = 1000;
    for (int i = 0; i < rounds; ++i) {
        r.addEvent(event(RWEString::format("R%d", i).data()));
        if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    }
    int released = 0;
    for (int wait = 0; wait < 300; ++wait) {
        released = 0;
        for (const auto& rel : sink.releases()) released += static_cast<int>(rel.events.size());
        if (released == rounds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(released, rounds);
    for (const auto& rel : sink.releases()) EXPECT_FALSE(rel.events.empty());
    // The sink's thread finishes the last group before the managers go.
    for (int wait = 0; wait < 300 && !m.root->canBeDestroyed(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(m.root->canBeDestroyed());
    m.root.reset();
}

}  // namespace
