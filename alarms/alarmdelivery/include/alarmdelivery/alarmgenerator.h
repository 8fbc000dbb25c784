// CvSaAlarmGenerator: the pipeline stage that evaluates each task's root thresholds per
// instance over an alarm gateway and raises or clears alarms against the state table; an
// external definition (time range id 6) has its KPI values stored, the external script run
// and the instances the script left in SAEXT_ALARM raised or cleared.
#pragma once

#include <memory>
#include <vector>

#include "alarmcore/taskproducer.h"
#include "formula/filterable.h"
#include "kitext/getdate.h"
#include "kitext/rwestring.h"

class CvColumn;
class CvExpression;
class CvPackage;
class CvSaAlarm;
class CvSaCountCheck;
class CvSaDef;
class CvSaExtAlarmTable;
class CvSaExtKpiTable;
class CvSaGateway;
class CvSaRelatedValues;
class CvSaStateTable;
class CvSaTask;
class CvSaThreshold;

class CvSaAlarmGenerator : public CvSaTaskProducer {
  public:
    CvSaAlarmGenerator(CvSaStateTable* stateTable, CvSaTaskProducer& input);
    CvSaAlarmGenerator(CvSaStateTable* stateTable, CvSaExtKpiTable* kpiTable, CvSaExtAlarmTable* alarmTable,
                       CvSaTaskProducer& input);
    ~CvSaAlarmGenerator() override;
    // The state table (owned), for the archive stage that settles or takes back its changes.
    CvSaStateTable* stateTable() const { return _stateTable.get(); }

    // Seconds the external script may run before it is ended (3600 by default).
    void scriptTimeout(int seconds) { _scriptTimeout = seconds; }

    // One task each; they pass the task on or destroy it.
    void generateAlarms(CvSaTask* task);
    void generateExternalAlarms(CvSaTask* task);

    CvSaGateway* createGateway(CvSaTask* task);
    void createExpressions(std::vector<CvSaThreshold*>& thresholds, CvPackage* package, CvSaTask* task);
    void generateAlarm(CvSaTask* task, CvSaDef* def, std::vector<CvSaThreshold*>& thresholds,
                       const RWEString& instanceId, Filterable& object, const GetDate& now);
    void raiseAlarm(Filterable& object, CvSaTask* task, int instanceId, int severity, const GetDate& now,
                    CvSaThreshold* threshold);

    void populateAlarmDetails(CvSaTask* task, CvSaThreshold* threshold, CvSaAlarm* alarm, Filterable& object);
    void generateMessage(CvSaTask* task, CvSaThreshold* threshold, CvSaAlarm* alarm, Filterable& object);
    // Replaces every occurrence; the search goes on after the inserted text.
    static void replaceToken(RWEString& text, const RWEString& token, const RWEString& value);

    void storeKpiData(CvPackage* current, CvSaTask* task, int instanceIdIndex, int fieldIndex);
    void runExternalSoftAlarm(CvSaTask* task);
    void processExternalAlarms(CvSaTask* task, CvPackage* current, CvPackage* instance, CvSaThreshold* threshold,
                               int instanceIdIndex, int fieldIndex);

    // The leading integer of an "InstanceId" text, 0 without one.
    static int instanceIdValue(const RWEString& text);
    // The script's path under ZANDOR_HOME.
    static RWEString scriptPath();

  protected:
    void run() override;

  private:
    void processTask(CvSaTask* task);
    // The threshold's message value read plainly from the instance's related values; false
    // when the compiled message expression gives it.
    bool plainMessage(const CvSaThreshold* threshold, Filterable& object, RWEString& out) const;
    // Before the task's gateway goes.
    void forgetPlainReadings();

    std::unique_ptr<CvSaStateTable> _stateTable;
    std::unique_ptr<CvSaExtKpiTable> _kpiTable;
    std::unique_ptr<CvSaExtAlarmTable> _alarmTable;
    CvSaTaskProducer& _input;
    bool _external;
    int _scriptTimeout = 3600;
    std::unique_ptr<CvExpression> _fdnExpression;
    std::unique_ptr<CvExpression> _nameExpression;
    std::unique_ptr<CvExpression> _scenarioExpression;
    // The attributes those expressions name, -1 where the expression is evaluated.
    int _fdnIndex = -1;
    int _nameIndex = -1;
    int _scenarioIndex = -1;
    // The columns of the FDN and name where their cells are plain texts (see createExpressions).
    CvColumn* _fdnColumn = nullptr;
    CvColumn* _nameColumn = nullptr;
    // The plain reading of the task's thresholds, in their order (null where the compiled
    // filter decides), over the related values gathered once per instance.
    std::unique_ptr<CvSaRelatedValues> _related;
    std::vector<std::unique_ptr<CvSaCountCheck>> _countChecks;
};
