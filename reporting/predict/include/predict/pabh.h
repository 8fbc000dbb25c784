// Projected busy hours of the forecasting library.
//
// PABHDataset holds, per instance, week (its start, TimeAggWeek's truncation in the local zone
// and the process's start of week) and hour of day, one value per weekday (Monday first): the
// mean of that hour's samples on that weekday, or a value read back from a stored row. The
// week's busiest hour is the hour with the highest mean of its weekday values (the earliest
// on a tie); forecastPABH(instance, week, n) is the mean of the n largest weekday values of
// that hour.
//
// PABHBuilder and BDAVBuilder feed a dataset from busy-hour records (BHBuilder); PABHDataAccess
// offers the weekly forecasts as trend series; PABHCollector writes the dataset as bulk-insert
// rows "id|instance|tstamp|hour|v1|...|v7" (tstamp the week start as "YYYY-MM-DD HH:MM:SS",
// v1 Monday .. v7 Sunday, an empty field for no value), which PABHBuilder::read reads back.
#pragma once

#include <array>
#include <iosfwd>
#include <map>
#include <vector>

#include "kit/tcollections.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "predict/bhbuilder.h"
#include "predict/datatrend.h"
#include "sysutil/doublevalue.h"

class DataBuffer;
class PABHCollector;
class Tokenizer;

class PABHDataset {
  public:
    using Weekdays = std::array<DoubleValue, 7>;  // Monday .. Sunday

    explicit PABHDataset(CvTimeAggregation aggregation);
    CvTimeAggregation timeAggregation() const { return _aggregation; }

    // One sample of the instance at `time` (an invalid time is ignored).
    void addSample(int instanceId, const RWTime& time, double value);
    // The weekday values of one hour (0 .. 23) of the week holding weekStart; replaces the
    // hour's samples. An hour outside 0 .. 23 is ignored.
    void setHour(int instanceId, const RWTime& weekStart, int hour, const Weekdays& values);
    // Marks the samples complete; the weekday means are kept as samples arrive, so a dataset
    // answers the same before and after.
    void compute();

    // The weekday values of an hour of the week holding `time`; all null when none.
    Weekdays weekdayValues(int instanceId, const RWTime& time, int hour) const;
    // The busiest hour of the week holding `time`, -1 when the week has no value.
    int busiestHour(int instanceId, const RWTime& time) const;
    // Null when the week has no value or n is below 1.
    DoubleValue forecastPABH(int instanceId, const RWTime& time, int n) const;

    std::vector<int> instances() const;
    // The week starts of the instance, in time order.
    std::vector<RWTime> weeks(int instanceId) const;
    // Every hour of every week of every instance that has a value, in instance, week and hour
    // order.
    void collect(PABHCollector& collector) const;
    // One line per hour, as the collector's rows with id 0.
    void dump(std::ostream& out) const;
    RWTime weekStart(const RWTime& time) const;

  private:
    // A running mean (no sum that could overflow) or a value read back.
    struct Cell {
        double mean = 0.0;
        int count = 0;
        DoubleValue value;
        DoubleValue current() const { return count > 0 ? DoubleValue(mean) : value; }
    };
    using Hours = std::map<int, std::array<Cell, 7>>;
    const Hours* hoursOf(int instanceId, const RWTime& time) const;

    CvTimeAggregation _aggregation;
    std::map<int, std::map<unsigned long, Hours>> _data;
};

// Takes every record as one sample (its hour and value).
class PABHBuilder : public BHBuilder {
  public:
    // dataset is not owned; days: the days of one aggregation period, kept for the caller.
    PABHBuilder(PABHDataset* dataset, int days);
    ~PABHBuilder() override;

    void accumulate(const BHData& data) override;
    RWEString brokenEntityId() override;  // none
    void brokenPeriod(const RWEString& instanceId, const RWTime& period) override;  // ignored
    void dump(std::ostream& out) override;
    // One stored row: `rest` holds the hour of day and the seven weekday values (Monday first;
    // an empty or non-numeric field is no value), separated by `separator`; tstamp is the week
    // start. The period is not needed: the dataset keys by week. CvException for an hour that
    // is not a number within 0 .. 23.
    void read(int instanceId, const RWTime& period, const RWTime& tstamp, Tokenizer& rest, char separator);
    int days() const { return _days; }
    PABHDataset* dataset() const { return _dataset; }

  private:
    PABHDataset* _dataset;
    int _days;
};

// The same from stored busy-hour rows (one record per stored busy hour).
class BDAVBuilder : public PABHBuilder {
  public:
    BDAVBuilder(PABHDataset* dataset, int days) : PABHBuilder(dataset, days) {}
    ~BDAVBuilder() override;
};

// Per instance of the dataset, the weekly forecasts (one point per week with a value).
class PABHDataAccess : public DataTrendAccess {
  public:
    // dataset is not owned and must outlive this object.
    PABHDataAccess(const PABHDataset* dataset, int n);
    ~PABHDataAccess() override;
    int keys() override;
    int key(int i) override;
    void getData(int i, RWTValOrderedVector<DataTrendPair>& out) override;
    RWTime firstTime() override;  // the first week start; the zero time when none
    RWTime lastTime() override;   // the last week start; the zero time when none
    int secondsPerPeriod() override;  // one week

  private:
    const PABHDataset* _dataset;
    int _n;
    std::vector<int> _instances;
};

class PABHCollector {
  public:
    // buffer is not owned.
    PABHCollector(int busyHourId, DataBuffer& buffer);
    // The bulk-insert column schema (XML) of "rg_pabh_tmp".
    RWEString schema() const;
    // Appends one row object as one line of the buffer (a caller may cut the rows into
    // batches at the line ends).
    void add(int instanceId, const RWTime& weekStart, int hour, const PABHDataset::Weekdays& values);
    int rows() const { return _rows; }

  private:
    int _busyHourId;
    DataBuffer& _buffer;
    int _rows = 0;
};
