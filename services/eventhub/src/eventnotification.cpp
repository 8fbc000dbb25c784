#include "eventhub/eventnotification.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "eventhub/eventserverhooks.h"
#include "eventthread.h"
#include "eventtrace.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kitext/exception.h"

using eventhub::addressText;
using eventhub::inputTrace;
using eventhub::trace;

namespace {

using Entry = EventControlNotificationHandler::EventNotificationQueueMember;

// The process-wide state, made on first use and never destroyed: the notification thread
// may still read it while the process exits.
struct Centre {
    std::mutex clientLock;  // the client count and the start and stop of the thread
    int clients = 0;
    RWThread thread;

    std::mutex initLock;
    bool initialised = false;
    std::mutex happyLock;
    bool happy = false;

    std::mutex queueLock;
    std::condition_variable changed;
    std::deque<Entry> ready;
    // The handler whose report the thread is delivering, and that thread.
    const EventControlNotificationHandler* delivering = nullptr;
    std::thread::id deliveringThread;
};

Centre& centre() {
    static Centre* c = new Centre;
    return *c;
}

constexpr auto kReadWait = std::chrono::milliseconds(500);

// Clears the delivery mark, set when the entry was taken, however the delivery ends.
class Delivery {
  public:
    Delivery() = default;
    ~Delivery() {
        Centre& c = centre();
        {
            std::lock_guard<std::mutex> lock(c.queueLock);
            c.delivering = nullptr;
            c.deliveringThread = std::thread::id();
        }
        c.changed.notify_all();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
};

}  // namespace

EventControlNotificationHandler::EventControlNotificationHandler() {
    Centre& c = centre();
    int count;
    {
        std::lock_guard<std::mutex> lock(c.clientLock);
        count = ++c.clients;
        if (!initialised()) {
            happy(true);
            // A fresh thread for every start.
            c.thread = RWThreadFunction::make([] { processReadyQueue(); });
            eventhub::startAndWait(c.thread);
            initialised(true);
        }
    }
    if (inputTrace().level() >= 2)
        trace("EventControlNotificationHandler::EventControlNotificationHandler(..)",
              "Clients: " + std::to_string(count));
}

EventControlNotificationHandler::~EventControlNotificationHandler() {
    withdrawNotifications();
    Centre& c = centre();
    int count;
    {
        std::lock_guard<std::mutex> lock(c.clientLock);
        count = --c.clients;
        // Destroyed from its own handling: the thread cannot join itself, so it keeps
        // running for the next handler.
        const bool onThread = c.thread.isValid() && c.thread.threadId() == rwThreadId();
        if (count == 0 && initialised() && !onThread) {
            happy(false);
            c.changed.notify_all();
            if (c.thread.isValid()) {
                c.thread.requestCancellation(10);
                c.thread.join();
            }
            initialised(false);
        }
    }
    if (inputTrace().level() >= 2)
        trace("EventControlNotificationHandler::~EventControlNotificationHandler(..)",
              "Clients: " + std::to_string(count));
}

void EventControlNotificationHandler::withdrawNotifications() {
    Centre& c = centre();
    std::unique_lock<std::mutex> lock(c.queueLock);
    _withdrawn = true;
    std::erase_if(c.ready, [this](const Entry& e) { return e.handler == this; });
    c.changed.wait(lock, [&] {
        return c.delivering != this || c.deliveringThread == std::this_thread::get_id();
    });
}

void EventControlNotificationHandler::notifyControlExpired(EventControl& control, unsigned ticket) {
    if (inputTrace().level() >= 2)
        trace("EventControlNotificationHandler::notifyControlExpired(..)", "Ticket: " + std::to_string(ticket));
    Centre& c = centre();
    {
        std::lock_guard<std::mutex> lock(c.queueLock);
        if (_withdrawn) return;
        c.ready.push_back(Entry{this, &control, ticket});
    }
    c.changed.notify_all();
}

bool EventControlNotificationHandler::happy() {
    Centre& c = centre();
    std::lock_guard<std::mutex> lock(c.happyLock);
    return c.happy;
}

void EventControlNotificationHandler::happy(bool flag) {
    Centre& c = centre();
    std::lock_guard<std::mutex> lock(c.happyLock);
    c.happy = flag;
}

bool EventControlNotificationHandler::initialised() {
    Centre& c = centre();
    std::lock_guard<std::mutex> lock(c.initLock);
    return c.initialised;
}

void EventControlNotificationHandler::initialised(bool flag) {
    Centre& c = centre();
    std::lock_guard<std::mutex> lock(c.initLock);
    c.initialised = flag;
}

int EventControlNotificationHandler::clients() {
    Centre& c = centre();
    std::lock_guard<std::mutex> lock(c.clientLock);
    return c.clients;
}

int EventControlNotificationHandler::processReadyQueue() {
    static const char* const where = "EventControlNotificationHandler::processReadyQueue(..)";
    if (inputTrace().level() >= 2) trace(where, "");
    Centre& c = centre();
    int result = 1;
    auto failed = [&](const char* text) {
        if (inputTrace().level()) trace(where, text, std::cerr);
        EventServerHooks::requestTerminate();
        result = 0;
    };
    try {
        while (happy()) {
            rwServiceCancellation();
            bool got = false;
            Entry entry{};
            {
                std::unique_lock<std::mutex> lock(c.queueLock);
                c.changed.wait_for(lock, kReadWait, [&] { return !c.ready.empty() || !happy(); });
                if (!c.ready.empty() && happy()) {
                    entry = c.ready.front();
                    c.ready.pop_front();
                    // Marked under the same lock, so that a destructor that no longer
                    // finds the entry waits for its delivery.
                    c.delivering = entry.handler;
                    c.deliveringThread = std::this_thread::get_id();
                    got = true;
                }
            }
            if (!got) continue;
            Delivery delivery;
            rwServiceCancellation();
            if (inputTrace().level() >= 2) trace(where, "EventControlManager: " + addressText(entry.handler));
            entry.handler->handleControlExpired(entry.ticket, *entry.control);
        }
    } catch (const RWCancellation&) {
        if (inputTrace().level()) trace(where, "terminating on request", std::cerr);
    } catch (const CvException& e) {
        failed(e.why());
    } catch (const RWxmsg& e) {
        failed(e.why());
    } catch (...) {
        failed("unknown error");
    }
    if (inputTrace().level()) trace(where, "completed");
    return result;
}
