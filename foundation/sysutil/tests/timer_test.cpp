#include "sysutil/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/clock.h"
#include "testing/timerserver.h"
#include "tracelog/logstream.h"

namespace {

// A timer whose next times come from a function of the current time.
class TestTimer : public Timer {
  public:
    using Next = std::function<CVTimeVal(const CVTimeVal& now, int expiries)>;
    TestTimer(TimerListener* l, Next next) : Timer(l), next_(std::move(next)) {}
    ~TestTimer() override { deRegisterSelf(); }
    void setNextTime() override {
        LockGuard guard(monitor());
        _nextTime = next_(CVTimeVal::now(), _expiries);
    }
    void arm() {
        setNextTime();
        registerSelf();
    }

  private:
    Next next_;
};

struct Recorder : TimerListener {
    std::vector<const Timer*> fired;
    std::function<void(Timer&)> action;
    void expired(Timer& t) override {
        fired.push_back(&t);
        if (action) action(t);
    }
};

TestTimer::Next in(double seconds) {
    return [seconds](const CVTimeVal& now, int) {
        CVTimeVal t = now;
        t.add(seconds);
        return t;
    };
}

class TimerFramework : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_.set(2005, 3, 9, 10, 0, 0);
        server_ = tvtest::FakeTimerServer::make();
        CvLogStream::setstream(&log_);
    }
    void TearDown() override {
        CvLogStream::setstream(nullptr);
        TimerServer::deleteTimerServer();
    }
    bool logged(const char* s) const { return log_.str().find(s) != std::string::npos; }

    tvtest::FakeClock clock_;
    tvtest::FakeTimerServer* server_ = nullptr;
    std::ostringstream log_;
};

}  // namespace

TEST_F(TimerFramework, ListOrderRegistrationAndAlarm) {
    Recorder r;
    TestTimer a(&r, in(10)), b(&r, in(10)), early(&r, in(5));
    server_->setTimer();
    EXPECT_TRUE(server_->alarm.isNull());  // empty list: null alarm

    a.arm();
    a.registerSelf();  // twice: listed once
    EXPECT_EQ(server_->entries(), 1);
    b.arm();
    early.arm();
    EXPECT_EQ(server_->alarm, CVTimeVal::now().add(5.0));
    b.deRegisterSelf();
    EXPECT_EQ(server_->entries(), 2);
    b.arm();

    clock_.advance(10);
    server_->timerExpired();
    // Earliest first; equal times in the order they were registered.
    ASSERT_EQ(r.fired.size(), 3u);
    EXPECT_EQ(r.fired[0], &early);
    EXPECT_EQ(r.fired[1], &a);
    EXPECT_EQ(r.fired[2], &b);
    EXPECT_EQ(a.expiries(), 1);
    EXPECT_EQ(server_->entries(), 3);  // all registered again

    // A first timer whose time has passed is armed for now.
    clock_.advance(60);
    server_->setTimer();
    EXPECT_EQ(server_->alarm, CVTimeVal::now());
}

TEST_F(TimerFramework, ThrowingListenerDoesNotStopTheOthers) {
    Recorder throwing, plain;
    throwing.action = [](Timer&) { throw std::runtime_error("bad listener"); };
    TestTimer t1(&throwing, in(1)), t2(&plain, in(1));
    TestTimer t3(&throwing, in(1));
    t1.arm();
    t2.arm();
    clock_.advance(1);
    server_->timerExpired();
    EXPECT_EQ(plain.fired.size(), 1u);
    EXPECT_TRUE(logged("internal error: unexpected exception ignored (bad listener)"));
    throwing.action = [](Timer&) { throw 42; };
    t3.arm();
    clock_.advance(1);
    server_->timerExpired();
    EXPECT_TRUE(logged("internal error: unexpected exception (ignored)"));
    EXPECT_EQ(plain.fired.size(), 2u);
}

TEST_F(TimerFramework, CatchingUpRefiresButAStuckTimerDoesNotSpin) {
    Recorder r;
    // Three steps behind, then in the future: fires four times in one call.
    const CVTimeVal start = CVTimeVal::now();
    TestTimer catching(&r, [start](const CVTimeVal&, int n) {
        CVTimeVal t = start;
        t.add(n < 4 ? -3.0 + n : 60.0);
        return t;
    });
    catching.arm();
    server_->timerExpired();
    EXPECT_EQ(catching.expiries(), 4);

    // A timer that keeps answering a past time fires once and is not rescheduled.
    TestTimer stuck(&r, [start](const CVTimeVal&, int) {
        CVTimeVal t = start;
        t.add(-5.0);
        return t;
    });
    stuck.arm();
    server_->timerExpired();
    EXPECT_EQ(stuck.expiries(), 1);
    EXPECT_TRUE(logged("next time of timer did not advance"));
    server_->timerExpired();
    EXPECT_EQ(stuck.expiries(), 1);
    // Registering it again gives it one more expiry.
    stuck.reset();
    server_->timerExpired();
    EXPECT_EQ(stuck.expiries(), 2);

    // A timer that moves on by a positive interval fires once per call.
    TestTimer interval(&r, in(1));
    interval.arm();
    clock_.advance(5);
    server_->timerExpired();
    EXPECT_EQ(interval.expiries(), 1);
}

TEST_F(TimerFramework, OneShotTimersAndListenersChangingTimers) {
    Recorder r;
    TestTimer once(&r, [](const CVTimeVal& now, int n) {
        CVTimeVal t = now;
        if (n) return CVTimeVal();
        return t.add(1.0);
    });
    once.arm();
    clock_.advance(1);
    server_->timerExpired();
    EXPECT_EQ(once.expiries(), 1);
    EXPECT_EQ(server_->entries(), 0);
    once.reset();  // a null next time is not scheduled
    EXPECT_EQ(server_->entries(), 0);

    // A listener may deregister another due timer and reset itself.
    TestTimer a(&r, in(1)), b(&r, in(1));
    Recorder first;
    TestTimer* other = &b;
    first.action = [&](Timer& self) {
        other->deRegisterSelf();
        self.reset();
    };
    TestTimer c(&first, in(1));
    c.arm();
    b.arm();
    clock_.advance(1);
    r.fired.clear();
    server_->timerExpired();
    EXPECT_TRUE(r.fired.empty());  // b was taken out before its turn
    EXPECT_EQ(c.expiries(), 1);
    EXPECT_EQ(server_->entries(), 1);  // c only
}

TEST_F(TimerFramework, DeregisteringWaitsForTheCallbackInFlight) {
    std::atomic<bool> entered{false}, destroyed{false}, seenDestroyed{false};
    Recorder slow;
    slow.action = [&](Timer&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        seenDestroyed = destroyed.load();
    };
    auto* timer = new TestTimer(&slow, in(1));
    timer->arm();
    clock_.advance(1);
    std::thread timerThread([this] { server_->timerExpired(); });
    while (!entered) std::this_thread::yield();
    delete timer;  // returns only after the callback has returned
    destroyed = true;
    timerThread.join();
    EXPECT_FALSE(seenDestroyed);
    EXPECT_EQ(server_->entries(), 0);
}

TEST(TimerWithoutServer, RegisteringDoesNothing) {
    TimerServer::deleteTimerServer();
    EXPECT_EQ(TimerServer::theTimerServer(), nullptr);
    Recorder r;
    TestTimer t(&r, in(1));
    t.arm();
    t.reset();
    TimerServer::startup();
    EXPECT_TRUE(r.fired.empty());
}
