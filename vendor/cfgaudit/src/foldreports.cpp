#include "cfgaudit/foldreports.h"

#include <ostream>
#include <string>
#include <tuple>

#include "answerrows.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/sheettext.h"
#include "domtree/xmlelement.h"

namespace {

// Control values of a sheet whose two heading rows follow the header after `gap` lines.
void headingControls(HarnexScenarioReport& r, int columns, int gap) {
    r.NumIndCols = columns;
    r.CR_DataColStart = 1;
    r.CR_ColHeaderStart = r.CR_RptHeaderEnd + gap;
    r.CR_ColHeaderEnd = r.CR_RptHeaderEnd + gap + 1;
    r.CR_DataRowStart = r.CR_RptHeaderEnd + gap + 2;
}

void writeLine(std::ostream& os, const std::string& text) {
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
    os.flush();
}

}  // namespace

// ---- trunk group radios

HarnexTrunkGroupReport::HarnexTrunkGroupReport(const RWEString& name,
                                               XMLQueryInterface& connection,
                                               ReportDataManager& dataManager, LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {}

RWEString HarnexTrunkGroupReport::queryName() {
    return "TrunkGroupRadios";
}

void HarnexTrunkGroupReport::buildScenarioTable() {
    augmentScenarioTable("Cell", scenarioId());
    augmentScenarioTable("Antenna", scenarioId());
}

void HarnexTrunkGroupReport::preBuild() {
    HarnexSingleSheetScenarioReport::preBuild();
    output("\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t*  *  *  *  *  *  *  *  *  *  *  *  NUMBER   OF   "
           "RADIOS  *  *  *  *  *  *  *  *  *  *  *  *\n");
    output("\tCELL\tCELL\t\t\tANT\t\tTRUNK GROUP(3)\t\t\tTOTAL\tAMPS\tTDMA\tDCCH TS\tAMPS\tTDMA"
           "\tAMPS\tTDMA\n");
    output("ECP\tNUM\tNAME\tANT\tSG\tNAME\tDCS\tAMPS\tTDMA\tTDMA PP\tEQPT\tEQPT\tEQPT\tEQPT"
           "\tGRWTH\tGRWTH\tUNEQ\tUNEQ\n");
    headingControls(*this, 18, 3);
    executeStoredProc("CR_CP_TrunkGroup", "hrx_cfg_reports", nullptr, nullptr);
}

void HarnexTrunkGroupReport::buildReport() {
    CvXMLElement* definition = getQueryByName(queryName());
    AnswerRows rows(*this, definition);
    std::ostream& os = *currentStream();
    // Summed wide: eight int columns over many rows must not overflow.
    long long totals[8] = {};
    for (int i = 0; i < rows.entries(); ++i) {
        RWEStringCollection& row = rows.row(i);
        if (row.entries() < 18) continue;
        outputXmlFields(definition, row, 0, 10);
        std::string line = "\t";
        line += sheetField(row.getString(10)).str();
        totals[0] += fieldInt(row, 10);
        for (int f = 11; f < 18; ++f) {
            const int value = fieldInt(row, f);
            line += '\t';
            line += std::to_string(value);
            totals[f - 10] += value;
        }
        line += '\n';
        writeLine(os, line);
    }
    std::string line = "\n\t\tTOTALS:\t\t\t\t\t\t\t\t";
    line += std::to_string(totals[0]);
    for (int c = 1; c < 8; ++c) {
        line += '\t';
        line += std::to_string(totals[c]);
    }
    line += '\n';
    writeLine(os, line);
    NumIndRows = rows.entries();
}

// ---- cell location

HarnexLatLongElevReport::HarnexLatLongElevReport(const RWEString& name,
                                                 XMLQueryInterface& connection,
                                                 ReportDataManager& dataManager, LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {}

RWEString HarnexLatLongElevReport::queryName() {
    return "LatLongElevation";
}

void HarnexLatLongElevReport::preBuild() {
    HarnexSingleSheetScenarioReport::preBuild();
    output("\n\n");
    output("\tCELL\tCELL\t\t\tBASE\t\tANTENNA HEIGHT(7)\n");
    output("ECP\tNUM\tNAME\tLATITUDE\tLONGITUDE\tELEV\tRADIUS\tAnt 0\tAnt 1\tAnt 2\tAnt 3\tAnt 4"
           "\tAnt 5\tAnt 6\n");
    headingControls(*this, 14, 3);
}

void HarnexLatLongElevReport::buildReport() {
    CvXMLElement* definition = getQueryByName(queryName());
    AnswerRows rows(*this, definition);
    // An explicit open flag: cell key 0 is a key like any other.
    bool open = false;
    int openKey = 0;
    float heights[7] = {};
    int lines = 0;
    auto setHeight = [&heights](const RWEStringCollection& row) {
        const int antenna = fieldInt(row, 7);
        if (antenna >= 0 && antenna < 7) heights[antenna] = static_cast<float>(fieldInt(row, 8));
    };
    auto finish = [&] {
        output(format("\t%6.2f\t%6.2f\t%6.2f\t%6.2f\t%6.2f\t%6.2f\t%6.2f\n",
                      static_cast<double>(heights[0]), static_cast<double>(heights[1]),
                      static_cast<double>(heights[2]), static_cast<double>(heights[3]),
                      static_cast<double>(heights[4]), static_cast<double>(heights[5]),
                      static_cast<double>(heights[6]))
                   .data());
        ++lines;
    };
    for (int i = 0; i < rows.entries(); ++i) {
        RWEStringCollection& row = rows.row(i);
        if (row.entries() <= 8) continue;
        const int key = fieldInt(row, 2);
        if (open && key == openKey) {
            setHeight(row);
            continue;
        }
        if (open) finish();
        for (float& h : heights) h = 0;
        outputXmlFields(definition, row, 0, 7);
        setHeight(row);
        openKey = key;
        open = true;
    }
    if (open) finish();
    NumIndRows = lines;
}

// ---- directed retry list

HarnexDrlLastRetryBitReport::HarnexDrlLastRetryBitReport(const RWEString& name,
                                                         XMLQueryInterface& connection,
                                                         ReportDataManager& dataManager,
                                                         LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {}

RWEString HarnexDrlLastRetryBitReport::queryName() {
    return "DRLLastRetryBit";
}

void HarnexDrlLastRetryBitReport::preBuild() {
    HarnexSingleSheetScenarioReport::preBuild();
    output("ANT = physical antenna\n\n");
    ++CR_RptHeaderEnd;
    output("\tCELL\tCELL\tCELL\t\tANT\tANT\tLAST TRY\tDCCH\tDIRECTED RETRY LIST(6)\n");
    output("ECP\tNUM\tNAME\tLABEL\tANT\tNAME\tLABEL\tCODE?\tLTC?\tCELL OR CHANNEL ;SETUP "
           "FACE(6)\n");
    headingControls(*this, 15, 2);
}

void HarnexDrlLastRetryBitReport::buildReport() {
    CvXMLElement* definition = getQueryByName(queryName());
    AnswerRows rows(*this, definition);
    std::ostream& os = *currentStream();
    int previous = -1;
    int entries = 0;
    int lines = 0;
    auto endLine = [&] {
        writeLine(os, "\n");
        entries = 0;
        ++lines;
    };
    for (int i = 0; i < rows.entries(); ++i) {
        RWEStringCollection& row = rows.row(i);
        if (row.entries() <= 11) continue;
        const int key = fieldInt(row, 5);
        if (key != previous && entries > 0) endLine();
        previous = key;
        if (++entries == 1) outputXmlFields(definition, row, 0, 9);
        // Built whole, however long the cell or channel text is.
        const RWEString target = row.getString(10);
        const RWEString face = row.getString(11);
        std::string entry = "\t";
        entry += target.isNull() ? std::string("_ ;") : target.str() + " ;";
        entry += face.isNull() ? std::string("_") : face.str();
        writeLine(os, entry);
        if (entries == 6) endLine();
    }
    if (entries > 0) endLine();
    NumIndRows = lines;
}

// ---- SS indicators

HarnexSSIndicatorReport::HarnexSSIndicatorReport(const RWEString& name,
                                                 XMLQueryInterface& connection,
                                                 ReportDataManager& dataManager, LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {}

RWEString HarnexSSIndicatorReport::queryName() {
    return "SSIndicator";
}

void HarnexSSIndicatorReport::preBuild() {
    HarnexSingleSheetScenarioReport::preBuild();
    output("\n\n");
    output("\tCELL\tCELL\t\t\t\t\t\t\n");
    output("ECP\tNUM\tNAME\tSS-0\tSO-0\tSS-1\tSO-1\tVRLTI\tPLOCTM\tPLOCTMD\n");
    headingControls(*this, 10, 3);
}

void HarnexSSIndicatorReport::buildReport() {
    CvXMLElement* definition = getQueryByName(queryName());
    AnswerRows rows(*this, definition);
    std::ostream& os = *currentStream();
    for (int i = 0; i < rows.entries(); ++i) {
        RWEStringCollection& row = rows.row(i);
        if (row.entries() <= 9) continue;
        outputXmlFields(definition, row, 0, 3);
        std::string line;
        line += fieldInt(row, 3) ? "\tSTRONGEST" : "\tSERVING";
        line += fieldInt(row, 4) ? "\t YES" : "\tNO";
        line += fieldInt(row, 5) ? "\tSTRONGEST" : "\tSERVING";
        line += fieldInt(row, 6) ? "\tYES" : "\tNO";
        for (int f = 7; f < 10; ++f) {
            line += '\t';
            line += sheetField(row.getString(f)).str();
        }
        line += '\n';
        writeLine(os, line);
    }
    NumIndRows = rows.entries();
}

// ---- channel-set usage

HarnexChannelSetUsageReport::HarnexChannelSetUsageReport(const RWEString& name,
                                                         XMLQueryInterface& connection,
                                                         ReportDataManager& dataManager,
                                                         LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {
    PageOrient = 1;
}

void HarnexChannelSetUsageReport::configure(HarnexReportInfo& info) {
    HarnexSingleSheetScenarioReport::configure(info);
    channelSetPlanId = info.chanSetPlanId;
}

RWEString HarnexChannelSetUsageReport::queryName() {
    return "ChannelSetUsage";
}

void HarnexChannelSetUsageReport::preBuild() {
    HarnexSingleSheetScenarioReport::preBuild();
    output("\n\n");
    output("\tCELL\tCELL\t\t\tANT\n");
    output("ECP\tNUM\tNAME\tANT\tSG\tNAME\tSPECTRUM\tCHANNEL SETS\n");
    headingControls(*this, 8, 3);
    checkChannelSets();
    RWEStringCollection unused;
    doInstanceSP(unused, "hrx_cfg_reports.CR_CL_ChannelSetUs", channelSetPlanId);
}

void HarnexChannelSetUsageReport::buildReport() {
    CvXMLElement* definition = getQueryByName(queryName());
    AnswerRows rows(*this, definition);
    std::ostream& os = *currentStream();
    using Key = std::tuple<int, int, std::string>;
    Key key{0, 0, std::string()};
    bool open = false;
    std::string sets;
    int lines = 0;
    auto finish = [&] {
        sets.insert(sets.begin(), '\t');
        sets += '\n';
        writeLine(os, sets);
        ++lines;
    };
    for (int i = 0; i < rows.entries(); ++i) {
        RWEStringCollection& row = rows.row(i);
        if (row.entries() < 8) continue;
        Key rowKey{fieldInt(row, 4), fieldInt(row, 5), row.getString(6).str()};
        if (open && rowKey == key) {
            sets += ", ";
            sets += row.getString(7).str();
            continue;
        }
        if (open) finish();
        outputXmlFields(definition, row, 0, 7);
        sets = row.getString(7).str();
        key = std::move(rowKey);
        open = true;
    }
    if (open) finish();
    NumIndRows = lines;
}
