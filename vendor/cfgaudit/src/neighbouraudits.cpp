#include "cfgaudit/neighbouraudits.h"

#include "cfgauditbase/steeringdata.h"

namespace {

// The sheets of each audit in sheet order.
const HarnexFindingSheet kGroup1_2Sheets[] = {
    {"Off-Sys Nbrs", "Off System Neighbors", "Off-System Neighbors", "hrx_cfg_offsystem_tmp",
     "\nThere are NO off-system neighbors for Scenario ", ".\n", 2,
     "\t\tCell\tCell   \tOff-Sys\n", " System\tECP\t Num\tName  \t  Nbrs  \n", nullptr, nullptr,
     nullptr,
     "\n\n\t\tCell\tCell   \t\t\t Nbr  \tNbr\tNbr\tNbr\tExtended\tSystem\tID         \n",
     " System\tECP\t Num\tName  \tAntenna\tSG\t   Group\t CS\tAnt\t SG\tDCS\tECP\tSystem\n",
     "Group1_2NA_offsystem_detail", 13},
    {"Unk DCS", "Handoffs to Unknown Neighbor Cell/DCS Pairs", "Unknown Neighbor Cell/DCS Pairs",
     "hrx_cfg_unkdcs_tmp",
     "\nAll neighbor Cell/DCS pairs on the group 1 and group 2 neighbor lists\nfor Scenario ",
     " were found in the CELL1 and CELL2 data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tCell/DCS\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\t   Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\t   System\tECP\tDCS\t CS\tName\tAntenna\t SG\n",
     "Group1_2NA_unkdcs_detail", 13},
    {"Unk Cells", "Handoffs to Non-Existent Neighbor Cells", "Non-Existent Neighbor Cells",
     "hrx_cfg_noncells_tmp",
     "\nAll neighbor cells on the group 1 and group 2 neighbor lists\nfor Scenario ",
     " were found in either the CELL1 or CELL2 data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tNbr Cells\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\t   Nbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\t  System\tECP\t CS\tName\n",
     "Group1_2NA_noncells_detail", 10},
    {"Unk Faces", "Handoffs to Non-Existent Neighbor Faces", "Non-Existent Neighbor Faces",
     "hrx_cfg_nonfaces_tmp",
     "\nAll neighbor faces on the group 1 and group 2 neighbor lists\nfor Scenario ",
     " were found in the FCI data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tNbr Faces\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\t   Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\t   System\tECP\t CS\tName\tAntenna\t SG\n",
     "Group1_2NA_nonface_detail", 12},
    {"Non-Rec HO", "Non-Reciprocal Neighbors", "Non-Reciprocal Neighbors", "hrx_cfg_nonrecip_tmp",
     "\nAll neighbors in the group 1 and group 2 neighbor lists\nfor Scenario ",
     " are neighbors of each other.\n", 3, "\t\tCell\tCell   \tNon-Rec\n",
     " System\tECP\tNum\tName  \tNeighbors\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\t   Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\t   Group\tSystem\tECP\t CS\tName\tAntenna\tSG\n",
     "Group1_2NA_nonrecip_detail", 13},
    {"Nbr Grp 1-2", "Reciprocal Neighbors in Different Groups",
     "Reciprocal Neighbors in Different Groups", "hrx_cfg_asym_tmp",
     "\nAll reciprocal neighbors are in the same neighbor groups\nfor Scenario ", ".\n", 3,
     "\tGrp 1\tGrp 1\tCell   \tTot Grp 2\n", " System\tECP\t CS \tName  \t  Nbr CS\n",
     "\n\n\tGrp 2\tGrp 2\tCell   \tTot Grp 1\n", " System\tECP\t CS \tName  \t  Nbr CS\n",
     "Group1_2NA_asymmetric", "\n\n\t\tGrp 1\tCell   \t\t\t\tGrp 2\tCell   \t\t\n",
     " System\tECP\t  CS  \tName  \tAntenna\tSG\t      ECP\t  CS  \tName  \tAntenna\t SG\n",
     "Group1_2NA_asym_detail", 11},
    {"Co-Chan", "Co-Channel Neighbors", "Co-Channel Neighbors", "hrx_cfg_na_cochan_tmp",
     "\nThere are NO co-channel neighbors for Scenario ", ".\n", 2,
     "\t\tCell\tCell   \tCo-Channel\n", " System\tECP\t Num\tName  \t  Nbrs  \n", nullptr,
     nullptr, nullptr,
     "\n\n\t\tCell\tCell\t\t\t\t\tTech\t\t\t\t\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr"
     "\tNbr\tNbr\n",
     " System\tECP\tNum\tName\tAntenna\tSG\tChan\tFLCA\tType\tSAT\tCo-SAT?\tDVCC\tCo-DVCC?\tGroup"
     "\tSystem\tECP\tCS\tName\tAnt\tSG\tChan\tFLCA\tTech\tSAT\tDVCC\n",
     "Group1_2NA_cochannel_detail", 25},
};

const HarnexFindingSheet kCdmaSheets[] = {
    {"Off-Sys Nbrs", "Off System CDMA Neighbors", "Off-System CDMA Neighbors",
     "hrx_cfg_cdmaoffsystem_tmp", "\nThere are NO off-system CDMA neighbors for Scenario ",
     ".\n", 2, "\t\tCell\tCell   \tOff-Sys\n", " System\tECP\t Num\tName  \tNbrs\n", nullptr,
     nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tNbr\tNbr\tNbr\tExtended\tSystem\tID         \n",
     " System\tECP\t Num\tName  \tAntenna\tSG\tList\t CS\tAnt\tDCS\tECP\tSystem\n",
     "CDMANbr_offsystem_detail", 12},
    {"Unk DCS", "Handoffs to Unknown CDMA Neighbor Cell/DCS Pairs",
     "Unknown CDMA Neighbor Cell/DCS Pairs", "hrx_cfg_cdmaunkdcs_tmp",
     "\nAll neighbor Cell/DCS pairs on the CDMA neighbor list\nfor Scenario ",
     " were found in the CELL2 data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tCell/DCS\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\t   Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\t   System\tECP\tDCS\t CS\tName\tAntenna\n",
     "CDMANbr_unkdcs_detail", 12},
    {"Unk Cells", "Handoffs to Non-Existent CDMA Neighbor Cells",
     "Non-Existent CDMA Neighbor Cells", "hrx_cfg_cdmaunkcells_tmp",
     "\nAll neighbor cells on the CDMA neighbor list\nfor Scenario ",
     " were found in the CELL2 data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tNbr Cells\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\t   Nbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\t  System\tECP\t CS\tName\n",
     "CDMANbr_unkcells_detail", 10},
    {"Unk Faces", "Handoffs to Non-Existent CDMA Neighbor Faces",
     "Non-Existent CDMA Neighbor Faces", "hrx_cfg_cdmaunkfaces_tmp",
     "\nAll neighbor faces on the CDMA neighbor list\nfor Scenario ",
     " were found in the FCI data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tNbr Faces\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tNbr\t   Nbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\tList\t   System\tECP\t CS\tName\tAntenna\n",
     "CDMANbr_unkfaces_detail", 12},
    {"Non-Rec HO", "Non-Reciprocal CDMA Neighbors", "Non-Reciprocal CDMA Neighbors",
     "hrx_cfg_cdmanonrecip_tmp", "\nAll neighbors in the CDMA neighbor list\nfor Scenario ",
     " are neighbors of each other.\n", 3, "\t\tCell\tCell   \tNon-Rec\n",
     " System\tECP\tNum\tName  \tNeighbors\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tNbr\t\t    Nbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\tList\tCarr\t    System\tECP\t CS\tName\tAntenna\n",
     "CDMANbr_nonrecip_detail", 13},
};

const HarnexFindingSheet kMahoSheets[] = {
    {"Off-Sys Nbrs", "Off System MAHO Neighbors", "Off-System MAHO Neighbors",
     "hrx_cfg_mahooffsystem_tmp", "\nThere are NO off-system MAHO neighbors for Scenario ",
     ".\n", 2, "\t\tCell\tCell   \tOff-Sys\n", " System\tECP\t Num\tName  \tNbrs\n", nullptr,
     nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tPRIM\tNbr\tNbr\t\tExtended\tSystem\tID         \n",
     " System\tECP\t Num\tName  \tAntenna\tSG\tLIST\t CS\tPAF\tMCN\tDCS\tECP\tSystem\n",
     "MAHONbrAudit_offsystem", 13},
    {"Unk DCS", "Handoffs to Unknown MAHO Neighbor Cell/DCS Pairs",
     "Unknown MAHO Neighbor Cell/DCS Pairs", "hrx_cfg_mahounkdcs_tmp",
     "\nAll neighbor Cell/DCS pairs on the MAHO neighbor list\nfor Scenario ",
     " were found in the CELL2 data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tCell/DCS\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tPRIM\t   Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\tLIST\t   System\tECP\tDCS\t CS\tName\tPAF\n",
     "MAHONbrAudit_unkdcs", 13},
    {"Unk Cells", "Handoffs to Non-Existent MAHO Neighbor Cells",
     "Non-Existent MAHO Neighbor Cells", "hrx_cfg_mahounkcells_tmp",
     "\nAll neighbor cells on the MAHO neighbor list\nfor Scenario ",
     " were found in the CELL2 data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tNbr Cells\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tPRIM\t   Nbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\tLIST\t  System\tECP\t CS\tName\n",
     "MAHONbrAudit_unkcells", 11},
    {"Unk Faces", "Handoffs to Non-Existent MAHO Neighbor Faces",
     "Non-Existent MAHO Neighbor Faces", "hrx_cfg_mahounkfaces_tmp",
     "\nAll neighbor faces on the MAHO neighbor list\nfor Scenario ",
     " were found in the FCI data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\tECP\tNum\tName  \tNbr Faces\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tPRIM\t   Nbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\tLIST\t   System\tECP\t CS\tName\tPAF\n",
     "MAHONbrAudit_unkfaces", 12},
    {"Non-Rec HO", "Non-Reciprocal MAHO Neighbors", "Non-Reciprocal MAHO Neighbors",
     "hrx_cfg_mahononrecip_tmp", "\nAll neighbors in the MAHO neighbor list\nfor Scenario ",
     " are neighbors of each other.\n", 3, "\t\tCell\tCell   \tNon-Rec\n",
     " System\tECP\tNum\tName  \tNeighbors\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tPRIM\t    Nbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\tLIST\t    System\tECP\t CS\tName\tPAF\n",
     "MAHONbrAudit_nonrecip", 12},
    {"Bad MCN", "Handoffs to MAHO Neighbor Cells with Invalid MAHO Channel (MCN)",
     "Invalid MAHO Channels", "hrx_cfg_mahobeacon_tmp",
     "\nAll MAHO Channels on the MAHO neighbor list\nfor Scenario ",
     " were found to be valid.\n", 3, "\t\tCell\tCell   \tInvalid\n",
     " System\tECP\tNum\tName  \tNbr MCNs\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\t\tPRIM\t   Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\tECP\tNum\tName  \tAntenna\tSG\tLIST\t  System\tECP\t CS\tName\tPAF\tMCN\n",
     "MAHONbrAudit_unkmcn", 13},
    {"Co-Chan", "Co-Channel Neighbors", "Co-Channel MAHO Neighbors", "hrx_cfg_na_mahocochan_tmp",
     "\nThere are NO Co-Channel MAHO neighbors for Scenario ", ".\n", 2,
     "\t\tCell\tCell   \tCo-Channel\n", " System\tECP\t Num\tName  \tNbrs\n", nullptr, nullptr,
     nullptr,
     "\n\n\t\tCell\tCell\t\t\t\t\tTech\t\t\t\t\tPrim\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr"
     "\tNbr\n",
     " System\tECP\tNum\tName\tAntenna\tSG\tChannel\tFLCA\tType\tSAT\tCo-SAT?\tDVCC\tCo-DVCC?\tList"
     "\tSystem\tECP\tCS\tName\tPAF\tSG\tChan\tFLCA\tTech\tSAT\tDVCC\n",
     "MAHONbrAudit_cochannel", 25},
};

template <size_t N>
constexpr int count(const HarnexFindingSheet (&)[N]) {
    return static_cast<int>(N);
}

}  // namespace

const HarnexNeighbourAuditKind HarnexGroup1_2NA::kind = {
    "Neighbor Pairs",
    "hrx_cfg_face2face",
    "HRX_CFG_Reports.NA_AMPSNBRAUDIT",
    "Group1_2NA_procedure_result",
    "No AMPS Group 1 or Group 2 Neighbors found for Scenario ",
    "7",
    kGroup1_2Sheets,
    count(kGroup1_2Sheets)};

const HarnexNeighbourAuditKind HarnexCDMANbr::kind = {"CDMA Neighbor Pairs",
                                                      "hrx_cfg_cdma_nbr",
                                                      "HRX_CFG_Reports.NA_cdmanbraudit",
                                                      "CDMANbr_procedure_result",
                                                      "No CDMA Neighbors found for Scenario ",
                                                      "5",
                                                      kCdmaSheets,
                                                      count(kCdmaSheets)};

const HarnexNeighbourAuditKind HarnexMAHONbrAudit::kind = {
    "MAHO Neighbor Pairs",
    "hrx_cfg_maho_list",
    "HRX_CFG_Reports.NA_mahonbraudit",
    "MAHONbrAudit_procedure_result",
    "No MAHO Neighbors found for Scenario ",
    "7",
    kMahoSheets,
    count(kMahoSheets)};

HarnexNeighbourAudit::HarnexNeighbourAudit(const HarnexNeighbourAuditKind& kind,
                                           const RWEString& name, XMLQueryInterface& connection,
                                           ReportDataManager& dataManager, LogUser& log)
    : HarnexMultiSysScenarioReport(name, connection, dataManager, log), _kind(kind) {}

RWEString HarnexNeighbourAudit::procedureName() {
    return _kind.procedure;
}

RWEString HarnexNeighbourAudit::procedureResultName() {
    return _kind.resultQuery;
}

RWEString HarnexNeighbourAudit::emptyErrorMessage() {
    return RWEString(_kind.emptyPrefix) + scenarioName + ".\n";
}

void HarnexNeighbourAudit::buildReport() {
    populationLabel = _kind.populationLabel;
    populationTable = _kind.populationTable;
    for (int i = 0; i < _kind.sheetCount; ++i) {
        newStream();
        findingSheet(_kind.sheets[i]);
        generateControlInfo();
    }
}

void HarnexNeighbourAudit::findingSheet(const HarnexFindingSheet& sheet) {
    sheetTitle = sheet.sheetTitle;
    findingLabel = sheet.findingLabel;
    findingTable = sheet.findingTable;
    generateHeader();
    const RWEString text = RWEString(sheet.noFindingPrefix) + scenarioName + sheet.noFindingSuffix;
    if (checkTotalRecords(text, sheet.noFindingLines) == 0) return;

    colHeader1Start = 10;
    output(sheet.summaryHeading1);
    output(sheet.summaryHeading2);
    const int s = generateSummaryReport(_summarySPName);
    colHeader2Start = colHeader1Start + s + 4;
    int a = 0;
    int middleLines = 0;
    colHeader3Start = colHeader2Start;
    if (sheet.middleQuery) {
        output(sheet.middleHeading1);
        output(sheet.middleHeading2);
        a = outputQueryByName(sheet.middleQuery, *currentStream());
        colHeader3Start = colHeader2Start + a + 4;
        middleLines = 4;
    }
    output(sheet.detailHeading1);
    output(sheet.detailHeading2);
    const int d = outputQueryByName(sheet.detailQuery, *currentStream());
    NumIndRows = s + a + d + 6 + middleLines;
    NumIndCols = sheet.numIndCols;
}

void HarnexNeighbourAudit::populateSteeringData(HarnexSteeringData& steering) {
    HarnexMultiSysScenarioReport::populateSteeringData(steering);
    steering.setValue("NA_numfiles", _kind.numFiles);
    for (int i = 0; i < _kind.sheetCount; ++i)
        steering.setValue(RWEString::format("NA_lab%d", i + 1), _kind.sheets[i].steeringLabel);
}

HarnexGroup1_2NA::HarnexGroup1_2NA(const RWEString& name, XMLQueryInterface& connection,
                                   ReportDataManager& dataManager, LogUser& log)
    : HarnexNeighbourAudit(kind, name, connection, dataManager, log) {}

HarnexCDMANbr::HarnexCDMANbr(const RWEString& name, XMLQueryInterface& connection,
                             ReportDataManager& dataManager, LogUser& log)
    : HarnexNeighbourAudit(kind, name, connection, dataManager, log) {}

HarnexMAHONbrAudit::HarnexMAHONbrAudit(const RWEString& name, XMLQueryInterface& connection,
                                       ReportDataManager& dataManager, LogUser& log)
    : HarnexNeighbourAudit(kind, name, connection, dataManager, log) {}
