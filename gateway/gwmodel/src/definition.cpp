#include "gwmodel/definition.h"

#include <algorithm>

#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "tracing.h"

namespace {

CvEnvironment definitionTrace("CVG_DEFINITION_TRACE");

using gwmodel::traceTo;

}  // namespace

CvGatewayDefinitionTarget::~CvGatewayDefinitionTarget() = default;

// ---- CvXMLGatewayReader ----

CvXMLGatewayReader::CvXMLGatewayReader(CvGateway* gateway, CvGatewayLoader* loader,
                                       const RWEString& schemaSource)
    : gateway_(gateway), loader_(loader), schemaSource_(schemaSource), pending_(0) {}

CvXMLGatewayReader::~CvXMLGatewayReader() {
    if (package_ && pending_.entries() > 0) package_->freeObjects(pending_);
}

void CvXMLGatewayReader::addClass(const RWEString& name) {
    if (definitionTrace)
        traceTo(gateway_->logUser(), "CvXMLGatewayReader::addClass()", "Added Package " + name);
    package_ = gateway_->addPackage(name);
    index_ = nullptr;
    relation_ = nullptr;
}

void CvXMLGatewayReader::addAttribute(const RWEString& name, const RWEString& type) {
    try {
        if (!package_) throw CvException("No package for the attribute");
        package_->addAttributeColumn(name, CvValue::toType(type));
    } catch (CvException& e) {
        e.context("Adding attribute " + name + " to package " +
                  (package_ ? package_->collectionName() : RWEString()));
        throw;
    }
}

void CvXMLGatewayReader::addRelation(const RWEString& name, const RWEString& to,
                                     const RWEString& index, const RWEString& reverse,
                                     const RWEString& coupling) {
    if (!package_) throw CvException("RELATIONDEF without a package: " + name);
    int parent = 0;
    int symmetric = 0;
    CvRelationSpec::couplingFlags(coupling, parent, symmetric);
    // The package keeps its own copy, which the relation's DATAMEMBERs complete.
    relation_ = const_cast<CvRelationSpec*>(
        &package_->addRelation(CvRelationSpec(name, to, index, reverse, parent, symmetric)));
}

void CvXMLGatewayReader::relationField(const RWEString& name) {
    if (!relation_) throw CvException("Relation column without a relation: " + name);
    relation_->addColumnName(name);
}

void CvXMLGatewayReader::addIndex(const RWEString& name, const RWEString& constraint,
                                  const RWEString& method) {
    if (!package_) throw CvException("INDEX without a package: " + name);
    index_ = package_->addIndex(name, constraint, method);
}

void CvXMLGatewayReader::indexField(const RWEString& name) {
    if (!index_) throw CvException("Index column without an index: " + name);
    index_->addField(name);
}

void CvXMLGatewayReader::repository(const RWEString& name, const CvNamedValuePairs& attributes) {
    repositoryName_ = name;
    copyRepositoryAttributes(attributes);
}

void CvXMLGatewayReader::copyRepositoryAttributes(const CvNamedValuePairs& attributes) {
    repositoryAttributes_ = attributes;
    repositoryAttributes_.add("SCHEMA_SOURCE", schemaSource_);
}

void CvXMLGatewayReader::createRepository(const RWEString& packageName, CvRepository::Type type,
                                          const CvNamedValuePairs& attributes) {
    if (!loader_) throw CvException("CvXMLGatewayReader has no CvGatewayLoader");
    if (definitionTrace)
        traceTo(gateway_->logUser(), "CvXMLGatewayReader::createRepository()",
                "Requesting " + CvRepository::getTypeString(type) + " repository for package " +
                    packageName);
    repository_ = loader_->addRepository(repositoryName_, type, packageName,
                                         repositoryAttributes_, attributes);
}

void CvXMLGatewayReader::repositoryData(const RWEString& name,
                                        const CvNamedValuePairs& attributes) {
    if (!repository_) throw CvException("Repository field without a repository: " + name);
    repository_->addField(name, attributes);
}

void CvXMLGatewayReader::openClass(const RWEString& packageName, int expectedCount) {
    CvPackage* package = gateway_->findPackage(packageName);
    if (!package) throw CvException("OBJECT for unknown package " + packageName);
    package_ = package;
    // The count comes from the document (or a data server): never more than a segment.
    if (expectedCount > 0) package_->makeRoom(std::min(expectedCount, maxAnnounced));
}

void CvXMLGatewayReader::closeClass(const RWEString&) {
    if (package_ && pending_.entries() > 0) package_->addObjects(pending_);
    pending_.clear();
    package_ = nullptr;
}

void CvXMLGatewayReader::addObject(const RWEString&, const RWEString&, CvTokenizer& fields) {
    if (!package_) throw CvException("OBJECT for unknown package ");
    if (rowPackage_ != package_ ||
        rowColumns_.size() > static_cast<size_t>(package_->nColumns())) {
        RWOrdered columns;
        package_->getColumns(columns);
        rowColumns_.clear();
        for (size_t i = 0; i < columns.entries(); ++i) {
            auto* c = static_cast<CvColumn*>(columns[i]);
            if (c->dataHolder()) rowColumns_.push_back(c);
        }
        rowPackage_ = package_;
    }
    CvObjectBody* object = package_->createObject();
    pending_.append(object);
    const CvRowRef at = object->rowRef();
    for (CvColumn* c : rowColumns_) c->segment(at.segment)->read(at.row, fields);
}

// ---- CvXMLGatewayResponse ----

CvXMLGatewayResponse::CvXMLGatewayResponse(CvXMLGatewayReader* reader)
    : XMLResponse(reader), reader_(reader) {}

CvXMLGatewayResponse::~CvXMLGatewayResponse() = default;

void CvXMLGatewayResponse::traceUnknownType(const char* label, const RWEString& type) const {
    traceTo(reader_->gateway() ? reader_->gateway()->logUser() : nullptr, label,
            "Unknown repository type: " + type);
}

void CvXMLGatewayResponse::handleDataset(const RWEString& name,
                                         const CvNamedValuePairs& attributes) {
    if (name != "REPOSITORY") return XMLResponse::handleDataset(name, attributes);
    const RWEString& type = attributes.value("Type");
    if (!type.isNull()) {
        defaultType_ = CvRepository::getType(type);
        if (defaultType_ == CvRepository::UNKNOWN)
            traceUnknownType("CvXMLGatewayResponse::handleDataset", type);
    }
    updateState(REPOSITORY);
    reader_->repository(attributes.value("Name"), attributes);
}

void CvXMLGatewayResponse::handleClass(const RWEString& name,
                                       const CvNamedValuePairs& attributes) {
    if (name != "INDEX") return XMLResponse::handleClass(name, attributes);
    updateState(INDEX);
    reader_->addIndex(attributes.value("Name"), attributes.value("Constraint"),
                      attributes.value("Method"));
}

void CvXMLGatewayResponse::handleRelationDef(const RWEString& name,
                                             const CvNamedValuePairs& attributes) {
    if (name != "DATAMEMBER") return XMLResponse::handleRelationDef(name, attributes);
    updateState(RELATION_DATAMEMBER);
    reader_->relationField(attributes.value("Name"));
}

void CvXMLGatewayResponse::handleIndex(const RWEString& name,
                                       const CvNamedValuePairs& attributes) {
    if (name != "DATAMEMBER") return XMLResponse::handleIndex(name, attributes);
    updateState(INDEX_DATAMEMBER);
    reader_->indexField(attributes.value("Name"));
}

void CvXMLGatewayResponse::handleRepository(const RWEString& name,
                                            const CvNamedValuePairs& attributes) {
    if (name != "CLASS") return XMLResponse::handleRepository(name, attributes);
    CvRepository::Type type = defaultType_;
    const RWEString& own = attributes.value("Type");
    if (!own.isNull()) {
        const CvRepository::Type code = CvRepository::getType(own);
        if (code != CvRepository::UNKNOWN)
            type = code;
        else
            traceUnknownType("CvXMLGatewayResponse::handleRepository", own);
    }
    updateState(REPOSITORY_CLASS);
    reader_->createRepository(attributes.value("Name"), type, attributes);
}

void CvXMLGatewayResponse::handleRepositoryClass(const RWEString& name,
                                                 const CvNamedValuePairs& attributes) {
    if (name != "DATAMEMBER") return XMLResponse::handleRepositoryClass(name, attributes);
    updateState(REPOSITORY_DATAMEMBER);
    reader_->repositoryData(attributes.value("Name"), attributes);
}
