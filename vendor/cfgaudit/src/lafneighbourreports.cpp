#include "cfgaudit/lafneighbourreports.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "cfgauditbase/reportdatamanager.h"
#include "definitionsheet.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"

namespace {

// sscanf "%x"'s reading: 0 when the text does not start with a hexadecimal number.
unsigned hexMask(const RWEString& text) {
    unsigned mask = 0;
    if (std::sscanf(text.data(), "%x", &mask) != 1) mask = 0;
    return mask;
}

// The CDMA entries of the LAF's ECP: its own when the entry names none, else the named one.
RWEString ecpClause(const RWEString& system, const RWEString& ecp) {
    return " and ((ecp_c is null and system_id = " + system + " and ecp = " + ecp +
           ") OR (sid_c= " + system + " and ecp_c = " + ecp + ")) order by ecp, cell, ant, sg";
}

RWEString valueAt(const RWEStringCollection& row, int i) {
    return i >= 0 && i < row.entries() ? row.getString(i) : RWEString();
}

}  // namespace

// ---- inverse neighbour list --------------------------------------------------------------

RWEString HarnexLAFInverseNeighbourListReport::getHeaderTitle() {
    return RWEString(std::string(40, ' ').c_str()) + "INVERSE NEIGHBOR REPORT";
}

RWEString HarnexLAFInverseNeighbourListReport::queryName() {
    return RWEString();
}

void HarnexLAFInverseNeighbourListReport::preBuild() {
    HarnexLAFScenarioReport::preBuild();
    output("\tCELL\t\t\tNBR\tNBR\tNBR\tNBR\tNBR\t\tHO\t\t\tEXTENDED SYS ID(3)\n");
    output("ECP\tNUM\tANT\tSG\tGRP\tCS\tANTS\tSG\tSBGRP\tMFA\tBIAS\tLC\tVC\tDCS\tECP\tSYSTEM\n");
    NumIndCols = 16;
}

void HarnexLAFInverseNeighbourListReport::buildReport() {
    CvXMLElement* definition = dataManager().query("SWinvnbr");
    int positions[3];
    const char* const names[3] = {"nant", "esi_ecp", "ecp"};
    for (int i = 0; i < 3; ++i) {
        positions[i] = indexOf(definition, names[i]);
        if (positions[i] < 0)
            throw CvException(RWEString("Query definition SWinvnbr has no field ") + names[i]);
    }
    const RWEString statement = queryFromXml(definition) + " where ncs = " + sqlLocalId("Cell") +
                                " and nsg = " + sqlLocalId("VoiceLAF") + " order by 1,2,3,4,5";
    const long antenna = std::strtol(getLocalId("Antenna", -1).data(), nullptr, 10);
    const RWEString ecp = getLocalId("ECP", -1);

    const SmartPtr<CvXMLElement> answer(xmlResult(statement));
    DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                         RWEStringCollection::noStrip);
    std::ostream* os = currentStream();
    if (!os) throw CvException("No current output stream for report: " + reportTitle());
    int written = 0;
    for (int i = 0; i < result.entries(); ++i) {
        RWEStringCollection& row = result.row(i);
        // An antenna beyond the mask's 32 bits has no bit in it.
        if (antenna < 0 || antenna > 31) continue;
        if (!(hexMask(valueAt(row, positions[0])) & (1u << antenna))) continue;
        RWEString rowEcp = valueAt(row, positions[1]);
        if (rowEcp.isNull()) rowEcp = valueAt(row, positions[2]);
        if (rowEcp != ecp) continue;
        outputXmlFields(definition, row, 1, -1);
        os->put('\n');
        os->flush();
        ++written;
    }
    NumIndRows = written;
}

RWEString HarnexLAFInverseNeighbourListReport::finalFormat(CvXMLElement* field, RWEString value) {
    if (field->getAttribute("Name") != "nant") return value;
    const unsigned mask = hexMask(value);
    char bits[8];
    for (int bit = 0; bit < 7; ++bit)
        bits[bit] = (mask & (1u << bit)) ? static_cast<char>('0' + bit) : 'x';
    bits[7] = '\0';
    return value + " [" + bits + "] ";
}

// ---- CDMA inverse neighbour list ---------------------------------------------------------

RWEString HarnexLAFCDMAInverseNeighbourListReport::getHeaderTitle() {
    return RWEString(std::string(52, ' ').c_str()) + "CDMA INVERSE NEIGHBOR REPORT";
}

void HarnexLAFCDMAInverseNeighbourListReport::preBuild() {
    // The single-sheet preBuild: this report prints its own control block, not the LAF
    // line numbers.
    HarnexSingleSheetScenarioReport::preBuild();
    _columnCount += definitionHeadings(*this);
}

void HarnexLAFCDMAInverseNeighbourListReport::buildReport() {
    CvXMLElement* definition = dataManager().query("SWcdmainvnbr");
    const RWEString system = sqlLocalId("System");
    const RWEString ecp = sqlLocalId("ECP");
    const RWEString statement = queryFromXml(definition) + " where ncs_c = " + sqlLocalId("Cell") +
                                " and nghbrantf = " + sqlLocalId("Antenna") +
                                ecpClause(system, ecp);
    _rowCount = processQuery(definition, statement);
}

void HarnexLAFCDMAInverseNeighbourListReport::postBuild() {
    closeDefinitionSheet(*this, _columnCount, _rowCount);
}

// ---- CDMA inverse directed-handoff neighbour list ----------------------------------------

RWEString HarnexLAF_CDMA_InvDHNeighbourListReport::getHeaderTitle() {
    return RWEString(std::string(45, ' ').c_str()) +
           "CDMA INVERSE DIRECTED HANDOFF NEIGHBOR (FCI) REPORT";
}

RWEString HarnexLAF_CDMA_InvDHNeighbourListReport::queryName() {
    return RWEString();
}

void HarnexLAF_CDMA_InvDHNeighbourListReport::preBuild() {
    HarnexLAFScenarioReport::preBuild();
    output("\t\tCELL\t\t\tNBR\tNBR\tNBR\tOPERATING MODE(3)\t\t\tBAND\tEXTENDED SYS ID(3)\n");
    output("SYSTEM\tECP\tNUM\tANT\tSG\tCS\tANT\tSRV GRP\tANALOG\tJTC\tIS-95\tCLASS\tDCS\tECP\tSYSTEM\n");
    NumIndCols = 15;
}

void HarnexLAF_CDMA_InvDHNeighbourListReport::buildReport() {
    CvXMLElement* definition = dataManager().query("SWcdmainvdhonbr");
    const RWEString system = sqlLocalId("System");
    const RWEString ecp = sqlLocalId("ECP");
    const RWEString statement = queryFromXml(definition) + " where ncs_c = " + sqlLocalId("Cell") +
                                " and nghbrantf = " + sqlLocalId("Antenna") +
                                " and (nsg is null OR nsg = " + sqlLocalId("VoiceLAF") +
                                " )" + ecpClause(system, ecp);
    processQuery(definition, statement);
}
