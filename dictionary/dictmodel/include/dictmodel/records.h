// Three value records of the dictionary: a summary (one kind of stored data with its span),
// a table (the physical table of one summary in a table set) and a function (the SQL text of
// one aggregation level in a function set).
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"

// Keyed by the summary id ("0" for unsummarised data).
class PRDictionarySummary : public RWCollectableString {
  public:
    PRDictionarySummary(const RWEString& id, CvTimeAggregation span, const RWEString& scope);
    ~PRDictionarySummary() override;

    // "id|span letter|scope".
    RWEString cData() const;
    CvTimeAggregation span() const { return _span; }
    const RWEString& scope() const { return _scope; }

  private:
    CvTimeAggregation _span;
    RWEString _scope;
};

// Keyed by the summary id it holds the data of.
class PRDictionaryTable : public RWCollectableString {
  public:
    PRDictionaryTable(const RWEString& summaryId, const RWEString& tableName, const RWEString& summaryColumn,
                      int timeSeries, int loaderSourceId, int frequency);
    ~PRDictionaryTable() override;

    RWEString summaryId() const { return *this; }
    const RWEString& tableName() const { return _tableName; }
    const RWEString& summaryColumn() const { return _summaryColumn; }
    int timeSeries() const { return _timeSeries; }
    int loaderSourceId() const { return _loaderSourceId; }
    int frequency() const { return _frequency; }

  private:
    RWEString _tableName;
    RWEString _summaryColumn;
    int _timeSeries;
    int _loaderSourceId;
    int _frequency;
};

// Keyed by the aggregation level taken as an integer.
class PRDictionaryFunction : public RWCollectableInt {
  public:
    PRDictionaryFunction(CvTimeAggregation level, const RWEString& sqlFunction);
    ~PRDictionaryFunction() override;

    CvTimeAggregation level() const { return static_cast<TimeAggregationType>(value()); }
    const RWEString& sqlFunction() const { return _sqlFunction; }

  private:
    RWEString _sqlFunction;
};
