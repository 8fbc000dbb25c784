#include "docpublisher/importengine.h"

#include <chrono>
#include <iostream>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "docpublisher/executor.h"
#include "docpublisher/exporttags.h"
#include "docpublisher/publisher.h"
#include "docpublisher/remotebulkinsertor.h"
#include "docpublisher/tasklogmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "entbridge/remoteserver.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment eapTrace("CV_EAP_TRACE");
CvEnvironment importTrace("CV_EAP_IMPORT_TRACE");

const char* const kRun = "CvEAImportEngine::run()";

CvXMLElement* child(CvXMLElement& parent, const char* name, const char* attribute,
                    const RWEString& value) {
    CvXMLElement* e = parent.appendElement(name);
    e->setAttribute(attribute, value, 1);
    return e;
}

void stringArg(CvXMLElement& procedure, const RWEString& value) {
    CvXMLElement* arg = procedure.appendElement("ARG");
    arg->setAttribute("Type", "STRING", 1);
    arg->setAttribute("Value", value, 1);
}

}  // namespace

CvEAImportEngine::CvEAImportEngine(CvRemoteServerConnection* server, CvEAExportResults* results,
                                   CvEAExportTagsManager& tags, CvEATaskLogManager& logs,
                                   CvDocPublisher& publisher, RWOrdered& folders)
    : _server(server),
      _results(results),
      _logs(logs),
      _tags(tags),
      _publisher(publisher),
      _folders(folders) {
    if (eapTrace) CvTraceStatic::output("CvEAImportEngine::CvEAImportEngine()", "");
}

CvEAImportEngine::~CvEAImportEngine() {
    shutdownConditional();
    if (eapTrace) CvTraceStatic::output("CvEAImportEngine::~CvEAImportEngine()", "Shut down");
}

int CvEAImportEngine::finished() {
    RWTLockGuard<RWMutexLock> guard(_lock);
    return _finished;
}

int CvEAImportEngine::failed() {
    RWTLockGuard<RWMutexLock> guard(_lock);
    return _failed;
}

CvXMLElement* CvEAImportEngine::importQueryXML(CvXMLElement* destinations,
                                               CvXMLElement* definitions,
                                               CvRemoteServerConnection* server) {
    if (eapTrace) CvTraceStatic::output("CvEAImportEngine::runQuery()", "");
    auto query = std::make_unique<CvXMLElement>(nullptr, "QUERY");
    std::unique_ptr<CvXMLElement> dest(destinations);
    std::unique_ptr<CvXMLElement> def(definitions);
    if (!server) throw CvException("No remote server for the import");
    query->setAttribute("Type", "DB", 1);
    CvXMLElement* set = child(*query, "SET_VALUE", "Name", "DB.DataSeparator");
    set->setAttribute("Value", "|", 1);
    set = child(*query, "SET_VALUE", "Name", "DB.DateTimeFormat");
    set->setAttribute("Value", "RWTime", 1);
    child(*query, "TRANSACTION", "Action", "begin");
    CvXMLElement* user = child(*query, "PROCEDURE", "Name", "EA_FindOrCreateUser");
    stringArg(*user, server->userName());
    stringArg(*user, server->userField());
    stringArg(*user, "FALSE");
    for (size_t i = 0; i < _folders.entries(); ++i) {
        CvXMLElement* mark = child(*query, "PROCEDURE", "Name", "ea_imp.mark_folder_for_delete_by_path");
        stringArg(*mark, server->userName());
        stringArg(*mark, RWEString(*static_cast<RWCollectableString*>(_folders.at(i))));
    }
    if (dest) query->appendChild(dest.release());
    if (def) query->appendChild(def.release());
    CvXMLElement* imp = child(*query, "PROCEDURE", "Name", "EA_IMP.IMP");
    stringArg(*imp, server->userName());
    child(*query, "PROCEDURE", "Name", "EA_IMP.DELETE_MARKED_ITEMS");
    child(*query, "TRANSACTION", "Action", "commit");
    return query.release();
}

void CvEAImportEngine::fail(const RWEString& report, const RWEString& message) {
    const RWEString address = _server ? _server->address() : RWEString();
    const RWEString text = "Exception caught: Import failed for server " + address + "\n" + report;
    CvTraceStatic::output(kRun, text.data());
    if (_server)
        if (CvTaskLog* log = _logs.findTaskLog(_server->taskId()))
            CvTraceStatic::output(kRun, text.data(), log->logStream);
    const int task = _server ? rwLeadingInt(_server->taskId().data()) : -1;
    _publisher.sendStatus(task, 5, "Document export failed in import phase: " + message);
    RWTLockGuard<RWMutexLock> guard(_lock);
    _finished = 1;
    _failed = 1;
}

void CvEAImportEngine::run() {
    try {
        if (!_server) throw CvException("No remote server for the import");
        const RWEString taskId = _server->taskId();
        const int task = rwLeadingInt(taskId.data());
        CvTaskLog* log = _logs.findTaskLog(taskId);
        if (!log) throw CvException("No task log for task " + taskId);
        const RWEString address = _server->address();
        CvTraceStatic::output(kRun, ("Starting import for server " + address).data());
        CvTraceStatic::output("CvEAImportEngine::import()",
                              ("Starting import for server = " + address).data(), log->logStream);
        _publisher.sendStatus(task, 1000, "Importing documents into remote server");
        if (!_results) throw CvException("No export results for the import");

        CvEARemoteBulkInsertor destinations(_results->destinations());
        destinations.replaceTags(_tags, _tags.findRemoteServerTags(_server));
        std::unique_ptr<CvXMLElement> destInsert(destinations.giveQuery());
        CvEARemoteBulkInsertor definitions(_results->definitions());
        definitions.getBulkInsertorExpDef();
        std::unique_ptr<CvXMLElement> defInsert(definitions.giveQuery());

        auto connection = std::make_unique<CvRemoteServerDSConnection>(
            _publisher.service(), _publisher.timeOut(), _publisher, 1);
        std::unique_ptr<CvXMLElement> query(
            importQueryXML(destInsert.release(), defInsert.release(), _server));
        if (importTrace)
            CvTraceStatic::output(kRun, CvXMLio::writeToString(query.get()).data(), log->logStream);

        const auto start = std::chrono::steady_clock::now();
        SmartPtr<CvXMLElement> reply(connection->runRSQuery(*query, *_server, 0));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ostringstream line;
        line << "Import finished in " << seconds << " seconds ";
        cvWriteLine(std::cout, line.str());
        const RWEString text = "Finished import on server " + address + " in " +
                               RWEString(seconds, RWEString::formatDouble) + "s\nTime = " +
                               RWEString(RWTime::now().asString("%Y/%m/%d %H:%M:%S"));
        CvTraceStatic::output(kRun, ("finished import " + text).data());
        CvTraceStatic::output(kRun, ("finished import " + text).data(), log->logStream);
        _publisher.updateExportStatus(_server);
        _publisher.sendStatus(task, 4, "Document export completed");
        RWTLockGuard<RWMutexLock> guard(_lock);
        _finished = 1;
    } catch (const CvException& e) {
        fail(e.asString(), e.why());
    } catch (const RWCancellation&) {
        throw;
    } catch (const std::exception& e) {
        // Whatever fails, both flags are set: the executor waits for them.
        fail(e.what(), e.what());
    } catch (...) {
        fail("unknown exception", "unknown exception");
    }
}
