#include "statusinfo/queryinformers.h"

#include <mutex>

#include "domtree/xmlelement.h"
#include "informertrace.h"
#include "kitext/exception.h"
#include "paramsets/parameter.h"
#include "paramsets/parameterlist.h"

namespace {

// The common members of every query informer and the controller parameter each shows
// (none for QueryName, the controller's name).
const struct {
    const char* member;
    const char* parameter;
} kCommonMembers[] = {
    {"QueryName", nullptr},
    {"QueryNoCache", "QueryNoCache"},
    {"QueryForceRerun", "QueryForceRerun"},
    {"QueryLockInCache", "QueryLockInCache"},
    {"QueryExecOnStartup", "QueryExecuteOnStartup"},
    {"QueryDataSeparator", "DataSeparator"},
    {"QuerySubstParams", "SubstituteParameters"},
};

}  // namespace

// ---- QueryInformer

QueryInformer::QueryInformer(const QueryControllerSource& controller)
    : ConfigInformer(controller.getName()), _controller(controller) {
    QueryInformer::buildModelSchema();
}

void QueryInformer::buildModelSchema() {
    for (const auto& m : kCommonMembers) addDataMember(m.member, DataSetClass::STRING);
}

int QueryInformer::generateData(InformerContext& context, DataSetClass& cls) {
    statusinfo::trace("QueryInformer::generateData(..)", getPackageIdentifier().data());
    return generateSingleRow(context, cls, [this](const RWEString& m) { return getQueryData(m); });
}

RWEString QueryInformer::getQueryData(const RWEString& member) const {
    for (const auto& m : kCommonMembers) {
        if (member != m.member) continue;
        if (!m.parameter) return getQueryName();
        RWEString value;
        getParamValue(m.parameter, value);
        return value;
    }
    return RWEString();
}

// ---- SystemQueryInformer

SystemQueryInformer::SystemQueryInformer(const QueryControllerSource& controller)
    : QueryInformer(controller) {
    SystemQueryInformer::buildModelSchema();
}

void SystemQueryInformer::buildModelSchema() {
    addDataMember("ExecutionTimeout", DataSetClass::STRING);
}

RWEString SystemQueryInformer::getQueryData(const RWEString& member) const {
    if (member == "ExecutionTimeout") {
        RWEString value;
        getParamValue("QueryTimeout", value);
        return value;
    }
    return QueryInformer::getQueryData(member);
}

// ---- DbQueryInformer

DbQueryInformer::DbQueryInformer(const DbControllerSource& controller)
    : QueryInformer(controller), _db(controller) {
    DbQueryInformer::buildModelSchema();
}

void DbQueryInformer::buildModelSchema() {
    addDataMember("DbInstance", DataSetClass::STRING);
    addDataMember("DbUser", DataSetClass::STRING);
}

RWEString DbQueryInformer::getQueryData(const RWEString& member) const {
    if (member == "DbInstance") return _db.getDatabase();
    if (member == "DbUser") return _db.getUser();
    return QueryInformer::getQueryData(member);
}

// ---- GatewayQueryInformer

GatewayQueryInformer::GatewayQueryInformer(const GatewayControllerSource& controller)
    : QueryInformer(controller), _gateway(controller) {
    GatewayQueryInformer::buildModelSchema();
}

void GatewayQueryInformer::buildModelSchema() {
    addDataMember("GatewayDef", DataSetClass::STRING);
}

RWEString GatewayQueryInformer::getQueryData(const RWEString& member) const {
    if (member == "GatewayDef") return _gateway.getGatewayDefinitionFile();
    return QueryInformer::getQueryData(member);
}

// ---- TraceInformer

TraceInformer::TraceInformer(const RWEString& name) : ConfigInformer(name) {
    TraceInformer::buildModelSchema();
}

void TraceInformer::buildModelSchema() {
    statusinfo::trace("TraceInformer::buildModelSchema()");
    // The list belongs to the current set: read it under the settings lock.
    std::lock_guard<std::recursive_mutex> lock(_globalSettingsMutex);
    const ParameterList* list = getGlobalParamList();
    if (!list) return;
    for (int i = 0; i < list->parameterCount(); ++i) {
        const Parameter* p = list->parameter(i);
        addDataMember(p->name(), p->typeName());
    }
}

int TraceInformer::generateData(InformerContext& context, DataSetClass& cls) {
    statusinfo::trace("TraceInformer::generateData(..)");
    updateData(context);
    return generateSingleRow(context, cls, [this](const RWEString& m) { return getTraceData(m); });
}

int TraceInformer::updateData(InformerContext& context) {
    statusinfo::trace("TraceInformer::updateData(..)");
    const CvXMLElement& request = context.getRequest();
    // Any change needs the request's permission; refused, nothing is set.
    if (!context.mayChangeSettings()) {
        int index = 0;
        while (const CvXMLElement* member = request.getElement(index, "DATAMEMBER"))
            if (member->getAttributeNode("Value"))
                throw CvException("Not authorized to change trace settings");
    }
    // One lock over all of them, so that the Values of one request apply together.
    std::lock_guard<std::recursive_mutex> lock(_globalSettingsMutex);
    int index = 0;
    while (const CvXMLElement* member = request.getElement(index, "DATAMEMBER"))
        if (member->getAttributeNode("Value"))
            setDataMemberValue(member->getAttribute("Name"), member->getAttribute("Value"));
    return 0;
}

int TraceInformer::setDataMemberValue(const RWEString& member, const RWEString& value) {
    statusinfo::trace("TraceInformer::setDataMemberValue(..)", member.data());
    return setParamValue(member, value);
}

RWEString TraceInformer::getTraceData(const RWEString& member) const {
    RWEString value;
    getParamValue(member, value);
    return value;
}
