#include "dictimporter/importdata.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "dbext/bulkinsertgenerator.h"
#include "domtree/xmlelement.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "hubclient/dstransaction.h"
#include "hubclient/requestbatch.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

namespace {

const char* const kClass = "CvEADDImportData::";
const char kDel = '\x7f';

RWEString functionName(const char* operation) { return RWEString(kClass) + operation; }

void trace(const char* operation, const RWEString& message) {
    CvTraceStatic::output(functionName(operation).data(), message.data());
}

void enter(const char* operation) {
    if (CvEADDRemoteServerData::tracing()) trace(operation, RWEString());
}

CvXMLQuery newQuery() { return CvXMLQuery('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB); }

void arg(CvXMLQuery& query, const RWEString& type, const RWEString& value) {
    query.addProcedureArg(type, value, CvXMLQuery::_EMPTY, true);
}

DSQueryResult view(const SmartPtr<CvXMLElement>& reply) {
    return DSQueryResult(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                         RWEStringCollection::noStrip);
}

RWEString column(const RWEStringCollection& row, int i) {
    return i < row.entries() ? row.getString(i) : RWEString();
}

// The first `count` values of the row joined with "|"; a "|" inside a value is sent as
// DEL, which the bulk insert turns back into "|" after splitting the row.
RWEString bulkRow(const RWEStringCollection& row, int count) {
    std::string out;
    for (int c = 0; c < count; ++c) {
        if (c > 0) out += '|';
        const RWEString value = column(row, c);
        for (size_t i = 0; i < value.length(); ++i)
            out += value.data()[i] == '|' ? kDel : value.data()[i];
    }
    return RWEString(out.c_str());
}

// The row's values joined with the unit separator (code 31).
std::string digestRow(const RWEStringCollection& row) {
    std::string out;
    for (int c = 0; c < row.entries(); ++c) {
        if (c > 0) out += '\x1f';
        const RWEString value = row.getString(c);
        out.append(value.data(), value.length());
    }
    return out;
}

class Fnv1a {
  public:
    void add(const std::string& text) {
        for (unsigned char ch : text) add(ch);
    }
    void add(unsigned char ch) {
        _h ^= ch;
        _h *= 0x100000001b3ULL;
    }
    std::uint64_t value() const { return _h; }

  private:
    std::uint64_t _h = 0xcbf29ce484222325ULL;
};

// Rolls the import's transaction back when it ends open (a failure between the begin and
// the commit), before the exception passes on; a failing rollback is traced, the first
// failure is the one reported.
class RollbackGuard {
  public:
    explicit RollbackGuard(DSTransaction& transaction) : _transaction(transaction) {}
    ~RollbackGuard() {
        if (_done) return;
        try {
            _transaction.rollback();
        } catch (const CvException& e) {
            trace("performImport", "Rollback failed: " + e.asString());
        } catch (...) {
            trace("performImport", "Rollback failed");
        }
    }
    RollbackGuard(const RollbackGuard&) = delete;
    RollbackGuard& operator=(const RollbackGuard&) = delete;
    void commit() {
        _transaction.commit();
        _done = true;
    }

  private:
    DSTransaction& _transaction;
    bool _done = false;
};

}  // namespace

struct CvEADDImportData::EquivalenceKind {
    const char* operation;
    const SmartPtr<CvXMLElement>& reply;
    int localEntity;  // the column of the local entity
    const char* procedure;
    const char* noun;  // "entity equivalences", in the log line of a refused batch
    const char* warning;
    // The columns of the call's STRING arguments after the version, and the failure text.
    std::vector<int> arguments;
    RWEString (*failure)(const RWEString& versionId, const RWEStringCollection& row);
};

CvEADDImportData::CvEADDImportData(const CvRemoteServerConnection& remote, std::ostream& stream)
    : server(remote), log(stream), remoteData(remote) {
    enter("CvEADDImportData");
}

CvEADDImportData::~CvEADDImportData() { enter("~CvEADDImportData"); }

void CvEADDImportData::traceAndLog(const char* operation, const RWEString& message) {
    trace(operation, message);
    CvTraceStatic::output(functionName(operation).data(), message.data(), log);
}

bool CvEADDImportData::inEntitySet(const RWEString& name) const {
    return entitySet.count(std::string(name.data(), name.length())) > 0;
}

void CvEADDImportData::queryRemoteServer(CvRemoteServerDSConnection& connection,
                                         bool withEquivalences) {
    enter("queryRemoteServer");
    remoteData.queryRemoteServer(connection, withEquivalences);
    queried = true;
}

RWEString CvEADDImportData::findReturnValue(CvXMLElement& reply, const RWEString& procedureName,
                                            bool mandatory) {
    bool sawNull = false;
    const RWOrdered args = reply.getNamedElements("DATASET.ARG");
    for (size_t i = 0; i < args.entries(); ++i) {
        const auto* element = dynamic_cast<const CvXMLElement*>(args[i]);
        if (!element || element->getAttribute("Name") != "ReturnValue") continue;
        if (element->getAttribute("Null") == "yes") {
            sawNull = true;
            continue;
        }
        return element->getAttribute("Value");
    }
    if (!mandatory) return RWEString();
    const RWEString message = procedureName + (sawNull ? " returned NULL" : " returned no data");
    trace("findReturnValue", message);
    throw CvException(message);
}

void CvEADDImportData::send(DSConnection& database, CvXMLQuery& query) {
    std::unique_ptr<CvXMLElement> reply(database.runQuery(&query.element()));
}

RWEString CvEADDImportData::call(DSConnection& database, CvXMLQuery& query,
                                 const RWEString& procedure, bool mandatory) {
    std::unique_ptr<CvXMLElement> reply(database.runQuery(&query.element()));
    if (!reply) {
        if (!mandatory) return RWEString();
        CvXMLElement none;
        return findReturnValue(none, procedure, mandatory);
    }
    return findReturnValue(*reply, procedure, mandatory);
}

void CvEADDImportData::performImport(DSConnection& database) {
    if (!queried) {
        const RWEString message = "Remote server query has not performed for " + server.name();
        trace("performImport", message);
        throw CvException(message);
    }
    DSQueryResult modules = view(remoteData.serverModule);
    DSQueryResult entities = view(remoteData.entities);
    DSQueryResult fields = view(remoteData.fieldDefs);
    RWEString serverTypeId;
    {
        DSTransaction transaction(database);
        RollbackGuard guard(transaction);
        serverTypeId = importServerType(database);
        importTechnology(database);
        importCommonEntities(database);
        importCommonFieldDefs(database);
        for (int i = 0; i < modules.entries(); ++i)
            importModuleInfo(database, serverTypeId, modules.row(i), entities, fields);
        guard.commit();
    }
    if (remoteData.entityEquivalences) {
        traceAndLog("performImport", "Importing equivalences");
        try {
            for (int i = 0; i < modules.entries(); ++i)
                importModuleEquivalences(database, serverTypeId, modules.row(i), entities);
        } catch (const CvException& e) {
            // The dictionary data stays committed; the server's import still fails.
            traceAndLog("performImport",
                        RWEString("Dictionary data committed, equivalences not imported: ") +
                            e.why());
            throw;
        }
    }
    if (restartClient) resultMessage = "Please restart client. " + resultMessage;
    resultMessage = "Dictionary import completed. " + resultMessage;
}

void CvEADDImportData::importModuleInfo(DSConnection& database, const RWEString& serverTypeId,
                                        const RWEStringCollection& moduleRow,
                                        DSQueryResult& entities, DSQueryResult& fields) {
    determineEntitySet(entities, column(moduleRow, 6));
    const RWEString moduleId = importModule(database, serverTypeId, moduleRow);
    const RWEString versionId = importModuleVersion(database, moduleId, moduleRow);
    const double hash = computeHash(entities, fields);
    RWEString instanceId;
    const bool changed = importModuleInstance(database, versionId, instanceId, hash);
    importModuleServerMap(database, instanceId);
    if (changed) {
        traceAndLog("importModuleInfo",
                    "Importing data for module: " + moduleId + "  version: " + versionId);
        importModuleEntities(database, entities, moduleId, versionId);
        importModuleFieldDefs(database, fields, moduleId, versionId, "R");
        restartClient = true;
    } else {
        traceAndLog("importModuleInfo", "Skipping import: Data has not changed for module: " +
                                            moduleId + "  version: " + versionId);
    }
    importFileTypes(database, versionId);
    entitySet.clear();
}

void CvEADDImportData::determineEntitySet(DSQueryResult& entities, const RWEString& root) {
    enter("determineEntitySet");
    int at = -1;
    for (int i = 0; i < entities.entries() && at < 0; ++i)
        if (column(entities.row(i), 1) == root) at = i;
    if (at < 0) {
        const RWEString message = "Unable to find module root entity in entity list: " + root;
        trace("determineEntitySet", message);
        throw CvException(message);
    }
    const auto name = [](const RWEString& s) { return std::string(s.data(), s.length()); };
    entitySet.insert(name(root));

    RWEString parent = column(entities.row(at), 2);
    for (int i = at - 1; i >= 0 && !parent.isNull(); --i) {
        const RWEStringCollection& row = entities.row(i);
        if (column(row, 1) == parent) {
            entitySet.insert(name(parent));
            parent = column(row, 2);
        }
    }
    if (!parent.isNull() && parent != "Root") {
        const RWEString message = "Unable to find parent entity in entity list: " + root;
        trace("determineEntitySet", message);
        throw CvException(message);
    }

    const int level = rwLeadingInt(column(entities.row(at), 0).data());
    for (int i = at + 1; i < entities.entries(); ++i) {
        const RWEStringCollection& row = entities.row(i);
        if (rwLeadingInt(column(row, 0).data()) > level && inEntitySet(column(row, 2)))
            entitySet.insert(name(column(row, 1)));
    }
}

double CvEADDImportData::computeHash(DSQueryResult& entities, DSQueryResult& fields) {
    std::vector<std::string> entityRows;
    for (int i = 0; i < entities.entries(); ++i)
        if (inEntitySet(column(entities.row(i), 1))) entityRows.push_back(digestRow(entities.row(i)));
    std::vector<std::string> fieldRows;
    for (int i = 0; i < fields.entries(); ++i)
        if (inEntitySet(column(fields.row(i), 0))) fieldRows.push_back(digestRow(fields.row(i)));
    std::sort(entityRows.begin(), entityRows.end());
    std::sort(fieldRows.begin(), fieldRows.end());
    // Record separator after each row, group separator between the two kinds.
    Fnv1a h;
    for (const std::string& row : entityRows) {
        h.add(row);
        h.add('\x1e');
    }
    h.add('\x1d');
    for (const std::string& row : fieldRows) {
        h.add(row);
        h.add('\x1e');
    }
    return static_cast<double>(h.value() >> 12);
}

bool CvEADDImportData::importModuleInstance(DSConnection& database, const RWEString& versionId,
                                            RWEString& instanceId, double hash) {
    enter("importModuleInstance");
    const RWEString hashText(hash, "%0.0f");
    CvXMLQuery query = newQuery();
    query.startProcedure("ea_dd.ea_find_module_instance");
    arg(query, CvXMLQuery::_INT, versionId);
    arg(query, CvXMLQuery::_FLOAT, hashText);
    query.endNode();
    instanceId = call(database, query, "ea_dd.ea_find_module_instance", false);
    if (!instanceId.isNull()) return false;
    query.reset();
    query.startProcedure("ea_dd.ea_find_module_instance");
    arg(query, CvXMLQuery::_INT, versionId);
    arg(query, CvXMLQuery::_FLOAT, hashText);
    arg(query, CvXMLQuery::_INT, "1");
    query.endNode();
    instanceId = call(database, query, "ea_dd.ea_find_module_instance", true);
    return true;
}

RWEString CvEADDImportData::importModule(DSConnection& database, const RWEString& serverTypeId,
                                         const RWEStringCollection& row) {
    enter("importModule");
    CvXMLQuery query = newQuery();
    query.startProcedure("ea_dd.ea_find_module");
    arg(query, CvXMLQuery::_STRING, column(row, 0));
    arg(query, CvXMLQuery::_INT, serverTypeId);
    arg(query, CvXMLQuery::_STRING, column(row, 1));
    arg(query, CvXMLQuery::_STRING, "N");
    arg(query, CvXMLQuery::_STRING, column(row, 2));
    arg(query, CvXMLQuery::_INT, "1");
    query.endNode();
    return call(database, query, "ea_dd.ea_find_module", true);
}

RWEString CvEADDImportData::importModuleVersion(DSConnection& database, const RWEString& moduleId,
                                                const RWEStringCollection& row) {
    enter("importModuleVersion");
    CvXMLQuery query = newQuery();
    query.startProcedure("ea_dd.ea_find_module_version");
    arg(query, CvXMLQuery::_INT, moduleId);
    arg(query, CvXMLQuery::_STRING, column(row, 3));
    arg(query, CvXMLQuery::_STRING, column(row, 4));
    arg(query, CvXMLQuery::_FLOAT, column(row, 5));
    arg(query, CvXMLQuery::_INT, "1");
    query.endNode();
    return call(database, query, "ea_dd.ea_find_module_version", true);
}

namespace {

// "delete from" the table, then the rows in bare bulk inserts of at most one RequestBatch
// each (a bulk insert takes three nodes a row), every column STRING and named as the remote
// answered it. Each batch but the last is sent as a request of its own on the caller's
// transaction, whose session table keeps the rows; the last stays in `query`, and the
// procedures follow it in the same request.
void tableLoad(DSConnection& database, CvXMLQuery& query, const char* table, DSQueryResult& rows,
               int columns, const std::vector<int>& which) {
    query.addSql(RWEString("delete from ") + table, RWEString::_nullString);
    size_t next = 0;
    for (;;) {
        BulkInsertGenerator generator(table, 0, "DB", "|", "%Y/%m/%d %H:%M:%S");
        for (int c = 0; c < columns; ++c) generator.addFieldDef(rows.columnName(c), "STRING");
        RequestBatch batch;
        while (next < which.size()) {
            const RWEString row = bulkRow(rows.row(which[next]), columns);
            if (!batch.takes(row.length())) break;
            ++next;
            batch.add(row.length());
            generator.addRow(row);
        }
        query.element().appendChild(generator.giveQuery().release());
        if (next >= which.size()) return;
        std::unique_ptr<CvXMLElement> reply(database.runQuery(&query.element()));
        query.reset();
    }
}

// About the length of a procedure call with these STRING arguments as sent text, for its
// batch's byte bound.
size_t callBytes(const RWEStringCollection& row, const std::vector<int>& columns) {
    size_t bytes = 64;
    for (int c : columns) bytes += 32 + column(row, c).length();
    return bytes;
}

}  // namespace

void CvEADDImportData::importModuleEntities(DSConnection& database, DSQueryResult& entities,
                                            const RWEString& moduleId,
                                            const RWEString& versionId) {
    enter("importModuleEntities");
    std::vector<int> which;
    for (int i = 0; i < entities.entries(); ++i)
        if (inEntitySet(column(entities.row(i), 1))) which.push_back(i);
    CvXMLQuery query = newQuery();
    tableLoad(database, query, "TMP_ENTITY_INFO", entities, 10, which);
    for (const char* procedure : {"ea_populate_entitydata", "ea_populate_entitycontext"}) {
        query.startProcedure(procedure);
        arg(query, CvXMLQuery::_INT, moduleId);
        arg(query, CvXMLQuery::_INT, versionId);
        query.endNode();
    }
    query.startProcedure("ea_dd.ea_add_entity_eqv");
    arg(query, CvXMLQuery::_INT, versionId);
    arg(query, CvXMLQuery::_STRING, "System");
    arg(query, CvXMLQuery::_STRING, "System");
    query.endNode();
    send(database, query);
}

void CvEADDImportData::importModuleFieldDefs(DSConnection& database, DSQueryResult& rows,
                                             const RWEString& moduleId,
                                             const RWEString& versionId, const RWEString& mode) {
    enter("importModuleFieldDefs");
    const bool common = mode == "M";
    std::vector<int> which;
    for (int i = 0; i < rows.entries(); ++i)
        if (common || inEntitySet(column(rows.row(i), 0))) which.push_back(i);
    if (which.empty()) {
        trace("importModuleFieldDefs",
              "No fields found for module/ver: " + moduleId + ":" + versionId);
        return;
    }
    CvXMLQuery query = newQuery();
    tableLoad(database, query, "TMP_ENTYFIELD_INFO", rows, common ? 10 : 13, which);
    query.startProcedure("ea_populate_entyfield");
    arg(query, CvXMLQuery::_INT, moduleId);
    arg(query, CvXMLQuery::_INT, versionId);
    arg(query, CvXMLQuery::_STRING, mode);
    query.endNode();
    send(database, query);
}

RWEString CvEADDImportData::importServerType(DSConnection& database) {
    enter("importServerType");
    CvXMLQuery query = newQuery();
    query.startProcedure("ea_dd.ea_find_servertype");
    arg(query, CvXMLQuery::_STRING, remoteData.serverType);
    arg(query, CvXMLQuery::_STRING, remoteData.modular);
    arg(query, CvXMLQuery::_INT, "1");
    query.endNode();
    return call(database, query, "ea_dd.ea_find_servertype", true);
}

void CvEADDImportData::importTechnology(DSConnection& database) {
    enter("importTechnology");
    DSQueryResult rows = view(remoteData.technology);
    CvXMLQuery query = newQuery();
    for (int i = 0; i < rows.entries(); ++i) {
        const RWEStringCollection& row = rows.row(i);
        query.startProcedure("ea_dd.find_tech_type");
        arg(query, CvXMLQuery::_STRING, column(row, 1));
        arg(query, CvXMLQuery::_STRING, column(row, 0));
        arg(query, CvXMLQuery::_STRING, column(row, 2));
        arg(query, CvXMLQuery::_INT, "1");
        query.endNode();
    }
    send(database, query);
}

void CvEADDImportData::importCommonEntities(DSConnection& database) {
    if (!remoteData.entityEquivalences) return;
    enter("importCommonEntities");
    DSQueryResult rows = view(remoteData.entityEquivalences);
    // In batches on the import's transaction, in the rows' order (parents before children).
    const std::vector<int> arguments{1, 2};
    for (int next = 0; next < rows.entries();) {
        CvXMLQuery query = newQuery();
        RequestBatch batch;
        for (; next < rows.entries() && batch.takes(callBytes(rows.row(next), arguments)); ++next) {
            const RWEStringCollection& row = rows.row(next);
            query.startProcedure("ea_client.add_common_entity_by_name");
            for (int c : arguments) arg(query, CvXMLQuery::_STRING, column(row, c));
            query.endNode();
            batch.add(callBytes(row, arguments));
        }
        send(database, query);
    }
}

void CvEADDImportData::importCommonFieldDefs(DSConnection& database) {
    if (!remoteData.fieldEquivalences) return;
    enter("importCommonFieldDefs");
    CvXMLQuery moduleQuery = newQuery();
    moduleQuery.startProcedure("ea_dd.ea_find_common_moduleId");
    moduleQuery.endNode();
    CvXMLQuery versionQuery = newQuery();
    versionQuery.startProcedure("ea_dd.ea_find_common_versionId");
    versionQuery.endNode();
    std::unique_ptr<CvXMLElement> moduleReply(database.runQuery(&moduleQuery.element()));
    std::unique_ptr<CvXMLElement> versionReply(database.runQuery(&versionQuery.element()));
    DSQueryResult rows = view(remoteData.fieldEquivalences);
    CvXMLElement none;
    const RWEString moduleId = findReturnValue(moduleReply ? *moduleReply : none,
                                               "ea_dd.ea_find_common_moduleId", true);
    const RWEString versionId = findReturnValue(versionReply ? *versionReply : none,
                                                "ea_dd.ea_find_common_versionId", true);
    importModuleFieldDefs(database, rows, moduleId, versionId, "M");
}

void CvEADDImportData::importModuleServerMap(DSConnection& database,
                                             const RWEString& instanceId) {
    enter("importModuleServerMap");
    CvXMLQuery query = newQuery();
    query.startProcedure("ea_dd.ea_update_server_map");
    arg(query, CvXMLQuery::_INT, server.id());
    arg(query, CvXMLQuery::_INT, instanceId);
    query.endNode();
    send(database, query);
}

void CvEADDImportData::importFileTypes(DSConnection& database, const RWEString& versionId) {
    if (!remoteData.fileTypes) return;
    enter("importFileTypes");
    DSQueryResult rows = view(remoteData.fileTypes);
    CvXMLQuery query = newQuery();
    for (int i = 0; i < rows.entries(); ++i) {
        const RWEStringCollection& row = rows.row(i);
        query.startProcedure("ea_dd.populate_filecontrol");
        arg(query, CvXMLQuery::_STRING, versionId);
        arg(query, CvXMLQuery::_STRING, column(row, 5));
        arg(query, CvXMLQuery::_STRING, column(row, 1));
        arg(query, CvXMLQuery::_STRING, column(row, 2));
        arg(query, CvXMLQuery::_INT,
            RWEString(rwLeadingInt(column(row, 3).data()), RWEString::formatInt));
        arg(query, CvXMLQuery::_STRING, column(row, 4));
        arg(query, CvXMLQuery::_STRING, column(row, 7));
        arg(query, CvXMLQuery::_STRING, column(row, 8));
        query.endNode();
    }
    send(database, query);
}

void CvEADDImportData::importModuleEquivalences(DSConnection& database,
                                                const RWEString& serverTypeId,
                                                const RWEStringCollection& moduleRow,
                                                DSQueryResult& entities) {
    determineEntitySet(entities, column(moduleRow, 6));
    const RWEString moduleId = importModule(database, serverTypeId, moduleRow);
    const RWEString versionId = importModuleVersion(database, moduleId, moduleRow);
    importModuleEntityEquivalences(database, versionId);
    importModuleFieldEquivalences(database, versionId);
    entitySet.clear();
}

void CvEADDImportData::importModuleEntityEquivalences(DSConnection& database,
                                                      const RWEString& versionId) {
    const EquivalenceKind kind{
        "importModuleEntityEquivalences", remoteData.entityEquivalences, 3,
        "ea_dd.ea_add_entity_eqv", "entity equivalences",
        "Warning: One or more entity equivalences could not be added. See log file",
        {1, 3},
        [](const RWEString& version, const RWEStringCollection& row) -> RWEString {
            return "Unable to set entity equivalence. Version: " + version + "  Common: " +
                   column(row, 1) + "  Remote: " + column(row, 3);
        }};
    importEquivalences(database, versionId, kind);
}

void CvEADDImportData::importModuleFieldEquivalences(DSConnection& database,
                                                     const RWEString& versionId) {
    const EquivalenceKind kind{
        "importModuleFieldEquivalences", remoteData.fieldEquivalences, 10,
        "ea_dd.ea_add_field_eqv", "field equivalences",
        "Warning: One or more field equivalences could not be added. See log file",
        {0, 1, 10, 11},
        [](const RWEString& version, const RWEStringCollection& row) -> RWEString {
            return "Unable to set field equivalence. Version: " + version + "  Common: " +
                   column(row, 0) + "," + column(row, 1) + "  Remote: " + column(row, 10) +
                   "," + column(row, 11);
        }};
    importEquivalences(database, versionId, kind);
}

void CvEADDImportData::importEquivalences(DSConnection& database, const RWEString& versionId,
                                          const EquivalenceKind& kind) {
    if (!kind.reply) return;
    enter(kind.operation);
    DSQueryResult rows = view(kind.reply);
    std::vector<int> which;
    for (int i = 0; i < rows.entries(); ++i)
        if (inEntitySet(column(rows.row(i), kind.localEntity))) which.push_back(i);
    CvXMLQuery query = newQuery();
    const auto addCall = [&](int i) {
        query.startProcedure(kind.procedure);
        arg(query, CvXMLQuery::_INT, versionId);
        for (int c : kind.arguments) arg(query, CvXMLQuery::_STRING, column(rows.row(i), c));
        query.endNode();
    };
    // Each batch is one transaction inside its request: a refused batch leaves none of its
    // calls applied, and its calls are tried one by one. Only a call that fails alone
    // counts as an equivalence that could not be added.
    for (size_t next = 0; next < which.size();) {
        const size_t first = next;
        RequestBatch batch;
        query.reset();
        query.startTransaction();
        for (; next < which.size() && batch.takes(callBytes(rows.row(which[next]), kind.arguments)); ++next) {
            addCall(which[next]);
            batch.add(callBytes(rows.row(which[next]), kind.arguments));
        }
        query.endTransaction();
        try {
            send(database, query);
            continue;
        } catch (const CvException& e) {
            traceAndLog(kind.operation, "Unable to add a batch of " +
                                            RWEString(static_cast<int>(next - first)) + " " +
                                            kind.noun + ", each is tried alone:\n" +
                                            e.asString());
        }
        for (size_t k = first; k < next; ++k) {
            query.reset();
            query.startTransaction();
            addCall(which[k]);
            query.endTransaction();
            try {
                send(database, query);
            } catch (const CvException& e) {
                if (resultMessage.isNull()) resultMessage = kind.warning;
                traceAndLog(kind.operation,
                            kind.failure(versionId, rows.row(which[k])) + "\n" + e.asString());
            }
        }
    }
}
