// The concrete package definitions of a report's gateway: the entity definition (one class
// per instance and period of a dictionary entity, owning its measurement packages), the
// traffic package definition (one measurement table or view of an entity, with the SQL
// condition that selects its rows), the summary package definition ("ElementAndTime" or
// "TimeAndElement"), and the package factory of the traffic gateway.
//
// Switches read once when the library loads: "CvDontUseRangeTable" (set: an undecided
// range-table choice becomes 0); "CvTrafficHint", "CvBusyHourHint" and
// "CvBusyHourHintAncestor" (set: the optimizer hint body of a package without busy hours,
// with busy hours, and with busy hours on an ancestor of the cluster). A hint value holding
// "*/" would end its comment early: it is ignored, with one line on the error stream.
#pragma once

#include <memory>
#include <vector>

#include "trafficstore/reportpackagedef.h"
#include "trafficstore/trafficpackage.h"

class TrafficPackageDef : public ReportPackageDef {
  public:
    TrafficPackageDef(const RWEString& name, CvRepository::Type type, ReportPackageDef* owner,
                      const RWEString& sourceTable, int frequencyId, const RWEString& summaryId, bool aggregated,
                      bool remap, tristate rangeTable);
    ~TrafficPackageDef() override;

    int aggregated() const override { return _aggregated ? 1 : 0; }
    const ReportGatewayDef& gatewayDef() const override;
    ReportGatewayDef& gatewayDef() override;
    RWEString entityId() const override;
    int ancestorOfCluster() const override;
    int bhClusterFlag() const override;
    AggregationStrategy strategy() const override;
    int isFocal() const override;
    void build(ReportGatewayBuilder& builder) override;
    int reportFrequencyId() override;
    void getFrequenciesUsed(RWCollection& out) const override;
    RWEString hint() const override;

    RWEString dbCondition(int taskId);
    RWEString busyHourJoin(int taskId);
    RWEString innerTraffic(RWEString taskId, RWEString entityId);
    RWEString busyHourOf(const RWEString& stamp) const;

    tristate rangeTable() const { return _rangeTable; }

  private:
    ReportPackageDef* _owner;
    RWEString _sourceTable;
    RWEString _summaryId;
    int _frequencyId;
    bool _aggregated;
    bool _remap;
    tristate _rangeTable;
};

class ReportEntityDef : public ReportPackageDef {
  public:
    ReportEntityDef(const RWEString& name, ReportGatewayDef* gatewayDef, const RWEString& entityId, int focal);
    ~ReportEntityDef() override;

    int aggregated() const override;
    ReportPackageDef* findPackageDef(const RWEString& name) override;
    // A traffic package becomes a TrafficPackageDef, one without time a NoTimePackageDef
    // with this entity's id for the scenario.
    ReportPackageDef* createPackageDef(const RWEString& name, bool traffic, const RWEString& table, int frequencyId,
                                       const RWEString& summaryId, bool aggregated, bool remap,
                                       CvRepository::Type type, tristate rangeTable) override;
    const ReportGatewayDef& gatewayDef() const override { return *_gatewayDef; }
    ReportGatewayDef& gatewayDef() override { return *_gatewayDef; }
    RWEString entityId() const override { return _entityId; }
    int ancestorOfCluster() const override { return _ancestorOfCluster; }
    void setAncestorOfCluster() override { _ancestorOfCluster = 1; }
    int bhClusterFlag() const override { return _bhClusterFlag; }
    void setBHClusterFlag() override { _bhClusterFlag = 1; }
    AggregationStrategy strategy() const override { return 0; }
    int isFocal() const override { return _focal; }
    int isEntity() const override { return 1; }
    RWEString hint() const override { return RWEString(); }
    void getFrequenciesUsed(RWCollection& out) const override;
    void build(ReportGatewayBuilder& builder) override;

    ReportAttributeDef* parentRelation() const;
    RWEString dbCondition(int taskId);
    void buildTrafficPackages(ReportGatewayBuilder& builder);
    void buildAttributes(ReportGatewayBuilder& builder);
    // In name order.
    const std::vector<std::unique_ptr<ReportPackageDef>>& packages() const { return _packages; }

  private:
    std::vector<std::unique_ptr<ReportPackageDef>> _packages;
    ReportGatewayDef* _gatewayDef;
    RWEString _entityId;
    int _focal;
    int _bhClusterFlag = 0;
    int _ancestorOfCluster = 0;
};

class SummaryPackageDef : public ReportPackageDef {
  public:
    SummaryPackageDef(AggregationStrategy strategy, ReportGatewayDef* gatewayDef, const RWEString& entityId);
    ~SummaryPackageDef() override;

    int isSummary() const override { return 1; }
    const ReportGatewayDef& gatewayDef() const override { return *_gatewayDef; }
    ReportGatewayDef& gatewayDef() override { return *_gatewayDef; }
    RWEString entityId() const override { return _entityId; }
    int ancestorOfCluster() const override { return 0; }
    int bhClusterFlag() const override { return 0; }
    AggregationStrategy strategy() const override { return _strategy; }
    int isFocal() const override { return 1; }
    void build(ReportGatewayBuilder& builder) override;
    void disableBusyHourTruncation() override { _truncationDisabled = 1; }

  private:
    ReportGatewayDef* _gatewayDef;
    AggregationStrategy _strategy;
    RWEString _entityId;
    int _truncationDisabled = 0;
};

// The traffic gateway's package factory: every package a CvTrafficPackage.
class TrafficPackageFactory : public CvTrafficPackageFactory {
  public:
    TrafficPackageFactory(LogUser* log, MatrixGatewayManager* manager);
    ~TrafficPackageFactory() override;
};
