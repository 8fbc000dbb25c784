// The neighbour list audits over every System of a scenario: the AMPS group 1/2 lists
// (HarnexGroup1_2NA), the CDMA list (HarnexCDMANbr), the MAHO list (HarnexMAHONbrAudit) and
// the reselection list (HarnexReselectionList); and the audits of a scenario's one active
// System: the directed retry lists (HarnexDRLAuditReport) and the DCA interfering TNN lists
// (HarnexDCAAuditReport). Each is a constant table of finding rows run by one finding-sheet
// routine; the steering labels come from the same rows, so sheet order and label order
// cannot drift apart.
#pragma once

#include "cfgaudit/multisysreport.h"

// One sheet of an audit. A three-block sheet has a middle block (middleQuery set).
struct HarnexFindingSheet {
    const char* steeringLabel;
    const char* sheetTitle;
    const char* findingLabel;
    const char* findingTable;
    const char* noFindingPrefix;  // + scenarioName + suffix, with `noFindingLines` line ends
    const char* noFindingSuffix;
    int noFindingLines;
    const char* summaryHeading1;
    const char* summaryHeading2;
    const char* middleHeading1;  // nullptr on a one-block sheet
    const char* middleHeading2;
    const char* middleQuery;
    const char* detailHeading1;
    const char* detailHeading2;
    const char* detailQuery;
    int numIndCols;
};

struct HarnexNeighbourAuditKind {
    const char* populationLabel;
    const char* populationTable;
    const char* procedure;
    const char* resultQuery;
    const char* emptyPrefix;  // + scenarioName (tabs and line ends as blanks) + ".\n"
    const char* numFiles;     // the audit's sheet count, as written to the steering data
    const HarnexFindingSheet* sheets;
    int sheetCount;
    const char* summaryQuery;  // the summary block's query, "%tmp" for the finding table
};

// Every sheet of the kind in order: newStream, the finding sheet, generateControlInfo.
void writeFindingSheets(HarnexMultiSheetScenarioReport& report,
                        const HarnexNeighbourAuditKind& kind);
// Header, then the no-finding text or the summary (and middle) and detail blocks.
void writeFindingSheet(HarnexMultiSheetScenarioReport& report, const HarnexFindingSheet& sheet,
                       const RWEString& summaryQuery);
// NA_numfiles and NA_lab1.. in sheet order.
void setFindingLabels(HarnexSteeringData& steering, const HarnexNeighbourAuditKind& kind);

class HarnexNeighbourAudit : public HarnexMultiSysScenarioReport {
  public:
    HarnexNeighbourAudit(const HarnexNeighbourAuditKind& kind, const RWEString& name,
                         XMLQueryInterface& connection, ReportDataManager& dataManager,
                         LogUser& log);

    // Every sheet of the table in order: newStream, the finding sheet, generateControlInfo.
    void buildReport() override;
    // The multi-sheet base's data, then NA_numfiles and NA_lab1.. in sheet order.
    void populateSteeringData(HarnexSteeringData& steering) override;
    RWEString procedureName() override;
    RWEString procedureResultName() override;
    RWEString emptyErrorMessage() override;

    // Header, then the no-finding text or the summary (and middle) and detail blocks.
    void findingSheet(const HarnexFindingSheet& sheet);

    const HarnexNeighbourAuditKind& kind() const { return _kind; }

  private:
    const HarnexNeighbourAuditKind& _kind;
};

class HarnexGroup1_2NA : public HarnexNeighbourAudit {
  public:
    static const HarnexNeighbourAuditKind kind;
    HarnexGroup1_2NA(const RWEString& name, XMLQueryInterface& connection,
                     ReportDataManager& dataManager, LogUser& log);
};

class HarnexCDMANbr : public HarnexNeighbourAudit {
  public:
    static const HarnexNeighbourAuditKind kind;
    HarnexCDMANbr(const RWEString& name, XMLQueryInterface& connection,
                  ReportDataManager& dataManager, LogUser& log);
};

class HarnexMAHONbrAudit : public HarnexNeighbourAudit {
  public:
    static const HarnexNeighbourAuditKind kind;
    HarnexMAHONbrAudit(const RWEString& name, XMLQueryInterface& connection,
                       ReportDataManager& dataManager, LogUser& log);
};

// The reselection lists of every System of the scenario.
class HarnexReselectionList : public HarnexNeighbourAudit {
  public:
    static const HarnexNeighbourAuditKind kind;
    HarnexReselectionList(const RWEString& name, XMLQueryInterface& connection,
                          ReportDataManager& dataManager, LogUser& log);

    RWEString summaryQueryName;  // "ReselSummary"
};

// An audit of the scenario's one active System: the multi-sheet base's preBuild (the
// procedure for the System's instance id, the count with its local id) and sheet header.
class HarnexSingleSystemAudit : public HarnexMultiSheetScenarioReport {
  public:
    HarnexSingleSystemAudit(const HarnexNeighbourAuditKind& kind, const RWEString& name,
                            XMLQueryInterface& connection, ReportDataManager& dataManager,
                            LogUser& log);

    void buildReport() override;
    void populateSteeringData(HarnexSteeringData& steering) override;
    RWEString procedureName() override;
    RWEString procedureResultName() override;
    RWEString emptyErrorMessage() override;

    const HarnexNeighbourAuditKind& kind() const { return _kind; }

  private:
    const HarnexNeighbourAuditKind& _kind;
};

class HarnexDRLAuditReport : public HarnexSingleSystemAudit {
  public:
    static const HarnexNeighbourAuditKind kind;
    HarnexDRLAuditReport(const RWEString& name, XMLQueryInterface& connection,
                         ReportDataManager& dataManager, LogUser& log);
};

class HarnexDCAAuditReport : public HarnexSingleSystemAudit {
  public:
    static const HarnexNeighbourAuditKind kind;
    // The result-count queries, summed in this order.
    static const char* const resultQueries[3];
    HarnexDCAAuditReport(const RWEString& name, XMLQueryInterface& connection,
                         ReportDataManager& dataManager, LogUser& log);

    // The query in use: empty until procedureResultRows, then the last one run.
    RWEString procedureResultName() override;
    // The sum of the three counts; a failing query ends the count.
    int procedureResultRows() override;

    RWEString currentResultQuery;
};
