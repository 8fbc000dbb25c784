// Event controls: they watch the events a control manager collects for one group and tell
// the manager, through its listener, when the group should be released. A time-out runs
// from the first event counted after a reset, an update-count threshold counts event
// instances, and the inter-update delay is a time-out the manager starts itself. Every
// report carries the ticket of the control's last reset, so that the manager can drop
// reports of an earlier cycle. EventTimer is the one-shot timer of the time-out controls,
// served by the process-wide timer server.
#pragma once

#include <atomic>

#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "sysutil/timer.h"

class EventControl;

class EventControlListener {
  public:
    virtual ~EventControlListener();
    // Called with the control's monitor held: it must only queue the report.
    virtual void notifyControlExpired(EventControl& control, unsigned ticket) = 0;
};

class EventControl : public RWTMonitor<RWMutexLock> {
  public:
    EventControl(const RWEString& name, EventControlListener* listener);
    virtual ~EventControl();

    // Adds the instances to the count.
    virtual void notifyEventInserted(unsigned instances);
    // Takes one off the count unless it is 0.
    virtual void notifyEventDeleted();
    // Count 0, and the ticket later reports carry.
    virtual void notifyReset(unsigned ticket);
    virtual bool isImmediate() const { return false; }
    // Changes the control's value from its text; refuses values out of range.
    virtual void setValue(const RWEString& setting) = 0;
    // The name, byte for byte.
    virtual bool equals(const RWEString& name) const;
    // A copy with the same name, listener and value; count and ticket 0.
    virtual EventControl* clone() const = 0;

    // Name, listener, count and ticket.
    EventControl& operator=(const EventControl& other);
    bool operator==(const EventControl& other) const { return equals(other._name); }

    void setListener(EventControlListener* listener);
    EventControlListener* getListener() const;
    void setTicket(unsigned ticket) { _ticket.store(ticket); }
    unsigned getTicket() const { return _ticket.load(); }
    void setName(const RWEString& name) { _name = name; }
    const RWEString& getName() const { return _name; }
    unsigned getCount() const;

  protected:
    EventControl(const EventControl& other);  // for clone: count and ticket 0
    // Reports to the listener with the ticket; the monitor is held.
    void notifyListener();
    void resetUnlocked(unsigned ticket);

    unsigned _count = 0;
    EventControlListener* _listener;
    std::atomic<unsigned> _ticket{0};
    RWEString _name;
};

class EventUpdateCountThresholdControl : public EventControl {
  public:
    // The threshold is taken as it is.
    EventUpdateCountThresholdControl(int threshold, EventControlListener* listener);
    EventUpdateCountThresholdControl& operator=(const EventUpdateCountThresholdControl& other);

    // Reports at every insertion once the count reached the threshold.
    void notifyEventInserted(unsigned instances) override;
    bool isImmediate() const override;
    // A whole number of at least 1, else CvException (the threshold keeps the value).
    void setValue(const RWEString& setting) override;
    EventControl* clone() const override;
    int getValue() const;

  private:
    EventUpdateCountThresholdControl(const EventUpdateCountThresholdControl& other);
    int _threshold;
};

// A one-shot timer: started, it expires once after its interval and is then no longer
// watched. An interval below 0 makes it invalid.
class EventTimer : public Timer {
  public:
    EventTimer(double interval, TimerListener* listener);
    ~EventTimer() override;

    int isValid() const override { return _valid; }
    // Tells the listener; does not register again.
    void timerExpired() override;
    // Now plus the interval, to the microsecond.
    void setNextTime() override;

    int checkValidity();
    // The interval, then checkValidity's answer.
    int setInterval(double interval);
    double getInterval() const { return _interval; }
    // Registers with the timer server. CvException when invalid or when no timer server
    // is installed (the expiry would never come).
    void start();
    void stop();

  private:
    double _interval;
    int _valid = 0;
};

class EventTimeoutControl : public EventControl, public TimerListener {
  public:
    EventTimeoutControl(double seconds, EventControlListener* listener);
    // Stops the timer first.
    ~EventTimeoutControl() override;

    // Immediate: reports at once. Otherwise the first event after a reset starts the timer,
    // which later events do not restart.
    void notifyEventInserted(unsigned instances) override;
    // Stops the timer, then count 0 and the ticket.
    void notifyReset(unsigned ticket) override;
    bool isImmediate() const override;
    void setValue(const RWEString& setting) override;
    // Stops the timer; the value below 0 is kept and refused with CvException.
    virtual void setValue(const double& seconds);
    EventControl* clone() const override;
    // On the timer server's thread: reports when events were counted since the reset.
    void expired(Timer& timer) override;
    double getValue() const;
    bool isRunning() const;

  protected:
    EventTimeoutControl(const EventTimeoutControl& other);

  private:
    // With the monitor held.
    void stopTimer();

    double _value;
    EventTimer _timer;
    bool _running = false;
    // Moved on by every stop, so that an expiry already on its way when the timer was
    // stopped can tell it is stale and need not wait for the monitor that the stopping
    // thread holds while the timer server waits for that expiry to end.
    std::atomic<unsigned> _generation{0};
    std::atomic<unsigned> _armedGeneration{0};
};

class EventInterUpdateDelayControl : public EventTimeoutControl {
  public:
    EventInterUpdateDelayControl(double seconds, EventControlListener* listener);
};
