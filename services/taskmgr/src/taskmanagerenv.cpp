#include "taskmgr/taskmanagerenv.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "kit/time.h"
#include "dbext/dbexception.h"
#include "kitext/exception.h"
#include "sysutil/formfile.h"
#include "taskmgr/schedagents.h"
#include "taskmgr/taskaction.h"
#include "tracelog/trace.h"

namespace {

const bool development = std::getenv("CV_DEVELOPMENT") != nullptr;

bool noProcedure(const RWEString& name) {
    return name.isNull() || name == "NULL";
}

}  // namespace

const char* const TaskManagerEnv::taskActionsStatement =
    "SELECT job_type,       command as program,       snapshot as dequeueProc,       "
    "postproc as finishProc  FROM sched_job_types_vw\n";

TaskManagerEnv::TaskManagerEnv() = default;

TaskManagerEnv::~TaskManagerEnv() {
    _taskActions.clearAndDestroy();
}

bool TaskManagerEnv::developmentMode() {
    return development;
}

void TaskManagerEnv::log(const char* text, VerbosityLevel level) {
    if (level > _verbosity) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::ostream& os = errorStream();
    if (text) os << text;
    os.flush();
}

ErrorResponse TaskManagerEnv::logError(const char* text, const char* /*extra*/) {
    log(text, 1);
    return ErrorResponse(1, 0);
}

std::ostream& TaskManagerEnv::errorStream() {
    return std::cerr;
}

RWEString TaskManagerEnv::preamble() const {
    return RWTime::now().asString("%Y-%m-%d %H:%M:%S") + ": ";
}

void TaskManagerEnv::useConnection(const RWDBDatabase& database,
                                   const RWDBConnection& connection) {
    _database = database;
    _connection = connection;
}

int TaskManagerEnv::buildTaskActions() {
    if (_taskSet == "db") return buildTaskActionsFromDatabase();
    return buildTaskActionsFromFile();
}

int TaskManagerEnv::buildTaskActionsFromFile() {
    std::ifstream in(_taskSet.data());
    if (!in) {
        logError((preamble() + "Unable to read TaskManager configuration file: " + _taskSet + "\n")
                     .data(),
                 nullptr);
        return 0;
    }
    FormFileEntry top(in);
    if (top.name() != "TaskManager") {
        logError(
            (preamble() + "File is not a TaskManager configuration file: " + _taskSet + "\n").data(),
            nullptr);
        return 0;
    }
    for (size_t i = 0; i < top.entries().entries(); ++i) {
        FormFileEntry* child = top.entry(static_cast<int>(i));
        if (child->name() == "Task" && child->numberOfStrings() >= 4) {
            const RWEString email =
                child->numberOfStrings() > 4 ? RWEString(child->string(4)) : RWEString();
            addTaskAction(std::atoi(child->string(0).data()), RWEString(child->string(1)),
                          RWEString(child->string(2)), RWEString(child->string(3)), email);
        } else {
            logError((preamble() + "Unrecognised or wrongly formatted task action:\n" +
                      child->writeToString("  ") + "\n")
                         .data(),
                     nullptr);
        }
    }
    return 1;
}

int TaskManagerEnv::buildTaskActionsFromDatabase() {
    if (development)
        logError((preamble() + "buildTaskActionsFromDatabase: " + taskActionsStatement).data(),
                 nullptr);
    try {
        RWDBResult result = _connection.executeSql(taskActionsStatement);
        if (!result.status().isValid()) CvDBException::throwOnError(result.status());
        RWDBTable table = result.table();
        if (!table.isValid()) return 0;
        RWDBReader reader = table.reader();
        int rows = 0;
        while (reader()) {
            int taskType = 0;
            RWDBNullIndicator programNull, dequeueNull, finishNull;
            RWCString program, dequeue, finish;
            reader >> taskType >> programNull >> program >> dequeueNull >> dequeue >>
                finishNull >> finish;
            addTaskAction(taskType, dequeueNull ? RWEString("NULL") : RWEString(dequeue),
                          finishNull ? RWEString("NULL") : RWEString(finish),
                          programNull ? RWEString("NULL") : RWEString(program), RWEString());
            ++rows;
        }
        return rows;
    } catch (const CvException& e) {
        logError((preamble() +
                  " buildTaskActionsFromDatabase: while trying to read from SCHED_JOB_TYPES_VW: " +
                  e.asString())
                     .data(),
                 nullptr);
        return 0;
    }
}

void TaskManagerEnv::addTaskAction(int taskType, const RWEString& dequeueProcedure,
                                   const RWEString& finishProcedure, const RWEString& program,
                                   const RWEString& emailNotification) {
    if (development)
        logError((preamble() + "Adding task: " + RWEString(taskType) + " " + dequeueProcedure +
                  " " + finishProcedure + " " + program + " " + emailNotification + "\n")
                     .data(),
                 nullptr);
    if (taskAction(taskType)) {
        logError((preamble() + "Error. Duplicate task type defined in task config: " +
                  RWEString(taskType) + "/" + dequeueProcedure + "/" + program + "\n")
                     .data(),
                 nullptr);
        return;
    }
    TaskEndAgent* end = nullptr;
    if (!noProcedure(finishProcedure)) {
        end = bindTaskEndAgent(finishProcedure);
        if (!end) return;
    }
    DequeueTriggerAgent* trigger = nullptr;
    if (!noProcedure(dequeueProcedure)) {
        trigger = bindTriggerAgent(dequeueProcedure);
        if (!trigger) {
            // The finish agent bound above serves no task action: free it now.
            release(nullptr, end);
            return;
        }
    }
    _taskActions.insert(new TaskAction(taskType, trigger, end, program, emailNotification));
}

DequeueTriggerAgent* TaskManagerEnv::bindTriggerAgent(const RWEString& procedure) {
    try {
        _triggerAgents.push_back(
            std::make_unique<DequeueTriggerAgent>(_database, _connection, procedure));
        return _triggerAgents.back().get();
    } catch (const CvException& e) {
        logError((preamble() + "Error binding to stored procedure (" + procedure + "). " +
                  RWEString(e.why()) + "\n")
                     .data(),
                 nullptr);
        return nullptr;
    }
}

TaskEndAgent* TaskManagerEnv::bindTaskEndAgent(const RWEString& procedure) {
    try {
        _endAgents.push_back(std::make_unique<TaskEndAgent>(_database, _connection, procedure));
        return _endAgents.back().get();
    } catch (const CvException& e) {
        logError((preamble() + "Error binding to stored procedure (" + procedure + "). " +
                  RWEString(e.why()) + "\n")
                     .data(),
                 nullptr);
        return nullptr;
    }
}

void TaskManagerEnv::release(DequeueTriggerAgent* trigger, TaskEndAgent* end) {
    std::erase_if(_triggerAgents, [trigger](const auto& a) { return trigger && a.get() == trigger; });
    std::erase_if(_endAgents, [end](const auto& a) { return end && a.get() == end; });
}

TaskAction* TaskManagerEnv::taskAction(int taskType) const {
    RWCollectableInt key(taskType);
    return static_cast<TaskAction*>(_taskActions.find(&key));
}
