// A scenario manager that answers nothing, for the fuzz targets of the configuration
// report base: their inputs never reach a scenario.
#pragma once

#include "cfgauditbase/reportdatamanager.h"

class NoScenario : public HarnexScenarioManager {
  public:
    int inScenario(int, RWEString) override { return 0; }
    int seriesForCell(int) override { return 0; }
    RWEString instanceName(int) override { return {}; }
    RWEString instanceLabel(int) override { return {}; }
    RWEString instanceLocalId(int) override { return {}; }
    RWEString contextUseTag() override { return {}; }
    RWEString instanceMapName(int) override { return {}; }
    RWEString instanceMapLabel(int) override { return {}; }
    int separation(RWEString, RWEString) override { return 0; }
    int getInScenarioInstances(RWEString, RWCollection&) override { return 0; }
    int getInScenarioEntityInstances(RWEString, RWCollection&) override { return 0; }
    PREntityInstance* getEntityInstance(int, RWEString) override { return nullptr; }
    void populateTempScenarioTable(RWEString, RWEString) override {}
    void populateScenarioInstanceTable(RWEString, RWEString) override {}
    void truncateScenarioInstanceTable() override {}
    RWEString getEntityId(RWEString) override { return {}; }
};
