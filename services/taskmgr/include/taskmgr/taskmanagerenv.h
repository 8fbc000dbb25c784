// TaskManagerEnv: the program environment of the task manager cvtm: its options, daily
// log and log lines (preamble "%Y-%m-%d %H:%M:%S: ", errors at verbosity 1), its database
// and one connection, the task actions read once from the task set file or the job types
// view, the task manager core and the two queue agents, and the main loop. It owns the
// task actions and the agents they point to.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "kit/db.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "sysutil/errorhandler.h"
#include "sysutil/loguser.h"
#include "taskagent/queuelistener.h"
#include "taskmgr/taskmessenger.h"

class Arg;
class Args;
class DequeueTriggerAgent;
class RollingLog;
class StatusQueueAgent;
class TaskAction;
class TaskEndAgent;
class TaskManager;
class TaskQueueAgent;

// The program: banner, options, start-up, main loop; the exit status.
int cvtmMain(int argc, char** argv);

class TaskManagerEnv : public Errorhandler,
                       public LogUser,
                       public TaskMessenger,
                       public QueueListener {
  public:
    // The statement that reads the task actions from the database.
    static const char* const taskActionsStatement;

    // Routes the signals (SIGTERM to tidy) and ignores SIGPIPE.
    TaskManagerEnv();
    ~TaskManagerEnv() override;

    // First SIGTERM: halt; second: stop; third: the process ends with status -1.
    void tidy() override;
    void catch_term() override;

    // 1 when the main loop can run.
    int startup(Args& args);
    // 0 when the scheduler tables or the DST rule could not be set, else 1 after the
    // shutdown.
    int mainLoop();
    int errorCode() { return currentExitStatus(); }
    int parseArgs(Args& args);
    int parseArg(Arg& arg);
    void passwordFile(const RWEString& path);
    int startLogFile();
    int checkKeyArgs();
    int connectToDatabase();
    int connected() const;
    RWEString dbConnectFailMessage(const RWEString& error) const;
    void doUsage();
    int processesRunning();

    // QueueListener: task messages of the task queue agent go to the core.
    void message(QueueMessage message, QueueAgent* sender) override;

    // TaskMessenger.
    void process(QueueMessage message) override;
    RWEString runQuery(const RWEString& request) override;
    void snipe(int jobId, int status) override;
    void updateTaskStatus(int jobId, int status, const RWEString& text) override;
    // Under a savepoint of the open transaction: a failure is rolled back to it and
    // logged; it passes on only when the connection is lost.
    void guarded(const std::function<void()>& work) override;

    int cleanSchedulerTables();
    int setDSTRule();
    // The stop's end of the task programs: SIGTERM to each, then their ends served (status
    // lines, requests, reaped ends) until none is left or `seconds` have passed.
    void endRunningTasks(int seconds);
    void failRunningJobs();

    // Seconds a task program gets to end after the stop's SIGTERM: CV_TM_TASK_END_WAIT, a
    // whole number from 1 to kMostTaskEndSeconds; unset or empty 30; any other value is
    // logged and 30 is used.
    int taskEndSeconds();
    static constexpr int kMostTaskEndSeconds = 40;

    const RWEString& logDirectory() const { return _logDirectory; }
    const DbConnectionDef& connectionDef() const { return _connectionDef; }
    TaskManagerEnv(const TaskManagerEnv&) = delete;
    TaskManagerEnv& operator=(const TaskManagerEnv&) = delete;

    // LogUser: the text unchanged under the output lock, when level <= verbosity.
    void log(const char* text, VerbosityLevel level) override;
    // log(text, 1); code 1, flags 0. The second argument is ignored.
    ErrorResponse logError(const char* text, const char* extra) override;
    std::ostream& errorStream() override;
    int currentExitStatus() override { return _exitStatus; }

    // The local time "%Y-%m-%d %H:%M:%S" and ": ".
    RWEString preamble() const;

    // The database and connection every agent runs on.
    void useConnection(const RWDBDatabase& database, const RWDBConnection& connection);
    // "db" or the path of the task set file (option -ta).
    void taskSet(const RWEString& source) { _taskSet = source; }
    const RWEString& taskSet() const { return _taskSet; }

    // 1 (from the database: the number of rows read) when start-up can go on, else 0.
    int buildTaskActions();
    int buildTaskActionsFromFile();
    int buildTaskActionsFromDatabase();
    void addTaskAction(int taskType, const RWEString& dequeueProcedure,
                       const RWEString& finishProcedure, const RWEString& program,
                       const RWEString& emailNotification);
    // The agent of the procedure, owned by the environment; null when it cannot be made.
    DequeueTriggerAgent* bindTriggerAgent(const RWEString& procedure);
    TaskEndAgent* bindTaskEndAgent(const RWEString& procedure);

    // The task actions in ascending task type order.
    const RWESortedVector& taskActions() const { return _taskActions; }
    // The task action of the type, or null.
    TaskAction* taskAction(int taskType) const;

    // CV_DEVELOPMENT set at all when the program was loaded.
    static bool developmentMode();

  protected:
    RWDBDatabase _database;
    RWDBConnection _connection;
    RWESortedVector _taskActions{64};
    int _exitStatus = 0;
    int _verbosity = 2;
    RWEString _taskSet;

    RWEString _logFileName;
    RWEString _logDirectory;
    std::unique_ptr<RollingLog> _log;
    DbConnectionDef _connectionDef;
    RWEString _taskQueueProcedure;
    RWEString _statusQueueProcedure;
    int _dispatchTimeout = 1000;
    std::atomic<int> _haltRequested{0};
    std::atomic<int> _stopRequested{0};
    std::atomic<int> _tidyCount{0};
    std::unique_ptr<TaskManager> _taskManager;
    std::unique_ptr<StatusQueueAgent> _statusQueueAgent;
    std::unique_ptr<TaskQueueAgent> _taskQueueAgent;

  private:
    // Runs the work in a transaction of its own: 1 when committed; otherwise rolled back,
    // logged as the failure text followed by the error, and 0.
    int inOwnTransaction(const char* failure, const std::function<void()>& work);
    // One dequeue pass over every task type; sets `error` on the fourth failure of one.
    void dequeuePass(bool& error);
    // One dispatch call of the core in a transaction of its own: its result, or -1 when
    // it raised (rolled back and logged "Shutting down - ").
    int dispatchInTransaction(int milliseconds);
    // Releases an agent made by a bind whose task action was not added.
    void release(DequeueTriggerAgent* trigger, TaskEndAgent* end);

    std::vector<std::unique_ptr<DequeueTriggerAgent>> _triggerAgents;
    std::vector<std::unique_ptr<TaskEndAgent>> _endAgents;
};
