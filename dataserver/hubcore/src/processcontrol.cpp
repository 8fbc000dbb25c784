#include "hubcore/processcontrol.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "eventhub/eventserverhooks.h"
#include "hubtrace.h"
#include "kit/exceptions.h"
#include "sysutil/reapedchildren.h"
#include "sysutil/timers.h"

using hubcore::processControlTrace;
using hubcore::trace;

ProcessControl* ProcessControl::_controller = nullptr;
RWMutexLock ProcessControl::_controllerLock;

namespace {

const char* signalName(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGPIPE: return "SIGPIPE";
        case SIGALRM: return "SIGALRM";
        case SIGTERM: return "SIGTERM";
        default: return "unknown signal";
    }
}

}  // namespace

// ---------------------------------------------------------------- clients

ProcessControlClient::ProcessControlClient() {
    ProcessControl::registerClient(this);
}

ProcessControlClient::~ProcessControlClient() {
    ProcessControl::unregisterClient(this);
}

// ---------------------------------------------------------------- the singleton

ProcessControl& ProcessControl::getInstance() {
    RWMutexLock::LockGuard hold(_controllerLock);
    if (!_controller) _controller = new ProcessControl;
    return *_controller;
}

void ProcessControl::releaseInstance() {
    RWMutexLock::LockGuard hold(_controllerLock);
    delete _controller;
    _controller = nullptr;
}

void ProcessControl::requestTerminate(bool wait) {
    if (processControlTrace().level() >= 1)
        trace("ProcessControl::requestTerminate()", "Terminating...");
    getInstance().terminateProcess(wait);
}

namespace {
std::atomic<bool> failureTermination{false};
}

void ProcessControl::requestFailureTerminate() {
    failureTermination.store(true);
    requestTerminate(false);
}

bool ProcessControl::terminatedOnFailure() {
    return failureTermination.load();
}

void ProcessControl::registerClient(ProcessControlClient* client) {
    getInstance().addClient(client);
}

void ProcessControl::unregisterClient(ProcessControlClient* client) {
    // A client that outlives the singleton (released at the end of the host) has nothing
    // left to leave; it does not bring a fresh one to life.
    RWMutexLock::LockGuard hold(_controllerLock);
    if (_controller) _controller->removeClient(client);
}

ProcessControl::ProcessControl() {
    sigemptyset(&_signals);
    initSignalHandling();
    ThreadedTimerServer::make(1);
    _reapTimer = std::make_unique<IntervalTimer>(15.0, 1, this, 1);
    EventServerHooks::setTerminateHandler([] { ProcessControl::requestFailureTerminate(); });
}

ProcessControl::~ProcessControl() {
    EventServerHooks::setTerminateHandler(nullptr);
    {
        LockGuard hold(monitor());
        _clients.clear();
    }
    terminateProcess(true);
    _reapTimer.reset();
    TimerServer::deleteTimerServer();
    terminateSignalHandling();
    if (_terminationThread.isValid()) _terminationThread.join();
    if (processControlTrace().level() >= 1)
        trace("ProcessControl::~ProcessControl()", "cleanup done");
}

// ---------------------------------------------------------------- registry

void ProcessControl::addClient(ProcessControlClient* client) {
    LockGuard hold(monitor());
    _clients.push_back(Entry{client, _nextSerial++});
}

void ProcessControl::removeClient(ProcessControlClient* client) {
    std::unique_lock<RWMutexLock> hold(monitor());
    for (auto it = _clients.begin(); it != _clients.end(); ++it) {
        if (it->client == client) {
            _clients.erase(it);
            break;
        }
    }
    // Its call must end before the object goes; a client that unregisters from inside
    // its own terminate() does not wait for itself.
    if (_callingThread != std::this_thread::get_id())
        _callDone.wait(hold, [&] { return _calling != client; });
}

// ---------------------------------------------------------------- termination

bool ProcessControl::happy() const {
    return _happy;
}

void ProcessControl::happy(bool value) {
    _happy = value;
}

void ProcessControl::terminateProcess(bool wait) {
    bool done = false;
    {
        RWMutexLock::LockGuard hold(_terminationLock);
        if (!_terminationStarted) {
            if (processControlTrace().level() >= 1)
                trace("ProcessControl::terminateProcess(..)", "spawning termination thread...");
            _terminationStarted = true;
            _terminationThread = RWThreadFunction::make([this] { terminateProcessHandler(); });
            _terminationThread.start();
        }
        done = _terminated;
    }
    while (wait && !done) {
        trace("ProcessControl::terminateProcess(..)", "waiting for process to terminate...");
        const timespec second{1, 0};
        nanosleep(&second, nullptr);
        RWMutexLock::LockGuard hold(_terminationLock);
        done = _terminated;
    }
}

void ProcessControl::terminateProcessHandler() {
    const char* const function = "ProcessControl::terminateProcessHandler()";
    trace(function, "Starting to terminate sub-systems.");
    happy(false);
    // Each client is called only while it is registered: the next one after the last
    // called is looked up afresh, and unregistering waits for a call in progress.
    uint64_t last = 0;
    for (;;) {
        ProcessControlClient* next = nullptr;
        {
            LockGuard hold(monitor());
            for (const Entry& e : _clients) {
                if (e.serial > last) {
                    next = e.client;
                    last = e.serial;
                    break;
                }
            }
            if (!next) break;
            _calling = next;
            _callingThread = std::this_thread::get_id();
        }
        try {
            next->terminate();
        } catch (const std::exception& e) {
            trace(function, std::string("terminate() failed: ") + e.what());
        } catch (const RWCancellation&) {
            trace(function, "terminate() failed: cancelled");
        } catch (...) {
            trace(function, "terminate() failed: unknown exception");
        }
        {
            LockGuard hold(monitor());
            _calling = nullptr;
            _callingThread = std::thread::id();
        }
        _callDone.notify_all();
    }
    RWMutexLock::LockGuard hold(_terminationLock);
    _terminated = true;
    trace(function, "Done terminating sub-systems.");
}

void ProcessControl::forceTerminate() {
    terminateProcess(false);
    const timespec half{0, 500000000};
    nanosleep(&half, nullptr);
    if (processControlTrace().level() >= 1)
        trace("ProcessControl::forceTerminate()", "Forcing exit...", std::cerr);
    for (int fd = 0; fd < 1024; ++fd) ::close(fd);
    _exit(-1);
}

// ---------------------------------------------------------------- children

void ProcessControl::childReap() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) break;
        // The child's owner learns its end from the table.
        ReapedChildren::record(pid, status);
        if (processControlTrace().level() >= 2)
            trace("ProcessControl::childReap()", "Disposed of: " + std::to_string(pid));
    }
}

void ProcessControl::expired(Timer&) {
    childReap();
}

// ---------------------------------------------------------------- signals

void ProcessControl::signalThreadSetMask() {
    sigemptyset(&_signals);
    sigaddset(&_signals, SIGINT);
    sigaddset(&_signals, SIGTERM);
    sigaddset(&_signals, SIGQUIT);
    sigaddset(&_signals, SIGPIPE);
    sigaddset(&_signals, SIGALRM);
}

void ProcessControl::initSignalHandling() {
    LockGuard hold(monitor());
    signalThreadSetMask();
    if (pthread_sigmask(SIG_BLOCK, &_signals, nullptr) != 0 && processControlTrace().level() >= 1)
        trace("ProcessControl::signalThread()", "setting sig mask failed...", std::cerr);
    RWRunnableTrap started = RWRunnableTrap::make();
    _signalThread = RWThreadFunction::make([this] { signalThreadFunction(); });
    started.setTrap(_signalThread, RW_THR_RUNNING | RW_THR_ENDED);
    _signalThread.start();
    started.getNext();
    _signalHandlingActive = true;
}

void ProcessControl::signalThreadFunction() {
    const char* const function = "ProcessControl::signalThreadFunction()";
    _signalPthread = pthread_self();
    _signalPthreadKnown = true;
    if (processControlTrace().level() >= 2) trace(function, "started");
    for (;;) {
        int sig = 0;
        const int rc = sigwait(&_signals, &sig);
        rwServiceCancellation();
        if (rc != 0) {
            if (processControlTrace().level() >= 1) {
                trace(function, "sigwait received -1", std::cerr);
                trace(function, "completed.");
            }
            return;
        }
        if (processControlTrace().level() >= 1)
            trace(function, std::string("received ") + signalName(sig));
        if (sig == SIGPIPE || sig == SIGALRM) {
            childReap();
            continue;
        }
        trace(function, signalName(sig));
        if ((sig == SIGINT || sig == SIGTERM) && happy()) {
            terminateProcess(false);
            continue;
        }
        forceTerminate();
    }
}

void ProcessControl::terminateSignalHandling() {
    LockGuard hold(monitor());
    if (!_signalHandlingActive || !_signalThread.isValid()) return;
    // The thread sees the request when its wait returns: a signal of its own set wakes it.
    _signalThread.requestCancellation(0);
    while (!_signalPthreadKnown && _signalThread.getExecutionState() != RW_THR_ENDED) rwSleep(1);
    if (_signalPthreadKnown && _signalThread.getExecutionState() != RW_THR_ENDED)
        pthread_kill(_signalPthread, SIGALRM);
    _signalThread.requestCancellation(10);
    _signalHandlingActive = false;
}
