// The actions of the process manager's queue: one start, stop, halt, suspend, resume,
// close or clear operation on managed processes (its targets), run once by execute()
// and then polled through done() until it answers non-zero or throws.
#pragma once

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "procmgr/pmclock.h"

class CvDataServerManager;
class CvDSCheck;
class CvManagedProcess;
class CvProcessManager;

class CvAction : public RWCollectable {
  public:
    // The targets are every element the iterator yields, in order; neither the targets
    // nor the controller (which may be null) are owned.
    CvAction(CvManagedProcess* controller, RWIterator& targets);
    ~CvAction() override;
    CvAction(const CvAction&) = delete;
    CvAction& operator=(const CvAction&) = delete;

    virtual int done() = 0;
    // "(" + the targets' names joined by ", " + ")".
    virtual RWEString description();
    // "failed: " + description() to the controller, as an OK response.
    virtual void sendFailMessage();
    virtual int isStopAction() { return 0; }

    // Once: starts the stopwatch, tells the controller "processing: " + description()
    // and runs doAction(). A second call raises CvException.
    void execute();
    CvManagedProcess* controller() const { return _controller; }
    void resetController() { _controller = nullptr; }
    int actionExecuted() const { return _executed; }

  protected:
    virtual void doAction() = 0;
    // Seconds since execute() on the monotonic clock.
    double elapsed() const { return _stopwatch.elapsed(); }
    size_t targetCount() const { return _targets.entries(); }
    CvManagedProcess* target(size_t i) const;
    // Whether any target's running() is non-zero.
    int anyTargetRunning() const;

  private:
    CvPMStopwatch _stopwatch;
    RWOrdered _targets;
    CvManagedProcess* _controller;
    int _executed = 0;
};

// Starts every target; done when all are ready; fails at 120 s, or at once when a
// target's process has ended (that target's failure then says how it ended).
class CvStartAction : public CvAction {
  public:
    CvStartAction(CvManagedProcess* controller, RWIterator& targets);
    int done() override;
    // The action has failed for `why`: the reason of every target that does not run and
    // has none yet.
    void recordFailure(const RWEString& why);
    static constexpr double timeLimit = 120.0;

  protected:
    void doAction() override;
};

// stop() of every target, kill() of all once when one still runs after 20 s (or the
// longer stopSeconds() of a target); fails at 120 s. Done when no target runs.
class CvStopAction : public CvAction {
  public:
    CvStopAction(CvManagedProcess* controller, RWIterator& targets);
    int done() override;
    int isStopAction() override { return 1; }
    int stopAttempts() const { return _attempts; }
    static constexpr double killAfter = 20.0;
    static constexpr double timeLimit = 120.0;

  protected:
    void doAction() override;
    // killAfter, or the longest stopSeconds() of the targets when that is longer.
    double killAfterSeconds();

  private:
    int _attempts = 0;
};

// requestStop() of every target, then the stop action's work.
class CvRequestStopAction : public CvStopAction {
  public:
    CvRequestStopAction(CvManagedProcess* controller, RWIterator& targets);

  protected:
    void doAction() override;
};

// requestStop() and halt() of every target (stop() when halt() answers 0). A target that
// is still running after 120 s gets stop(), 20 s (or its longer stopSeconds()) later kill(),
// and 120 s after the stop()
// the action fails, so that a service that ignores its halt cannot hold the queue.
class CvHaltAction : public CvStopAction {
  public:
    CvHaltAction(CvManagedProcess* controller, RWIterator& targets);
    int done() override;
    static constexpr double stopAfter = 120.0;

  protected:
    void doAction() override;

  private:
    int _phase = 0;  // 0 halted, 1 stop() sent, 2 kill() sent
    double _stopSentAt = 0.0;
};

// suspend() of the targets up to the first refusal; fails at 10 s unless all accepted.
class CvSuspendAction : public CvAction {
  public:
    CvSuspendAction(CvManagedProcess* controller, RWIterator& targets);
    int done() override;
    static constexpr double timeLimit = 10.0;

  protected:
    void doAction() override;

  private:
    int _allSuspended = 0;
};

// resume() of the targets up to the first refusal; fails at 10 s unless all accepted.
class CvResumeAction : public CvAction {
  public:
    CvResumeAction(CvManagedProcess* controller, RWIterator& targets);
    int done() override;
    static constexpr double timeLimit = 10.0;

  protected:
    void doAction() override;

  private:
    int _done = 0;
};

// Answers the controller's request with sendDone(text); its description is the text.
class CvCloseAction : public CvAction {
  public:
    CvCloseAction(CvManagedProcess* controller, RWIterator& targets, RWEString text);
    int done() override { return 1; }
    RWEString description() override { return _text; }

  protected:
    void doAction() override;

  private:
    RWEString _text;
};

// Empties the load/report conflict table.
class CvClearDependAction : public CvAction {
  public:
    CvClearDependAction(CvManagedProcess* controller, RWIterator& targets, CvProcessManager& pm);
    int done() override { return 1; }

  protected:
    void doAction() override;

  private:
    CvProcessManager& _pm;
};

// The start of a data server, then enableProbe() of its probe (when there is one).
class CvDSStartAction : public CvStartAction {
  public:
    CvDSStartAction(CvManagedProcess* controller, RWIterator& targets, CvDSCheck* probe);

  protected:
    void doAction() override;

  private:
    CvDSCheck* _probe;
};

// requestStop() of the data-server manager (when there is one), then the stop.
class CvDSStopAction : public CvStopAction {
  public:
    CvDSStopAction(CvManagedProcess* controller, RWIterator& targets, CvDataServerManager* manager);

  protected:
    void doAction() override;

  private:
    CvDataServerManager* _manager;
};
