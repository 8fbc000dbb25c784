// TrafficDBConnection: one dedicated connection of the pool on which a report run fills,
// prepares, checks and counts its work tables (rg_* and cvda_* of
// db/schema/260_traffic_gateway.sql). The session temporaries are made on it at
// construction (rg_common.initialize()). Used by one thread at a time.
//
// SQLConnection: runs free statements for a report definition (the date-time scope's
// temporary-table rows) on a given connection.
#pragma once

#include "kit/db.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "reportdefs/sqlrunner.h"

class BHInstanceManager;
class DbConnectionDef;
class LogUser;
class RWDate;
class ReportGatewayDef;
class RWOrdered;

class TrafficDBConnection {
  public:
    // Throws CvException "Error connecting to database:" + user@sid (never the password)
    // when the pool hands out no connection.
    TrafficDBConnection(const DbConnectionDef& definition, LogUser* logUser);
    TrafficDBConnection(const TrafficDBConnection&) = delete;
    TrafficDBConnection& operator=(const TrafficDBConnection&) = delete;
    virtual ~TrafficDBConnection();

    // Replaces cvda_entitylist_tmp by the ids (RWCollectableInt), in batches of 32.
    void populateLoaderSourceIds(RWOrdered& ids);
    // Add the ids of the entities, or of the frequencies, the definition uses to
    // cvda_entitylist_tmp, or rg_frequency_tmp, in batches of 32.
    void populateEntityTempTable(ReportGatewayDef& definition);
    void populateFrequencyTempTable(ReportGatewayDef& definition);
    // Adds the ids (RWCollectableInt) to CVD_DICT_FIELD_TMP, in batches of 32.
    void populateDictFieldTempTable(RWOrdered& ids);
    // The busy hours of bh into rg_busyhour_tmp; nothing at all (not even a trace) for null.
    void populateBusyhourTempTable(BHInstanceManager* bh);

    // rgda.check_traffic: replaces the session's rgda_check_log.
    void doTrafficDACheck();
    // Logs the rows of rgda_check_log (verbosity 2) as a table; the number of rows.
    int logTrafficDACheckResults();

    int readTrafficDACheckRows();
    int readNumDTScopePeriods();
    int readNumReportPeriods();
    int readNumTstampRanges();
    int readNumdays();
    int readNumhours();
    // The counts of the preparation's work tables, read in one statement, each traced as
    // the single reads above trace it.
    struct WorkTableCounts {
        int dtScopePeriods = 0;
        int reportPeriods = 0;
        int tstamps = 0;
        int hours = 0;
        int days = 0;
        int tstampRanges = 0;
    };
    WorkTableCounts readWorkTableCounts();
    // Rows of a table named by the caller, checked against the catalog first.
    int readNumrowsIn(const RWEString& table);
    // The first column of the first row (0 without a row); a failure gets the context
    // "while reading data from " + sql.
    int readCountSQL(const RWEString& sql, const RWEString& label);
    // "BETWEEN to_date('first', ...) AND to_date('last', ...)" over the task's rg_dtscope
    // rows; empty when it has none.
    RWEString readBetweenTimes(int taskId);

    // Runs a table-preparing procedure (rg_util.prepareReportTables ...) for the task.
    // The run's report frequency for the preparing procedures of the current transaction.
    void setReportFrequency(int frequencyId);
    void prepareTables(const RWEString& procedure, int taskId, bool trending);
    // rg_util.prepareBusyHourTables for the days first to last.
    void prepareBHUpdate(int taskId, RWDate first, RWDate last, bool trending);
    // Refreshes the statistics of the shared work tables after a preparation committed, so
    // that the gateway's statements are planned on the task's rows rather than on whatever
    // autovacuum last saw (often none). Its own statement outside any transaction; a table
    // another session is analyzing is skipped rather than waited for. A failure is traced
    // and otherwise ignored.
    void analyzeWorkTables();
    // rg_util.cleanTempData: empties the session temporaries.
    void cleanTempData();
    // rg_util.cleanTaskData in a transaction of its own on conn; rolled back on failure.
    static void cleanTaskData(RWDBConnection& conn, int taskId);

    // Writes the ids into table.column in batches of 32; the names are checked against
    // the catalog first. Always 0.
    int bulkPopulateInt(const RWEString& table, const RWEString& column, RWOrdered& values);

    RWDBConnection& connection() { return *_connection; }
    LogUser* logUser() const { return _logUser; }

  private:
    void trace(const char* function, const RWEString& message) const;
    // The reader of a count statement's answer (CvException, traced, without a result
    // table), and the trace line "label = value" of one count.
    RWDBReader countReader(const RWEString& sql);
    void traceCount(const RWEString& label, int value) const;
    void populateUsed(ReportGatewayDef& definition, bool entities);
    // The catalog's name of the table (quoted where needed); CvException when the text is
    // no table name, or names no table or (when given) no column of it.
    RWEString checkedTable(const RWEString& table, const RWEString& column);

    SmartPtr<RWDBConnection> _connection;
    LogUser* _logUser;
};

class SQLConnection : public SQLRunner {
  public:
    SQLConnection(RWDBConnection connection, LogUser* logUser);
    ~SQLConnection() override;
    // Traces and runs the statement; the result is not inspected.
    void executeSQL(RWEString sql) override;
    LogUser* logUser() const { return _logUser; }

  private:
    RWDBConnection _connection;
    LogUser* _logUser;
};
