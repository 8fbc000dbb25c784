// A report's view of its scenario: entity ids translated to the scenario's entity names
// through the data dictionary, and the questions a report asks: the scenario entity of an
// entity or of its nearest scenario ancestor, whether an instance is in or under the
// scenario, and the in-scenario instances of any entity.
#pragma once

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "scenedefs/scenario.h"

class CvXMLElement;
class EntityManager;
class PREntityInstance;

class ReportScenarioDef {
  public:
    ReportScenarioDef(const ScenarioHandle& scenario, EntityManager& entityManager);
    virtual ~ReportScenarioDef();

    ReportScenarioEntity* scenarioEntity(const RWEString& entityId) const;
    ReportScenarioEntity* addScenarioEntity(const RWEString& entityId);
    // Whether the dictionary marks the entity as a scenario entity.
    int isScenarioEntity(const RWEString& entityId) const;
    ReportScenarioEntity* nearestParent(const RWEString& entityId) const;
    int inScenario(const RWEString& instanceId, const RWEString& entityId) const;
    int underScenario(const RWEString& instanceId, const RWEString& entityId) const;
    // The in-scenario instances of the entity, added to `out` at the end (a failure leaves it
    // unchanged); `out` does not own them. The number of entries `out` then holds.
    int getInScenarioInstances(const RWEString& entityId, RWCollection& out);
    ScenarioInstance* scenarioInstance(int instanceId) const;
    RWHashTableIterator instanceIterator();
    void addToHash(ScenarioInstance* instance);
    RWEString baseEntityId(const RWEString& entityId) const;
    PREntityInstance* entityInstanceFromId(const RWEString& instanceId) const;
    // Display names from an instance-name reply (DATASET.DATA.OBJECT rows "id|name").
    void processInstanceNames(CvXMLElement* reply);

    Scenario* scenario() const { return _scenarioHandle.scenario(); }

  private:
    void resolveChildInstances(ReportScenarioEntity* parent, RWCollection& list, const RWEString& entityId);

    ScenarioHandle _scenarioHandle;
    EntityManager& _entityManager;
};
