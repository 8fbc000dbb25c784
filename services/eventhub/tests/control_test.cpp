// Event controls on the process-wide threaded timer server, in real time: the time-out
// from the first event after a reset, the threshold at every insertion once reached,
// the immediate forms, value checks and the timer's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "eventhub/eventcontrol.h"
#include "sysutil/timer.h"
#include "testing/thrown.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Records each report with its ticket, the control's count at the report and its time.
class Recorder : public EventControlListener {
  public:
    struct Report {
        EventControl* control;
        unsigned ticket;
        Clock::time_point when;
    };
    void notifyControlExpired(EventControl& control, unsigned ticket) override {
        std::lock_guard<std::mutex> lock(_m);
        _reports.push_back({&control, ticket, Clock::now()});
        _changed.notify_all();
    }
    // Waits at most `seconds` for the n-th report.
    bool awaitReports(size_t n, double seconds) {
        std::unique_lock<std::mutex> lock(_m);
        return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return _reports.size() >= n; });
    }
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(_m);
        return _reports;
    }

  private:
    std::mutex _m;
    std::condition_variable _changed;
    std::vector<Report> _reports;
};

class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    }
    Recorder recorder;
};

TEST_F(ControlTest, TimeoutCountsFromTheFirstEventAfterAReset) {
    EventTimeoutControl control(1.0, &recorder);
    control.notifyReset(7);
    const auto start = Clock::now();
    control.notifyEventInserted(1);
    sleepFor(0.4);
    control.notifyEventInserted(1);
    sleepFor(0.4);
    control.notifyEventInserted(1);
    EXPECT_EQ(control.getCount(), 3u);
    ASSERT_TRUE(recorder.awaitReports(1, 3.0));
    const auto reports = recorder.reports();
    const double at = secondsBetween(start, reports[0].when);
    EXPECT_GT(at, 0.95);
    EXPECT_LT(at, 1.6);
    EXPECT_EQ(reports[0].ticket, 7u);
    EXPECT_EQ(reports[0].control, &control);
    // The report cleared the count; the one-shot timer does not come again.
    EXPECT_EQ(control.getCount(), 0u);
    EXPECT_FALSE(control.isRunning());
    sleepFor(0.6);
    EXPECT_EQ(recorder.reports().size(), 1u);
}

TEST_F(ControlTest, ResetStopsTheTimerAndTheNextEventStartsItWithTheFullValue) {
    EventTimeoutControl control(1.0, &recorder);
    control.notifyEventInserted(1);
    EXPECT_TRUE(control.isRunning());
    sleepFor(0.5);
    control.notifyReset(3);
    EXPECT_FALSE(control.isRunning());
    EXPECT_EQ(TimerServer::theTimerServer()->entries(), 0);
    sleepFor(0.8);  // past the first event's time-out
    EXPECT_TRUE(recorder.reports().empty());
    const auto start = Clock::now();
    control.notifyEventInserted(2);
    ASSERT_TRUE(recorder.awaitReports(1, 3.0));
    const double at = secondsBetween(start, recorder.reports()[0].when);
    EXPECT_GT(at, 0.95);
    EXPECT_EQ(recorder.reports()[0].ticket, 3u);
}

TEST_F(ControlTest, ThresholdReportsAtEveryInsertionOnceReached) {
    EventUpdateCountThresholdControl control(3, &recorder);
    control.notifyReset(4);
    control.notifyEventInserted(1);
    control.notifyEventInserted(1);
    EXPECT_TRUE(recorder.reports().empty());
    control.notifyEventInserted(1);
    EXPECT_EQ(recorder.reports().size(), 1u);
    control.notifyEventInserted(1);
    EXPECT_EQ(recorder.reports().size(), 2u);
    EXPECT_EQ(recorder.reports()[1].ticket, 4u);
    control.notifyReset(5);
    control.notifyEventInserted(2);
    EXPECT_EQ(recorder.reports().size(), 2u);
    // Instances count, not events.
    control.notifyEventInserted(5);
    EXPECT_EQ(recorder.reports().size(), 3u);
    EXPECT_FALSE(control.isImmediate());
}

TEST_F(ControlTest, ImmediateControlsReportAtOnceWithoutATimer) {
    EventUpdateCountThresholdControl one(1, &recorder);
    EventTimeoutControl zero(0.0, &recorder);
    EXPECT_TRUE(one.isImmediate());
    EXPECT_TRUE(zero.isImmediate());
    one.notifyEventInserted(1);
    zero.notifyEventInserted(1);
    zero.notifyEventInserted(1);
    EXPECT_EQ(recorder.reports().size(), 3u);
    EXPECT_FALSE(zero.isRunning());
    EXPECT_EQ(TimerServer::theTimerServer()->entries(), 0);

    // A threshold of 0 given at creation reports every time without being immediate.
    EventUpdateCountThresholdControl none(0, &recorder);
    EXPECT_FALSE(none.isImmediate());
    none.notifyEventInserted(1);
    EXPECT_EQ(recorder.reports().size(), 4u);
}

TEST_F(ControlTest, ValueChecks) {
    EventUpdateCountThresholdControl threshold(3, &recorder);
    EXPECT_EQ(tvtest::messageOf([&] { threshold.setValue("0"); }),
              "EventUpdateCountThresholdControl::setValue(..), Error: Invalid value - 0 specified for "
              "updateCountThreshold. Should be >= 1");
    EXPECT_EQ(threshold.getValue(), 0);
    threshold.setValue("5");
    EXPECT_EQ(threshold.getValue(), 5);

    EventTimeoutControl timeout(1.0, &recorder);
    timeout.notifyEventInserted(1);
    EXPECT_EQ(tvtest::messageOf([&] { timeout.setValue(-2.0); }),
              "EventTimeoutControl::setValue(..),Failed to set timeout -2.000000");
    // Stopped, holding the refused value; every event now fails to start the timer.
    EXPECT_FALSE(timeout.isRunning());
    EXPECT_EQ(timeout.getValue(), -2.0);
    EXPECT_EQ(tvtest::messageOf([&] { timeout.notifyEventInserted(1); }),
              "EventTimer::start(..),ERROR: Failed to start timer");
    EXPECT_EQ(tvtest::messageOf([&] { timeout.notifyEventInserted(1); }),
              "EventTimer::start(..),ERROR: Failed to start timer");
    timeout.setValue(RWEString("0.5"));
    timeout.notifyEventInserted(1);
    EXPECT_TRUE(timeout.isRunning());

    // A negative value at creation is taken; the timer is invalid.
    EventTimeoutControl negative(-1.0, &recorder);
    EXPECT_EQ(tvtest::messageOf([&] { negative.notifyEventInserted(1); }),
              "EventTimer::start(..),ERROR: Failed to start timer");
    EXPECT_FALSE(negative.isRunning());

    // Amounts the time arithmetic cannot hold are refused too, never taken as "at once".
    EXPECT_EQ(tvtest::messageOf([&] { timeout.setValue(1e18); }),
              "EventTimeoutControl::setValue(..),Failed to set timeout 1000000000000000000.000000");
    EventTimeoutControl huge(1e18, &recorder);
    EXPECT_EQ(tvtest::messageOf([&] { huge.notifyEventInserted(1); }),
              "EventTimer::start(..),ERROR: Failed to start timer");
    EXPECT_TRUE(EventTimer(9e15, nullptr).isValid());
}

TEST_F(ControlTest, NamesClonesAndAssignment) {
    EventTimeoutControl timeout(2.5, &recorder);
    EventUpdateCountThresholdControl threshold(4, &recorder);
    EventInterUpdateDelayControl delay(3.0, &recorder);
    EXPECT_EQ(RWEString(timeout.getName()), RWEString("timeout"));
    EXPECT_EQ(RWEString(threshold.getName()), RWEString("updateCountThreshold"));
    EXPECT_EQ(RWEString(delay.getName()), RWEString("interUpdateDelay"));
    EXPECT_TRUE(timeout.equals("timeout"));
    EXPECT_FALSE(timeout.equals("TimeOut"));

    timeout.notifyReset(9);
    timeout.notifyEventInserted(2);
    std::unique_ptr<EventControl> copy(timeout.clone());
    auto* timeoutCopy = dynamic_cast<EventTimeoutControl*>(copy.get());
    ASSERT_NE(timeoutCopy, nullptr);
    EXPECT_EQ(timeoutCopy->getValue(), 2.5);
    EXPECT_EQ(copy->getCount(), 0u);
    EXPECT_EQ(copy->getTicket(), 0u);
    EXPECT_FALSE(timeoutCopy->isRunning());
    EXPECT_EQ(copy->getListener(), &recorder);

    std::unique_ptr<EventControl> thresholdCopy(threshold.clone());
    EXPECT_EQ(dynamic_cast<EventUpdateCountThresholdControl&>(*thresholdCopy).getValue(), 4);

    // The base assignment takes name, listener, count and ticket, not the value.
    Recorder other;
    EventUpdateCountThresholdControl target(7, &other);
    threshold.notifyReset(11);
    threshold.notifyEventInserted(2);
    static_cast<EventControl&>(target) = threshold;
    EXPECT_EQ(target.getListener(), &recorder);
    EXPECT_EQ(target.getCount(), 2u);
    EXPECT_EQ(target.getTicket(), 11u);
    EXPECT_EQ(target.getValue(), 7);
}

TEST(ControlWithoutTimerServer, StartIsRefused) {
    TimerServer::deleteTimerServer();
    Recorder recorder;
    EventTimeoutControl control(1.0, &recorder);
    EXPECT_EQ(tvtest::messageOf([&] { control.notifyEventInserted(1); }),
              "EventTimer::start(..),ERROR: Failed to start timer");
    EXPECT_FALSE(control.isRunning());
    ThreadedTimerServer::make(1);
    control.notifyEventInserted(1);
    EXPECT_TRUE(control.isRunning());
}

// Expiries racing resets: a report never carries a ticket older than the last reset made
// before the timer was started, and nothing is left registered.
TEST_F(ControlTest, ShortTimeoutsRacingResets) {
    EventTimeoutControl control(0.001, &recorder);
    for (unsigned round = 1; round <= 1000; ++round) {
        control.notifyReset(round);
        control.notifyEventInserted(1);
        if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(900 + round % 300));
        control.notifyReset(round + 100000);
    }
    sleepFor(0.05);
    for (const auto& r : recorder.reports()) {
        EXPECT_GE(r.ticket, 1u);
        EXPECT_LE(r.ticket, 1000u);
    }
    EXPECT_EQ(TimerServer::theTimerServer()->entries(), 0);
}

}  // namespace
