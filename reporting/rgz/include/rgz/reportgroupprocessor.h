// ReportGroupProcessor: the report group program rgz for one report-group job. It is the
// task environment of the link to the task manager and the ReportGroupData of its tasks:
// it reads the job's tasks through the fx data server, runs them one at a time, enforces
// their limits, stops or resubmits them on the task manager's request, and reports every
// task and the job as a whole. RGSelector hands the children it reaps to the processor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "kit/collections.h"
#include "rgz/reportgroupdata.h"
#include "rgz/taskmanagernotice.h"
#include "sockipc/dispatcher.h"
#include "sysutil/childprocess.h"
#include "taskagent/taskenv.h"
#include "taskprograms/pmregistration.h"

class DSConnection;
class ReportTask;

class ReportGroupProcessor : public TaskEnv, public ReportGroupData {
  public:
    explicit ReportGroupProcessor(Selector* selector = nullptr);
    ~ReportGroupProcessor() override;

    // Early termination. On the main thread: tidyMsg and exit -1. On the signal
    // handler's thread: the request is handed to the main thread, which runs tidyMsg;
    // after at most 10 s the children are killed and the caller goes on to end the
    // process by its signal.
    void tidy() override;
    // Every status line of the termination, the final status, shut-down, exit(-1) (on the
    // main thread; after a signal the process ends by the signal instead).
    void tidyMsg(const char* text) override;
    // readEnvironment, the link, with -cvpm the registration with the process manager
    // (the transient "rgz", its job as the activity), then the job's configuration in up
    // to `retries` attempts.
    int startup(Args& args) override;
    // RG_SPOOLDIR, RG_LOGS, FX_DS_PORT, RS_DS_PORT, CV_PM_PORT, CV_SERVER.
    void readEnvironment();
    void doUsage() override;
    // "\nrgz: [%5d] " and the time stamp.
    RWEString preamble() override;
    int parseArg(Arg& arg) override;

    virtual void workOnActionList();
    virtual void monitor();
    virtual void checkHealthOfChildren();
    // SIGKILL to every child, then reaps them all.
    virtual void shutdown();
    void talkerMessage(RWEString message, TalkerStream* stream) override;
    virtual void terminated(int pid, int status);

    int waitForDataLoadTime() override { return _dataLoadWait; }
    RWEString spoolDirectory() override { return _spoolDirectory; }
    RWEString logDirectory() override { return _logDirectory; }
    RWEString logFilename() override { return logFileName(); }
    LogUser& logUser() override { return *this; }
    int dsTimeout() override { return _dsTimeout; }
    RWEString fxService() override { return _fxService; }
    // Asked of the service monitor on every call (CvServiceMonitorPort).
    RWEString rsService() override;
    RWEString ddsqlService() override;
    RWEString cvpmService() override { return _cvpmService; }
    int timeAlignment() override { return _timeAlignment; }
    RWEString entityNameForDepend() override { return _entityNameForDepend; }
    DSConnection& fxDSConnection() override;

    bool configureJob();
    void fetchReportTasks();
    void configureReportDefs();
    void createRunQueue();
    void setDSForTasks();
    void registerSpoolFile(ReportTask* task);
    void terminateTask(int taskId, RWEString text, int dataLoadConflict);
    RWEString huntForFailureReason(ReportTask* task);
    int completed() const;

    int launchDataServer();
    int dsSyncQuery();
    void reconnectToFx(int seconds);

    void completeBusyHourJob();
    void sendFinalStatus();
    void incrementTaskSuccessCounter() { ++_successCount; }

    // The main loop of the program: runs the queued tasks until none is left or the link
    // is lost.
    void run();
    // Runs a termination a signal asked for, when there is one (main thread).
    void serveTerminationRequest();

    // Settings, for the program and its tests.
    int retries() const { return _retries; }
    int sleeptime() const { return _sleeptime; }
    bool bhUpdate() const { return _bhUpdate; }
    int successCount() const { return _successCount; }
    int lastGoodTaskId() const { return _lastGoodTaskId; }
    const RWEString& serverHost() const { return _serverHost; }
    RWOrdered& tasks() { return _tasks; }
    ChildProcessManager& childProcessManager() { return *_children; }

  private:
    void emptyTaskList();
    ReportTask* findTask(int taskId);
    bool queued(ReportTask* task) const;
    void removeFromQueue(ReportTask* task);
    // Sleeps, waking early when a termination was asked for.
    void pause(int seconds);
    // Makes the fx connection when there is none yet; raises what the connection raises.
    void openFx();
    RWEString lookUpService(const char* name, const RWEString& fallback, const char* failure);
    // SIGKILL to a child that has ignored its SIGTERM for 30 s.
    void enforceKill();
    void setCurrent(ReportTask* task);

    // The children must outlive the tasks: the tasks hold child objects it owns.
    std::unique_ptr<ChildProcessManager> _children;
    RWOrdered _tasks;
    int _fxPort = 0;
    RWEString _serverHost = "localhost";
    RWEString _dsCommand = "DataServer";
    RWEString _dsConfig = "ds.config";
    int _dsTimeout = 180000;
    int _basePort = 6500;
    int _timeAlignment = 0;
    int _successCount = 0;
    RWEString _spoolDirectory = "/tmp";
    RWEString _logDirectory;
    RWEString _fxService;
    RWEString _rsService;
    RWEString _privateDsString;
    RWEString _cvpmService;
    int _dataLoadWait = 720;
    RWEString _finalFailureReason;
    std::deque<ReportTask*> _runQueue;
    ReportTask* _currentTask = nullptr;
    std::unique_ptr<DSConnection> _fx;
    // The program's own entry in the process manager's table (-cvpm).
    PMRegistration _pmRegistration;
    bool _bhUpdate = false;
    int _lastGoodTaskId = -1;
    RWEString _entityNameForDepend = "ECP";
    int _retries = 12;
    int _sleeptime = 5;

    // The first SIGTERM to the running task, for the SIGKILL 30 s later.
    bool _termSent = false;
    std::chrono::steady_clock::time_point _termAt{};

    // Termination handed from the signal handler's thread to the main thread.
    std::thread::id _mainThread;
    std::mutex _termLock;
    std::condition_variable _termWake;
    bool _termRequested = false;
    bool _termDone = false;
    bool _inTermination = false;
    std::atomic<int> _runningPid{-1};
};

class RGSelector : public Selector {
  public:
    explicit RGSelector(ReportGroupProcessor& processor);
    ~RGSelector() override;
    // Every reaped child goes to the processor.
    void terminated(int pid, int status) override;

  private:
    ReportGroupProcessor& _processor;
};
