// Single instances for the report objects: ancestors in the report context, names and
// labels from the configuration data server's gateway map, local keys, scenario membership,
// entity ids and loader sources. What is found is cached for the process; a map miss is
// asked again.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "kit/leadingnumber.h"
#include "cfgreportprog/configenv.h"
#include "configstatements.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"

namespace {

RWEString decimal(int n) { return RWEString(std::to_string(n)); }

// The ancestors of an instance in one context, the instance first; UNION ends a cycle.
const char* const ANCESTOR_WALK =
    "with recursive walk (instance_id, entity_id, localkey, parentinstance_id) as ("
    " select instance_id, entity_id, localkey, parentinstance_id from cvn_instance_context"
    " where instance_id = :1 and context_id = :2"
    " union"
    " select c.instance_id, c.entity_id, c.localkey, c.parentinstance_id"
    " from cvn_instance_context c, walk w where c.instance_id = w.parentinstance_id and c.context_id = :3)"
    " select distinct instance_id, entity_id, localkey from walk";

// Once a run per server: a look-up that the instance names and labels need failed; the
// report goes on without them and the run's output says which server, as given.
void warnNamesMissing(bool& warned, const char* lookup, const RWEString& server, const char* missing) {
    if (warned) return;
    warned = true;
    std::cout << "Warning: " << lookup << " \"" << server << "\" failed: " << missing << " from the report."
              << std::endl;
}

CvXMLElement* appendMember(CvXMLElement& parent, const char* name) {
    CvXMLElement* member = parent.appendElement("DATAMEMBER");
    member->setAttribute("Name", name, 0);
    return member;
}

}  // namespace

RWEString HarnexConfigEnv::getEntityId(RWEString entity) { return _contextManager.getEntityId(entity); }

PREntityInstance* HarnexConfigEnv::getEntityInstance(int instanceId, RWEString entity) {
    const RWEString entityId = _contextManager.getEntityId(entity);
    const RWCollectableInt entityKey(rwLeadingInt(entityId.data()));
    const RWCollectableInt startKey(instanceId);
    if (auto* walked = static_cast<RWHashDictionary*>(_ancestorCache.findValue(&startKey)))
        return entityId.length() ? static_cast<PREntityInstance*>(walked->findValue(&entityKey)) : nullptr;

    auto* walked = new RWHashDictionary;
    _ancestorCache.insertKeyAndValue(new RWCollectableInt(instanceId), walked);
    PREntityInstance* answer = nullptr;
    try {
        SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
            query(), ANCESTOR_WALK,
            {{CvXMLQuery::_INT, decimal(instanceId)}, {CvXMLQuery::_INT, _contextId}, {CvXMLQuery::_INT, _contextId}});
        if (cvDevelopmentSet()) cfgreport::showReply(reply.get());
        for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 3)) {
            const RWEString id(row(0)), rowEntity(row(1)), localKey(row(2));
            PREntityInstance* held = cfgreport::cacheInstance(
                *walked, rwLeadingInt(rowEntity.data()), std::make_unique<PREntityInstance>(id, rowEntity, "", localKey, ""));
            if (entityId.length() && rowEntity == entityId) answer = held;
        }
    } catch (const CvException& e) {
        std::cout << "Exception caught while walking up the cvn_instance_context table: " << e.why() << "("
                  << e.context() << ").\n"
                  << std::endl;
        throw;
    }
    return answer;
}

int HarnexConfigEnv::inScenario(int, RWEString entity) {
    SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
        query(),
        "select r.instance_id from rg_scenario r, cvn_entity e"
        " where r.entity_id = e.entity_id and e.entity_name = :1 and r.task_id = :2",
        {{CvXMLQuery::_STRING, entity}, {CvXMLQuery::_INT, decimal(_taskId)}});
    return cfgreport::rowsOf(reply.get(), 1).empty() ? 0 : 1;
}

RWEString HarnexConfigEnv::instanceName(int instanceId) { return instanceMapName(instanceId); }
RWEString HarnexConfigEnv::instanceLabel(int instanceId) { return instanceMapLabel(instanceId); }

RWEString HarnexConfigEnv::instanceMapName(int instanceId) {
    RWEString answer;
    try {
        if (PREntityInstance* instance = instanceMap(instanceId)) {
            answer = instance->name();
            if (answer.length() == 0) answer = instance->localKey();
            if (answer.length() == 0) {
                answer = "Not in scenario.";
                std::cout << "WARNING: Instance with id " << instanceId << " is not in the scenario context."
                          << std::endl;
            }
        }
    } catch (const CvException&) {
        // The name stays what it was; a report prints it as it is.
    }
    return answer;
}

RWEString HarnexConfigEnv::instanceMapLabel(int instanceId) {
    RWEString answer;
    try {
        if (PREntityInstance* instance = instanceMap(instanceId)) answer = instance->label();
    } catch (const CvException&) {
    }
    return answer;
}

PREntityInstance* HarnexConfigEnv::instanceMap(int instanceId) {
    if (_entityTypes.entries() == 0) {
        // Asked once a run: after a failure every look-up fails alike, without asking again.
        if (_entityTypesFailure) throw CvException(*_entityTypesFailure);
        try {
            getEntityInfo();
        } catch (const CvException& e) {
            _entityTypesFailure = std::make_unique<CvException>(e);
            warnNamesMissing(_scenarioServerWarned, "the entity type query to the scenario data server (-sds)",
                             _scenarioDataServer, "instance names and labels are missing");
            throw;
        }
    }
    const RWCollectableInt key(instanceId);
    if (auto* held = static_cast<PREntityInstance*>(_instanceMapCache.findValue(&key))) return held;

    RWEString entityId, entityName;
    {
        SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
            query(),
            "select s.entity_id, e.entity_name from cvn_instance_context s, cvn_entity e"
            " where s.entity_id = e.entity_id and s.instance_id = :instId and s.context_id = :contId",
            {{CvXMLQuery::_INT, decimal(instanceId)}, {CvXMLQuery::_STRING, _contextId}});
        if (cvDevelopmentSet()) cfgreport::showReply(reply.get());
        for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 2, true)) {
            entityId = row(0);
            entityName = row(1);
        }
    }
    if (entityName.isNull()) {
        // An instance placed in another context only (a scenario context): its own row names
        // its entity, so the map is still asked for the right one.
        SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
            query(),
            "select s.entity_id, e.entity_name from cvn_instance_context s, cvn_entity e"
            " where s.entity_id = e.entity_id and s.instance_id = :instId",
            {{CvXMLQuery::_INT, decimal(instanceId)}});
        for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 2, true)) {
            entityId = row(0);
            entityName = row(1);
        }
    }
    const RWEString text = getInstanceMapQuery(entityName, decimal(instanceId));
    SmartPtr<CvXMLElement> answer;
    try {
        DSConnection connection(_configDataServer, _dsTimeout, *this, _keepConnection);
        answer = connection.runQuery(text);
    } catch (const CvException& e) {
        std::cout << "Exception: Gateway instance map query failed.\n" << e.why() << std::endl;
        warnNamesMissing(_configServerWarned, "the instance map query to the configuration data server (-cds)",
                         _configDataServer, "instance names and labels from it are missing");
        return nullptr;
    }
    if (!answer.get()) return nullptr;
    decodeInstanceMap(answer.get(), entityName, entityId);
    return static_cast<PREntityInstance*>(_instanceMapCache.findValue(&key));
}

void HarnexConfigEnv::decodeInstanceMap(const CvXMLElement* answer, const RWEString& entityName,
                                         const RWEString& entityId) {
    if (!answer) return;
    char separator = '|';
    if (const CvXMLElement* dataSet = answer->getNamedElement("DATASET")) {
        const RWEString given = dataSet->getAttribute("Separator");
        if (given.length()) separator = given[0];
    }
    const RWOrdered objects = answer->getNamedElements("DATASET.DATA.OBJECT");
    for (RWCollectable* c : objects.items()) {
        const auto* object = static_cast<const CvXMLElement*>(c);
        if (object->getAttribute("Class") != entityName || !object->getCharacterData()) continue;
        Tokenizer fields(object->getCharacterDataString(), 0);
        const RWEString id = fields.next(separator);
        const RWEString name = fields.next(separator);
        const RWEString label = fields.next(separator);
        const RWEString localId = fields.next(separator);
        auto instance = std::make_unique<PREntityInstance>(id, entityId, "", localId, "");
        instance->setName(name);
        instance->setLabel(label);
        cfgreport::cacheInstance(_instanceMapCache, rwLeadingInt(id.data()), std::move(instance));
    }
}

// Built as elements and written by the XML writer, so that a quote or "]]>" in an entity
// name or expression stays data.
RWEString HarnexConfigEnv::getInstanceMapQuery(RWEString entity, RWEString instanceId) {
    bool first = false;
    {
        const RWCollectableString probe(entity);
        if (!_mappedEntities.find(&probe)) {
            _mappedEntities.insert(new RWCollectableString(entity));
            first = true;
        }
    }
    RWEString nameExpression("Name"), labelExpression("Label");
    if (const EntityTypeInfo* type = entityType(entity)) {
        nameExpression = type->resolvedNameExpression();
        labelExpression = type->resolvedLabelExpression();
    }
    RWOrdered instances;
    getInScenarioInstances(entity, instances);
    RWEString ids;
    if (first)
        for (RWCollectable* c : instances.items()) ids += static_cast<PREntityInstance*>(c)->id() + "|";
    instances.clearAndDestroy();
    ids += instanceId;

    CvXMLElement queryElement(nullptr, "QUERY");
    queryElement.setAttribute("Type", "GATEWAY", 0);
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"GATEWAY.SpecialMembers", "1"},
                                      std::pair<const char*, const char*>{"GATEWAY.DataSeparator", "|"}}) {
        CvXMLElement* set = queryElement.appendElement("SET_VALUE");
        set->setAttribute("Name", name, 0);
        set->setAttribute("Value", value, 0);
    }
    CvXMLElement* classElement = queryElement.appendElement("CLASS");
    classElement->setAttribute("Name", entity, 0);
    classElement->appendElement("FILTER")->appendCharacterData("inTokenizedString(Id, \"" + ids + "\",\"|\")");
    classElement->appendElement("ID");
    appendMember(*classElement, "Id");
    appendMember(*classElement, "Name")->appendCharacterData(nameExpression);
    appendMember(*classElement, "TheLabel")->appendCharacterData(labelExpression);
    appendMember(*classElement, "LocalId");
    return CvXMLio::writeToString(&queryElement, CvXMLio::XMLCompact);
}

RWEString HarnexConfigEnv::instanceLocalId(int instanceId) {
    const RWEString localKey = getInstanceLocalId(instanceId)->localKey();
    if (localKey.length() == 0)
        throw CvException(("Unable to get localId for instance = " + std::to_string(instanceId)).c_str());
    return localKey;
}

PREntityInstance* HarnexConfigEnv::getInstanceLocalId(int instanceId) {
    const RWCollectableInt key(instanceId);
    if (auto* held = static_cast<PREntityInstance*>(_scenarioInstanceCache.findValue(&key))) return held;
    SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
        query(),
        "select s.entity_id, e.entity_name, s.localkey from cvn_instance_context s, cvn_entity e"
        " where s.entity_id = e.entity_id and s.instance_id = :instId and s.context_id = :contId",
        {{CvXMLQuery::_INT, decimal(instanceId)}, {CvXMLQuery::_STRING, _contextId}});
    if (cvDevelopmentSet()) cfgreport::showReply(reply.get());
    RWEString entityId, localKey;
    for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 3, true)) {
        entityId = row(0);
        localKey = row(2);
    }
    return cfgreport::cacheInstance(_scenarioInstanceCache, instanceId,
                                    std::make_unique<PREntityInstance>(decimal(instanceId), entityId, "", localKey, ""));
}

int HarnexConfigEnv::getDataSourceIndex(RWEString sourceName) {
    SmartPtr<CvXMLElement> reply = cfgreport::runStatement(
        query(), "select LOADERSOURCE_ID from cvd_loader_source where LOADERSOURCE_NAME = :1",
        {{CvXMLQuery::_STRING, sourceName}});
    if (cvDevelopmentSet()) cfgreport::showReply(reply.get());
    int index = 0;
    for (const RWEStringCollection& row : cfgreport::rowsOf(reply.get(), 1, true)) index = rwLeadingInt(row(0).data());
    std::cout << "dataSourceIndex: " << index << std::endl;
    return index;
}
