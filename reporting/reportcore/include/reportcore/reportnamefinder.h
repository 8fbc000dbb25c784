// ReportNameFinder: report names, FDNs and ancestors of the instances of a gateway's
// "Instance" package (columns reportName, parentinstance_id, entity_id, localkey, name,
// label; a unique index by instance id). It reads the package on every call and keeps no
// cache, so one finder may serve several threads while the gateway does not change.
//
// Every climb through parentinstance_id stops after as many steps as the package has
// objects: a cycle in the parent links ends like a chain that never meets its target.
#pragma once

#include "kitext/rwestring.h"
#include "trafficstore/cvinstancefinder.h"

class CvColumn;
class CvGateway;
class CvObjectBody;
class CvPackage;
class CvPackageIndex;
class DDDetailFinder;

class ReportNameFinder : public CvInstanceFinder {
  public:
    // CvException naming what is missing when the gateway has no package "Instance", the
    // package no unique index, or it lacks one of the six columns. detailFinder (not
    // owned, may be null) gives the entity contexts of instanceFDN; firstScenarioEntity is
    // the entity at which report names stop climbing, -1 for none.
    ReportNameFinder(CvGateway& gateway, DDDetailFinder* detailFinder, int firstScenarioEntity,
                     RWEString separator);
    ReportNameFinder(const ReportNameFinder&) = delete;
    ReportNameFinder& operator=(const ReportNameFinder&) = delete;
    ~ReportNameFinder() override;

    // The stop-entity ancestor's reportName, then the local keys below it down to the
    // instance, each padded on the left to the width CV_LOCALKEYPAD gives (default 3, read
    // once per process; negative counts as 0), joined by the separator. An instance whose
    // chain never meets the stop entity gets its own reportName. CvException for a
    // missing instance.
    RWEString findName(int instanceId) override;
    // The nearest instance of entityId, the instance itself first. CvException when the
    // instance or such an ancestor is missing.
    int parentInstance(int instanceId, int entityId) override;
    // The instance's own reportName; CvException for a missing instance.
    virtual RWEString findInstanceName(int instanceId);
    // parentInstance of the stop entity; CvException without a stop entity.
    virtual int scenarioInstance(int instanceId);
    // "ENTITY=value/..." from the root down to the instance; "" for a missing instance. A
    // level whose entity has no entity context is named by its entity id.
    virtual RWEString instanceFDN(int instanceId);
    // The instance's object, null when the index has none.
    virtual CvObjectBody* find(int instanceId);

    // The local-key width of the process.
    static int localKeyWidth();

  private:
    CvObjectBody* require(int instanceId);
    CvObjectBody* parentOf(CvObjectBody* object);
    int intAt(CvColumn* column, CvObjectBody* object) const;
    const RWEString& textAt(CvColumn* column, CvObjectBody* object) const;
    // The most steps a climb takes: the package's object count.
    int climbLimit() const;

    CvPackage* _package = nullptr;
    CvPackageIndex* _index = nullptr;
    CvColumn* _reportName = nullptr;
    CvColumn* _parent = nullptr;
    CvColumn* _entity = nullptr;
    CvColumn* _localKey = nullptr;
    CvColumn* _name = nullptr;
    CvColumn* _label = nullptr;
    DDDetailFinder* _detailFinder;
    int _firstScenarioEntity;
    RWEString _separator;
};
