#include "docpublisher/publisher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "docpublisher/executor.h"
#include "docpublisher/tagproviders.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "pmlink/pmlink.h"
#include "qiface/xmlquery.h"
#include "sockipc/dispatcher.h"
#include "sysutil/args.h"
#include "sysutil/orphan.h"
#include "taskagent/dstimeout.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment eapTrace("CV_EAP_TRACE");

RWEString envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? RWEString(value) : RWEString();
}

RWEString decimal(long value) { return RWEString(std::to_string(value).c_str()); }

// A DB request element; the caller owns it.
CvXMLElement* dbRequest() {
    auto* query = new CvXMLElement(nullptr, "QUERY");
    query->setAttribute("Type", "DB", 1);
    return query;
}

void transaction(CvXMLElement& query, const char* action) {
    query.appendElement("TRANSACTION")->setAttribute("Action", action, 1);
}

void argument(CvXMLElement& procedure, const char* type, const RWEString& value) {
    CvXMLElement* arg = procedure.appendElement("ARG");
    arg->setAttribute("Type", type, 1);
    arg->setAttribute("Value", value, 1);
}

CvXMLElement* procedure(CvXMLElement& query, const char* name) {
    CvXMLElement* p = query.appendElement("PROCEDURE");
    p->setAttribute("Name", name, 1);
    return p;
}

}  // namespace

CvEASignalsBlocked::CvEASignalsBlocked() {
    const sigset_t set = ThreadSignalHandler::watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, &_saved);
}

CvEASignalsBlocked::~CvEASignalsBlocked() { pthread_sigmask(SIG_SETMASK, &_saved, nullptr); }

CvDocPublisher::CvDocPublisher(Selector* selector)
    : TaskEnv(selector), timeout(taskDataServerTimeoutMillis()), signalHandler(*this) {
    exportStartTime = RWTime::now();
    _logDirectory = envValue("CV_EAPUB_LOG_DIR");
    _orphanPid = orphanAdopter();
    _parentPid = static_cast<int>(::getppid());
    const struct {
        const char* name;
        CvEATagValueProvider* provider;
    } providers[] = {{"USERID", new CvEAUserTagValueProvider},
                     {"SCENARIOID", new CvEAScenarioTagValueProvider},
                     {"ENTITYID", new CvEAEntityTagValueProvider},
                     {"FIELDID", new CvEAFieldTagValueProvider},
                     {"UDCID", new CvEAUdcTagValueProvider},
                     {"ENTITYNAME", new CvEAEntityNameTagValueProvider},
                     {"MORPHNAME", new CvEAMorphNameTagValueProvider}};
    for (const auto& p : providers) _providers.emplace_back(p.provider);
    for (const auto& p : providers) tagsManager.addProvider(p.name, p.provider);
    signalHandler.startSignalThread();
}

CvDocPublisher::~CvDocPublisher() {
    if (eapTrace) CvTraceStatic::output("CvDocPublisher::~CvDocPublisher()", "");
    signalHandler.stopSignalThread();
    taskIds.clearAndDestroy();
}

void CvDocPublisher::tidy() {
    CvTraceStatic::output("CvDocPublisher::tidy", "Not a normal exit");
    // Runs from a signal hook: only record the stop; the main thread writes the rows.
    shouldExit(1);
    TaskEnv::tidy();
}

int CvDocPublisher::handleSignal(ThreadSignalHandler* handler, int signal) {
    int expected = 0;
    _signal.compare_exchange_strong(expected, signal);
    return ThreadSignalHandlerClient::handleSignal(handler, signal);
}

int CvDocPublisher::startup(Args& args) {
    const RWEString cvServer = envValue("CV_SERVER");
    const RWEString fx = envValue("FX_DS_PORT");
    const RWEString pm = envValue("PM_PORT");
    if (cvServer.length() > 0) server = cvServer;
    if (fx.length() > 0) fxPort = fx;
    if (pm.length() > 0) pmPort = pm;
    const int answer = TaskEnv::startup(args);
    if (answer == 0) throw CvException("TaskEnv::startup failed");
    if (pmPort.length() > 0) {
        pmLink = std::make_unique<PMLink>("eap", pmPort, "transient");
        try {
            pmLink->connect();
        } catch (const CvException& e) {
            CvTraceStatic::output("CvDocPublisher::startup", e.asString().data());
        }
    }
    CvTraceStatic::output("CvDocPublisher::startup", RWTime::now().asString().data());
    return answer;
}

void CvDocPublisher::doUsage() {
    std::cerr << "usage: " << "docpublisher  -scheduleId {schedId} -jobId {jid} -fromSnap"
              << std::endl;
}

RWEString CvDocPublisher::preamble() {
    char id[32];
    std::snprintf(id, sizeof id, "[%5d] ", jobId);
    return RWEString("docpublisher: ") + id + TaskEnv::preamble();
}

int CvDocPublisher::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    if (name == "-jobId") {
        jobId = rwLeadingInt(arg.value().data());
    } else if (name == "-scheduleId") {
        scheduleId = rwLeadingInt(arg.value().data());
    } else if (name == "-fromSnap") {
        fromSnap = 1;
    } else if (name == "-timeout") {
        // Seconds beyond what milliseconds in an int can hold are the int limits.
        const long long seconds =
            rwLeadingInteger(arg.value().data(), LLONG_MIN, LLONG_MAX).value;
        timeout = seconds > INT_MAX / 1000   ? INT_MAX
                  : seconds < INT_MIN / 1000 ? INT_MIN
                                             : static_cast<int>(seconds * 1000);
    } else if (name == "-exitWhenOrphaned") {
        exitWhenOrphaned = 1;
    } else {
        return TaskEnv::parseArg(arg);
    }
    return 1;
}

void CvDocPublisher::talkerMessage(RWEString line, TalkerStream*) {
    if (eapTrace) CvTraceStatic::output("CvDocPublisher::talkerMessage", line.data());
    // The publisher acts on no line of the task manager but the echo, awaited apart.
}

int CvDocPublisher::sendStatus(int taskId, int code, RWEString text) {
    RWTLockGuard<RWMutexLock> guard(monitor());
    return TaskEnv::sendStatus(taskId, code, text);
}

bool CvDocPublisher::orphaned() const { return parentHasEnded(_parentPid, _orphanPid); }

void CvDocPublisher::run() {
    sendStatus(-1, 1000, "Document export starting");
    log((preamble() + " starting. " + "\n").data(), 2);
    const RWEString address = service();
    CvTraceStatic::output("CvDocPublisher::run()", ("getting connection to fxds" + address).data());
    if (pmLink) pmLink->setActivity("docpublisher");
    std::unique_ptr<DSQueryResult> rows;
    std::unique_ptr<CvEAExportImportExecutor> executor;
    try {
        dsConnection = std::make_unique<DSConnection>(address, timeout, *this, 1);
        rows.reset(fetchExportDef());
        getTaskIds();
        updateTaskStatus("Document export started", 1000);
        createRemoteServerDef();
        RWOrdered& connections =
            remoteServerFactory.getRemoteServerGroup().getRemoteServerConnections();
        if (!taskLogManager.createTaskLogs(*this, rows.get(), connections, decimal(jobId)))
            setExitStatus(-1);
        registerTaskLogFiles();
        executor = std::make_unique<CvEAExportImportExecutor>(taskLogManager, tagsManager,
                                                              remoteServerFactory, *this);
        executor->exportDefId(exportDefId);
    } catch (const CvException&) {
        if (dsConnection) {
            try {
                updateTaskStatus("Document export failed", 5);
            } catch (const CvException& e) {
                CvTraceStatic::output("CvDocPublisher::run()", e.asString().data());
            }
        }
        setExitStatus(-1);
        throw;
    }
    exportStartTime = RWTime::now();
    executor->startup();
    waitFor(*executor);
    if (!executor->finished() && shouldExit()) {
        // Stopped by a signal: the executor ends at its next wait; the engines still
        // running end with the process, so nothing waits for them here.
        executor->shutdown();
        setExitStatus(-1);
        updateTaskStatus("Document export failed", 5);
        static_cast<void>(executor.release());
        return;
    }
    executor->shutdown();
    try {
        executor->checkAndThrowException();
    } catch (const CvException&) {
        setExitStatus(-1);
        throw;
    }
}

void CvDocPublisher::waitFor(CvEAExportImportExecutor& executor) {
    while (!executor.finished() && !shouldExit()) {
        if (selector()) selector()->dispatch(1000);
        else rwSleep(1000);
        if (exitWhenOrphaned && orphaned()) {
            CvTraceStatic::output("CvDocPublisher::run()",
                                  "Process inherited by init, exiting immediately...");
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            ::_exit(1);
        }
    }
}

void CvDocPublisher::sendFinalStatus() {
    if (errorCode() != 0)
        sendStatus(-1, 5, "Document export failed");
    else
        sendStatus(-1, 4, "Document export finished");
    if (sendStatus(-1, kLoopback, "ECHO ECHo ECho Echo echo")) {
        const int ready = waitForMessage(timeout);
        if (ready > 0)
            log(("Received loopback echo from task manager: " + fetchMessage() + "\n").data(), 2);
        else
            processListenError(ready);
    }
}

RWEString CvDocPublisher::exportDefQuery() {
    const RWEString job = decimal(jobId);
    return "select ea_export_server_snap.task_id, ea_export_snap.ea_server_group_id, "
           "ea_export_snap.id, ea_export_server_snap.remote_server_id from ea_export_snap, "
           "ea_export_server_snap, task_status where ea_export_snap.job_id = " +
           job + " and   ea_export_server_snap.job_id = " + job +
           " and task_status.task_id = ea_export_server_snap.task_id and "
           "task_status.status_code not in (sched_general.sc_done(), sched_general.sc_failed())";
}

DSQueryResult* CvDocPublisher::fetchExportDef() {
    CvTraceStatic::output("CvDocPublisher::fetchExportDef()", "");
    SmartPtr<CvXMLElement> reply(
        dsConnection->runQuery(DSConnection::dataServerQuery(exportDefQuery(), 0, "|")));
    auto rows = std::make_unique<DSQueryResult>(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                                                RWEStringCollection::noStrip);
    if (rows->entries() == 0)
        throw CvException(
            "No tasks were found for job. Perhaps all the servers were invalid or the export "
            "def was deleted?");
    exportDefId = rows->row(0).getString(2);
    serverGroupId = rows->row(0).getString(1);
    return rows.release();
}

void CvDocPublisher::getTaskIds() {
    const RWEString sql =
        "select act.task_id from active_task act, task_status ts where act.task_id = "
        "ts.task_id and ts.status_code not in (sched_general.sc_done(), "
        "sched_general.sc_failed()) and act.job_id = " +
        decimal(jobId);
    SmartPtr<CvXMLElement> reply(dsConnection->runQuery(DSConnection::dataServerQuery(sql, 0, "|")));
    DSQueryResult rows(reply, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    for (int i = 0; i < rows.entries(); ++i) {
        const RWEString id = rows.row(i).getString(0);
        taskIds.append(new RWCollectableString(id));
        _taskIdList.push_back(id);
    }
}

void CvDocPublisher::createRemoteServerDef() {
    CvTraceStatic::output("CvDocPublisher::fetchRemoteServerDef()",
                          ("remoteServerGroupId = " + serverGroupId).data());
    remoteServerFactory.createRemoteServers(serverGroupId, dsConnection.get());
}

void CvDocPublisher::updateTaskStatus(RWEString text, int status) {
    if (taskIds.entries() == 0 || !dsConnection) return;
    SmartPtr<CvXMLElement> query(dbRequest());
    transaction(*query, "begin");
    for (size_t i = 0; i < taskIds.entries(); ++i) {
        CvXMLElement* p = procedure(*query, "status.update_status");
        argument(*p, "INT", decimal(jobId));
        argument(*p, "INT", RWEString(*static_cast<RWCollectableString*>(taskIds.at(i))));
        argument(*p, "INT", decimal(status));
        argument(*p, "STRING", text);
    }
    transaction(*query, "commit");
    SmartPtr<CvXMLElement> reply(dsConnection->runQuery(query.get()));
}

void CvDocPublisher::updateExportStatus(CvRemoteServerConnection* connection) {
    RWTLockGuard<RWMutexLock> guard(monitor());
    try {
        if (!connection) throw CvException("No remote server for the export status");
        if (!dsConnection) throw CvException("No data-server connection for the export status");
        SmartPtr<CvXMLElement> query(dbRequest());
        CvXMLElement* p = procedure(*query, "EA_EXP.update_export_status_by_def");
        argument(*p, "INT", RWEString(*connection));
        argument(*p, "INT", exportDefId);
        argument(*p, "TIME", RWEString(exportStartTime.asString("%Y/%m/%d %H:%M:%S")));
        SmartPtr<CvXMLElement> reply(dsConnection->runQuery(query.get()));
    } catch (const CvException& e) {
        CvTraceStatic::output(" CvDocPublisher::updateExportStatus()",
                              ("Exception caught:\n" + e.asString()).data());
    }
}

void CvDocPublisher::registerTaskLogFiles() {
    SmartPtr<CvXMLElement> query(dbRequest());
    transaction(*query, "begin");
    RWOrdered& logs = taskLogManager.getTaskLogs();
    for (size_t i = 0; i < logs.entries(); ++i) {
        auto* log = static_cast<CvTaskLog*>(logs.at(i));
        CvXMLElement* p = procedure(*query, "Task_AddFile");
        argument(*p, "INT", RWEString(*log));
        argument(*p, "STRING", log->fileName);
    }
    transaction(*query, "commit");
    SmartPtr<CvXMLElement> reply(dsConnection->runQuery(query.get()));
}
