#include "hubmain/rollinglogchecker.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "paramsets/tracelevel.h"
#include "sysutil/rollinglog.h"
#include "tracelog/trace.h"

namespace {

const char* const kFunction = "RollingLogChecker::checkRollingLog(..)";

std::atomic<long> interval{60000};

// Made when the library is loaded, so that it follows every later change of the current set.
ParameterTraceLevel checkerTrace(TraceParameters{"Trace.RollingLogChecker"});

void trace(const char* message) {
    if (checkerTrace.on()) CvTraceStatic::output(kFunction, message);
}

}  // namespace

void RollingLogChecker::intervalMillis(long millis) {
    interval.store(millis > 0 ? millis : 60000);
}

RollingLogChecker::RollingLogChecker(RollingLog* log) : _log(log) {
    startWorkerThread();
}

RollingLogChecker::~RollingLogChecker() {
    stopWorkerThread();
}

void RollingLogChecker::startWorkerThread() {
    _thread = RWThreadFunction::make([this] { checkRollingLog(); });
    _thread.start();
    while (_thread.getExecutionState() & (RW_THR_INITIAL | RW_THR_STARTING))
        std::this_thread::yield();
}

void RollingLogChecker::stopWorkerThread() {
    if (!_thread.isValid()) return;
    try {
        _thread.requestCancellation(10);
        _thread.join();
    } catch (...) {
    }
}

void RollingLogChecker::checkRollingLog() {
    trace("started");
    try {
        // A cancellation request wakes the minute's wait at once.
        RWCancellationWaker waker([this] {
            std::lock_guard<std::mutex> guard(_mutex);
            _condition.notify_all();
        });
        while (_log) {
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _condition.wait_for(lock, std::chrono::milliseconds(interval.load()),
                                    [] { return rwCancellationRequested(); });
            }
            rwServiceCancellation();
            trace("checking for tomorrow");
            _log->checkForTomorrow();
        }
    } catch (...) {
        // The cancellation or a failed roll-over: the checks end here, unreported.
    }
    trace("completed");
}
