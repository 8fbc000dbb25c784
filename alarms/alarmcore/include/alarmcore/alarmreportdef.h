// CvSaReportDef: the alarm side of one report run, shared by the tasks of a job whose
// alarm definitions agree in seven keys (entity, scenario, weekend and holiday exclusion,
// frequency id, period, time slices). It gathers the union of its tasks' fields and named
// expressions, fills the report engine's definition and shapes its date-time scope. The
// value and historical report definitions derive from it.
// CvSaReportField and CvSaReportExpression are the records it collects.
#pragma once

#include "alarmcore/reportresult.h"
#include "alarmcore/thresholdvisitor.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvGateway;
class CvSaDef;
class CvSaReportDefContainer;
class CvSaTask;
class CvXMLElement;
class DateTimeScope;

// A report field: entity id, then name (byte order, a prefix first).
class CvSaReportField : public RWCollectable {
  public:
    CvSaReportField(int entityId, const RWEString& name) : entityId(entityId), name(name) {}
    ~CvSaReportField() override;
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

    int entityId;
    RWEString name;
};

// A named expression of a report; ordered and equal by name only.
class CvSaReportExpression : public RWCollectable {
  public:
    CvSaReportExpression(const RWEString& name, const RWEString& entity, const RWEString& field,
                         const RWEString& function)
        : function(function), name(name), field(field), entity(entity) {}
    ~CvSaReportExpression() override;
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

    RWEString function;
    RWEString name;
    RWEString field;
    RWEString entity;
};

class CvSaReportDef : public RWCollectable, public CvSaThresholdVisitor {
  public:
    // From the task's alarm definition (CvException without one, or for a period under 60
    // seconds, for which the hours of the day have no whole minutes to count in). The task
    // is not attached.
    explicit CvSaReportDef(CvSaTask* task);
    CvSaReportDef(const CvSaReportDef&) = delete;
    CvSaReportDef& operator=(const CvSaReportDef&) = delete;
    // Deletes the fields and expressions; tasks and holidays are not owned.
    ~CvSaReportDef() override;

    // By the seven keys in order: this definition's value minus the other's.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

    // Fills the container's report definition (CvException when it holds none).
    virtual void populateReportDef(SmartPtr<CvSaReportDefContainer>& container);
    virtual void addFields(CvSaDef* def) = 0;
    virtual void changePackageNames(CvGateway* gateway) = 0;
    // The kind named in the executor's log lines, such as "ValueReportDef".
    virtual RWEString getReportDefType() = 0;
    virtual void setResult(CvSaTask* task, CvSaReportResult result) = 0;
    // The gateway query element; populateReportDef hands it to the report definition,
    // which owns it from then on.
    virtual CvXMLElement* getGatewayQuery() = 0;
    // Weekend and holiday restrictions: excluded when the definition excludes them.
    virtual void populateDateTimeScope(DateTimeScope* scope);
    // The hours of the n whole periods before the one holding the report time; each range
    // goes to the scope with its last second (end - 1), since the scope's last second is
    // inclusive. Empty ranges are not added.
    virtual void addHoursInDay(DateTimeScope* scope, int n);
    void addHolidays(DateTimeScope* scope);
    // Hands the range [from, to) of seconds of the day to the scope as from to to - 1 (its
    // last second is inclusive); an empty range is not added.
    static void addScopeRange(DateTimeScope* scope, const RWDate& day, int from, int to);
    // Hour and minute of t in seconds of the day (the seconds are ignored).
    static int secondsOfDay(const RWTime& t);

    int reportId() const { return _reportId; }
    void setReportId(int id) { _reportId = id; }
    int sequenceNumber() const { return _sequenceNumber; }
    int reportPeriod() const { return _reportPeriod; }
    RWTime reportTime() const { return _reportTime; }
    void setReportTime(const RWTime& time) { _reportTime = time; }
    int needsToRun() const { return static_cast<int>(_fields.entries()); }

    // Appends the task, counts one more pending report for it, and adds its fields.
    void addTask(CvSaTask* task);
    int getTasks(RWCollection& out) const;
    void setTaskResults(CvSaReportResult result);

    static int sequenceSortFunc(const CvSaReportDef* a, const CvSaReportDef* b);
    static int compareInts(int a, int b) { return a - b; }

    void addField(int entityId, const RWEString& name);
    // The position of the expression of that name at the time of the call; an existing
    // one keeps its entity, field and function.
    int addExpression(const RWEString& name, const RWEString& entity, const RWEString& field,
                      const RWEString& function);
    // A "DATAMEMBER" child with Name, and Entity, Field and Function when not empty.
    void addDataMember(CvXMLElement* parent, CvSaReportExpression* expression);

    int getMaxHysteresisRange() const;
    // The start of the period (of periodSeconds, 60 or more) that holds t; 0 stays 0.
    static RWTime truncTime(const RWTime& t, int periodSeconds);

    const RWESortedVector& fields() const { return _fields; }
    const RWESortedVector& expressions() const { return _expressions; }

  protected:
    int _timeSlices;
    int _frequencyId;
    int _reportPeriod;
    int _sequenceNumber;
    int _reportId;
    int _entityId;
    RWEString _entityName;
    int _scenarioId;
    RWEString _scenarioName;
    RWEString _queryIdText;
    int _excludeWeekends;
    int _excludeHolidays;
    RWTime _reportTime{0UL};
    RWESortedVector _fields{64};
    RWESortedVector _expressions{64};
    RWOrdered _tasks;
    RWOrdered _holidays;
};
