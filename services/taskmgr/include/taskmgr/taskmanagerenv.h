// TaskManagerEnv: the program environment of the task manager: its log lines (preamble
// "%Y-%m-%d %H:%M:%S: ", errors at verbosity 1), its database and one connection, and
// the task actions read once from the task set file or the job types view. It owns the
// task actions and the agents they point to.
#pragma once

#include <memory>
#include <vector>

#include "kit/db.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "sysutil/loguser.h"

class DequeueTriggerAgent;
class TaskAction;
class TaskEndAgent;

class TaskManagerEnv : public LogUser {
  public:
    // The statement that reads the task actions from the database.
    static const char* const taskActionsStatement;

    TaskManagerEnv();
    ~TaskManagerEnv() override;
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

  private:
    // Releases an agent made by a bind whose task action was not added.
    void release(DequeueTriggerAgent* trigger, TaskEndAgent* end);

    std::vector<std::unique_ptr<DequeueTriggerAgent>> _triggerAgents;
    std::vector<std::unique_ptr<TaskEndAgent>> _endAgents;
};
