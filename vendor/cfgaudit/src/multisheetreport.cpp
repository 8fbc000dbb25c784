#include "cfgaudit/multisheetreport.h"

#include <ostream>
#include <string>

#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/steeringdata.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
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

RWEString replaceFirst(RWEString text, const char* what, const RWEString& by) {
    const size_t at = text.index(what);
    if (at != RW_NPOS) text.replace(at, std::char_traits<char>::length(what), by);
    return text;
}

// A copy of the named definition with the first `what` of its Select replaced.
std::unique_ptr<CvXMLElement> withSelect(const CvXMLElement& definition, const char* what,
                                         const RWEString& by) {
    auto copy = std::make_unique<CvXMLElement>(definition);
    copy->setAttribute("Select", replaceFirst(copy->getAttribute("Select"), what, by), 1);
    return copy;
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
        ReportMessageException e("No System defined in the scenario" + scenarioId());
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
    dataManager().populateScenarioInstanceTable(scenarioId(), "ECP");
    HarnexScenarioReport::generateHeader();
    headerAdd("ECP:%s:  ", populationLabel.data());

    RWOrdered ecps;
    dataManager().getInScenarioInstances("ECP", ecps);
    if (ecps.entries() > 0) {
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
            auto copy = withSelect(*dataManager().query("MultiSheetScenario_CountEcp"), "%tbl",
                                   populationTable);
            copy->setAttribute("Select",
                               replaceFirst(copy->getAttribute("Select"), "%id",
                                            sqlhelp::sqlInteger(id)),
                               1);
            const SmartPtr<CvXMLElement> answer(runXmlQuery(copy.get()));
            const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                       RWEStringCollection::noStrip);
            for (int i = 0; i < result.entries(); ++i) {
                const RWEStringCollection& fields = result.row(i);
                if (fields.entries() != 1) continue;
                headerAdd("%s:%d   ", dataManager().instanceLocalId(leadingInt(id)).data(),
                          leadingInt(fields.getString(0)));
            }
        }
        sorted.clearAndDestroy();
        ecps.clearAndDestroy();
    }
    headerAdd("      Total: %d\n", populationTotal);
    headerAdd("%s - %s\n", templateName.data(), sheetTitle.data());
    headerAdd("\nECP:%s:  ", findingLabel.data());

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
        headerAdd("%s:%d   ", fields.getString(0).data(), count);
        sum += count;
    }
    headerAdd("      Total: %d\n\n", sum);
    findingTotal = sum;
    ++CR_RptHeaderEnd;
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
