#include "trafficstore/trafficgatewaybuilder.h"

#include "formula/value.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "kitext/exception.h"

namespace {

// The current object an operation needs, or the exception naming what is missing.
template <class T>
T* need(T* current, const char* operation, const char* what, const char* setter) {
    if (current) return current;
    RWEString text = "TrafficGatewayBuilder::";
    text += operation;
    text += ": no current ";
    text += what;
    text += " (";
    text += setter;
    text += " was not called)";
    throw CvException(text);
}

}  // namespace

TrafficGatewayBuilder::TrafficGatewayBuilder(CvGateway& gateway, CvGatewayLoader& loader,
                                             int taskId)
    : _gateway(gateway), _loader(loader), _taskId(taskId) {}

TrafficGatewayBuilder::~TrafficGatewayBuilder() = default;

void TrafficGatewayBuilder::addClass(const RWEString& name) {
    _package = _gateway.addPackage(name);
    _index = nullptr;
    _relation = nullptr;
}

void TrafficGatewayBuilder::addAttribute(const RWEString& name, const RWEString& type) {
    CvPackage* package = need(_package, "addAttribute", "package", "addClass");
    try {
        package->addAttributeColumn(name, CvValue::toType(type));
    } catch (CvException& e) {
        RWEString line = "Adding attribute ";
        line += name;
        line += " to package ";
        line += package->name();
        e.context(line);
        throw;
    }
}

void TrafficGatewayBuilder::addId() {}

void TrafficGatewayBuilder::addParent() {}

void TrafficGatewayBuilder::addRelation(const RWEString& name, const RWEString& remotePackage,
                                        const RWEString& remoteIndex,
                                        const RWEString& reverseName, const RWEString& options) {
    CvPackage* package = need(_package, "addRelation", "package", "addClass");
    int parent = 0;
    int oneToOne = 0;
    CvRelationSpec::couplingFlags(options, parent, oneToOne);
    // The package keeps the declaration; the builder adds its key columns to that copy.
    _relation = const_cast<CvRelationSpec*>(&package->addRelation(
        CvRelationSpec(name, remotePackage, remoteIndex, reverseName, parent, oneToOne)));
}

void TrafficGatewayBuilder::addIndex(const RWEString& name, const RWEString& constraint,
                                     const RWEString& method) {
    _index = need(_package, "addIndex", "package", "addClass")->addIndex(name, constraint, method);
}

void TrafficGatewayBuilder::indexField(const RWEString& name) {
    need(_index, "indexField", "index", "addIndex")->addField(name);
}

void TrafficGatewayBuilder::relationField(const RWEString& name) {
    need(_relation, "relationField", "relation", "addRelation")->addColumnName(name);
}

void TrafficGatewayBuilder::repository(const RWEString& name, const CvNamedValuePairs& settings) {
    _repositoryName = name;
    _repositorySettings = settings;
}

void TrafficGatewayBuilder::createRepository(const RWEString& package, CvRepository::Type type,
                                             const CvNamedValuePairs& settings) {
    _repository = _loader.addRepository(_repositoryName, type, package, _repositorySettings,
                                        settings);
}

void TrafficGatewayBuilder::repositoryData(const RWEString& field,
                                           const CvNamedValuePairs& settings) {
    need(_repository, "repositoryData", "repository", "createRepository")->addField(field, settings);
}
