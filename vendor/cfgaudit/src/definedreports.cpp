#include "cfgaudit/definedreports.h"

#include <ostream>

#include "answerrows.h"
#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/sheettext.h"
#include "definitionsheet.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sysutil/loguser.h"

// ---- CDMA neighbour list

HarnexCdmaNeighborListReport::HarnexCdmaNeighborListReport(const RWEString& name,
                                                           XMLQueryInterface& connection,
                                                           ReportDataManager& dataManager,
                                                           LogUser& log)
    : HarnexSingleSheetScenarioReport(name, connection, dataManager, log) {}

void HarnexCdmaNeighborListReport::buildReport() {
    output("NBR List: 0 = Principal Neighbor List; 1,2 = Alternate Neighbor List Number\n\n");
    _columnCount += definitionHeadings(*this);
    printBody();
}

void HarnexCdmaNeighborListReport::printBody() {
    _rowCount = outputQueryByName(queryName(), *currentStream());
}

void HarnexCdmaNeighborListReport::postBuild() {
    closeDefinitionSheet(*this, _columnCount, _rowCount);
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
    writeTitleLines("System:ECP:Date/Time of Data:  ", getEcpScenarioDetails(true));
    headerAdd("%s\n", sheetField(templateName).data());
}

void HarnexCdmaCeReport::buildReport() {
    output("\n\n");
    _columnCount += definitionHeadings(*this);
    printBody();
}

void HarnexCdmaCeReport::printBody() {
    _rowCount = outputQueryByName(queryName(), *currentStream());
}

void HarnexCdmaCeReport::postBuild() {
    closeDefinitionSheet(*this, _columnCount, _rowCount);
}
