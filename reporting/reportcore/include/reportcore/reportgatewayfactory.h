// ReportGatewayFactory: the gateway of the busy-hour generators. It builds a report's
// gateway definition from the report's content (the two summary packages, "BusyHour" for a
// sub-hourly report, "Instance", then "NUMHOURS", "rg_reap" and every field, each dictionary
// attribute registered in the package that holds it and its entity related to the report's
// entity), creates the traffic gateway manager that fills and loads it, and answers, as the
// definition's ReportData, the report-wide questions asked while packages and SQL are built.
//
// Use: buildGateway, one loadGateway, field-expression work, releaseGateway. The released
// manager reads this factory's definition and data-source list: keep the factory alive while
// the manager is used.
#pragma once

#include <memory>

#include "dictmodel/contextmanager.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/ordered.h"
#include "perftable/handles.h"
#include "reportdefs/reportdefs.h"
#include "reportdefs/reportfielddef.h"
#include "trafficstore/reportdata.h"
#include "trafficstore/reportpackagedef.h"

class BHInstanceManager;
class CvExpNode;
class CvExpression;
class CvGateway;
class CvStatusProvider;
class DateTimeScope;
class EntityContextResolver;
class FilterableCollection;
class LogUser;
class PRAttribute;
class PREntityContext;
class PREntityVisitor;
class ReportContent;
class ReportGatewayDef;
class ReportScenarioDef;
class TrafficGatewayManager;

class ReportGatewayFactory : public ReportData {
  public:
    // content, scope, scenario and status are not owned (scenario and status may be null).
    // reparenting goes to the traffic gateway (setTrending) and to every measurement package
    // made here (its remap switch); packageMode is each package's range-table mode;
    // gatewayOption is the traffic gateway's last constructor argument.
    ReportGatewayFactory(LogUser& log, RWEString name, ReportContent* content, PRContextManagerHandle dictionary,
                         DateTimeScope* scope, ReportScenarioDef* scenario, int ignoreScenario, int fixedFrequency,
                         CvStatusProvider* status, bool reparenting, tristate packageMode, int gatewayOption);
    ReportGatewayFactory(const ReportGatewayFactory&) = delete;
    ReportGatewayFactory& operator=(const ReportGatewayFactory&) = delete;
    ~ReportGatewayFactory() override;

    // ReportData.
    RWEString entityName(const RWEString& name) override;
    CvGateway* tsGateway() override { return nullptr; }
    ReportDef* reportDef() override { return nullptr; }
    int tableIsTimeSeries(RWEString table) override;
    PerformTableHandle summaryTable() override { return PerformTableHandle(); }
    BHInstanceManager* bhInstanceManager() override { return nullptr; }
    // The leading decimal digits of the report id; 0 without any.
    int taskId() override;
    int ignoreScenario() override { return _ignoreScenario; }
    BHInstanceTimes* getInstanceTimes(PREntityInstance*) override { return nullptr; }
    // 1 when the scope's frequency is below an hour and the frequency is not fixed.
    virtual int subHourly();

    // Replaces a previous definition and traffic gateway; always 1. CvException when the
    // report's entity has no context in the report's context, or when a package or field
    // cannot be added (no traffic gateway is made then).
    int buildGateway(int normalized);
    // Before buildGateway: the traffic queries read only the rows of the factory's own scope
    // (a busy-hour slice), not of the task's whole periods.
    void setTimesFromScope(bool on) { _timesFromScope = on; }
    // After buildGateway (CvException naming the call before it). A failed load deletes the
    // traffic gateway and passes the exception on.
    int loadGateway(const RWDate& first, const RWDate& last);
    int loadGateway(BHInstanceManager* instances, const RWDate& first, const RWDate& last);
    int loadGateway(BHInstanceManager* instances, const RWDate& first, const RWDate& last, RWOrdered& packages);
    // The loaded gateway; CvException naming the call without a traffic gateway.
    CvGateway* gateway();
    // The caller takes the traffic gateway; null when there is none (again).
    TrafficGatewayManager* releaseGateway();

    PREntityContext* entityContext(const RWEString& name);
    RWEString preamble() const { return RWEString(); }
    // A name only: "/tmp/" + database user + "/" + factory name + task id.
    RWEString gatewayName();
    // 7 when the frequency is fixed, else the scope's frequency id.
    int dtsFrequencyId();

    void addSummaryPackage();
    void createEntityContextResolver();
    // The package definitions and relations that link two entity contexts; the int has no
    // effect. CvException naming both entities when they share no ancestor.
    void relate(PREntityContext* from, PREntityContext* to, int);

    // Field expressions.
    void addFields();
    void addExpressionAttributes(CvExpression& expression);
    void addGatewayAttribute(PRAttribute* attribute, int collectTable);
    RWEString fieldExpression(ReportFieldDef& field, int aggregate, int nts);
    int isTimeSeriesField(ReportFieldDef& field);
    // Compiled and warped for aggregation over elements; null when the text does not compile
    // or the field's aggregation has no node. The caller owns it.
    CvExpression* entityExpression(ReportFieldDef& field, RWEString text, FilterableCollection* collection);
    CvExpression* entityExpression(ReportFieldDef& field);
    // The busy-hour generator's expression of an entity; sets the busy-hour flag on a
    // sub-hourly report.
    CvExpression* warpedExpression(RWEString entityName, RWEString text);
    RWEString aggregationClass(PRAggregationType type, AggregationStrategy strategy);
    // "mean", "max", "min" and "sum"; null for any other name. The caller owns it.
    CvExpNode* aggregationFunctionNode(const RWEString& name);
    void warpExpression(CvExpression* expression, CvExpNode* aggregate, CvExpNode* scaler);
    CvExpNode* evaluateWarpScaler();
    RWEString isValidExpression(int always);
    void addRGReap();
    void addTSCount();

    ReportGatewayDef* gatewayDef() const { return _definition.get(); }
    PREntityContext* focalEntityContext() const { return _focal; }
    int busyHourFlag() const { return _busyHour; }
    const RWESortedVector& timeSeriesTables() const { return _timeSeriesTables; }

  private:
    CvExpression* compile(const RWEString& text, FilterableCollection* collection);
    // Logs the compile error and throws it.
    [[noreturn]] void compileFailed(const CvExpression& expression);
    // Registers the attributes the expression reaches (not the hidden ones).
    void addAttributesOf(const CvExpression& expression, int collectTable, PREntityVisitor& visitor);
    // The definition of the context's entity (made when missing).
    ReportPackageDef* contextPackage(PREntityContext* context);
    TrafficGatewayManager& heldGateway(const char* call);
    template <class Load>
    int load(const RWDate& first, const RWDate& last, Load run);

    LogUser& _log;
    ReportContent* _content;
    DateTimeScope* _scope;
    ReportScenarioDef* _scenario;
    std::unique_ptr<EntityContextResolver> _resolver;
    PREntityContext* _focal = nullptr;
    std::unique_ptr<ReportGatewayDef> _definition;
    std::unique_ptr<TrafficGatewayManager> _traffic;
    PRContextManagerHandle _dictionary;
    RWEString _name;
    int _ignoreScenario;
    bool _reparenting;
    tristate _packageMode;
    RWOrdered _dataSources;
    RWESortedVector _timeSeriesTables;
    int _busyHour = 0;
    int _fixedFrequency;
    CvStatusProvider* _status;
    int _gatewayOption;
    bool _timesFromScope = false;
};
