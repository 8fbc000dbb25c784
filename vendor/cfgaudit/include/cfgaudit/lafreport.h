// HarnexLAFScenarioReport: the base of the reports about one voice LAF. The report is bound
// to the LAF that the report program made active (so every placeholder and local id is the
// LAF's), knows the series of the LAF's cell, and writes a fixed page: the title line, a
// head of four lines and an empty line, two heading rows from line 7, data from line 9,
// then the single-sheet control section.
#pragma once

#include "cfgaudit/singlesheetreport.h"

class HarnexLAFScenarioReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexLAFScenarioReport(const RWEString& name, XMLQueryInterface& connection,
                            ReportDataManager& dataManager, LogUser& log);
    ~HarnexLAFScenarioReport() override;

    // The active instance and its series, the channel set plan and the scenario id; the
    // scenario base's names stay empty.
    void configure(HarnexReportInfo& info) override;
    void buildReport() override;  // nothing
    // The single-sheet preBuild, then the line numbers of the fixed layout.
    void preBuild() override;
    RWEString entityName() override;  // "VoiceLAF"
    int instanceId() override;        // activeInstance
    // The title line, then the head.
    void generateHeader() override;

    // The handed-in series, else the one "CellSeries" row's second value, read once.
    // Zero or several rows throw CvException; an unusable row ReportMessageException.
    virtual int series();
    virtual RWEString getHeaderTitle() = 0;
    // The named definition's rows as data lines, read without a definition.
    virtual void processQueryByName(RWEString queryName);
    // The statement's rows as data lines through the definition's fields; the row count.
    virtual int processQuery(CvXMLElement* queryDefinition, RWEString sql);
    // The four head lines and the empty line.
    virtual void doRptHead();

    int activeInstance = -1;
    int cellSeries = -1;
    int channelSetPlanId = -1;

  protected:
    // Every answer row as one data line (fields from the first); NumIndRows, the count.
    int writeRows(CvXMLElement* fields, const SmartPtr<CvXMLElement>& answer);
    // The local id of the entity nearest the LAF, refused unless it is a decimal integer.
    RWEString sqlLocalId(const char* entity);
};
