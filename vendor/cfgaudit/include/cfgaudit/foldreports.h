// Single-sheet reports that write their data lines themselves from the rows of a fixed
// query: the trunk group radios with a totals line, the cell locations (one line per
// cell with up to seven antenna heights), the directed retry lists (up to six entries a
// line), the SS indicators (flags decoded) and the channel-set usage (the sets of one key
// joined on one line).
#pragma once

#include "cfgaudit/singlesheetreport.h"

class HarnexTrunkGroupReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexTrunkGroupReport(const RWEString& name, XMLQueryInterface& connection,
                           ReportDataManager& dataManager, LogUser& log);
    // Rows of at least 18 fields: 1-10 by their field rules, 11 as text, 12-18 as
    // integers; then the totals of 11-18. NumIndRows counts every answer row.
    void buildReport() override;
    // The single-sheet preparation, three heading lines, the control values, then
    // hrx_cfg_reports.CR_CP_TrunkGroup.
    void preBuild() override;
    void buildScenarioTable() override;  // the scenario's cells, then its antennas
    RWEString queryName() override;      // "TrunkGroupRadios"
};

class HarnexLatLongElevReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexLatLongElevReport(const RWEString& name, XMLQueryInterface& connection,
                            ReportDataManager& dataManager, LogUser& log);
    // Consecutive rows of one cell key (field 3) make one line: fields 1-7 of its first
    // row, then the heights (field 9) of antennas 0-6 (field 8). A row of 8 fields or
    // fewer is passed over; an antenna number outside 0-6 sets no height.
    void buildReport() override;
    void preBuild() override;
    RWEString queryName() override;  // "LatLongElevation"
};

class HarnexDrlLastRetryBitReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexDrlLastRetryBitReport(const RWEString& name, XMLQueryInterface& connection,
                                ReportDataManager& dataManager, LogUser& log);
    // Consecutive rows of one antenna key (field 6) make lines of up to six entries
    // (field 11 " ;" field 12, "_" for an empty one), each line after fields 1-9 of the
    // row that starts it. Rows of 11 fields or fewer are passed over.
    void buildReport() override;
    void preBuild() override;        // the legend counts as the header's last line
    RWEString queryName() override;  // "DRLLastRetryBit"
};

class HarnexSSIndicatorReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexSSIndicatorReport(const RWEString& name, XMLQueryInterface& connection,
                            ReportDataManager& dataManager, LogUser& log);
    // One line per row of at least 10 fields, flags 4-7 decoded; NumIndRows counts every
    // answer row.
    void buildReport() override;
    void preBuild() override;
    RWEString queryName() override;  // "SSIndicator"
};

class HarnexChannelSetUsageReport : public HarnexSingleSheetScenarioReport {
  public:
    HarnexChannelSetUsageReport(const RWEString& name, XMLQueryInterface& connection,
                                ReportDataManager& dataManager, LogUser& log);
    void configure(HarnexReportInfo& info) override;  // takes the task's channel set plan
    // Consecutive rows of one key (fields 5 and 6 as integers, 7 as text) make one line:
    // fields 1-7 of the first row, then every row's field 8 joined by ", ". Rows of fewer
    // than 8 fields are passed over and do not end the group.
    void buildReport() override;
    // The single-sheet preparation, the headings, the control values, the plan check, then
    // hrx_cfg_reports.CR_CL_ChannelSetUs with the plan id.
    void preBuild() override;
    RWEString queryName() override;  // "ChannelSetUsage"

    int channelSetPlanId = -1;
};
