// Timers and the process-wide timer server.
//
// A Timer holds its next expiry time and a listener. Registered timers sit in the one
// TimerServer's list, ordered by next time; when the concrete server wakes it fires
// every due timer outside its lock: the timer computes its next time, tells its
// listener and registers again while a next time exists. ThreadedTimerServer waits on
// its own thread until the earliest expiry.
#pragma once

#include <memory>

#include "kit/sync.h"
#include "sysutil/timeval.h"

class Timer;

class TimerListener {
  public:
    // Called on the timer server's thread, never twice at once for one timer.
    virtual void expired(Timer& timer) = 0;
    virtual ~TimerListener();
};

class Timer : public RWTMonitor<RWMutexLock> {
  public:
    explicit Timer(TimerListener* listener);
    // Deregisters. A concrete timer deregisters in its own destructor first, so that no
    // expiry runs on a half-destroyed object; deregistering waits for a callback that is
    // in flight on the timer thread.
    virtual ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    virtual int isValid() const { return 1; }
    // setNextTime(), the listener, then registration again unless the next time is null.
    virtual void timerExpired();
    // Stores the next expiry time (null: no more) under the monitor.
    virtual void setNextTime() = 0;
    virtual void registerSelf() const;
    virtual void deRegisterSelf() const;

    // Counts the expiry, then timerExpired().
    void onTimerExpired();
    // Deregisters, then (when valid) computes the next time and registers.
    void reset();

    CVTimeVal nextTime() const;
    int expiries() const;
    TimerListener* listener() const { return _listener; }
    bool operator==(const Timer& t) const { return this == &t; }
    bool operator<(const Timer& t) const { return nextTime() < t.nextTime(); }

  protected:
    // Guarded by monitor().
    int _expiries = 0;
    CVTimeVal _nextTime;

  private:
    TimerListener* _listener;
};

class TimerServer : public std::enable_shared_from_this<TimerServer> {
  public:
    virtual ~TimerServer();
    TimerServer(const TimerServer&) = delete;
    TimerServer& operator=(const TimerServer&) = delete;

    // All static operations do nothing while no server is installed.
    static TimerServer* theTimerServer();
    static void deleteTimerServer();
    static void startup();
    static void registerClient(const Timer* timer);
    // Waits, unless called on the timer thread, while the timer's callback is running.
    static void deRegisterClient(const Timer* timer);

    void addClient(const Timer* timer);
    void removeClient(const Timer* timer);
    // Arms the wake-up for the first listed timer (now when that is past; null when
    // none is listed).
    void setTimer();
    // Fires the due timers; the concrete server calls it when its wake-up comes.
    void timerExpired();
    int entries() const;

    // A timer that is still due after firing fires again within the same call only when
    // its next time moved on, and at most this many passes run per call.
    static constexpr int kMaxPasses = 1000;

  protected:
    TimerServer();
    virtual void doStartup() {}
    virtual void setAlarm(const CVTimeVal& when) = 0;
    // Stops waiting; called when the server is taken down.
    virtual void doShutdown() {}
    // Makes `server` the process-wide server; an earlier one is taken down.
    static void install(std::shared_ptr<TimerServer> server);

  private:
    struct Rep;
    std::unique_ptr<Rep> _rep;
};

// The timer server that waits on a thread of its own (no polling).
class ThreadedTimerServer : public TimerServer {
  public:
    // Creates and installs the server; with `start` non-zero its thread starts at once.
    static TimerServer* make(int start);
    ~ThreadedTimerServer() override;

  protected:
    void doStartup() override;
    void setAlarm(const CVTimeVal& when) override;
    void doShutdown() override;

  private:
    ThreadedTimerServer();
    void run(std::shared_ptr<TimerServer> keepAlive);
    struct Waiter;
    std::unique_ptr<Waiter> _waiter;
};
