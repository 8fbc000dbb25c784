#include "vendortestsupport/scenariostandin.h"

#include <cstdlib>

#include "dictmodel/instances.h"
#include "kit/collections.h"
#include "kitext/exception.h"

namespace tvtest {

namespace {

std::string call(const char* name, const std::vector<std::string>& args) {
    std::string text = std::string(name) + "(";
    for (size_t i = 0; i < args.size(); ++i) text += (i ? "," : "") + args[i];
    return text + ")";
}

std::string num(int v) {
    return std::to_string(v);
}

std::string str(const RWEString& s) {
    return s.str();
}

}  // namespace

ScenarioStandIn::ScenarioStandIn() = default;
ScenarioStandIn::~ScenarioStandIn() = default;

void ScenarioStandIn::entityInstance(int instanceId, const std::string& entity,
                                     const std::string& foundId, const std::string& entityId) {
    _entityInstances[call("getEntityInstance", {num(instanceId), entity})] =
        std::make_unique<PREntityInstance>(foundId.c_str(), entityId.c_str(), "", "", "");
}

std::string ScenarioStandIn::record(const std::string& c) {
    _calls.push_back(c);
    if (failures.count(c)) throw CvException(("Refused: " + c).c_str());
    return c;
}

std::string ScenarioStandIn::answer(const std::string& c) {
    record(c);
    const auto it = answers.find(c);
    if (it == answers.end()) throw CvException(("No answer for: " + c).c_str());
    return it->second;
}

int ScenarioStandIn::fill(const std::string& entity, RWCollection& out) {
    const auto it = scenarioInstances.find(entity);
    if (it != scenarioInstances.end())
        for (const auto& row : it->second)
            out.insert(new PREntityInstance(row[0].c_str(), row[1].c_str(), row[2].c_str(),
                                            row[3].c_str(), ""));
    return static_cast<int>(out.entries());
}

int ScenarioStandIn::inScenario(int instanceId, RWEString entity) {
    return std::atoi(answer(call("inScenario", {num(instanceId), str(entity)})).c_str());
}

int ScenarioStandIn::seriesForCell(int cellInstanceId) {
    return std::atoi(answer(call("seriesForCell", {num(cellInstanceId)})).c_str());
}

RWEString ScenarioStandIn::instanceName(int instanceId) {
    return answer(call("instanceName", {num(instanceId)})).c_str();
}

RWEString ScenarioStandIn::instanceLabel(int instanceId) {
    return answer(call("instanceLabel", {num(instanceId)})).c_str();
}

RWEString ScenarioStandIn::instanceLocalId(int instanceId) {
    return answer(call("instanceLocalId", {num(instanceId)})).c_str();
}

RWEString ScenarioStandIn::contextUseTag() {
    return answer(call("contextUseTag", {})).c_str();
}

RWEString ScenarioStandIn::instanceMapName(int instanceId) {
    return answer(call("instanceMapName", {num(instanceId)})).c_str();
}

RWEString ScenarioStandIn::instanceMapLabel(int instanceId) {
    return answer(call("instanceMapLabel", {num(instanceId)})).c_str();
}

int ScenarioStandIn::separation(RWEString entity1, RWEString entity2) {
    return std::atoi(answer(call("separation", {str(entity1), str(entity2)})).c_str());
}

int ScenarioStandIn::getInScenarioInstances(RWEString entity, RWCollection& out) {
    record(call("getInScenarioInstances", {str(entity)}));
    return fill(str(entity), out);
}

int ScenarioStandIn::getInScenarioEntityInstances(RWEString entity, RWCollection& out) {
    record(call("getInScenarioEntityInstances", {str(entity)}));
    return fill(str(entity), out);
}

PREntityInstance* ScenarioStandIn::getEntityInstance(int instanceId, RWEString entity) {
    const std::string c = record(call("getEntityInstance", {num(instanceId), str(entity)}));
    const auto it = _entityInstances.find(c);
    return it == _entityInstances.end() ? nullptr : it->second.get();
}

void ScenarioStandIn::populateTempScenarioTable(RWEString entity, RWEString scenarioId) {
    record(call("populateTempScenarioTable", {str(entity), str(scenarioId)}));
}

void ScenarioStandIn::populateScenarioInstanceTable(RWEString first, RWEString second) {
    record(call("populateScenarioInstanceTable", {str(first), str(second)}));
}

void ScenarioStandIn::truncateScenarioInstanceTable() {
    record(call("truncateScenarioInstanceTable", {}));
}

RWEString ScenarioStandIn::getEntityId(RWEString entity) {
    return answer(call("getEntityId", {str(entity)})).c_str();
}

}  // namespace tvtest
