// The report packages of fixed shape that a report gateway definition makes on request:
// "BusyHour" (each scope time stamp of the task mapped to the stamps within the hour
// starting there, per scenario instance of one entity), "Instance" (the task's scenario
// instances with name and label), "Matrix" (an always empty class keyed by tstamp_id), and
// the package of an entity's attributes without time (NoTimePackageDef).
//
// Every entity id they splice into SQL must be a decimal integer and every table, column
// and attribute name they splice a plain name (sqlhelp), or CvException is raised before
// any SQL is made.
#pragma once

#include "trafficstore/packagedefs.h"

class PREntityContext;

// What "BusyHour", "Instance" and "Matrix" share: the owning gateway definition and the
// fixed answers (no entity, no cluster, focal).
class FixedPackageDef : public ReportPackageDef {
  public:
    FixedPackageDef(const RWEString& name, ReportGatewayDef* gatewayDef, AggregationStrategy strategy);
    ~FixedPackageDef() override;

    int isSummary() const override { return 0; }
    const ReportGatewayDef& gatewayDef() const override { return *_gatewayDef; }
    ReportGatewayDef& gatewayDef() override { return *_gatewayDef; }
    RWEString entityId() const override { return RWEString(); }
    int ancestorOfCluster() const override { return 0; }
    int bhClusterFlag() const override { return 0; }
    AggregationStrategy strategy() const override { return _strategy; }
    int isFocal() const override { return 1; }

  private:
    ReportGatewayDef* _gatewayDef;
    AggregationStrategy _strategy;
};

class BHMapPackageDef : public FixedPackageDef {
  public:
    // The context is not owned; CvException when it is null or has no entity.
    BHMapPackageDef(ReportGatewayDef* gatewayDef, PREntityContext* context);
    ~BHMapPackageDef() override;
    void build(ReportGatewayBuilder& builder) override;
    PREntityContext* entityContext() const { return _context; }

  private:
    PREntityContext* _context;
};

class InstancePackageDef : public FixedPackageDef {
  public:
    explicit InstancePackageDef(ReportGatewayDef* gatewayDef);
    ~InstancePackageDef() override;
    void build(ReportGatewayBuilder& builder) override;
    RWEString scenarioTable() const { return "rg_scenario"; }
};

class MatrixPackageDef : public FixedPackageDef {
  public:
    explicit MatrixPackageDef(ReportGatewayDef* gatewayDef);
    ~MatrixPackageDef() override;
    void build(ReportGatewayBuilder& builder) override;
    RWEString scenarioTable() const { return "rg_scenario"; }
};

// One class keyed by instance_id with a field per attribute, loaded from the task's
// scenario instances of the entity joined to each source table that is not a time series.
// Each joined column is selected under its attribute's name (unique in the package), so
// that equal column names of two tables, or the join columns, never clash.
class NoTimePackageDef : public TrafficPackageDef {
  public:
    NoTimePackageDef(const RWEString& name, CvRepository::Type type, ReportPackageDef* parent,
                     const RWEString& entityIdForScenario);
    ~NoTimePackageDef() override;

    void build(ReportGatewayBuilder& builder) override;
    // The aggregation function is stored empty.
    ReportAttributeDef* addAttribute(AttributeType type, const RWEString& name, const RWEString& table,
                                     const RWEString& column, const RWEString& aggregate, const RWEString& sql,
                                     const RWEString& summaryId, int flag) override;
    int isTimeSeries() override { return 0; }
    void setEntityIdForScenario(const RWEString& entityId) override { _entityIdForScenario = entityId; }
    RWEString entityIdForScenario() const override { return _entityIdForScenario; }
    // prefix + ".instance_id", or "instance_id" for a null or empty prefix.
    RWEString idAliasString(const char* prefix) override;
    RWEString parentIdAliasString(const char* prefix) override;
    // Consumes the list: it is emptied and its entries destroyed on every way out.
    LayeredSelect dataSelect(RWOrdered& tables, int taskId) override;
    RWEString hint() const override { return RWEString(); }

    // Everything after the select list of the class's statement.
    RWEString dbCondition(int taskId);

  private:
    RWEString _entityIdForScenario;
};
