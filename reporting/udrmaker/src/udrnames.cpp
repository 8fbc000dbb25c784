// The instance names of a user-defined report: the entity work table, the data server's
// names of the scenario entities' instances and the lookup while rows are written.
#include <memory>
#include <unordered_set>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbexception.h"
#include "dbext/hierarchysqltable.h"
#include "dictmodel/entity.h"
#include "domtree/xmlio.h"
#include "gwmodel/gateway.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportcore/instancenamereader.h"
#include "reportcore/reportnamefinder.h"
#include "sysutil/loguser.h"
#include "trafficstore/bulkload.h"
#include "trafficstore/instancegateway.h"
#include "udrmaker/udrhierarchymanager.h"

namespace {

// The request's header: special members and "|" between values.
std::unique_ptr<CvXMLElement> gatewayRequest() {
    auto query = std::make_unique<CvXMLElement>(nullptr, "QUERY");
    query->setAttribute("Type", "GATEWAY", 1);
    CvXMLElement* special = query->appendElement("SET_VALUE");
    special->setAttribute("Name", "GATEWAY.SpecialMembers", 1);
    special->setAttribute("Value", "1", 1);
    CvXMLElement* separator = query->appendElement("SET_VALUE");
    separator->setAttribute("Name", "GATEWAY.DataSeparator", 1);
    separator->setAttribute("Value", "|", 1);
    return query;
}

// One class: its id, "Id" and "ReportName" computed by the expression. Built as elements,
// so the writer escapes the name and splits a "]]>" of the expression.
void addNameClass(CvXMLElement& query, const RWEString& name, const RWEString& expression) {
    CvXMLElement* cls = query.appendElement("CLASS");
    cls->setAttribute("Name", name, 1);
    cls->appendElement("ID");
    cls->appendElement("DATAMEMBER")->setAttribute("Name", "Id", 1);
    CvXMLElement* reportName = cls->appendElement("DATAMEMBER");
    reportName->setAttribute("Name", "ReportName", 1);
    reportName->appendCharacterData(expression);
}

}  // namespace

void UDRHierarchyManager::populateEntityTempTable(RWDBConnection connection) {
    // The session's temporaries exist once rg_common.initialize() ran; a list left by an
    // earlier report on this pooled connection would widen the task's instances.
    for (const char* sql : {"SELECT rg_common.initialize()", "TRUNCATE cvda_entitylist_tmp"}) {
        RWDBResult result = connection.executeSql(sql);
        if (!result.isValid()) throw CvDBException(result.status(), "UDRHierarchyManager::populateEntityTempTable");
    }
    BulkLoadInteger loader("cvda_entitylist_tmp", "entity_id", connection, 32);
    const PRContextManagerHandle handle = getHandle();
    std::unordered_set<std::string> loaded;
    for (HierarchySQLTable* t : _usedTables) {
        RWEString key;
        if (!scenarioEntityOf(*handle.getBody(), t->alias(), key)) continue;
        if (!loaded.insert(key.str()).second) continue;
        loader.addValue(rwLeadingInt(key.data()));
        log("Add Entity Id: " + key + "\n");
    }
    loader.flush();
}

RWEString UDRHierarchyManager::instanceNameRequest(int ecp) {
    const PRContextManagerHandle handle = getHandle();
    PRContextManager& dictionary = *handle.getBody();
    std::unique_ptr<CvXMLElement> query = gatewayRequest();
    if (ecp) {
        const PREntity* e = dictionary.findEntityById(dictionary.getEntityId("ECP"));
        if (!e) throw CvException("ECP entity not exist.");
        const RWEString expr = e->reportNameExpr().isNull() ? RWEString("LocalId") : e->reportNameExpr();
        addNameClass(*query, e->name(), expr);
        log("Fetching instance names for " + e->name() + " using expression \"" + e->reportNameExpr() + "\"\n");
        return CvXMLio::writeToString(query.get());
    }
    std::unordered_set<std::string> handled;
    for (HierarchySQLTable* t : _usedTables) {
        RWEString key;
        const PREntity* e = scenarioEntityOf(dictionary, t->alias(), key);
        if (!e) continue;
        RWEString ent = entityForTable(t->alias());
        if (!e->baseEntityId().isNull()) {
            ent = e->baseEntityId();
            e = dictionary.findEntityById(ent);
            if (!e) {
                log("Skipping " + t->alias() + ": its base entity " + ent + " is not in the dictionary\n");
                continue;
            }
        }
        if (!handled.insert(ent.str()).second) continue;
        const RWEString expr = "isNull(Name) ? " + e->defaultNameExpr() + " : Name";
        addNameClass(*query, e->name(), expr);
        log("Fetching instance names for " + e->name() + " using expression \"" + expr + "\"\n");
    }
    return CvXMLio::writeToString(query.get());
}

void UDRHierarchyManager::fetchNames(DSConnection& ds, const RWEString& request) {
    CvPackage* package = _instanceGateway ? _instanceGateway->gateway().findPackage("Instance") : nullptr;
    if (!package) throw CvException("No Instance package found.");
    const RWEString answer = ds.runQueryString(request);
    // The reader raises an ERROR answer (its Message) as it meets it.
    InstanceNameReader reader(package);
    XMLResponse response(&reader);
    response.parse(answer, FlatXMLResponse::START);
}

void UDRHierarchyManager::updateInstanceNames(DSConnection& ds) { fetchNames(ds, instanceNameRequest(0)); }

void UDRHierarchyManager::updateECPInstanceNames(DSConnection& ds) { fetchNames(ds, instanceNameRequest(1)); }

void UDRHierarchyManager::buildIdNameMap(const RWEString& reportId, const RWEString& sid, const RWEString& user,
                                         const RWEString& password, DSConnection& ds, int ecp) {
    const DbConnectionDef login(sid, user, password);
    _nameFinder.reset();
    _instanceGateway.reset();
    _instanceGateway = std::make_unique<CvInstanceGateway>(rwLeadingInt(reportId.data()), login);
    _instanceGateway->configure();
    _instanceGateway->load();
    RWEString top;
    if (ecp) {
        updateECPInstanceNames(ds);
        const PRContextManagerHandle handle = getHandle();
        top = handle.getBody()->getEntityId("ECP");
    } else {
        updateInstanceNames(ds);
        top = entityForTable(findRoot(_usedTables)->alias());
    }
    if (top.isNull())
        throw CvException("UDRHierarchyManager::buildIdNameMap(...): internal error - not top table found");
    _nameFinder = std::make_unique<ReportNameFinder>(_instanceGateway->gateway(), nullptr, rwLeadingInt(top.data()),
                                                     RWEString(" "));
}

RWEString UDRHierarchyManager::findName(const RWEString& id) {
    if (!_nameFinder) throw CvException("No report name finder defined.");
    return _nameFinder->findInstanceName(rwLeadingInt(id.data()));
}
