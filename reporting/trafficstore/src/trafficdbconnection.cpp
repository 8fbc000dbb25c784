#include "trafficstore/trafficdbconnection.h"

#include <regex>
#include <utility>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "kit/collections.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "taskagent/queueagent.h"
#include "taskagent/reportagents.h"
#include "tracelog/trace.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bulkload.h"
#include "trafficstore/reportgatewaydef.h"

namespace {

constexpr int kBatch = 32;
const char* const kNotValid = "Internal Error: ResultTable is not valid";

RWEString fn(const char* operation) {
    RWEString name("TrafficDBConnection::");
    name += operation;
    return name;
}

RWDBResult run(RWDBConnection& conn, const RWEString& sql, const std::vector<RWDBValue>& params = {}) {
    RWDBResult r = params.empty() ? conn.executeSql(sql) : conn.executeSql(sql, params);
    CvDBException::throwOnError(r.status());
    return r;
}

// A table name as a caller may write it: an identifier, optionally schema-qualified.
bool isPlainName(const RWEString& text) {
    static const std::regex name("[A-Za-z_][A-Za-z0-9_$]*(\\.[A-Za-z_][A-Za-z0-9_$]*)?");
    return std::regex_match(text.data(), name);
}

}  // namespace

TrafficDBConnection::TrafficDBConnection(const DbConnectionDef& definition, LogUser* logUser)
    : _logUser(logUser) {
    try {
        _connection = RWEDBManager::connection(definition, RWEDBManager::keptSession);
    } catch (CvException&) {
        _connection = nullptr;
    }
    if (!_connection.get() || !_connection->isValid()) {
        // Never the password, whatever the definition holds.
        RWEString text("Error connecting to database:");
        text += definition.asString(0);
        throw CvException(text);
    }
    // The session temporaries of a report run (the kit makes only its own on a new session).
    run(*_connection, "SELECT rg_common.initialize()");
}

TrafficDBConnection::~TrafficDBConnection() = default;

void TrafficDBConnection::trace(const char* function, const RWEString& message) const {
    if (_logUser)
        CvTraceStatic::output(function, message.data(), _logUser->errorStream());
    else
        CvTraceStatic::output(function, message.data());
}

RWEString TrafficDBConnection::checkedTable(const RWEString& table, const RWEString& column) {
    if (!isPlainName(table)) {
        RWEString text("Not a table name: \"");
        text += table;
        text += "\"";
        throw CvException(text);
    }
    RWDBResult r = run(*_connection,
                       "SELECT c.oid::regclass::text, (SELECT count(*) FROM pg_attribute a"
                       " WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped"
                       " AND a.attname = lower($2)) FROM pg_class c WHERE c.oid = to_regclass($1)",
                       {RWDBValue(table), RWDBValue(column.isNull() ? RWEString("-") : column)});
    RWDBReader reader = r.table().reader();
    RWCString name;
    int columns = 0;
    if (!reader()) {
        RWEString text("No such table: \"");
        text += table;
        text += "\"";
        throw CvException(text);
    }
    reader >> name >> columns;
    if (!column.isNull() && columns != 1) {
        RWEString text("No column \"");
        text += column;
        text += "\" in table \"";
        text += table;
        text += "\"";
        throw CvException(text);
    }
    return RWEString(name);
}

int TrafficDBConnection::bulkPopulateInt(const RWEString& table, const RWEString& column, RWOrdered& values) {
    checkedTable(table, column);
    BulkLoadInteger loader(table, column, *_connection, kBatch);
    loader.addValues(values, _logUser);
    loader.flush();
    return 0;
}

void TrafficDBConnection::populateLoaderSourceIds(RWOrdered& ids) {
    rwServiceCancellation();
    const RWEString f = fn("populateLoaderSourceIds");
    trace(f.data(), "start");
    _connection->executeSql("delete from cvda_entitylist_tmp");
    bulkPopulateInt("cvda_entitylist_tmp", "entity_id", ids);
    trace(f.data(), "done");
}

void TrafficDBConnection::populateEntityTempTable(ReportGatewayDef& definition) { populateUsed(definition, true); }

void TrafficDBConnection::populateFrequencyTempTable(ReportGatewayDef& definition) { populateUsed(definition, false); }

void TrafficDBConnection::populateUsed(ReportGatewayDef& definition, bool entities) {
    rwServiceCancellation();
    const RWEString f = fn(entities ? "populateEntityTempTable" : "populateFrequencyTempTable");
    trace(f.data(), "start");
    RWSortedVector used(64);
    try {
        if (entities)
            definition.getEntitiesUsed(used);
        else
            definition.getFrequenciesUsed(used);
        bulkPopulateInt(entities ? "cvda_entitylist_tmp" : "rg_frequency_tmp", entities ? "entity_id" : "frequency_id",
                        used);
    } catch (...) {
        used.clearAndDestroy();
        throw;
    }
    used.clearAndDestroy();
    trace(f.data(), "done.");
}

void TrafficDBConnection::populateDictFieldTempTable(RWOrdered& ids) {
    rwServiceCancellation();
    const RWEString f = fn("populateDictFieldTempTable");
    trace(f.data(), "start");
    bulkPopulateInt("CVD_DICT_FIELD_TMP", "field_id", ids);
    trace(f.data(), "done.");
}

void TrafficDBConnection::populateBusyhourTempTable(BHInstanceManager* bh) {
    if (!bh) return;
    rwServiceCancellation();
    const RWEString f = fn("populateBusyhourTempTable");
    trace(f.data(), "Loading busyhour tmp.");
    bh->doBulkInsert(*_connection, nullptr, 0);
    trace(f.data(), "done.");
}

void TrafficDBConnection::doTrafficDACheck() {
    rwServiceCancellation();
    const RWEString f = fn("doTrafficDACheck");
    trace(f.data(), "checking...");
    QueueAgent agent(_connection->database(), *_connection, "rgda.check_traffic");
    agent.execute();
    trace(f.data(), "done");
}

int TrafficDBConnection::logTrafficDACheckResults() {
    rwServiceCancellation();
    RWEString separator(RWCString('=', 70));
    separator += "\n";
    int rows = 0;
    try {
        RWDBResult r = run(*_connection,
                           "SELECT to_char( tstamp, 'YYYY-MM-DD HH24:MI' ),  instance_id, file_type_id, "
                           "file_type,  fullkey, status  FROM rgda_check_log  ORDER BY tstamp ");
        RWDBReader reader = r.table().reader();
        RWCString stamp, instance, fileTypeId, fileType, fullKey, status;
        const auto log = [this](const RWEString& text) {
            if (_logUser) _logUser->log(text.data(), 2);
        };
        while (reader()) {
            reader >> stamp >> instance >> fileTypeId >> fileType >> fullKey >> status;
            if (++rows == 1) {
                log("\nData Availability Check Failed:\n");
                log(separator);
                log("Row\tTimestamp        Fullkey\tStatus\n");
                log(separator);
            }
            RWEString line(rows);
            line += "\t";
            line += stamp;
            line += " ";
            line += fullKey;
            line += "\t";
            line += fileType;
            line += " ";
            line += status;
            line += "\n";
            log(line);
        }
        if (rows > 0) log(separator);
    } catch (CvException& e) {
        trace(fn("logTrafficDACheckResults").data(), e.asString());
        e.context("While reading DACheck log.");
        throw;
    }
    return rows;
}

RWDBReader TrafficDBConnection::countReader(const RWEString& sql) {
    RWDBResult r = run(*_connection, sql);
    RWDBTable table = r.table();
    if (!table.isValid()) {
        trace(fn("readCount").data(), kNotValid);
        throw CvException(kNotValid);
    }
    return table.reader();
}

void TrafficDBConnection::traceCount(const RWEString& label, int value) const {
    RWEString text(label);
    text += " = ";
    text += RWEString(value);
    trace(fn("readCount").data(), text);
}

int TrafficDBConnection::readCountSQL(const RWEString& sql, const RWEString& label) {
    rwServiceCancellation();
    const RWEString f = fn("readCount");
    try {
        int value = 0;
        RWDBReader reader = countReader(sql);
        if (reader()) reader >> value;
        traceCount(label, value);
        return value;
    } catch (CvException& e) {
        trace(f.data(), e.asString());
        RWEString context("while reading data from ");
        context += sql;
        e.context(context);
        throw;
    }
}

void TrafficDBConnection::analyzeWorkTables() {
    rwServiceCancellation();
    const RWEString f = fn("analyzeWorkTables");
    try {
        run(*_connection,
            "ANALYZE (SKIP_LOCKED) rg_dtscope, rg_trunc, rg_tstamp_range, rg_scenario, rg_scenario_remap, "
            "rg_busyhour_mv, rg_instance_tree_mv");
    } catch (CvException& e) {
        trace(f.data(), e.asString());
    }
}

int TrafficDBConnection::readNumrowsIn(const RWEString& table) {
    RWEString sql("SELECT COUNT(*) FROM ");
    sql += checkedTable(table, RWEString());
    RWEString label("rowcount ");
    label += table;
    return readCountSQL(sql, label);
}

int TrafficDBConnection::readNumdays() {
    return readCountSQL("SELECT COUNT( * ) FROM ( SELECT DISTINCT TRUNC(tstamp) FROM rg_tstamp_tmp ) d", "numdays");
}

int TrafficDBConnection::readNumhours() {
    return readCountSQL("SELECT COUNT( *) FROM ( SELECT DISTINCT TRUNC(tstamp,'HH24') FROM rg_tstamp_tmp ) d",
                        "numhours");
}

TrafficDBConnection::WorkTableCounts TrafficDBConnection::readWorkTableCounts() {
    rwServiceCancellation();
    const RWEString f = fn("readCount");
    static const char* const sql =
        "SELECT (SELECT COUNT(*) FROM rg_dtscope_tmp), (SELECT COUNT(*) FROM rg_trunc_tmp),"
        " (SELECT COUNT(*) FROM rg_tstamp_tmp),"
        " (SELECT COUNT(*) FROM (SELECT DISTINCT TRUNC(tstamp, 'HH24') FROM rg_tstamp_tmp) h),"
        " (SELECT COUNT(*) FROM (SELECT DISTINCT TRUNC(tstamp) FROM rg_tstamp_tmp) d),"
        " (SELECT COUNT(*) FROM rg_tstamp_range_tmp)";
    WorkTableCounts counts;
    try {
        RWDBReader reader = countReader(sql);
        if (reader())
            reader >> counts.dtScopePeriods >> counts.reportPeriods >> counts.tstamps >> counts.hours >> counts.days >>
                counts.tstampRanges;
    } catch (CvException& e) {
        trace(f.data(), e.asString());
        e.context(RWEString("while reading data from ") + sql);
        throw;
    }
    const std::pair<const char*, int> traced[] = {
        {"rowcount rg_dtscope_tmp", counts.dtScopePeriods}, {"rowcount rg_trunc_tmp", counts.reportPeriods},
        {"rowcount rg_tstamp_tmp", counts.tstamps},         {"numhours", counts.hours},
        {"numdays", counts.days},                           {"rowcount rg_tstamp_range_tmp", counts.tstampRanges},
    };
    for (const auto& [label, value] : traced) traceCount(label, value);
    return counts;
}

int TrafficDBConnection::readTrafficDACheckRows() { return readNumrowsIn("rgda_check_log"); }
int TrafficDBConnection::readNumDTScopePeriods() { return readNumrowsIn("rg_dtscope_tmp"); }
int TrafficDBConnection::readNumReportPeriods() { return readNumrowsIn("rg_trunc_tmp"); }
int TrafficDBConnection::readNumTstampRanges() { return readNumrowsIn("rg_tstamp_range_tmp"); }

RWEString TrafficDBConnection::readBetweenTimes(int taskId) {
    rwServiceCancellation();
    RWEString sql(
        "SELECT to_char( min(tstamp), 'YYYY-MM-DD HH24:MI:SS' ),        to_char( max(tstamp), "
        "'YYYY-MM-DD HH24:MI:SS' )   FROM rg_dtscope  WHERE task_id = ");
    sql += RWEString(taskId);
    RWDBResult r = run(*_connection, sql);
    RWDBTable table = r.table();
    if (!table.isValid()) return RWEString();
    RWDBReader reader = table.reader();
    RWDBNullIndicator firstNull, lastNull;
    RWCString first, last;
    if (!reader()) return RWEString();
    reader >> firstNull >> first >> lastNull >> last;
    // min() of no row is one row of nulls.
    if (firstNull || lastNull) return RWEString();
    RWEString text("BETWEEN to_date('");
    text += first;
    text += "', 'YYYY-MM-DD HH24:MI:SS') AND to_date('";
    text += last;
    text += "', 'YYYY-MM-DD HH24:MI:SS')";
    return text;
}

void TrafficDBConnection::setReportFrequency(int frequencyId) {
    // Read by the preparing procedures when neither the caller nor the task names the report
    // period (cv.report_frequency: a cv_frequency id); it ends with the preparing transaction.
    run(*_connection, "SELECT set_config('cv.report_frequency', '" + RWEString(frequencyId) + "', true)");
}

void TrafficDBConnection::prepareTables(const RWEString& procedure, int taskId, bool trending) {
    rwServiceCancellation();
    const RWEString f = fn("prepareTables");
    trace(f.data(), procedure);
    CvRGPrepareTables agent(*_connection, taskId, trending, procedure);
    agent.execute();
    trace(f.data(), "done.");
}

void TrafficDBConnection::prepareBHUpdate(int taskId, RWDate first, RWDate last, bool trending) {
    rwServiceCancellation();
    const RWEString f = fn("prepareBHUpdate");
    trace(f.data(), "binding.");
    CvRGPrepareBusyHourUpdate agent(*_connection, taskId, first, last, trending);
    agent.execute();
    trace(f.data(), "done.");
}

void TrafficDBConnection::cleanTempData() {
    rwServiceCancellation();
    const RWEString f = fn("cleanTempData");
    trace(f.data(), "cleaning temp data.");
    QueueAgent agent(_connection->database(), *_connection, "rg_util.cleanTempData");
    agent.execute();
    trace(f.data(), "done.");
}

void TrafficDBConnection::cleanTaskData(RWDBConnection& conn, int taskId) {
    rwServiceCancellation();
    CvDBException::throwOnError(conn.beginTransaction());
    try {
        CvRGTaskIdProc agent(conn, taskId, "rg_util.cleanTaskData");
        agent.execute();
        CvDBException::throwOnError(conn.commitTransaction());
    } catch (...) {
        if (conn.inTransaction()) conn.rollbackTransaction();
        throw;
    }
}

// ---------------------------------------------------------------- SQLConnection

SQLConnection::SQLConnection(RWDBConnection connection, LogUser* logUser)
    : _connection(connection), _logUser(logUser) {}

SQLConnection::~SQLConnection() = default;

void SQLConnection::executeSQL(RWEString sql) {
    RWEString text(sql);
    text += "\n";
    if (_logUser)
        CvTraceStatic::output("SQLConnection::executeSQL", text.data(), _logUser->errorStream());
    else
        CvTraceStatic::output("SQLConnection::executeSQL", text.data());
    _connection.executeSql(sql);
}
