#include "eventhub/eventserverhooks.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <mutex>

#include "tracelog/trace.h"

namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

EventServerHooks::TerminateHandler& terminateHandler() {
    static EventServerHooks::TerminateHandler h;
    return h;
}

}  // namespace

void EventServerHooks::setTerminateHandler(TerminateHandler handler) {
    std::lock_guard<std::mutex> lock(hookMutex());
    terminateHandler() = std::move(handler);
}

void EventServerHooks::requestTerminate() {
    TerminateHandler handler;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        handler = terminateHandler();
    }
    if (handler) {
        handler();
        return;
    }
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << "EventServer: termination requested; no terminate handler installed, sending SIGTERM"
                  << std::endl;
    }
    ::kill(::getpid(), SIGTERM);
}
