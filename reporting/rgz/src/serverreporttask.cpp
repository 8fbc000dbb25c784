#include <unistd.h>

#include <memory>
#include <ostream>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "reportdefs/bhupdatereader.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportdefreader.h"
#include "rgz/reporttasks.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

RWEString messageOf(const CvException& e) {
    const char* why = e.why();
    return why ? RWEString(why) : RWEString();
}

}  // namespace

ServerReportTask::ServerReportTask(ReportGroupData& group, ReportTaskData data, int bhUpdate)
    : ReportTask(group, std::move(data)), _bhUpdate(bhUpdate) {}

ServerReportTask::~ServerReportTask() {
    delete _connection;
    delete _reportDef;
}

void ServerReportTask::trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data(), logUser().errorStream());
}

void ServerReportTask::dropConnection() {
    delete _connection;
    _connection = nullptr;
}

void ServerReportTask::terminate() {
    if (_connection) {
        dropConnection();
        resetProcessClock();
    }
}

void ServerReportTask::configure(DSConnection& ds) {
    delete _reportDef;
    _reportDef = nullptr;
    auto definition = std::make_unique<ReportDef>(logUser(), RWEString(taskId()));
    if (_bhUpdate) {
        BHUpdateReader(ds, taskId()).read(*definition, 0, 0);
    } else {
        const RWEString kind = program().contains("udr") ? "U" : "R";
        ReportDefReaderSched reader(ds, taskId(), "ACTIVE_TASK", "TASK_ID", kind);
        reader.read(*definition, 0, 0);
        reader.fetchStoredSummary(definition->storedSummaries());
    }
    _reportDef = definition.release();
    setTaskData();
}

void ServerReportTask::setTaskData() {
    // The definition's time-out is in seconds; the group's in milliseconds.
    _reportDef->setTaskData(logFile(), spoolFile(), cvpmService(), fxService(), timeAlignment(),
                            dsTimeout() / 1000, maxProcessSize(), dataLoadWait(),
                            entityNameForDepend());
}

void ServerReportTask::processTaskTermination(int status) {
    _status = status;
}

int ServerReportTask::status() {
    return _status;
}

int ServerReportTask::maxProcessSize() {
    return 0;
}

int ServerReportTask::usesServer() {
    return 1;
}

RWEString ServerReportTask::reportName() const {
    return _reportDef ? _reportDef->reportName() : RWEString();
}

RWEString ServerReportTask::queryType(const RWEString& program) {
    if (program.contains("udr") || program.contains("cpfailmessage")) return "UDR";
    if (program.contains("reportmaker") || program.contains("bhd")) return "TRG";
    return RWEString();
}

CvXMLElement* ServerReportTask::xmlReportDescription() {
    if (!_reportDef)
        throw CvException("The report definition of task " + RWEString(taskId()) +
                          " has not been read.");
    auto query = std::make_unique<CvXMLElement>(nullptr, "QUERY");
    const RWEString type = queryType(program());
    if (!type.isNull()) query->setAttribute("Type", type, 0);
    CvXMLElement* response = query->appendElement("RESPONSE");
    response->setAttribute("Completed", "", 0);
    CvXMLElement* dataset = response->appendElement("DATASET");
    dataset->setAttribute("Separator", "|", 0);
    CvXMLElement* schema = dataset->appendElement("SCHEMA");
    CvXMLElement* data = dataset->appendElement("DATA");
    _reportDef->xmlSchema(schema);
    _reportDef->xmlData(data);
    if (const DateTimeScope* scope = _reportDef->dateTimeScope()) {
        scope->xmlSchema(schema);
        scope->xmlData(data);
    }
    return query.release();
}

DSConnection* ServerReportTask::getDSConnection(const RWEString& address, int keep) {
    return new DSConnection(address, dsTimeout(), logUser(), keep);
}

void ServerReportTask::run() {
    RWEString text;
    try {
        // Every run hands the definition the settings of this run (the data-load wait grows
        // after a data-load conflict); a resend after a DDSQL refusal keeps the query as it was.
        if (!_resending && _reportDef) setTaskData();
        const std::unique_ptr<CvXMLElement> query(xmlReportDescription());
        text = CvXMLio::writeToString(query.get());
        bool sent = false;
        if (!_bhUpdate && !_ddsqlTried) {
            _ddsqlTried = true;
            const RWEString service = ddsqlService();
            if (!service.isNull()) {
                try {
                    sent = sendToDDSQL(service, text);
                } catch (const CvException& e) {
                    trace("ServerReportTask::run()",
                          "DDSQL doesn't currently support this report. Deferring to TRG: " +
                              messageOf(e));
                }
            }
        }
        if (!sent) sendToRSDS(rsService(), text);
        countRun();
    } catch (...) {
        if (!text.isNull())
            trace("ServerReportTask::run()", "Dataserver error. Dumping report xml\n" + text);
        dropConnection();
        throw;
    }
}

bool ServerReportTask::sendToDDSQL(const RWEString& address, const RWEString& query) {
    trace("ServerReportTask::sendToDDSQL()",
          "Sending report '" + reportName() + "' to DDSQL on " + address);
    try {
        dropConnection();
        _connection = getDSConnection(address, 1);
        _ddsqlPending = true;
        // The first answer is read as an answer, so that a refusal (ERROR) raises here.
        const std::unique_ptr<CvXMLElement> first(_connection->runQuery(query));
        startProcessClock();
        return true;
    } catch (...) {
        _ddsqlPending = false;
        dropConnection();
        throw;
    }
}

bool ServerReportTask::sendToRSDS(const RWEString& address, const RWEString& query) {
    trace("ServerReportTask::sendToRSDS()",
          "Starting report '" + reportName() + "' on " + address);
    dropConnection();
    _connection = getDSConnection(address, 1);
    _connection->sendQuery(query);
    startProcessClock();
    return true;
}

void ServerReportTask::checkConnection() {
    // No answer and no connection left: the server went away mid-report.
    if (_connection && !_connection->ok())
        throw CvException("Waiting for response. Connection broke to DataServer: " +
                          _connection->address() + "\n");
}

int ServerReportTask::monitor() {
    if (!_connection) {
        trace("ServerReportTask::monitor()", "Report terminated.");
        return 0;
    }
    try {
        const std::unique_ptr<CvXMLElement> answer(_connection->checkForXMLResponse());
        if (!answer) {
            checkConnection();
            return 1;
        }
        _status = checkLimit() ? 10 : 0;
        logElapsedTime();
        terminate();
        return 0;
    } catch (const CvException& e) {
        terminate();
        if (!_ddsqlPending) throw;
        RWEString message = messageOf(e);
        if (message.contains("NO_RETRY")) {
            message.replaceAll("NO_RETRY", "");
            throw CvException(message);
        }
        trace("ServerReportTask::monitor()",
              "DDSQL doesn't currently support this report. Deferring to TRG: " + message);
        _ddsqlPending = false;
        _resending = true;
        try {
            run();
        } catch (...) {
            _resending = false;
            throw;
        }
        _resending = false;
        return 1;
    } catch (...) {
        trace("ServerReportTask::monitor()", "Unexpected exception.");
        terminate();
        throw;
    }
}

bool ServerReportTask::checkLimit() {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startOSQL("select distinct \"limit\" from task_filename where taskid = :id",
                      RWEString());
    request.addBindVariable(CvXMLQuery::_INT, RWEString(taskId()), CvXMLQuery::_EMPTY);
    request.endNode();
    const RWEString text = request.asString();

    std::unique_ptr<CvXMLElement> answer;
    int wait = 0;
    for (int attempt = 1; attempt <= 5 && !answer; ++attempt) {
        try {
            answer.reset(fxDSConnection().runQuery(text));
        } catch (const CvException& e) {
            trace("ServerReportTask::checkLimit", e.asString());
            trace("ServerReportTask::checkLimit", "Retrying connection to FX...\n");
            wait += 5;
            ::sleep(static_cast<unsigned>(wait));
            try {
                fxDSConnection().reconnect();
            } catch (const CvException& r) {
                trace("ServerReportTask::checkLimit", r.asString());
            }
        }
    }
    if (!answer) {
        // Nothing could be looked at: the report counts as within its limits.
        trace("ServerReportTask::checkLimit",
              "Unable to check the file limit of task " + RWEString(taskId()));
        return false;
    }
    const RWOrdered objects = answer->getNamedElements("DATASET.DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i) {
        const auto* object = static_cast<const CvXMLElement*>(objects(i));
        if (object->getAttribute("Class") == "Table1" &&
            object->getCharacterDataString() == "Y")
            return true;
    }
    return false;
}

void ServerReportTask::logElapsedTime() {
    trace("ServerReportTask::elapsedTime()",
          "Elapsed time: " + RWEString(processDuration()) + "s  for report '" +
              reportName() + "'");
}
