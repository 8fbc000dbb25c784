// CvSaDef: one threshold-alarm definition as stored in the database (one row of sqlQuery),
// keyed by its task id, with the template and the threshold trees the definition loader
// attaches to it. Its fields are read directly by the alarm stages.
#pragma once

#include <memory>
#include <vector>

#include "alarmcore/alarmtemplate.h"
#include "alarmcore/threshold.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

class RWCollection;
class RWEStringCollection;

class CvSaDef : public RWCollectableInt {
  public:
    // One row of sqlQuery (20 columns, by position); a shorter row raises CvException.
    // Flags are 1 only for the exact text "Y".
    explicit CvSaDef(const RWEStringCollection& row);
    CvSaDef(const CvSaDef&) = delete;
    CvSaDef& operator=(const CvSaDef&) = delete;
    // Deletes the template and every threshold.
    ~CvSaDef() override;

    static RWEString sqlQuery();

    // Takes the threshold (the root of a tree) over and appends it.
    void addThreshold(CvSaThreshold* threshold);
    // Appends the thresholds in order to `out`; the number of entries `out` then holds.
    int getThresholds(RWCollection& out) const;
    int numThresholds() const { return static_cast<int>(_thresholds.size()); }

    // Takes the template over; the one it replaces (a later template of the same
    // definition wins) is deleted.
    void setAlarmTemplate(CvSaTemplate* alarmTemplate);

    int taskId;
    int id;
    RWEString name;
    int userId;
    RWEString userName;
    int timeRangeId;
    int timeRangeValue;
    int excludeWeekends;
    int excludeHolidays;
    int active;
    int scenarioId;
    RWEString scenarioName;
    int queryId;
    int entityId;
    RWEString entityName;
    int autoClear;
    int alarmId;
    int frequencyId;
    int frequencySeconds;
    int timeSlices;
    // Null until the loader attaches one.
    std::unique_ptr<CvSaTemplate> alarmTemplate;

  private:
    std::vector<std::unique_ptr<CvSaThreshold>> _thresholds;
};
