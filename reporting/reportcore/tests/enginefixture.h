// Helpers of the report engine's tests: options with a report id, a definition whose
// members the tests set, an engine whose run state the tests fill as the run's phases would,
// and a small dictionary (context "1" with the entities Cell 7, System 9, Sector 30).
#pragma once

#include <initializer_list>
#include <utility>

#include "dictmodel/contextmanager.h"
#include "dictmodel/contexts.h"
#include "reportcore/reportengine.h"
#include "reportdefs/reportdef.h"
#include "trending/reportoptions.h"

namespace enginetest {

class Options : public ReportOptions {
  public:
    explicit Options(const char* id = "12") : id(id) {}
    RWEString reportId() const override { return id; }
    int store() const override { return 0; }
    int fixExpressions() const override { return 0; }
    int telvoraFormat() const override { return 0; }
    int resultSocketFD() const override { return -1; }
    int trackTimes() const override { return 0; }
    int waitForDataLoadTime() const override { return 0; }
    int showBusyHourData() const override { return 0; }
    int dsTimeout() const override { return 600; }
    RWEString bhDataService() const override { return RWEString(); }
    RWEString fxDataService() const override { return RWEString(); }
    RWEString processManagerService() const override { return RWEString(); }
    RWEString bhStoreProc() const override { return RWEString(); }
    RWEString nullFiller() const override { return RWEString(); }
    RWEString entityNameForDepend() const override { return RWEString(); }
    RWEString spoolFile() const override { return spool; }
    int timeAlignment() const override { return 0; }
    void checkStatus() override {}

    RWEString id;
    RWEString spool;
};

class Def : public ReportDef {
  public:
    using ReportDef::_attributes;
    using ReportDef::_bhClusterEntityId;
    using ReportDef::_bhEntityId;
    using ReportDef::_bhField;
    using ReportDef::_bhFieldId;
    using ReportDef::_bhScenarioId;
    using ReportDef::_busyHourId;
    using ReportDef::_doIndividual;
    using ReportDef::_doMissingData;
    using ReportDef::_doRaw;
    using ReportDef::_doStored;
    using ReportDef::_dtScopeDescription;
    using ReportDef::_doSummary;
    using ReportDef::_reportFile;
    using ReportDef::_reportName;
    using ReportDef::_scheduleUser;
    using ReportDef::_highRank;
    using ReportDef::_kind;
    using ReportDef::_matrixAggregation;
    using ReportDef::_lowRank;
    using ReportDef::_outputOptions;
    using ReportDef::_reportType;
    using ReportDef::_timeAggregation;
    using ReportDef::ReportDef;
};

class Engine : public ReportEngine {
  public:
    using ReportEngine::_bhDataManager;
    using ReportEngine::_bhEntityContext;
    using ReportEngine::_busyHourFrequency;
    using ReportEngine::_busyHourFrequencyId;
    using ReportEngine::_confidenceFactor;
    using ReportEngine::_contextResolver;
    using ReportEngine::_dataDependencies;
    using ReportEngine::_ddHandle;
    using ReportEngine::_defaultMinNumDataPoints;
    using ReportEngine::_dtScope;
    using ReportEngine::_dtsFrequency;
    using ReportEngine::_dtsFrequencyId;
    using ReportEngine::_entityManager;
    using ReportEngine::_internalRun;
    using ReportEngine::_lrDBConnection;
    using ReportEngine::_lrDataManager;
    using ReportEngine::_meanAttemptsHeading;
    using ReportEngine::_normalizedSetAggregation;
    using ReportEngine::_reportDef;
    using ReportEngine::_rgReapTables;
    using ReportEngine::_splitKeyHeadings;
    using ReportEngine::_storedSummaries;
    using ReportEngine::_summaryTable;
    using ReportEngine::_trendingUDCs;
    using ReportEngine::ReportEngine;

    // A new definition of context "1" and entity 7, owned by the engine.
    Def& define(LogUser& log, const char* id = "5") {
        auto* def = new Def(log, id);
        def->setContextId("1");
        def->setEntityId("7");
        _reportDef.reset(def);
        return *def;
    }
};

// Context "1" ("Traffic") with one entity context per entity (id, name).
class Dictionary {
  public:
    explicit Dictionary(std::initializer_list<std::pair<const char*, const char*>> entities = {
                            {"7", "Cell"}, {"9", "System"}, {"30", "Sector"}})
        : manager(new PRContextManager(0)), handle(manager) {
        PRContext* context = manager->createContext("1", "Traffic", "R");
        for (const auto& [id, name] : entities) {
            PREntity* entity = manager->createEntity(id, name, 0, "", "", "", "", "", 0);
            context->createEntityContext(entity, nullptr);
        }
    }

    PRContextManager* manager;
    PRContextManagerHandle handle;
};

}  // namespace enginetest
