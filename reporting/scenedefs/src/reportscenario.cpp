#include "scenedefs/reportscenario.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kit/leadingnumber.h"

namespace {

// The entity context that is itself marked as a scenario entity.
bool marked(const PREntityContext* ctx) { return ctx && ctx->firstScenarioEntity() == ctx; }

}  // namespace

ReportScenarioDef::ReportScenarioDef(const ScenarioHandle& scenario, EntityManager& entityManager)
    : _scenarioHandle(scenario), _entityManager(entityManager) {}

ReportScenarioDef::~ReportScenarioDef() = default;

ReportScenarioEntity* ReportScenarioDef::scenarioEntity(const RWEString& entityId) const {
    Scenario* s = scenario();
    return s ? s->scenarioEntity(_entityManager.contextManager().getEntityName(entityId)) : nullptr;
}

ReportScenarioEntity* ReportScenarioDef::addScenarioEntity(const RWEString& entityId) {
    Scenario* s = scenario();
    return s ? s->addScenarioEntity(_entityManager.contextManager().getEntityName(entityId)) : nullptr;
}

int ReportScenarioDef::isScenarioEntity(const RWEString& entityId) const {
    return marked(_entityManager.entityFromId(entityId)) ? 1 : 0;
}

ReportScenarioEntity* ReportScenarioDef::nearestParent(const RWEString& entityId) const {
    const PREntityContext* ctx = _entityManager.entityFromId(entityId);
    const PREntityContext* p = ctx ? ctx->firstScenarioEntity() : nullptr;
    if (!p) throw CvException("Entity does not have any parent defined as a scenario entity: " + entityId);
    return scenarioEntity(p->entity()->id());
}

int ReportScenarioDef::inScenario(const RWEString& instanceId, const RWEString& entityId) const {
    ReportScenarioEntity* e = scenarioEntity(entityId);
    return e ? e->inScenario(instanceId) : 0;
}

int ReportScenarioDef::underScenario(const RWEString& instanceId, const RWEString& entityId) const {
    const PREntityContext* ctx = _entityManager.entityFromId(entityId);
    if (marked(ctx)) return inScenario(instanceId, entityId);
    ReportScenarioEntity* parent = nearestParent(entityId);
    if (!parent)
        throw CvException(
            "ReportScenarioDef::underScenario(). Invalid EntityId. Entity should have a parent that is in the "
            "scenario hierarchy: " +
            entityId);
    const PREntityInstance* instance = _entityManager.entityInstanceFromId(instanceId);
    if (!instance)
        throw CvException(
            "ReportScenarioDef::underScenario(). InstanceId not found in EntityInstance table. Consider restarting "
            "'dd' DataServer");
    // The dictionary's instances carry entity ids: the ancestor is looked up by the id of the
    // scenario entity's context, whose name keys the scenario's entity.
    return parent->inScenario(instance->instanceOfParentEntity(ctx->firstScenarioEntity()->entity()->id()));
}

int ReportScenarioDef::getInScenarioInstances(const RWEString& entityId, RWCollection& out) {
    RWOrdered list;
    if (isScenarioEntity(entityId)) {
        if (ReportScenarioEntity* e = scenarioEntity(entityId)) e->getInstances(list);
    } else {
        ReportScenarioEntity* parent = nearestParent(entityId);
        if (!parent) throw CvException("No support found in scenario for any parent of  entityId: " + entityId);
        resolveChildInstances(parent, list, entityId);
    }
    for (RWCollectable* c : list.items()) out.insert(c);
    return static_cast<int>(out.entries());
}

void ReportScenarioDef::resolveChildInstances(ReportScenarioEntity* parent, RWCollection& list,
                                              const RWEString& entityId) {
    RWOrdered instances;
    parent->getInstances(instances);
    for (RWCollectable* c : instances.items()) {
        const RWEString id(*static_cast<ScenarioInstance*>(c));
        PREntityInstance* instance = _entityManager.entityInstanceFromId(id);
        if (!instance) throw CvException("possible configuration error - Scenario defn has no instance for id: " + id);
        instance->giveUpChildren(list, entityId);
    }
}

ScenarioInstance* ReportScenarioDef::scenarioInstance(int instanceId) const {
    Scenario* s = scenario();
    return s ? s->scenarioInstance(instanceId) : nullptr;
}

RWHashTableIterator ReportScenarioDef::instanceIterator() { return scenario()->instanceIterator(); }

void ReportScenarioDef::addToHash(ScenarioInstance* instance) { scenario()->addToHash(instance); }

RWEString ReportScenarioDef::baseEntityId(const RWEString& entityId) const {
    return _entityManager.baseEntityId(entityId);
}

PREntityInstance* ReportScenarioDef::entityInstanceFromId(const RWEString& instanceId) const {
    return _entityManager.entityInstanceFromId(instanceId);
}

void ReportScenarioDef::processInstanceNames(CvXMLElement* reply) {
    Scenario* s = scenario();
    if (!reply || !s) return;
    RWOrdered objects = reply->getNamedElements("DATASET.DATA.OBJECT");
    for (RWCollectable* c : objects.items()) {
        auto* object = static_cast<CvXMLElement*>(c);
        if (!object->getCharacterData()) continue;
        const std::string row = object->getCharacterDataString().data();
        const size_t bar = row.find('|');
        const int id = rwLeadingInt(row.substr(0, bar).c_str());
        const std::string name = bar == std::string::npos ? std::string() : row.substr(bar + 1, row.find('|', bar + 1) - bar - 1);
        if (ScenarioInstance* instance = s->scenarioInstance(id)) {
            std::lock_guard<std::mutex> lock(s->mutex());
            instance->displayName = name.c_str();
        }
    }
}
