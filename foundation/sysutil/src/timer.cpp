#include "sysutil/timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "tracelog/trace.h"

namespace {

CvEnvironment timerTrace("TIMER_TRACE");

std::atomic<std::shared_ptr<TimerServer>>& installed() {
    // Never destroyed: the timer thread may still use it while the process exits.
    static auto* server = new std::atomic<std::shared_ptr<TimerServer>>();
    return *server;
}

void trace(const char* function, const RWCString& message) {
    CvTraceStatic::output(function, message.data());
}

}  // namespace

// ---- Timer ----

TimerListener::~TimerListener() = default;

Timer::Timer(TimerListener* listener) : _listener(listener) {}

Timer::~Timer() {
    deRegisterSelf();
}

void Timer::timerExpired() {
    setNextTime();
    if (_listener) _listener->expired(*this);
    if (!nextTime().isNull()) registerSelf();
}

void Timer::registerSelf() const {
    TimerServer::registerClient(this);
}

void Timer::deRegisterSelf() const {
    TimerServer::deRegisterClient(this);
}

void Timer::onTimerExpired() {
    {
        LockGuard guard(monitor());
        ++_expiries;
    }
    timerExpired();
}

void Timer::reset() {
    deRegisterSelf();
    if (isValid()) {
        setNextTime();
        registerSelf();
    }
}

CVTimeVal Timer::nextTime() const {
    LockGuard guard(monitor());
    return _nextTime;
}

int Timer::expiries() const {
    LockGuard guard(monitor());
    return _expiries;
}

// ---- TimerServer ----

struct TimerServer::Rep {
    struct Entry {
        CVTimeVal when;
        const Timer* timer;
    };
    RWMutexLock lock;
    std::vector<Entry> list;  // ordered by `when`; equal times in registration order
    std::vector<Entry> due;   // taken out in the current pass, not yet fired
    const Timer* firing = nullptr;
    std::thread::id firingThread;
    CVTimeVal firingWhen;  // the time the firing timer was due at
    CVTimeVal passNow;     // the now of the current call
    std::condition_variable_any fired;

    static void erase(std::vector<Entry>& v, const Timer* t) {
        v.erase(std::remove_if(v.begin(), v.end(), [t](const Entry& e) { return e.timer == t; }),
                v.end());
    }
};

TimerServer::TimerServer() : _rep(std::make_unique<Rep>()) {}
TimerServer::~TimerServer() = default;

TimerServer* TimerServer::theTimerServer() {
    return installed().load().get();
}

void TimerServer::install(std::shared_ptr<TimerServer> server) {
    std::shared_ptr<TimerServer> old = installed().exchange(std::move(server));
    if (old) old->doShutdown();
}

void TimerServer::deleteTimerServer() {
    std::shared_ptr<TimerServer> old = installed().exchange(nullptr);
    if (old) old->doShutdown();
}

void TimerServer::startup() {
    if (std::shared_ptr<TimerServer> s = installed().load()) s->doStartup();
}

void TimerServer::registerClient(const Timer* timer) {
    std::shared_ptr<TimerServer> s = installed().load();
    if (!s || !timer) return;
    s->addClient(timer);
    s->setTimer();
}

void TimerServer::deRegisterClient(const Timer* timer) {
    std::shared_ptr<TimerServer> s = installed().load();
    if (s && timer) s->removeClient(timer);
}

void TimerServer::addClient(const Timer* timer) {
    const CVTimeVal when = timer->nextTime();
    if (timerTrace.intValue() >= 2) trace("TimerServer::addClient()", when.asString());
    RWMutexLock::LockGuard guard(_rep->lock);
    Rep::erase(_rep->list, timer);
    if (when.isNull()) return;  // not scheduled
    // A timer that registers from its own expiry with a time that is still due and did
    // not move on would fire without end; it stays out until registered again.
    if (timer == _rep->firing && std::this_thread::get_id() == _rep->firingThread &&
        when <= _rep->passNow && when <= _rep->firingWhen) {
        trace("TimerServer::addClient()",
              RWCString("Error: next time of timer did not advance, timer not rescheduled: ") +
                  when.asString());
        return;
    }
    const auto at =
        std::upper_bound(_rep->list.begin(), _rep->list.end(), when,
                         [](const CVTimeVal& w, const Rep::Entry& e) { return w < e.when; });
    _rep->list.insert(at, Rep::Entry{when, timer});
}

void TimerServer::removeClient(const Timer* timer) {
    if (timerTrace.intValue() >= 2)
        trace("TimerServer::removeClient()", timer->nextTime().asString());
    std::unique_lock<RWMutexLock> lock(_rep->lock);
    Rep::erase(_rep->due, timer);
    while (_rep->firing == timer && _rep->firingThread != std::this_thread::get_id())
        _rep->fired.wait(lock);
    // The callback may have registered the timer again meanwhile.
    Rep::erase(_rep->list, timer);
}

int TimerServer::entries() const {
    RWMutexLock::LockGuard guard(_rep->lock);
    return static_cast<int>(_rep->list.size());
}

void TimerServer::setTimer() {
    CVTimeVal first;
    {
        RWMutexLock::LockGuard guard(_rep->lock);
        if (!_rep->list.empty()) first = _rep->list.front().when;
    }
    if (!first.isNull()) {
        const CVTimeVal now = CVTimeVal::now();
        if (first <= now) first = now;
    }
    setAlarm(first);
}

void TimerServer::timerExpired() {
    const CVTimeVal now = CVTimeVal::now();
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        RWEString message = now.asString();
        {
            RWMutexLock::LockGuard guard(_rep->lock);
            message.appendFormat(" Timers=%d", static_cast<int>(_rep->list.size()));
            _rep->passNow = now;
            auto end = _rep->list.begin();
            while (end != _rep->list.end() && end->when <= now) ++end;
            _rep->due.assign(_rep->list.begin(), end);
            _rep->list.erase(_rep->list.begin(), end);
            if (_rep->due.empty()) return;
            message.appendFormat(" Expired=%d", static_cast<int>(_rep->due.size()));
        }
        if (timerTrace.intValue() != 0) trace("TimerServer::timerExpired()", message);

        for (;;) {
            Timer* timer = nullptr;
            {
                RWMutexLock::LockGuard guard(_rep->lock);
                if (_rep->due.empty()) break;
                // Deregistration may have taken timers out of `due` meanwhile.
                timer = const_cast<Timer*>(_rep->due.front().timer);
                _rep->firingWhen = _rep->due.front().when;
                _rep->due.erase(_rep->due.begin());
                _rep->firing = timer;
                _rep->firingThread = std::this_thread::get_id();
            }
            try {
                timer->onTimerExpired();
            } catch (const std::exception& e) {
                trace("TimerServer::timerExpired()",
                      RWCString("internal error: unexpected exception ignored (") + e.what() + ")");
            } catch (...) {
                trace("TimerServer::timerExpired()",
                      "internal error: unexpected exception (ignored)");
            }
            {
                RWMutexLock::LockGuard guard(_rep->lock);
                _rep->firing = nullptr;
                _rep->firingThread = std::thread::id();
            }
            _rep->fired.notify_all();
        }
    }
}

// ---- ThreadedTimerServer ----

struct ThreadedTimerServer::Waiter {
    std::mutex m;
    std::condition_variable cv;
    CVTimeVal alarm;  // the earliest wake-up asked for; null: none
    bool stop = false;
    std::thread thread;
};

ThreadedTimerServer::ThreadedTimerServer() : _waiter(std::make_unique<Waiter>()) {}

ThreadedTimerServer::~ThreadedTimerServer() {
    doShutdown();
}

TimerServer* ThreadedTimerServer::make(int start) {
    std::shared_ptr<ThreadedTimerServer> server(new ThreadedTimerServer);
    install(server);
    if (start) server->doStartup();
    return server.get();
}

void ThreadedTimerServer::doStartup() {
    std::lock_guard<std::mutex> guard(_waiter->m);
    if (_waiter->thread.joinable() || _waiter->stop) return;
    _waiter->thread = std::thread(&ThreadedTimerServer::run, this, shared_from_this());
}

void ThreadedTimerServer::setAlarm(const CVTimeVal& when) {
    if (when.isNull()) return;  // an alarm already set only wakes the thread early
    {
        std::lock_guard<std::mutex> guard(_waiter->m);
        if (!_waiter->alarm.isNull() && _waiter->alarm <= when) return;
        _waiter->alarm = when;
    }
    _waiter->cv.notify_one();
}

void ThreadedTimerServer::doShutdown() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(_waiter->m);
        _waiter->stop = true;
        thread = std::move(_waiter->thread);
    }
    _waiter->cv.notify_one();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // taken down from one of its own callbacks
    else
        thread.join();
}

void ThreadedTimerServer::run(std::shared_ptr<TimerServer> keepAlive) {
    Waiter& w = *_waiter;
    std::unique_lock<std::mutex> lock(w.m);
    while (!w.stop) {
        if (w.alarm.isNull()) {
            w.cv.wait(lock);
            continue;
        }
        const CVTimeVal left = w.alarm.subtract(CVTimeVal::now());
        if (left > CVTimeVal()) {
            // Long waits are cut at a day, so that the deadline stays in range.
            const int64_t us =
                std::min<int64_t>(left.seconds(), 86400) * 1000000 + left.microseconds();
            w.cv.wait_until(lock, std::chrono::system_clock::now() + std::chrono::microseconds(us));
            continue;
        }
        w.alarm.setNull();
        lock.unlock();
        timerExpired();
        setTimer();
        lock.lock();
    }
    lock.unlock();
    keepAlive.reset();  // may end this server when it was taken down meanwhile
}
