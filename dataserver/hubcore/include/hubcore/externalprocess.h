// The pool of external query programs. An ExternalProcessDef names a program by its
// command line; an ExternalProcess is one running instance, spoken to through its
// StdioMessageForker; the ExternalProcessManager hands a valid idle process of a
// definition to one holder at a time (or starts a new one) and ends those left idle: a
// process nobody but the pool holds is moved to the idle list at a purge and ended at
// the next (one to two purge periods, 300 s, after its last use).
#pragma once

#include <memory>
#include <vector>

#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "sysutil/timer.h"

class IntervalTimer;
class StdioMessageForker;

class ExternalProcessDef {
  public:
    ExternalProcessDef() = default;
    explicit ExternalProcessDef(const RWEString& text) : command(text) {}
    ExternalProcessDef(const ExternalProcessDef&) = default;
    ExternalProcessDef& operator=(const ExternalProcessDef&) = default;
    virtual ~ExternalProcessDef();
    // Equal when the command texts are equal byte for byte.
    bool operator==(const ExternalProcessDef& other) const { return command == other.command; }

    RWEString command;
};

class ExternalProcess {
  public:
    // A forker for the definition's command with a 300-second time-out; starts nothing.
    explicit ExternalProcess(const ExternalProcessDef& definition);
    ExternalProcess(const ExternalProcess&) = delete;
    ExternalProcess& operator=(const ExternalProcess&) = delete;
    // Deletes the forker, which sends the child SIGINT.
    virtual ~ExternalProcess();

    // The first call starts the program; later calls answer that result.
    bool initialise();
    bool isValid() const;
    // 0 without doing anything when not started or no longer valid (with the reason in
    // `error`), else the forker's exchange.
    int communicate(const RWEString& request, RWEString& response, RWEString& error);
    RWEString getDescription() const;
    // A value of 1 or more becomes the time-out of this process and its forker.
    void setTimeout(int seconds);
    int timeout() const { return _timeout; }
    int childPid() const;

  private:
    std::unique_ptr<StdioMessageForker> _forker;
    int _timeout = 300;
    bool _initialised = false;
    bool _tried = false;
    RWEString _command;
};

class ExternalProcessManager : public RWTMonitor<RWMutexLock>, public TimerListener {
  public:
    struct ConnectionObj {
        SmartPtr<ExternalProcess> process;
        ExternalProcessDef definition;
        bool operator==(const ConnectionObj& other) const { return definition == other.definition; }
    };

    // Empty lists; a repeating purge timer of 300 seconds.
    ExternalProcessManager();
    ExternalProcessManager(const ExternalProcessManager&) = delete;
    ExternalProcessManager& operator=(const ExternalProcessManager&) = delete;
    ~ExternalProcessManager() override;

    // An idle valid process of the definition (active list first, then the idle list),
    // or a new one, started at once (kept even when its start failed).
    SmartPtr<ExternalProcess> getExternalProcess(const ExternalProcessDef& definition);
    // A value above 0 replaces the purge timer by one of `secs` seconds.
    void setPurgeInterval(int secs);
    // The purge: the idle list is released (its processes end), and the idle entries of
    // the active list become the idle list.
    void expired(Timer& timer) override;
    std::vector<ConnectionObj> newlyIdle();
    int findProcessInList(std::vector<ConnectionObj>& list, const ExternalProcessDef& definition,
                          ConnectionObj& found);
    ExternalProcess* createProcess(const ExternalProcessDef& definition);

    size_t activeCount();
    size_t idleCount();

  private:
    std::vector<ConnectionObj> _active;
    std::vector<ConnectionObj> _idle;
    std::unique_ptr<IntervalTimer> _purgeTimer;  // made after the lists, dropped first
};
