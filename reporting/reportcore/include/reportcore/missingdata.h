// Missing-data reporting: the hours without measurement data, per instance and day.
//
//   MissingDataTable     the instances with missing hours, by instance id (owned);
//   MissingInstance      one instance (its id is its string) with its days in date order;
//   MissingDay           one local day of an instance (its date is its date) with the
//                        missing times of that day in time order, duplicates kept;
//   MissingRow           one printed row: refers to a day (not owned);
//   ReportDetailMissing  the section: one row per instance and day, sorted by instance
//                        name and then date, at most getMaxMissingRows() of them, then the
//                        two trailer rows when the count reaches the limit.
//
// The table must outlive every section built from it (rows refer to its days).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/collectable.h"
#include "kit/collectabledate.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "reportctl/reportdetail.h"

class MissingInstance;
class RWCollection;

// The row limit: the environment variable CvMissingDataMax (read when the library loads;
// a run-time change of the named variable counts), as an integer: unset, 0, anything that
// is not a number or a value below 300 gives 300, a value above 10000 gives 10000.
int getMaxMissingRows();

class MissingDay : public RWCollectableDate {
  public:
    MissingDay(MissingInstance* instance, const RWDate& day);
    // The same instance and date, no hours.
    MissingDay(const MissingDay& other);
    MissingDay& operator=(const MissingDay&) = delete;
    ~MissingDay() override;

    // Inserts the time in time order (after equal ones).
    void add(const RWTime& time);
    MissingInstance* missingInstance() const { return _instance; }
    int missingHours() const { return static_cast<int>(_hours.size()); }
    const std::vector<RWTime>& hours() const { return _hours; }
    // Instance name, separator, "%Y-%m-%d", separator, the times as "%H:%M" (local zone)
    // joined by ", ".
    RWEString description(const RWEString& separator) const;

  private:
    MissingInstance* _instance;
    std::vector<RWTime> _hours;
};

class MissingInstance : public RWCollectableString {
  public:
    MissingInstance(const RWEString& id, const RWEString& name);
    MissingInstance(const MissingInstance&) = delete;
    MissingInstance& operator=(const MissingInstance&) = delete;
    ~MissingInstance() override;

    RWEString Id() const { return RWEString(static_cast<const RWCString&>(*this)); }
    const RWEString& instanceName() const { return _instanceName; }
    // Records the time on its local day, making the day when it is new.
    void add(const RWTime& time);
    int missingDays() const { return static_cast<int>(_days.size()); }
    // Day i in date order; null outside 0 .. missingDays()-1.
    MissingDay* missingDay(int i) const;
    // Appends a new MissingRow (owned by the collection's owner) for every day.
    void collectDays(RWCollection& rows) const;

  private:
    std::vector<std::unique_ptr<MissingDay>> _days;
    RWEString _instanceName;
};

class MissingRow : public RWCollectable {
  public:
    explicit MissingRow(const MissingDay* day = nullptr) : _day(day) {}
    MissingRow(const MissingRow&) = default;
    MissingRow& operator=(const MissingRow&) = default;
    ~MissingRow() override;

    // By instance name (bytes, a prefix first), then by date.
    int compareTo(const RWCollectable* other) const override;
    // The day's hash plus the instance name's.
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }
    virtual RWEString description(const RWEString& separator) const;

    const MissingDay* day() const { return _day; }
    // compareTo over two rows.
    static int compare(const MissingRow& a, const MissingRow& b);

  private:
    const MissingDay* _day;
};

class MissingDataTable {
  public:
    MissingDataTable();
    MissingDataTable(const MissingDataTable&) = delete;
    MissingDataTable& operator=(const MissingDataTable&) = delete;
    virtual ~MissingDataTable();

    // Records one missing hour of the instance; a later add with the same id keeps the
    // first name.
    void add(const RWEString& id, const RWEString& name, const RWTime& time);
    // Deletes every instance with its days and hours.
    void clean();
    int instances() const { return static_cast<int>(_instances.size()); }
    // The instance of that id, or null.
    MissingInstance* instance(const RWEString& id) const;
    // Appends a new MissingRow for every day of every instance (no limit: the section
    // sorts them and keeps the first of the sorted order).
    void collectDays(RWCollection& rows) const;
    // Every day of every instance, as rows.
    void collectRows(std::vector<MissingRow>& rows) const;
    // The number of days of all instances.
    int dayCount() const;

  private:
    std::unordered_map<std::string, std::unique_ptr<MissingInstance>> _instances;
};

class ReportDetailMissing : public ReportDetail {
  public:
    // Headings: the name heading; for a time aggregation of code 'M', 'W' or 'Y' its
    // description ("Month", "Week", "Year") and an empty third heading, otherwise "Day" and
    // "Hours". Takes the table's rows: every day is collected and sorted, and the first
    // getMaxMissingRows() of the sorted order are kept.
    ReportDetailMissing(MissingDataTable& table, const RWEString& nameHeading,
                        CvTimeAggregation aggregation, double confidenceFactor);
    ~ReportDetailMissing() override;

    // Lines 0 and 1: the three headings joined by the separator; later lines empty.
    RWEString columnHeadings(int line) override;
    // The kept rows, plus the two trailer rows when they reach the limit.
    int rows() override;
    int columnCount() override { return 3; }
    // A kept row's description; at the limit the error trailer, after it the termination
    // trailer; empty outside 0 .. rows()-1.
    RWEString row(int i) override;

    int limit() const { return _max; }

  private:
    std::vector<MissingRow> _missingRows;
    RWEString _nameHeading;
    RWEString _periodHeading;
    RWEString _hoursHeading;
    int _max;
};
