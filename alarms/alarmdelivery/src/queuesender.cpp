#include "alarmdelivery/queuesender.h"

#include <iostream>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "dbext/dbmanager.h"
#include "deliverytext.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment queueTrace("CV_SA_ALARM_QUEUE_TRACE", "0");

constexpr const char* kConstruct = "CvSaAlarmQueueSender::CvSaAlarmQueueSender()";
constexpr const char* kRun = "CvSaAlarmQueueSender::run()";
constexpr const char* kRunLog = "CvSaAlarmQueueSender::run() ";
constexpr const char* kSend = "CvSaAlarmQueueSender::sendAlarms()";
constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

void trace(const char* function, const RWEString& message) {
    if (queueTrace) CvTraceStatic::output(function, message.data());
}

// To standard error and to every task's log.
void report(const std::vector<CvSaTask*>& tasks, const RWEString& message) {
    CvTraceStatic::output(kRun, message.data(), std::cerr);
    for (CvSaTask* task : tasks) CvTraceStatic::output(kRunLog, message.data(), task->getLogStream());
}

}  // namespace

CvSaAlarmQueueSender::CvSaAlarmQueueSender(CvSaTaskProducer& input, const RWEString& queueName,
                                           const RWEString& queueProcedureName, const DbConnectionDef& connection)
    : _input(input), _queueName(queueName), _procedureName(queueProcedureName), _connection(connection) {
    if (_queueName.isNull()) {
        CvTraceStatic::output(kConstruct, "no queue name provided!", std::cerr);
    } else {
        trace(kConstruct, "Queue Name = " + _queueName);
    }
}

CvSaAlarmQueueSender::~CvSaAlarmQueueSender() {
    shutdown();
    trace("CvSaAlarmQueueSender::~CvSaAlarmQueueSender()", "");
}

void CvSaAlarmQueueSender::run() {
    trace(kRun, "");
    for (;;) {
        // Cancellation is honoured before a batch is taken: a batch taken is always handled
        // and handed on.
        rwServiceCancellation();
        std::vector<CvSaTask*> batch = _input.dequeueBatch();
        for (CvSaTask* task : batch) CvTraceStatic::output(kRunLog, "", task->getLogStream());
        bool delivered = true;
        if (!_procedureName.isNull() && !_queueName.isNull()) {
            CvTraceStatic::output(kRun, ("sending alarms to " + _queueName).data());
            try {
                delivered = getAlarms(batch);
            } catch (const CvException& e) {
                report(batch, RWEString("Exception caught in CvSaAlarmQueueSender::run(): ") +
                                  (e.why() ? e.why() : "") + "\n");
                delivered = false;
            }
        } else {
            if (_procedureName.isNull()) report(batch, "No queue procedure name provided");
            if (_queueName.isNull()) report(batch, "No queue name provided");
            RWOrdered alarms;
            for (CvSaTask* task : batch) task->getAlarms(alarms);
            delivered = alarms.isEmpty();
        }
        // Alarms that did not reach the queue fail their batch's tasks.
        if (!delivered)
            for (CvSaTask* task : batch) task->setFailed(1);
        for (CvSaTask* task : batch) enqueueTask(task);
    }
}

bool CvSaAlarmQueueSender::getAlarms(const std::vector<CvSaTask*>& tasks) {
    trace(kSend, "# Tasks = " + RWEString(static_cast<int>(tasks.size())));
    RWOrdered alarms(64);
    for (CvSaTask* task : tasks) {
        task->getAlarms(alarms);
        const RWEString line = "Task Sequence = " + RWEString(task->sequenceNumber());
        CvTraceStatic::output(kSend, line.data(), task->getLogStream());
        trace(kSend, line);
    }
    if (alarms.isEmpty()) return true;
    trace(kSend, "Sending Alarms to " + _queueName);
    return sendAlarms(alarms);
}

bool CvSaAlarmQueueSender::sendAlarms(const RWOrdered& alarms) {
    // A new database and connection per batch; the connection's transaction ends with it
    // unless committed.
    RWDBDatabase database = RWEDBManager::unmanagedDB(_connection);
    RWDBConnection connection = database.connection();
    RWDBStoredProc procedure = database.storedProc(_procedureName, connection);
    connection.beginTransaction();
    bool all = true;
    for (size_t i = 0; i < alarms.entries(); ++i) {
        const auto* alarm = static_cast<const CvSaAlarm*>(alarms.at(i));
        const CvSaDef* def = alarm->definition;
        const CvSaTemplate* tmpl = def ? def->alarmTemplate.get() : nullptr;
        if (!tmpl || !alarm->job) throw CvException("An alarm without definition, template or job cannot be queued");
        const RWTime alarmTime = alarm->job->jobTime();
        const RWTime generatedTime = alarm->generationDate.time();
        const RWEString text = delivery::unescaped(alarm->additionalText);
        procedure << _queueName << def->entityName << alarm->fdn << tmpl->alarmTypeId << RWDBDateTime(alarmTime)
                  << alarm->severity << tmpl->causeId << RWDBDateTime(generatedTime) << text;
        if (queueTrace) {
            trace(kSend, "Calling procedure : " + _procedureName);
            trace(kSend, "queueName : " + _queueName);
            trace(kSend, "objectClass : " + def->entityName);
            trace(kSend, "managedObject : " + alarm->fdn);
            trace(kSend, "alarmEventType : " + RWEString(tmpl->alarmTypeId));
            trace(kSend, "alarmTime : " + RWEString(alarmTime.asString(kTimeFormat)));
            trace(kSend, "alarmSeverity : " + RWEString(alarm->severity));
            trace(kSend, "alarmProbableCause : " + RWEString(tmpl->causeId));
            trace(kSend, "generatedTime : " + RWEString(generatedTime.asString(kTimeFormat)));
            trace(kSend, "additionalText : " + text);
            trace(kSend, "Ready to execute");
        }
        procedure.execute(connection);
        if (procedure.isValid()) {
            trace(kSend, "Alarm Sent");
        } else {
            trace(kSend, "Error sending alarm on queue " + _queueName);
            all = false;
        }
    }
    connection.commitTransaction();
    trace(kSend, "Commited");
    return all;
}
