#include "rgz/reportgroupprocessor.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "reportsupport/reportpmlink.h"
#include "rgz/reportgroupprocessordao.h"
#include "rgz/reporttask.h"
#include "rgz/reporttaskreader.h"
#include "serviceregistry/client.h"
#include "sockipc/socketchild.h"
#include "sysutil/args.h"
#include "sysutil/processinfo.h"
#include "sysutil/timeval.h"

namespace {

RWEString num(long long value) {
    return RWEString(std::to_string(value));
}

const char* envValue(const char* name) {
    return std::getenv(name);
}

bool hasAt(const RWEString& text) {
    return std::strchr(text.data(), '@') != nullptr;
}

// The separator around the reason of a task stopped on request.
RWEString separatorLine() {
    return RWEString("\n# ") + RWEString(std::string(83, '=')) + "\n";
}

// A reason on one log line: line ends become blanks, trailing ones go.
RWEString withoutLineEnds(const RWEString& text) {
    std::string line(text.data(), text.length());
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return RWEString(line);
}

constexpr int kKillAfterSeconds = 30;
constexpr int kTerminationWaitSeconds = 10;

}  // namespace

ReportGroupProcessor::ReportGroupProcessor(Selector* selector)
    : TaskEnv(selector),
      _children(std::make_unique<ChildProcessManager>()),
      _mainThread(std::this_thread::get_id()) {}

ReportGroupProcessor::~ReportGroupProcessor() {
    // No signal reaches this object's clean-up once its members go.
    resign();
    // The tasks hold child objects the manager owns: they go first.
    emptyTaskList();
}

void ReportGroupProcessor::emptyTaskList() {
    _runQueue.clear();
    setCurrent(nullptr);
    _tasks.clearAndDestroy();
}

void ReportGroupProcessor::setCurrent(ReportTask* task) {
    _currentTask = task;
    _termSent = false;
    _runningPid = task ? task->pid() : -1;
}

// --- command line and start-up ---------------------------------------------------------

int ReportGroupProcessor::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    const RWEString value = arg.value();
    const int number = std::atoi(value.data());
    if (name == "-jobId") {
        jobId = number;
    } else if (name == "-scheduleId") {
        scheduleId = number;
    } else if (name == "-basePort") {
        _basePort = number;
    } else if (name == "-fxPort") {
        _fxPort = number;
    } else if (name == "-cvServer") {
        _serverHost = value;
    } else if (name == "-dsCommand") {
        _dsCommand = value;
    } else if (name == "-loaderWaitTime") {
        _dataLoadWait = number;
    } else if (name == "-dsConfig") {
        _dsConfig = value;
    } else if (name == "-bhUpdate") {
        _bhUpdate = true;
    } else if (name == "-entityNameForDepend") {
        _entityNameForDepend = value;
    } else if (name == "-dsTimeout") {
        // Seconds to milliseconds in 64 bits: a large value must not wrap to a small one.
        long long ms = static_cast<long long>(number) * 1000LL;
        if (ms < 1000) ms = 1000;
        if (ms > INT_MAX) ms = INT_MAX;
        _dsTimeout = static_cast<int>(ms);
    } else if (name == "-timeAlignment") {
        _timeAlignment = number;
    } else if (name == "-retries") {
        _retries = number < 3 ? 3 : number;
    } else if (name == "-sleeptime") {
        _sleeptime = number < 5 ? 5 : number;
    } else if (name == "-cvpm") {
        _pmRegistration.setAddress(value);
    } else {
        return TaskEnv::parseArg(arg);
    }
    return 1;
}

void ReportGroupProcessor::doUsage() {
    std::cerr << "usage: rgz -socket {tmFD} -scheduleId {schedId} -jobId {jid}" << std::endl;
    std::cerr << "           [ -basePort {port} ] [ -dsCommand {exe} ] " << std::endl;
    std::cerr << "           [ -dsConfig {file} ] [ -dsTimeout {seconds} ]" << std::endl;
    std::cerr << "           [ -cvpm {port[@host]} ]" << std::endl;
}

RWEString ReportGroupProcessor::preamble() {
    char id[32];
    std::snprintf(id, sizeof id, "[%5d] ", jobId);
    return RWEString("\nrgz: ") + id + TaskEnv::preamble();
}

void ReportGroupProcessor::openFx() {
    if (!_fx) _fx = std::make_unique<DSConnection>(_fxService, _dsTimeout, logUser(), 1);
}

void ReportGroupProcessor::readEnvironment() {
    const char* spool = envValue("RG_SPOOLDIR");
    const char* logs = envValue("RG_LOGS");
    const char* fx = envValue("FX_DS_PORT");
    const char* rs = envValue("RS_DS_PORT");
    const char* pm = envValue("CV_PM_PORT");
    const char* server = envValue("CV_SERVER");
    if (spool) _spoolDirectory = spool;
    if (logs) _logDirectory = logs;
    if (server) _serverHost = server;
    if (fx) _fxService = RWEString(fx) + "@" + _serverHost;
    if (rs) {
        _rsService = rs;
        if (!hasAt(_rsService)) _rsService += "@" + _serverHost;
    }
    if (pm) {
        _cvpmService = pm;
        if (!hasAt(_cvpmService)) _cvpmService += "@" + _serverHost;
    }
}

int ReportGroupProcessor::startup(Args& args) {
    readEnvironment();
    if (!TaskEnv::startup(args)) return 0;
    log((preamble() + "Report Group starting.\n").data(), 2);
    // Listed in the process manager's table while the job runs; a manager named but not
    // reachable fails the job, as it does for the other task programs.
    try {
        _pmRegistration.connect("rgz", "report group job " + num(jobId));
    } catch (CvException& e) {
        const RWEString text = withoutLineEnds(e.why());
        logError((preamble() + "Startup: " + text + "\n").data(), nullptr);
        sendStatus(-1, 5, "Report group failed. " + text);
        setExitStatus(-1);
        return 0;
    }

    // The fx connection is made inside the attempts: fx down at start is retried too.
    int wait = _sleeptime;
    bool configured = false;
    for (int attempt = 1; attempt <= _retries && !configured; ++attempt) {
        serveTerminationRequest();
        const bool last = attempt == _retries;
        try {
            openFx();
            if (configureJob()) {
                configured = true;
            } else if (!last) {
                pause(wait);
                logError(" Retrying...\n", nullptr);
                ++wait;
            } else {
                throw CvException("Task configuration query returned no rows.");
            }
        } catch (CvException& e) {
            emptyTaskList();
            RWEString text = "Task configuration query (through fx) failed: " + e.asString();
            if (!last) {
                text += " Retrying...";
                reconnectToFx(wait);
                ++wait;
            } else {
                sendStatus(-1, 5, RWEString("Task configuration query (through fx) failed: ") + e.why());
            }
            logError((text + "\n").data(), nullptr);
        }
    }
    if (!configured) {
        setExitStatus(-1);
        return 0;
    }
    return 1;
}

void ReportGroupProcessor::pause(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        serveTerminationRequest();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// --- the run cycle ---------------------------------------------------------------------

bool ReportGroupProcessor::configureJob() {
    fetchReportTasks();
    if (_tasks.entries() == 0) {
        logError("Task configuration query returned no rows.\n", nullptr);
        return false;
    }
    logError(("Job contains " + num(static_cast<long long>(_tasks.entries())) +
              (_tasks.entries() == 1 ? " task.\n" : " tasks.\n"))
                 .data(),
             nullptr);
    configureReportDefs();
    createRunQueue();
    setDSForTasks();
    return true;
}

void ReportGroupProcessor::fetchReportTasks() {
    emptyTaskList();
    ReportTaskReader reader(*_children, _tasks, jobId, *this, _bhUpdate ? 1 : 0);
    const RWEString answer =
        fxDSConnection().runQueryString(DSConnection::dataServerQuery(reader.sql(), 0, "|"));
    XMLResponse(&reader).parse(answer, FlatXMLResponse::START);
}

void ReportGroupProcessor::configureReportDefs() {
    for (size_t i = 0; i < _tasks.entries(); ++i)
        static_cast<ReportTask*>(_tasks.at(i))->configure(fxDSConnection());
}

void ReportGroupProcessor::setDSForTasks() {
    for (size_t i = 0; i < _tasks.entries(); ++i)
        static_cast<ReportTask*>(_tasks.at(i))->setDsString(_privateDsString);
}

void ReportGroupProcessor::createRunQueue() {
    if (_tasks.entries() == 0) {
        logError((preamble() + "Failing. No tasks/reports to run for report group." + "\n").data(),
                 nullptr);
        _finalFailureReason = "No reports in report group.";
        return;
    }
    for (size_t i = 0; i < _tasks.entries(); ++i) {
        auto* task = static_cast<ReportTask*>(_tasks.at(i));
        _runQueue.push_back(task);
        registerSpoolFile(task);
        log((preamble() + "Adding task: " + num(task->taskId()) + " (" + task->program() + ", " +
             num(task->maxProcessSize()) + ", " + num(task->maxRunDuration()) + ")\n")
                .data(),
            2);
    }
}

void ReportGroupProcessor::registerSpoolFile(ReportTask* task) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startProcedure("RG_UpdateSpoolFile");
    query.addProcedureArg(CvXMLQuery::_INT, num(task->taskId()), "", true);
    query.addProcedureArg(CvXMLQuery::_STRING, task->spoolFile(), "", true);
    query.endNode();
    int wait = 0;
    for (int attempt = 1; attempt <= _retries; ++attempt) {
        wait += _sleeptime;
        try {
            openFx();
            const std::unique_ptr<CvXMLElement> answer(_fx->executeQuery(query.element()));
            return;
        } catch (CvException& e) {
            const RWEString text =
                "Task spoolfile registration (via fx) failed: " + e.asString() + " Retrying...";
            reconnectToFx(wait);
            logError((text + "\n").data(), nullptr);
        }
    }
    const RWEString text = preamble() + "Unable to register spool file " + task->spoolFile() +
                           " for task: " + num(task->taskId());
    logError((text + "\n").data(), nullptr);
    sendStatus(task->taskId(), 5, text);
    setExitStatus(-1);
}

void ReportGroupProcessor::workOnActionList() {
    if (_currentTask || _runQueue.empty()) return;
    log((preamble() + "Starting next task in group.\n").data(), 2);
    ReportTask* task = _runQueue.front();
    _runQueue.pop_front();
    try {
        task->run();
        setCurrent(task);
        sendStatus(task->taskId(), 1000, "Report generator started");
    } catch (CvException& e) {
        sendStatus(task->taskId(), 5, RWEString("Failed to start report generator: ") + e.why());
        logError((preamble() + "Error. Failed when trying to start report generation for report: " +
                  num(task->taskId()) + " " + e.asString() + "\n")
                     .data(),
                 nullptr);
        setExitStatus(-1);
    }
}

void ReportGroupProcessor::monitor() {
    ReportTask* task = _currentTask;
    if (!task) return;
    try {
        if (task->monitor()) return;
        const int s = task->status();
        const char* text = nullptr;
        if (s == 0)
            text = "Report generated.";
        else if (s == 10)
            text = "Report generated - File exceeds Excel limits.";
        else if (s == 20 || (static_cast<unsigned>(s) >> 8) == 20)
            text = "Report not executed. Check log for details.";
        if (!text) throw CvException("Report Failed. Check log file for errors.");
        sendStatus(task->taskId(), 4, text);
        incrementTaskSuccessCounter();
        _lastGoodTaskId = task->taskId();
        setCurrent(nullptr);
    } catch (CvException& e) {
        // A task stopped for resubmission is queued again and not reported. A failed one
        // has its reason (a data server's own message) in the job log and its status line.
        if (!queued(task)) {
            const RWEString reason = e.why();
            logError((preamble() + "Error. Task " + num(task->taskId()) + " failed: " +
                      withoutLineEnds(reason) + "\n")
                         .data(),
                     nullptr);
            sendStatus(task->taskId(), 5, reason);
            setExitStatus(-1);
        }
        setCurrent(nullptr);
    }
}

void ReportGroupProcessor::checkHealthOfChildren() {
    ReportTask* task = _currentTask;
    if (!task) return;
    const int id = task->taskId();
    if (task->maxProcessSize() > 0) {
        ProcessInfo info(task->pid());
        const auto sizeMb = static_cast<unsigned long long>(info.getProcessSize() / 1048576.0);
        const auto physicalMb = static_cast<unsigned long long>(ProcessInfo::PHY_PAGE_COUNT) *
                                static_cast<unsigned long long>(ProcessInfo::SYS_PAGE_SIZE) / 1048576ULL;
        const unsigned long long limitMb =
            static_cast<unsigned long long>(task->maxProcessSize()) * physicalMb / 100ULL;
        if (sizeMb > limitMb)
            terminateTask(id,
                          "Report forcibly terminated after exceeding memory usage limit. Size = " +
                              num(static_cast<long long>(sizeMb)) + "Mb.",
                          0);
    }
    if (task->maxRunDuration() > 0 && task->processDuration() > task->maxRunDuration())
        terminateTask(id,
                      "Report forcibly terminated after exceeding max allowed run duration: " +
                          num(task->processDuration()) + "s.",
                      0);
}

void ReportGroupProcessor::enforceKill() {
    if (!_currentTask || !_termSent) return;
    if (std::chrono::steady_clock::now() - _termAt < std::chrono::seconds(kKillAfterSeconds))
        return;
    const int pid = _currentTask->pid();
    if (pid > 0) {
        logError((preamble() + "Task " + num(_currentTask->taskId()) +
                  " ignored its termination: killing process " + num(pid) + "\n")
                     .data(),
                 nullptr);
        ::kill(pid, SIGKILL);
    }
    _termSent = false;
}

ReportTask* ReportGroupProcessor::findTask(int taskId) {
    for (size_t i = 0; i < _tasks.entries(); ++i) {
        auto* task = static_cast<ReportTask*>(_tasks.at(i));
        if (task->taskId() == taskId) return task;
    }
    return nullptr;
}

bool ReportGroupProcessor::queued(ReportTask* task) const {
    for (ReportTask* t : _runQueue)
        if (t == task) return true;
    return false;
}

void ReportGroupProcessor::removeFromQueue(ReportTask* task) {
    for (auto it = _runQueue.begin(); it != _runQueue.end();) {
        if (*it == task)
            it = _runQueue.erase(it);
        else
            ++it;
    }
}

void ReportGroupProcessor::terminateTask(int taskId, RWEString text, int dataLoadConflict) {
    ReportTask* task = findTask(taskId);
    if (!task) {
        logError((preamble() + "Info. Task for termination not a member of this group:- " +
                  num(taskId) + "\n")
                     .data(),
                 nullptr);
        return;
    }
    if (task == _currentTask) {
        task->terminate();
        if (!_termSent) {
            _termSent = true;
            _termAt = std::chrono::steady_clock::now();
        }
        if (dataLoadConflict && task->runCount() < 3) {
            logError(("System request to stop and resubmit task because of data-load conflict: " +
                      num(taskId) + "\n")
                         .data(),
                     nullptr);
            if (!queued(task)) _runQueue.push_back(task);
        } else if (dataLoadConflict) {
            sendStatus(taskId, 5, "Report/Data-load conflict too frequent.");
        } else {
            logError(separatorLine().data(), nullptr);
            logError(("REASONTEXT:" + num(taskId) + ":" + text).data(), nullptr);
            logError(separatorLine().data(), nullptr);
        }
        return;
    }
    if (dataLoadConflict) return;
    removeFromQueue(task);
    setExitStatus(-1);
    logError((preamble() + "Info. Removed from queue: " + num(taskId) + "\n\n").data(), nullptr);
}

void ReportGroupProcessor::talkerMessage(RWEString message, TalkerStream*) {
    const TaskManagerNotice notice = parseTaskManagerNotice(message);
    if (notice.code == 3)
        terminateTask(notice.taskId, notice.text, 0);
    else if (notice.code == 4)
        terminateTask(notice.taskId, notice.text, 1);
}

void ReportGroupProcessor::terminated(int pid, int status) {
    log((preamble() + "NOTICED CHILD PROCESS EXIT. PID := " + num(pid) + "\n").data(), 2);
    if (_currentTask && _currentTask->pid() == pid) {
        _currentTask->processTaskTermination(status);
        _runningPid = -1;
        return;
    }
    if (completed()) return;
    const RWEString text =
        "Error. DataServer forced to exit before report group was complete. Exit status := " +
        num(status) + "\n";
    logError(text.data(), nullptr);
    std::cerr << text.data() << std::flush;
    setExitStatus(-1);
    setCurrent(nullptr);
    tidy();
}

int ReportGroupProcessor::completed() const {
    return !_currentTask && _runQueue.empty() ? 1 : 0;
}

RWEString ReportGroupProcessor::huntForFailureReason(ReportTask* task) {
    RWEString file = task->logFile();
    if (file.isNull()) file = logFileName();
    if (file.isNull()) return RWEString();
    std::ifstream in(file.data());
    if (!in) return RWEString();
    const std::string key = "REASONTEXT:" + std::to_string(task->taskId()) + ":";
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const std::string rest = line.substr(start);
        if (rest.size() > key.size() && rest.compare(0, key.size(), key) == 0)
            return RWEString(rest.substr(key.size()));
    }
    return RWEString();
}

void ReportGroupProcessor::run() {
    int turn = 0;
    while (ok() && !completed()) {
        serveTerminationRequest();
        workOnActionList();
        monitor();
        if (completed()) break;
        selector()->dispatch(500);
        serveTerminationRequest();
        enforceKill();
        if (++turn >= 10) {
            checkHealthOfChildren();
            turn = 0;
        }
        if (!ok()) break;
    }
    // The task manager went away with tasks unreported: the job did not succeed.
    if (!completed()) {
        logError((preamble() +
                  "Error. Link to the task manager lost before the report group was complete.\n")
                     .data(),
                 nullptr);
        setExitStatus(-1);
    }
}

// --- services --------------------------------------------------------------------------

DSConnection& ReportGroupProcessor::fxDSConnection() {
    if (!_fx) throw CvException("FX DS connection is null");
    return *_fx;
}

void ReportGroupProcessor::reconnectToFx(int seconds) {
    pause(seconds);
    try {
        if (_fx)
            _fx->reconnect();
        else
            openFx();
    } catch (CvException& e) {
        logError((e.asString() + "\n").data(), nullptr);
    }
}

RWEString ReportGroupProcessor::lookUpService(const char* name, const RWEString& fallback,
                                              const char* failure) {
    const char* monitorPort = envValue("CvServiceMonitorPort");
    if (!monitorPort) return fallback;
    RWEString address(monitorPort);
    if (!hasAt(address)) address += "@localhost";
    try {
        CvServiceUser user(address, name);
        const RWEString best = user.bestProvider();
        if (!best.isNull()) return best;
    } catch (CvException&) {
        logError((RWEString(failure) + "\n").data(), nullptr);
    }
    return fallback;
}

RWEString ReportGroupProcessor::rsService() {
    return lookUpService("RS", _rsService, "Unable to locate RS DataServer via CVPM.");
}

RWEString ReportGroupProcessor::ddsqlService() {
    return lookUpService("DDSQL", RWEString(), "Unable to locate DDSQL Service via CVPM.");
}

int ReportGroupProcessor::launchDataServer() {
    log((preamble() + "Starting report definition DataServer...\n").data(), 2);
    auto* child = new SocketStreamChildProcess(selector(), _children.get());
    std::string config(_dsConfig.data()), main("-mainService"), port(std::to_string(_basePort)),
        orphan("-exitWhenOrphaned");
    char* args[] = {config.data(), main.data(), port.data(), orphan.data(), nullptr};
    if (!child->fork(_dsCommand.data(), args, 0)) {
        logError((preamble() + "Error. Fork failed trying to launch " + _dsCommand +
                  " for report (group) definition.\n")
                     .data(),
                 nullptr);
        delete child;
        return 0;
    }
    try {
        const std::string first = child->waitForMessage(60000).data();
        const size_t tab = first.find('\t');
        const int bound = tab == std::string::npos ? 0 : std::atoi(first.c_str() + tab + 1);
        if (bound < 1)
            throw CvException(
                "DataServer failed to start, took too long to start or couldn't bind to any port.");
        _privateDsString = num(bound) + "@" + _serverHost;
        if (!envValue("CV_ASYNC_DATASERVER")) {
            Stopwatch watch(1);
            bool synced = false;
            while (!synced && watch.timeElapsed() < 300) {
                std::cerr << "Trying to sync to rg DataServer..." << std::endl;
                try {
                    synced = dsSyncQuery() == 1;
                } catch (CvException&) {
                    std::cerr << "sync failed...rg DataServer not yet ready." << std::endl;
                    ::sleep(1);
                }
            }
            if (!synced)
                throw CvException(
                    "DataServer failed to start, took too long to start or couldn't bind to any "
                    "port.");
        }
    } catch (CvException& e) {
        logError((preamble() + "Error. No DataServer available: " + e.why() + "\n").data(), nullptr);
        child->kill(15);
        for (size_t i = 0; i < _tasks.entries(); ++i)
            sendStatus(static_cast<ReportTask*>(_tasks.at(i))->taskId(), 5,
                       "RG DataServer took too long or didn't start");
        return 0;
    }
    log((preamble() + "DataServer now servicing Reportmakers on port: " + _privateDsString + "\n")
            .data(),
        2);
    return 1;
}

int ReportGroupProcessor::dsSyncQuery() {
    std::cout << "opening connection to rg DataServer..." << std::endl;
    DSConnection connection(_privateDsString, _dsTimeout, logUser(), 0);
    std::cout << "got connection, now trying sync query..." << std::endl;
    const RWEString query =
        "<QUERY Type='GATEWAY'> <SET_VALUE Name='GATEWAY.SpecialMembers' Value='1'/> "
        "<SET_VALUE Name='GATEWAY.DataSeparator' Value='|'/> <CLASS Name='ReportDef'> "
        "<FILTER><![CDATA[Id = \"-1\"]]></FILTER> <ID/> </CLASS> </QUERY>";
    connection.runQueryString(query);
    std::cout << "sync query complete..." << std::endl;
    return 1;
}

// --- the end of the job ----------------------------------------------------------------

void ReportGroupProcessor::completeBusyHourJob() {
    // One handler around the whole completion: a missing process manager or database
    // login fails the job instead of ending the program without its final status.
    try {
        if (_lastGoodTaskId == -1) {
            log((preamble() + "No busy hour tasks completed successfully\n").data(), 2);
            return;
        }
        log((preamble() + "Starting bh_update.GlobalUpdate\n").data(), 2);
        std::unique_ptr<ReportPMLink> link;
        try {
            link = std::make_unique<ReportPMLink>("trg", cvpmService(), _lastGoodTaskId);
            link->connect();
            link->setReportName("Busy Hour Update Copy");
        } catch (CvException& e) {
            logError((preamble() + "Unable to reach the process manager: " + e.asString() + "\n")
                         .data(),
                     nullptr);
        }
        ReportGroupProcessorDAO dao;
        Stopwatch watch(1);
        try {
            dao.doGlobalUpdate(_lastGoodTaskId);
            watch.stop();
        } catch (CvException& e) {
            watch.stop();
            logError((preamble() + "BH global update failed" + "\n" + e.asString() + "\n").data(),
                     nullptr);
            setExitStatus(-1);
            return;
        }
        char line[128];
        std::snprintf(line, sizeof line, "<TIME> BH global update (DB) completed in %0.5fs\n",
                      watch.timeElapsed());
        log(line, 2);
        try {
            const std::vector<RWEString> rows = dao.fetchTaskStatus(jobId);
            for (const RWEString& row : rows) {
                log(("<TIME> " + row + "\n").data(), 2);
                const std::string text(row.data(), row.length());
                if (text.find("FAILED") != std::string::npos ||
                    text.find("BusyHour failed") != std::string::npos)
                    setExitStatus(-1);
            }
            if (rows.empty())
                log((preamble() + "No status data returned for BH global update\n").data(), 2);
        } catch (CvException& e) {
            const RWEString text = preamble() + "Unable to gather status for BH global update";
            sendStatus(-1, 5, text);
            logError((text + "\n" + e.asString() + "\n").data(), nullptr);
            setExitStatus(-1);
        }
    } catch (CvException& e) {
        logError((preamble() + "BH global update failed" + "\n" + e.asString() + "\n").data(),
                 nullptr);
        setExitStatus(-1);
    }
}

void ReportGroupProcessor::sendFinalStatus() {
    if (errorCode() != 0)
        sendStatus(-1, 5,
                   "Report group failed. " + (_finalFailureReason.isNull()
                                                  ? RWEString("Some reports may have failed.")
                                                  : _finalFailureReason));
    else
        sendStatus(-1, 4, "Report group done.");
    loopback();
}

void ReportGroupProcessor::shutdown() {
    _children->kill(9);
    while (_children->numProcesses() > 0) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (_currentTask && _currentTask->pid() == pid) {
            _currentTask->processTaskTermination(status);
            setCurrent(nullptr);
        } else {
            _children->removeByPID(pid);
        }
    }
    _runningPid = -1;
}

// --- early termination -----------------------------------------------------------------

void ReportGroupProcessor::tidy() {
    if (std::this_thread::get_id() == _mainThread) {
        tidyMsg(nullptr);
        return;
    }
    // The signal handler's thread: the main thread does the work.
    std::unique_lock<std::mutex> lock(_termLock);
    _termRequested = true;
    _termWake.notify_all();
    const bool done = _termWake.wait_for(lock, std::chrono::seconds(kTerminationWaitSeconds),
                                         [this] { return _termDone; });
    lock.unlock();
    if (!done) {
        const int pid = _runningPid.load();
        if (pid > 0) ::kill(pid, SIGKILL);
    }
    TaskEnv::tidy();
}

void ReportGroupProcessor::serveTerminationRequest() {
    {
        std::lock_guard<std::mutex> lock(_termLock);
        if (!_termRequested || _inTermination) return;
    }
    tidyMsg(nullptr);
}

void ReportGroupProcessor::tidyMsg(const char* text) {
    bool bySignal = false;
    {
        std::lock_guard<std::mutex> lock(_termLock);
        if (_inTermination) return;
        _inTermination = true;
        bySignal = _termRequested;
    }
    setExitStatus(-1);
    RWEString line = preamble() + "Terminating early";
    if (text) line += RWEString(": ") + text;
    line += ". ";
    // The running task and each queued one are cancelled, each once; those already
    // reported keep their status.
    if (_currentTask) {
        line += num(_currentTask->taskId()) + " " + num(_currentTask->pid());
        sendStatus(_currentTask->taskId(), 5, "Report canceled. Job halted.");
    }
    log((line + "\n").data(), 2);
    for (ReportTask* task : _runQueue)
        if (task != _currentTask) sendStatus(task->taskId(), 5, "Report canceled. Job halted.");
    sendFinalStatus();
    TaskEnv::tidy();
    shutdown();
    if (!bySignal) {
        std::cout.flush();
        std::cerr.flush();
        std::exit(-1);
    }
    {
        std::lock_guard<std::mutex> lock(_termLock);
        _termDone = true;
    }
    _termWake.notify_all();
    // The handler's thread ends the process by the signal.
    for (;;) ::pause();
}

// --- the selector ----------------------------------------------------------------------

RGSelector::RGSelector(ReportGroupProcessor& processor) : Selector(nullptr), _processor(processor) {}

RGSelector::~RGSelector() = default;

void RGSelector::terminated(int pid, int status) {
    _processor.terminated(pid, status);
}
