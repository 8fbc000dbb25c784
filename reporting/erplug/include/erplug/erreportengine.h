// ERReportEngine: places the report groups of one local enterprise job on its remote
// servers, one pass on the thread of the manager's step. This part holds the connection to
// a remote server under the attempt rules (first attempt at once; later ones after the
// retry delay and within the report time-out; the attempt data written back to the local
// task records on every return), the remote queries over it, and the statements of the
// remote schedule and its rerun time.
#pragma once

#include <memory>

#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvXMLElement;
class DSConnection;
class DSTransaction;
class DSQueryResult;
class ERJob;
class ERManager;
class ERRemoteJob;
class RWEStringCollection;

class ERReportEngine {
  public:
    // Refreshes the trace switch ("Trace.All", "Trace.ERReportEngine").
    ERReportEngine(ERManager& manager, ERJob* job);
    // Deletes the current connection.
    virtual ~ERReportEngine();
    ERReportEngine(const ERReportEngine&) = delete;
    ERReportEngine& operator=(const ERReportEngine&) = delete;

    // One pass: the schedule's overrides and client machine, then each remote job that
    // needs it placed on its server in one remote transaction (rolled back on any
    // failure of that remote job, whose tasks then fail); the job's state at the end.
    // Raises nothing: a failure outside a remote job fails the job.
    void scheduleReports();
    // The overrides and client machine of the job's schedule; CvException "Cannot find
    // schedule entry for job" without one.
    void loadScheduleDetails();
    // The look-ups and the request on the current connection within `transaction`; the
    // remote ids recorded locally before the remote commit.
    void scheduleRemoteJob(ERRemoteJob* remoteJob, DSTransaction& transaction);

    // A new connection (caller owns) to the remote job's server, or null when none is made
    // now: the report time-out passed (its tasks failed), the retry delay has not passed,
    // or connecting failed (its tasks failed once the allowed attempts are used up).
    DSConnection* createRemoteConnection(ERRemoteJob* remoteJob);
    // Writes the remote job's attempt number and times into its tasks' records.
    void flushAttemptDetails(ERRemoteJob* remoteJob);

    // The connection the remote queries go over; the engine owns it.
    void connection(DSConnection* connection);
    DSConnection* connection() const { return connection_.get(); }
    // A query on the current connection; CvException for a text that does not parse, no
    // connection, or a failing remote query.
    SmartPtr<DSQueryResult> doRemoteQuery(ERRemoteJob* remoteJob, const RWEString& query);
    SmartPtr<DSQueryResult> doRemoteQuery(ERRemoteJob* remoteJob, CvXMLElement* query);

    // The insert into the remote rg_schedule_view; empty override ids are NULL. Every id
    // must be a decimal integer (CvException "Remote server returned an invalid id: ").
    RWEString getScheduleQuery(const RWEString& userId, const RWEString& groupId,
                               const RWEString& scheduleId, const RWEString& machineId,
                               const RWEString& scenarioId, const RWEString& dtScopeId,
                               const RWEString& destinationId) const;
    // The update of the rerun time of the schedule's job; empty without a task in Rerun.
    RWEString getRerunQuery(const RWEString& scheduleId) const;
    // Sets the column's value in the row, or in every row without one; CvException
    // "Unable to replace value for column <name>" for a column the result lacks.
    static void replaceValues(const RWEString& column, const RWEString& value, DSQueryResult* result,
                              RWEStringCollection* row);
    // "insert into <table> (<columns>) VALUES (<values>)", an empty value as NULL.
    static RWEString insertFromResult(const RWEString& table, DSQueryResult* result,
                                      const RWEStringCollection& row);
    // The identity look-ups over the current connection (the scenario locally); each
    // writes "Address = " and its result line to the job log. CvException with the
    // look-up's message when an id cannot be had.
    RWEString getRemoteUserId(ERRemoteJob* remoteJob);
    RWEString getNewGroupId(ERRemoteJob* remoteJob);
    RWEString getNewScheduleId(ERRemoteJob* remoteJob);
    // Found by domain and machine name (an empty domain matches an empty one); made when
    // missing.
    RWEString getMachineId(ERRemoteJob* remoteJob);
    // Empty without a scenario override.
    RWEString getScenarioId(ERRemoteJob* remoteJob);
    // A new remote scope (or destination) copied from the local override; empty without one.
    RWEString getDTScopeId(ERRemoteJob* remoteJob);
    RWEString getDestinationId(ERRemoteJob* remoteJob);
    // The copy of a scope row (every column but ID) and its calendar rows under the new
    // scope id; each value a quoted text (NULL when empty), the calendar date through
    // to_date. The caller owns the request.
    CvXMLElement* createDTScopeQuery(const RWEString& scopeId, DSQueryResult* scope, DSQueryResult* calendar);
    // The text as an SQL text literal, quotes doubled; NULL for an empty text.
    static RWEString quoted(const RWEString& text);

    // The id when it is a decimal integer; else CvException "Remote server returned an
    // invalid id: " + text.
    static RWEString checkedId(const RWEString& text);
    static bool tracing();

  private:
    // The first value of the first row of the remote statement's answer (checked to be an
    // id), or CvException `failure` without a row.
    RWEString remoteId(ERRemoteJob* remoteJob, const RWEString& statement, const RWEString& failure);
    void logLine(const char* function, const RWEString& text);

    ERManager& manager_;
    ERJob* job_;
    std::unique_ptr<DSConnection> connection_;
};
