#include "cfgaudit/lafreport.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <ostream>

#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sqlhelp/select.h"

namespace {

// atoi's reading (blanks, a sign, digits; 0 without digits), held to the int range.
int cInt(const RWEString& text) {
    errno = 0;
    const long v = std::strtol(text.data(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}


// Value i of a head row; a missing row or position reads as empty.
RWEString at(const RWEStringCollection& values, int i) {
    return i < values.entries() ? values.getString(i) : RWEString();
}

// An angle text as degrees, minutes, seconds and hemisphere ("%2d %2d %2d %c"); an empty
// text is 0.
RWEString angle(const RWEString& text, int longitude) {
    int degrees = 0, minutes = 0, seconds = 0;
    char hemisphere = 'N';
    deg2dmso(static_cast<float>(std::atof(text.data())), &degrees, &minutes, &seconds,
             &hemisphere, longitude);
    return RWEString::format("%2d %2d %2d %c", degrees, minutes, seconds, hemisphere);
}

RWEString orZero(const RWEString& value) {
    return value.isNull() ? RWEString("0.000000") : value;
}

// ctime's text of the kit clock's time, with its line end; ctime_r, since ctime shares
// one buffer between threads.
RWEString runTime() {
    const time_t now = static_cast<time_t>(RWTime::now().posix());
    char buffer[64];
    return ctime_r(&now, buffer) ? RWEString(buffer) : RWEString("\n");
}

}  // namespace

HarnexLAFScenarioReport::HarnexLAFScenarioReport(const RWEString& name,
                                                 XMLQueryInterface& connection,
                                                 ReportDataManager& dataManager, LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {}

HarnexLAFScenarioReport::~HarnexLAFScenarioReport() = default;

void HarnexLAFScenarioReport::configure(HarnexReportInfo& info) {
    activeInstance = info.activeInstanceId();
    cellSeries = info.activeSeries;
    channelSetPlanId = info.chanSetPlanId;
    _scenarioId = info.scenarioId;
}

void HarnexLAFScenarioReport::buildReport() {}

void HarnexLAFScenarioReport::preBuild() {
    HarnexSingleSheetScenarioReport::preBuild();
    CR_RptHeaderEnd = 5;
    CR_ColHeaderStart = 7;
    CR_ColHeaderEnd = 8;
    CR_DataRowStart = 9;
}

RWEString HarnexLAFScenarioReport::entityName() {
    return "VoiceLAF";
}

int HarnexLAFScenarioReport::instanceId() {
    return activeInstance;
}

void HarnexLAFScenarioReport::generateHeader() {
    output((getHeaderTitle() + "\n").data());
    doRptHead();
}

int HarnexLAFScenarioReport::series() {
    if (cellSeries >= 0) return cellSeries;
    const SmartPtr<CvXMLElement> answer(xmlResult(dataManager().query("CellSeries")));
    const RWOrdered rows = answer ? answer->getNamedElements(DATA_PATH) : RWOrdered();
    const RWEString which = entityName() + ": " + RWEString(activeInstance, RWEString::formatInt);
    if (rows.entries() != 1)
        throw CvException("CellSeries query should only return exactly one row for " + which);
    const auto* row = static_cast<const CvXMLElement*>(rows.first());
    const RWEString text = row->getCharacterDataString();
    if (row->getAttribute("Class") == XMLQueryResult::_TABLE1 && !text.isNull()) {
        RWEStringCollection items;
        items.split(text, RWEStringCollection::stripTrailing, '|');
        if (items.entries() == 2) {
            // A bar inside a value comes as DEL, as the answer reader turns it back.
            RWEString value = items.getString(1);
            for (size_t i = 0; i < value.length(); ++i)
                if (value.data()[i] == '\177') value.replace(i, 1, "|");
            cellSeries = cInt(value);
        }
    }
    if (cellSeries >= 0) return cellSeries;
    throw ReportMessageException("Cell series could not be determined for " + which);
}

int HarnexLAFScenarioReport::writeRows(CvXMLElement* fields, const SmartPtr<CvXMLElement>& answer) {
    // The answer holds the rows; a definition passed here would be searched instead.
    DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                         RWEStringCollection::noStrip);
    std::ostream* os = currentStream();
    if (!os) throw CvException("No current output stream for report: " + reportTitle());
    const int rows = result.entries();
    for (int i = 0; i < rows; ++i) {
        outputXmlFields(fields, result.row(i), 0, -1);
        os->put('\n');
        os->flush();
    }
    NumIndRows = rows;
    return rows;
}

int HarnexLAFScenarioReport::processQuery(CvXMLElement* queryDefinition, RWEString sql) {
    return writeRows(queryDefinition, xmlResult(sql));
}

void HarnexLAFScenarioReport::processQueryByName(RWEString queryName) {
    CvXMLElement* definition = getQueryByName(queryName);
    writeRows(definition, xmlResult(definition));
}

RWEString HarnexLAFScenarioReport::sqlLocalId(const char* entity) {
    return sqlhelp::sqlInteger(getLocalId(entity, -1));
}

// The fixed head: four lines about the LAF's cell and its surroundings, an empty line.
void HarnexLAFScenarioReport::doRptHead() {
    const RWEString started = runTime();
    RWEStringCollection tg, cell, ap, loc, rad, sw;
    singleSelectByName(tg, "chanassReportHeadTG");
    singleSelectByName(cell, "chanassReportHeadCell");
    singleSelectByName(ap, "chanassReportHeadAPCell");
    const int s = series();
    const bool microcell = s == 4 || s == 5;
    singleSelectByName(loc, microcell ? "chanAssAntLocn" : "chanAssCellLocn");
    if (microcell) singleSelectByName(rad, "chanAssRadius");

    // Without an antenna row there is no instance to name.
    const bool haveAntenna = ap.entries() > 0;
    const int cellInstance = cInt(at(ap, 0));
    const RWEString label = haveAntenna ? dataManager().instanceLabel(cellInstance) : RWEString();
    const RWEString name = haveAntenna ? dataManager().instanceName(cellInstance) : RWEString();
    output(("ECP:  " + at(cell, 2) + "     Cell:  " + at(cell, 3) + "     Label:  " + label +
            "     Name:  " + name + "     Runtime:  " + started)
               .data());

    const RWEString laf = getLocalId("VoiceLAF", -1);
    const RWEString antennaName =
        haveAntenna ? dataManager().instanceName(cInt(at(ap, 2))) : RWEString();
    RWEString line = "DCS:  " + at(cell, 4);
    if (microcell) {
        line += "   Microcell:  " + at(ap, 3) + "   SG:  " + laf + "   Microcell Name:  " +
                antennaName + "   AMPS TG:  " + at(tg, 1) + "   TDMA PPTG:  " + at(tg, 3) +
                "   HO Audit:  " + at(tg, 4) + "\n";
    } else {
        line += "   Ant:  " + at(ap, 3) + "   SG:  " + laf + "   Ant Name:  " + antennaName +
                "   Trunk Group  AMPS:  " + at(tg, 1) + "  TDMA:  " + at(tg, 2) +
                "   HO Audit:  " + at(tg, 4) + "   CR Audit:  " + at(tg, 5) +
                "   CDMA PPTG:  " + at(cell, 1) + "\n";
    }
    output(line.data());

    output(("System ID:  " + at(cell, 5) + "    Latitude:  " + angle(at(loc, 2), 0) +
            "    Longitude:  " + angle(at(loc, 3), 1) + "    Elevation:  " + orZero(at(loc, 1)) +
            "    Radius:  " + orZero(microcell ? at(rad, 1) : at(ap, 1)) + "\n")
               .data());

    singleSelectByName(sw, "SWLoadDataTRX2");
    output(("Date/Time of Data Collection:  " + at(sw, 1) + "\n").data());
    output("\n");
}
