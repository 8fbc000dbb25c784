#include "cfgaudit/definedreports.h"

#include <ostream>

#include "answerrows.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sysutil/loguser.h"

namespace {

// One heading row from the Name of each column at `path`, each followed by a tab;
// answers the number of columns.
int headingRow(HarnexConfigReport& report, const char* path) {
    const RWOrdered columns = report.queryDefinition()->getNamedElements(path);
    for (RWCollectable* c : columns)
        report.output((static_cast<CvXMLElement*>(c)->getAttribute("Name") + "\t").data());
    report.output("\n");
    return static_cast<int>(columns.entries());
}

// The older control block, then the write check with its one-blank message.
void closeSheet(HarnexConfigReport& report, int columns, int rows) {
    report.printControlInfo(columns, rows);
    std::ostream* os = report.currentStream();
    if (!os) return;
    os->flush();
    if (os->fail() || os->bad())
        throw CvException("Unable to write all of the report - check disk space");
}

}  // namespace

// ---- CDMA neighbour list

HarnexCdmaNeighborListReport::HarnexCdmaNeighborListReport(const RWEString& name,
                                                           XMLQueryInterface& connection,
                                                           ReportDataManager& dataManager,
                                                           LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {}

void HarnexCdmaNeighborListReport::buildReport() {
    output("NBR List: 0 = Principal Neighbor List; 1,2 = Alternate Neighbor List Number\n\n");
    headingRow(*this, "HEADINGS.FIRST.COLUMN");
    _columnCount += headingRow(*this, "HEADINGS.SECOND.COLUMN");
    printBody();
}

void HarnexCdmaNeighborListReport::printBody() {
    _rowCount = outputQueryByName(queryName(), *currentStream());
}

void HarnexCdmaNeighborListReport::postBuild() {
    closeSheet(*this, _columnCount, _rowCount);
}

// ---- CDMA channel elements

HarnexCdmaCeReport::HarnexCdmaCeReport(const RWEString& name, XMLQueryInterface& connection,
                                       ReportDataManager& dataManager, LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {}

void HarnexCdmaCeReport::preBuild() {
    const CvXMLElement* procedure = queryDefinition()->getNamedElement("STOREDPROCS.CDMACE");
    if (!procedure)
        throw CvException("Query definition " + reportTitle() +
                          " has no STOREDPROCS.CDMACE element");
    for (RWCollectable* c : queryDefinition()->getNamedElements("PREPROCESS.CHECK"))
        sanityCheck(static_cast<CvXMLElement*>(c)->getAttribute("for"));
    fileIndex = dataManager().openDataStream(reportTitle());
    setCurrentStream(&stream(fileIndex));
    buildScenarioTable();
    generateHeader();
    executeStoredProc(procedure->getAttribute("proc"), "hrx_cfg_reports", nullptr, nullptr);
}

void HarnexCdmaCeReport::sanityCheck(const RWEString& checkName) {
    if (checkName.compareTo("SeriesIIcells", RWCString::ignoreCase) != 0) {
        log().logError(("Warning: Unknown preprocess XML attribute: " + checkName + "\n").data(),
                       nullptr);
        return;
    }
    dataManager().populateTempScenarioTable("Cell", scenarioId());
    const SmartPtr<CvXMLElement> answer(
        xmlResult(RWEString("select count(*) from hrx_cfg_scenario_tmp a, hrx_ent_cell b where "
                            "a.instance_id = b.instance_id and b.cell_series = 2")));
    const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
    if (result.entries() == 1 && result.row(0).entries() == 1 && fieldInt(result.row(0), 0) == 0) {
        ReportMessageException refused(
            "No Series II cells in scenario. Report not generated. Choose a scenario with "
            "Series II cells.");
        refused.context("PREBUILD");
        throw refused;
    }
}

void HarnexCdmaCeReport::generateHeader() {
    const RWEString now = RWTime::now().asString("%a %b %d %X %Y");
    headerAdd("Telvora Config Report                   Runtime: %s\n", now.data());
    headerAdd("Report Folder:    %-20s     Report Name: %s\n", reportFolder.data(),
              reportName.data());
    headerAdd("Scenario Folder: %-20s     Scenario: %s\n", scenarioFolder.data(),
              scenarioName.data());
    headerAdd("System:ECP:Date/Time of Data:  %s\n", getEcpScenarioDetails(true).data());
    headerAdd("%s\n", templateName.data());
}

void HarnexCdmaCeReport::buildReport() {
    output("\n\n");
    headingRow(*this, "HEADINGS.FIRST.COLUMN");
    _columnCount += headingRow(*this, "HEADINGS.SECOND.COLUMN");
    printBody();
}

void HarnexCdmaCeReport::printBody() {
    _rowCount = outputQueryByName(queryName(), *currentStream());
}

void HarnexCdmaCeReport::postBuild() {
    closeSheet(*this, _columnCount, _rowCount);
}
