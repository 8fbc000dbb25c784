#include "erplug/erreportengine.h"

#include <cctype>
#include <climits>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "erplug/erjob.h"
#include "erplug/ermanager.h"
#include "erplug/erremotejob.h"
#include "erplug/ertask.h"
#include "hubclient/dsconnection.h"
#include "hubclient/dstransaction.h"
#include "kitext/exception.h"
#include "paramsets/tracelevel.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceLevel engineTrace("Trace.ERReportEngine");

const char kTimeFormat[] = "%Y/%m/%d %H:%M:%S";

// A reply time-out of `seconds` in milliseconds, within int.
int replyMillis(int seconds) {
    const long long ms = static_cast<long long>(seconds) * 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

RWEString orNull(const RWEString& id) {
    return id.isNull() ? RWEString("NULL") : ERReportEngine::checkedId(id);
}

}  // namespace

ERReportEngine::ERReportEngine(ERManager& manager, ERJob* job) : manager_(manager), job_(job) {
    engineTrace.refresh();
}

ERReportEngine::~ERReportEngine() = default;

bool ERReportEngine::tracing() {
    return engineTrace.on();
}

RWEString ERReportEngine::checkedId(const RWEString& text) {
    const std::string s = text.data();
    bool ok = !s.empty() && s.size() <= 18;
    for (size_t i = 0; ok && i < s.size(); ++i)
        ok = std::isdigit(static_cast<unsigned char>(s[i])) || (i == 0 && s[i] == '-' && s.size() > 1);
    if (!ok) throw CvException("Remote server returned an invalid id: " + text);
    return text;
}

void ERReportEngine::connection(DSConnection* connection) {
    connection_.reset(connection);
}

DSConnection* ERReportEngine::createRemoteConnection(ERRemoteJob* remote) {
    const char* const function = "ERReportEngine::createRemoteConnection()";
    job_->logLine(function, "ServerId = " + remote->serverId() + ", Address = " + remote->address());
    const RWTime now = RWTime::now();
    DSConnection* made = nullptr;
    bool attempt = true;
    if (remote->attemptNumber() == 0) {
        remote->firstAttemptTime(now);
        remote->lastAttemptTime(now);
        remote->attemptNumber(1);
    } else {
        const unsigned long first = remote->firstAttemptTime().seconds();
        const unsigned long deadline = first == 0 ? 0 : first + 60UL * static_cast<unsigned long>(
                                                                           remote->reportTimeout() < 0 ? 0 : remote->reportTimeout());
        const unsigned long last = remote->lastAttemptTime().seconds();
        const int delay = manager_.retryDelayMins() < 0 ? 0 : manager_.retryDelayMins();
        const unsigned long due = last == 0 ? 0 : last + 60UL * static_cast<unsigned long>(delay);
        if (now.seconds() > deadline) {
            remote->failTasks("Report failed: could not be scheduled within the specified timeout");
            remote->tidy();
            attempt = false;
        } else if (!(now.seconds() > due)) {
            attempt = false;
        } else {
            remote->lastAttemptTime(now);
            remote->attemptNumber(remote->attemptNumber() + 1);
        }
    }
    if (attempt) {
        const RWEString address = remote->portNumber() + "@" + remote->hostName();
        try {
            made = new DSConnection(address, replyMillis(remote->timeout()), manager_, 1, manager_.remoteAbort());
        } catch (CvException& e) {
            if (tracing()) CvTraceStatic::output(function, ("Exception caught:\n" + e.asString()).data());
            // An attempt cut short by the manager's stop fails no task.
            if (remote->attemptNumber() >= remote->attemptsAllowed() && !manager_.remoteAbort()->aborted()) {
                remote->failTasks(RWEString::format("Report failed: attempted to schedule report %i time(s)",
                                                    remote->attemptNumber()));
                remote->tidy();
            }
        } catch (std::exception& e) {
            if (remote->attemptNumber() >= remote->attemptsAllowed()) {
                remote->failTasks(RWEString::format("Report failed: attempted to schedule report %i time(s)",
                                                    remote->attemptNumber()));
                remote->tidy();
            }
        }
    }
    std::unique_ptr<DSConnection> kept(made);
    flushAttemptDetails(remote);
    return kept.release();
}

void ERReportEngine::flushAttemptDetails(ERRemoteJob* remote) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startTransaction();
    RWEOrdered tasks(64, BasicIncrementer::global());
    remote->getTasks(tasks);
    const RWTime first = remote->firstAttemptTime();
    const RWTime last = remote->lastAttemptTime();
    for (size_t i = 0; i < tasks.entries(); ++i) {
        const ERTask* task = static_cast<const ERTask*>(tasks.at(i));
        int n = 1;
        RWEString sql = "update ea_reporttasklist set attempt_num = :1";
        if (first.isValid())
            sql += ", first_attempt_time = to_date(:" + RWEString(++n) + ", 'YYYY/MM/DD HH24:MI:SS') ";
        if (last.isValid())
            sql += ", last_attempt_time = to_date(:" + RWEString(++n) + ", 'YYYY/MM/DD HH24:MI:SS') ";
        sql += " where taskid = :" + RWEString(++n);
        query.startOSQL(sql, CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, RWEString::format("%d", remote->attemptNumber()), CvXMLQuery::_EMPTY);
        if (first.isValid())
            query.addBindVariable(CvXMLQuery::_STRING, RWEString(first.asString(kTimeFormat).data()), CvXMLQuery::_EMPTY);
        if (last.isValid())
            query.addBindVariable(CvXMLQuery::_STRING, RWEString(last.asString(kTimeFormat).data()), CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, checkedId(task->taskId()), CvXMLQuery::_EMPTY);
        query.endNode();
    }
    query.endTransaction();
    manager_.doQuery(&query.element());
}

SmartPtr<DSQueryResult> ERReportEngine::doRemoteQuery(ERRemoteJob* remote, const RWEString& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(text, &error));
    if (!query) throw CvException("ERReportEngine::doRemoteQuery() tried to run an invalid Query\n" + error);
    return doRemoteQuery(remote, query.get());
}

SmartPtr<DSQueryResult> ERReportEngine::doRemoteQuery(ERRemoteJob*, CvXMLElement* query) {
    if (tracing())
        CvTraceStatic::output("ERReportEngine::doRemoteQuery()", (CvXMLio::writeToString(query) + "\n").data());
    if (!connection_) throw CvException("ERReportEngine::doRemoteQuery() without a connection");
    SmartPtr<CvXMLElement> answer(connection_->runQuery(query));
    return SmartPtr<DSQueryResult>(
        new DSQueryResult(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip));
}

RWEString ERReportEngine::getScheduleQuery(const RWEString& userId, const RWEString& groupId,
                                           const RWEString& scheduleId, const RWEString& machineId,
                                           const RWEString& scenarioId, const RWEString& dtScopeId,
                                           const RWEString& destinationId) const {
    const RWEString group = checkedId(groupId);
    return "INSERT INTO rg_schedule_view (Id, FolderId, UserId, Name,ScheduleActive, ClientMachineId, "
           "RptGrpId, OvrScenarioId,OvrDTScopeId,OvrDestinationId,RunMode, RetrieveMode, AutoPurge, "
           "PurgeInterval,FirstDateTime, FinalDateTime, WhichMonthDate, WhichWeek, WhichWeekday,"
           "Periodicity, Frequency, IncludeMondays, IncludeTuesdays, IncludeWednesdays,IncludeThursdays, "
           "IncludeFridays, IncludeSaturdays, IncludeSundays,IncludeHolidays, IncludeDayAfterHol) VALUES (" +
           checkedId(scheduleId) + ", FS_LookupFolder(FS_LookupRootFolder(),'Temp'), " + checkedId(userId) +
           ", 'Ent Report Group Schedule [RJob=" + checkedId(job_->jobId()) + ", " + group + "]', 'Y', " +
           checkedId(machineId) + ", " + group + ", " + orNull(scenarioId) + ", " + orNull(dtScopeId) + ", " +
           orNull(destinationId) +
           ", 'I', 'D', 'Y', 5, date_trunc('minute', LOCALTIMESTAMP), "
           "to_date('2036-12-31 00:00:00', 'YYYY-MM-DD HH24:MI:SS'), 0, 1, 1, 'O', "
           "1, 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y')";
}

RWEString ERReportEngine::getRerunQuery(const RWEString& scheduleId) const {
    const RWTime time = job_->rerunTask();
    if (!time.isValid()) return RWEString();
    return "update active_job set job_time = to_date('" + RWEString(time.asString("%Y-%m-%d %H:%M:%S").data()) +
           "', 'YYYY-MM-DD HH24:MI:SS') where schedule_id = " + checkedId(scheduleId);
}

void ERReportEngine::replaceValues(const RWEString& column, const RWEString& value, DSQueryResult* result,
                                   RWEStringCollection* row) {
    const int index = result->findColumnIndex(column);
    if (index < 0) throw CvException("Unable to replace value for column " + column);
    if (row) {
        static_cast<RWCString&>((*row)(index)) = value;
        return;
    }
    for (int i = 0; i < result->entries(); ++i) static_cast<RWCString&>(result->row(i)(index)) = value;
}

RWEString ERReportEngine::insertFromResult(const RWEString& table, DSQueryResult* result,
                                           const RWEStringCollection& row) {
    RWEString columns, values;
    for (int i = 0; i < result->columns(); ++i) {
        if (i > 0) {
            columns += ", ";
            values += ", ";
        }
        columns += result->columnName(i);
        const RWEString value = i < row.entries() ? row.getString(i) : RWEString();
        values += value.isNull() ? RWEString("NULL") : value;
    }
    return "insert into " + table + " (" + columns + ") VALUES (" + values + ")";
}

// ---- identity look-ups

void ERReportEngine::logLine(const char* function, const RWEString& text) {
    job_->logLine(function, text);
}

RWEString ERReportEngine::quoted(const RWEString& text) {
    if (text.isNull()) return "NULL";
    std::string out = "'";
    for (char c : std::string(text.data(), text.length())) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += "'";
    return RWEString(out.c_str(), out.size());
}

RWEString ERReportEngine::remoteId(ERRemoteJob* remote, const RWEString& statement, const RWEString& failure) {
    SmartPtr<DSQueryResult> result = doRemoteQuery(remote, ERManager::sqlQuery(statement));
    if (result->entries() == 0 || result->row(0).entries() == 0) throw CvException(failure);
    return checkedId(result->row(0).getString(0));
}

RWEString ERReportEngine::getRemoteUserId(ERRemoteJob* remote) {
    const char* const function = "ERReportEngine::getRemoteUserId()";
    logLine(function, "Address = " + remote->address());
    const RWEString id = remoteId(remote, "select id from pm_user where name = " + quoted(remote->userName()),
                                  "Remote server has no user " + remote->address());
    logLine(function, "Remote User Id = " + id);
    return id;
}

RWEString ERReportEngine::getNewGroupId(ERRemoteJob* remote) {
    const char* const function = "ERReportEngine::getNewGroupId()";
    logLine(function, "Address = " + remote->address());
    const RWEString id = remoteId(remote, "select nextval('job_group_seq')",
                                  "Server did not return a new group id " + remote->address());
    logLine(function, "Report Group Id = " + id);
    return id;
}

RWEString ERReportEngine::getNewScheduleId(ERRemoteJob* remote) {
    const char* const function = "ERReportEngine::getNewScheduleId()";
    logLine(function, "Address = " + remote->address());
    const RWEString id = remoteId(remote, "select nextval('schedule_seq')",
                                  "Server did not return a new schedule id " + remote->address());
    if (tracing()) CvTraceStatic::output(function, (remote->address() + " = " + id).data());
    logLine(function, "Schedule Id = " + id);
    return id;
}

RWEString ERReportEngine::getMachineId(ERRemoteJob* remote) {
    const char* const function = "ERReportEngine::getMachineId()";
    logLine(function, "Address = " + remote->address());
    // Empty texts travel as NULL: an empty domain must match a NULL one.
    SmartPtr<DSQueryResult> found = doRemoteQuery(
        remote, ERManager::sqlQuery("select id from PM_CLIENTMACHINE where domain IS NOT DISTINCT FROM " +
                                    quoted(job_->domain()) + " and machinename IS NOT DISTINCT FROM " +
                                    quoted(job_->machineName())));
    RWEString id;
    if (found->entries() > 0 && found->row(0).entries() > 0) {
        id = checkedId(found->row(0).getString(0));
    } else {
        id = remoteId(remote, "select nextval('sq_clientmachine')",
                      "Server did not return a new client machine id " + remote->address());
        doRemoteQuery(remote, ERManager::sqlQuery("insert into pm_clientmachine (id, domain, machinename) values (" +
                                                  id + ", " + quoted(job_->domain()) + ", " +
                                                  quoted(job_->machineName()) + ")"));
    }
    if (tracing()) CvTraceStatic::output(function, (remote->address() + " = " + id).data());
    logLine(function, "Machine Id = " + id);
    return id;
}

RWEString ERReportEngine::getScenarioId(ERRemoteJob* remote) {
    const char* const function = "ERReportEngine::getScenarioId()";
    logLine(function, "Address = " + remote->address());
    RWEString id;
    const RWEString scenario = job_->overrideScenarioId();
    if (!scenario.isNull()) {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL("select ea_client.resolve_enterprise_scenario(:1, :2)", CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, checkedId(scenario), CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, checkedId(remote->serverId()), CvXMLQuery::_EMPTY);
        query.endNode();
        SmartPtr<DSQueryResult> result = manager_.doQuery(&query.element());
        if (result->entries() > 0 && result->row(0).entries() > 0) id = result->row(0).getString(0);
        if (id.isNull())
            throw CvException("Unable to resolve scenario override for remote server " + remote->address() +
                              ". Perhaps it has no default scenario?");
        id = checkedId(id);
    }
    logLine(function, "Ovr Scenario Id = " + id);
    return id;
}

// ---- copies of the local overrides

namespace {

// A local query of one statement with one bound integer.
SmartPtr<DSQueryResult> localRows(ERManager& manager, const char* statement, const RWEString& id) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL(statement, CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, ERReportEngine::checkedId(id), CvXMLQuery::_EMPTY);
    query.endNode();
    return manager.doQuery(&query.element());
}

void addStatement(CvXMLElement& request, const RWEString& sql) {
    request.appendElement("SQL")->setAttribute("Query", sql, 0);
}

}  // namespace

CvXMLElement* ERReportEngine::createDTScopeQuery(const RWEString& scopeId, DSQueryResult* scope,
                                                 DSQueryResult* calendar) {
    const RWEString id = checkedId(scopeId);
    auto request = std::make_unique<CvXMLElement>(nullptr, "QUERY");
    request->setAttribute("Type", "DB", 0);
    // Every column of the local row, so that none the remote's reader uses stays NULL.
    RWEString columns = "ID", values = id;
    const RWEStringCollection& row = scope->row(0);
    for (int i = 0; i < scope->columns(); ++i) {
        if (scope->columnName(i).compareTo("ID", RWCString::ignoreCase) == 0) continue;
        columns += ", " + scope->columnName(i);
        values += ", " + quoted(i < row.entries() ? row.getString(i) : RWEString());
    }
    addStatement(*request, "insert into PM_DTSCOPE (" + columns + ") VALUES (" + values + ")");
    if (calendar->entries() > 0) {
        const int date = calendar->findColumnIndex("CALENDARDATE");
        if (date < 0) throw CvException("Unable to find column CALENDARDATE in PM_CALENDAR query");
        replaceValues("ID", "nextval('sq_calendar')", calendar, nullptr);
        replaceValues("DTSCOPEID", id, calendar, nullptr);
        const int idColumn = calendar->findColumnIndex("ID");
        const int scopeColumn = calendar->findColumnIndex("DTSCOPEID");
        for (int r = 0; r < calendar->entries(); ++r) {
            RWEStringCollection& values = calendar->row(r);
            for (int i = 0; i < values.entries() && i < calendar->columns(); ++i) {
                if (i == idColumn || i == scopeColumn) continue;
                const RWEString value = values.getString(i);
                RWEString expression = quoted(value);
                if (i == date && !value.isNull()) expression = "to_date(" + expression + ", 'YYYY/MM/DD HH24:MI:SS')";
                static_cast<RWCString&>(values(i)) = expression;
            }
            addStatement(*request, insertFromResult("PM_CALENDAR", calendar, values));
        }
    }
    return request.release();
}

RWEString ERReportEngine::getDTScopeId(ERRemoteJob* remote) {
    const char* const function = "ERReportEngine::getDTScopeId()";
    logLine(function, "Address = " + remote->address());
    RWEString id;
    const RWEString local = job_->overrideDTScopeId();
    if (!local.isNull()) {
        id = remoteId(remote, "select nextval('sq_dtscope')", "Server did not return a new DTScope id " + remote->address());
        SmartPtr<DSQueryResult> scope = localRows(manager_, "select * from pm_dtscope where id = :1", local);
        if (scope->entries() == 0) throw CvException("No rows returned for override DTScope id = " + local);
        SmartPtr<DSQueryResult> calendar = localRows(manager_, "select * from pm_calendar where dtscopeid = :1", local);
        std::unique_ptr<CvXMLElement> copy(createDTScopeQuery(id, scope.get(), calendar.get()));
        doRemoteQuery(remote, copy.get());
    }
    logLine(function, "Ovr DTScope Id = " + id);
    return id;
}

RWEString ERReportEngine::getDestinationId(ERRemoteJob* remote) {
    const char* const function = "ERReportEngine::getDestinationId()";
    logLine(function, "Address = " + remote->address());
    RWEString id;
    const RWEString local = job_->overrideDestinationId();
    if (!local.isNull()) {
        SmartPtr<DSQueryResult> row = localRows(
            manager_,
            "select formatid, todisplay, toprinter, tofile, ascii(delimiter), directory from pm_destination where id = :1",
            local);
        if (row->entries() == 0)
            throw CvException("Unable to read report destination details for report id. " + job_->jobId() +
                              ".Perhaps the report was deleted?");
        const RWEStringCollection values = row->row(0);
        id = remoteId(remote, "select nextval('sq_destination')",
                      "Server did not return a new report destination id " + remote->address());
        const RWEString format = values.getString(0);
        const RWEString code = values.getString(4);
        // No delimiter (an empty code or 0) is NULL: chr(0) is refused.
        const RWEString delimiter = code.isNull() || code == "0" ? RWEString("NULL") : "chr(" + checkedId(code) + ")";
        doRemoteQuery(remote, ERManager::sqlQuery(
                                  "insert into pm_destination (id, formatid, todisplay, toprinter, tofile, delimiter, "
                                  "directory) values (" + id + ", " + (format.isNull() ? RWEString("NULL") : checkedId(format)) +
                                  ", " + quoted(values.getString(1)) + ", " + quoted(values.getString(2)) + ", " +
                                  quoted(values.getString(3)) + ", " + delimiter + ", " + quoted(values.getString(5)) + ")"));
    }
    logLine(function, "Ovr Destination Id = " + id);
    return id;
}

// ---- the pass

void ERReportEngine::loadScheduleDetails() {
    const char* const function = "ERReportEngine::loadScheduleDetails()";
    if (tracing()) CvTraceStatic::output(function, ("Loading overrides for job " + job_->jobId()).data());
    const char statement[] =
        "select ovrscenarioid, ovrdtscopeid, ovrdestinationid, domain, machinename from rg_schedule_view rgv, "
        "active_job aj , pm_clientmachine cm where rgv.id = aj.schedule_id and rgv.clientmachineid = cm.id and "
        "aj.job_id = :1";
    logLine(function, RWEString("Loading schedule overrides:\n") + statement);
    SmartPtr<DSQueryResult> result = localRows(manager_, statement, job_->jobId());
    if (result->entries() == 0) throw CvException("Cannot find schedule entry for job");
    const RWEStringCollection& row = result->row(0);
    job_->setOverrides(row.getString(0), row.getString(1), row.getString(2));
    job_->setMachineDetails(row.getString(3), row.getString(4));
}

void ERReportEngine::scheduleRemoteJob(ERRemoteJob* remote, DSTransaction& transaction) {
    const char* const function = "ERReportEngine::scheduleRemoteJob()";
    if (tracing())
        CvTraceStatic::output(function, ("Job:" + job_->jobId() + ", Server = " + remote->address()).data());
    logLine(function, "Address = " + remote->address());
    const RWEString user = getRemoteUserId(remote);
    const RWEString group = getNewGroupId(remote);
    const RWEString schedule = getNewScheduleId(remote);
    const RWEString machine = getMachineId(remote);
    const RWEString scenario = getScenarioId(remote);
    const RWEString scope = getDTScopeId(remote);
    const RWEString destination = getDestinationId(remote);
    const RWEString scheduleInsert = getScheduleQuery(user, group, schedule, machine, scenario, scope, destination);

    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.addSql("INSERT INTO Job_Group (Id, FolderId, UserId, Name, Description, Group_Type) VALUES (" + group +
                       ",FS_LookupFolder(FS_LookupRootFolder(), 'Temp')," + user + ",'Ent Report Group [RJob=" +
                       checkedId(job_->jobId()) + ", " + group + "]', NULL, 1004)",
                   CvXMLQuery::_EMPTY);
    RWEOrdered tasks(64, BasicIncrementer::global());
    remote->getTasks(tasks);
    // From here the remote job counts as scheduled: a failed request is not tried again.
    remote->scheduleId(schedule);
    remote->reportGroupId(group);
    for (size_t i = 0; i < tasks.entries(); ++i) {
        ERTask* task = static_cast<ERTask*>(tasks.at(i));
        task->remoteScheduleId(schedule);
        task->remoteRptGrpId(group);
        request.addSql("INSERT INTO JOB_GROUP_ITEM (ID, GROUP_ID, DOCUMENT_ID, ORDINAL) VALUES "
                       "(nextval('JOB_GROUP_ITEM_SEQ'), " + group + ", EA_IMP.get_report_id_by_path(" +
                           quoted(remote->userName()) + ", " + quoted(task->reportPath()) + "), 0)",
                       CvXMLQuery::_EMPTY);
    }
    request.addSql(scheduleInsert, CvXMLQuery::_EMPTY);
    const RWEString rerun = getRerunQuery(schedule);
    if (!rerun.isNull()) request.addSql(rerun, CvXMLQuery::_EMPTY);
    logLine(function, "Schedule Query\n" + request.asString());
    doRemoteQuery(remote, &request.element());

    // The ids are recorded here before the remote side commits.
    auto record = [&](bool clear) {
        CvXMLQuery local('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        local.startOSQL(clear ? "update ea_reporttasklist set remoterptgrpid = NULL, remotescheduleid = NULL where "
                                "taskid in (select id from rg_tasklist where jobid = :1 and remoteserverid = :2)"
                              : "update ea_reporttasklist set remoterptgrpid = :1, remotescheduleid = :2 where "
                                "taskid in (select id from rg_tasklist where jobid = :3 and remoteserverid = :4)",
                        CvXMLQuery::_EMPTY);
        if (!clear) {
            local.addBindVariable(CvXMLQuery::_INT, group, CvXMLQuery::_EMPTY);
            local.addBindVariable(CvXMLQuery::_INT, schedule, CvXMLQuery::_EMPTY);
        }
        local.addBindVariable(CvXMLQuery::_INT, checkedId(job_->jobId()), CvXMLQuery::_EMPTY);
        local.addBindVariable(CvXMLQuery::_INT, checkedId(remote->serverId()), CvXMLQuery::_EMPTY);
        local.endNode();
        manager_.doQuery(&local.element());
    };
    record(false);
    try {
        transaction.commit();
    } catch (CvException&) {
        try {
            record(true);
        } catch (CvException& e) {
            CvTraceStatic::output(function, ("Exception caught:\n" + e.asString()).data());
        }
        for (size_t i = 0; i < tasks.entries(); ++i) {
            ERTask* task = static_cast<ERTask*>(tasks.at(i));
            task->remoteScheduleId(RWEString());
            task->remoteRptGrpId(RWEString());
        }
        throw;
    }
    for (size_t i = 0; i < tasks.entries(); ++i) static_cast<ERTask*>(tasks.at(i))->state(ERTask::Running);
}

void ERReportEngine::scheduleReports() {
    const char* const function = "ERReportEngine::scheduleReports()";
    try {
        const RWEString count = RWEString::format("%d remote jobs to schedule", job_->numRemoteJobsToSchedule());
        CvTraceStatic::output(function, count.data());
        logLine(function, count);
        loadScheduleDetails();
        RWEOrdered remotes(64, BasicIncrementer::global());
        job_->getRemoteJobs(remotes);
        for (size_t i = 0; i < remotes.entries(); ++i) {
            ERRemoteJob* remote = static_cast<ERRemoteJob*>(remotes.at(i));
            if (!remote->needsToBeScheduled()) continue;
            remote->setActivity(job_->jobId() + ", " + remote->address());
            try {
                connection(nullptr);
                connection(createRemoteConnection(remote));
                if (!connection_) continue;
                DSTransaction transaction(*connection_);
                try {
                    scheduleRemoteJob(remote, transaction);
                } catch (...) {
                    // Nothing of this remote job stays on its server.
                    transaction.rollback();
                    throw;
                }
            } catch (CvException& e) {
                CvTraceStatic::output(function, ("Exception caught while scheduling reports for job = " + job_->jobId() +
                                                 ", on server " + remote->address() + "\n" + e.asString())
                                                    .data());
                logLine(function, "Exception caught while scheduling reports  on server " + remote->address() + "\n" +
                                      e.asString());
                remote->failTasks(RWEString(e.why()));
            }
        }
        job_->workoutState();
    } catch (CvException& e) {
        if (tracing())
            CvTraceStatic::output(function, ("Exception caught while scheduling reports for job = " + job_->jobId() +
                                             ":\n" + e.asString())
                                                .data());
        logLine(function, "Exception caught:\n" + e.asString());
        job_->failJobAndTasks(RWEString(e.why()));
    }
}
