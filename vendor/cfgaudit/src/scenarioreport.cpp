#include "cfgaudit/scenarioreport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/sheettext.h"
#include "cfgauditbase/steeringdata.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "querytext.h"
#include "sqlhelp/select.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

// Decimal digits from the start; 0 when there are none.
int leadingInt(const RWEString& text) {
    long v = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text.data()[i];
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 2147483647L) return 2147483647;
    }
    return static_cast<int>(v);
}

const char* const kControlMarker = "_VELL_Control_Information_\n";

}  // namespace

HarnexScenarioReport::HarnexScenarioReport(const RWEString& name, XMLQueryInterface& connection,
                                           ReportDataManager& dataManager, LogUser& log)
    : HarnexConfigReport(name, connection, dataManager, log) {}

HarnexScenarioReport::~HarnexScenarioReport() = default;

void HarnexScenarioReport::configure(HarnexReportInfo& info) {
    reportFolder = info.reportFolder;
    scenarioFolder = info.scenarioFolder;
    scenarioName = info.scenarioName;
    reportName = info.reportName;
    templateName = info.templateName;
    _scenarioId = info.scenarioId;
}

void HarnexScenarioReport::populateSteeringData(HarnexSteeringData& steering) {
    steering.runMacro(singleSheetMacro);
}

void HarnexScenarioReport::preBuild() {
    buildScenarioTable();
    generateHeader();
}

void HarnexScenarioReport::postBuild() {
    generateControlInfo();
    std::ostream* os = currentStream();
    if (os && (os->fail() || os->bad()))
        throw CvException("Unable to write all of the report  - check disk space");
}

void HarnexScenarioReport::buildScenarioTable() {}

void HarnexScenarioReport::headerAdd(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // A cut piece keeps its line ends: the lines below stay where the control section says.
    const RWEString text = formatCut(1023, fmt, args);
    va_end(args);
    output(text.data());
}

void HarnexScenarioReport::writeTitleLines(const char* detailsLabel, const RWEString& details) {
    const RWEString now = RWTime::now().asString("%a %b %d %X %Y");
    headerAdd("%s", "Telvora Config Report                   Runtime: ");
    headerAdd("%s\n", now.data());
    // Names from the task are written as one field on one line each.
    headerAdd("Report Folder:    %-20s     Report Name: %s\n", sheetField(reportFolder).data(),
              sheetField(reportName).data());
    headerAdd("Scenario Folder: %-20s     Scenario: %s\n", sheetField(scenarioFolder).data(),
              sheetField(scenarioName).data());
    headerAdd("%s%s\n", detailsLabel, details.data());
}

void HarnexScenarioReport::generateHeader() {
    writeTitleLines("ECP:Date/Time of Data:  ", getEcpScenarioDetails(false));
    CR_RptHeaderEnd = 4;
}

void HarnexScenarioReport::generateControlInfo() {
    output(kControlMarker);
    output(format("NumIndCols\t%d\n", NumIndCols).data());
    output(format("NumIndRows\t%d\n", NumIndRows).data());
    output(format("PageOrient\t%d\n", PageOrient).data());
    output(format("CR_RptHeaderStart\t%d\n", CR_RptHeaderStart).data());
    output(format("CR_RptHeaderEnd\t%d\n", CR_RptHeaderEnd).data());
    output(format("CR_ColHeaderStart\t%d\n", CR_ColHeaderStart).data());
    output(format("CR_ColHeaderEnd\t%d\n", CR_ColHeaderEnd).data());
    output(format("CR_DataRowStart\t%d\n", CR_DataRowStart).data());
    output(format("CR_DataColStart\t%d\n", CR_DataColStart).data());
}

RWEString HarnexScenarioReport::getEcpScenarioDetails(bool useFullKey) {
    RWOrdered found;
    dataManager().getInScenarioEntityInstances("ECP", found);
    std::vector<std::unique_ptr<PREntityInstance>> ecps;
    for (RWCollectable* c : found) ecps.emplace_back(static_cast<PREntityInstance*>(c));
    found.clear();
    if (ecps.empty()) return RWEString();
    std::stable_sort(ecps.begin(), ecps.end(), [](const auto& a, const auto& b) {
        return leadingInt(a->localKey()) < leadingInt(b->localKey());
    });

    // One statement for every ECP's load time where the query set has it; else one each.
    std::map<std::string, RWEString> times;
    const CvXMLElement* grouped = optionalQuery("ScenarioReportEcpLoadTimes");
    if (grouped) {
        CvXMLElement copy(*grouped);
        const SmartPtr<CvXMLElement> answer(runXmlQuery(&copy));
        const DSQueryResult table(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                  RWEStringCollection::noStrip);
        for (int i = 0; i < table.entries(); ++i) {
            const RWEStringCollection& row = table.row(i);
            if (row.entries() >= 2) times.emplace(row.getString(0).str(), row.getString(1));
        }
    }
    RWEString result;
    for (const auto& ecp : ecps) {
        if (!result.isNull()) result += "   ";
        if (useFullKey) {
            RWEString key = ecp->fullKey();
            const size_t dash = key.index("-");
            if (dash != RW_NPOS) key.replace(dash, 1, ":");
            result += sheetField(key);
        } else {
            result += sheetField(ecp->id());
        }
        result += ":";
        if (grouped) {
            const auto at = times.find(ecp->id().str());
            if (at != times.end()) result += sheetField(at->second);
            continue;
        }
        CvXMLElement copy(*dataManager().query("ScenarioReportEcpLoadTime"));
        // The id comes from a database row: only a decimal integer enters the statement.
        copy.setAttribute("Select", replaceFirst(copy.getAttribute("Select"), "%instance",
                                                 sqlhelp::sqlInteger(ecp->id())),
                          1);
        const SmartPtr<CvXMLElement> answer(runXmlQuery(&copy));
        const CvXMLElement* row = answer ? answer->getNamedElement(DATA_PATH) : nullptr;
        if (row) result += sheetField(row->getCharacterDataString());
    }
    return result;
}

const CvXMLElement* HarnexScenarioReport::optionalQuery(const RWEString& name) {
    try {
        return dataManager().query(name);
    } catch (const CvException&) {
        return nullptr;  // an older query set: the statements of one row each stand in
    }
}

void HarnexScenarioReport::checkChannelSets() {
    const SmartPtr<CvXMLElement> answer(runXmlQueryByName("ChannelSetBands"));
    if (!answer || !answer->getNamedElement(DATA_PATH)) {
        const char* const message = "No Channel Set Plans defined";
        log().logError(message, nullptr);
        throw CvException(message);
    }
}

RWEString HarnexScenarioReport::getEntity(CvXMLElement* query) {
    const RWEString entity = query->getAttribute("Entity");
    if (entity.isNull()) {
        const RWEString message =
            "Entity not specified in Scenario Query " + query->getAttribute("Name");
        log().logError(message.data(), nullptr);
        throw CvException(message);
    }
    return entity;
}

int HarnexScenarioReport::numOutputColumns(RWOrdered& fields) {
    int n = 0;
    for (RWCollectable* c : fields)
        if (static_cast<CvXMLElement*>(c)->getAttribute("Source") != "Scenario") ++n;
    return n;
}

HarnexScenarioReport::FieldRules HarnexScenarioReport::rulesOf(CvXMLElement* query) {
    auto rules = std::make_shared<std::vector<FieldRule>>();
    const RWOrdered fields = query->getNamedElements("FIELDS.FIELD");
    rules->reserve(fields.entries());
    for (RWCollectable* c : fields) {
        auto* f = static_cast<CvXMLElement*>(c);
        rules->push_back({f, f->getAttribute("Output") != "False", f->getAttribute("Quote"),
                          f->getAttribute("Source"), f->getAttribute("Type"),
                          f->getAttribute("Name"), f->getAttribute("NullValue")});
    }
    return rules;
}

int HarnexScenarioReport::getXMLValue(RWEString& value, CvXMLElement* field,
                                      RWEStringCollection& row, int index, int, RWEString&) {
    // A nested outputQuery keeps these alive until it gives them back.
    const std::vector<FieldRule>* rules = _rules.get();
    const FieldRule* rule = nullptr;
    FieldRule own;
    if (rules && index >= 0 && static_cast<size_t>(index) < rules->size() &&
        (*rules)[static_cast<size_t>(index)].field == field) {
        rule = &(*rules)[static_cast<size_t>(index)];
    } else {
        own = {field, true, field->getAttribute("Quote"), field->getAttribute("Source"),
               field->getAttribute("Type"), field->getAttribute("Name"),
               field->getAttribute("NullValue")};
        rule = &own;
    }
    RWEString v = row.getString(index);
    const RWEString* type = &rule->type;
    static const RWEString name("Name");
    int answer = 1;
    if (rule->source == "Scenario") {
        if (type->isNull()) type = &name;
        v = getScenarioField(leadingInt(v), *type);
    } else if (rule->source == "NameMap") {
        answer = 0;
        if (type->isNull()) type = &name;
        v = v.isNull() ? RWEString("Not configured") : getNameMapField(leadingInt(v), *type);
    }
    if (v.isNull()) v = rule->nullValue;
    if (!rule->quote.isNull() && !v.isNull()) v = rule->quote + v;
    value = translateValue(rule->name, finalFormat(field, std::move(v)), *type);
    return answer;
}

void HarnexScenarioReport::outputXmlFields(CvXMLElement* query, RWEStringCollection& row,
                                           int first, int count) {
    const int n = row.entries();
    if (count == -1) count = n - first;
    if (first + count > n) count = n - first;
    FieldRules own;
    const std::vector<FieldRule>* rules = _rules.get();
    if (query != _rulesFor || !rules) {
        own = rulesOf(query);
        rules = own.get();
    }
    if (n > static_cast<int>(rules->size()))
        throw CvException(RWEString::format("Query definition %s has %d fields, answer row "
                                            "has %d values",
                                            query->getAttribute("Name").data(),
                                            static_cast<int>(rules->size()), n));
    std::ostream& os = *currentStream();
    std::string line;
    RWEString value, unused;
    for (int i = first; i < first + count; ++i) {
        const FieldRule& rule = (*rules)[static_cast<size_t>(i)];
        if (!rule.output) continue;
        getXMLValue(value, rule.field, row, i, 0, unused);
        // One value, one field on one line: a tab or line end inside it would move the
        // columns and lines that the control section counts.
        value = sheetField(value);
        if (i != first) line += '\t';
        line.append(value.data(), value.length());
    }
    os.write(line.data(), static_cast<std::streamsize>(line.size()));
}

int HarnexScenarioReport::outputQuery(CvXMLElement* query, std::ostream&) {
    const SmartPtr<CvXMLElement> answer(runXmlQuery(query));
    // The answer's rows are this call's own and each is read once: a row is handed on as
    // it stands, not copied.
    DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                         RWEStringCollection::noStrip);
    std::ostream* os = currentStream();
    if (!os) throw CvException("No current output stream for report: " + reportTitle());
    // The field rules hold for this call only (a later call may pass another definition at
    // the same address); an enclosing call's come back at the end.
    struct Rules {
        HarnexScenarioReport& r;
        FieldRules rules;
        CvXMLElement* query;
        ~Rules() {
            r._rules = std::move(rules);
            r._rulesFor = query;
        }
    } scope{*this, std::move(_rules), _rulesFor};
    _rules = rulesOf(query);
    _rulesFor = query;
    const int rows = result.entries();
    // The rows go through the stream's buffer, flushed once at the end: a flush per row cost
    // one write call per line of the sheet.
    for (int i = 0; i < rows; ++i) {
        outputXmlFields(query, result.row(i), 0, -1);
        os->put('\n');
    }
    os->flush();
    NumIndRows = rows;
    return rows;
}

int HarnexScenarioReport::outputQueryByName(RWEString name, std::ostream& stream) {
    Stopwatch watch(1);
    const int rows = outputQuery(getQueryByName(name), stream);
    if (timeTrace()) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "TIME_TRACE: out put query " << name << " in: " << watch.minutesAndSeconds()
                  << "\n";
        std::cout.flush();
    }
    return rows;
}
