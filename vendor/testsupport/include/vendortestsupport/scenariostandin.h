// The stand-in scenario manager of the vendor report tests: records every call in order
// as "name(arg,arg)" and answers from tables the test fills.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cfgauditbase/reportdatamanager.h"

class PREntityInstance;

namespace tvtest {

class ScenarioStandIn : public HarnexScenarioManager {
  public:
    ScenarioStandIn();
    ~ScenarioStandIn() override;

    // A call's answer by its text ("instanceName(7)" -> "Cell 7"; ints as decimal text).
    // A call of an operation with a result that has no answer throws CvException
    // "No answer for: <call>".
    std::map<std::string, std::string> answers;
    // Calls that throw CvException "Refused: <call>".
    std::set<std::string> failures;
    // What getInScenarioInstances and getInScenarioEntityInstances append for an entity:
    // (instance id, entity id, full key, local key) per instance.
    std::map<std::string, std::vector<std::array<std::string, 4>>> scenarioInstances;
    // getEntityInstance's answer for (id, entity); null when none. Owned here.
    void entityInstance(int instanceId, const std::string& entity, const std::string& foundId,
                        const std::string& entityId);

    const std::vector<std::string>& calls() const { return _calls; }

    int inScenario(int instanceId, RWEString entity) override;
    int seriesForCell(int cellInstanceId) override;
    RWEString instanceName(int instanceId) override;
    RWEString instanceLabel(int instanceId) override;
    RWEString instanceLocalId(int instanceId) override;
    RWEString contextUseTag() override;
    RWEString instanceMapName(int instanceId) override;
    RWEString instanceMapLabel(int instanceId) override;
    int separation(RWEString entity1, RWEString entity2) override;
    int getInScenarioInstances(RWEString entity, RWCollection& out) override;
    int getInScenarioEntityInstances(RWEString entity, RWCollection& out) override;
    PREntityInstance* getEntityInstance(int instanceId, RWEString entity) override;
    void populateTempScenarioTable(RWEString entity, RWEString scenarioId) override;
    void populateScenarioInstanceTable(RWEString first, RWEString second) override;
    void truncateScenarioInstanceTable() override;
    RWEString getEntityId(RWEString entity) override;

  protected:
    // Records the call and throws when it is to fail.
    std::string record(const std::string& call);

  private:
    std::string answer(const std::string& call);
    int fill(const std::string& entity, RWCollection& out);

    std::vector<std::string> _calls;
    std::map<std::string, std::unique_ptr<PREntityInstance>> _entityInstances;
};

}  // namespace tvtest
