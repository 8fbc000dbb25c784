// CvAgBlockLoader: loads one block's rows into a gateway of its own on a worker of the
// pool, computes the block's rule and counter columns once per object and evaluates the
// filters several actions use once per block. Every load ends in a block result: the
// gateway, the failure, or both. Lock time-outs and deadlocks are tried again.
#pragma once

#include <utility>
#include <vector>

#include "aggcore/agblock.h"
#include "dbext/dbconnectiondef.h"
#include "kit/runnable.h"
#include "kitext/rwestring.h"

class CvAgServerPool;
class CvGateway;

class CvAgBlockLoader {
  public:
    static constexpr int defaultRetryPauseMillis = 10000;
    static constexpr int maxAttempts = 3;

    // The filter-cache threshold is 2, or CV_AG_FILTERCACHE_LIMIT when that is set, not
    // empty and its leading integer is 0 or more. The pause before a retried attempt is
    // `retryPauseMillis`.
    CvAgBlockLoader(DbConnectionDef& connection, CvAgServerPool& pool,
                    int retryPauseMillis = defaultRetryPauseMillis);
    CvAgBlockLoader(const CvAgBlockLoader&) = delete;
    CvAgBlockLoader& operator=(const CvAgBlockLoader&) = delete;
    virtual ~CvAgBlockLoader();

    void startup();
    void shutdown(int timeout);
    // Queues the load and returns its promise at once.
    RWTIOUResult<CvAgBlockResult> loadBlock(CvAgBlockDef* block);
    DbConnectionDef getDbConnectionDef() const { return connection_; }
    int filterCacheThreshold() const { return threshold_; }

    // The body of a load, on a worker. Reports its start and (on every exit) its finish
    // to the pool; only the kit's cancellation leaves it, after the finish.
    CvAgBlockResult doLoad(CvAgBlockDef* block);
    void populateRuleColumns(CvAgBlockDef* block, CvGateway* gateway);
    void populateCounterColumns(CvAgBlockDef* block, CvGateway* gateway);
    void buildFilterCache(CvAgBlockDef* block, CvGateway* gateway, CvAgBlockResultBody* body);
    void writeToTaskLog(CvAgBlockDef* block, RWEString message, RWEString function);

    // 1 for the codes retried: deadlock (4020, and 60 as the database reports it) and lock
    // time-out (4021), sign ignored.
    static int isRetryable(const CvException& e);

  private:
    void attempt(CvAgBlockDef* block, CvAgBlockResult& result);
    // Rule or counter columns: (name, expression text) evaluated on every object.
    struct Computed;
    void populate(CvAgBlockDef* block, CvGateway* gateway, const Computed& kind,
                  const std::vector<std::pair<RWEString, RWEString>>& items);

    CvAgServerPool& pool_;
    int threshold_ = 2;
    DbConnectionDef connection_;
    int retryPauseMillis_;
};
