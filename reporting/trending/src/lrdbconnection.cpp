#include "trending/lrdbconnection.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "formula/trending.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "taskagent/reportagents.h"
#include "trending/lrdata.h"
#include "trending/lrdatamanager.h"
#include "trendtrace.h"

using trendtrace::always;
using trendtrace::dbl;
using trendtrace::num;
using trendtrace::traced;

namespace {

RWDBResult run(RWDBConnection& c, const RWEString& sql, const std::vector<RWDBValue>& params = {}) {
    RWDBResult r = params.empty() ? c.executeSql(sql) : c.executeSql(sql, params);
    CvDBException::throwOnError(r.status());
    return r;
}

// Runs a stored function with its arguments; its return value as an integer.
int callProc(RWDBConnection& c, const char* name, const std::vector<RWDBValue>& args,
             LogUser* user, const char* fn) {
    RWDBStoredProc proc = RWEDBManager::storedProc(name, c);
    traced(user, fn, RWEString("Got the stored procedure '") + name + "'");
    for (const RWDBValue& v : args) proc << v;
    RWDBResult r = proc.execute(c);
    CvDBException::throwOnError(r.status());
    return proc.returnValue().asInt();
}

RWEString sci(double v) { return RWEString::format("%10.10e", v); }

}  // namespace

LRDBConnection::LRDBConnection(LogUser* logUser, const DbConnectionDef& def)
    : _logUser(logUser), _fingerprint(nullptr) {
    try {
        _connection = RWEDBManager::connection(def, 1);
    } catch (CvException&) {
        _connection = nullptr;
    }
    if (!_connection.get() || !_connection->isValid()) {
        // Never the password, whatever the definition holds.
        RWEString text("Error connecting to database:");
        text += def.asString(0);
        throw CvException(text);
    }
}

LRDBConnection::~LRDBConnection() {
    always(_logUser, "LRDBConnection::~LRDBConnection()", "clearing connection..");
    // The connection is dedicated: the pool never listed it, so releasing the last handle
    // is what ends its session (the pool's terminateConnection would only report it missing).
    _connection = nullptr;
}

LRLimitItem* LRDBConnection::getLRLimitItem(LRLimitItemKey* key) {
    const char* fn = "LRDBConnection::getLRLimitItem()";
    LRLimitItem* item = nullptr;
    try {
        traced(_logUser, fn, "Finding the limit value...");
        traced(_logUser, fn, key->asString());
        item = new LRLimitItem(*key);
        // The three names are bound, never spliced.
        const RWEString sql("SELECT rg_syscap_util.getFieldLimit($1, $2, $3) FROM DUAL");
        always(_logUser, fn, sql);
        RWDBResult r = run(*_connection, sql,
                           {RWDBValue(RWCString(key->kciEntityName)), RWDBValue(RWCString(key->kciName)),
                            RWDBValue(RWCString(key->limitName))});
        RWDBTable t = r.table();
        if (t.isValid()) {
            RWDBReader rd = t.reader();
            while (rd()) {
                traced(_logUser, fn, "Got Value from result table");
                RWDBValue v;
                rd >> v;
                item->value = v.isNull() ? 0.0 : v.asDouble();  // NULL reads as no limit
                traced(_logUser, fn, "limit value: " + dbl(item->value) + "\n");
            }
        } else {
            always(_logUser, fn, "Result Table is empty");
        }
        traced(_logUser, fn, "Return Limit Value: '" + dbl(item->value) + "'");
        return item;
    } catch (CvException& e) {
        delete item;
        traced(_logUser, fn, e.asString());
        e.context("While LRDBConnection::getLimit() DB Failure");
        throw;
    }
}

BusyHourDeterminerDef* LRDBConnection::getBusyHourDef(RWEString entityName, RWEString busyHourName) {
    const char* fn = "LRDBConnection::getBusyHourDef";
    BusyHourDeterminerDef* def = nullptr;
    try {
        traced(_logUser, fn, "Getting busy hour for: " + busyHourName + " entity: " + entityName);
        const RWEString sql(
            "SELECT bh.id, bh.field_id, bh.cluster_entity_id, dict.field_name"
            " FROM pm_busyhour bh, cvd_dict_field dict, cvn_entity e"
            " WHERE bh.field_id = dict.field_id AND bh.cluster_entity_id = dict.entity_id"
            " AND e.entity_id = bh.cluster_entity_id AND e.entity_name = $1 AND bh.name = $2");
        traced(_logUser, fn, sql);
        RWDBResult r = run(*_connection, sql,
                           {RWDBValue(RWCString(entityName)), RWDBValue(RWCString(busyHourName))});
        RWDBTable t = r.table();
        if (t.isValid()) {
            RWDBReader rd = t.reader();
            int row = 0;
            while (rd()) {
                ++row;
                int id = 0, fieldId = 0, clusterId = 0;
                RWCString fieldName;
                rd >> id >> fieldId >> clusterId >> fieldName;
                delete def;  // the last row wins
                def = nullptr;
                def = new BusyHourDeterminerDef(num(id), num(clusterId), num(clusterId), num(fieldId),
                                                RWEString(fieldName), 0, 0, 0);
                traced(_logUser, fn,
                       num(row) + " bhId " + num(id) + " cluster entity id " + num(clusterId) +
                           " fieldId " + num(fieldId) + " fieldName " + RWEString(fieldName));
            }
        }
        return def;
    } catch (CvException& e) {
        delete def;
        traced(_logUser, fn, e.asString());
        e.context("LRDBConnection::getBusyHourDef");
        throw;
    }
}

int LRDBConnection::storeRawBHData(int taskId, int instanceId, RWEString fullKey, RWTime dayStart,
                                   double value) {
    const char* fn = "LRDBConnection::storeRawBHData";
    if (!_fingerprint) throw CvException("LRDBConnection::storeRawBHData: no current fingerprint");
    traced(_logUser, fn,
           "Regression key: " + _fingerprint->key() + " instance Id: " + num(instanceId) +
               " full key: " + fullKey + " timestamp " + RWEString(dayStart.asString("%Y-%m-%d %H:%M:%S")) +
               " busy hour value: " + dbl(value));
    // Kit seconds count from 1901; the sum wraps in 32 bits to seconds since 1970.
    const uint32_t posix = static_cast<uint32_t>(dayStart.seconds()) + 2117514496u;
    RWEString sql("INSERT INTO ");
    sql += "rg_trending_c_bhvalue";
    sql += " VALUES( ";
    sql += num(taskId);
    sql += ", ";
    sql += num(_fingerprint->spare());
    sql += ", ";
    sql += num(instanceId);
    sql += ", ";
    sql += RWEString::format("%u", posix);
    sql += ", ";
    sql += dbl(value);
    sql += ")";
    traced(_logUser, fn, sql);
    run(*_connection, sql);
    return 1;
}

int LRDBConnection::cleanUpLinearRegression(int taskId) {
    const char* fn = "LRDBConnection::cleanUpLinearRegression()";
    traced(_logUser, fn, "Cleaning up the linear regression tables of task " + num(taskId));
    CvRGTaskIdProc proc(*_connection, taskId, "rg_trending.cleanTrendingTables");
    proc.execute();
    traced(_logUser, fn, "done.");
    return 1;
}

bool LRDBConnection::isTrendingDataStored(int scenarioId, const RWEString& reportDate, int fingerprintId) {
    const char* fn = "LRDBConnection::isTrendingDataStored";
    try {
        traced(_logUser, fn, "Starting");
        traced(_logUser, fn,
               "isTrendingDataStored '" + num(scenarioId) + "', '" + reportDate + "', '" +
                   num(fingerprintId) + "'");
        int v = callProc(*_connection, "rg_trending.isTrendingDataStored",
                         {RWDBValue(scenarioId), RWDBValue(RWCString(reportDate)), RWDBValue(fingerprintId)},
                         _logUser, fn);
        traced(_logUser, fn, "isTrendingDataStored value: '" + num(v) + "'");
        return v > 0;
    } catch (CvException& e) {
        traced(_logUser, fn, e.asString());
        e.context("Error occured while checking if there is LR Data in DB check");
        throw;
    }
}

int LRDBConnection::getFingerprintId(int reportId, const RWEString& fingerprintKey) {
    const char* fn = "LRDBConnection::getFingerprintId";
    try {
        traced(_logUser, fn, "Starting");
        traced(_logUser, fn, "getFingerprintId '" + num(reportId) + "' , '" + fingerprintKey + "'");
        int v = callProc(*_connection, "rg_trending.getFingerprintId",
                         {RWDBValue(reportId), RWDBValue(RWCString(fingerprintKey))}, _logUser, fn);
        traced(_logUser, fn, "Fingerprint ID value: '" + num(v) + "'");
        return v;
    } catch (CvException& e) {
        traced(_logUser, fn, e.asString());
        e.context("Failed to get the fingerprint from the DB");
        throw;
    }
}

bool LRDBConnection::isBHDataStored(int busyHourId, const RWEString& reportDate) {
    const char* fn = "LRDBConnection::isBHDataStored";
    try {
        traced(_logUser, fn, "Starting");
        traced(_logUser, fn, "isBHDataStored '" + num(busyHourId) + "' , '" + reportDate + "'");
        int v = callProc(*_connection, "rg_trending.isBusyHourDataGenerated",
                         {RWDBValue(busyHourId), RWDBValue(RWCString(reportDate))}, _logUser, fn);
        traced(_logUser, fn, "isBusyHourDataGenerated: '" + num(v) + "'");
        return v > 0;
    } catch (CvException& e) {
        traced(_logUser, fn, e.asString());
        e.context("Failed to get the isBusyHourDataGenerated from the DB");
        throw;
    }
}

void LRDBConnection::populateTrendingData(int, int scenarioId, const RWEString& reportDate,
                                          CvExpFunctionFingerprint* fp, LRDataManager* cache,
                                          int fingerprintId) {
    const char* fn = "LRDBConnection::populateTrendingData";
    try {
        traced(_logUser, fn, "Starting");
        // The report date keeps the results of other days out (bound, not spliced).
        RWEString sql("SELECT slope, intercept, nrows, instance_id  FROM  rg_trending_c_data_store WHERE ");
        sql += " scenario_id = ";
        sql += num(scenarioId);
        sql += " AND fingerprint_id = ";
        sql += num(fingerprintId);
        sql += " AND report_date = to_date($1, 'YYYYMMDD')";
        traced(_logUser, fn, sql);
        RWDBResult r = run(*_connection, sql, {RWDBValue(RWCString(reportDate))});
        RWDBTable t = r.table();
        if (t.isValid()) {
            RWDBReader rd = t.reader();
            while (rd()) {
                double slope = 0.0, intercept = 0.0;
                int nrows = 0, instanceId = 0;
                rd >> slope >> intercept >> nrows >> instanceId;
                traced(_logUser, fn,
                       "Got Data from DB: slope '" + dbl(slope) + "' intercept '" + dbl(intercept) +
                           "' numProcessedDataPoints '" + num(nrows) + "' instanceId '" + num(instanceId) +
                           "'");
                LRDataKey key(fp->key(), instanceId);
                cache->insertLRData(new LRData(key, slope, intercept, nrows));
            }
        } else {
            traced(_logUser, fn, "Failed to get any LR Data from DB");
        }
    } catch (CvException& e) {
        traced(_logUser, fn, e.asString());
        e.context("Error retriving LR data from DB");
        throw;
    }
}

void LRDBConnection::storeTrendingData(int reportId, int scenarioId, int fingerprintId,
                                       const RWEString& reportDate, CvExpFunctionFingerprint*,
                                       LRData* data) {
    const char* fn = "LRDBConnection::storeTrendingData";
    try {
        traced(_logUser, fn, "Starting");
        if (!std::isfinite(data->slope) || !std::isfinite(data->intercept)) {
            // "%10.10e" would write nan or inf, which is no SQL number.
            always(_logUser, fn, "Skipping a series whose slope or intercept is not finite: " + data->asString());
            return;
        }
        RWEString sql("INSERT INTO  rg_trending_c_data_store VALUES(");
        sql += num(reportId);
        sql += " , ";
        sql += num(scenarioId);
        sql += " , to_date($1, 'YYYYMMDD') , '";
        sql += num(fingerprintId);
        sql += "' , ";
        sql += num(data->key.instanceId);
        sql += " , ";
        sql += sci(data->slope);
        sql += " , ";
        sql += sci(data->intercept);
        sql += " , ";
        sql += num(data->numProcessedDataPoints);
        // Another run that stored the same series first keeps its copy.
        sql += " ) ON CONFLICT (scenario_id, fingerprint_id, report_date, instance_id) DO NOTHING";
        traced(_logUser, fn, sql);
        run(*_connection, sql, {RWDBValue(RWCString(reportDate))});
        traced(_logUser, fn, "Successfully inserted the lr data into DB");
    } catch (CvException& e) {
        traced(_logUser, fn, e.asString());
        e.context("Failed to insert 0LRData into the DB");
        throw;
    }
}

void LRDBConnection::storeTrendingData(int reportId, int scenarioId, int fingerprintId,
                                       const RWEString& reportDate, CvExpFunctionFingerprint* fp,
                                       LRDataManager* cache) {
    const char* fn = "LRDBConnection::storeTrendingData (2)";
    traced(_logUser, fn, "Starting");
    RWDBConnection& c = *_connection;
    // One fingerprint's series are written all or none: a partial set would read as complete.
    const bool own = !c.inTransaction();
    if (own) {
        CvDBException::throwOnError(c.beginTransaction());
    } else {
        run(c, "SAVEPOINT lr_store");
    }
    try {
        for (RWCollectable* item : cache->lrDataCache()) {
            auto* data = static_cast<LRData*>(item);
            traced(_logUser, fn, "Checking lrdata item: '" + data->key.key + "' '" + fp->key() + "'");
            if (data->key.key == fp->key())
                storeTrendingData(reportId, scenarioId, fingerprintId, reportDate, fp, data);
        }
    } catch (...) {
        if (own)
            c.rollbackTransaction();
        else
            c.executeSql("ROLLBACK TO SAVEPOINT lr_store; RELEASE SAVEPOINT lr_store");
        throw;
    }
    if (own)
        CvDBException::throwOnError(c.commitTransaction());
    else
        run(c, "RELEASE SAVEPOINT lr_store");
}
