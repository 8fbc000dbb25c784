// The extract run: every user scenario's stored query, read in one request, parsed, its
// identifiers turned into keys, and the scenario file written whole.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fieldtext.h"
#include "hubclient/dsconnection.h"
#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "migratetrace.h"
#include "scenariomove/migrateenv.h"
#include "sysutil/replacefile.h"

using scenariomove::unescaped;
using scenariomove::trace;

namespace {

// The statement's tail: the scenario table, the joins (the scenario's query id is text, the
// query table's an integer), the user scenarios only, and the rows in query, scenario and row
// order: two scenarios over one query each get the query's rows whole, one after the other.
const char* const kExtractTail =
    "               pm_scenario pms               where qt.query_id = tt.query_id               and "
    "pms.type = 'U'               and pms.query_id = CAST(qt.query_id AS varchar)               order by "
    "tt.query_id, pms.id, tt.query_row";

// Whether the file can be replaced: an existing one writable, or a new one's folder.
bool writable(const RWEString& file) {
    if (::access(file.data(), F_OK) == 0) return ::access(file.data(), W_OK) == 0;
    const std::string path = file.data();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    return ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

void MigrateEnv::doExtract() {
    trace("MigrateEnv::doExtract()", "");
    // The file is replaced only after a complete extraction: a failed run leaves the
    // previous file as it was. That it can be written is checked before any query.
    if (!writable(fileName)) throw CvException("Couldn't write to file: " + fileName);
    trace("MigrateEnv::doExtract()", "extracting scenarios");
    log("Info: Extracting scenario data\n", 2);
    const std::unique_ptr<CvXMLElement> document(new CvXMLElement(nullptr, "ScenarioMigration"));
    CvXMLElement* scenarios = document->appendElement("Scenarios");
    extractScenarios(*scenarios);

    trace("MigrateEnv::doExtract()", "generating xref table");
    log("Info: obtaining crossreference data\n", 2);
    XrefMap map(nullptr, 1024);
    generateXref(map, 1);

    trace("MigrateEnv::doExtract()", "crossreferencing scenarios");
    log("Info: applying crossreference\n", 2);
    RWOrdered list;
    document->getNamedElements(list, "Scenarios.Scenario");
    for (size_t i = list.entries(); i-- > 0;) {
        auto* scenario = static_cast<CvXMLElement*>(list.at(i));
        try {
            xrefScenario(*scenario, map);
        } catch (const CvException& e) {
            log(("Warning: Failed to translate scenario: " + scenario->getAttribute("Id") + " - " + e.why() + "\n")
                    .data(),
                2);
            delete scenarios->removeChild(scenario);
        }
    }

    trace("MigrateEnv::doExtract()", "writing file");
    log(("Info: writing file " + fileName + "\n").data(), 2);
    const RWEString text = CvXMLio::writeToString(document.get());
    if (!formfile::replaceFile(fileName.data(), std::string(text.data(), text.length())))
        throw CvException("Couldn't write to file: " + fileName);
}

void MigrateEnv::extractScenarios(CvXMLElement& scenarios) {
    CvXMLElement request(nullptr, "QUERY");
    request.setAttribute("Type", "DB", 1);
    CvXMLElement* separator = request.appendElement("SET_VALUE");
    separator->setAttribute("Name", "DB.DataSeparator", 1);
    separator->setAttribute("Value", "|", 1);
    // The scenario's own id comes last, after the text: it tells apart scenarios of one query.
    const RWEString statement = " select qt.query_id, pms.name, tt.query_text, pms.id                from " +
                                queryTableName + " qt, " + textTableName + " tt, " + kExtractTail;
    request.appendElement("SQL")->setAttribute("Query", statement, 1);
    trace("MigrateEnv::extractScenarios()", CvXMLio::writeToString(&request));

    const std::unique_ptr<CvXMLElement> reply(connection->runQuery(&request));
    RWOrdered rows;
    reply->getNamedElements(rows, "DATASET.DATA.OBJECT");
    DataBuffer buffer(4096);
    RWEString currentId, currentName, currentScenario;
    for (size_t i = 0; i < rows.entries(); ++i) {
        auto* row = static_cast<CvXMLElement*>(rows.at(i));
        if (!row->getCharacterData()) continue;
        Tokenizer fields(row->getCharacterDataString(), 0);
        const RWEString id = unescaped(fields.next('|'));
        const RWEString name = unescaped(fields.next('|'));
        const RWEString text = unescaped(fields.next('|'));
        const RWEString scenarioId = fields.next('|');
        if (currentId.isNull()) {
            currentId = id;
            currentScenario = scenarioId;
        }
        if (id != currentId || scenarioId != currentScenario) {
            if (buffer.size() > 0) addScenario(scenarios, currentId, currentName, RWEString(buffer.toString()));
            buffer.clear();
            currentId = id;
            currentScenario = scenarioId;
        }
        currentName = name;
        buffer.append(text.data(), static_cast<unsigned>(text.length()));
    }
    if (buffer.size() > 0 && !currentId.isNull())
        addScenario(scenarios, currentId, currentName, RWEString(buffer.toString()));
}

void MigrateEnv::addScenario(CvXMLElement& scenarios, RWEString id, RWEString name, RWEString text) {
    trace("MigrateEnv::addScenario()", id + " added");
    if (idOffset > 0) {
        id = RWEString(std::to_string(rwLeadingInteger(id.data()).value + idOffset).c_str());
        trace("MigrateEnv::addScenario()", "New id: " + id);
    }
    try {
        RWEString error;
        CvXMLElement* query = CvXMLio::elementFromString(text, &error);
        if (!query) throw CvException("Scenario parse error: " + error);
        CvXMLElement* scenario = scenarios.appendElement("Scenario");
        scenario->setAttribute("Id", id, 1);
        scenario->setAttribute("Name", name, 1);
        scenario->appendChild(query);
    } catch (const CvException& e) {
        log(("Warning: Failed to parse scenario " + id + ": " + e.why() + "\n").data(), 2);
    }
}
