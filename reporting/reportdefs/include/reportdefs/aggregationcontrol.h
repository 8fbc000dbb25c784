// How a report aggregates: a body per kind of report, shared between copies of a
// counted handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "reportdefs/reportdefs.h"

class AggregationControlImp {
  public:
    AggregationControlImp(AggregationStrategy strategy, CvTimeAggregation timeAggregation)
        : _strategy(strategy), _timeAggregation(timeAggregation) {}
    AggregationControlImp(const AggregationControlImp&) = delete;
    AggregationControlImp& operator=(const AggregationControlImp&) = delete;
    virtual ~AggregationControlImp();

    virtual int isAggregated() const { return _timeAggregation.type() != TimeAggNone ? 1 : 0; }
    virtual AggregationStrategy strategy() const { return _strategy; }
    virtual CvTimeAggregation timeAggregation() const { return _timeAggregation; }
    virtual CvTimeAggregation storedFrequency() const { return TimeAggNone; }
    virtual CvTimeAggregation drivingFrequency() const { return TimeAggNone; }
    virtual RWEString summaryId() const { return RWEString(); }
    virtual int isStored() const { return 0; }
    virtual int isBusyHour() const { return 0; }
    virtual int isSummary() const { return 0; }
    virtual int lowRank() const { return 0; }
    virtual int highRank() const { return 0; }

    // The count is atomic: handles of one body are copied and dropped on several threads.
    void addReference() { _references.fetch_add(1, std::memory_order_relaxed); }
    uint32_t removeReference() { return _references.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  private:
    std::atomic<uint32_t> _references{0};
    AggregationStrategy _strategy;
    CvTimeAggregation _timeAggregation;
};

class RawAggregationControl : public AggregationControlImp {
  public:
    using AggregationControlImp::AggregationControlImp;
    ~RawAggregationControl() override;
};

class BusyHourControl : public RawAggregationControl {
  public:
    BusyHourControl(AggregationStrategy strategy, CvTimeAggregation timeAggregation, int lowRank,
                    int highRank)
        : RawAggregationControl(strategy, timeAggregation), _lowRank(lowRank), _highRank(highRank) {}
    ~BusyHourControl() override;

    int isAggregated() const override { return 0; }
    CvTimeAggregation drivingFrequency() const override { return TimeAggHour; }
    int lowRank() const override { return _lowRank; }
    int highRank() const override { return _highRank; }

  private:
    int32_t _lowRank;
    int32_t _highRank;
};

class AggregationController {
  public:
    // Takes the heap body; the handles own it from then on.
    explicit AggregationController(AggregationControlImp* body);
    AggregationController(const AggregationController& other);
    AggregationController& operator=(const AggregationController& other);
    virtual ~AggregationController();

    int isAggregated() const { return _body->isAggregated(); }
    AggregationStrategy strategy() const { return _body->strategy(); }
    CvTimeAggregation timeAggregation() const { return _body->timeAggregation(); }
    CvTimeAggregation storedFrequency() const { return _body->storedFrequency(); }
    CvTimeAggregation drivingFrequency() const { return _body->drivingFrequency(); }
    RWEString summaryId() const { return _body->summaryId(); }
    int isStored() const { return _body->isStored(); }
    int isBusyHour() const { return _body->isBusyHour(); }
    int isSummary() const { return _body->isSummary(); }
    int lowRank() const { return _body->lowRank(); }
    int highRank() const { return _body->highRank(); }

  private:
    void release();

    AggregationControlImp* _body;
};
