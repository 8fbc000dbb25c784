// A timer server that fires only when the test calls TimerServer::timerExpired(): for the
// tests of the general utilities and the libraries above them (it needs libsysutil).
#pragma once

#include <memory>

#include "sysutil/timer.h"

namespace tvtest {

class FakeTimerServer : public TimerServer {
  public:
    // Installs a new server as the process's timer server; the process owns it.
    static FakeTimerServer* make() {
        std::shared_ptr<FakeTimerServer> s(new FakeTimerServer);
        install(s);
        return s.get();
    }
    // The last alarm asked for, and how many were.
    CVTimeVal alarm;
    int alarms = 0;

  protected:
    void setAlarm(const CVTimeVal& when) override {
        alarm = when;
        ++alarms;
    }
};

}  // namespace tvtest
