// What every report content holds: its id (the collectable string), entity context and
// entity, time aggregation and grouping strategy, frequencies, summary source, scenarios,
// database, job time and field list. The report engine builds one directly for internal
// runs; ReportDef adds everything a scheduled or requested report carries.
#pragma once

#include "dbext/dbconnectiondef.h"
#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "reportdefs/reportcontroldata.h"
#include "reportdefs/reportdefs.h"
#include "reportdefs/reportfielddef.h"

class AggregationController;
class CvXMLElement;
class LogUser;
class SQLRunner;

class ReportContent : public RWCollectableString, public ReportControlData, public ReportFieldList {
  public:
    ReportContent(LogUser& log, const RWEString& id);
    // An internal run's content: strategy 2 (time before element), the date-time scope's
    // frequency that of the report.
    ReportContent(LogUser& log, const RWEString& id, const RWEString& contextId, const RWEString& entityId,
                  const RWEString& summarySourceId, CvTimeAggregation timeAggregation,
                  CvTimeAggregation summarySource, int frequencyId, int frequency, int store);
    ReportContent(const ReportContent&) = delete;
    ReportContent& operator=(const ReportContent&) = delete;
    ~ReportContent() override;

    RWEString Id() const { return RWEString(static_cast<const RWCString&>(*this)); }

    int usingBusyHour() const override { return 0; }
    int usingStoredBusyHour() const override { return 0; }
    virtual RWEString busyHourId() const { return RWEString("0"); }
    virtual RWEString busyHourEntityId() const { return RWEString("0"); }
    virtual CvTimeAggregation summarySource() const { return _summarySource; }
    virtual RWEString summarySourceId() const { return _summarySourceId; }
    virtual int criteriaDepth() const { return 0; }
    int splitKeyCount() const override { return 0; }
    // "ReportDefinition" with jobTime ("%Y-%m-%d %H:%M:%S", local zone; empty without a
    // job time), tzRegion, contextId and entityId; the caller owns it.
    virtual CvXMLElement* asXML() const;
    // Aggregated when there is a time aggregation other than the summary source's.
    virtual int isAggregated() const;
    // Raw for the summary source "0", else over stored busy hours with ranks 0 and 1.
    virtual AggregationController aggregationController() const;
    // The calendar table of the time aggregation; empty for other levels.
    RWEString aggregationName() const;
    virtual LogUser& logUser() const { return *_logUser; }
    virtual int isCPFail() const { return 0; }
    virtual int getCPFailType() const { return 0; }
    virtual int store() const { return _store; }
    virtual void setStore() { _store = 1; }
    virtual int transientReportDef() const { return 0; }
    virtual void storeTransientReportDef(SQLRunner& runner);

    const RWEString& contextId() const { return _contextId; }
    void setContextId(const RWEString& contextId) { _contextId = contextId; }
    const RWEString& entityId() const { return _entityId; }
    void setEntityId(const RWEString& entityId) { _entityId = entityId; }
    RWEString scenarioId() const { return _scenarioId; }
    void setScenarioId(const RWEString& id) { _scenarioId = id; }
    RWEString bhScenarioId() const { return _bhScenarioId; }
    CvTimeAggregation timeAggregation() const { return _timeAggregation; }
    void setTimeAggregation(CvTimeAggregation aggregation) { _timeAggregation = aggregation; }
    AggregationStrategy strategy() const { return _strategy; }
    // The group-by kind: 1 element and time, 2 time and element.
    void setStrategy(AggregationStrategy strategy) { _strategy = strategy; }
    void setSummarySource(CvTimeAggregation source) { _summarySource = source; }
    RWTime jobTime() const { return _jobTime; }
    void setJobTime(const RWTime& time) { _jobTime = time; }
    int frequency() const { return _frequency; }
    int frequencyId() const { return _frequencyId; }
    void setFrequency(int frequency) { _frequency = frequency; }
    void setFrequencyId(int id) { _frequencyId = id; }
    int dtsFrequency() const { return _dtsFrequency; }
    int dtsFrequencyId() const { return _dtsFrequencyId; }
    void setDTSFrequencyId(int id, int frequency) {
        _dtsFrequencyId = id;
        _dtsFrequency = frequency;
    }
    int isElementAndTime() const { return _strategy == 1 ? 1 : 0; }
    // The field list owns the field.
    void addReportFieldDef(ReportFieldDef* field) { ReportFieldList::insert(field); }
    const DbConnectionDef& database() const { return _database; }
    // The password argument is not kept: the connection definition takes the process's
    // database password from its collector.
    void setDatabase(const RWEString& sid, const RWEString& user, const RWEString& password);
    void setDatabase(const DbConnectionDef& database) { _database = database; }

  protected:
    LogUser* _logUser;
    RWEString _contextId;
    RWEString _entityId;
    RWEString _scenarioId;
    RWEString _bhScenarioId;
    RWEString _summarySourceId;
    CvTimeAggregation _timeAggregation = TimeAggNone;
    AggregationStrategy _strategy = 0;
    CvTimeAggregation _summarySource = TimeAggNone;
    DbConnectionDef _database;
    RWTime _jobTime{0UL};
    RWEString _tzRegion;
    int _frequencyId = 0;
    int _frequency = 0;
    int _dtsFrequencyId = -1;
    int _dtsFrequency = 0;
    int _store = 0;
};
