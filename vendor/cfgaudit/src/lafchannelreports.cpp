#include "cfgaudit/lafchannelreports.h"

#include <string>
#include <vector>

#include "answerrows.h"
#include "cfgaudit/channelrecords.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "channelblock.h"
#include "domtree/xmlelement.h"
#include "kit/ignorecase.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "querytext.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sqlhelp/select.h"

namespace {

const char* const kHeadingSet = "CHANNEL SET\t    \n";
const char* const kAssignmentNoSets =
    "Channel set definition does not match channel numbers at LAF: Check Channel Set Plan "
    "settings";
const char* const kUsageNoRows = "Channel set definition does not match channel numbers at LAF";

RWEString titled(const char* title) {
    return RWEString(std::string(40, ' ').c_str()) + title;
}

RWEString decimal(int value) {
    return RWEString(value, RWEString::formatInt);
}

// The block label of a channel-set row: its first two fields joined by ":".
RWEString setLabel(const RWEStringCollection& row) {
    return fieldText(row, 0) + ":" + fieldText(row, 1);
}

// Kivarro rows: the type code "a" marks an analog radio; the row carries its DCA flag.
struct KivarroCells {
    bool analog(const ChanRecKivarro& r) const {
        return rwEqualIgnoreCase(r.radioTypeCode.data(), "a");
    }
    RWEString dca(const ChanRecKivarro& r) const { return r.dcaActive; }
};

// Series II rows: "amps" marks an analog radio; the DCA flag is looked up per radio.
struct SeriesIICells {
    HarnexLAFChannelAssignmentReport& report;
    bool analog(const ChanRec& r) const { return rwEqualIgnoreCase(r.radioType.data(), "amps"); }
    RWEString dca(const ChanRec& r) {
        RWEString flag;
        RWEString cell;
        if (report.getdca0(r.vrg, r.vrno, flag) > 0) cell = flag;
        return cell;
    }
};

// Usage rows: "amps" marks an analog radio; the row carries its DCA flag.
struct UsageCells {
    bool analog(const ChanUse& r) const { return rwEqualIgnoreCase(r.radioType.data(), "amps"); }
    RWEString dca(const ChanUse& r) const { return r.dcaActive; }
};

// The block of one channel set from the rows of its channel query, written and counted
// (8 lines).
template <class Record, class Policy>
void writeSetBlock(HarnexLAFScenarioReport& report, const RWEString& label, AnswerRows& rows,
                   Policy policy, ChannelBlockTally& tally) {
    ChannelBlock block(label);
    for (int i = 0; i < rows.entries(); ++i) {
        const Record record(rows.row(i));
        block.add(record, policy);
    }
    std::ostream* os = report.currentStream();
    if (!os) throw CvException("No current output stream for report: " + report.reportTitle());
    block.write(*os);
    tally.count(block, 8);
}

bool sameKey(const ChanUse& a, const ChanUse& b) {
    return a.systemId == b.systemId && a.ecp == b.ecp && a.cell == b.cell &&
           a.antenna == b.antenna && a.sg == b.sg && a.channelSet == b.channelSet;
}

}  // namespace

// ---- channel report base -----------------------------------------------------------------

void HarnexLAFChannelReport::generateControlInfo() {
    HarnexScenarioReport::generateControlInfo();
    output("CR_ReportType\tEntity\n");
    output("_VELL_Control_Information_\n");
}

// ---- channel assignment ------------------------------------------------------------------

RWEString HarnexLAFChannelAssignmentReport::getHeaderTitle() {
    return titled("CHANNEL ASSIGNMENT REPORT");
}

RWEString HarnexLAFChannelAssignmentReport::queryName() {
    return RWEString();
}

void HarnexLAFChannelAssignmentReport::preBuild() {
    HarnexLAFScenarioReport::preBuild();
    output("SPECTRUM:\tChannels in use at the selected LAF\n");
    output(kHeadingSet);
    checkChannelSets();
}

void HarnexLAFChannelAssignmentReport::buildReport() {
    if (series() == 4)
        doChanAssKivarro();
    else
        doChanAssSII();
}

void HarnexLAFChannelAssignmentReport::doChanAssKivarro() {
    CvXMLElement sets(*dataManager().query("kivarroChanSetsInUse"));
    replaceInSelect(sets, "%CHAN_SET_PLAN_ID", decimal(channelSetPlanId));
    AnswerRows setRows(xmlResult(&sets));
    if (setRows.entries() == 0) throw ReportMessageException(kAssignmentNoSets);

    // The same six values for every set: the procedure counts its calls in the transaction
    // and fills the radios of the next set each time.
    std::vector<int> ids;
    for (const char* entity : {"System", "ECP", "Cell", "Antenna", "VoiceLAF"})
        ids.push_back(rwLeadingInt(getLocalId(entity, -1).data()));
    ids.push_back(channelSetPlanId);

    ChannelBlockTally tally;
    for (int i = 0; i < setRows.entries(); ++i) {
        const RWEString label = setLabel(setRows.row(i));
        executeStoredProc("CR_CHANASS_KIVARRO", "HRX_CFG_Reports", &ids, nullptr);
        AnswerRows radios(xmlResult(dataManager().query("chanass_kivarro")));
        writeSetBlock<ChanRecKivarro>(*this, label, radios, KivarroCells{}, tally);
    }
    NumIndCols = tally.columns;
    NumIndRows = tally.lines;
}

void HarnexLAFChannelAssignmentReport::doChanAssSII() {
    CvXMLElement sets(*dataManager().query("s2ChanSetsInUse"));
    replaceInSelect(sets, "%CHAN_SET_PLAN_ID", decimal(channelSetPlanId));
    AnswerRows setRows(xmlResult(&sets));
    if (setRows.entries() == 0) throw ReportMessageException(kAssignmentNoSets);

    ChannelBlockTally tally;
    for (int i = 0; i < setRows.entries(); ++i) {
        RWEStringCollection& row = setRows.row(i);
        // The set comes from a database row: only a decimal integer enters the statement.
        const RWEString set = sqlhelp::sqlInteger(fieldText(row, 1));
        CvXMLElement channels(*dataManager().query("ChanAssmtChSetInfo"));
        replaceInSelect(channels, "%CHAN_SET_PLAN_ID", decimal(channelSetPlanId));
        replaceInSelect(channels, "%vlaf", decimal(instanceId()));
        replaceInSelect(channels, "%chanset", set);
        AnswerRows radios(*this, &channels);
        writeSetBlock<ChanRec>(*this, setLabel(row), radios, SeriesIICells{*this}, tally);
    }
    NumIndCols = tally.columns;
    NumIndRows = tally.lines;
}

int HarnexLAFChannelAssignmentReport::getdca0(int vrg, int vrno, RWEString& dcaActive) {
    const RWEString statement =
        "SELECT dcaact FROM hrx_cfg_ctm_info WHERE system_id = " + sqlLocalId("System") +
        " AND ecp=" + sqlLocalId("ECP") + " AND cell=" + sqlLocalId("Cell") +
        " AND vrg=" + decimal(vrg) + " AND vrno=" + decimal(vrno) + " AND ts=0";
    RWEStringCollection fields;
    doSingleSelect(fields, statement);
    // No row for the radio: the cell stays empty.
    dcaActive = fieldText(fields, 0);
    return 1;
}

// ---- channel usage -----------------------------------------------------------------------

HarnexLAFChannelUsageReport::HarnexLAFChannelUsageReport(const RWEString& name,
                                                         XMLQueryInterface& connection,
                                                         ReportDataManager& dataManager,
                                                         LogUser& log, ReportOption option)
    : HarnexLAFChannelReport(name, connection, dataManager, log), reportOption(option) {}

HarnexLAFChannelUsageReport::~HarnexLAFChannelUsageReport() = default;

void HarnexLAFChannelUsageReport::configure(HarnexReportInfo& info) {
    HarnexLAFScenarioReport::configure(info);
    testChannels = info.testChannels;
    equippedOnly = info.equippedOnly;
}

void HarnexLAFChannelUsageReport::buildScenarioTable() {
    augmentScenarioTable("Cell", scenarioId());
}

RWEString HarnexLAFChannelUsageReport::getHeaderTitle() {
    return titled(reportOption == CoChannelUsage ? "CO-CHANNEL USAGE REPORT"
                                                 : "ADJACENT CHANNEL USAGE REPORT");
}

void HarnexLAFChannelUsageReport::preBuild() {
    HarnexLAFScenarioReport::preBuild();
    checkChannelSets();
    output(reportOption == CoChannelUsage
               ? "SPECTRUM:\tCo-Channels in Use and Channels in this Face\n"
               : "SPECTRUM:\tAdjacent Channels in Use\n");
    output(kHeadingSet);
}

void HarnexLAFChannelUsageReport::buildReport() {
    doChanUse();
}

void HarnexLAFChannelUsageReport::doChanUse() {
    std::vector<int> values{instanceId(), testChannels, equippedOnly, channelSetPlanId};
    executeStoredProc(reportOption == CoChannelUsage ? "CR_CO_CHAN" : "CR_ADJ_CHAN",
                      "HRX_CFG_Reports", &values, nullptr);
    AnswerRows rows(*this, getQueryByName("CR_X_CHAN_results"));
    if (rows.entries() == 0) throw ReportMessageException(kUsageNoRows);
    std::ostream* os = currentStream();
    if (!os) throw CvException("No current output stream for report: " + reportTitle());

    ChannelBlockTally tally;
    UsageCells cells;
    SmartPtr<ChanUse> record(new ChanUse(rows.row(0)));
    int next = 1;
    while (record) {
        const SmartPtr<ChanUse> first = record;
        const std::string keys = "System ID:" + std::to_string(first->systemId) + "\nECP:" +
                                 std::to_string(first->ecp) + "\nCell:" +
                                 std::to_string(first->cell) + "\nAnt:" +
                                 std::to_string(first->antenna) + "\nSG:" +
                                 std::to_string(first->sg) + "\n";
        ChannelBlock block(first->channelSetName + ":" + decimal(first->channelSet));
        // Only rows that follow each other group; the block keeps its first label.
        record = SmartPtr<ChanUse>();
        block.add(*first, cells);
        while (next < rows.entries()) {
            SmartPtr<ChanUse> row(new ChanUse(rows.row(next++)));
            if (!sameKey(*row, *first)) {
                record = row;
                break;
            }
            block.add(*row, cells);
        }
        *os << keys;
        block.write(*os);
        tally.count(block, 13);
    }
    NumIndCols = tally.columns;
    NumIndRows = tally.lines;
}
