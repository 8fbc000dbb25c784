// The gateway definition of one report run: its package definitions (sorted byte-wise by
// name, owned), the relations between them along the dictionary's context chains, the
// report-wide answers and SQL fragments the definitions write their SQL with, and the
// building of the whole gateway through a report gateway builder.
#pragma once

#include <memory>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "reportdefs/aggregationcontrol.h"
#include "reportdefs/reportdefs.h"

class BHInstanceTimes;
class CPFailCount;
class DateTimeScope;
class PREntityContext;
class PREntityInstance;
class RWCollection;
class RWOrdered;
class RWTime;
class ReportContent;
class ReportData;
class ReportGatewayBuilder;
class ReportPackageDef;
class ReportScenarioDef;

class ReportGatewayDef {
  public:
    // content, scope, scenario and data are not owned; scenario may be null.
    ReportGatewayDef(ReportContent* content, const DbConnectionDef& connection, const AggregationController& control,
                     const RWEString& aggregationName, DateTimeScope* scope, const RWEString& focalEntityId,
                     const RWEString& contextName, ReportScenarioDef* scenario, ReportData* data);
    ReportGatewayDef(const ReportGatewayDef&) = delete;
    ReportGatewayDef& operator=(const ReportGatewayDef&) = delete;
    virtual ~ReportGatewayDef();

    // Each answers the existing definition of the name, whatever its kind, or makes it.
    // The int is not used.
    virtual ReportPackageDef* packageDef(const RWEString& name, const RWEString& entityId, int);
    // "ElementAndTime" for strategy 1, else "TimeAndElement".
    virtual ReportPackageDef* summaryPackageDef(AggregationStrategy strategy, const RWEString& entityId);
    // The context of the first request stays in force.
    virtual ReportPackageDef* bhMapPackageDef(PREntityContext* context);
    virtual ReportPackageDef* instancePackageDef();
    virtual ReportPackageDef* matrixPackageDef();
    // None here; the call-failure report's definition answers its count.
    virtual CPFailCount* cpFailCount();
    // The one "Missing" package (a CPFailMissingDef); the first entity id stays.
    virtual void addMissingPackageDef(RWEString entityId);

    // Exact, case-sensitive names.
    ReportPackageDef* lookupPackageDef(const RWEString& name) const;
    // Also among the packages the entity definitions own.
    ReportPackageDef* findPackageDef(const RWEString& name);
    // In name order; the caller keeps i below packageCount().
    ReportPackageDef* package(int i) const;
    int packageCount() const { return static_cast<int>(_packages.size()); }

    int aggregated() const;
    RWEString aggregationName();
    AggregationStrategy summarization();
    CvTimeAggregation timeAggregation();
    CvTimeAggregation summaryFrequency();
    CvTimeAggregation drivingFrequency() const;
    RWEString summaryId();
    int usingBusyHour() const;
    int frequencyId();
    int reportId();
    int ignoreScenario();
    int isTableTimeSeries(RWEString table);
    BHInstanceTimes* getInstanceTimes(PREntityInstance* instance);
    RWEString toDate(RWTime t);
    RWEString trunc(RWEString e);
    DateTimeScope* dateTimeScope() const { return _scope; }
    const RWEString& focalEntityId() const { return _focalEntityId; }

    // Oracle's time-series calendar; kept as text, never run.
    RWEString fromTTABLEString();
    RWEString fromAggregationCalendar();
    RWEString whereAggregationCalendar();
    // The report's time range as the database holds it (read once; an empty answer is read
    // again next time, and answered by a range no time stamp meets).
    RWEString betweenTimes();
    RWEString betweenTimes(const RWEString& column);
    // On, the time-range clause is the scope's own, not the task's whole periods read from
    // the database: a busy-hour slice's gateway reads the rows of its own days only.
    void setTimesFromScope(bool on) { _timesFromScope = on; }
    RWEString scenarioInString(const RWEString& entityId);

    void getEntitiesUsed(RWCollection& out);
    void getFrequenciesUsed(RWCollection& out);
    void timeSeriesTablesUsed(RWOrdered& out);

    // The package definitions of the entities between two contexts, each child related to
    // its parent.
    void relate(PREntityContext* a, PREntityContext* b);
    // Each time-series definition to its "nts" partner, when there is one.
    void addTSRelations();
    void build(ReportGatewayBuilder& builder);

    // The scenario's instance ids of the entity; with a busy-hour instance manager, the
    // dictionary's instances of those ids (unknown ids left out).
    void getInstancesFromScenario(RWCollection& out, const RWEString& entityId);
    // The dictionary's instances of the entity through the busy-hour instance manager;
    // nothing without one.
    void getAllInstances(RWCollection& out, const RWEString& entityId);
    // The number of instance ids written; 0 when the file cannot be opened.
    int dumpScenario(const RWEString& entityId, const RWEString& fileName);

  protected:
    // Inserts in name order and answers the definition.
    ReportPackageDef* insert(ReportPackageDef* def);

  private:
    void internalRelate(PREntityContext* ancestor, PREntityContext* descendant);

    std::vector<std::unique_ptr<ReportPackageDef>> _packages;
    RWEString _focalEntityId;
    RWEString _contextName;
    DbConnectionDef _connection;
    RWEString _aggregationName;
    AggregationController _control;
    ReportContent* _content;
    DateTimeScope* _scope;
    ReportScenarioDef* _scenario;
    ReportData* _data;
    RWEString _betweenTimes;
    bool _timesFromScope = false;
};
