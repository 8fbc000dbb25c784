#include "cfgaudit/lafhandoffreports.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "definitionsheet.h"
#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"

namespace {

// The heading rows after the single-sheet preBuild (stream, scenario table, title, head);
// the LAF line numbers are not set: the control block takes the definition's.
void openSheet(HarnexLAFScenarioReport& report, int& columns) {
    report.HarnexSingleSheetScenarioReport::preBuild();
    columns += definitionHeadings(report);
}

// HRX_CFG_Reports.<proc of STOREDPROCS.CDHNL> with the atoi local number of each entity
// type nearest the LAF, in order; the reply is dropped (the rows come from the select
// query). A definition without the element runs nothing.
void runHandoffProcedure(HarnexLAFScenarioReport& report, std::initializer_list<const char*> types) {
    const CvXMLElement* element =
        report.queryDefinition() ? report.queryDefinition()->getNamedElement("STOREDPROCS.CDHNL")
                                 : nullptr;
    if (!element)
        throw CvException("Query definition " + report.reportTitle() +
                          " has no STOREDPROCS.CDHNL element");
    std::vector<int> ids;
    for (const char* type : types) ids.push_back(rwLeadingInt(report.getLocalId(type, -1).data()));
    report.executeStoredProc(element->getAttribute("proc"), "HRX_CFG_Reports", &ids, nullptr);
}

}  // namespace

// ---- directed-handoff neighbour list -----------------------------------------------------

RWEString HarnexLAF_CDMA_CDHNL::getHeaderTitle() {
    return RWEString(std::string(45, ' ').c_str()) +
           "CDMA DIRECTED HANDOFF NEIGHBOR LIST (CDHNL) REPORT";
}

void HarnexLAF_CDMA_CDHNL::preBuild() {
    openSheet(*this, _columnCount);
}

void HarnexLAF_CDMA_CDHNL::buildReport() {
    runHandoffProcedure(*this, {"System", "ECP", "Cell", "Antenna"});
    _rowCount = outputQueryByName(queryName(), *currentStream());
}

void HarnexLAF_CDMA_CDHNL::postBuild() {
    closeDefinitionSheet(*this, _columnCount, _rowCount);
}

// ---- inverse directed-handoff neighbour list ---------------------------------------------

RWEString HarnexLAF_CDMA_InvCDHNL::getHeaderTitle() {
    return RWEString(std::string(45, ' ').c_str()) +
           "CDMA INVERSE DIRECTED HANDOFF NEIGHBOR (CDHNL) REPORT";
}

void HarnexLAF_CDMA_InvCDHNL::preBuild() {
    openSheet(*this, _columnCount);
}

void HarnexLAF_CDMA_InvCDHNL::buildReport() {
    runHandoffProcedure(*this, {"System", "ECP", "Cell", "Antenna", "VoiceLAF"});
    _rowCount = outputQueryByName(queryName(), *currentStream());
}

void HarnexLAF_CDMA_InvCDHNL::postBuild() {
    closeDefinitionSheet(*this, _columnCount, _rowCount);
}
