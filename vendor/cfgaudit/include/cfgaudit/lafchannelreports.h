// The channel reports of one voice LAF: the channel assignment report (the radios of each
// channel set in use at the LAF) and the channel usage report (the radios elsewhere on the
// LAF's channels, or next to them). Both write channel blocks, a transposed table of seven
// lines per channel set with one column per radio, and end their control section with
// "CR_ReportType\tEntity".
#pragma once

#include "cfgaudit/lafreport.h"

// The common base: the single-sheet section, then the report-type line and the marker.
class HarnexLAFChannelReport : public HarnexLAFScenarioReport {
  public:
    using HarnexLAFScenarioReport::HarnexLAFScenarioReport;
    void generateControlInfo() override;
};

// "CHANNEL ASSIGNMENT REPORT": series 4 cells through the procedure CR_CHANASS_KIVARRO and
// "chanass_kivarro", every other series through "ChanAssmtChSetInfo" per channel set with
// the DCA flag of each radio looked up in hrx_cfg_ctm_info.
class HarnexLAFChannelAssignmentReport : public HarnexLAFChannelReport {
  public:
    using HarnexLAFChannelReport::HarnexLAFChannelReport;
    void buildReport() override;
    // The LAF page, the two heading rows, then the channel set plan check.
    void preBuild() override;
    RWEString queryName() override;  // empty: no scenario table
    RWEString getHeaderTitle() override;

    // The DCA flag of radio (vrg, vrno) of the LAF's cell into `dcaActive` (empty when the
    // cell has no such radio); answers 1.
    int getdca0(int vrg, int vrno, RWEString& dcaActive);
    void doChanAssKivarro();
    void doChanAssSII();
};

// "CO-CHANNEL USAGE REPORT" (option 0, procedure CR_CO_CHAN) or "ADJACENT CHANNEL USAGE
// REPORT" (any other option, CR_ADJ_CHAN): the rows of "CR_X_CHAN_results", one block per
// run of rows with the same System, ECP, cell, antenna, SG and channel set.
class HarnexLAFChannelUsageReport : public HarnexLAFChannelReport {
  public:
    // A fixed underlying type: every int is a value, and only 0 is the co-channel report.
    enum ReportOption : int { CoChannelUsage = 0, AdjacentChannelUsage = 1 };

    HarnexLAFChannelUsageReport(const RWEString& name, XMLQueryInterface& connection,
                                ReportDataManager& dataManager, LogUser& log,
                                ReportOption option);
    ~HarnexLAFChannelUsageReport() override;

    // The LAF base's, then the test-channels and equipped-only flags of the task.
    void configure(HarnexReportInfo& info) override;
    void buildReport() override;  // doChanUse
    // The LAF page, the channel set plan check, then the two heading rows.
    void preBuild() override;
    // The scenario's cells.
    void buildScenarioTable() override;
    RWEString getHeaderTitle() override;
    void doChanUse();

    const ReportOption reportOption;
    int testChannels = 0;
    int equippedOnly = 0;
};
