#include "reportsupport/reportgatewaybuilder.h"

#include "tracelog/trace.h"

namespace {

// Read once, when the library is loaded.
const RWEString instanceTimeIndexMethod = [] {
    const CvEnvironment method("CvTrafficGatewayIndex");
    return method.isSet() ? RWEString(method.text()) : RWEString("sorted");
}();

CvNamedValuePairs aliasSetting(const RWEString& alias) {
    CvNamedValuePairs settings;
    settings.add("Alias", alias);
    return settings;
}

}  // namespace

ReportGatewayBuilder::~ReportGatewayBuilder() = default;

void ReportGatewayBuilder::dbAddClass(const RWEString& name, CvRepository::Type type,
                                      const CvNamedValuePairs& settings) {
    addClass(name);
    createRepository(name, type, settings);
}

void ReportGatewayBuilder::dbAddClass(const RWEString& name, CvRepository::Type type,
                                      const RWEString& condition, const RWEString& hint) {
    CvNamedValuePairs settings;
    settings.add("Condition", condition);
    if (!hint.isNull()) settings.add("Hint", hint);
    dbAddClass(name, type, settings);
}

void ReportGatewayBuilder::dbAddField(const RWEString& name, const RWEString& type, const RWEString& alias) {
    addAttribute(name, type);
    repositoryData(name, aliasSetting(alias));
}

void ReportGatewayBuilder::dbRepositoryField(const RWEString& name, const RWEString& alias) {
    repositoryData(name, aliasSetting(alias));
}

void ReportGatewayBuilder::dbAddParentRelation(const RWEString& name, const RWEString& relatedClass,
                                               const RWEString& reverseName) {
    addRelation(name, relatedClass, "Id", reverseName, RWEString());
    relationField("instance_id");
    relationField("tstamp_id");
}

void ReportGatewayBuilder::dbAddEntityRelation(const RWEString& name, const RWEString& relatedClass,
                                               const RWEString& reverseName) {
    dbAddParentRelation(name, relatedClass, reverseName);
}

void ReportGatewayBuilder::dbAddInstanceTimeIndex() {
    addIndex("Id", "unique", instanceTimeIndexMethod);
    indexField("instance_id");
    indexField("tstamp_id");
}

ReportMessageException::~ReportMessageException() = default;
