// HarnexMultiSysScenarioReport: the base of the audits whose scenario spans several Systems.
// preBuild runs the audit's procedure for the scenario, refills the scenario instance table
// for the scenario's ECPs, keeps its instances ordered by System number and local key, and
// counts the procedure's result rows for the scenario's Systems. Each sheet's header lists
// per-ECP counts of the report table and per-row counts of the sheet table.
#pragma once

#include <vector>

#include "cfgaudit/multisheetreport.h"
#include "kit/collections.h"
#include "kitext/ordered.h"

class HarnexMultiSysScenarioReport : public HarnexMultiSheetScenarioReport {
  public:
    // The summary procedure the audits hand to generateSummaryReport.
    static const RWEString _summarySPName;  // "MultiSysSummary"

    HarnexMultiSysScenarioReport(const RWEString& name, XMLQueryInterface& connection,
                                 ReportDataManager& dataManager, LogUser& log);
    ~HarnexMultiSysScenarioReport() override;

    // The procedure with the scenario id, the instance table refilled and loaded, the
    // count into populationTotal; a count of 0 raises emptyErrorMessage() (context
    // "PREBUILD").
    void preBuild() override;
    // The nine header lines; populationTotal ends line 5, the sheet rows' sum becomes
    // findingTotal; CR_RptHeaderEnd ends at 5.
    void generateHeader() override;
    // The count query with "(key,key,...)" of the Systems' local keys for its first
    // "%ids"; 0 when the reply has no count.
    int procedureResultRows() override;

    // Every five-value row of the instance table into the instances and the local keys
    // (the first row of an instance id keeps its key); the collections are not cleared.
    void buildInstanceTable();
    // Throws "No system local key find for ECP instance: <id>" for an unknown id.
    RWEString getLocalKey(RWEString instanceId);
    // Appends the System instances, in order (not owned by `systems`); throws "No System
    // defined in the scenario<id>" when there are none.
    void getMultiSystemIds(RWOrdered& systems);
    // Whether the instance table holds a System.
    bool hasSystem();

  protected:
    RWESortedVector _instances;   // PREntityInstance, owned
    RWHashDictionary _localKeys;  // instance id -> local key, both owned

  private:
    // Line 5's entries for the current populationTable, counted once per table.
    const std::vector<RWEString>& systemPopulationEntries();
    RWEString _details;
    bool _detailsRead = false;
};
