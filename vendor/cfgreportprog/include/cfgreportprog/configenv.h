// HarnexConfigEnv: the environment of the configuration report program vrq, one per
// process. A report task child (options, task log, exit status, signals) that reads its
// task's report configurations from the database, loads the dictionary context and answers
// the report objects' scenario questions (HarnexScenarioManager). EntityTypeInfo: an entity
// type with its default-name and label expressions, as the data server gives them.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dictmodel/contextmanager.h"
#include "kit/collections.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "reportsupport/taskchildenv.h"

class Args;
class CvException;
class CvXMLElement;
class HarnexReportFactory;
class HarnexSteeringData;
class PREntityInstance;
class ReportPMLink;
class XMLQueryInterface;
namespace cfgreport {
class SuperFile;
}

class EntityTypeInfo : public RWCollectableString {
  public:
    EntityTypeInfo(RWEString name, RWEString defaultNameExpression, RWEString labelExpression);
    ~EntityTypeInfo() override;

    RWEString name() const;
    RWEString defaultNameExpression() const { return _defaultNameExpression; }
    RWEString labelExpression() const { return _labelExpression; }
    // "nullValue(Name, <default-name expression>)".
    RWEString resolvedNameExpression() const;
    // "nullValue(TheLabel, <label expression>)".
    RWEString resolvedLabelExpression() const;

  private:
    RWEString _defaultNameExpression;
    RWEString _labelExpression;
};

class HarnexConfigEnv : public TaskChildEnv, public HarnexScenarioManager {
  public:
    static const RWEString SCENARIO_XML;  // "/QueryDefScenario.xml"
    static const RWEString ENTITY_XML;    // "/QueryDefEntity.xml"
    static const RWEString MAP_XML;       // "/QueryDefMap.xml"
    // The data-server query for the entity types, sent as it stands.
    static const RWEString ENTITY_TYPE_QUERY;
    // The three dictionary statements; the third ends where the bound context id goes.
    static const RWEString CONTEXT_SQL;
    static const RWEString ENTITY_SQL;
    static const RWEString ENTITY_CONTEXT_SQL;

    HarnexConfigEnv();
    ~HarnexConfigEnv() override;

    // Writes the early-termination lines, closes the log and ends the process with the
    // exit status (20) without running static destructors: it runs on the signal thread.
    void tidy() override;

    RWEString preamble() override;
    void doUsage() override;
    int parseArg(Arg& arg) override;

    // Routes the quit, interrupt, terminate, illegal-instruction, segmentation, broken-pipe
    // and bus signals to tidy().
    void catchSignals();

    // The whole run; non-zero when every configuration was configured and generated.
    virtual int startup(Args& args);
    virtual int process();
    // The exit status -1 for the stage "PREBUILD" (any case, line ends and blanks around
    // it ignored), 20 otherwise; then the REASONTEXT line.
    virtual void logReason(RWEString reason, RWEString stage);

    // HarnexScenarioManager.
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
    void populateScenarioInstanceTable(RWEString scenarioId, RWEString entity) override;
    void truncateScenarioInstanceTable() override;
    RWEString getEntityId(RWEString entity) override;

    // Scenario tables: the configuration's scenario parsed into cvda_scenario_instance_tmp,
    // pinned to the task in rg_scenario (cementScenario), the report entity's instance ids
    // and the base entity's full keys. A scenario report (entity id -1) only parses.
    void fetchScenarioData(HarnexReportInfo& info);
    virtual void cementScenario(int taskId);
    virtual void deleteScenario(int taskId);
    // Refills fullKeys from the scratch table's instances of the entity.
    void getFullKeys(const RWEString& entity);
    // "ServiceNode" when the template name holds "1xEV", else "ECP".
    static RWEString baseEntity(const RWEString& templateName);

    // Cell series from hrx_ent_cell.
    void fetchCellSeries();
    void decodeCellSeries(CvXMLElement* reply);

    // Instance look-ups, cached for the process. The instance from the gateway map of the
    // configuration data server (-cds); null when it holds none (a miss is asked again).
    virtual PREntityInstance* instanceMap(int instanceId);
    // Caches the instances of a gateway map answer whose class is the entity's name.
    void decodeInstanceMap(const CvXMLElement* answer, const RWEString& entityName, const RWEString& entityId);
    // The cached instance with its local key; made (and cached) from the dictionary when
    // new, also without a row. Never null.
    virtual PREntityInstance* getInstanceLocalId(int instanceId);
    // The gateway map query: on the entity's first query every scenario instance's id
    // followed by the asked one, later the asked id alone.
    RWEString getInstanceMapQuery(RWEString entity, RWEString instanceId);
    // The loader source id of the name, 0 without a row; prints "dataSourceIndex: <n>".
    int getDataSourceIndex(RWEString sourceName);

    // The reports of one configuration (scenario, per instance or map, by the factory's
    // kind) with their steering files and super-file lines; 1 when processed, 0 when the
    // generation failed as a whole. The data dependency (with -cvpm) and the query
    // definitions come first; their failures pass out.
    int generateReport(HarnexReportInfo& info);
    // The scenario report of a configuration in its own file transaction: a
    // ReportMessageException removes the report's files and is logged as the report's
    // failure; any other failure passes on.
    void runScenarioReport(HarnexReportFactory& factory, HarnexReportInfo& info,
                           cfgreport::SuperFile& superFile);
    void readQueryDefinitionFile(ReportType kind);
    void storeDataDependency(RWEString& reportName, RWEString& entityName);
    void populateSteeringData(HarnexSteeringData& steering, HarnexReportInfo& info);
    void substituteECPCell(HarnexSteeringData& steering, HarnexReportInfo& info, int instanceId);
    void writeSteeringFile(HarnexSteeringData& steering, RWEString fileName);

    // Task configuration.
    RWEString taskConfigQuery();
    int processTaskConfigQuery();
    int configureTasks(CvXMLElement* reply);

    // Dictionary context and entity types.
    void configureContextManager();
    void getEntityInfo();

    int taskId() const { return _taskId; }
    int dsTimeout() const { return _dsTimeout; }
    int loaderWaitTime() const { return _loaderWaitTime; }
    int jobId() const { return _jobId; }
    int scheduleId() const { return _scheduleId; }
    const RWEString& contextId() const { return _contextId; }
    const RWEString& scenarioDataServer() const { return _scenarioDataServer; }
    const RWEString& configDataServer() const { return _configDataServer; }
    const RWEString& dictDataServer() const { return _dictDataServer; }
    const RWEString& processManagerService() const { return _processManagerService; }
    const RWEString& queryDefinitionDir() const { return _queryDefinitionDir; }
    const std::vector<std::unique_ptr<HarnexReportInfo>>& reportTasks() const { return _reportTasks; }
    // The entity type of that name, null when absent.
    const EntityTypeInfo* entityType(const RWEString& name) const;
    int entityTypeCount() const { return static_cast<int>(_entityTypes.entries()); }
    // The query connection (not owned); set by startup, or by a test.
    XMLQueryInterface* queryInterface() const { return _queryInterface; }
    void setQueryInterface(XMLQueryInterface* query) { _queryInterface = query; }
    ReportDataManager* dataManager() const { return _dataManager.get(); }
    // A new data manager over the super-file's folder and the query connection.
    void openDataManager();
    // The report entity's scenario instance ids and the base entity's full keys
    // (RWCollectableString), as the last fetchScenarioData left them.
    const RWOrdered& scenarioInstances() const { return _scenarioInstances; }
    const RWOrdered& fullKeys() const { return _fullKeys; }

    // The process-wide switches, read once.
    static bool timeTrace();
    static bool cvDevelopmentSet();
    static bool traceScenario();
    static bool noQuota();

  private:
    int runSteps();
    // One report object through configure, generate (in a database transaction),
    // its steering data and the steering file, whose path it answers.
    RWEString runOneReport(HarnexReportFactory& factory, HarnexReportInfo& info, bool perInstance);
    // The per-instance sequence over scenarioInstances: entity reports, or map reports.
    void runPerInstance(HarnexReportFactory& factory, HarnexReportInfo& info, cfgreport::SuperFile& superFile,
                        bool map);
    // One dictionary statement through the query connection: its reply, null when none.
    CvXMLElement* dictionaryQuery(const RWEString& sql, const RWEString* boundContext);
    // The query connection, or a CvException when there is none.
    XMLQueryInterface& query();

    PRContextManager _contextManager{0};
    std::vector<std::unique_ptr<HarnexReportInfo>> _reportTasks;
    RWEString _configDataServer;
    RWEString _dictDataServer;
    RWEString _scenarioDataServer;
    RWEString _processManagerService;
    int _scheduleId = -1;
    int _jobId = -1;
    int _taskId = -1;
    int _loaderWaitTime = 120;
    std::unique_ptr<ReportDataManager> _dataManager;
    std::unique_ptr<XMLQueryInterface> _ownQuery;  // the connection startup made
    XMLQueryInterface* _queryInterface = nullptr;
    int _dsTimeout = 30000;
    RWHashDictionary _cellSeriesMap;
    RWHashDictionary _instanceMapCache;
    RWHashDictionary _scenarioInstanceCache;
    RWHashDictionary _ancestorCache;
    RWOrdered _scenarioInstances;
    RWEString _queryDefinitionDir;
    CvXMLElement* _queryDefinitions = nullptr;
    RWEString _contextUseTagValue{"R"};
    RWEResizeHashTable _entityTypes{61, 2};
    RWEResizeHashTable _mappedEntities{61, 2};
    int _keepConnection = 1;
    bool _configServerWarned = false;    // the missing-names warnings are written once a run
    bool _scenarioServerWarned = false;
    // The entity types' failure, thrown again to every later look-up instead of asking again.
    std::unique_ptr<CvException> _entityTypesFailure;
    int _ownerUserId = -1;
    std::unique_ptr<ReportPMLink> _pmLink;
    // Emptied at the run's first configuration; read by tidy() on the signal thread.
    std::atomic<bool> _superFileStarted{false};
    RWOrdered _fullKeys;
    RWEString _contextId;
};
