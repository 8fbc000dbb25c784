#include "cfgaudit/multisysreport.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/sheettext.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "kit/cstring.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "querytext.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sqlhelp/select.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

// The instance table as the scenario parse leaves it.
const char* const kInstanceSelect =
    "select instance_id, entity_id, fullkey, localkey, parentinstance_id from "
    "cvda_scenario_instance_tmp";

// One trace line to standard output under the output lock, flushed.
void trace(const RWEString& line) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << line << std::endl;
}

// atoi of the text without its overflow: saturated at the int limits.
int keyNumber(const RWCString& text) {
    return rwLeadingInt(text.data());
}

// Three-way over two slots holding PREntityInstance pointers: the number before the first
// "-" of the full key, then the local key's number.
int sortByFullKey(const void* a, const void* b) {
    const auto* x = static_cast<const PREntityInstance*>(*static_cast<RWCollectable* const*>(a));
    const auto* y = static_cast<const PREntityInstance*>(*static_cast<RWCollectable* const*>(b));
    const int sx = keyNumber(RWCTokenizer(x->fullKey())("-"));
    const int sy = keyNumber(RWCTokenizer(y->fullKey())("-"));
    if (sx != sy) return sx < sy ? -1 : 1;
    const int lx = keyNumber(x->localKey());
    const int ly = keyNumber(y->localKey());
    return lx < ly ? -1 : (lx > ly ? 1 : 0);
}

}  // namespace

const RWEString HarnexMultiSysScenarioReport::_summarySPName("MultiSysSummary");

HarnexMultiSysScenarioReport::HarnexMultiSysScenarioReport(const RWEString& name,
                                                           XMLQueryInterface& connection,
                                                           ReportDataManager& dataManager,
                                                           LogUser& log)
    : HarnexMultiSheetScenarioReport(name, connection, dataManager, log), _instances(64) {}

HarnexMultiSysScenarioReport::~HarnexMultiSysScenarioReport() {
    _instances.clearAndDestroy();
    _localKeys.clearAndDestroy();
}

void HarnexMultiSysScenarioReport::preBuild() {
    // Both timing lines count from here; a watch's second reading would count from its first.
    Stopwatch watch(1);
    Stopwatch populateWatch(1);
    const bool development = cvDevelopment();
    if (development) trace("Executing stored proc " + procedureName());
    RWEStringCollection unused;
    doInstanceSP(unused, procedureName(), rwLeadingInt(scenarioId().data()));
    if (development) trace("Executing stored prc done. ");
    if (timeTrace())
        trace("TIME_TRACE: Executing stored procedure " + procedureName() + " in " +
              watch.minutesAndSeconds());

    dataManager().truncateScenarioInstanceTable();
    dataManager().populateScenarioInstanceTable(scenarioId(), "ECP");
    if (timeTrace())
        trace("TIME_TRACE: Populating cvda_scenario_instance_tmp table in " +
              populateWatch.minutesAndSeconds());

    buildInstanceTable();
    // A scenario whose Systems have no ECP leaves no System in the instance table: the
    // audit has nothing to look at.
    if (!hasSystem()) {
        ReportMessageException e(emptyErrorMessage());
        e.context("PREBUILD");
        throw e;
    }
    const int rows = procedureResultRows();
    if (rows == 0) {
        ReportMessageException e(emptyErrorMessage());
        e.context("PREBUILD");
        throw e;
    }
    populationTotal = rows;
}

void HarnexMultiSysScenarioReport::buildInstanceTable() {
    try {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.addSql(kInstanceSelect, RWEString::_nullString);
        const SmartPtr<CvXMLElement> reply(connection().executeQuery(query));
        const DSQueryResult table(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                                  RWEStringCollection::noStrip);
        for (int i = 0; i < table.entries(); ++i) {
            const RWEStringCollection& row = table.row(i);
            if (row.entries() != 5) continue;
            RWEString v[5];
            for (int k = 0; k < 5; ++k) v[k] = row.getString(k);
            trace("scenario instance: " + v[0] + ":" + v[1] + ":" + v[2] + ":" + v[3] + ":" + v[4]);
            _instances.insert(new PREntityInstance(v[0], v[1], v[2], v[3], v[4]));
            auto key = std::make_unique<RWCollectableString>(v[0]);
            auto value = std::make_unique<RWCollectableString>(v[3]);
            // A repeated id keeps the first key; the new pair is not taken.
            if (_localKeys.insertKeyAndValue(key.get(), value.get()) == key.get()) {
                key.release();
                value.release();
            }
        }
        _instances.sort(RWESVqsort, sortByFullKey);
    } catch (CvException& e) {
        e.context("Failed building instance table.");
        throw;
    }
}

RWEString HarnexMultiSysScenarioReport::getLocalKey(RWEString instanceId) {
    const RWCollectableString key(instanceId);
    const RWCollectable* value = _localKeys.findValue(&key);
    if (!value) throw CvException("No system local key find for ECP instance: " + instanceId);
    return RWEString(*static_cast<const RWCollectableString*>(value));
}

void HarnexMultiSysScenarioReport::getMultiSystemIds(RWOrdered& systems) {
    const RWEString system = dataManager().getEntityId("System");
    for (RWCollectable* c : _instances) {
        auto* instance = static_cast<PREntityInstance*>(c);
        if (instance->entityId() == system) systems.insert(instance);
    }
    if (systems.entries() == 0)
        throw CvException("No System defined in the scenario " + scenarioId());
}

int HarnexMultiSysScenarioReport::procedureResultRows() {
    Stopwatch watch(1);
    RWOrdered systems;
    getMultiSystemIds(systems);
    RWEString ids = "(";
    for (size_t i = 0; i < systems.entries(); ++i) {
        if (i > 0) ids += ",";
        ids += sqlhelp::sqlInteger(static_cast<PREntityInstance*>(systems.at(i))->localKey());
    }
    ids += ")";
    auto copy = withSelect(*getQueryByName(procedureResultName()), "%ids", ids);
    RWEString count;
    {
        const SmartPtr<CvXMLElement> reply(runXmlQuery(copy.get()));
        // No row, or a row without text, reads as no count.
        const CvXMLElement* row = reply ? reply->getNamedElement(DATA_PATH) : nullptr;
        if (row && row->getChildCount() > 0) {
            if (const auto* text = dynamic_cast<const CvXMLCharacterData*>(row->getChildNode(0)))
                count = text->getData();
        }
    }
    if (timeTrace())
        trace("TIME_TRACE: stored proc " + procedureResultName() + " in " +
              watch.minutesAndSeconds());
    return rwLeadingInt(count.data());
}

bool HarnexMultiSysScenarioReport::hasSystem() {
    const RWEString system = dataManager().getEntityId("System");
    for (RWCollectable* c : _instances)
        if (static_cast<PREntityInstance*>(c)->entityId() == system) return true;
    return false;
}

void HarnexMultiSysScenarioReport::generateHeader() {
    Stopwatch watch(1);
    // The data times do not change from sheet to sheet: read once per report.
    if (!_detailsRead) {
        _details = getEcpScenarioDetails(true);
        _detailsRead = true;
    }
    writeTitleLines("System:ECP:Date/Time of Data:  ", _details);
    CR_RptHeaderEnd = 4;

    headerAdd("System:ECP:%s:  ", sheetField(populationLabel).data());
    for (const RWEString& entry : systemPopulationEntries()) headerAdd("%s", entry.data());
    headerAdd("      Total: %d\n", populationTotal);
    headerAdd("%s - %s\n", sheetField(templateName).data(), sheetField(sheetTitle).data());
    headerAdd("\nSystem:ECP:%s:  ", sheetField(findingLabel).data());

    auto copy = withSelect(*dataManager().query("MultiSysScenario_CountEcpTmp"), "%tbl",
                           sqlhelp::sqlIdentifier(findingTable));
    const SmartPtr<CvXMLElement> reply(runXmlQuery(copy.get()));
    const DSQueryResult table(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                              RWEStringCollection::noStrip);
    // Summed wide and saturated: counts read at the int limits must not overflow.
    long long sum = 0;
    for (int i = 0; i < table.entries(); ++i) {
        const RWEStringCollection& row = table.row(i);
        if (row.entries() <= 2) continue;
        const int count = rwLeadingInt(row.getString(2).data());
        headerAdd("%s:%s:%d   ", sheetField(row.getString(0)).data(),
                  sheetField(row.getString(1)).data(), count);
        sum += count;
    }
    const int total = static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
    headerAdd("      Total: %d\n\n", total);
    findingTotal = total;
    ++CR_RptHeaderEnd;
    if (timeTrace()) trace("TIME_TRACE: generate header data in " + watch.minutesAndSeconds());
}

const std::vector<RWEString>& HarnexMultiSysScenarioReport::systemPopulationEntries() {
    const std::string key = populationTable.str();
    auto found = _populationEntries.find(key);
    if (found != _populationEntries.end()) return found->second;
    std::vector<RWEString>& entries = _populationEntries[key];
    const RWEString ecp = dataManager().getEntityId("ECP");
    const RWEString reportTable = sqlhelp::sqlIdentifier(populationTable);
    const auto label = [this](const PREntityInstance& instance) {
        return sheetField(getLocalKey(instance.parentInstanceId())) + ":" +
               sheetField(instance.localKey()) + ":";
    };
    // One grouped count over the report table for every ECP, where the query set has it;
    // an ECP without rows counts 0, as its own count would.
    if (const CvXMLElement* grouped = optionalQuery("MultiSysScenario_CountEcpGrouped")) {
        std::map<int, std::vector<int>> counts;
        auto copy = withSelect(*grouped, "%tbl", reportTable);
        const SmartPtr<CvXMLElement> reply(runXmlQuery(copy.get()));
        const DSQueryResult table(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                                  RWEStringCollection::noStrip);
        for (int i = 0; i < table.entries(); ++i) {
            const RWEStringCollection& row = table.row(i);
            if (row.entries() < 2) continue;
            counts[rwLeadingInt(row.getString(0).data())].push_back(
                rwLeadingInt(row.getString(1).data()));
        }
        for (RWCollectable* c : _instances) {
            const auto* instance = static_cast<const PREntityInstance*>(c);
            if (instance->entityId() != ecp) continue;
            const auto at = counts.find(rwLeadingInt(instance->id().data()));
            if (at == counts.end()) {
                entries.push_back(label(*instance) + "0   ");
                continue;
            }
            for (int count : at->second)
                entries.push_back(label(*instance) + RWEString::format("%d   ", count));
        }
        return entries;
    }
    for (RWCollectable* c : _instances) {
        const auto* instance = static_cast<const PREntityInstance*>(c);
        if (instance->entityId() != ecp) continue;
        auto copy =
            withSelect(*dataManager().query("MultiSysScenario_CountEcp"), "%tbl", reportTable);
        replaceInSelect(*copy, "%id", sqlhelp::sqlInteger(instance->id()));
        const SmartPtr<CvXMLElement> reply(runXmlQuery(copy.get()));
        const DSQueryResult table(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                                  RWEStringCollection::noStrip);
        for (int i = 0; i < table.entries(); ++i) {
            const RWEStringCollection& row = table.row(i);
            if (row.entries() < 1) continue;
            entries.push_back(label(*instance) +
                              RWEString::format("%d   ", rwLeadingInt(row.getString(0).data())));
        }
    }
    return entries;
}
