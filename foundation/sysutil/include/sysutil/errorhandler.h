// The signal and error handler: the base of each program's environment object. It
// routes the signals the program asks for and the failure of memory allocation to
// virtual operations of the most recently constructed handler (theApp), gives the
// program one clean-up entry (tidy), and reaps ended children onto the child bus.
//
// The C signal handler only records the signal (a byte into a pipe). A thread of the
// handler's own reads the records and runs the operations there, outside signal
// context, one at a time: they may trace, lock and allocate.
//
// Default reactions: SIGINT, SIGQUIT, SIGTERM, SIGPIPE and any other routed signal clean
// up and exit with status 0; SIGSEGV, SIGBUS and SIGILL clean up and then die by the same
// signal, so the parent sees the crash; a failed allocation cleans up and exits with
// status 1. A fault raised by the hardware (not sent) blocks its thread until the
// operation has run (at most 30 s), then ends the process by the signal even when an
// override returned. Without a theApp a sent
// signal is ignored and a hardware fault takes the default action. A process forked
// from this one (before its exec) gets the default action of every signal.
#pragma once

#include <atomic>

class ChildBus;

class Errorhandler {
  public:
    // Becomes theApp and installs newhandler for failed allocations; catches no signal.
    Errorhandler();
    Errorhandler(const Errorhandler&) = delete;
    Errorhandler& operator=(const Errorhandler&) = delete;
    // resign().
    virtual ~Errorhandler();

    // The program's clean-up before it ends.
    virtual void tidy() = 0;
    // Writes the message (when there is one) to standard error, then tidy().
    virtual void tidyMsg(const char* message);
    virtual void catch_quit();
    virtual void catch_ill();
    virtual void catch_int();
    virtual void catch_term();
    virtual void catch_segv();
    virtual void catch_pipe();
    virtual void catch_bus();
    // Reaps the ended children.
    virtual void catch_chld();
    // Any other routed signal (SIGABRT, SIGFPE, ...): cleans up and exits with status 0.
    virtual void catch_other(int sig);
    virtual void newfailed();

    // Routes `sig` to this process's handler (the handler stays installed).
    void signal(int sig);
    // Reaps every ended child without blocking, announcing each on the child bus.
    void waitForChildren();

    static void childHasDied(int pid, int status);
    // waitForChildren() of theApp, when there is one.
    static void reapProcesses();
    // The process-wide child bus "Errorhandler::childBus"; never destroyed.
    static ChildBus& childBus();

    // The most recently constructed handler that still exists; null before any.
    static std::atomic<Errorhandler*> theApp;

  protected:
    // Stops routing to this object: clears theApp when it is this object, once an
    // operation running on it has returned. A subclass whose clean-up uses its own
    // members calls it first in its destructor.
    void resign();
    // Flushes the standard streams and ends the process by `sig` (default action).
    [[noreturn]] static void dieBySignal(int sig);
    // Flushes the standard streams and ends the process with `status` without destroying
    // static objects: called on the signal thread while the main thread may still be using
    // them (std::exit would run their destructors under it).
    [[noreturn]] static void exitFromSignal(int status);

  private:
    [[noreturn]] void tidyAndExit();
    [[noreturn]] void tidyAndDie(int sig);
};

// Records `sig` for the handler's thread, as the installed handler does for a sent
// signal; async-signal-safe.
void signalCB(int sig);
// The handler of failed allocations: theApp's newfailed(), or "Fatal Error : new failed"
// on standard output; the process then ends with status 1.
void newhandler();
