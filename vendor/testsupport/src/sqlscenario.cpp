#include "vendortestsupport/sqlscenario.h"

#include <cstdlib>

#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"

namespace tvtest {

namespace {

// An SQL literal of a name: quotes doubled.
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace

SqlScenario::SqlScenario(XMLQueryInterface& connection) : _connection(connection) {}

SqlScenario::~SqlScenario() = default;

std::vector<std::vector<std::string>> SqlScenario::rows(const std::string& sql) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(sql.c_str(), RWEString::_nullString);
    const SmartPtr<CvXMLElement> answer(_connection.executeQuery(query));
    std::vector<std::vector<std::string>> out;
    if (!answer) return out;
    const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
    for (int i = 0; i < result.entries(); ++i) {
        std::vector<std::string> row;
        for (int j = 0; j < result.row(i).entries(); ++j) row.push_back(result.row(i)(j).str());
        out.push_back(row);
    }
    return out;
}

std::string SqlScenario::instancesOf(const std::string& entity, int scenario) {
    return "SELECT p.instance_id, p.entity_id, p.fullkey, p.localkey, p.parentinstance_id FROM"
           " cv_dictionary_schema.scenario_instances(" + std::to_string(scenario) + ", (SELECT"
           " min(entity_id) FROM cvn_entity WHERE entity_name = " + literal(entity) + ")) p";
}

void SqlScenario::fillScratch(const std::string& scenarioId, const std::string& entity) {
    rows("DELETE FROM cvda_scenario_instance_tmp");
    rows("INSERT INTO cvda_scenario_instance_tmp (instance_id, entity_id, fullkey, localkey, parentinstance_id)"
         " WITH RECURSIVE a AS (SELECT * FROM (" + instancesOf(entity, std::atoi(scenarioId.c_str())) +
         ") s UNION SELECT c.instance_id, c.entity_id, c.fullkey, c.localkey, c.parentinstance_id"
         " FROM cvn_instance_context c JOIN a ON c.instance_id = a.parentinstance_id)"
         " SELECT DISTINCT instance_id, entity_id, fullkey, localkey, parentinstance_id FROM a");
}

RWEString SqlScenario::instanceName(int id) {
    ScenarioStandIn::record("instanceName(" + std::to_string(id) + ")");
    const auto r = rows("SELECT instance_name FROM cvn_instance WHERE instance_id = " + std::to_string(id));
    return r.empty() ? RWEString() : RWEString(r[0][0].c_str());
}

RWEString SqlScenario::instanceLabel(int id) {
    ScenarioStandIn::record("instanceLabel(" + std::to_string(id) + ")");
    const auto r = rows("SELECT label FROM cvn_instance WHERE instance_id = " + std::to_string(id));
    return r.empty() ? RWEString() : RWEString(r[0][0].c_str());
}

RWEString SqlScenario::instanceLocalId(int id) {
    ScenarioStandIn::record("instanceLocalId(" + std::to_string(id) + ")");
    const auto r = rows("SELECT localkey FROM cvn_instance_context WHERE instance_id = " + std::to_string(id));
    return r.empty() ? RWEString() : RWEString(r[0][0].c_str());
}

RWEString SqlScenario::contextUseTag() {
    ScenarioStandIn::record("contextUseTag()");
    return "C";
}

int SqlScenario::getInScenarioInstances(RWEString entity, RWCollection& out) {
    ScenarioStandIn::record("getInScenarioInstances(" + entity.str() + ")");
    scratchInstances(entity.str(), out);
    return static_cast<int>(out.entries());
}

int SqlScenario::getInScenarioEntityInstances(RWEString entity, RWCollection& out) {
    ScenarioStandIn::record("getInScenarioEntityInstances(" + entity.str() + ")");
    scratchInstances(entity.str(), out);
    return static_cast<int>(out.entries());
}

void SqlScenario::scratchInstances(const std::string& entity, RWCollection& out) {
    for (const auto& r : rows("SELECT t.instance_id, t.entity_id, t.fullkey, t.localkey FROM"
                              " cvda_scenario_instance_tmp t JOIN cvn_entity e ON e.entity_id ="
                              " t.entity_id WHERE e.entity_name = " + literal(entity) +
                              " ORDER BY t.instance_id"))
        out.insert(new PREntityInstance(r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), ""));
}

void SqlScenario::populateTempScenarioTable(RWEString entity, RWEString scenarioId) {
    ScenarioStandIn::record("populateTempScenarioTable(" + entity.str() + "," + scenarioId.str() + ")");
    fillScratch(scenarioId.str(), entity.str());
    rows("INSERT INTO hrx_cfg_scenario_tmp (entity_id, instance_id) SELECT t.entity_id,"
         " t.instance_id FROM cvda_scenario_instance_tmp t JOIN cvn_entity e ON e.entity_id ="
         " t.entity_id WHERE e.entity_name = " + literal(entity.str()));
}

void SqlScenario::populateScenarioInstanceTable(RWEString scenarioId, RWEString entity) {
    ScenarioStandIn::record("populateScenarioInstanceTable(" + scenarioId.str() + "," + entity.str() + ")");
    fillScratch(scenarioId.str(), entity.str());
}

void SqlScenario::truncateScenarioInstanceTable() {
    ScenarioStandIn::record("truncateScenarioInstanceTable()");
    rows("DELETE FROM cvda_scenario_instance_tmp");
}

PREntityInstance* SqlScenario::getEntityInstance(int id, RWEString entity) {
    ScenarioStandIn::record("getEntityInstance(" + std::to_string(id) + "," + entity.str() + ")");
    const auto r = rows(
        "WITH RECURSIVE up(instance_id, entity_id, fullkey, localkey, parentinstance_id, depth) AS ("
        " SELECT instance_id, entity_id, fullkey, localkey, parentinstance_id, 0"
        "   FROM cvn_instance_context WHERE instance_id = " + std::to_string(id) +
        " UNION ALL SELECT c.instance_id, c.entity_id, c.fullkey, c.localkey, c.parentinstance_id,"
        "   up.depth + 1 FROM cvn_instance_context c JOIN up ON c.instance_id = up.parentinstance_id)"
        " SELECT up.instance_id, up.entity_id, up.fullkey, up.localkey FROM up JOIN cvn_entity e"
        " ON e.entity_id = up.entity_id WHERE e.entity_name = " + literal(entity.str()) +
        " ORDER BY depth LIMIT 1");
    if (r.empty()) return nullptr;
    _found.push_back(std::make_unique<PREntityInstance>(r[0][0].c_str(), r[0][1].c_str(),
                                                        r[0][2].c_str(), r[0][3].c_str(), ""));
    return _found.back().get();
}

RWEString SqlScenario::getEntityId(RWEString entity) {
    ScenarioStandIn::record("getEntityId(" + entity.str() + ")");
    const auto r = rows("SELECT entity_id FROM cvn_entity WHERE entity_name = " + literal(entity.str()));
    return r.empty() ? RWEString() : RWEString(r[0][0].c_str());
}

}  // namespace tvtest
