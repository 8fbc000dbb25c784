// BHDataManager: the busy-hour data of one report run (the busy-hour manager, the N-high
// manager, the projected busy-hour dataset) and the forecasts the report functions ask of
// it, with a trend over the data of its dimension type built on first use.
#pragma once

#include <memory>

#include "kit/time.h"
#include "sysutil/doublevalue.h"

class BHInstanceManager;
class BHInstanceTimes;
class CvInstanceFinder;
class DataTrend;
class DateTimeScope;
class LinearTrender;
class PABHDataset;
class PearsonCorrelator;
class XMLQueryInterface;

class BHDataManager {
  public:
    // The data a trend is built on: 1 the busy-hour manager's records, 2 the projected
    // dataset with its 3 busiest weekdays, 3 with its 5 busiest, 4 (BDAV) with 5; any other
    // value leaves the trend empty.
    enum DimensionType { None = 0, DABH = 1, PABH3 = 2, PABH5 = 3, BDAV5 = 4 };

    explicit BHDataManager(DimensionType type);
    BHDataManager(const BHDataManager&) = delete;
    BHDataManager& operator=(const BHDataManager&) = delete;
    // Deletes the managers, the dataset and the trend it holds.
    virtual ~BHDataManager();

    BHInstanceManager* bhInstanceManager() const { return _bhInstanceManager; }
    BHInstanceManager* nhInstanceManager() const { return _nhInstanceManager; }
    PABHDataset* pabhDataset() const { return _pabhDataset; }
    DimensionType dimensionType() const { return _dimensionType; }

    // Makes manager the busy-hour manager. A nonzero deleteOld deletes the previous one
    // first; with 0 the previous one is only forgotten and stays with whoever holds it
    // (the caller must hold it, or it leaks).
    void manage(BHInstanceManager* manager, int deleteOld);
    // The same for the N-high manager.
    void manageNHigh(BHInstanceManager* manager, int deleteOld);
    // Deletes the previous dataset and keeps this one.
    void manage(PABHDataset* dataset);
    // The finder is not owned.
    void manage(CvInstanceFinder* finder) { _instanceFinder = finder; }
    CvInstanceFinder* instanceFinder() const { return _instanceFinder; }

    // Deletes the trend (rebuilt on next use) and sets the type.
    void setDimensionType(DimensionType type);

    // The week start of a time: its local date stepped back to the process's first day of
    // the week (RWEDate), at 00:00 local.
    static RWTime weekStart(const RWTime& time);

    // Null without a dataset.
    DoubleValue forecastPABH(int instanceId, const RWTime& time, int kind);
    // The busiest value of the instance's interval of the week holding time; null (traced
    // under CV_DEVELOPMENT) when there is no such instance, interval or value, and null
    // without a trace when there is no busy-hour manager.
    DoubleValue forecastBusyHour(int instanceId, const RWTime& time);
    // The trend's answers for series k; the trend is built first when there is none.
    DoubleValue forecastGrowth(int k);
    DoubleValue forecastCorrelation(int k);
    int forecastSamples(int k);
    // Null without a busy-hour manager.
    BHInstanceTimes* getInstanceTimes(int instanceId);
    // Null without an N-high manager.
    virtual DoubleValue nHighBusyHour(const RWTime& time, int instanceId, int n, int maxFilter, double factor);
    // Reads the stored projected busy hours of the busy-hour definition within the scope
    // into the dataset (the reader refuses a missing dataset with CvException).
    void pabhFetch(XMLQueryInterface& query, int busyHourId, DateTimeScope* scope);

    // Deletes the present trend and builds one anew for the dimension type. A DABH trend
    // without a busy-hour manager stays empty.
    void computeTrend();
    void computePABHTrend(const LinearTrender& trender, const PearsonCorrelator& correlator, int accessKind);
    void computeDABHTrend(const LinearTrender& trender, const PearsonCorrelator& correlator);
    void computeBDAVTrend(const LinearTrender& trender, const PearsonCorrelator& correlator, int accessKind);

  private:
    void buildTrend();
    // The trend over the projected dataset with that access kind.
    void buildDatasetTrend(const LinearTrender& trender, const PearsonCorrelator& correlator, int accessKind);

    BHInstanceManager* _bhInstanceManager = nullptr;
    BHInstanceManager* _nhInstanceManager = nullptr;
    PABHDataset* _pabhDataset = nullptr;
    std::unique_ptr<DataTrend> _trend;
    DimensionType _dimensionType;
    CvInstanceFinder* _instanceFinder = nullptr;
};
