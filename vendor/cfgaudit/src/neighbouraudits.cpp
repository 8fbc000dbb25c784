#include "cfgaudit/neighbouraudits.h"

#include "cfgauditbase/sheettext.h"
#include "cfgauditbase/steeringdata.h"

namespace {

// The no-data message, one line for the task log's reason line whatever the scenario's name holds.
RWEString noDataMessage(const HarnexNeighbourAuditKind& kind, const RWEString& scenarioName) {
    return RWEString(kind.emptyPrefix) + sheetField(scenarioName) + ".\n";
}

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

const HarnexFindingSheet kReselSheets[] = {
    {"Off-Sys Nbrs", "Off-System Neighbors", "Off-System Neighbors",
     "hrx_cfg_na_reseloffsystem_tmp", "\nThere are NO off-system neighbors for Scenario ", ".\n",
     2, "\t\tCell\tCell   \tOff-Sys\n", " System\t ECP\t Num\tName  \tNbrs\n", nullptr, nullptr,
     nullptr, "\n\n\t\tCell\tCell   \t\tNbr\tNbr\tNbr\tNbr\tExtended\tSystem\tID         \n",
     " System\t ECP\t Num\tName  \tAntenna\tCS\tPAF\tTech\tChan\tDCS\tECP\tSystem\n",
     "Reselection_offsystem", 12},
    {"Unk DCS", "Unknown Neighbor Cell/DCS Pairs", "Unknown Neighbor Cell/DCS Pairs",
     "hrx_cfg_na_reselunkdcs_tmp",
     "\nAll neighbor Cell/DCS pairs on the Reselection List for\nfor Scenario ",
     " were found in the CELL2 data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\t ECP\tNum\tName  \tCell/DCS\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\tNbr\tNbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\t ECP\tNum\tName  \tAntenna\tSystem\tECP\tDCS\t CS\tName\tPAF\n",
     "Reselection_unkdcs", 11},
    {"Unk Cells", "Non-Existent Neighbor Cells", "Non-Existent Neighbor Cells",
     "hrx_cfg_na_reselunkcells_tmp", "\nAll neighbor cells on the Reselection list\nfor Scenario ",
     " were found in the CELL2 data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\t ECP\tNum\tName  \tNbr Cells\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\tNbr\tNbr\tNbr\tNbr\n",
     " System\t ECP\tNum\tName  \tAntenna\tSystem\tECP\t CS\tName\n", "Reselection_unkcells", 9},
    {"Unk Faces", "Non-Existent Neighbor Faces", "Non-Existent Neighbor Faces",
     "hrx_cfg_na_reselunkfaces_tmp", "\nAll neighbor faces on the Reselection list\nfor Scenario ",
     " were found in the FCI data.\n", 3, "\t\tCell\tCell   \tUnknown\n",
     " System\t ECP\tNum\tName  \tNbr Faces\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\tNbr\t   Nbr\tNbr\tNbr\tNbr\n",
     " System\t ECP\tNum\tName  \tAntenna\tSystem\tECP\t CS\tName\tPAF\n", "Reselection_unkfaces",
     10},
    {"Non-Rec HO", "Non-Reciprocal Neighbors", "Non-Reciprocal Neighbors",
     "hrx_cfg_na_reselnonrecip_tmp", "\nAll neighbors in the Reselection list\nfor Scenario ",
     " are neighbors of each other.\n", 3, "\t\tCell\tCell   \tNon-Rec\n",
     " System\t ECP\tNum\tName  \tNeighbors\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\tNbr\t    Nbr\tNbr\tNbr\tNbr\n",
     " System\t ECP\tNum\tName  \tAntenna\tSystem\t    ECP\t CS\tName\tPAF\n",
     "Reselection_nonrecip", 10},
    {"Inv Ch", "Invalid Tech Type/Channels", "Invalid Channels", "hrx_cfg_na_reselinvch_tmp",
     "\nAll neighbors face technology type/channel numbers\non the Reselection List for Scenario ",
     " are valid.\n", 3, "\t\tCell\tCell   \tInvalid\n", " System\t ECP\tNum\tName  \tChannels\n",
     nullptr, nullptr, nullptr, "\n\n\t\tCell\tCell   \t\tNbr\t    Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\n",
     " System\t ECP\tNum\tName  \tAntenna\tSystem\t    ECP\t CS\tName\tPAF\tTech\tChan\n",
     "Reselection_invch", 12},
    {"Unequip", "Unequipped cell/neighbor cell/radio", "Unequipped Neighbors",
     "hrx_cfg_na_reselalleq_tmp", "\nAll neighbors cells/radios on the \nReselection List for Scenario ",
     " are equipped.\n", 3, "\t\tCell\tCell   \tUnequipped\n",
     " System\t ECP\tNum\tName  \tCells/Radios\n", nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\tCell\tNbr\t    Nbr\t Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\tSU/TS1\tTS2\tTS3\n",
     " System\t ECP\tNum\tName  \tAntenna\tStatus\tSystem\t    ECP\t CS\tName\tPAF\tStatus\tTech"
     "\tChan\tStatus\tStatus\tStatus\n",
     "Reselection_uneq", 17},
    {"Bad Param", "Incorrect Nonlocal Parameters", "Incorrect Param", "hrx_cfg_na_reselnomtch_tmp",
     "\nAll nonlocal neighbor cell parameters on the \nReselection List for Scenario ",
     " are correct.\n", 3, "\t\tCell\tCell   \tIncorrect\n", " System\t ECP\tNum\tName  \tParameters\n",
     nullptr, nullptr, nullptr,
     "\n\n\t\tCell\tCell   \t\tNbr\t   Nbr\t Nbr\tNbr\tNbr\tNbr\tNbr\tNbr\tCeq\tNbr RSS\tCeq RSS\tNbr "
     "Rsl\tCeq Rsl\tNbr DCC/\tCeq DCC/\n",
     " System\t ECP\tNum\tName  \tAntenna\tSystem\t   ECP\t CS\tName\tPAF\tTech\tChan\tAtten\tAtten"
     "\tAccess\tAccess\tThresh\tThresh\tDVCC\tDVCC\n",
     "Reselection_incorrectnonlocalpara", 20},
};

const HarnexFindingSheet kDrlSheets[] = {
    {"Unk Cells", "Directed Retry to Non-Existent Cells", "Non-Existent Cells",
     "hrx_cfg_drlunkcells_tmp", "\nAll cells on the Directed Retry List\nfor Scenario ",
     " were found in either the CELL1 or CELL2 data.\n", 3, "\tCell\tCell   \tUnknown\n",
     " ECP\tNum\tName  \tDRL Cells\n", nullptr, nullptr, nullptr,
     "\n\n\tCell\tCell   \t\t   DRL\tDRL\n", " ECP\tNum\tName  \tAntenna\t  CS\tName\n",
     "DRLAudit_unkcells", 6},
    {"Unk Faces", "Directed Retry to Non-Existent Setup Faces", "Non-Existent Setup Faces",
     "hrx_cfg_drlunkfaces_tmp", "\nAll setup faces on the Directed Retry List\nfor Scenario ",
     " were found in the CEQSU2 or CEQCOM1 data.\n", 3, "\tCell\tCell   \tUnknown\n",
     " ECP\tNum\tName  \tSetup Faces\n", nullptr, nullptr, nullptr,
     "\n\n\tCell\tCell   \t\t   DRL\tDRL\tDRL\n",
     " ECP\tNum\tName  \tAntenna\t   CS\tName\tSetup Face\n", "DRLAudit_unkfaces", 7},
    {"Non-Rec DR", "Non-Reciprocal Directed Retry", "Non-Reciprocal Dir Retry",
     "hrx_cfg_drlnonrecip_tmp", "\nAll entries in the Directed Retry List\nfor Scenario ",
     " are reciprocal.\n", 3, "\tCell\tCell   \tNon-Rec\n", " ECP\tNum\tName  \tDir Retry\n",
     nullptr, nullptr, nullptr, "\n\n\tCell\tCell   \t\t    DRL\tDRL\tDRL\n",
     " ECP\tNum\tName  \tAntenna\tCS or Chnl\tName\tSetup Face\n", "DRLAudit_nonrecip", 7},
    {"Non-Nbr", "Directed Retry to Non-Neighbors", "Dir Retry Non-Neighbors",
     "hrx_cfg_drlnotnbr_tmp", "\nAll Directed Retry cells or setup channels \nfor Scenario ",
     " were associated with AMPS Group 1 neighbors.\n", 3, "\tCell\tCell   \tNon-Nbr\n",
     " ECP\tNum\tName  \tDir Retry\n", nullptr, nullptr, nullptr,
     "\n\n\tCell\tCell   \t\t   DRL\tDRL\tDRL\n",
     " ECP\tNum\tName  \tAntenna\tCS or Chnl\tName\tSetup Face\n", "DRLAudit_notnbr", 7},
};

// The detail heading rows of the DCA sheets: the listing member and the listed one's keys
// (27 columns), or with the listed member's radio (39 columns, two orders).
#define DCA_OWN                                                                               \
    " ECP\t Num\tName  \tAntenna\tSG\t VRG\tVRNO\t  ID  \tMbr\tGrp\tMbr\tStat\tSlot\tChnl\tSAT" \
    "\tDVCC\tStat\tActive\tSw ID\tTG\tTM\t"
const char kDcaShort1[] =
    "\n\n\tCell\tCell   \t\t\t\t\tSwitch\tTPP Trk\tTrk\tTrk\tTrk\tTime\tVR\t\t\tVR\tDCA\tIntf\t"
    "Intf\tIntf\tIntf\tIntf\tIntf\tExtended\tSystem\tID         \n";
const char kDcaShort2[] = DCA_OWN "VR Chnl\tTPP\tMType\tDCS\tECP\tSystem\n";
const char kDcaNonRecip1[] =
    "\n\n\tCell\tCell   \t\t\t\t\tSwitch\tTPP Trk\tTrk\tTrk\tTrk\tTime\tVR\t\t\tVR\tDCA\tIntf\t"
    "Intf\tIntf\tIntf\tIntf\tExtended\tSystem\tID\tIntf\tIntf\tIntf\tIntf\tIntf\tIntf\tIntf\t"
    "Intf\tIntf\tIntf\tIntf\tIntf\tIntf\n";
const char kDcaNonRecip2[] = DCA_OWN
    "TPP\tMType\tDCS\tECP\tSystem\tCS\tCS Name\tAnt\tSG\tVRG\tVRNO\tTnk Stat\tTS\tVR Chnl\tSAT"
    "\tDVCC\tVR Stat\tDCA Act\n";
#undef DCA_OWN

const HarnexFindingSheet kDcaSheets[] = {
    {"Off-Sys TNNs", "Off System DCA Interfering TNNs", "Off-System DCA Intf TNNs",
     "hrx_cfg_dcaoffsystem_tmp", "\nThere are NO active off-system DCA Interfering TNNs for Scenario ",
     ".\n", 2, "\tCell\tCell   \tOff-Sys\n", " ECP\t Num\tName  \tIntf TNNs\n", nullptr, nullptr,
     nullptr, kDcaShort1, kDcaShort2, "DCAAudit_offsystem", 27},
    {"Unk TNNs", "Non-Existent DCA Interfering TNNs", "Non-Existent DCA Intf TNNs",
     "hrx_cfg_dcaunktnks_tmp",
     "\nAll trunk members on the active DCA Interfering TNNs list\nfor Scenario ",
     " were found in the CTM data.\n", 3, "\tCell\tCell   \tUnknown\n",
     " ECP\tNum\tName  \tIntf TNNs\n", nullptr, nullptr, nullptr, kDcaShort1, kDcaShort2,
     "DCAAudit_unktnks", 27},
    {"Non-Cochnl", "DCA Interfering TNNS Not Adjacent or Co-channel", "DCA Intf TNNs Not Co-chnl",
     "hrx_cfg_dcanoncoch_tmp", "\nAll active DCA Interfering TNNs for Scenario ",
     "\nwere adjacent or co-channel.\n", 3, "\tCell\tCell   \tIntf TNNs\n",
     " ECP\tNum\tName  \tNot Co-chnl\n", nullptr, nullptr, nullptr,
     "\n\n\tCell\tCell   \t\t\t\t\tSwitch\tTPP Trk\tTrk\tTrk\tTrk\tTime\tVR\t\t\tVR\tDCA\tIntf\t"
     "Intf\tIntf\tIntf\tInt\tExtended\tSystem\tID\tIntf\tIntf\tIntf\tIntf\tIntf\tIntf\tIntf\t"
     "Intf\tIntf\tIntf\tIntf\tIntf\tIntf\n",
     " ECP\t Num\tName  \tAntenna\tSG\t VRG\tVRNO\t  ID  \tMbr\tGrp\tMbr\tStat\tSlot\tChnl\tSAT"
     "\tDVCC\tStat\tActive\tSw ID\tTG\tTM\tTPP\tMType\tDCS\tECP\tSystem\tVR Chnl\tSAT\tDVCC\tVR "
     "Stat\tCS\tCS Name\tAnt\tSG\tVRG\tVRNO\tTnk Stat\tTS\tDCA Act\n",
     "DCAAudit_noncoch", 39},
    {"Non-Rec TNNs", "Non-Reciprocal DCA Interfering TNNs", "Non-Reciprocal DCA Intf TNNs",
     "hrx_cfg_dcanonrecip_tmp",
     "\nAll trunk members in the active DCA Interfering TNNs list\nfor Scenario ",
     " are reciprocal.\n", 3, "\tCell\tCell   \tNon-Rec\n", " ECP\tNum\tName  \tIntf TNNs\n",
     nullptr, nullptr, nullptr, kDcaNonRecip1, kDcaNonRecip2, "DCAAudit_nonrecip", 39},
    {"By LAF", "Active DCA Interfering TNNs by LAF on this System", "Active DCA Intf TNNs",
     "hrx_cfg_ctm_dca_int_tmp", "\nNo active DCA Interfering TNNs for Scenario ",
     "\nare on this system.\n", 3, "\tCell\tCell   \tDCA Intf\n", " ECP\tNum\tName  \tTNNs\n",
     nullptr, nullptr, nullptr, kDcaNonRecip1, kDcaNonRecip2, "DCAAudit_dcaNA_byLAF", 39},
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
    count(kGroup1_2Sheets),
    "MultiSysSummary"};

const HarnexNeighbourAuditKind HarnexCDMANbr::kind = {"CDMA Neighbor Pairs",
                                                      "hrx_cfg_cdma_nbr",
                                                      "HRX_CFG_Reports.NA_cdmanbraudit",
                                                      "CDMANbr_procedure_result",
                                                      "No CDMA Neighbors found for Scenario ",
                                                      "5",
                                                      kCdmaSheets,
                                                      count(kCdmaSheets),
                                                      "MultiSysSummary"};

const HarnexNeighbourAuditKind HarnexMAHONbrAudit::kind = {
    "MAHO Neighbor Pairs",
    "hrx_cfg_maho_list",
    "HRX_CFG_Reports.NA_mahonbraudit",
    "MAHONbrAudit_procedure_result",
    "No MAHO Neighbors found for Scenario ",
    "7",
    kMahoSheets,
    count(kMahoSheets),
    "MultiSysSummary"};

const HarnexNeighbourAuditKind HarnexReselectionList::kind = {
    "Neighbor Pairs",
    "hrx_cfg_resel",
    "HRX_CFG_Reports.na_reselaudit",
    "Reselection_procedure_result",
    "No Reslection List data available for Scenario ",
    "8",
    kReselSheets,
    count(kReselSheets),
    "ReselSummary"};

const HarnexNeighbourAuditKind HarnexDRLAuditReport::kind = {
    "DRL Pairs",
    "hrx_cfg_drl",
    "HRX_CFG_Reports.NA_drlaudit",
    "DRLAudit_procedure_result",
    "No Directed Retry List found for Scenario ",
    "4",
    kDrlSheets,
    count(kDrlSheets),
    "MultiSheetSummary"};

// The result query comes from currentResultQuery.
const HarnexNeighbourAuditKind HarnexDCAAuditReport::kind = {
    "DCA Interfering TNNs",
    "hrx_cfg_ctm_dca_int",
    "HRX_CFG_Reports.NA_dca_audit",
    "",
    "No DCA Interfering TNNs found for Scenario ",
    "5",
    kDcaSheets,
    count(kDcaSheets),
    "MultiSheetSummary"};

const char* const HarnexDCAAuditReport::resultQueries[3] = {
    "DCAAudit_procedure_result_1", "DCAAudit_procedure_result_2", "DCAAudit_procedure_result_3"};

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
    return noDataMessage(_kind, scenarioName);
}

void writeFindingSheets(HarnexMultiSheetScenarioReport& report,
                        const HarnexNeighbourAuditKind& kind) {
    report.populationLabel = kind.populationLabel;
    report.populationTable = kind.populationTable;
    for (int i = 0; i < kind.sheetCount; ++i) {
        report.newStream();
        writeFindingSheet(report, kind.sheets[i], kind.summaryQuery);
        report.generateControlInfo();
    }
}

void writeFindingSheet(HarnexMultiSheetScenarioReport& report, const HarnexFindingSheet& sheet,
                       const RWEString& summaryQuery) {
    report.sheetTitle = sheet.sheetTitle;
    report.findingLabel = sheet.findingLabel;
    report.findingTable = sheet.findingTable;
    report.generateHeader();
    const RWEString text =
        RWEString(sheet.noFindingPrefix) + sheetField(report.scenarioName) + sheet.noFindingSuffix;
    if (report.checkTotalRecords(text, sheet.noFindingLines) == 0) return;

    report.colHeader1Start = 10;
    report.output(sheet.summaryHeading1);
    report.output(sheet.summaryHeading2);
    const int s = report.generateSummaryReport(summaryQuery);
    report.colHeader2Start = report.colHeader1Start + s + 4;
    int a = 0;
    int middleLines = 0;
    report.colHeader3Start = report.colHeader2Start;
    if (sheet.middleQuery) {
        report.output(sheet.middleHeading1);
        report.output(sheet.middleHeading2);
        a = report.outputQueryByName(sheet.middleQuery, *report.currentStream());
        report.colHeader3Start = report.colHeader2Start + a + 4;
        middleLines = 4;
    }
    report.output(sheet.detailHeading1);
    report.output(sheet.detailHeading2);
    const int d = report.outputQueryByName(sheet.detailQuery, *report.currentStream());
    report.NumIndRows = s + a + d + 6 + middleLines;
    report.NumIndCols = sheet.numIndCols;
}

void setFindingLabels(HarnexSteeringData& steering, const HarnexNeighbourAuditKind& kind) {
    steering.setValue("NA_numfiles", kind.numFiles);
    for (int i = 0; i < kind.sheetCount; ++i)
        steering.setValue(RWEString::format("NA_lab%d", i + 1), kind.sheets[i].steeringLabel);
}

void HarnexNeighbourAudit::buildReport() {
    writeFindingSheets(*this, _kind);
}

void HarnexNeighbourAudit::findingSheet(const HarnexFindingSheet& sheet) {
    writeFindingSheet(*this, sheet, _kind.summaryQuery);
}

void HarnexNeighbourAudit::populateSteeringData(HarnexSteeringData& steering) {
    HarnexMultiSysScenarioReport::populateSteeringData(steering);
    setFindingLabels(steering, _kind);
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

HarnexReselectionList::HarnexReselectionList(const RWEString& name, XMLQueryInterface& connection,
                                             ReportDataManager& dataManager, LogUser& log)
    : HarnexNeighbourAudit(kind, name, connection, dataManager, log),
      summaryQueryName(kind.summaryQuery) {}

HarnexSingleSystemAudit::HarnexSingleSystemAudit(const HarnexNeighbourAuditKind& kind,
                                                 const RWEString& name,
                                                 XMLQueryInterface& connection,
                                                 ReportDataManager& dataManager, LogUser& log)
    : HarnexMultiSheetScenarioReport(name, connection, dataManager, log), _kind(kind) {}

void HarnexSingleSystemAudit::buildReport() {
    writeFindingSheets(*this, _kind);
}

void HarnexSingleSystemAudit::populateSteeringData(HarnexSteeringData& steering) {
    HarnexMultiSheetScenarioReport::populateSteeringData(steering);
    setFindingLabels(steering, _kind);
}

RWEString HarnexSingleSystemAudit::procedureName() {
    return _kind.procedure;
}

RWEString HarnexSingleSystemAudit::procedureResultName() {
    return _kind.resultQuery;
}

RWEString HarnexSingleSystemAudit::emptyErrorMessage() {
    return noDataMessage(_kind, scenarioName);
}

HarnexDRLAuditReport::HarnexDRLAuditReport(const RWEString& name, XMLQueryInterface& connection,
                                           ReportDataManager& dataManager, LogUser& log)
    : HarnexSingleSystemAudit(kind, name, connection, dataManager, log) {}

HarnexDCAAuditReport::HarnexDCAAuditReport(const RWEString& name, XMLQueryInterface& connection,
                                           ReportDataManager& dataManager, LogUser& log)
    : HarnexSingleSystemAudit(kind, name, connection, dataManager, log) {}

RWEString HarnexDCAAuditReport::procedureResultName() {
    return currentResultQuery;
}

int HarnexDCAAuditReport::procedureResultRows() {
    int total = 0;
    for (const char* name : resultQueries) {
        currentResultQuery = name;
        total += HarnexSingleSystemAudit::procedureResultRows();
    }
    return total;
}
