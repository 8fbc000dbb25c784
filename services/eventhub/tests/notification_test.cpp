// The control-notification thread: reports are delivered one at a time in queue order on
// one thread; the thread starts with the first handler and ends with the last; a handler
// is never called after its destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "eventhub/eventnotification.h"
#include "eventhub/eventserverhooks.h"
#include "kit/thread.h"
#include "kitext/exception.h"

namespace {

using Clock = std::chrono::steady_clock;

class DummyControl : public EventUpdateCountThresholdControl {
  public:
    DummyControl() : EventUpdateCountThresholdControl(1, nullptr) {}
};

// A log of deliveries kept outside the handlers, so that it outlives them.
struct Log {
    struct Delivery {
        int handler;
        unsigned ticket;
        unsigned thread;  // the kit's number, never reused
    };
    std::mutex m;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;

    bool await(size_t n, double seconds = 3.0) {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return deliveries.size() >= n; });
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return deliveries.size();
    }
};

// A gate that a delivery waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    void pass() {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void awaitEntered() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

class Handler : public EventControlNotificationHandler {
  public:
    Handler(int id, Log& log, Gate* gate = nullptr) : _id(id), _log(log), _gate(gate) {}
    ~Handler() override { withdrawNotifications(); }
    void handleControlExpired(unsigned ticket, EventControl&) override {
        if (_gate) _gate->pass();
        if (_throw) throw CvException("handler failed");
        std::lock_guard<std::mutex> lock(_log.m);
        _log.deliveries.push_back({_id, ticket, rwThreadId()});
        _log.changed.notify_all();
    }
    void failNext() { _throw = true; }

  private:
    int _id;
    Log& _log;
    Gate* _gate;
    bool _throw = false;
};

TEST(NotificationTest, ReportsOfTwoHandlersAreDeliveredInOrderOnOneThread) {
    Log log;
    DummyControl control;
    {
        Handler a(1, log);
        Handler b(2, log);
        EXPECT_TRUE(EventControlNotificationHandler::initialised());
        EXPECT_EQ(EventControlNotificationHandler::clients(), 2);
        a.notifyControlExpired(control, 10);
        b.notifyControlExpired(control, 20);
        a.notifyControlExpired(control, 11);
        ASSERT_TRUE(log.await(3));
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log.deliveries[0].handler, 1);
        EXPECT_EQ(log.deliveries[0].ticket, 10u);
        EXPECT_EQ(log.deliveries[1].handler, 2);
        EXPECT_EQ(log.deliveries[2].ticket, 11u);
        EXPECT_EQ(log.deliveries[0].thread, log.deliveries[2].thread);
        EXPECT_NE(log.deliveries[0].thread, rwThreadId());
    }
    // The last handler stops and joins the thread; the next one starts a fresh one.
    EXPECT_FALSE(EventControlNotificationHandler::initialised());
    EXPECT_EQ(EventControlNotificationHandler::clients(), 0);
    Handler c(3, log);
    EXPECT_TRUE(EventControlNotificationHandler::initialised());
    c.notifyControlExpired(control, 30);
    ASSERT_TRUE(log.await(4));
    EXPECT_EQ(log.deliveries[3].handler, 3);
    EXPECT_NE(log.deliveries[3].thread, log.deliveries[0].thread);
}

TEST(NotificationTest, DestroyingTheLastHandlerEndsTheThreadPromptly) {
    Log log;
    auto a = std::make_unique<Handler>(1, log);
    auto b = std::make_unique<Handler>(2, log);
    // Let the thread settle into its wait for reports.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    a.reset();
    EXPECT_TRUE(EventControlNotificationHandler::initialised());
    b.reset();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_FALSE(EventControlNotificationHandler::initialised());
    EXPECT_LT(took, 1.5);  // bounded by the thread's wait for reports (500 ms), with margin
}

TEST(NotificationTest, AReportForADestroyedHandlerIsNeverDelivered) {
    Log log;
    Gate gate;
    DummyControl control;
    Handler busy(1, log, &gate);
    auto gone = std::make_unique<Handler>(2, log);
    busy.notifyControlExpired(control, 1);
    gate.awaitEntered();  // the thread is delivering busy's report
    gone->notifyControlExpired(control, 2);
    gone->notifyControlExpired(control, 3);
    gone.reset();  // its reports still wait behind busy's
    gate.release();
    ASSERT_TRUE(log.await(1));
    busy.notifyControlExpired(control, 4);
    ASSERT_TRUE(log.await(2));
    std::lock_guard<std::mutex> lock(log.m);
    ASSERT_EQ(log.deliveries.size(), 2u);
    EXPECT_EQ(log.deliveries[0].ticket, 1u);
    EXPECT_EQ(log.deliveries[1].ticket, 4u);
}

TEST(NotificationTest, DestructionWaitsForADeliveryInProgress) {
    Log log;
    Gate gate;
    DummyControl control;
    Handler keeper(0, log);
    auto handler = std::make_unique<Handler>(1, log, &gate);
    handler->notifyControlExpired(control, 5);
    gate.awaitEntered();
    auto destroyed = std::async(std::launch::async, [&] { handler.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    gate.release();
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(log.size(), 1u);
}

TEST(NotificationTest, AFailingHandlerEndsTheThreadAndAsksForTermination) {
    std::promise<void> asked;
    EventServerHooks::setTerminateHandler([&] { asked.set_value(); });
    Log log;
    DummyControl control;
    {
        Handler h(1, log);
        h.failNext();
        h.notifyControlExpired(control, 1);
        auto f = asked.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    }
    EventServerHooks::setTerminateHandler({});
    EXPECT_FALSE(EventControlNotificationHandler::initialised());
    // A later handler gets a working thread again.
    Handler next(2, log);
    next.notifyControlExpired(control, 2);
    EXPECT_TRUE(log.await(1));
}

}  // namespace
