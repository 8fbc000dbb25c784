#include "alarmdelivery/alarmloader.h"

#include <iostream>
#include <memory>
#include <string>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmdelivery/statetable.h"
#include "alarmcore/alarmtemplate.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment loaderTrace("CV_SA_ALARMLOADER_TRACE", "0");
CvEnvironment queryLog("CV_SA_ALARM_QUERY", "0");
CvEnvironment timeTrace("CV_SA_ALARM_TIME_TRACE", "0");

constexpr char kSeparator = '|';
constexpr char kEscapedSeparator = '\177';
constexpr const char* kLoad = "CvSaAlarmLoader::loadAlarms()";
constexpr const char* kRun = "CvSaAlarmLoader::run()";

void trace(const char* function, const RWEString& message) {
    if (loaderTrace) CvTraceStatic::output(function, message.data());
}

void log(CvSaTask* task, const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data(), task->getLogStream());
}

// Seconds as "%1.14G", with ".0" when the text has neither "." nor "E".
RWEString seconds(double value) {
    RWEString text = RWEString::format("%1.14G", value);
    if (text.first('.') == RW_NPOS && text.first('E') == RW_NPOS) text += ".0";
    return text;
}

// A text value of the row: the separator inside it written as DEL.
void appendText(RWEString& row, const RWEString& text) {
    for (const char c : text.str()) row += c == kSeparator ? kEscapedSeparator : c;
}

void appendInt(RWEString& row, long value) {
    row += RWEString::format("%ld", value);
}

}  // namespace

CvSaAlarmLoader::CvSaAlarmLoader(CvSaTaskProducer& input, XMLQueryInterface* connection)
    : _input(input), _connection(connection) {
    trace("CvSaAlarmLoader::CvSaAlarmLoader()", "");
}

CvSaAlarmLoader::~CvSaAlarmLoader() {
    // The thread uses the connection: it ends before the connection goes.
    shutdown();
    trace("CvSaAlarmLoader::CvSaAlarmLoader~()", "Shut down");
}

void CvSaAlarmLoader::stateTable(CvSaStateTable* table) {
    _stateTable = table;
    if (table) table->holdChanges(true);
}

void CvSaAlarmLoader::run() {
    trace(kRun, "");
    for (;;) {
        // Cancellation is honoured before a batch is taken: a batch taken is always
        // archived and handed on.
        rwServiceCancellation();
        std::vector<CvSaTask*> batch = _input.dequeueBatch();
        for (CvSaTask* task : batch) log(task, kRun, "");
        try {
            loadAlarms(batch);
            if (_stateTable)
                for (CvSaTask* task : batch) _stateTable->settle(task);
        } catch (const CvException& e) {
            const RWEString report = e.asString();
            if (loaderTrace) CvTraceStatic::output(kRun, report.data(), std::cerr);
            for (CvSaTask* task : batch) log(task, kRun, report);
            if (_stateTable) {
                // What was not archived is neither remembered nor delivered.
                for (CvSaTask* task : batch) {
                    _stateTable->undo(task);
                    const int withdrawn = task->discardAlarms();
                    if (withdrawn > 0)
                        log(task, kRun,
                            RWEString(withdrawn) + " alarms not delivered: their archive failed; the next job raises "
                                                   "or clears them again");
                }
            }
        }
        for (CvSaTask* task : batch) enqueueTask(task);
    }
}

void CvSaAlarmLoader::loadAlarms(const std::vector<CvSaTask*>& tasks) {
    if (tasks.empty()) return;
    RWOrdered alarms(64);
    for (CvSaTask* task : tasks) {
        task->getAlarms(alarms);
        const RWEString line = "Task Sequence = " + RWEString(task->sequenceNumber());
        log(task, kLoad, line);
        trace(kLoad, line);
    }
    if (alarms.isEmpty()) {
        for (CvSaTask* task : tasks) {
            task->setFailed(0);
            log(task, kLoad, "No alarms to load for task " + RWEString(task->taskId()) + "\n");
        }
        trace(kLoad, "No alarms to load");
        return;
    }

    CvXMLBulkQuery query;
    startQuery(query, tasks);
    addBulkInsert(query, alarms);
    endQuery(query, tasks);
    const RWEString text = query.asString();
    Stopwatch watch(1);
    try {
        std::unique_ptr<CvXMLElement> reply(_connection->executeQuery(query));
    } catch (const CvException&) {
        const RWEString line = "Exception raised during alarm load, time taken = " + seconds(watch.stop());
        CvTraceStatic::output(kLoad, line.data());
        for (CvSaTask* task : tasks) log(task, kLoad, line);
        rollBack();
        throw;
    }
    const double elapsed = watch.stop();
    if (timeTrace) {
        const RWEString line = "Alarm load time = " + seconds(elapsed);
        CvTraceStatic::output(kLoad, line.data());
        for (CvSaTask* task : tasks) log(task, kLoad, line);
    }
    const RWEString loaded = "Loaded " + RWEString(static_cast<int>(alarms.entries())) + " alarms ";
    trace(kLoad, loaded);
    for (CvSaTask* task : tasks) {
        task->setFailed(0);
        if (queryLog)
            log(task, "",
                RWEString(std::string(36, '+')) + "ALARM QUERY" + std::string(36, '+') + "\n" + text +
                    std::string(34, '+') + "END ALARM QUERY" + std::string(34, '+') + "\n");
        log(task, kLoad, loaded + RWEString(task->taskId()) + "\n");
    }
}

void CvSaAlarmLoader::rollBack() {
    CvXMLQuery rollback(kSeparator, CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    rollback.addNode("TRANSACTION", false).setAttribute("Action", "rollback", 0);
    try {
        std::unique_ptr<CvXMLElement> reply(_connection->executeQuery(rollback));
    } catch (const CvException& e) {
        // A session that is gone took its transaction with it; the next batch's virgin
        // connection starts afresh.
        trace(kLoad, "Rollback after the failed load: " + RWEString(e.why()));
    }
}

void CvSaAlarmLoader::startQuery(CvXMLBulkQuery& query, const std::vector<CvSaTask*>& tasks) {
    query.addDateTimeFormat("RWTime");
    query.addVirginConnectionPolicy();
    query.startTransaction();
    // Every job day of the batch gets its partitions: rows of a later day would not insert
    // into the archive otherwise.
    std::vector<RWEString> days;
    for (CvSaTask* task : tasks) {
        const RWEString day = task->job()->jobTime().asString("%Y/%m/%d");
        bool seen = false;
        for (const RWEString& d : days) seen = seen || d == day;
        if (seen) continue;
        days.push_back(day);
        query.startProcedure("part_prepare.makesure_highend");
        query.addProcedureArg(CvXMLQuery::_STRING, "softalarm", CvXMLQuery::_EMPTY, true);
        query.addProcedureArg("DATE", day, CvXMLQuery::_EMPTY, true);
        query.endNode();
    }
}

void CvSaAlarmLoader::addBulkInsert(CvXMLBulkQuery& query, const RWOrdered& alarms) {
    const RWTime generationTime = RWTime::now();
    query.startBulkInsert("SA_ARCHIVE_TMP");
    static const char* const kFields[][2] = {
        {"ENTITY_ID", "INT"},         {"INSTANCE_ID", "INT"},      {"SCENARIO_INSTANCE_ID", "INT"},
        {"ALARM_TYPE", "INT"},        {"PROBABLE_CAUSE", "INT"},   {"PERCEIVED_SEVERITY", "INT"},
        {"ALARM_TIME", "DATE"},       {"GENERATION_TIME", "DATE"}, {"SUMMARY", "STRING"},
        {"ADDITIONAL_TEXT", "STRING"}, {"SA_TEMPLATE_ID", "INT"},  {"FDN", "STRING"},
        {"INSTANCE_NAME", "STRING"}};
    for (const auto& field : kFields)
        query.addBulkField(field[0], RWEString(field[1]) == "INT"      ? CvXMLQuery::_INT
                                     : RWEString(field[1]) == "STRING" ? CvXMLQuery::_STRING
                                                                       : RWEString("DATE"));
    for (size_t i = 0; i < alarms.entries(); ++i)
        query.addRow(getAlarmAsString(*static_cast<const CvSaAlarm*>(alarms.at(i)), generationTime));
    query.endBulkInsert();
}

void CvSaAlarmLoader::endQuery(CvXMLBulkQuery& query, const std::vector<CvSaTask*>& tasks) {
    query.startProcedure("sa_arc_tmp_postaction");
    query.endNode();
    for (CvSaTask* task : tasks) {
        query.startProcedure("status.update_status");
        query.addProcedureArg(CvXMLQuery::_INT, RWEString(task->job()->jobId()), CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_INT, RWEString(task->taskId()), CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_INT, "4", CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_STRING, "Task Finished", CvXMLQuery::_EMPTY, true);
        query.endNode();
    }
    query.endTransaction();
}

RWEString CvSaAlarmLoader::getAlarmAsString(const CvSaAlarm& alarm, const RWTime& generationTime) {
    const CvSaDef* def = alarm.definition;
    const CvSaTemplate* tmpl = def ? def->alarmTemplate.get() : nullptr;
    if (!tmpl) throw CvException("An alarm without definition or template cannot be archived");
    if (!alarm.job) throw CvException("An alarm without job cannot be archived");
    RWEString row;
    row.capacity(1024);
    const auto separator = [&row] { row += kSeparator; };
    appendInt(row, def->entityId);
    separator();
    appendInt(row, alarm.instanceId);
    separator();
    appendInt(row, alarm.scenarioInstanceId);
    separator();
    appendInt(row, tmpl->alarmTypeId);
    separator();
    appendInt(row, tmpl->causeId);
    separator();
    appendInt(row, alarm.severity);
    separator();
    row += RWEString::format("%lu", alarm.job->jobTime().seconds());
    separator();
    row += RWEString::format("%lu", generationTime.seconds());
    separator();
    appendText(row, tmpl->summary);
    separator();
    appendText(row, alarm.additionalText);
    separator();
    appendInt(row, tmpl->templateId);
    separator();
    appendText(row, alarm.fdn);
    separator();
    appendText(row, alarm.instanceName);
    return row;
}
