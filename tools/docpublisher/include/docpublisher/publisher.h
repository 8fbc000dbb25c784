// CvDocPublisher: the task program that publishes one export job. It reads the job's export
// definition and remote servers from the export snapshot tables through the local fx data
// server, opens one task log per remote server, runs the export/import executor on a thread
// of its own, serves the task link while it waits, and reports to the task manager (status
// lines) and the scheduler tables (task status rows).
#pragma once
#include <signal.h>

#include <atomic>
#include <memory>
#include <vector>

#include "docpublisher/exporttags.h"
#include "docpublisher/tasklogmanager.h"
#include "entbridge/remoteserver.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "taskagent/taskenv.h"
#include "threadkit/signalhandler.h"

class CvEAExportImportExecutor;
class CvEATagValueProvider;
class DSConnection;
class DSQueryResult;
class PMLink;

// Blocks the signals of the signal thread in the constructing thread before the task
// environment starts its own signal relay thread, so that every thread of the program
// inherits the block and only the signal thread takes them.
class CvEASignalsBlocked {
  protected:
    CvEASignalsBlocked();
    // The constructing thread's mask as it was.
    ~CvEASignalsBlocked();

  private:
    sigset_t _saved;
};

class CvDocPublisher : private CvEASignalsBlocked,
                       public TaskEnv,
                       public ThreadSignalHandlerClient,
                       public RWTMonitor<RWMutexLock> {
  public:
    // Registers the seven tag value providers and starts the signal thread.
    explicit CvDocPublisher(Selector* selector);
    ~CvDocPublisher() override;

    // Records the stop (what shouldExit() reports) and releases the task environment; the
    // main thread does the rest.
    void tidy() override;
    // Reads CV_SERVER, FX_DS_PORT, PM_PORT; the task environment's start-up; the process
    // manager client "eap" when PM_PORT is set. "TaskEnv::startup failed" when it fails.
    int startup(Args& args) override;
    void doUsage() override;
    // "docpublisher: [%5d] " with the job id, then the time stamp.
    RWEString preamble() override;
    int parseArg(Arg& arg) override;
    void talkerMessage(RWEString line, TalkerStream* talker) override;
    // Records the signal for the main thread and asks for the exit.
    int handleSignal(ThreadSignalHandler* handler, int signal) override;

    // The run sequence; failures are CvException. Ends the process with 1 when the parent
    // goes away while it waits.
    void run();
    // The last status line (4 or 5) and the echo.
    void sendFinalStatus();

    // "port@host" of the local fx data server.
    RWEString service() const { return fxPort + "@" + server; }
    // The data-server time-out in milliseconds.
    int timeOut() const { return timeout; }
    // One status line under the publisher's lock.
    int sendStatus(int taskId, int code, RWEString text);

    // The statements of the frame, all on dsConnection.
    RWEString exportDefQuery();
    DSQueryResult* fetchExportDef();
    void getTaskIds();
    void createRemoteServerDef();
    void updateTaskStatus(RWEString text, int status);
    // Under the publisher's lock; failures are traced and swallowed.
    void updateExportStatus(CvRemoteServerConnection* connection);
    void registerTaskLogFiles();

    // The signal that stopped the run, 0 when none did.
    int stopSignal() const { return _signal.load(); }
    // Flushes the streams and ends the process by that signal (its default action).
    [[noreturn]] static void endBySignal(int sig) { dieBySignal(sig); }
    const RWEString& logDirectory() const { return _logDirectory; }
    const std::vector<RWEString>& taskIdList() const { return _taskIdList; }

    int scheduleId = -1;
    int jobId = -1;
    int fromSnap = 0;
    int timeout;
    int exitWhenOrphaned = 1;
    RWEString server;
    RWEString pmPort;
    RWEString fxPort;
    RWEString serverGroupId;
    RWEString exportDefId;
    std::unique_ptr<DSConnection> dsConnection;
    std::unique_ptr<PMLink> pmLink;
    ThreadSignalHandler signalHandler;
    CvRemoteServerFactory remoteServerFactory;
    CvEAExportTagsManager tagsManager;
    CvEATaskLogManager taskLogManager;
    RWOrdered taskIds;
    RWTime exportStartTime;

  private:
    // Serves the task link until the executor has finished or a stop was asked; ends the
    // process with 1 when the parent is gone.
    void waitFor(CvEAExportImportExecutor& executor);
    bool orphaned() const;

    std::vector<std::unique_ptr<CvEATagValueProvider>> _providers;
    std::vector<RWEString> _taskIdList;
    RWEString _logDirectory;
    int _orphanPid = 1;
    int _parentPid = 0;
    std::atomic<int> _signal{0};
};
