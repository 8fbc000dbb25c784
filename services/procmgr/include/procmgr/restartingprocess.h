// A managed child process that remembers whether its stop was asked for, so that the
// restart check tells a requested stop from a crash.
#pragma once

#include "procmgr/managedprocess.h"

class CvRestartingManagedProcess : public CvManagedChildProcess {
  public:
    // The flag starts set: a process that was never started is not restarted.
    CvRestartingManagedProcess(RWEString name, CvProcessManager& owner)
        : CvManagedChildProcess(std::move(name), owner) {}

    // Clears the flag; starts nothing (a derived manager starts its program after it).
    int start() override {
        _stopRequested = 0;
        return CvManagedProcess::start();
    }
    void requestStop() override { _stopRequested = 1; }
    int stopRequested() override { return _stopRequested; }

  private:
    int _stopRequested = 1;
};
