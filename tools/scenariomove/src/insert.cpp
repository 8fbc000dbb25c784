// The insert run: the scenario file read, its keys turned into the target's identifiers,
// and every scenario's query and text rows sent as bulk inserts in one transaction.
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "fieldtext.h"
#include "migratetrace.h"
#include "scenariomove/migrateenv.h"

using scenariomove::escaped;
using scenariomove::trace;

namespace {

// A bulk insert request into `table` with the members given as name and type pairs. Built
// with the element API, so that no table name changes the request's structure.
SmartPtr<CvXMLElement> baseInsert(const RWEString& table, std::initializer_list<std::pair<const char*, const char*>> members) {
    auto* request = new CvXMLElement(nullptr, "QUERY");
    request->setAttribute("Type", "DB", 1);
    CvXMLElement* separator = request->appendElement("SET_VALUE");
    separator->setAttribute("Name", "DB.DataSeparator", 1);
    separator->setAttribute("Value", "|", 1);
    CvXMLElement* bulk = request->appendElement("BULKINSERT");
    CvXMLElement* cls = bulk->appendElement("SCHEMA")->appendElement("CLASS");
    cls->setAttribute("Name", table, 1);
    for (const auto& [name, type] : members) {
        CvXMLElement* member = cls->appendElement("DATAMEMBER");
        member->setAttribute("Name", name, 1);
        member->setAttribute("Type", type, 1);
    }
    bulk->appendElement("DATA");
    return SmartPtr<CvXMLElement>(request);
}

bool isInteger(const RWEString& text) {
    size_t i = text.length() > 0 && text[0] == '-' ? 1 : 0;
    if (i >= text.length() || text.length() > 10 + i) return false;
    for (; i < text.length(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    const long long value = std::stoll(text.data());
    return value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

void MigrateEnv::doInsert() {
    trace("MigrateEnv::doInsert()", "reading file");
    log(("Info: reading file " + fileName + "\n").data(), 2);
    std::ifstream in(fileName.data());
    if (!in) throw CvException("Couldn't read from file: " + fileName);
    RWEString error;
    const std::unique_ptr<CvXMLElement> document(CvXMLio::elementFromStream(in, &error));
    if (!document) throw CvException("file read error: " + error);

    trace("MigrateEnv::doInsert()", "processing");
    log("Info: obtaining crossreference data\n", 2);
    XrefMap map(nullptr, 1024);
    generateXref(map, 0);
    log("Info: applying crossreference\n", 2);
    SmartPtr<CvXMLElement> queryInsert = generateBaseQueryInsert();
    SmartPtr<CvXMLElement> textInsert = generateBaseTextInsert();
    RWOrdered list;
    document->getNamedElements(list, "Scenarios.Scenario");
    // Scenarios that share one query carry it each; it is written once, under the name of
    // the scenario that comes first here.
    std::map<std::string, std::string> written;  // query id -> scenario name
    for (size_t i = list.entries(); i-- > 0;) {
        auto* scenario = static_cast<CvXMLElement*>(list.at(i));
        const std::string id = scenario->getAttribute("Id").data();
        const std::string name = scenario->getAttribute("Name").data();
        if (const auto first = written.find(id); first != written.end()) {
            log(("Info: scenario " + name + " shares query " + id + " with scenario " + first->second +
                 ": the query is written once\n")
                    .c_str(),
                2);
            continue;
        }
        try {
            xrefScenario(*scenario, map);
            addScenarioToInsert(*queryInsert, *textInsert, *scenario);
            written.emplace(id, name);
        } catch (const CvException& e) {
            log(("Warning: Failed to translate scenario: " + scenario->getAttribute("Id") + " - " + e.why() + "\n")
                    .data(),
                2);
        }
    }

    trace("MigrateEnv::doInsert()", "inserting");
    log("Info: sending bulk insert commands\n", 2);
    // Both tables in one transaction of one request: when the server refuses rows of
    // either, it rolls the request back and neither table keeps any.
    CvXMLElement request(nullptr, "QUERY");
    request.setAttribute("Type", "DB", 1);
    CvXMLElement* separator = request.appendElement("SET_VALUE");
    separator->setAttribute("Name", "DB.DataSeparator", 1);
    separator->setAttribute("Value", "|", 1);
    request.appendElement("TRANSACTION")->setAttribute("Action", "begin", 1);
    for (CvXMLElement* part : {queryInsert.get(), textInsert.get()}) {
        int at = 0;
        CvXMLElement* bulk = part->getElement(at, "BULKINSERT");
        part->removeChild(bulk);
        request.appendChild(bulk);
    }
    request.appendElement("TRANSACTION")->setAttribute("Action", "commit", 1);
    runRequest(request);
}

SmartPtr<CvXMLElement> MigrateEnv::generateBaseQueryInsert() {
    return baseInsert(queryTableName, {{"query_id", "INT"}, {"query_name", "STRING"}});
}

SmartPtr<CvXMLElement> MigrateEnv::generateBaseTextInsert() {
    return baseInsert(textTableName, {{"query_id", "INT"}, {"query_row", "INT"}, {"query_text", "STRING"}});
}

void MigrateEnv::addScenarioToInsert(CvXMLElement& queryInsert, CvXMLElement& textInsert, CvXMLElement& scenario) {
    const RWEString id = scenario.getAttribute("Id");
    trace("MigrateEnv::addScenarioToInsert()", id);
    CvXMLElement* queryData = queryInsert.getNamedElement("BULKINSERT.DATA");
    CvXMLElement* textData = textInsert.getNamedElement("BULKINSERT.DATA");
    int at = 0;
    CvXMLElement* query = scenario.getElement(at, "QUERY");
    // The text table and the scenario store take integer ids only.
    if (!query) throw CvException("No QUERY element");
    if (!isInteger(id)) throw CvException("Invalid query id");
    const RWEString rowId = escaped(id);
    queryData->appendElement("OBJECT")->appendCharacterData(rowId + "|" + escaped(scenario.getAttribute("Name")));
    RWEStringCollection pieces;
    pieces.insertAndSplit(CvXMLio::writeToString(query), queryRowSize);
    for (int i = 0; i < pieces.entries(); ++i)
        textData->appendElement("OBJECT")->appendCharacterData(
            rowId + "|" + RWEString(std::to_string(i).c_str()) + "|" + escaped(pieces.getString(i)));
}
