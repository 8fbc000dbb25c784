#include "taskmgr/taskmanagerenv.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "dbext/dstrule.h"
#include "dbext/xmlfromquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/time.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "sysutil/formfile.h"
#include "sysutil/orphan.h"
#include "sysutil/pathname.h"
#include "sysutil/rollinglog.h"
#include "sysutil/version.h"
#include "taskmgr/schedagents.h"
#include "taskmgr/statusmessage.h"
#include "taskmgr/taskaction.h"
#include "taskmgr/taskmanager.h"
#include "taskmgr/taskqueue.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

const bool development = std::getenv("CV_DEVELOPMENT") != nullptr;

// The process id of init: CV_ZONE_INIT_PID when set and not empty, else 1.
const int initPid = orphanAdopter();

// Rolls back without raising: used on the way out of a failure.
void rollbackQuietly(const RWDBConnection& connection) {
    try {
        if (connection.isValid() && connection.inTransaction()) connection.rollbackTransaction();
    } catch (const CvException&) {
    }
}

void check(const RWDBStatus& status) {
    if (!status.isValid()) CvDBException::throwOnError(status);
}

bool noProcedure(const RWEString& name) {
    return name.isNull() || name == "NULL";
}

}  // namespace

const char* const TaskManagerEnv::taskActionsStatement =
    "SELECT job_type,       command as program,       snapshot as dequeueProc,       "
    "postproc as finishProc  FROM sched_job_types_vw\n";

TaskManagerEnv::TaskManagerEnv() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    for (int sig : {SIGILL, SIGINT, SIGTERM, SIGABRT, SIGFPE}) signal(sig);
    if (!development)
        for (int sig : {SIGQUIT, SIGSEGV, SIGBUS}) signal(sig);
    ::signal(SIGPIPE, SIG_IGN);
}

TaskManagerEnv::~TaskManagerEnv() {
    resign();
    _taskManager.reset();
    _taskQueueAgent.reset();
    _statusQueueAgent.reset();
    _taskActions.clearAndDestroy();
    _log.reset();
}

void TaskManagerEnv::tidy() {
    const int count = ++_tidyCount;
    if (count == 1) {
        _haltRequested = 1;
    } else if (count == 2) {
        _stopRequested = 1;
    } else {
        ::_exit(255);
    }
}

void TaskManagerEnv::catch_term() {
    tidy();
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
    return _log ? _log->errorStream() : std::cerr;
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
            addTaskAction(rwLeadingInt(child->string(0).data()), RWEString(child->string(1)),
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

// ---- start-up ----

int TaskManagerEnv::startup(Args& args) {
    if (!parseArgs(args) || !startLogFile() || !checkKeyArgs() || !connectToDatabase() ||
        !buildTaskActions())
        return 0;
    _taskManager = std::make_unique<TaskManager>(*this, *_log, _taskActions, _connectionDef,
                                                 _logDirectory);
    int ok = 1;
    try {
        _statusQueueAgent =
            std::make_unique<StatusQueueAgent>(_database, _connection, _statusQueueProcedure);
    } catch (const CvException& e) {
        logError((preamble() + "Error binding to stored procedure (" + _statusQueueProcedure +
                  "). " + e.asString())
                     .data(),
                 nullptr);
        ok = 0;
    }
    try {
        _taskQueueAgent = std::make_unique<TaskQueueAgent>(_database, _connection,
                                                           _taskQueueProcedure, *this);
    } catch (const CvException& e) {
        logError((preamble() + "Error binding to stored procedure (" + _taskQueueProcedure +
                  "). " + e.asString())
                     .data(),
                 nullptr);
        return 0;
    }
    return ok;
}

int TaskManagerEnv::parseArgs(Args& args) {
    for (size_t i = 0; i < args.entries(); ++i) {
        if (!parseArg(*args.argAt(i))) {
            _exitStatus = -1;
            logError((preamble() + "Cannot start due to bad arguments.\n").data(), nullptr);
            doUsage();
            return 0;
        }
    }
    return 1;
}

int TaskManagerEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    const RWEString value = arg.value();
    if (name == "-u") {
        _connectionDef.username(value);
    } else if (name == "-sid") {
        _connectionDef.sid(value);
    } else if (name == "-p") {
        // A password on the command line is visible to every user of the host.
        logError((preamble() +
                  "Warning. -p is ignored: the database password comes from the password "
                  "collector.\n")
                     .data(),
                 nullptr);
    } else if (name == "-pf") {
        passwordFile(value);
    } else if (name == "-ta") {
        _taskSet = value;
    } else if (name == "-l") {
        _logFileName = value;
    } else if (name == "-aq") {
        _taskQueueProcedure = value;
    } else if (name == "-sq") {
        _statusQueueProcedure = value;
    } else {
        logError((preamble() + "Error! Unrecognised argument: " + name + " " + value + "\n").data(),
                 nullptr);
        return 0;
    }
    return 1;
}

void TaskManagerEnv::passwordFile(const RWEString& path) {
    // The login file holds "user[/password]@sid" on its first line; the password always
    // comes from the password collector.
    std::ifstream in(path.data());
    std::string line;
    if (!in || !std::getline(in, line))
        throw CvException("Unable to read database login file: " + path);
    const size_t at = line.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == line.size())
        throw CvException("Database login file is not of the form user@sid: " + path);
    std::string user = line.substr(0, at);
    const size_t slash = user.find('/');
    if (slash != std::string::npos) user.resize(slash);
    _connectionDef.username(user.c_str());
    _connectionDef.sid(line.substr(at + 1).c_str());
}

int TaskManagerEnv::startLogFile() {
    _logDirectory = Pathname(_logFileName.data()).dirname(1);
    _log = std::make_unique<RollingLog>("cvtm", _logFileName);
    _log->checkForTomorrow();
    return _log->isValid();
}

void TaskManagerEnv::doUsage() {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cerr << "USAGE: \n"
              << "cvtm -u user -sid database [-pf loginfile] -ta taskSet.hdd|db -l logfile "
                 "-aq dequeueProcedure -sq statusProcedure\n";
    std::cerr.flush();
}

int TaskManagerEnv::checkKeyArgs() {
    int ok = 1;
    const auto fail = [&](const char* text) {
        logError((preamble() + text).data(), nullptr);
        doUsage();
        ok = 0;
    };
    if (_taskSet.isNull())
        fail("Error. No task set configuration file. Use -ta to specify a taskSet.hdd file.\n");
    if (_connectionDef.sid().isNull())
        fail("Error. No database given. Use -sid to specify database instance.\n");
    if (_taskQueueProcedure.isNull())
        fail("Error. No task queue name given. Use -aq to specify dequeue stored procedure "
             "name.\n");
    if (_statusQueueProcedure.isNull())
        fail("Error. No status queue name given. Use -sq to specify enqueue stored procedure "
             "name.\n");
    return ok;
}

RWEString TaskManagerEnv::dbConnectFailMessage(const RWEString& error) const {
    return "Failed trying to connect to database: " + _connectionDef.username() + "@" +
           _connectionDef.sid() + ". \n" + error;
}

int TaskManagerEnv::connected() const {
    return _connection.isValid() ? 1 : 0;
}

int TaskManagerEnv::connectToDatabase() {
    try {
        RWDBManager::setErrorHandler(CvDBException::throwOnError);
        _connectionDef.lookupPassword();
        _database = RWEDBManager::unmanagedDB(_connectionDef);
        _connection = _database.connection();
        if (!_connection.isValid()) check(_connection.status());
    } catch (const CvException& e) {
        logError((preamble() + dbConnectFailMessage(e.asString()) + "\n").data(), nullptr);
        return 0;
    }
    if (connected()) return 1;
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << "Program error? Failed db connection but no "
                  << "exception." << std::endl;
    }
    std::exit(-1);
}

int TaskManagerEnv::processesRunning() {
    return _taskManager && _taskManager->numProcesses() != 0 ? 1 : 0;
}

void TaskManagerEnv::message(QueueMessage message, QueueAgent* sender) {
    if (_taskQueueAgent && sender == _taskQueueAgent.get())
        _taskManager->processTaskMessage(message);
}

// ---- the main loop ----

int TaskManagerEnv::mainLoop() {
    if (!cleanSchedulerTables()) return 0;
    if (!setDSTRule()) return 0;
    const int endSeconds = taskEndSeconds();
    // The parent at start: a different one (a subreaper took the process over) also
    // means the parent has gone.
    const pid_t parent = ::getppid();
    const auto orphaned = [&] {
        const pid_t now = ::getppid();
        return now == initPid || now != parent;
    };
    bool error = false;
    bool haltLogged = false;
    for (;;) {
        if (_haltRequested && !haltLogged) {
            log((preamble() + "Task Manager halted - waiting for tasks to complete...\n").data(),
                2);
            haltLogged = true;
        }
        _log->checkForTomorrow();
        const std::time_t start = std::time(nullptr);
        for (;;) {
            const int found = dispatchInTransaction(_dispatchTimeout);
            if (found < 0) error = true;
            if (found > 0 && !_stopRequested && !error && std::time(nullptr) - start <= 5)
                continue;
            break;
        }
        if (!_haltRequested) dequeuePass(error);
        if (_stopRequested || error) break;
        if (orphaned()) break;
        if (_haltRequested && _taskManager->numProcesses() == 0) break;
    }
    const char* reason = _stopRequested   ? "Task Manager stopped - shutdown in progress...\n"
                         : _haltRequested ? "Task Manager halted - shutdown in progress...\n"
                         : error          ? "Shutting down.\n"
                                          : "Shutting down - process inherited by init.\n";
    logError((preamble() + reason).data(), nullptr);
    endRunningTasks(endSeconds);
    failRunningJobs();
    return 1;
}

int TaskManagerEnv::dispatchInTransaction(int milliseconds) {
    try {
        check(_connection.beginTransaction());
        const int found = _taskManager->dispatch(milliseconds);
        check(_connection.commitTransaction());
        return found < 0 ? 0 : found;
    } catch (const CvException& e) {
        rollbackQuietly(_connection);
        logError((preamble() + "Shutting down - " + e.asString() + "\n").data(), nullptr);
        return -1;
    }
}

void TaskManagerEnv::endRunningTasks(int seconds) {
    if (_taskManager->propagateShutdown() == 0) return;
    logError((preamble() + "Task Manager shutdown - waiting up to " + RWEString(seconds) +
              " s for the task programs to end...\n")
                 .data(),
             nullptr);
    // Served as in the main loop, so that what a program reports while it ends (its status
    // lines, its requests, its exit) is recorded; nothing is dequeued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (_taskManager->numProcesses() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return;
        if (dispatchInTransaction(static_cast<int>(std::min<long long>(left, _dispatchTimeout))) < 0)
            return;
    }
}

int TaskManagerEnv::taskEndSeconds() {
    const char* setting = std::getenv("CV_TM_TASK_END_WAIT");
    const int standard = 30;
    if (!setting || !*setting) return standard;
    const std::string text = setting;
    int value = 0;
    const bool digits = text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) value = std::stoi(text);
    if (digits && value >= 1 && value <= kMostTaskEndSeconds) return value;
    logError((preamble() + "Warning. CV_TM_TASK_END_WAIT=\"" + kitext::loggedText(setting) +
              "\" is not a whole number of seconds from 1 to " + RWEString(kMostTaskEndSeconds) +
              ": the task programs get " + RWEString(standard) + " s to end on the stop.\n")
                 .data(),
             nullptr);
    return standard;
}

void TaskManagerEnv::dequeuePass(bool& error) {
    for (size_t i = 0; i < _taskActions.entries(); ++i) {
        const int type = static_cast<TaskAction*>(_taskActions.at(i))->taskType();
        int failures = 0;
        for (;;) {
            // At the child limit the entries stay queued for a later pass.
            if (!_taskManager->hasRoomFor(type)) break;
            try {
                if (_taskQueueAgent->dequeue(type) < 0) break;
            } catch (const ChildLimitReached& e) {
                // Recorded as a failed job; the rest of the queue waits for a free place.
                logError((preamble() + "Warning:- Exception occured during dequeue - " +
                          RWEString(e.why()) + "\n")
                             .data(),
                         nullptr);
                break;
            } catch (const CvException& e) {
                logError((preamble() + "Warning:- Exception occured during dequeue - " +
                          RWEString(e.why()) + "\n")
                             .data(),
                         nullptr);
                if (++failures >= 4) {
                    logError(
                        (preamble() + "Shutting down - failed to dequeue after 4 attempts.\n")
                            .data(),
                        nullptr);
                    error = true;
                    break;
                }
            }
        }
        if (_haltRequested) break;
    }
}

// ---- database services ----

void TaskManagerEnv::process(QueueMessage message) {
    try {
        _statusQueueAgent->send(message);
    } catch (const CvException& e) {
        logError((preamble() + "An error occured while sending a message to the status queue: " +
                  e.asString() + "\n")
                     .data(),
                 nullptr);
        throw;
    }
}

RWEString TaskManagerEnv::runQuery(const RWEString& request) {
    // A task program's request is read under the node limit of a command, and logged cut
    // to a few KB and its size.
    RWEString error;
    std::unique_ptr<CvXMLElement> element(
        CvXMLio::elementFromString(request, &error, kitext::kPmCommandNodes));
    if (!element) {
        logError((preamble() + "Bad format XML query string from child task: " +
                  kitext::loggedText(request) + "\n" +
                  (error.isNull() ? RWEString() : "Error: " + error + "\n"))
                     .data(),
                 nullptr);
        return RWEString();
    }
    try {
        XMLFromQuery query(_connection, "cvtm");
        return query.fetchXMLString(element.get());
    } catch (const CvException& e) {
        logError((preamble() +
                  "An error occured running a query on behalf of a child task process: " +
                  "\nXML Query: " + kitext::loggedText(request) + "\nError: " + e.asString() + "\n")
                     .data(),
                 nullptr);
        return RWEString();
    }
}

void TaskManagerEnv::snipe(int jobId, int status) {
    JobSniper(_connection, this).fire(jobId, status);
}

void TaskManagerEnv::updateTaskStatus(int jobId, int status, const RWEString& text) {
    RWDBResult result =
        _connection.executeSql("SELECT task_id FROM active_task WHERE job_id = $1",
                               {RWDBValue(jobId)});
    check(result.status());
    std::vector<int> tasks;
    RWDBTable table = result.table();
    if (table.isValid()) {
        RWDBReader reader = table.reader();
        while (reader()) {
            int task = -1;
            reader >> task;
            tasks.push_back(task);
        }
    }
    for (int task : tasks) process(QueueMessage(new StatusMessage(jobId, task, -1, status, text)));
}

void TaskManagerEnv::guarded(const std::function<void()>& work) {
    const bool inTransaction = _connection.isValid() && _connection.inTransaction();
    // The job sniper commits the transaction it finds; the rest of the pass gets a new one.
    const auto close = [&](const char* statement) {
        if (!inTransaction) return;
        if (_connection.inTransaction())
            check(_connection.executeSql(statement).status());
        else
            check(_connection.beginTransaction());
    };
    try {
        if (inTransaction) check(_connection.executeSql("SAVEPOINT cvtm_unit").status());
        work();
        close("RELEASE SAVEPOINT cvtm_unit");
    } catch (const CvException& e) {
        if (!_connection.isValid()) throw;
        try {
            close("ROLLBACK TO SAVEPOINT cvtm_unit; RELEASE SAVEPOINT cvtm_unit");
        } catch (const CvException&) {
            throw e;
        }
        RWEString text = preamble() + e.asString();
        text.endWithNewline();
        logError(text.data(), nullptr);
    }
}

int TaskManagerEnv::inOwnTransaction(const char* failure, const std::function<void()>& work) {
    try {
        check(_connection.beginTransaction());
        work();
        check(_connection.commitTransaction());
        return 1;
    } catch (const CvException& e) {
        rollbackQuietly(_connection);
        logError((preamble() + failure + RWEString(e.why()) + "\n").data(), nullptr);
        return 0;
    }
}

int TaskManagerEnv::cleanSchedulerTables() {
    return inOwnTransaction("Exception occured during scheduler initialization cleanup - ",
                            [&] { _taskManager->cleanSchedulerTables(); });
}

int TaskManagerEnv::setDSTRule() {
    return inOwnTransaction("Exception occured setting DST rule - ",
                            [&] { CvSetDSTRule(_connection).execute(); });
}

void TaskManagerEnv::failRunningJobs() {
    inOwnTransaction("Exception occured during shutdown cleanup - ",
                     [&] { _taskManager->failRunningJobs(); });
    _connection.setErrorHandler(nullptr);
    _database.setErrorHandler(nullptr);
    // The agents share the session: closing it here ends it for them too.
    _connection.close();
    _connection = RWDBConnection();
    _database = RWDBDatabase();
}

// ---- the program ----

int cvtmMain(int argc, char** argv) {
    RWEZone zone;
    Args args(argc, argv);
    std::cout << versionString("cvtm", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    auto env = std::make_unique<TaskManagerEnv>();
    setConfigErrorLogUser(env.get());
    int status = 0;
    try {
        if (env->startup(args)) env->mainLoop();
        status = env->errorCode();
    } catch (const CvException& e) {
        env->logError(("Fatal exception: " + e.asString()).data(), nullptr);
        status = -1;
    }
    env->logError((env->preamble() + "Closing down.\n").data(), nullptr);
    setConfigErrorLogUser(nullptr);
    env.reset();
    return status;
}
