// The external-data-source repository base: the document's definition and the scenario's
// instance and time maps, read from the system database.
#include "edsrepo/edsrepository.h"

#include <algorithm>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "edsrepo/isodatetime.h"
#include "gwmodel/package.h"
#include "kit/dbselector.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

CvEnvironment EDSTRACE("CVG_EDS_TRACE");
CvEnvironment SQLTRACE("CVG_SQL_TRACE");

RWEString fetched(int rows) {
    return RWEString(rows, "Fetched %d rows");
}

// The entity and its ancestors in the reporting context, nearest first, without the entity
// named 'Root'. A loop in the tree ends the walk on the repeated entity, which comes back
// with is_cycle set.
constexpr const char* kEntityTreeSql =
    "WITH RECURSIVE tree (level, entity_id, parent_entity_id, context_id) AS ("
    " SELECT 1, ec.entity_id, ec.parent_entity_id, ec.context_id FROM cvn_entity_context ec"
    " WHERE ec.entity_id = $1"
    " AND ec.context_id = (SELECT context_id FROM cvn_context WHERE context_use = 'R')"
    " UNION ALL"
    " SELECT t.level + 1, ec.entity_id, ec.parent_entity_id, ec.context_id"
    " FROM tree t JOIN cvn_entity_context ec"
    " ON ec.entity_id = t.parent_entity_id AND ec.context_id = t.context_id"
    ") CYCLE entity_id SET is_cycle USING path"
    " SELECT level, entity_id, is_cycle FROM tree"
    " WHERE is_cycle OR entity_id NOT IN (SELECT entity_id FROM cvn_entity"
    " WHERE entity_name IN ('Root'))"
    " ORDER BY level";

// Reads a result's first table; a failed statement raises its status.
RWDBReader readerOf(RWDBResult result) {
    if (!result.isValid()) CvDBException::throwOnError(result.status());
    RWDBReader reader = result.table().reader();
    if (!reader.isValid()) CvDBException::throwOnError(reader.status());
    return reader;
}

}  // namespace

CvEDSRepository::CvEDSRepository(CvPackage* package, int connectionPolicy)
    : CvRepository(package), connectionPolicy(connectionPolicy) {
    instanceMap.reserve(1024);
    timeMap.reserve(1024);
    tableCache.reserve(1024);
    fetchEdsId();
}

CvEDSRepository::~CvEDSRepository() {
    fields.clearAndDestroy();
}

void CvEDSRepository::fetchEdsId() {
    const RWEString& packageName = name();
    const size_t at = packageName.last('_');
    if (at == RW_NPOS) throw CvException("Badly formed package name: " + packageName);
    edsId = RWEString(packageName.data() + at + 1, packageName.length() - at - 1);
}

void CvEDSRepository::configure(const CvNamedValuePairs& pairs) {
    CvRepository::configure(pairs);
    for (int i = 0; i < pairs.entries(); ++i) {
        const RWEString& key = pairs.nameAt(i);
        const RWEString& value = pairs.valueAt(i);
        if (key == "SID") {
            connectionDef.sid(value);
        } else if (key == "User") {
            connectionDef.username(value);
        } else if (key == "Password") {
            connectionDef.password(value);
            password = value;
        } else if (key == "EntityId") {
            entityId = rwLeadingInt(value.data());
        } else if (key == "IsTimeSeries") {
            isTimeSeries = rwLeadingInt(value.data());
        } else if (key == "TaskId") {
            taskId = value;
        } else if (key == "StartTime") {
            startTime = cvParseIso8601(value);
        } else if (key == "EndTime") {
            endTime = cvParseIso8601(value);
        } else if (key == "FrequencyId") {
            frequencyId = rwLeadingInt(value.data());
        } else if (key == "ConnectionPolicy") {
            if (value.compareTo("virgin", RWCString::ignoreCase) == 0)
                connectionPolicy = 1;
            else if (value.compareTo("pooled", RWCString::ignoreCase) == 0)
                connectionPolicy = 0;
        } else if (key == "UsingBusyHour") {
            usingBusyHour = rwLeadingInt(value.data());
        }
    }
}

void CvEDSRepository::addField(const RWEString& fieldName, const CvNamedValuePairs&) {
    fields.append(new RWCollectableString(fieldName));
    if (EDSTRACE >= 2) edsTrace("CvEDSRepository::addField", fieldName);
}

void CvEDSRepository::xmlSchema(CvXMLElement* parent, int hidePassword) {
    CvXMLElement* cls = parent->appendElement("REPOSITORY")->appendElement("CLASS");
    cls->setAttribute("Type", getTypeString(type()), 0);
    cls->setAttribute("Name", package()->collectionName(), 0);
    cls->setAttribute("SID", connectionDef.sid(), 0);
    cls->setAttribute("User", connectionDef.username(), 0);
    // The password as configured: never one the process's password collector supplied.
    cls->setAttribute("Password", hidePassword ? RWEString("#####") : password, 0);
    cls->setAttribute("EntityId", RWEString(entityId), 0);
    cls->setAttribute("TaskId", taskId, 0);
    for (size_t i = 0; i < fields.entries(); ++i)
        cls->appendElement("DATAMEMBER")
            ->setAttribute("Name", RWEString(*static_cast<RWCollectableString*>(fields[i])), 0);
}

void CvEDSRepository::edsTrace(const char* function, const RWEString& text) const {
    trace(function, text);
}

void CvEDSRepository::traceStatement(const char* function, const RWCString& text) const {
    if (SQLTRACE) edsTrace(function, RWEString(text));
}

// ---- connection

void CvEDSRepository::connectDB() {
    if (connection && connection->isValid()) return;
    try {
        connection = RWEDBManager::connection(connectionDef, connectionPolicy);
        if (!connection || !connection->isValid())
            throw CvException("Error initializing db connection");
        database = connection->database();
    } catch (CvException& e) {
        e.context("Connecting to " + connectionDef.asString(0));
        e.traceMessage("CvEDSRepository::connectDB");
        throw;
    }
}

void CvEDSRepository::disconnectDB() {
    connection = SmartPtr<RWDBConnection>();
}

// ---- load steps

int CvEDSRepository::load(CvThrCompletion* completion) {
    try {
        return CvRepository::load(completion);
    } catch (CvException& e) {
        if (!documentName.isNull()) e.context("EDS Document: " + documentName);
        throw;
    }
}

void CvEDSRepository::clearScenario() {
    instanceMap.clear();
    timeMap.clear();
    entityTree.clear();
    entityTables.clear();
    tableCache.clear();
    keyTableColumns.clear();
    keyTables.clear();
}

void CvEDSRepository::prepare() {
    CvRepository::prepare();
    // A load that failed never reached postop: start from empty maps all the same.
    clearScenario();
    connectDB();
    fetchDocumentInfo();
    edsTrace("CvEDSRepository::prepare", "Processing EDS Document: " + documentName);
    rwServiceCancellation();
    fetchEntityTree();
    rwServiceCancellation();
    fetchPrimaryKeys();
    rwServiceCancellation();
    fetchEdsDataColumns();
    if (isTimeSeries) {
        if (usingBusyHour) {
            rwServiceCancellation();
            fixBHReportFrequency();
        }
        rwServiceCancellation();
        fetchTimeStampColumn();
        rwServiceCancellation();
        buildTimeMap();
    }
    rwServiceCancellation();
    buildInstanceMap();
}

void CvEDSRepository::postop() {
    clearScenario();
    disconnectDB();
    CvRepository::postop();
}

// ---- the definition

void CvEDSRepository::fetchEntityTree() {
    if (!connection) return;
    const char* const function = "CvEDSRepository::fetchEntityTree";
    if (SQLTRACE) {
        edsTrace(function, RWEString(entityId, "Processing entityId: %d"));
        edsTrace(function, kEntityTreeSql);
    }
    RWDBReader rd = readerOf(connection->executeSql(kEntityTreeSql, {RWDBValue(entityId)}));
    if (EDSTRACE >= 2) edsTrace(function, "level\tentityId");
    int rows = 0;
    while (rd()) {
        int level = 0, entity = 0;
        RWCString cycle;
        rd >> level >> entity >> cycle;
        if (cycle == "t" || cycle == "true")
            throw CvException(RWEString(entity, "Cycle in the entity tree at entity id %d"));
        entityTree.push_back(entity);
        ++rows;
        if (EDSTRACE >= 2) edsTrace(function, RWEString(level) + "|" + RWEString(entity));
    }
    if (EDSTRACE >= 1) edsTrace(function, fetched(rows));
}

RWDBTable& CvEDSRepository::lookupTable(const RWEString& tableName, int id) {
    const RWEString key = tableName + RWEString(id);
    if (std::find(entityTree.begin(), entityTree.end(), id) == entityTree.end())
        throw CvException(RWEString(id, "Entity id %d not in entity tree"));
    auto found = tableCache.find(key);
    if (found == tableCache.end()) {
        found = tableCache.emplace(key, database.table(tableName)).first;
        entityTables.emplace(id, found->second);
    }
    return found->second;
}

void CvEDSRepository::fetchPrimaryKeys() {
    if (!connection) return;
    const char* const function = "CvEDSRepository::fetchPrimaryKeys";
    RWDBTable c = database.table("eds_column"), p = database.table("eds_primarykey"),
              d = database.table("cvd_col_def"), g = database.table("cvd_table_group"),
              f = database.table("cvd_field_def");
    RWDBSelector sel(database);
    sel << p["ordinal"] << c["col_name"] << c["col_position"] << d["col_name"]
        << g["table_base_name"] << f["entity_id"];
    sel.where(c["eds_id"] == RWDBValue(edsId) && c["col_id"] == p["col_id"] &&
              p["field_id"] == d["field_id"] && p["field_id"] == f["field_id"] &&
              d["table_id"] == g["table_id"]);
    sel.orderBy(p["ordinal"]);
    if (SQLTRACE) edsTrace(function, "Processing EDS: " + edsId);
    traceStatement(function, sel.asString(true));
    RWDBReader rd = readerOf(sel.execute(*connection));
    if (EDSTRACE >= 2) edsTrace(function, "Ordinal\tColName\tColPos\ttableCol\ttable\tentity");
    int rows = 0;
    while (rd()) {
        int ordinal = 0, colPos = 0, entity = 0;
        RWCString colName, tableCol, table;
        rd >> ordinal >> colName >> colPos >> tableCol >> table >> entity;
        ++rows;
        if (EDSTRACE >= 2)
            edsTrace(function, RWEString(ordinal) + "|" + colName + "|" + RWEString(colPos) + "|" +
                                   tableCol + "|" + table + "|" + RWEString(entity));
        registerPrimaryKey(colName, colPos);
        RWDBTable& keyTable = lookupTable(table, entity);
        keyTableColumns.emplace_back(tableCol);
        keyTables.push_back(keyTable);
    }
    if (rows == 0) throw CvException("No primary keys found for document");
    if (EDSTRACE >= 1) edsTrace(function, fetched(rows));
}

void CvEDSRepository::fetchEdsDataColumns() {
    if (!connection) return;
    const char* const function = "CvEDSRepository::fetchEdsColumns";
    RWDBTable c = database.table("eds_column"), e = database.table("cvd_eds_def"),
              n = database.table("cvd_dict_name");
    RWDBSelector sel(database);
    sel << n["name"] << c["col_name"] << c["col_position"];
    // The field's name in the default name set.
    sel.where(c["eds_id"] == RWDBValue(edsId) && c["col_id"] == e["col_id"] &&
              e["field_id"] == n["field_id"] && n["namespace_id"] == 0);
    if (SQLTRACE) edsTrace(function, "Processing EDS: " + edsId);
    traceStatement(function, sel.asString(true));
    RWDBReader rd = readerOf(sel.execute(*connection));
    if (EDSTRACE >= 2) edsTrace(function, "FieldName\tEdsColName\tEdsColPos");
    int rows = 0;
    while (rd()) {
        RWCString fieldName, colName;
        int colPos = 0;
        rd >> fieldName >> colName >> colPos;
        ++rows;
        if (EDSTRACE >= 2)
            edsTrace(function, RWEString(fieldName) + "|" + colName + "|" + RWEString(colPos));
        registerDataColumn(fieldName, colName, colPos);
    }
    if (rows == 0) throw CvException("No data columns found for document");
    if (EDSTRACE >= 1) edsTrace(function, fetched(rows));
}

void CvEDSRepository::fetchTimeStampColumn() {
    if (!connection) return;
    const char* const function = "CvEDSRepository::fetchTimeStampColumn";
    RWDBTable c = database.table("eds_column");
    RWDBSelector sel(database);
    sel << c["col_name"] << c["col_position"];
    sel.where(c["eds_id"] == RWDBValue(edsId) && c["is_timestamp"] == "Y");
    if (SQLTRACE) edsTrace(function, "Processing EDS: " + edsId);
    traceStatement(function, sel.asString(true));
    RWDBReader rd = readerOf(sel.execute(*connection));
    if (EDSTRACE >= 2) edsTrace(function, "EdsColName\tEdsColPos");
    int rows = 0;
    while (rd()) {
        RWCString colName;
        int colPos = 0;
        rd >> colName >> colPos;
        ++rows;
        if (EDSTRACE >= 2) edsTrace(function, RWEString(colName) + "|" + RWEString(colPos));
        registerTimestamp(colName, colPos);
    }
    if (rows == 0) throw CvException("No timestamp column found");
    if (rows > 1) throw CvException("More than one timestamp column found");
    if (EDSTRACE >= 1) edsTrace(function, fetched(rows));
}

// ---- the scenario's maps

void CvEDSRepository::relateTables(RWDBCriterion& criterion) {
    const RWDBValue task(taskId);
    const RWDBValue entity(entityId);
    const char* const treeTable = usingBusyHour ? "rg_instance_tree_mv" : "rg_scenario";
    RWDBTable previous;
    bool first = true;
    for (int e : entityTree) {
        auto range = entityTables.equal_range(e);
        const RWDBTable* last = nullptr;
        for (auto it = range.first; it != range.second; ++it) {
            if (last)
                criterion = criterion && ((*last)["instance_id"] == it->second["instance_id"]);
            last = &it->second;
        }
        RWDBTable level = database.table(treeTable);
        criterion = criterion && (level["task_id"] == task);
        if (last) criterion = criterion && (level["instance_id"] == (*last)["instance_id"]);
        if (e == entityId)
            criterion = criterion && (level["entity_id"] == entity);
        else if (!first)
            criterion = criterion && (level["instance_id"] == previous["parentinstance_id"]);
        previous = level;
        first = false;
    }
}

void CvEDSRepository::buildInstanceMap() {
    if (!connection) return;
    const char* const function = "CvEDSRepository::buildInstanceMap";
    if (SQLTRACE) edsTrace(function, "Processing task: " + taskId);
    RWDBSelector sel(database);
    const size_t keys = keyTableColumns.size();
    for (size_t i = 0; i < keys; ++i) sel << keyTables.at(i)[keyTableColumns.at(i)];
    sel << keyTables.at(0)["instance_id"];
    RWDBCriterion criterion;
    relateTables(criterion);
    sel.where(criterion);
    traceStatement(function, sel.asString(true));
    RWDBReader rd = readerOf(sel.execute(*connection));
    if (EDSTRACE >= 2) edsTrace(function, "KEY\tINSTANCEID");
    int rows = 0;
    RWCString part;
    RWCString instance;
    while (rd()) {
        ++rows;
        RWEString key;
        bool nullKey = false;
        for (size_t i = 0; i < keys; ++i) {
            rd >> part;
            if (i) key += "|";
            key += part;
            if (part.isNull()) nullKey = true;
        }
        rd >> instance;
        if (EDSTRACE >= 2)
            edsTrace(function, key + " " + instance + (nullKey ? " << Null key ignoring" : ""));
        if (nullKey) continue;
        auto [at, added] = instanceMap.emplace(key, RWEString(instance));
        if (!added && at->second != instance) throw CvException("Primary key not unique: " + key);
    }
    if (rows == 0) edsTrace(function, "No primary keys found in scenario");
    if (EDSTRACE >= 1) edsTrace(function, fetched(rows));
}

void CvEDSRepository::buildTimeMap() {
    if (!connection) return;
    const char* const function = "CvEDSRepository::buildTimeMap";
    if (SQLTRACE) edsTrace(function, "Processing task: " + taskId);
    RWDBTable t = database.table(usingBusyHour ? "rg_busyhour_mv" : "rg_dtscope");
    RWDBSelector sel(database);
    sel << t["tstamp"] << t["tstamp_id"];
    sel.where(t["task_id"] == RWDBValue(taskId));
    traceStatement(function, sel.asString(true));
    RWDBReader rd = readerOf(sel.execute(*connection));
    if (EDSTRACE >= 2) edsTrace(function, "DATE\tID");
    int rows = 0;
    while (rd()) {
        RWDateTime stamp;
        RWCString id;
        rd >> stamp >> id;
        ++rows;
        if (EDSTRACE >= 2) edsTrace(function, cvIso8601(stamp) + "|" + id);
        // A repeated time keeps its first id; the trace shows the row that merged into it.
        if (!timeMap.emplace(stamp, RWEString(id)).second && EDSTRACE >= 1)
            edsTrace(function, "Time not unique: " + cvIso8601(stamp));
    }
    if (EDSTRACE >= 1) edsTrace(function, fetched(rows));
}

void CvEDSRepository::fixBHReportFrequency() {
    if (!connection) return;
    RWDBTable f = database.table("cv_frequency");
    RWDBSelector sel(database);
    sel << f["frequency_id"];
    sel.where(f["tag"] == "H");
    traceStatement("CvEDSRepository::fixBHReportFrequency", sel.asString(true));
    RWDBReader rd = readerOf(sel.execute(*connection));
    int rows = 0;
    while (rd()) {
        rd >> frequencyId;
        ++rows;
    }
    if (rows != 1) throw CvException("Unable to determine BH report frequency id");
}
