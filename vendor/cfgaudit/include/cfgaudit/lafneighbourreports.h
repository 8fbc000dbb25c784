// The inverse neighbour lists of a voice LAF: the entries of other cells' neighbour lists
// that name the LAF's cell. Each appends a where clause of the LAF's local ids to a plain
// statement of its query definition.
#pragma once

#include "cfgaudit/lafreport.h"

// "SWinvnbr": the rows whose antenna mask ("nant") holds the LAF antenna's bit and whose
// ECP ("esi_ecp", else "ecp") is the LAF's ECP, written from the second field on.
class HarnexLAFInverseNeighbourListReport : public HarnexLAFScenarioReport {
  public:
    using HarnexLAFScenarioReport::HarnexLAFScenarioReport;
    void buildReport() override;
    void preBuild() override;
    // "nant": the value, then " [", its bits 0-6 as digits or "x", "] ".
    RWEString finalFormat(CvXMLElement* field, RWEString value) override;
    RWEString queryName() override;  // none
    RWEString getHeaderTitle() override;
};

// "SWcdmainvnbr": every row; headings and the control block from its own definition.
class HarnexLAFCDMAInverseNeighbourListReport : public HarnexLAFScenarioReport {
  public:
    using HarnexLAFScenarioReport::HarnexLAFScenarioReport;
    void buildReport() override;
    void preBuild() override;
    // The control block, then the write check.
    void postBuild() override;
    RWEString getHeaderTitle() override;
};

// "SWcdmainvdhonbr": every row, also entries without a neighbour SG.
class HarnexLAF_CDMA_InvDHNeighbourListReport : public HarnexLAFScenarioReport {
  public:
    using HarnexLAFScenarioReport::HarnexLAFScenarioReport;
    void buildReport() override;
    void preBuild() override;
    RWEString queryName() override;  // none
    RWEString getHeaderTitle() override;
};
