#include "cfgaudit/proctablereports.h"

#include "answerrows.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"

HarnexProcTableReport::HarnexProcTableReport(const HarnexTableLayout& layout,
                                             const char* procedure, const RWEString& name,
                                             XMLQueryInterface& connection,
                                             ReportDataManager& dataManager, LogUser& log)
    : HarnexTableReport(layout, name, connection, dataManager, log), _procedure(procedure) {}

void HarnexProcTableReport::preBuild() {
    HarnexTableReport::preBuild();
    executeStoredProc(_procedure, "hrx_cfg_reports", nullptr, nullptr);
}

// ---- channel list

#define CHANNEL_LIST_HEADING1                                                                \
    "\t\t\t\tBEA\t\t\t\tCELL\tCELL\t\t\tANT\tMICRO\tVRG/\t\t\t\t\t\t\tTR\tTPP\tT1\tT1\tT1\tT1" \
    "\tT1\tT1\tT2\tT2\tT2\tT2\tT2\tT2\tT3\tT3\tT3\tT3\tT3\tT3\tK9XR SW\tTECH\n"
#define CHANNEL_LIST_HEADING2                                                                \
    "CHAN\tFLCA\tSAT\tSTAT\tCON\tTYPE\tMPC\tECP\tNUM\tNAME\tANT\tSG\tNAME\tCELL\tLRN\tVRNO"    \
    "\tDCS\tACE\tFR\tSHLF\tSLT\tANT\tTM\tTG\tTM\tDVCC\tDCA\tLAC\tDCCH\tTG\tTM\tDVCC\tDCA\tLAC" \
    "\tDCCH\tTG\tTM\tDVCC\tDCA\tLAC\tDCCH\tMod Num\tTYPE\n"

const HarnexTableLayout HarnexChannelListReport::ByChannelLayout = {
    "ChannelListByChannel", false, CHANNEL_LIST_HEADING1, CHANNEL_LIST_HEADING2, 43, 2};
const HarnexTableLayout HarnexChannelListReport::ByCellLayout = {
    "ChannelListByCell", false, CHANNEL_LIST_HEADING1, CHANNEL_LIST_HEADING2, 43, 2};

HarnexChannelListReport::HarnexChannelListReport(const RWEString& name,
                                                 XMLQueryInterface& connection,
                                                 ReportDataManager& dataManager, LogUser& log,
                                                 int byChannel)
    : HarnexProcTableReport(byChannel ? ByChannelLayout : ByCellLayout, "CR_CL_ChannelList",
                            name, connection, dataManager, log),
      byChannel(byChannel) {}

void HarnexChannelListReport::buildScenarioTable() {
    const RWEString name = queryName();
    const CvXMLElement* query = dataManager().query(name);
    const RWEString entity = query->getAttribute("Entity");
    if (entity.isNull()) throw CvException("Entity not defined in config file for query: " + name);
    augmentScenarioTable(entity, scenarioId());
    const RWEString forScenario = query->getAttribute("EntityForScenario");
    if (!forScenario.isNull()) {
        dataManager().truncateScenarioInstanceTable();
        dataManager().populateScenarioInstanceTable(scenarioId(), forScenario);
    }
}

// ---- DCC/MAC and dynamic power

const HarnexTableLayout HarnexDccMacReport::Layout = {
    "DccMac", false,
    "\tCELL\tCELL\t\t\tANT\t\t\t\t\t\t\tVRAL\tVRAL\tTVRAL\tTVRAL\t\t\tDCCH\tDCCH\n",
    "ECP\tNUM\tNAME\tANT\tSG\tNAME\tDCC\tCMAC\tCSAC\tWFOM\tVMAC\tDMAC\tSG 0\tSG 1\tSG 0\tSG 1"
    "\tAMP\tSETUP\tCHNL\tDVCC\n",
    20, 2};

const HarnexTableLayout HarnexDynamicPowerReport::Layout = {
    "DynamicPower", false,
    "\tCELL\tCELL\t\t\tANT\t\t\tCELL\tCELL\tCELL\tVRAL\tVRAL\t\tMOB\tMOB\tMOB\t\tTDMA\tTDMA\tTDMA"
    "\tTDMA\tTDMA\tTDMA\tBER\tBER\tBER\n",
    "ECP\tNUM\tNAME\tANT\tSG\tNAME\tCMAC\tCPCF\tWIND\tTRGT\tSLOPE\tSG 0\tSG 1\tMPCF\tWIND\tTRGT"
    "\tSLOPE\tVMAC\tMPCF\tWIND\tTRGT\tSLOPE\tVRAL SG0\tVRAL SG1\tSTATE\tHTHRES\tLTHRES\n",
    27, 2};

HarnexDccMacReport::HarnexDccMacReport(const RWEString& name, XMLQueryInterface& connection,
                                       ReportDataManager& dataManager, LogUser& log)
    : HarnexProcTableReport(Layout, "CR_CP_DCC", name, connection, dataManager, log) {}

void HarnexDccMacReport::buildScenarioTable() {
    augmentScenarioTable("Cell", scenarioId());
    augmentScenarioTable("Antenna", scenarioId());
}

RWEString HarnexDccMacReport::finalFormat(CvXMLElement* field, RWEString value) {
    const RWEString type = field->getAttribute("Type");
    if (type == "Null12") {
        if (value.isNull()) return value;
        const int n = rwLeadingInt(value.data());
        return n == -1 || n == -2 ? RWEString() : RWEString(std::to_string(n).c_str());
    }
    if (type == "Amp") {
        if (value.isNull()) return value;
        static const char* const codes[] = {"M45", "P45", "P12", "P60"};
        const int n = rwLeadingInt(value.data());
        return n >= 0 && n < 4 ? RWEString(codes[n]) : RWEString();
    }
    return value;
}

HarnexDynamicPowerReport::HarnexDynamicPowerReport(const RWEString& name,
                                                   XMLQueryInterface& connection,
                                                   ReportDataManager& dataManager, LogUser& log)
    : HarnexProcTableReport(Layout, "CR_CP_DYNPWR", name, connection, dataManager, log) {}

RWEString HarnexDynamicPowerReport::finalFormat(CvXMLElement* field, RWEString value) {
    if (field->getAttribute("Type") != "Cpcf" || value.isNull()) return value;
    const int n = rwLeadingInt(value.data());
    switch (n) {
        case 0: return "0-Off";
        case 1: return "1-Attn";
        case 2: return "2-Full";
        default: return RWEString((std::to_string(n) + "-Unkw").c_str());
    }
}
