// The event server's database alert input: the alerts of one DBMS_ALERTS entry are
// registered on a database session of the input's own and waited for on a thread of its
// own; every alert received hands its configured update lines to the event input, on the
// dispatcher's thread, as if they had been read from an input stream.
//
// The entry: (DB (DATABASE sid) (USER user) (PASSWORD ...)) and any number of
// (ALERT name (SEND line)...). Names are upper-cased; each SEND line ends with a line
// feed. The PASSWORD entry is only checked to be non-empty: the session's password is the
// password collector's. The DB entry is taken out of the configuration tree as it is read.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmsalerter.h"
#include "eventhub/eventinputs.h"
#include "kit/sync.h"
#include "kit/thread.h"
#include "kitext/rwestring.h"

class FormFileEntry;

class EventInputDBMSAlert : public ThreadedEventInput, public DBMSAlerterUser {
  public:
    // `descriptor` stands for a descriptor (never polled); registers with the dispatcher.
    EventInputDBMSAlert(int descriptor, EventInputProcessor& processor);
    // Ends the waiting thread (waking it with the cancel alert), then removes the
    // registrations and closes the session.
    ~EventInputDBMSAlert() override;

    // Connects, registers the alerts and starts the waiting thread; 1 on success.
    int readEntry(FormFileEntry& entry) override;
    // Whether the session is usable: before the thread starts, the alerter's connection;
    // afterwards, whether the waiting thread still runs (it opens a lost session again).
    int isValid() override;
    // Sets the flag and wakes the waiting thread by signalling the cancel alert from a
    // second, temporary session.
    void requestTerminate() override;
    int terminateRequested() override;
    RWThread thread() override;
    // Hands the lines of the pending alerts, in the order received, to the update processing.
    void readable() override;
    // Whether alerts are pending; never waits.
    int select(unsigned long milliseconds) const override;

    // On the waiting thread: notes the alert (once until delivered); 0 stops the waiting.
    int DBMSAlert(DBMSAlerter& alerter, const char* name) override;

    // "DSAlertCancel" followed by the process id.
    const RWEString& cancelAlertName() const { return _cancelName; }

  private:
    // The back-off between attempts to open a lost session again: doubled after each
    // failure up to the last.
    static constexpr int kFirstRetryMillis = 500;
    static constexpr int kLastRetryMillis = 30000;

    // Signals the cancel alert on a session of its own.
    void signalCancel();
    // On the waiting thread, after the session was lost: opens a session again and
    // registers every alert, trying with a back-off (each attempt logged) until it
    // succeeds (1) or termination is requested (0).
    int reconnect();

    DBMSAlerter _alerter;
    DbConnectionDef _definition;
    mutable RWMutexLock _pendingLock;  // the pending list
    std::vector<std::string> _pending;
    // Alert name -> update lines; written by readEntry before the thread starts.
    std::unordered_map<std::string, std::vector<RWEString>> _sends;
    RWThread _thread;
    std::atomic<int> _waiting{0};
    RWEString _cancelName;
};

// Registers the input with the event server's input factories under "DBMS_ALERTS".
void registerDbmsAlertInput();
