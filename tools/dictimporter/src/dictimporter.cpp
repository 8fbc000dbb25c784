#include "dictimporter/dictimporter.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>

#include "dictimporter/importthreads.h"
#include "dictimporter/remoteserverdata.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "localnow.h"
#include "pmlink/pmlink.h"
#include "qiface/xmlquery.h"
#include "sockipc/dispatcher.h"
#include "sysutil/args.h"
#include "sysutil/orphan.h"
#include "sysutil/timeval.h"
#include "taskagent/dstimeout.h"
#include "tracelog/trace.h"

namespace {

// The import's one trace switch, CV_EADDIMP_DEBUG.
bool tracing() { return CvEADDRemoteServerData::tracing(); }

const char* const kUpdateStatus = "status.update_status";

void traceLine(const char* operation, const RWEString& text) {
    const RWEString function = RWEString("CvDictImporter::") + operation;
    CvTraceStatic::output(function.data(), text.data());
}

RWEString decimal(long long value) {
    return RWEString(std::to_string(value));
}

// The first table of a query's answer on `connection`.
std::unique_ptr<DSQueryResult> select(DSConnection& connection, const RWEString& sql) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(sql, RWEString());
    SmartPtr<CvXMLElement> answer(connection.runQuery(&query.element()));
    return std::make_unique<DSQueryResult>(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                           RWEStringCollection::noStrip);
}

}  // namespace

CvDictImporter::CvDictImporter(Selector* selector)
    : TaskEnv(selector),
      _mainThread(std::this_thread::get_id()),
      _startParent(getppid()),
      _signalHandler(*this) {
    _signalHandler.startSignalThread();
}

CvDictImporter::~CvDictImporter() {
    if (tracing()) traceLine("~CvDictImporter", RWEString());
    delete _importDef;
    _importDef = nullptr;
    delete _pmLink;
    _pmLink = nullptr;
    delete _dsConnection;
    _dsConnection = nullptr;
}

int CvDictImporter::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    if (name == "-jobId") {
        _jobId = rwLeadingInt(arg.value().data());
    } else if (name == "-scheduleId") {
        _scheduleId = rwLeadingInt(arg.value().data());
    } else if (name == "-fromSnap") {
        _fromSnap = true;
    } else if (name == "-timeout") {
        _timeoutMs = taskDataServerTimeoutMillis(
            rwLeadingInteger(arg.value().data(), LLONG_MIN, LLONG_MAX).value);
        _timeoutGiven = true;
    } else if (name == "-exitWhenOrphaned") {
        _exitWhenOrphaned = true;
    } else {
        return TaskEnv::parseArg(arg);
    }
    return 1;
}

void CvDictImporter::doUsage() {
    std::cerr << "usage: "
              << "dictimporter  -scheduleId {schedId} -jobId {jid} [-fromSnap]"
              << " -socket {socket} -taskType {type} -l {logfile}" << std::endl;
}

// Every log line names the program and its job: "dictimporter: [   12] " and the time.
RWEString CvDictImporter::preamble() {
    return RWEString::format("dictimporter: [%5d] ", _jobId) + TaskEnv::preamble();
}

void CvDictImporter::talkerMessage(RWEString message, TalkerStream*) {
    if (tracing()) traceLine("talkerMessage", message);
}

void CvDictImporter::requestExit(int signal) {
    int none = 0;
    _exitSignal.compare_exchange_strong(none, signal);
    shouldExit(1);
}

void CvDictImporter::catch_quit() { requestExit(SIGQUIT); }
void CvDictImporter::catch_int() { requestExit(SIGINT); }
void CvDictImporter::catch_term() { requestExit(SIGTERM); }

int CvDictImporter::handleSignal(ThreadSignalHandler*, int signal) {
    requestExit(signal);
    return 1;
}

void CvDictImporter::processArguments(Args& args) {
    const char* port = std::getenv("FX_DS_PORT");
    const char* host = std::getenv("CV_SERVER");
    if (port) _dsAddress = port;
    if (host) _dsAddress += RWEString("@") + host;
    if (const char* pm = std::getenv("PM_PORT")) _pmPort = pm;
    if (!TaskEnv::startup(args)) throw CvException("TaskEnv::startup failed");
    if (!_timeoutGiven) _timeoutMs = taskDataServerTimeoutMillis();
    if (!_pmPort.isNull()) {
        _pmLink = new PMLink("eadd", _pmPort, "transient");
        try {
            _pmLink->connect();
        } catch (const std::exception& e) {
            // The import runs without the process manager.
            if (tracing()) traceLine("processArguments", e.what());
        }
    }
    traceLine("processArguments", dictimport::localNow());
}

int CvDictImporter::updateStatus(int task, int code, const RWEString& text) {
    std::lock_guard<std::mutex> lock(_statusLock);
    // Once an exit request ended the job, the threads' late lines would follow its
    // final status.
    if (_stopping && std::this_thread::get_id() != _mainThread) return 0;
    return sendStatus(task, code, text);
}

void CvDictImporter::updateTaskStatus(const RWEString& text, int code) {
    if (tracing()) traceLine("updateTaskStatus", "Msg = " + text + " - Code = " + decimal(code));
    if (_taskIds.empty() || !_dsConnection) return;
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startTransaction();
    for (const RWEString& task : _taskIds) {
        query.startProcedure(kUpdateStatus);
        query.addProcedureArg(CvXMLQuery::_INT, decimal(_jobId), CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_INT, decimal(rwLeadingInt(task.data())),
                              CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_INT, decimal(code), CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_STRING, text, CvXMLQuery::_EMPTY, true);
        query.endNode();
    }
    query.endTransaction();
    std::unique_ptr<CvXMLElement> answer(_dsConnection->runQuery(&query.element()));
}

void CvDictImporter::queryDDImportDef() {
    if (tracing()) traceLine("queryDDImportDef", RWEString());
    // The job id reaches the text only as the integer it was read as.
    const RWEString job = decimal(_jobId);
    const RWEString sql =
        RWEString("SELECT ea_ddimp_server_snap.task_id,\n") +
        "ea_ddimp_snap.ea_server_group_id, ea_ddimp_snap.id,\n" +
        "ea_ddimp_server_snap.remote_server_id, ea_ddimp_snap.importentityfield\n" +
        "FROM ea_ddimp_snap, ea_ddimp_server_snap, task_status\n" +
        "WHERE ea_ddimp_snap.job_id = " + job + "\n" +
        "AND ea_ddimp_server_snap.job_id = " + job + "\n" +
        "AND task_status.task_id = ea_ddimp_server_snap.task_id\n" +
        "AND task_status.status_code\n" +
        "NOT IN (sched_general.sc_done(), sched_general.sc_failed())";
    std::unique_ptr<DSQueryResult> rows = select(*_dsConnection, sql);
    if (rows->entries() == 0) {
        const RWEString text =
            "No tasks were found for job. Perhaps the servers were incorrect or the import def "
            "was deleted";
        traceLine("queryDDImportDef", text);
        throw CvException(text);
    }
    delete _importDef;
    _importDef = rows.release();
}

void CvDictImporter::queryTaskIds() {
    if (tracing()) traceLine("queryTaskIds", RWEString());
    const RWEString sql = RWEString("SELECT act.task_id FROM active_task act, task_status ts\n") +
                          "WHERE act.task_id = ts.task_id\n" +
                          "AND ts.status_code NOT IN (sched_general.sc_done(), "
                          "sched_general.sc_failed())\n" +
                          "AND act.job_id = " + decimal(_jobId);
    std::unique_ptr<DSQueryResult> rows = select(*_dsConnection, sql);
    if (rows->entries() == 0) {
        traceLine("queryTaskIds", "No tasks found for job.");
        throw CvException("No tasks found for job.");
    }
    _taskIds.reserve(static_cast<size_t>(rows->entries()));
    for (int i = 0; i < rows->entries(); ++i) _taskIds.push_back(rows->row(i).getString(0));
}

bool CvDictImporter::orphaned(int initPid) const { return parentHasEnded(_startParent, initPid); }

void CvDictImporter::quickExit(int code) {
    std::ostream& os = errorStream();
    os.flush();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Static destructors must not run under the import threads.
    ::_exit(code);
}

void CvDictImporter::markTasksFailed() {
    std::lock_guard<std::timed_mutex> ds(_dsLock);
    _dsBusy = true;
    try {
        updateTaskStatus("Dictionary import failed", 5);
    } catch (const std::exception& e) {
        // The job fails anyway; the rows stay as they were.
        traceLine("markTasksFailed", e.what());
    }
    _dsBusy = false;
}

void CvDictImporter::run() {
    std::unique_ptr<CvDictImporterParent> parent;
    std::unique_lock<std::timed_mutex> ds(_dsLock, std::defer_lock);
    try {
        updateStatus(-1, 1000, "Dictionary import starting");
        log((preamble() + " starting.\n").data(), 2);
        traceLine("run", "Connecting to fxds " + _dsAddress);
        if (_pmLink) {
            try {
                _pmLink->setActivity("dictimporter");
            } catch (const std::exception& e) {
                if (tracing()) traceLine("run", e.what());
            }
        }
        ds.lock();
        _dsBusy = true;
        _dsConnection = new DSConnection(_dsAddress, _timeoutMs, logUser(), 1);
        queryDDImportDef();
        queryTaskIds();
        updateTaskStatus("Starting import", 1000);
        _dsBusy = false;
        ds.unlock();
        parent = std::make_unique<CvDictImporterParent>(*this);
        Stopwatch watch(1);
        parent->startup();
        const int initPid = orphanAdopter();
        while (!parent->isFinished() && !shouldExit()) {
            if (selector()) selector()->dispatch(1000);
            else std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            if (_exitWhenOrphaned && orphaned(initPid)) {
                traceLine("run", "Process inherited by init, exiting immediately...");
                quickExit(1);
            }
        }
        if (shouldExit()) {
            // An exit request ends the job as failed, never as completed, also when the
            // parent ended meanwhile (the process ends by the signal). The threads' lines
            // stop here; the final status goes out before their current query ends.
            {
                std::lock_guard<std::mutex> lock(_statusLock);
                _stopping = true;
            }
            setExitStatus(-1);
            markTasksFailed();
            sendFinalStatus();
            const RWEString why = "Dictionary import interrupted by signal " + decimal(_exitSignal.load());
            if (!parent->isFinished()) {
                // An import thread may wait on a remote query for up to the time-out: the
                // process ends by its signal now, which closes their connections, instead of
                // waiting for them.
                logError((preamble() + "Failed - exiting: Error Code: -1\n" + why + "\n").data(), nullptr);
                errorStream().flush();
                if (_exitSignal.load() != 0) endBySignal(_exitSignal.load());
                quickExit(-1);
            }
            parent->shutdown();
            parent.reset();
            throw CvException(why);
        }
        parent->shutdown();
        const double took = watch.stop();
        parent->checkAndThrowException();
        traceLine("run", "Finished Dictionary import in " + RWEString::format("%1.14G", took) +
                             " seconds");
    } catch (const CvException& e) {
        if (ds.owns_lock()) {
            _dsBusy = false;
            ds.unlock();
        }
        if (tracing()) traceLine("run", e.why());
        if (_dsConnection && !parent && !_stopping) markTasksFailed();
        setExitStatus(-1);
        throw;
    }
}

void CvDictImporter::sendFinalStatus() {
    if (_finalSent) return;
    _finalSent = true;
    if (currentExitStatus() != 0)
        updateStatus(-1, 5, "Dictionary import failed");
    else
        updateStatus(-1, 4, "Dictionary import completed");
    if (updateStatus(-1, kLoopback, "ECHO ECHo ECho Echo echo")) {
        const int ready = waitForMessage(_timeoutMs);
        if (ready > 0) {
            log(("Received loopback echo from task manager: " + fetchMessage() + "\n").data(), 2);
            return;
        }
        processListenError(ready);
    }
}

void CvDictImporter::tidy() {
    traceLine("tidy", "Not a normal exit");
    try {
        // The main thread may be using the connection: the rows only when it is free soon.
        // A fault of the main thread amid its own query leaves the connection as it was.
        const bool mine = std::this_thread::get_id() == _mainThread && _dsBusy.load();
        std::unique_lock<std::timed_mutex> ds(_dsLock, std::defer_lock);
        if (!mine && ds.try_lock_for(std::chrono::seconds(1)))
            updateTaskStatus("Dictionary import failed", 5);
        else
            traceLine("tidy", "Data-server connection busy: task statuses not recorded");
    } catch (const std::exception& e) {
        traceLine("tidy", e.what());
    }
    setExitStatus(-1);
    log((preamble() + "Signal received terminating early.\n").data(), 2);
    TaskEnv::tidy();
    throw CvException("Unexpected error detected");
}

void CvDictImporter::tidyAndEnd(int sig) {
    try {
        tidy();
    } catch (const std::exception& e) {
        // Raised on the signal's own thread: the process still ends by the signal.
        traceLine("tidy", e.what());
    }
    dieBySignal(sig);
}

void CvDictImporter::catch_ill() { tidyAndEnd(SIGILL); }
void CvDictImporter::catch_segv() { tidyAndEnd(SIGSEGV); }
void CvDictImporter::catch_bus() { tidyAndEnd(SIGBUS); }
void CvDictImporter::catch_other(int sig) { tidyAndEnd(sig); }
