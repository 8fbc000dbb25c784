#include "cfgaudit/singlesheetreport.h"

#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/sheettext.h"
#include "cfgauditbase/steeringdata.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"

HarnexSingleSheetScenarioReport::HarnexSingleSheetScenarioReport(const RWEString& name,
                                                                 XMLQueryInterface& connection,
                                                                 ReportDataManager& dataManager,
                                                                 LogUser& log)
    : HarnexScenarioReport(name, connection, dataManager, log) {}

HarnexSingleSheetScenarioReport::~HarnexSingleSheetScenarioReport() = default;

void HarnexSingleSheetScenarioReport::configure(HarnexReportInfo& info) {
    HarnexScenarioReport::configure(info);
}

RWEString HarnexSingleSheetScenarioReport::queryName() {
    const CvXMLElement* select =
        queryDefinition() ? queryDefinition()->getNamedElement("SELECTS.SELECT") : nullptr;
    if (!select)
        throw CvException("Query definition " + reportTitle() + " has no SELECTS.SELECT element");
    return select->getAttribute("Name");
}

void HarnexSingleSheetScenarioReport::preBuild() {
    fileIndex = dataManager().openDataStream(reportTitle());
    setCurrentStream(&stream(fileIndex));
    HarnexScenarioReport::preBuild();
}

void HarnexSingleSheetScenarioReport::buildScenarioTable() {
    const RWEString name = queryName();
    if (name.isNull()) return;
    const CvXMLElement* query = dataManager().query(name);
    const RWEString entity = query->getAttribute("Entity");
    if (!entity.isNull()) augmentScenarioTable(entity, scenarioId());
    const RWEString forScenario = query->getAttribute("EntityForScenario");
    if (!forScenario.isNull()) {
        dataManager().truncateScenarioInstanceTable();
        dataManager().populateScenarioInstanceTable(scenarioId(), forScenario);
    }
}

void HarnexSingleSheetScenarioReport::generateHeader() {
    HarnexScenarioReport::generateHeader();
    headerAdd("%s\n", sheetField(templateName).data());
    ++CR_RptHeaderEnd;
}

void HarnexSingleSheetScenarioReport::buildReport() {
    outputQueryByName(queryName(), *currentStream());
}

void HarnexSingleSheetScenarioReport::generateControlInfo() {
    HarnexScenarioReport::generateControlInfo();
    output("_VELL_Control_Information_\n");
}

void HarnexSingleSheetScenarioReport::populateSteeringData(HarnexSteeringData& steering) {
    HarnexScenarioReport::populateSteeringData(steering);
    steering.CRSDataFile(dataManager().streamFilename(fileIndex));
}
