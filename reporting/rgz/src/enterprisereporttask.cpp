#include <memory>
#include <ostream>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "rgz/reporttasks.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

EnterpriseReportTask::EnterpriseReportTask(ReportGroupData& group, ReportTaskData data)
    : ServerReportTask(group, std::move(data), 0) {
    CvTraceStatic::output("EnterpriseReportTask::EnterpriseReportTask()",
                          "created new enterprise task");
}

EnterpriseReportTask::~EnterpriseReportTask() {
    CvTraceStatic::output("EnterpriseReportTask::~EnterpriseReportTask()",
                          "deleting enterprise task");
}

void EnterpriseReportTask::configure(DSConnection&) {}

RWEString EnterpriseReportTask::getXMLReportTask() {
    CvXMLElement query(nullptr, "QUERY");
    query.setAttribute("Type", "ERG", 0);
    query.appendElement("TASK")->setAttribute("Id", RWEString(taskId()), 0);
    query.appendElement("LOG")->setAttribute("Name", logFile(), 0);
    query.appendElement("SPOOL")->setAttribute("Name", spoolFile(), 0);
    return CvXMLio::writeToString(&query);
}

void EnterpriseReportTask::run() {
    trace("EnterpriseReportTask::run()", "Enterprise Report task_id = " + RWEString(taskId()));
    const RWEString text = getXMLReportTask();
    CvTraceStatic::output("EnterpriseReportTask::run()", ("Enterprise Report = " + text).data());
    const RWEString service = ddsqlService();
    CvTraceStatic::output("EnterpriseReportTask::run()", ("ddsql service = " + service).data());
    sendToBridge(service, text);
}

void EnterpriseReportTask::sendToBridge(const RWEString& address, const RWEString& query) {
    trace("EnterpriseReportTask::sendToBridge()",
          "Sending report to Telvora App Bridge (" + address + ")");
    try {
        dropConnection();
        _connection = getDSConnection(address, 1);
        const std::unique_ptr<CvXMLElement> first(_connection->runQuery(query));
    } catch (...) {
        dropConnection();
        trace("EnterpriseReportTask::sendToBridge()",
              "Failed to send enterprise report to Telvora App Bridge\n" + query);
        throw;
    }
}

int EnterpriseReportTask::monitor() {
    if (!_connection) return 0;
    try {
        const std::unique_ptr<CvXMLElement> answer(_connection->checkForXMLResponse());
        if (!answer) {
            checkConnection();
            return 1;
        }
        CvTraceStatic::output("EnterpriseReportTask::monitor()",
                              CvXMLio::writeToString(answer.get()).data());
        _status = checkLimit() ? 10 : 0;
        terminate();
        return 0;
    } catch (const CvException&) {
        terminate();
        throw;
    } catch (...) {
        trace("EnterpriseReportTask::monitor()", "Unexpected exception.");
        terminate();
        throw;
    }
}
