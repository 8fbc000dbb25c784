// The CDMA directed-handoff neighbour lists of a voice LAF and their inverse. Each runs the
// procedure that its definition's STOREDPROCS.CDHNL element names (package HRX_CFG_Reports)
// with the local numbers of the LAF's System, ECP, Cell and Antenna (the inverse adds the
// LAF's own), then writes the title, the LAF head, the definition's two heading rows and
// the rows of its select query, and closes with the control block and one write check.
#pragma once

#include "cfgaudit/lafreport.h"

// The LAF's own directed-handoff neighbour entries.
class HarnexLAF_CDMA_CDHNL : public HarnexLAFScenarioReport {
  public:
    using HarnexLAFScenarioReport::HarnexLAFScenarioReport;
    // The procedure (four integers), then the select query's rows.
    void buildReport() override;
    // The stream, the scenario table, the title and head, the heading rows.
    void preBuild() override;
    // The control block, then the write check.
    void postBuild() override;
    RWEString getHeaderTitle() override;
};

// The directed-handoff neighbour entries of other cells that name the LAF.
class HarnexLAF_CDMA_InvCDHNL : public HarnexLAFScenarioReport {
  public:
    using HarnexLAFScenarioReport::HarnexLAFScenarioReport;
    // The procedure (five integers, the LAF's local number last), then the rows.
    void buildReport() override;
    void preBuild() override;
    void postBuild() override;
    RWEString getHeaderTitle() override;
};
