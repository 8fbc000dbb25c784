// Aggregation controls of reports over results stored in the database: over a stored
// summary, or over stored busy hours with a rank window.
#pragma once

#include "reportdefs/aggregationcontrol.h"

class StoredAggregationControl : public AggregationControlImp {
  public:
    StoredAggregationControl(AggregationStrategy strategy, CvTimeAggregation timeAggregation,
                             const RWEString& summaryId, CvTimeAggregation storedFrequency)
        : AggregationControlImp(strategy, timeAggregation), _storedFrequency(storedFrequency), _summaryId(summaryId) {}
    ~StoredAggregationControl() override;

    int isAggregated() const override = 0;
    CvTimeAggregation storedFrequency() const override { return _storedFrequency; }
    RWEString summaryId() const override { return _summaryId; }
    int isStored() const override { return 1; }

  private:
    CvTimeAggregation _storedFrequency;
    RWEString _summaryId;
};

class StoredBusyHourControl : public StoredAggregationControl {
  public:
    StoredBusyHourControl(AggregationStrategy strategy, CvTimeAggregation timeAggregation,
                          const RWEString& summaryId, CvTimeAggregation storedFrequency, int lowRank, int highRank)
        : StoredAggregationControl(strategy, timeAggregation, summaryId, storedFrequency),
          _lowRank(lowRank),
          _highRank(highRank) {}
    ~StoredBusyHourControl() override;

    int isAggregated() const override { return 0; }
    CvTimeAggregation drivingFrequency() const override { return TimeAggHour; }
    // Stored busy hours have no summary of their own: "0" whatever was given.
    RWEString summaryId() const override { return "0"; }
    int isBusyHour() const override { return 1; }
    int lowRank() const override { return _lowRank; }
    int highRank() const override { return _highRank; }

  private:
    int _lowRank;
    int _highRank;
};

class StoredSummaryControl : public StoredAggregationControl {
  public:
    using StoredAggregationControl::StoredAggregationControl;
    ~StoredSummaryControl() override;

    int isAggregated() const override { return 1; }
    CvTimeAggregation drivingFrequency() const override { return storedFrequency(); }
    int isSummary() const override { return 1; }
};
