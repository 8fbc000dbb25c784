// Function sets: the SQL text of one field per time aggregation. And the dictionary's
// traversal spec, which also tells whether the attribute at the end of a path is a time series.
#pragma once

#include "formula/traversal.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"

// The string is the id of the field the set serves.
class PRFunctionSet : public RWCollectableString {
  public:
    explicit PRFunctionSet(const RWEString& id);
    PRFunctionSet(const PRFunctionSet&) = delete;
    PRFunctionSet& operator=(const PRFunctionSet&) = delete;
    // Destroys its function records.
    ~PRFunctionSet() override;

    // The SQL of the first record of that aggregation; empty when none.
    RWEString function(CvTimeAggregation aggregation) const;
    // Appends; an earlier record of the same aggregation keeps answering.
    void addFunction(CvTimeAggregation aggregation, const RWEString& sql);
    // One "DictionaryFunction" OBJECT element per record, "id|sql|aggregation", into `out`,
    // which owns them.
    void xmlData(RWOrdered& out) const;

    // Raised by the context manager when it registers the set.
    int useCount = 0;

  private:
    RWOrdered _functions;
};

class PRTraversalSpec : public TraversalSpec {
  public:
    PRTraversalSpec(FilterableCollection* start, int flag);
    PRTraversalSpec(const PRTraversalSpec& other);
    ~PRTraversalSpec() override;
    TraversalSpec* clone() const override { return new PRTraversalSpec(*this); }

    int isTimeSeriesAttribute() override { return _timeSeries; }
    // There is no way back.
    void setTimeSeries() { _timeSeries = 1; }

  private:
    int _timeSeries = 0;
};
