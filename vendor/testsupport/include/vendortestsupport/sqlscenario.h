// A stand-in scenario manager that answers from the fixture's dictionary rows with SQL,
// through the report's own query interface (so the session's temporary tables are the
// report's). A scenario's instances of an entity are those that the shared selection
// cv_dictionary_schema.scenario_instances answers (its pm_scenario_instance rows and what lies
// below them). As the report program does, the scenario questions read the scratch table
// cvda_scenario_instance_tmp, which populateScenarioInstanceTable empties and fills with
// an entity's instances and every ancestor of them.
// Every call is recorded as ScenarioStandIn records, in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vendortestsupport/scenariostandin.h"

class XMLQueryInterface;

namespace tvtest {

class SqlScenario : public ScenarioStandIn {
  public:
    explicit SqlScenario(XMLQueryInterface& connection);
    ~SqlScenario() override;

    RWEString instanceName(int instanceId) override;
    RWEString instanceLabel(int instanceId) override;
    RWEString instanceLocalId(int instanceId) override;
    RWEString contextUseTag() override;
    int getInScenarioInstances(RWEString entity, RWCollection& out) override;
    int getInScenarioEntityInstances(RWEString entity, RWCollection& out) override;
    // The scratch table emptied and filled for the entity; hrx_cfg_scenario_tmp gets its
    // (entity, instance) rows of that entity.
    void populateTempScenarioTable(RWEString entity, RWEString scenarioId) override;
    // cvda_scenario_instance_tmp emptied, then the entity's instances with every ancestor.
    void populateScenarioInstanceTable(RWEString scenarioId, RWEString entity) override;
    void truncateScenarioInstanceTable() override;
    // The instance itself or its nearest ancestor of the entity; owned here.
    PREntityInstance* getEntityInstance(int instanceId, RWEString entity) override;
    RWEString getEntityId(RWEString entity) override;

    // The rows of a statement, each as its '|'-joined columns.
    std::vector<std::vector<std::string>> rows(const std::string& sql);

  private:
    std::string instancesOf(const std::string& entity, int scenario);
    void fillScratch(const std::string& scenarioId, const std::string& entity);
    void scratchInstances(const std::string& entity, RWCollection& out);
    XMLQueryInterface& _connection;
    std::vector<std::unique_ptr<PREntityInstance>> _found;
};

}  // namespace tvtest
