#include "dictimporter/importthreads.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <ostream>

#include "dictimporter/dictimporter.h"
#include "dictimporter/remoteserverdata.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "localnow.h"
#include "qiface/xmlquery.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

// The import's one trace switch, CV_EADDIMP_DEBUG.
bool tracing() { return CvEADDRemoteServerData::tracing(); }

void traceLine(const char* cls, const char* operation, const RWEString& text) {
    const RWEString function = RWEString(cls) + "::" + operation;
    CvTraceStatic::output(function.data(), text.data());
}

RWEString seconds(double value) {
    return RWEString::format("%1.14G", value);
}

// The text of the failure being handled: a CvException's message, what() of any other
// standard exception, or "unknown exception".
RWEString currentFailure() {
    try {
        throw;
    } catch (const CvException& e) {
        return e.why();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

int taskNumber(const RWEString& text) {
    return rwLeadingInt(text.data());
}

}  // namespace

// --- child ------------------------------------------------------------------------------

CvDictImporterChild::CvDictImporterChild(CvDictImporter& importer, CvEADDImportQueue& queue,
                                         const CvRemoteServerConnection& server,
                                         std::ostream& log, bool importEntityField)
    : _importEntityField(importEntityField),
      _importer(importer),
      _queue(queue),
      _server(server),
      _log(log) {
    if (tracing()) traceLine("CvDictImporterChild", "CvDictImporterChild", RWEString());
}

CvDictImporterChild::~CvDictImporterChild() {
    shutdownConditional();
    delete _rsConnection;
    if (tracing()) traceLine("CvDictImporterChild", "~CvDictImporterChild", "Shut down");
}

bool CvDictImporterChild::isFinished() const {
    std::lock_guard<std::mutex> lock(_flags);
    return _finished;
}

bool CvDictImporterChild::isOk() const {
    std::lock_guard<std::mutex> lock(_flags);
    return _ok;
}

void CvDictImporterChild::logAndTraceMsg(const char* function, const RWEString& text) {
    const RWEString name = RWEString("CvDictImporterChild::") + function;
    CvTraceStatic::output(name.data(), text.data());
    CvTraceStatic::output(name.data(), text.data(), _log);
}

void CvDictImporterChild::setup() {
    _rsConnection = new CvRemoteServerDSConnection(_importer.dsAddress(), _importer.timeoutMs(),
                                                   _importer.logUser(), 1);
    // The user fields reach the remote only as the procedure's arguments.
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startProcedure("EA_FindOrCreateUser");
    query.addProcedureArg(CvXMLQuery::_STRING, _server.userName(), CvXMLQuery::_EMPTY, true);
    query.addProcedureArg(CvXMLQuery::_STRING, _server.userField(), CvXMLQuery::_EMPTY, true);
    query.addProcedureArg(CvXMLQuery::_STRING, "FALSE", CvXMLQuery::_EMPTY, true);
    query.endNode();
    SmartPtr<CvXMLElement> answer(_rsConnection->runRSQuery(query.element(), _server, 1));
    RWEString result = "EA_FindOrCreateUser returned no data";
    if (answer) {
        const RWOrdered args = answer->getNamedElements("DATASET.ARG");
        for (size_t i = 0; i < args.entries(); ++i) {
            const auto* element = dynamic_cast<const CvXMLElement*>(args[i]);
            if (!element || element->getAttribute("Name") != "ReturnValue") continue;
            if (element->getAttribute("Null") == "yes") continue;
            result = element->getAttribute("Value");
        }
    }
    if (result != "TRUE") throw CvException(result);
}

void CvDictImporterChild::fail(const RWEString& text) {
    const int task = taskNumber(_server.taskId());
    _importer.updateStatus(task, 5, text);
    logAndTraceMsg("run", _server.address() + ": " + text);
    std::lock_guard<std::mutex> lock(_flags);
    _finished = true;
    _ok = false;
}

void CvDictImporterChild::run() {
    logAndTraceMsg("run", "Query starting for " + _server.name());
    try {
        const int task = taskNumber(_server.taskId());
        _importer.updateStatus(task, 1002, "Querying remote server");
        setup();
        SmartPtr<CvEADDImportData> data(new CvEADDImportData(_server, _log));
        Stopwatch watch(1);
        data->queryRemoteServer(*_rsConnection, _importEntityField);
        const double took = watch.stop();
        _queue.write(data);
        logAndTraceMsg("run", "Query finished for " + _server.name() + " in " + seconds(took) +
                                  " seconds\nTime: " + dictimport::localNow());
        _importer.updateStatus(task, 1002, "Finished querying remote server");
        std::lock_guard<std::mutex> lock(_flags);
        _finished = true;
    } catch (const RWCancellation&) {
        {
            std::lock_guard<std::mutex> lock(_flags);
            _finished = true;
            _ok = false;
        }
        throw;
    } catch (...) {
        fail("Error querying remote server: " + currentFailure());
    }
}

// --- parent -----------------------------------------------------------------------------

CvDictImporterParent::CvDictImporterParent(CvDictImporter& importer) : _importer(importer) {
    if (tracing()) traceLine("CvDictImporterParent", "CvDictImporterParent", RWEString());
}

CvDictImporterParent::~CvDictImporterParent() {
    shutdownConditional();
    for (CvDictImporterChild* child : _children) delete child;
    _children.clear();
    delete _dsConnection;
    _dsConnection = nullptr;
    if (tracing()) traceLine("CvDictImporterParent", "~CvDictImporterParent", "Shut down");
    // Queued data refers to the task logs and the group's servers: it goes before them.
    SmartPtr<CvEADDImportData> data;
    while (_queue.tryRead(data)) data = SmartPtr<CvEADDImportData>();
}

bool CvDictImporterParent::isFinished() const {
    std::lock_guard<std::mutex> lock(_flags);
    return _finished;
}

void CvDictImporterParent::setFailed(bool finishedToo) {
    std::lock_guard<std::mutex> lock(_flags);
    _failed = true;
    if (finishedToo) _finished = true;
}

void CvDictImporterParent::checkAndThrowException() {
    bool childFailed = false;
    for (CvDictImporterChild* child : _children) {
        if (!child->isOk()) {
            childFailed = true;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(_flags);
    if (_failed || childFailed)
        throw CvException("One or more imports failed for remote servers");
}

RWOrdered& CvDictImporterParent::getRemoteServerConnections() {
    return _factory.getRemoteServerGroup().getRemoteServerConnections();
}

void CvDictImporterParent::writeToTaskLogs(const char* function, const RWEString& text) {
    const RWEString name = RWEString("CvDictImporterParent::") + function;
    RWOrdered& logs = _taskLogs.getTaskLogs();
    for (size_t i = 0; i < logs.entries(); ++i) {
        auto* log = dynamic_cast<CvTaskLog*>(logs[i]);
        if (log) CvTraceStatic::output(name.data(), text.data(), log->logStream);
    }
}

void CvDictImporterParent::setup() {
    _dsConnection = new DSConnection(_importer.dsAddress(), _importer.timeoutMs(),
                                     _importer.logUser(), 1);
    const DSQueryResult* def = _importer.importDef();
    if (!def || def->entries() == 0) throw CvException("No import definition rows");
    const RWEStringCollection& first = def->row(0);
    auto column = [&first](int c) {
        return c < static_cast<int>(first.entries()) ? first.getString(c) : RWEString();
    };
    _ddImportDefId = column(2);
    const RWEString groupId = column(1);
    _importEntityField = column(4) == "Y";
    traceLine("CvDictImporterParent", "setup",
              "Build remote server def for remoteServerGroupId = " + groupId);
    _factory.createRemoteServers(groupId, _dsConnection);
    createTaskLogFiles();
    registerTaskLogFiles();
}

void CvDictImporterParent::createTaskLogFiles() {
    const RWEString jobText(std::to_string(_importer.jobId()));
    const char* folder = std::getenv("CV_EADDIMP_LOG_DIR");
    const RWEString directory = folder ? RWEString(folder) : RWEString();
    const DSQueryResult& def = *_importer.importDef();
    RWOrdered& servers = getRemoteServerConnections();
    for (int i = 0; i < def.entries(); ++i) {
        const RWEStringCollection& row = def.row(i);
        if (row.entries() < 4) continue;
        const RWEString serverId = row.getString(3);
        const RWEString taskText = row.getString(0);
        RWCollectableString key(serverId);
        auto* server = dynamic_cast<CvRemoteServerConnection*>(servers.find(&key));
        if (!server) {
            _importer.updateStatus(taskNumber(taskText), 5,
                                   "Dictionary import failed: Remote server document does not exist");
            traceLine("CvDictImporterParent", "createTaskLogFiles",
                      "Unable to find remote server document with id of " + serverId +
                          ". Was it deleted?");
            setFailed(false);
            continue;
        }
        server->taskId(taskText);
        auto log = std::make_unique<CvTaskLog>(directory, "EAIMP", jobText, taskText);
        CvTaskLog* made = log.get();
        _taskLogs.add(log.release());
        CvTraceStatic::output("", made->writeLogPreamble(RWEString()).data(), made->logStream);
    }
}

void CvDictImporterParent::registerTaskLogFiles() {
    if (tracing()) traceLine("CvDictImporterParent", "registerTaskLogFiles", RWEString());
    RWOrdered& logs = _taskLogs.getTaskLogs();
    if (logs.entries() == 0) return;
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startTransaction();
    for (size_t i = 0; i < logs.entries(); ++i) {
        auto* log = dynamic_cast<CvTaskLog*>(logs[i]);
        if (!log) continue;
        query.startProcedure("Task_AddFile");
        query.addProcedureArg(CvXMLQuery::_INT, RWEString(*log), CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_STRING, log->fileName, CvXMLQuery::_EMPTY, true);
        query.endNode();
    }
    query.endTransaction();
    std::unique_ptr<CvXMLElement> answer(_dsConnection->runQuery(&query.element()));
}

void CvDictImporterParent::createAndStartChildThreads() {
    RWOrdered& servers = getRemoteServerConnections();
    _children.reserve(servers.entries());
    for (size_t i = 0; i < servers.entries(); ++i) {
        auto* server = dynamic_cast<CvRemoteServerConnection*>(servers[i]);
        // A server without an open task of this job gets no thread (and has no log).
        if (!server || server->taskId().isNull()) continue;
        CvTaskLog* log = _taskLogs.findTaskLog(server->taskId());
        if (!log) continue;
        auto* child = new CvDictImporterChild(_importer, _queue, *server, log->logStream,
                                              _importEntityField);
        _children.push_back(child);
        child->startup();
    }
    if (tracing())
        traceLine("CvDictImporterParent", "createAndStartChildThreads", "All import threads started");
}

bool CvDictImporterParent::isDDImportFinished() const {
    for (const CvDictImporterChild* child : _children)
        if (!child->isFinished()) return false;
    return true;
}

void CvDictImporterParent::processImportData() {
    SmartPtr<CvEADDImportData> data;
    while (_queue.tryRead(data)) {
        SmartPtr<CvEADDImportData> item = data;
        data = SmartPtr<CvEADDImportData>();
        const int task = taskNumber(item->server.taskId());
        _importer.updateStatus(task, 1002, "Importing data dictionary");
        try {
            const RWEString starting = "Import starting for " + item->server.name();
            CvTraceStatic::output("CvDictImporterParent::processImportData", starting.data(),
                                  item->log);
            traceLine("CvDictImporterParent", "processImportData", starting);
            Stopwatch watch(1);
            item->performImport(*_dsConnection);
            const double took = watch.stop();
            _importer.updateStatus(task, 4, item->resultMessage);
            const RWEString done = "Import finished for " + item->server.name() + " in " +
                                   seconds(took) + " seconds\nTime: " + dictimport::localNow();
            CvTraceStatic::output("CvDictImporterParent::processImportData", done.data(),
                                  item->log);
            traceLine("CvDictImporterParent", "processImportData", done);
        } catch (const RWCancellation&) {
            setFailed(false);
            throw;
        } catch (...) {
            const RWEString text = "Error during dictionary import: " + currentFailure();
            _importer.updateStatus(task, 5, text);
            const RWEString line = item->server.name() + ": " + text;
            traceLine("CvDictImporterParent", "processImportData", line);
            CvTraceStatic::output("CvDictImporterParent::processImportData", line.data(),
                                  item->log);
            setFailed(false);
        }
    }
}

void CvDictImporterParent::shutdownChildThreads() {
    for (CvDictImporterChild* child : _children) child->shutdown();
    if (tracing()) traceLine("CvDictImporterParent", "shutdownChildThreads", "Import threads shutdown");
}

void CvDictImporterParent::run() {
    try {
        if (tracing()) traceLine("CvDictImporterParent", "run", "Starting import");
        _importer.updateStatus(-1, 1000, "Starting dictionary import");
        setup();
        writeToTaskLogs("run", "Starting import, DDImportDefId = " + _ddImportDefId);
        createAndStartChildThreads();
        while (!isDDImportFinished()) {
            rwServiceCancellation();
            for (int i = 0; i < 10; ++i) {
                rwSleep(100);
                rwServiceCancellation();
            }
            processImportData();
        }
        processImportData();
        shutdownChildThreads();
        if (tracing()) traceLine("CvDictImporterParent", "run", "Import finished");
        std::lock_guard<std::mutex> lock(_flags);
        _finished = true;
    } catch (const RWCancellation&) {
        setFailed(true);
        throw;
    } catch (...) {
        const RWEString text = "Error during import: " + currentFailure();
        traceLine("CvDictImporterParent", "run", text);
        writeToTaskLogs("run", text);
        _importer.updateStatus(-1, 5, text);
        setFailed(true);
    }
}
