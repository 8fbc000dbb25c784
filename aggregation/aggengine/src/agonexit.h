// Helpers of the pool's work units: a scope guard that runs its action once when the
// scope ends, however it ends (a return, a failure of any kind, a cancellation), and a line
// written to the trace and to a task's log.
#pragma once

#include <functional>
#include <utility>

#include "aggcore/agjob.h"
#include "kitext/rwestring.h"
#include "tracelog/trace.h"

class CvAgOnExit {
  public:
    explicit CvAgOnExit(std::function<void()> action) : action_(std::move(action)) {}
    CvAgOnExit(const CvAgOnExit&) = delete;
    CvAgOnExit& operator=(const CvAgOnExit&) = delete;
    ~CvAgOnExit() { action_(); }

  private:
    std::function<void()> action_;
};

inline void cvAgTraceAndLog(CvAgTask* task, const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
    CvTraceStatic::output(function, message.data(), task->getLogStream());
}
