#include "dictmodel/records.h"

#include "recordtext.h"

PRDictionarySummary::PRDictionarySummary(const RWEString& id, CvTimeAggregation span, const RWEString& scope)
    : RWCollectableString(id), _span(span), _scope(scope) {}

PRDictionarySummary::~PRDictionarySummary() = default;

RWEString PRDictionarySummary::cData() const { return dictrecord::join({*this, _span.toString(), _scope}); }

PRDictionaryTable::PRDictionaryTable(const RWEString& summaryId, const RWEString& tableName,
                                     const RWEString& summaryColumn, int timeSeries, int loaderSourceId, int frequency)
    : RWCollectableString(summaryId),
      _tableName(tableName),
      _summaryColumn(summaryColumn),
      _timeSeries(timeSeries),
      _loaderSourceId(loaderSourceId),
      _frequency(frequency) {}

PRDictionaryTable::~PRDictionaryTable() = default;

PRDictionaryFunction::PRDictionaryFunction(CvTimeAggregation level, const RWEString& sqlFunction)
    : RWCollectableInt(level.type()), _sqlFunction(sqlFunction) {}

PRDictionaryFunction::~PRDictionaryFunction() = default;
