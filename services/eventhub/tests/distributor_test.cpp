// The registrar and the distributor with real threads: groups through their stages, one
// processing thread per interested listener, failures asking for termination, processing
// threads that do not pile up, and a terminate that waits for a slow listener.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "eventhub/eventdistributor.h"
#include "eventhub/eventregistrar.h"
#include "eventhub/eventserverhooks.h"
#include "gwmodel/events.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/program.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> destroyed{0};

// A group that counts its destruction.
class CountedGroup : public EventGroup {
  public:
    explicit CountedGroup(std::initializer_list<const char*> names) {
        for (const char* n : names) events().append(CvEvent::buildMessage(n));
    }
    ~CountedGroup() override { ++destroyed; }
};

// Stands in for the control manager: records each new status and puts the group back on
// the queue, as the input side does.
class Resubmitter : public EventGroupChangeSubscriber {
  public:
    explicit Resubmitter(EventGroupQueue& q) : _queue(q) {}
    void eventGroupProcessingDone(EventGroup& g, EventGroup::EventGroupStatus status) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(status, Clock::now());
        }
        _queue.write(&g);
    }
    std::vector<int> statuses() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> out;
        for (auto& s : seen) out.push_back(s.first);
        return out;
    }
    Clock::time_point when(int status) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& s : seen)
            if (s.first == status) return s.second;
        return {};
    }
    std::mutex mutex;
    std::vector<std::pair<int, Clock::time_point>> seen;

  private:
    EventGroupQueue& _queue;
};

// A listener registered for the given statuses for its lifetime, running `work`.
class TestListener : public EventGroupListener {
  public:
    TestListener(std::initializer_list<int> statuses, const char* pattern,
                 std::function<void()> work = [] {})
        : _statuses(statuses), _work(std::move(work)) {
        registerEvent(RWEString(pattern));
        for (int s : _statuses) EventRegistrar::getInstance().registerEventListener(this, s);
    }
    ~TestListener() override {
        for (int s : _statuses) EventRegistrar::getInstance().unregisterEventListener(this, s);
    }
    void processEventGroup(EventGroup&, const RWBitVec& selection) override {
        const auto start = Clock::now();
        ++calls;
        selected = static_cast<int>(selection.count());
        _work();
        std::lock_guard<std::mutex> lock(mutex);
        spans.emplace_back(start, Clock::now());
    }
    std::atomic<int> calls{0};
    std::atomic<int> selected{0};
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;

  private:
    std::vector<int> _statuses;
    std::function<void()> _work;
};

std::atomic<int> terminateRequests{0};

// A running distributor over its own queue, with a recording terminate handler.
class DistributorTest : public ::testing::Test {
  protected:
    DistributorTest() : resubmit(queue) {
        destroyed = 0;
        terminateRequests = 0;
        EventServerHooks::setTerminateHandler([] { ++terminateRequests; });
        distributor.initialise();
    }
    ~DistributorTest() override {
        distributor.terminate();
        EventGroup* g = nullptr;
        queue.open();
        while (queue.tryRead(g)) delete g;
        EventServerHooks::setTerminateHandler(nullptr);
    }
    CountedGroup* submit(std::initializer_list<const char*> names) {
        auto* g = new CountedGroup(names);
        g->setChangeSubscriber(&resubmit);
        queue.write(g);
        return g;
    }

    EventGroupQueue queue;
    EventServerParams params;
    EventDistributor distributor{queue, params, EventRegistrar::getInstance()};
    Resubmitter resubmit;
};

int processThreads() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace

TEST(EventRegistrar, OneEntryPerListenerAndStatus) {
    EventRegistrar& r = EventRegistrar::getInstance();
    EXPECT_EQ(&r, &EventRegistrar::getInstance());
    TestListener a({}, "A"), b({}, "B");
    EXPECT_EQ(r.registerEventListener(&a, 1), 1);
    EXPECT_EQ(r.registerEventListener(&a, 1), 0);
    EXPECT_EQ(r.registerEventListener(&b, 1), 1);
    EXPECT_EQ(r.registerEventListener(&a, 2), 1);
    EventGroupListenerList out;
    out.append(&b);  // not cleared first
    r.getInterestedParties(out, 1);
    ASSERT_EQ(out.entries(), 3u);
    EXPECT_EQ(out[1], &a);
    EXPECT_EQ(out[2], &b);
    EXPECT_EQ(r.unregisterEventListener(&a, 1), 1);
    EXPECT_EQ(r.unregisterEventListener(&a, 1), 0);
    EXPECT_EQ(r.unregisterEventListener(&a, 2), 1);
    EXPECT_EQ(r.unregisterEventListener(&b, 1), 1);
    EXPECT_THROW(r.registerEventListener(&a, 4), RWBoundsErr);
    EXPECT_THROW(r.unregisterEventListener(&a, -1), RWBoundsErr);
    EXPECT_THROW(r.getInterestedParties(out, 4), RWBoundsErr);
    EXPECT_EQ(r.registerEventListener(&a, 0), 1);  // the lock was left free
    EXPECT_EQ(r.unregisterEventListener(&a, 0), 1);
}

TEST(EventRegistrar, TraceLevelFollowsTheParameterAndPrintsWholeAddresses) {
    ConfigurationManager manager;
    FormFileEntry sets;
    ASSERT_TRUE(sets.readFromString(
        "(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES (Trace (REAL All 0) (REAL EventRegistration 0)))))"));
    manager.readEntry(sets, 1, 1);
    manager.currentConfiguration("t", 1);
    TestListener a({}, "A");
    const std::string address = [&] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%lx", reinterpret_cast<unsigned long>(&a));
        return std::string(buf);
    }();
    tvtest::CaptureStderr err;
    EventRegistrar::getInstance().registerEventListener(&a, 1);
    EXPECT_EQ(err.take().find("Listener: "), std::string::npos);  // level 0: silent
    GlobalCurrentConfig->setParameterFromString("Trace.EventRegistration", RWEString("2"), 1, 1);
    EventRegistrar::getInstance().unregisterEventListener(&a, 1);
    const std::string text = err.take();
    EXPECT_NE(text.find("EventRegistrar::unregisterEventListener(..)"), std::string::npos) << text;
    EXPECT_NE(text.find("Listener: " + address), std::string::npos) << text;
    GlobalCurrentConfig->setParameterFromString("Trace.EventRegistration", RWEString("0"), 1, 1);
}

TEST_F(DistributorTest, ListenersRunTogetherAndTheGroupWaitsForBoth) {
    auto slow = [] { std::this_thread::sleep_for(300ms); };
    TestListener one({1}, "ABC.*", slow), two({1}, "ABC1", slow);
    TestListener clear({1}, "NOTHING");
    submit({"ABC1", "ABC2"});
    ASSERT_TRUE(tvtest::eventually([] { return destroyed == 1; }));
    EXPECT_EQ(resubmit.statuses(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(one.selected, 2);
    EXPECT_EQ(two.selected, 1);
    EXPECT_EQ(clear.calls, 0);  // nothing selected: no thread
    ASSERT_EQ(one.spans.size(), 1u);
    ASSERT_EQ(two.spans.size(), 1u);
    // Overlapping runs, and stage 2 only after both ended.
    EXPECT_LT(one.spans[0].first, two.spans[0].second);
    EXPECT_LT(two.spans[0].first, one.spans[0].second);
    EXPECT_GE(resubmit.when(2), std::max(one.spans[0].second, two.spans[0].second));
}

TEST_F(DistributorTest, AListenerForTwoStatusesGetsTheGroupTwice) {
    TestListener both({1, 2}, ".*");
    submit({"E1"});
    ASSERT_TRUE(tvtest::eventually([] { return destroyed == 1; }));
    EXPECT_EQ(both.calls, 2);
}

TEST_F(DistributorTest, AFailingListenerAsksForTerminationAndTheGroupAdvances) {
    TestListener failing({1}, ".*", [] { throw CvException("boom"); });
    TestListener kitError({2}, ".*", [] { throw RWxmsg("kit failure"); });
    tvtest::CaptureStderr err;
    submit({"E1"});
    ASSERT_TRUE(tvtest::eventually([] { return destroyed == 1; }));
    EXPECT_EQ(resubmit.statuses(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(terminateRequests, 2);
    // Traced although every trace level is 0.
    const std::string text = err.text();
    EXPECT_NE(text.find("EventDistributor::processEventGroup(..)"), std::string::npos) << text;
    EXPECT_NE(text.find("boom"), std::string::npos) << text;
    EXPECT_NE(text.find("kit failure"), std::string::npos) << text;
}

// Fails while choosing events, after an earlier listener has taken the group.
class FailingSelection : public TestListener {
  public:
    FailingSelection() : TestListener({1}, ".*") {}
    RWBitVec getEventSelection(EventGroup&) override { throw CvException("selection failed"); }
};

TEST_F(DistributorTest, AFailingDistributorDropsOnlyItsOwnHold) {
    std::atomic<bool> ended{false};
    TestListener holder({1}, ".*", [&] {
        std::this_thread::sleep_for(200ms);
        ended = true;
    });
    FailingSelection failing;
    submit({"E"});
    ASSERT_TRUE(tvtest::eventually([] { return terminateRequests == 1; }));
    // The group moves on only when the listener that holds it lets go.
    ASSERT_TRUE(tvtest::eventually([&] { return resubmit.statuses().size() == 2; }));
    EXPECT_TRUE(ended);
    EXPECT_EQ(resubmit.statuses(), (std::vector<int>{1, 2}));
    EXPECT_EQ(destroyed, 0);  // left on the queue for the fixture: the distributor has stopped
}

TEST_F(DistributorTest, ProcessingThreadsDoNotPileUp) {
    TestListener quick({1}, ".*");
    ASSERT_TRUE(tvtest::eventually([&] { return distributor.getThreadCount() == 0; }));
    const int before = processThreads();
    for (int i = 0; i < 200; ++i) submit({"E"});
    ASSERT_TRUE(tvtest::eventually([] { return destroyed == 200; }));
    EXPECT_EQ(quick.calls, 200);
    EXPECT_TRUE(tvtest::eventually([&] { return distributor.getThreadCount() == 0; }));
    EXPECT_TRUE(tvtest::eventually([&] { return processThreads() == before; }))
        << processThreads() << " threads, " << before << " before";
}

TEST_F(DistributorTest, TerminateWaitsForASlowListener) {
    std::atomic<bool> inside{false}, ended{false};
    TestListener slow({1}, ".*", [&] {
        inside = true;
        std::this_thread::sleep_for(500ms);
        ended = true;
    });
    submit({"E"});
    ASSERT_TRUE(tvtest::eventually([&] { return inside.load(); }));
    distributor.terminate();
    EXPECT_TRUE(ended);
    EXPECT_EQ(distributor.getThreadCount(), 0);
    EXPECT_FALSE(distributor.happy());
    EXPECT_EQ(terminateRequests, 0);
}

TEST_F(DistributorTest, AClosedQueueAsksForTerminationOnlyWhileHappy) {
    ASSERT_TRUE(distributor.happy());
    queue.close();
    EXPECT_TRUE(tvtest::eventually([] { return terminateRequests == 1; }));
    distributor.terminate();
    EXPECT_EQ(terminateRequests, 1);

    EventGroupQueue quiet;
    {
        EventDistributor d(quiet, params, EventRegistrar::getInstance());
        d.initialise();
        d.happy(false);  // shutting down
        quiet.close();
        d.terminate();
    }
    EXPECT_EQ(terminateRequests, 1);
}

TEST(EventServerHooks, WithoutAHandlerTheProcessEndsBySigterm) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        EventServerHooks::requestTerminate();
        ::sleep(10);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
