// Signals received on a thread of their own: the object that wants them derives from
// ThreadSignalHandlerClient and holds a ThreadSignalHandler made on itself. Starting the
// handler blocks the watched signals in the calling thread (and so in every thread it
// creates afterwards) and starts one thread that waits for them and calls the client's
// handleSignal there, never on the caller's thread.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

class ThreadSignalHandler;

class ThreadSignalHandlerClient {
  public:
    ThreadSignalHandlerClient() = default;
    virtual ~ThreadSignalHandlerClient() = default;

    // Called on the signal thread for each signal; by default requests the exit. 1.
    virtual int handleSignal(ThreadSignalHandler* handler, int signal);
    // Non-zero once exit has been requested.
    virtual int shouldExit() const { return _exit.load(); }
    virtual void shouldExit(int on) { _exit.store(on ? 1 : 0); }

  private:
    std::atomic<int> _exit{0};
};

class ThreadSignalHandler {
  public:
    explicit ThreadSignalHandler(ThreadSignalHandlerClient& client) : _client(client) {}
    ThreadSignalHandler(const ThreadSignalHandler&) = delete;
    ThreadSignalHandler& operator=(const ThreadSignalHandler&) = delete;
    // Stops the thread and, on the thread that started it, unblocks the signals again.
    ~ThreadSignalHandler();

    // Blocks SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1 and SIGUSR2 in the calling thread
    // and starts the waiting thread; a second call changes nothing.
    void startSignalThread();
    // Ends the waiting thread (at most a quarter second later).
    void stopSignalThread();
    bool started() const { return _thread.joinable(); }

    // The signals the thread waits for.
    static sigset_t watchedSignals();

  private:
    void run();

    ThreadSignalHandlerClient& _client;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    sigset_t _savedMask{};
    std::thread::id _starter;
};
