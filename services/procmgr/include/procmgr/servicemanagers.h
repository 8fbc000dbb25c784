// The managers of the long-running services cvpm starts itself: the schedule and alert
// monitor program qc (CvQCManager), the task manager cvtm with the scheduler switch
// (CvTaskManager), and the five services started through start scripts (threshold watch,
// aggregator, event handler, application server and its bridge) with the stop actions of
// three of them.
#pragma once

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "procmgr/actions.h"
#include "procmgr/restartingprocess.h"

// qc -q <procedure> -pf <password file> -l <PM_LOGS>/<name>.log [-e] [optional arguments].
class CvQCManager : public CvManagedChildProcess {
  public:
    CvQCManager(RWEString name, CvProcessManager& pm, RWEString procedure);

    // 0 when running; throws when a dependency is missing or the fork fails.
    int start() override;
    int pause() override { return 0; }
    void setTrace() override { _trace = 1; }
    void clearTrace() override { _trace = 0; }
    RWEString program() override { return "qc"; }
    virtual void getOptionalArgs(RWOrdered& arguments);
    // "Cannot start QC without a running task-manager." while tm is down.
    virtual void checkDependencies();
    const RWEString& procedure() const { return _procedure; }

  private:
    int _trace = 0;
    RWEString _procedure;
};

// cvtm with its fixed command line; suspend and resume write the scheduler switch
// (sched_license.DISABLED) through fx.
class CvTaskManager : public CvRestartingManagedProcess {
  public:
    CvTaskManager(RWEString name, CvProcessManager& pm);

    int start() override;
    // Two SIGTERMs a second apart: their count. cvtm halts on its first SIGTERM and stops
    // on its second, giving its task programs their bound; a third would end it at once,
    // so one cvtm never gets more than two: after a halt the stop sends one.
    int stop() override;
    // Marks suspended, one SIGTERM (none when cvtm has had one already).
    int halt() override;
    int resume() override;
    int suspend() override;
    // Records the end, then queues the stop of the schedule monitor.
    void terminatedWithState(int status) override;
    RWEString program() override { return "cvtm"; }
    void checkDependencies();

    // What cvpm gives cvtm to end after its stop before it is killed: the longest bound
    // cvtm gives its task programs to end (CV_TM_TASK_END_WAIT, at most 40 s) and a margin.
    static constexpr int kStopSeconds = 50;
    int stopSeconds() override { return kStopSeconds; }

  private:
    int writeSwitch(const char* value, const char* doing, const char* what);
    // One SIGTERM, counted.
    int term();

    int _terms = 0;  // SIGTERMs sent to the running cvtm
};

// A service started as `<script> <argument>`; the script execs its program, so the
// watched child is the service itself.
class CvScriptServiceManager : public CvRestartingManagedProcess {
  public:
    CvScriptServiceManager(RWEString name, CvProcessManager& pm, RWEString script,
                           RWEString label, int signalledTwice);

    int start() override;
    // sa and ag: SIGTERM, one second, SIGTERM; the others one SIGTERM.
    int stop() override;
    // sa and ag: marks suspended and sends one SIGTERM; the others answer 0.
    int halt() override;
    RWEString program() override { return _label; }
    const RWEString& script() const { return _script; }

  protected:
    // The one argument of the script.
    virtual RWEString argument() { return name(); }
    // A further condition of the start (the bridge's: the application server runs).
    virtual int mayStart() { return 1; }

  private:
    RWEString _script;
    RWEString _label;
    int _signalledTwice;
};

class CvThresholdWatchManager : public CvScriptServiceManager {
  public:
    CvThresholdWatchManager(RWEString name, CvProcessManager& pm)
        : CvScriptServiceManager(std::move(name), pm, "SARun", "ThresholdWatch", 1) {}
};

// AGRun gets the path of the database login file, never a password.
class CvAggregatorManager : public CvScriptServiceManager {
  public:
    CvAggregatorManager(RWEString name, CvProcessManager& pm)
        : CvScriptServiceManager(std::move(name), pm, "AGRun", "aggregator", 1) {}

  protected:
    RWEString argument() override { return passwordFile(); }
};

class CvEventHandlerManager : public CvScriptServiceManager {
  public:
    CvEventHandlerManager(RWEString name, CvProcessManager& pm)
        : CvScriptServiceManager(std::move(name), pm, "EHRun", "eventhandler", 0) {}
};

class CvAppServerManager : public CvScriptServiceManager {
  public:
    CvAppServerManager(RWEString name, CvProcessManager& pm)
        : CvScriptServiceManager(std::move(name), pm, "runTelvoraJ.sh", "TelvoraAppSrv", 0) {}
};

class CvAppServerBridgeManager : public CvScriptServiceManager {
  public:
    CvAppServerBridgeManager(RWEString name, CvProcessManager& pm)
        : CvScriptServiceManager(std::move(name), pm, "runTelvoraBridge.sh", "TelvAppSrvBrdg",
                                 0) {}

  protected:
    int mayStart() override;
};

// A stop action that first marks its service stop-requested.
template <class Manager>
class CvServiceStopAction : public CvStopAction {
  public:
    CvServiceStopAction(CvManagedProcess* controller, RWIterator& targets, Manager* manager)
        : CvStopAction(controller, targets), _manager(manager) {}

  protected:
    void doAction() override {
        if (_manager) _manager->requestStop();
        CvStopAction::doAction();
    }

  private:
    Manager* _manager;
};

using CvEventhandlerStopAction = CvServiceStopAction<CvEventHandlerManager>;
using CvAppServerStopAction = CvServiceStopAction<CvAppServerManager>;
using CvAppServerBridgeStopAction = CvServiceStopAction<CvAppServerBridgeManager>;
