// QSXProcessor: the study program qsx for one job of vendor studies, started by the task
// manager. It is the task environment of the link to cvtm; it reads the job's tasks, gives
// each its study definition, starts one task per pass of the run loop, stops a task once
// its duration has passed and retrieves it after the retrieve delay, serves terminate
// requests, and ends the job with its final status and the loopback echo.
//
// A caught signal is handed to the main thread: the signal handler's thread records it and
// wakes the run loop (a pipe on the selector); the main thread leaves the study operation at
// its next wait, runs the emergency end (tidy) and the handler's thread then ends the
// process by the signal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sockipc/dispatcher.h"
#include "taskagent/taskenv.h"

class Arg;
class Args;
class DSConnection;
class LocalXMLQueryConnection;
class PMLink;
class QSXTask;
class XMLQueryInterface;

// A terminate request of the task manager: "task id|code|text".
struct QSXRequest {
    int taskId = 0;
    int code = 0;
    RWEString text;
    // Splits at "|" and line ends; the first three fields (atoi, atoi, text; empty when
    // missing). A text with "|" is cut there.
    static QSXRequest parse(const RWEString& message);
};

class QSXProcessor : public TaskEnv {
  public:
    explicit QSXProcessor(Selector* selector = nullptr);
    ~QSXProcessor() override;

    // The emergency end: every task's end status and the job's, then exit(-1) on the main
    // thread; on the signal handler's thread the request goes to the main thread (see top).
    void tidy() override;
    // Environment, link, banner, redirection, cvpm, the data server, the database and the
    // three start-up steps in one transaction. 0 when the job cannot run.
    int startup(Args& args) override;
    void doUsage() override;
    // "qsx: [job %5d] " and the task environment's time stamp.
    RWEString preamble() override;
    int parseArg(Arg& arg) override;
    virtual void workOnActionList();
    void talkerMessage(RWEString message, TalkerStream* stream) override;
    // The task environment's, each error line ending with its line end.
    ErrorResponse logError(const char* text, const char* detail) override;

    void fetchQSXTasks();
    void configureQSXDefs();
    void createRunQueue();
    int checkRunningTasks();
    int checkRetrievableTasks();
    int started() const { return _runQueue.empty() ? 1 : 0; }
    int running() const { return static_cast<int>(_runningTasks.entries()); }
    int stopped() const { return static_cast<int>(_stoppedTasks.entries()); }
    int completed() const { return started() && !running() && !stopped() ? 1 : 0; }

    void terminateTask(int taskId, const RWEString& text);
    void stopTask(int taskId, const RWEString& text);
    void sendFinalStatus();
    void registerSteeringFile(QSXTask& task);
    void registerFile(QSXTask& task, const RWEString& file);
    // A task that ends without having written its steering file: the empty file made at
    // start-up is removed and its task_filename row deleted. Failures are logged.
    void dropUnwrittenSteeringFile(QSXTask& task);

    // The main loop of qsx: passes of work and waits of up to 500 ms until the job is
    // complete or the link is gone.
    void run();

    RWEString cvServer() const { return _serverName; }
    int dsTimeout() const { return _dsTimeout; }
    int jobId() const { return _jobId; }
    int scheduleId() const { return _scheduleId; }
    int fxPort() const { return _fxPort; }
    int cvpmPort() const { return _cvpmPort; }
    RWEString fxDataService() const { return _fxDataService; }
    RWEString cvpmService() const { return _cvpmService; }
    RWEString spoolDirectory() const { return _spoolDirectory; }
    RWEString logDirectory() const { return _logDirectory; }
    void setCurrentExitStatus(int status) { setExitStatus(status); }
    RWOrdered& tasks() { return _tasks; }

    // For study operations that wait: true once a caught signal asked for the end; the
    // operation then returns at once and the processor ends the job.
    bool terminationRequested() const { return _termRequested.load(); }
    // Sleeps up to `milliseconds`, ending early on a termination request or on a terminate
    // request of the task manager (see terminateRequestWaiting); answers whether one came.
    bool waitOrTerminate(int milliseconds);
    // Reads what the task manager sent meanwhile into the pending requests (main thread
    // only): true while the remote commands and status searches of the task whose work
    // (start, stop, retrieval) runs are to end, so that a host that stopped answering cannot
    // hold a request: at once on a terminate request for that task, unless the work is its
    // stop; and once CV_QSX_TERMINATE_STOP_WAIT seconds (QSXConnectionSettings) have passed
    // since a terminate request for it (its stop) or for another task of the job came. A
    // request for none of the job leaves them alone.
    bool terminateRequestWaiting();
    // Acts on the pending requests, oldest first.
    void deliverPendingRequests();
    // Runs the emergency end asked for by a signal, when there is one (main thread only).
    void serveTerminationRequest();

    // For the study definitions and for tests that set the processor up in-process.
    bool longLogs = false;
    XMLQueryInterface* localQuery = nullptr;
    DSConnection* dataServer = nullptr;
    // In-process set-up: the processor's query connection and data server, owned.
    void adoptLocalQuery(std::unique_ptr<LocalXMLQueryConnection> query);
    void adoptDataServer(std::unique_ptr<DSConnection> server);
    // The task environment's part of start-up alone: the options, the log, the link on the
    // -socket descriptor with the greeting, and the wake-up of the run loop on the
    // selector; 0 when the job cannot run. startup() begins with it.
    int startLink(Args& args);
    // The command line splits "-dsTimeout -5" into two options: a negative number right
    // after an option that takes a value, and has none yet, becomes that value.
    static void joinNegativeValues(Args& args);
    void setJobId(int id) { _jobId = id; }
    void setDirectories(const RWEString& spool, const RWEString& logs);

  private:
    class WakePipe;
    class WorkingOn;
    class SessionCut;
    QSXTask* findTask(int taskId) const;
    bool queued(QSXTask* task) const;
    void removeFromQueue(QSXTask* task);
    // The processor is done with the task (its end status sent): its unwritten steering
    // file goes, and the emergency end leaves its status alone.
    void taskEnded(QSXTask& task);
    // Status 1002 naming the hosts whose stop did not end, whose stop commands stay for the
    // administrative study; nothing when there are none.
    void sayKeptStopCommands(QSXTask& task);
    // From the time given on, the statement running on the database session and every later
    // one of it fail (the connection is closed), so that the end keeps its bound when the
    // database does not answer. Under _termLock; the first time counts.
    void cutSessionBy(std::chrono::steady_clock::time_point at);
    // The steps of the emergency end; ends the process (exit -1, or waits for the signal).
    [[noreturn]] void tidySteps();
    // The registration of one file through a stored procedure.
    void registerThrough(const char* procedure, const char* what, QSXTask& task,
                         const RWEString& file);
    // Waits up to `milliseconds` for a message of the task manager, ending early on a
    // termination request: as waitForMessage.
    int waitForEcho(int milliseconds);
    void redirectStandardStreams();

    int _scheduleId = -1;
    int _jobId = -1;
    int _fxPort = -1;
    int _dsTimeout = 60000;
    int _cvpmPort = -1;
    RWEString _serverName = "localhost";
    RWEString _spoolDirectory = "/tmp";
    RWEString _logDirectory;
    RWEString _cvpmService;
    RWEString _fxDataService;
    RWOrdered _tasks;
    std::deque<QSXTask*> _runQueue;
    RWOrdered _runningTasks;
    RWOrdered _stoppedTasks;
    std::unique_ptr<PMLink> _pmLink;
    std::unique_ptr<LocalXMLQueryConnection> _localQueryConnection;
    std::unique_ptr<DSConnection> _dataServer;

    // The hand-over of a caught signal to the main thread.
    std::thread::id _mainThread;
    int _wakeFds[2] = {-1, -1};
    std::unique_ptr<WakePipe> _wakeReader;
    std::atomic<bool> _termRequested{false};
    std::mutex _termLock;
    std::condition_variable _termWake;
    bool _termDone = false;
    // When the signal handler's thread stops waiting for the emergency end (set with the
    // request).
    std::chrono::steady_clock::time_point _termDeadline;
    bool _inTidy = false;
    // The bound of the end's database steps (see cutSessionBy); set once the end is asked for.
    std::unique_ptr<SessionCut> _sessionCut;
    // Task-manager messages read while a command or a status search waited.
    std::deque<RWEString> _pendingRequests;
    // The task whose work runs now (see WorkingOn), and what that work is; none between the
    // tasks' work.
    std::optional<int> _workingTask;
    const char* _workingWhat = "";
    bool _workingStop = false;  // the work of _workingTask is its stop
    // Since when a terminate request waits on that work; whether the bound was passed.
    std::optional<std::chrono::steady_clock::time_point> _askedAt;
    std::optional<int> _askedFor;  // the task of that request
    bool _workCut = false;
    // The tasks the processor is done with (taskEnded).
    std::set<int> _endedTasks;
};

class QSXSelector : public Selector {
  public:
    explicit QSXSelector(QSXProcessor& processor);
    // The end of a child is not acted on.
    void terminated(int pid, int status) override;
    QSXProcessor& processor() const { return _processor; }

  private:
    QSXProcessor& _processor;
};

// The program's entry: runs one job as the task manager starts it and ends the process.
[[noreturn]] void qsxMain(int argc, char** argv);
