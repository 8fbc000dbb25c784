// A DBMS_ALERTS input for the tests and the test host, standing in for the data server's
// own: the entry (DB (DATABASE d) (USER u) (PASSWORD p)) and (ALERT name... (SEND text)...)
// children; names in upper case; one thread waits for the alerts on a session of its own
// and records their names; readable() sends the texts of every recorded name once.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dbext/dbmsalerter.h"
#include "eventhub/eventinputs.h"

class TestDBMSAlertInput : public ThreadedEventInput, public DBMSAlerterUser {
  public:
    TestDBMSAlertInput(int descriptor, EventInputProcessor& processor);
    // Unregisters, asks the thread to end and waits for it.
    ~TestDBMSAlertInput() override;

    int readEntry(FormFileEntry& entry) override;
    // Connected, and the waiting thread has not ended.
    int isValid() override;
    int select(unsigned long milliseconds) const override;
    void readable() override;
    RWThread thread() override { return _thread; }

    int DBMSAlert(DBMSAlerter& alerter, const char* name) override;
    int terminateRequested() override { return ThreadedEventInput::terminateRequested(); }

    // Alerts the thread has received (each signal counts).
    int alertsReceived() const { return _received.load(); }

    // Registers the factory of "DBMS_ALERTS" with the event server's hooks.
    static void registerFactory();

  private:
    std::unique_ptr<DBMSAlerter> _alerter;
    std::map<std::string, std::vector<std::string>> _sends;  // name -> texts
    mutable std::mutex _pendingLock;
    std::set<std::string> _pending;
    std::atomic<int> _received{0};
    std::atomic<bool> _running{false};
    RWThread _thread;
};
