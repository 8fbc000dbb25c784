// Single-sheet reports laid out by their own definition in the query set: heading rows
// from HEADINGS.FIRST / HEADINGS.SECOND columns, the body query of SELECTS.SELECT and the
// older control block (printControlInfo) sized by heading row 2 and the body's rows.
#pragma once

#include "cfgaudit/singlesheetreport.h"

class HarnexCdmaNeighborListReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexCdmaNeighborListReport(const RWEString& name, XMLQueryInterface& connection,
                                 ReportDataManager& dataManager, LogUser& log);
    void buildReport() override;  // the legend, the two heading rows, the body
    // The older control block; then a stream gone bad throws "Unable to write all of the
    // report - check disk space".
    void postBuild() override;
    void printBody();
};

class HarnexCdmaCeReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexCdmaCeReport(const RWEString& name, XMLQueryInterface& connection,
                       ReportDataManager& dataManager, LogUser& log);
    void buildReport() override;
    // The definition's checks (PREPROCESS.CHECK "for"), then the sheet, the scenario table,
    // the header and the procedure of STOREDPROCS.CDMACE "proc". A definition without
    // STOREDPROCS.CDMACE throws before any check or file.
    void preBuild() override;
    void postBuild() override;      // as the neighbour-list report's
    void generateHeader() override;  // five lines, ECPs by full key, not counted
    // "SeriesIIcells" (any case): refuses a scenario without series II cells; another
    // name logs a warning.
    void sanityCheck(const RWEString& checkName);
    void printBody();
};
