#include "cfgaudit/tablereports.h"

#include <cstdio>

#include "domtree/xmlelement.h"

HarnexTableReport::HarnexTableReport(const HarnexTableLayout& layout, const RWEString& name,
                                     XMLQueryInterface& connection,
                                     ReportDataManager& dataManager, LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log), _layout(layout) {
    PageOrient = layout.pageOrient;
}

RWEString HarnexTableReport::queryName() {
    return _layout.query ? RWEString(_layout.query) : HarnexSingleSheetScenarioReport::queryName();
}

void HarnexTableReport::preBuild() {
    HarnexSingleSheetScenarioReport::preBuild();
    if (_layout.note) {
        output("At antenna values are using RPG (dBm)\n\n");
        ++CR_RptHeaderEnd;
    } else {
        output("\n\n");
    }
    output(_layout.heading1);
    output(_layout.heading2);
    NumIndCols = _layout.columns;
    CR_DataColStart = 1;
    const int h = CR_RptHeaderEnd;
    const int skip = _layout.note ? 2 : 3;
    CR_ColHeaderStart = h + skip;
    CR_ColHeaderEnd = h + skip + 1;
    CR_DataRowStart = h + skip + 2;
}

#define RSSU_AT_ANT "\tRSSU\tAT ANT"

const HarnexTableLayout HarnexGenericDcsReport::Layout = {
    "CellDcsGeneric", false,
    "\tCELL\tCELL\t\tCELL\tFrame Technology Type(6)\t\t\t\t\t\tCELL\t\n",
    "ECP\tNUM\tNAME\tGENERIC\tTYPE\t FR0 \t FR1 \t FR2 \t FR3 \t FR4 \t FR5 \tSTATUS\tDCS\n", 13, 2};
const HarnexTableLayout HarnexFgDiffReport::Layout = {
    nullptr, false, "\tCELL\tCELL\tFRAME GAIN DIFFERENTIAL(2)\n",
    "ECP\tNUM\tNAME\t        RSSU        \t        dB        \n", 5, 1};
const HarnexTableLayout HarnexSetupChannelReport::Layout = {
    "SetupChannel", false, "\tCELL\tCELL\t\tANT\t\tSETUP\tDCCH\tDCCH\n",
    "ECP\tNUM\tNAME\tANT\tNAME\tDCC\tCHANNEL\tCHANNEL\tDVCC\n", 9, 1};
const HarnexTableLayout HarnexMahoListReport::Layout = {
    "MahoList", false,
    "\tCELL\tCELL\t\t\tANT\tPRIM\tMAHO\t\tCELL\tSG0\tSG1\tSG0\tSG1\tSG0\tSG1\tTDMA\tSG0\tSG1\tSG0"
    "\tSG1\tHPR\tHPRBND\t\tHIER CELLS(3)\t\t\tEXTENDED SYS ID(3)\t\t\tUPLINK BIAS(2)\t\t\n",
    "ECP\tNUM\tNAME\tANT\tSG\tNAME\tLIST\tCS\tPAF\tCODE\tBIAS\tBIAS\tVMAC\tVMAC\tDTH\tDTH\tINTPHT"
    "\tVC\tVC\tSBI\tSBI\tBND\tBIAS\tMCN\tUTH\tHO\tDLY\tDCS\tECP\tSYSTEM\t  SG0  \t  SG1  \n",
    32, 2};
const HarnexTableLayout HarnexNeighborTimerReport::Layout = {
    "NeighborTimer", true,
    "\tCELL\tCELL\t\t\tANT\tPRIMARY\tTHRESH\tRPG\t\tNG1T\tNG1T\tNG2T\tNG2T\tFADE TIMER(2)\n",
    "ECP\tNUM\tNAME\tANT\tSG\tNAME\tRSSU\tAT ANT\tRSSU\tUPHYST\tCNT\tSEC\tCNT\tSEC\tAMPS\tTDMA\n",
    16, 2};
const HarnexTableLayout HarnexThresholdReport::Layout = {
    "Threshold", true,
    "\tCELL\tCELL\t\t\tANT\t1-2PRIM\tTHRESH\t3-4PRIM\tTHRESH\t1-2DPRIM\tTHRESH\tBER DPC\tTHRESH"
    "\tSECNDRY\tTHRESH\t1-2ACC\tTHRESH\t3-4ACC\tTHRESH\tSETUP\tTHRESH\t1-2INTP\tHNDOFF\t3-4INTP"
    "\tHNDOFF\tINLAPT\tAMPS\tINLAPT\tTDMA\t1-2VCC\tINTPHO\t3-4VCC\tINTPHO\tRPG\n",
    "ECP\tNUM\tNAME\tANT\tSG\tNAME" RSSU_AT_ANT RSSU_AT_ANT RSSU_AT_ANT RSSU_AT_ANT RSSU_AT_ANT
        RSSU_AT_ANT RSSU_AT_ANT RSSU_AT_ANT RSSU_AT_ANT RSSU_AT_ANT RSSU_AT_ANT RSSU_AT_ANT
            RSSU_AT_ANT RSSU_AT_ANT "\tRSSU\n",
    35, 2};
const HarnexTableLayout HarnexNeighborListReport::Layout = {
    "NeighborList", false,
    "\tCELL\tCELL\t\t\tANT\tNBR\tNBR\tNBR\tNBR\tNBR\t\tHO\t\t\tEXTENDED SYS ID(3)\n",
    "ECP\tNUM\tNAME\tANT\tSG\tNAME\tGRP\tCS\tANTS\tSG\tSBGRP\tMFA\tBIAS\tLC\tVC\tDCS\tECP\tSYSTEM\n",
    18, 2};
const HarnexTableLayout HarnexLmtMicrocellReport::Layout = {
    "LmtMicrocell", false, "\tCELL\tOTU/LMT\tOTU\tLMT\tTRMIT\tLMT\t\n",
    "ECP\tNUM\tID #\tSTAT\tSTAT\tANT\tATTEN\tRADIUS\tLATITUDE\tLONGITUDE\n", 10, 1};

RWEString HarnexNeighborListReport::finalFormat(CvXMLElement* field, RWEString value) {
    if (field->getAttribute("Name") != "nbr.nant") return value;
    // Read as sscanf "%x" reads: leading blanks, an optional sign and "0x", then hex digits.
    unsigned mask = 0;
    if (std::sscanf(value.data(), "%x", &mask) != 1) mask = 0;
    char text[8];
    for (int bit = 0; bit < 7; ++bit) text[bit] = (mask & (1u << bit)) ? static_cast<char>('0' + bit) : 'x';
    text[7] = '\0';
    return RWEString(text);
}
