#include "cfgaudit/multisheetreport.h"

#include <map>
#include <ostream>
#include <string>

#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/sheettext.h"
#include "cfgauditbase/steeringdata.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "querytext.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sqlhelp/select.h"

namespace {

int leadingInt(const RWEString& text) {
    long v = 0;
    size_t i = 0;
    const bool negative = text.length() > 0 && text.data()[0] == '-';
    if (negative) i = 1;
    for (; i < text.length(); ++i) {
        const char c = text.data()[i];
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 2147483647L) break;
    }
    if (v > 2147483647L) v = 2147483647L;
    return static_cast<int>(negative ? -v : v);
}

}  // namespace

int IntSortString::compareTo(const RWCollectable* other) const {
    const int theirs = static_cast<const IntSortString*>(other)->_key;
    return _key < theirs ? -1 : (_key > theirs ? 1 : 0);
}

bool IntSortString::isEqual(const RWCollectable* other) const {
    return compareTo(other) == 0;
}

HarnexMultiSheetScenarioReport::HarnexMultiSheetScenarioReport(const RWEString& name,
                                                               XMLQueryInterface& connection,
                                                               ReportDataManager& dataManager,
                                                               LogUser& log)
    : HarnexScenarioReport(name, connection, dataManager, log) {
    PageOrient = 1;
}

HarnexMultiSheetScenarioReport::~HarnexMultiSheetScenarioReport() {
    sheetFiles.clearAndDestroy();
}

void HarnexMultiSheetScenarioReport::configure(HarnexReportInfo& info) {
    HarnexScenarioReport::configure(info);
}

void HarnexMultiSheetScenarioReport::generate() {
    HarnexScenarioReport::generate();
}

void HarnexMultiSheetScenarioReport::buildScenarioTable() {}

void HarnexMultiSheetScenarioReport::postBuild() {}

void HarnexMultiSheetScenarioReport::preBuild() {
    buildScenarioTable();
    const RWEString system = getActiveSystemInstance();
    // Without a System the procedure would run for 0 and the count query get no id.
    if (system.isNull()) {
        ReportMessageException e("No System defined in the scenario " + scenarioId());
        e.context("PREBUILD");
        throw e;
    }
    RWEStringCollection unused;
    doInstanceSP(unused, procedureName(), leadingInt(system));
    const int rows = procedureResultRows();
    if (rows == 0) {
        ReportMessageException e(emptyErrorMessage());
        e.context("PREBUILD");
        throw e;
    }
    populationTotal = rows;
}

int HarnexMultiSheetScenarioReport::procedureResultRows() {
    const RWEString system = getActiveSystem();
    auto copy = withSelect(*getQueryByName(procedureResultName()), "%id",
                           sqlhelp::sqlInteger(system));
    const SmartPtr<CvXMLElement> answer(runXmlQuery(copy.get()));
    const CvXMLElement* row = answer ? answer->getNamedElement(DATA_PATH) : nullptr;
    if (!row) return 0;  // no data row counts as nothing found
    return leadingInt(row->getCharacterDataString());
}

void HarnexMultiSheetScenarioReport::generateHeader() {
    // The ECP lines do not change from sheet to sheet: the first sheet reads them, the
    // later ones reuse them.
    if (!_ecpLinesRead) {
        dataManager().populateScenarioInstanceTable(scenarioId(), "ECP");
        _ecpDetails = getEcpScenarioDetails(false);
    }
    writeTitleLines("ECP:Date/Time of Data:  ", _ecpDetails);
    CR_RptHeaderEnd = 4;
    headerAdd("ECP:%s:  ", sheetField(populationLabel).data());
    if (!_ecpLinesRead) {
        readEcpOrder();
        _ecpLinesRead = true;
    }
    for (const RWEString& entry : populationEntries()) headerAdd("%s", entry.data());
    headerAdd("      Total: %d\n", populationTotal);
    headerAdd("%s - %s\n", sheetField(templateName).data(), sheetField(sheetTitle).data());
    headerAdd("\nECP:%s:  ", sheetField(findingLabel).data());

    auto copy = withSelect(*dataManager().query("MultiSheetScenario_CountEcpTmp"), "%tbl",
                           findingTable);
    const SmartPtr<CvXMLElement> answer(runXmlQuery(copy.get()));
    const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
    int sum = 0;
    for (int i = 0; i < result.entries(); ++i) {
        const RWEStringCollection& fields = result.row(i);
        if (fields.entries() < 2) continue;
        const int count = leadingInt(fields.getString(1));
        headerAdd("%s:%d   ", sheetField(fields.getString(0)).data(), count);
        sum += count;
    }
    headerAdd("      Total: %d\n\n", sum);
    findingTotal = sum;
    ++CR_RptHeaderEnd;
}

void HarnexMultiSheetScenarioReport::readEcpOrder() {
    RWOrdered ecps;
    dataManager().getInScenarioInstances("ECP", ecps);
    if (ecps.entries() == 0) return;
    dataManager().truncateScenarioInstanceTable();
    RWSortedVector sorted;
    for (RWCollectable* c : ecps) {
        auto* id = static_cast<RWCollectableString*>(c);
        const int instance = leadingInt(*id);
        const int key = instance != 0 ? leadingInt(getLocalId("ECP", instance)) : -1;
        sorted.insert(new IntSortString(key, id));
    }
    for (RWCollectable* c : sorted) {
        const RWEString id = *static_cast<IntSortString*>(c)->item();
        _ecpOrder.push_back({id, sheetField(dataManager().instanceLocalId(leadingInt(id)))});
    }
    sorted.clearAndDestroy();
    ecps.clearAndDestroy();
}

const std::vector<RWEString>& HarnexMultiSheetScenarioReport::populationEntries() {
    const std::string table = populationTable.str();
    auto found = _populationEntries.find(table);
    if (found != _populationEntries.end()) return found->second;
    std::vector<RWEString>& entries = _populationEntries[table];
    if (_ecpOrder.empty()) return entries;
    // One grouped count for all ECPs where the query set has it; an ECP without rows
    // counts 0, as its own count would.
    const CvXMLElement* grouped = optionalQuery("MultiSheetScenario_CountEcpGrouped");
    if (grouped) {
        std::map<int, std::vector<int>> counts;
        auto copy = withSelect(*grouped, "%tbl", populationTable);
        const SmartPtr<CvXMLElement> answer(runXmlQuery(copy.get()));
        const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                   RWEStringCollection::noStrip);
        for (int i = 0; i < result.entries(); ++i) {
            const RWEStringCollection& fields = result.row(i);
            if (fields.entries() != 2) continue;
            counts[leadingInt(fields.getString(0))].push_back(leadingInt(fields.getString(1)));
        }
        for (const EcpEntry& ecp : _ecpOrder) {
            const auto at = counts.find(leadingInt(ecp.id));
            if (at == counts.end()) {
                entries.push_back(ecp.localId + ":0   ");
                continue;
            }
            for (int count : at->second)
                entries.push_back(ecp.localId + RWEString::format(":%d   ", count));
        }
        return entries;
    }
    for (const EcpEntry& ecp : _ecpOrder) {
        auto copy = withSelect(*dataManager().query("MultiSheetScenario_CountEcp"), "%tbl",
                               populationTable);
        replaceInSelect(*copy, "%id", sqlhelp::sqlInteger(ecp.id));
        const SmartPtr<CvXMLElement> answer(runXmlQuery(copy.get()));
        const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                   RWEStringCollection::noStrip);
        for (int i = 0; i < result.entries(); ++i) {
            const RWEStringCollection& fields = result.row(i);
            if (fields.entries() != 1) continue;
            entries.push_back(ecp.localId +
                              RWEString::format(":%d   ", leadingInt(fields.getString(0))));
        }
    }
    return entries;
}

void HarnexMultiSheetScenarioReport::generateControlInfo() {
    const int h = CR_RptHeaderEnd;
    CR_RptHeaderEnd = h + 1;
    CR_ColHeaderStart = h + 3;
    CR_ColHeaderEnd = h + 4;
    CR_DataRowStart = h + 5;
    HarnexScenarioReport::generateControlInfo();
    output(format("NA_ColHeader1Start\t%d\n", colHeader1Start).data());
    output(format("NA_ColHeader2Start\t%d\n", colHeader2Start).data());
    output(format("NA_ColHeader3Start\t%d\n", colHeader3Start).data());
    output("_VELL_Control_Information_\n");
    // A sheet cut short by a full disk must not be registered as the audit's output.
    std::ostream* os = currentStream();
    if (os) os->flush();
    if (os && (os->fail() || os->bad()))
        throw CvException("Unable to write all of the report  - check disk space");
}

int HarnexMultiSheetScenarioReport::checkTotalRecords(RWEString noRecordsText, int rows) {
    if (findingTotal != 0) return findingTotal;
    output(noRecordsText.data());
    NumIndCols = 1;
    NumIndRows = rows;
    colHeader1Start = colHeader2Start = colHeader3Start = 11;
    return 0;
}

int HarnexMultiSheetScenarioReport::generateSummaryReport(RWEString summaryQueryName) {
    auto copy = withSelect(*getQueryByName(summaryQueryName), "%tmp", findingTable);
    return outputQuery(copy.get(), *currentStream());
}

std::ostream& HarnexMultiSheetScenarioReport::newStream() {
    const int handle = dataManager().openDataStream(reportTitle());
    sheetFiles.append(new RWCollectableInt(handle));
    std::ostream& os = stream(handle);
    setCurrentStream(&os);
    return os;
}

RWEString HarnexMultiSheetScenarioReport::nameForFileIndex(int index) {
    if (index < 0) throw CvException(RWEString::format("Index %d out of range", index));
    const int handle =
        static_cast<RWCollectableInt*>(sheetFiles.at(static_cast<size_t>(index)))->value();
    return dataManager().streamFilename(handle);
}

void HarnexMultiSheetScenarioReport::populateSteeringData(HarnexSteeringData& steering) {
    steering.runMacro(multiSheetMacro);
    const int n = static_cast<int>(sheetFiles.entries());
    if (n < 1 || n > 10) return;
    for (int k = n; k >= 1; --k)
        steering.setValue(RWEString::format("NA_file%d", k), nameForFileIndex(k - 1));
}
