// HarnexSingleSheetScenarioReport: a scenario report of one sheet file: the header with the
// template line, the rows of one data query (whose Entity / EntityForScenario attributes
// fill the scenario tables first) and the closed control section.
#pragma once

#include "cfgaudit/scenarioreport.h"

class HarnexSingleSheetScenarioReport : public HarnexScenarioReport {
  public:
    HarnexSingleSheetScenarioReport(const RWEString& name, XMLQueryInterface& connection,
                                    ReportDataManager& dataManager, LogUser& log);
    ~HarnexSingleSheetScenarioReport() override;

    void configure(HarnexReportInfo& info) override;
    void buildReport() override;
    void populateSteeringData(HarnexSteeringData& steering) override;
    void preBuild() override;
    void buildScenarioTable() override;
    void generateHeader() override;
    void generateControlInfo() override;
    // The Name of the first SELECTS.SELECT of the report's own definition; a definition
    // without one throws.
    virtual RWEString queryName();

    int fileIndex = -1;
};
