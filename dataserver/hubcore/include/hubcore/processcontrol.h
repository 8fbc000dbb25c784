// The process's reaction to signals and its orderly shut-down.
//
// ProcessControl blocks SIGINT, SIGTERM, SIGQUIT, SIGPIPE and SIGALRM in the thread that
// first makes it (every later thread inherits the block) and waits for them on a signal
// thread. SIGPIPE and SIGALRM reap finished children, as does a 15-second timer; each
// reaped child is noted in ReapedChildren, so that its owner learns its status there.
// SIGINT or SIGTERM starts the orderly termination: a termination thread asks every
// registered ProcessControlClient, in registration order, to terminate(). A second such
// signal once termination has begun, or SIGQUIT, forces the exit (status 255). The
// object also owns the process-wide timer server and routes the event server's terminate
// requests to requestTerminate(false).
//
// Make the singleton before any other thread starts.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "kit/sync.h"
#include "kit/thread.h"
#include "sysutil/timer.h"

class IntervalTimer;

class ProcessControlClient {
  public:
    // Registers the object.
    ProcessControlClient();
    // Unregisters it; waits while its terminate() is being called on another thread. A
    // derived class whose terminate() uses its own members unregisters in its own
    // destructor (ProcessControl::unregisterClient) so that no call overlaps them.
    virtual ~ProcessControlClient();
    ProcessControlClient(const ProcessControlClient&) = delete;
    ProcessControlClient& operator=(const ProcessControlClient&) = delete;

    // Stops this client's work and returns.
    virtual void terminate() = 0;
};

class ProcessControl : public RWTMonitor<RWMutexLock>, public TimerListener {
  public:
    static ProcessControl& getInstance();
    static void releaseInstance();
    static void requestTerminate(bool wait);
    // A termination the process asks for because a part of it failed (the event server's
    // requests): the process's exit status then says so.
    static void requestFailureTerminate();
    static bool terminatedOnFailure();
    static void registerClient(ProcessControlClient* client);
    static void unregisterClient(ProcessControlClient* client);

    ~ProcessControl() override;
    ProcessControl(const ProcessControl&) = delete;
    ProcessControl& operator=(const ProcessControl&) = delete;

    void addClient(ProcessControlClient* client);
    // Removes the first occurrence; waits while that client is being called on another
    // thread. Absent clients are ignored.
    void removeClient(ProcessControlClient* client);
    // Starts the orderly termination once; with `wait` waits until it has finished.
    void terminateProcess(bool wait);
    // The body of the termination thread.
    void terminateProcessHandler();
    // Ends the process at once with status 255.
    [[noreturn]] void forceTerminate();
    bool happy() const;
    void happy(bool value);
    // Reaps every finished child of the process.
    void childReap();
    void expired(Timer& timer) override;
    void signalThreadFunction();
    void signalThreadSetMask();
    void initSignalHandling();
    void terminateSignalHandling();

  private:
    ProcessControl();

    struct Entry {
        ProcessControlClient* client;
        uint64_t serial;  // order of registration
    };

    std::atomic<bool> _happy{true};
    std::vector<Entry> _clients;
    uint64_t _nextSerial = 1;
    const ProcessControlClient* _calling = nullptr;  // the client being terminated
    std::thread::id _callingThread;
    std::condition_variable_any _callDone;
    sigset_t _signals;
    RWThread _signalThread;
    pthread_t _signalPthread{};
    std::atomic<bool> _signalPthreadKnown{false};
    bool _signalHandlingActive = false;
    RWThread _terminationThread;
    bool _terminationStarted = false;
    bool _terminated = false;
    mutable RWMutexLock _terminationLock;
    std::unique_ptr<IntervalTimer> _reapTimer;

    static ProcessControl* _controller;
    static RWMutexLock _controllerLock;
};
