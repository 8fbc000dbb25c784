// The gateway and package definitions of a call-processing-failure report: the gateway
// definition that answers every entity, summary and missing-data request with these
// packages and carries the report's call-failure count (not owned), and the packages, which
// take their SQL pieces and fields from that count and sum every attribute.
//
// Every package creation, every setEntityIdForScenario of an entity package and every
// handoff build writes one trace line to standard error, whatever the trace switches.
// Entity ids spliced into SQL must be decimal integers (sqlhelp::sqlInteger): anything
// else raises CvException before any SQL is made. A package that needs the count raises
// CvException when the gateway definition has none.
#pragma once

#include "trafficstore/packagedefs.h"
#include "trafficstore/reportgatewaydef.h"

class CPFailCount;

class CPFailGatewayDef : public ReportGatewayDef {
  public:
    // The first nine arguments as for ReportGatewayDef; count may be null.
    CPFailGatewayDef(ReportContent* content, const DbConnectionDef& connection, const AggregationController& control,
                     const RWEString& aggregationName, DateTimeScope* scope, const RWEString& focalEntityId,
                     const RWEString& contextName, ReportScenarioDef* scenario, ReportData* data, CPFailCount* count,
                     const RWEString& templateName);
    ~CPFailGatewayDef() override;

    // A handoff package when the count's type is 7, else a plain one. The int is not used.
    ReportPackageDef* packageDef(const RWEString& name, const RWEString& entityId, int) override;
    ReportPackageDef* summaryPackageDef(AggregationStrategy strategy, const RWEString& entityId) override;
    CPFailCount* cpFailCount() override { return _cpFailCount; }

    int handoff() const { return _handoff; }
    const RWEString& templateName() const { return _templateName; }

  private:
    CPFailCount* _cpFailCount;
    int _handoff;
    RWEString _templateName;
};

class CPFailPackageDef : public ReportEntityDef {
  public:
    CPFailPackageDef(const RWEString& name, ReportGatewayDef* gatewayDef, const RWEString& entityId);
    ~CPFailPackageDef() override;

    int aggregated() const override { return 1; }
    void build(ReportGatewayBuilder& builder) override;
    // Stores the attribute with the aggregation "sum", whatever it was given.
    ReportAttributeDef* addAttribute(AttributeType type, const RWEString& name, const RWEString& table,
                                     const RWEString& column, const RWEString& aggregate, const RWEString& sql,
                                     const RWEString& summaryId, int flag) override;
    void setEntityIdForScenario(const RWEString& id) override;
    RWEString entityIdForScenario() const override { return _entityIdForScenario; }

    // The count's condition for the builder's task, the scenario entity (0 when empty or
    // not a number), the report's time range and time aggregation.
    RWEString conditionClause(ReportGatewayBuilder& builder, CPFailCount* count);

  protected:
    // The gateway definition's count; CvException when it has none.
    CPFailCount& count();
    // The package's own class: condition and fields from the count, then the attributes.
    void buildClass(ReportGatewayBuilder& builder, const char* comment);

  private:
    RWEString _entityIdForScenario;
};

class CPFailHOPackageDef : public CPFailPackageDef {
  public:
    CPFailHOPackageDef(const RWEString& name, ReportGatewayDef* gatewayDef, const RWEString& entityId,
                       const RWEString& templateName);
    ~CPFailHOPackageDef() override;

    void build(ReportGatewayBuilder& builder) override;
    // The option words of the template name, exact and case-sensitive, anywhere in it.
    void getOptions();
    // The handoff analysis class "CPFHOANA" and the handoff summary class "CPFHOSUM" that
    // the options ask for.
    void buildPrivate(ReportGatewayBuilder& builder);

    int analysis() const { return _analysis; }
    int summary() const { return _summary; }
    int oldCell() const { return _oldCell; }
    int newCell() const { return _newCell; }

  private:
    RWEString _templateName;
    int _analysis = 0;
    int _summary = 0;
    int _oldCell = 0;
    int _newCell = 0;
};

// "Missing": the scenario instances and scope time stamps without loaded data of the
// count's file type ('PCMD' for count types from 20, else 'Cph').
class CPFailMissingDef : public CPFailPackageDef {
  public:
    CPFailMissingDef(const RWEString& name, ReportGatewayDef* gatewayDef, const RWEString& entityId);
    ~CPFailMissingDef() override;

    RWEString entityId() const override { return entityIdForScenario(); }
    int ancestorOfCluster() const override { return 0; }
    int bhClusterFlag() const override { return 0; }
    AggregationStrategy strategy() const override { return 0; }
    int isFocal() const override { return 0; }
    void build(ReportGatewayBuilder& builder) override;
    void setEntityIdForScenario(const RWEString& id) override { _missingEntityId = id; }
    RWEString entityIdForScenario() const override { return _missingEntityId; }

    RWEString dbCondition(int taskId);

  private:
    RWEString _missingEntityId;
};

// "ElementAndTime" (strategy 1) or "TimeAndElement" (any other strategy).
class CPFailSummaryDef : public CPFailPackageDef {
  public:
    CPFailSummaryDef(AggregationStrategy strategy, ReportGatewayDef* gatewayDef, const RWEString& entityId);
    ~CPFailSummaryDef() override;

    AggregationStrategy strategy() const override { return _strategy; }
    void build(ReportGatewayBuilder& builder) override;
    // Empty for strategy 1 when the count has no summary FROM clause (or there is no count).
    RWEString dbCondition(int taskId);

  private:
    AggregationStrategy _strategy;
};
