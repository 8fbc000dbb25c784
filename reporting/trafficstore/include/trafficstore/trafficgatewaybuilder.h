// TrafficGatewayBuilder: the report gateway builder that puts a report's package
// definitions into a CvGateway and its loader. It keeps the current package, index,
// relation and repository; an operation that needs one while none is set throws
// CvException naming the operation and what is missing.
#pragma once

#include "reportsupport/reportgatewaybuilder.h"

class CvGateway;
class CvGatewayLoader;
class CvPackage;
class CvPackageIndex;
class CvRelationSpec;

class TrafficGatewayBuilder : public ReportGatewayBuilder {
  public:
    TrafficGatewayBuilder(CvGateway& gateway, CvGatewayLoader& loader, int taskId);
    TrafficGatewayBuilder(const TrafficGatewayBuilder&) = delete;
    TrafficGatewayBuilder& operator=(const TrafficGatewayBuilder&) = delete;
    ~TrafficGatewayBuilder() override;

    // Set by the manager before building: the report has more than one time-stamp range;
    // and the hours-per-period text ("24", "0.5", "1/6" ...).
    bool severalTimeRanges = false;
    RWEString hoursPerPeriod;

    void addClass(const RWEString& name) override;
    // A CvException gets the context "Adding attribute <name> to package <package>".
    void addAttribute(const RWEString& name, const RWEString& type) override;
    void addId() override;
    void addParent() override;
    // "parent" and "symmetric" anywhere in the options, in any case, set the parent and
    // one-to-one flags.
    void addRelation(const RWEString& name, const RWEString& remotePackage,
                     const RWEString& remoteIndex, const RWEString& reverseName,
                     const RWEString& options) override;
    void addIndex(const RWEString& name, const RWEString& constraint,
                  const RWEString& method) override;
    void indexField(const RWEString& name) override;
    void relationField(const RWEString& name) override;
    // Kept for the createRepository calls that follow.
    void repository(const RWEString& name, const CvNamedValuePairs& settings) override;
    void createRepository(const RWEString& package, CvRepository::Type type,
                          const CvNamedValuePairs& settings) override;
    void repositoryData(const RWEString& field, const CvNamedValuePairs& settings) override;
    int taskId() const override { return _taskId; }

    CvPackage* currentPackage() const { return _package; }
    CvPackageIndex* currentIndex() const { return _index; }
    CvRepository* currentRepository() const { return _repository; }
    CvRelationSpec* currentRelation() const { return _relation; }
    const RWEString& repositoryName() const { return _repositoryName; }
    const CvNamedValuePairs& repositorySettings() const { return _repositorySettings; }

  private:
    CvGateway& _gateway;
    CvGatewayLoader& _loader;
    CvPackage* _package = nullptr;
    CvPackageIndex* _index = nullptr;
    CvRepository* _repository = nullptr;
    CvRelationSpec* _relation = nullptr;
    int _taskId;
    RWEString _repositoryName;
    CvNamedValuePairs _repositorySettings;
};
