#include "taskagent/reportagents.h"

namespace {

RWEString flag(bool value) {
    return value ? RWEString("Y") : RWEString("N");
}

// A date as the local midnight date-time (an Oracle DATE).
RWDBDateTime dateValue(const RWDate& date) {
    return RWDBDateTime(date, 0);
}

}  // namespace

CvRGTaskIdProc::CvRGTaskIdProc(const RWDBConnection& connection, int taskId,
                               const RWEString& procedure)
    : QueueAgent(connection.database(), connection, procedure), _taskId(taskId) {}

CvRGTaskIdProc::~CvRGTaskIdProc() = default;

void CvRGTaskIdProc::prepareParameters(RWDBStoredProc& proc) {
    proc << _taskId;
}

CvRGPrepareTables::CvRGPrepareTables(const RWDBConnection& connection, int taskId, bool trending,
                                     const RWEString& procedure)
    : QueueAgent(connection.database(), connection, procedure),
      _taskId(taskId),
      _trending(flag(trending)) {}

CvRGPrepareTables::~CvRGPrepareTables() = default;

void CvRGPrepareTables::prepareParameters(RWDBStoredProc& proc) {
    proc << _taskId << _trending;
}

CvRGPrepareBusyHourUpdate::CvRGPrepareBusyHourUpdate(const RWDBConnection& connection,
                                                     int taskId, const RWDate& first,
                                                     const RWDate& last, bool trending)
    : QueueAgent(connection.database(), connection, "rg_util.prepareBusyHourTables"),
      _taskId(taskId),
      _first(first),
      _last(last),
      _trending(flag(trending)) {}

CvRGPrepareBusyHourUpdate::~CvRGPrepareBusyHourUpdate() = default;

void CvRGPrepareBusyHourUpdate::prepareParameters(RWDBStoredProc& proc) {
    proc << _taskId << dateValue(_first) << dateValue(_last) << _trending;
}

CvRGBusyHourUpdate::CvRGBusyHourUpdate(const RWDBConnection& connection, int taskId,
                                       const RWEString& procedure)
    : QueueAgent(connection.database(), connection, procedure), _taskId(taskId) {
    // Declared as an IN integer: the legacy list marked it "not a parameter", which no
    // call can bind.
    RWDBColumn taskIdIn("task_id_in", RWDBValue::Int, RWDBColumn::noLength,
                        RWDBColumn::inParameter);
    taskIdIn.nullAllowed(true);
    _params.appendColumn(taskIdIn);
    _noParamLookup = true;
}

CvRGBusyHourUpdate::~CvRGBusyHourUpdate() = default;

void CvRGBusyHourUpdate::prepareParameters(RWDBStoredProc& proc) {
    proc << _taskId;
}

CvResolveReportDef::CvResolveReportDef(const RWDBConnection& connection, int taskId,
                                       int scenarioId, const RWTime& jobTime, int frequencyId,
                                       bool trending, const RWEString& procedure)
    : QueueAgent(connection.database(), connection, procedure),
      _taskId(taskId),
      _scenarioId(scenarioId),
      _jobTime(jobTime),
      _frequencyId(frequencyId),
      _trending(flag(trending)) {}

CvResolveReportDef::~CvResolveReportDef() = default;

void CvResolveReportDef::prepareParameters(RWDBStoredProc& proc) {
    proc << _taskId << _scenarioId << RWDBDateTime(_jobTime) << _frequencyId << _trending;
}

CvResolveSBHReportDef::CvResolveSBHReportDef(const RWDBConnection& connection, int taskId,
                                             int scenarioId, const RWTime& jobTime,
                                             int frequencyId, bool trending, int busyHourId,
                                             int busyHourEntityId)
    : QueueAgent(connection.database(), connection, "rg_util.resolveSBHReportDef"),
      _taskId(taskId),
      _scenarioId(scenarioId),
      _jobTime(jobTime),
      _frequencyId(frequencyId),
      _trending(flag(trending)),
      _busyHourId(busyHourId),
      _busyHourEntityId(busyHourEntityId) {}

CvResolveSBHReportDef::~CvResolveSBHReportDef() = default;

void CvResolveSBHReportDef::prepareParameters(RWDBStoredProc& proc) {
    proc << _taskId << _scenarioId << RWDBDateTime(_jobTime) << _frequencyId << _trending
         << _busyHourId << _busyHourEntityId;
}

CvSetStartOfWeek::CvSetStartOfWeek(const RWDBConnection& connection, int firstDay)
    : QueueAgent(connection.database(), connection, "cv_date.setStartOfWeek"),
      _firstDay(firstDay) {}

CvSetStartOfWeek::~CvSetStartOfWeek() = default;

void CvSetStartOfWeek::prepareParameters(RWDBStoredProc& proc) {
    proc << _firstDay;
}
