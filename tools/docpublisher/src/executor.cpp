#include "docpublisher/executor.h"

#include <chrono>
#include <iostream>
#include <sstream>

#include "docpublisher/exporttags.h"
#include "docpublisher/importengine.h"
#include "docpublisher/publisher.h"
#include "docpublisher/tagproviders.h"
#include "docpublisher/tasklogmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "hubclient/dstransaction.h"
#include "kit/exceptions.h"
#include "kit/regexp.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment eapTrace("CV_EAP_TRACE");

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A timing line on standard output: the text, the seconds, " seconds ".
void timing(const char* text, double seconds) {
    std::ostringstream line;
    line << text << seconds << " seconds ";
    cvWriteLine(std::cout, line.str());
}

std::unique_ptr<DSQueryResult> selectRows(DSConnection& conn, const RWEString& sql) {
    SmartPtr<CvXMLElement> reply(conn.runQuery(DSConnection::dataServerQuery(sql, 0, "|")));
    return std::make_unique<DSQueryResult>(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                                           RWEStringCollection::noStrip);
}

CvEAImportEngine* engineAt(RWOrdered& engines, size_t i) {
    return static_cast<CvEAImportEngine*>(static_cast<RWCollectableString*>(engines.at(i)));
}

}  // namespace

CvEAExportResults::CvEAExportResults(DSQueryResult* definitions, DSQueryResult* destinations)
    : _definitions(definitions), _destinations(destinations) {}

CvEAExportResults::~CvEAExportResults() {
    delete _definitions;
    delete _destinations;
}

void CvEAExportResults::addTagFlag(CvEAExportTagsManager&) {
    if (eapTrace) CvTraceStatic::output("CvEAExportResults::addTagFlag()", "");
    RWCRegexp& pattern = CvEAExportTagsManager::generalTagRE();
    if (!_destinations) return;
    for (int i = 0; i < _destinations->entries(); ++i) {
        RWEStringCollection& row = _destinations->row(i);
        const RWEString data = row.entries() > 3 ? row.getString(3) : RWEString();
        size_t length = 0;
        const bool tagged = pattern.index(data, &length, 0) != RW_NPOS;
        while (row.entries() < 4) row.insert(RWEString());
        row.insert(RWEString(tagged ? "1" : "0"));
    }
}

CvEAExportImportExecutor::CvEAExportImportExecutor(CvEATaskLogManager& logs,
                                                   CvEAExportTagsManager& tags,
                                                   CvRemoteServerFactory& servers,
                                                   CvDocPublisher& publisher)
    : _logs(logs), _tags(tags), _servers(servers), _publisher(publisher) {
    if (eapTrace)
        CvTraceStatic::output("CvEAExportImportExecutor::CvEAExportImportExecutor()", "");
}

CvEAExportImportExecutor::~CvEAExportImportExecutor() {
    shutdownConditional();
    if (eapTrace)
        CvTraceStatic::output("CvEAExportImportExecutor::~CvEAExportImportExecutor()", "Shut down");
    // Each engine stops its thread before the folders and the connection go.
    for (size_t i = 0; i < _engines.entries(); ++i) delete engineAt(_engines, i);
    _engines.clear();
    _folders.clearAndDestroy();
}

int CvEAExportImportExecutor::finished() {
    RWTLockGuard<RWMutexLock> guard(_lock);
    return _finished;
}

int CvEAExportImportExecutor::importFinished() {
    for (size_t i = 0; i < _engines.entries(); ++i)
        if (!engineAt(_engines, i)->finished()) return 0;
    return 1;
}

void CvEAExportImportExecutor::checkAndThrowException() {
    if (_errorText.length() > 0) throw CvException(_errorText);
    for (size_t i = 0; i < _engines.entries(); ++i)
        if (engineAt(_engines, i)->failed())
            throw CvException("One or more imports failed on remote servers");
}

RWEString CvEAExportImportExecutor::exportQueryXML() {
    CvXMLElement query(nullptr, "QUERY");
    query.setAttribute("Type", "DB", 1);
    const char* const values[][2] = {{"DB.DataSeparator", "|"},
                                     {"DB.DateTimeFormat", "RWTime"},
                                     {"DB.ConnectionPolicy", "virgin"}};
    for (const auto& v : values) {
        CvXMLElement* set = query.appendElement("SET_VALUE");
        set->setAttribute("Name", v[0], 1);
        set->setAttribute("Value", v[1], 1);
    }
    CvXMLElement* procedure = query.appendElement("PROCEDURE");
    procedure->setAttribute("Name", "EA_EXP.EXP", 1);
    CvXMLElement* arg = procedure->appendElement("ARG");
    arg->setAttribute("Type", "INT", 1);
    arg->setAttribute("Value", _exportDefId, 1);
    return CvXMLio::writeToString(&query);
}

void CvEAExportImportExecutor::writeToTaskLog(RWEString function, RWEString message) {
    RWOrdered& logs = _logs.getTaskLogs();
    for (size_t i = 0; i < logs.entries(); ++i)
        CvTraceStatic::output(function.data(), message.data(),
                              static_cast<CvTaskLog*>(logs.at(i))->logStream);
}

void CvEAExportImportExecutor::queryExportTables(DSConnection* conn) {
    static const char* const definitions = "select table_name, column_name, ordinal from exp_def_tmp";
    static const char* const destinations = "select id, p_id, table_name, data from exp_dest_tmp";
    if (!conn) throw CvException("No data-server connection for the export tables");
    writeToTaskLog("CvEAExportImportExecutor::queryExportTables()", definitions);
    if (eapTrace) CvTraceStatic::output("CvDocPublisher::queryExportTables()", "Table is exp_def_tmp");
    std::unique_ptr<DSQueryResult> defs = selectRows(*conn, definitions);
    if (defs->entries() == 0)
        throw CvException("Found no documents to export in selected folders (Table is exp_def_tmp)");
    writeToTaskLog("CvEAExportImportExecutor::queryExportTables()", destinations);
    if (eapTrace) CvTraceStatic::output("CvDocPublisher::queryExportTables()", "Table is exp_dest_tmp");
    std::unique_ptr<DSQueryResult> dests = selectRows(*conn, destinations);
    if (dests->entries() == 0)
        throw CvException("Found no documents to export in selected folders (Table is exp_dest_tmp)");
    const Clock::time_point start = Clock::now();
    _results = std::make_unique<CvEAExportResults>(defs.release(), dests.release());
    _results->addTagFlag(_tags);
    timing("Added Tag flag in ", secondsSince(start));
}

void CvEAExportImportExecutor::getFolders(DSConnection* conn, RWOrdered& folders) {
    if (!conn) throw CvException("No data-server connection for the folders");
    const RWEString sql =
        "select ea_exp.get_folder_path_by_id(e.item_id) from ea_export_item e, pm_folder f "
        "where e.item_id = f.id and e.ea_export_id = " +
        _exportDefId;
    std::unique_ptr<DSQueryResult> rows = selectRows(*conn, sql);
    for (int i = 0; i < rows->entries(); ++i) {
        const RWEString path = rows->row(i).getString(0);
        CvTraceStatic::output("CvEAExportImportExecutor::getFolders()",
                              ("Exporting Folder = " + path).data());
        folders.append(new RWCollectableString(path));
    }
}

void CvEAExportImportExecutor::run() {
    static const char* const function = "CvEAExportImportExecutor::run()";
    if (eapTrace) CvTraceStatic::output(function, ("exportDefId = " + _exportDefId).data());
    _publisher.sendStatus(-1, 1000, "Exporting documents from enterprise server");
    writeToTaskLog("CvEAExportImportExecutor::export()",
                   "Starting export, exportDefId = " + _exportDefId);
    bool exportPhase = true;
    try {
        // The id enters SQL text: digits only.
        if (!cvEAIsInteger(_exportDefId, false))
            throw CvException("Invalid export definition id: " + _exportDefId);
        _connection = std::make_unique<DSConnection>(_publisher.service(), _publisher.timeOut(),
                                                     _publisher, 1);
        writeToTaskLog("CvEAExportImportExecutor::export()",
                       "run export query \n" + exportQueryXML());
        const Clock::time_point begun = Clock::now();
        {
            DSTransaction transaction(*_connection);
            try {
                SmartPtr<CvXMLElement> reply(_connection->runQuery(exportQueryXML()));
                const Clock::time_point ran = Clock::now();
                timing("Export procedure ran in ", std::chrono::duration<double>(ran - begun).count());
                queryExportTables(_connection.get());
                timing("Read export tables in ", secondsSince(ran));
                transaction.rollback();
            } catch (...) {
                // Nothing the export procedure wrote may stay.
                try {
                    transaction.rollback();
                } catch (const CvException& e) {
                    CvTraceStatic::output(function, e.asString().data());
                }
                throw;
            }
        }
        timing("Export Finished in ", secondsSince(begun));
        RWOrdered& servers = _servers.getRemoteServerGroup().getRemoteServerConnections();
        getFolders(_connection.get(), _folders);
        const Clock::time_point looked = Clock::now();
        _tags.findTagValues(servers, _connection.get(), _logs, _results->destinations());
        timing("Got tag values in ", secondsSince(looked));
        exportPhase = false;
        for (size_t i = 0; i < servers.entries(); ++i) {
            auto* server = static_cast<CvRemoteServerConnection*>(servers.at(i));
            if (server->taskId().length() == 0) continue;
            _engines.append(static_cast<RWCollectableString*>(new CvEAImportEngine(
                server, _results.get(), _tags, _logs, _publisher, _folders)));
        }
        if (eapTrace) CvTraceStatic::output(function, "starting all import threads");
        for (size_t i = 0; i < _engines.entries(); ++i) engineAt(_engines, i)->startup();
        while (!importFinished()) {
            serviceCancellation();
            rwSleep(1000);
        }
        RWTLockGuard<RWMutexLock> guard(_lock);
        _finished = 1;
        if (eapTrace) CvTraceStatic::output(function, "export and import finished");
        for (size_t i = 0; i < _engines.entries(); ++i) engineAt(_engines, i)->shutdown();
        if (eapTrace) CvTraceStatic::output(function, "import threads shutdown");
    } catch (const CvException& e) {
        fail(exportPhase, e.asString(), e.why());
    } catch (const RWCancellation&) {
        throw;
    } catch (const std::exception& e) {
        // Any other failure ends the run the same way, or the publisher would wait for ever.
        fail(exportPhase, e.what(), e.what());
    }
}

void CvEAExportImportExecutor::fail(bool exportPhase, const RWEString& report,
                                    const RWEString& why) {
    static const char* const function = "CvEAExportImportExecutor::run()";
    if (exportPhase) {
        _errorText = "Error during export phase: " + report;
        try {
            _publisher.updateTaskStatus(_errorText, 5);
        } catch (const CvException& status) {
            CvTraceStatic::output(function, status.asString().data());
        }
    }
    const RWEString message = RWEString("Error ") +
                              (exportPhase ? "during export phase\n" : "during import phase\n") +
                              why;
    CvTraceStatic::output(function, message.data());
    writeToTaskLog(function, message);
    _publisher.sendStatus(-1, 5, "Document export failed");
    RWTLockGuard<RWMutexLock> guard(_lock);
    _finished = 1;
}
