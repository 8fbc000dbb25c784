// ScenarioQuery: a gateway hierarchy query that clients follow. It keeps every result it
// produced that someone may still need and the differences computed between them, so that
// clients refreshing at their own moments are answered from one evaluation and clients
// standing at the same older result share one difference.
//
// A result is identified by the serial the query gives it when it is made (its valid time
// alone does not tell apart two loads within one second). A failed result is never kept
// and never diffed.
//
// Queries are shared by their request key, the identity the gateway query gives a
// request without its valid time; equal content kind, separator and special-members flag
// are required too. A query without a key is shared with nobody.
//
// Trace lines follow the parameters "Trace.All", "Trace.DataQuery" and
// "Trace.ScenarioQuery" of the current parameter set.
#pragma once

#include <cstdint>
#include <vector>

#include "gwtools/xmlhierarchyextracter.h"
#include "kit/time.h"

class ScenarioResultDiff;

class ScenarioQuery : public XMLHierarchyExtracter {
  public:
    ScenarioQuery(DataContent::Content content, bool specialMembers);
    ~ScenarioQuery() override;

    // The extracter's run; a result the run could not complete is dropped from the list.
    int run(CvGateway& gateway) override;
    // Called by the extracter, under its monitor, when it starts an evaluation: the new
    // result, appended to the results.
    SmartPtr<DataSetCreator> newResultObject() override;

    // The difference from `older` to the latest result; empty when `older` is the latest,
    // when either is missing or failed.
    SmartPtr<DataSetCreator> resultDiff(const SmartPtr<DataSetCreator>& older);
    // The difference from `older` to exactly `newer` (both results of this query), built
    // once per pair and shared. Waits for the newer result and for a difference another
    // thread is building without holding the monitor.
    SmartPtr<DataSetCreator> resultDiff(const SmartPtr<DataSetCreator>& older,
                                        const SmartPtr<DataSetCreator>& newer);
    // Drops the results only the list holds and the differences that start or end at one.
    void trim();

    // The request identity the query is shared by (empty: shared with nobody).
    void requestKey(const RWEString& key);
    RWEString requestKey() const;
    // Same content kind, separator, special-members flag and a non-empty equal key.
    bool sharesWith(const ScenarioQuery& other) const;
    // The names of the packages the query reads, sorted, each once.
    std::vector<RWEString> packageNames();

    size_t resultCount() const;
    size_t diffCount() const;

  protected:
    // Makes an empty result (the extracter's kind by default).
    virtual SmartPtr<DataSetCreator> createResult();

  private:
    struct Result {
        SmartPtr<DataSetCreator> data;
        uint64_t serial;
    };
    struct Diff {
        uint64_t from;
        uint64_t to;
        SmartPtr<DataSetCreator> diff;  // a ScenarioResultDiff
    };
    // The serial of a listed result, 0 when it is not listed; the caller holds the monitor.
    uint64_t serialOf(const DataSetCreator* result) const;
    // Takes failed results out of the list, under the monitor.
    void dropFailed();

    std::vector<Result> _results;
    std::vector<Diff> _diffs;
    uint64_t _nextSerial = 1;
    RWEString _requestKey;
};

// The difference from an older result of a query to a newer one: new rows plain, changed
// rows copied and marked changed with their ids listed as changed, vanished ids listed as
// deleted. Its valid time is the newer result's, its diff time the older one's.
class ScenarioResultDiff : public DataSetDiffCreator {
  public:
    // Builds the whole difference and marks it complete.
    ScenarioResultDiff(const DataSetCreator& older, const DataSetCreator& newer);
    // Sets up the data set and the times only; build() fills it.
    ScenarioResultDiff(const DataSetCreator& older, const DataSetCreator& newer, bool deferred);
    ~ScenarioResultDiff() override;

    // Adds the difference of every class and marks the set complete.
    void build(const DataSetCreator& older, const DataSetCreator& newer);
    // The difference of one class; `older` may be null (every row is new).
    void diffClass(const DataSetClass* older, const DataSetClass& newer);

    const RWTime& diffTime() const { return _diffTime; }
    void setDiffTime(RWTime time) { _diffTime = time; }
    // New and changed rows (the lists of changed and deleted ids not counted).
    size_t changedObjectCount() const { return _changedObjects; }

  private:
    RWTime _diffTime;
    size_t _changedObjects = 0;
};
