// Query executors: run the query templates of one request and hand the results to a result
// streamer. The sequence executor runs them one after the other on the calling thread and
// follows rerun chains (the result of one query is the text of the next); the parallel
// executor runs the items of a query list on threads of their own, at most
// "DataServer.QueryListThreads" (30) at once, and delivers the results in list order once
// all have finished. A list of more than "DataServer.QueryListLimit" (1000) items is refused.
#pragma once

#include "hubcore/cachedata.h"
#include "kit/tcollections.h"

class CvException;
class CvQueryTemplateList;
class CvXMLElement;
class DataServerContext;
class QueryControllerManager;
class QueryResultStreamer;

class QueryExecutor {
  public:
    QueryExecutor(QueryResultStreamer& streamer, QueryControllerManager& manager,
                  CvQueryTemplateList& templates);
    QueryExecutor(const QueryExecutor&) = delete;
    QueryExecutor& operator=(const QueryExecutor&) = delete;
    virtual ~QueryExecutor();

    virtual RWTValOrderedVector<CacheData> execute(DataServerContext& context) = 0;
    // The next query of a rerun chain, from the OBJECT data of the results (caller owns).
    virtual CvXMLElement* queryFromResults(CvXMLElement& query, CacheData& results);
    virtual void returnData(CacheData& result, int packageMarkers);
    virtual void returnData(RWTValOrderedVector<CacheData>& results, int packageMarkers);
    virtual void sendError(DataServerContext& context, CvException& error);

  protected:
    QueryControllerManager& controllerManager;
    CvQueryTemplateList& templates;
    QueryResultStreamer& streamer;
};

class QuerySequenceExecutor : public QueryExecutor {
  public:
    using QueryExecutor::QueryExecutor;
    RWTValOrderedVector<CacheData> execute(DataServerContext& context) override;
};

class QueryParallelExecutor : public QueryExecutor {
  public:
    using QueryExecutor::QueryExecutor;
    RWTValOrderedVector<CacheData> execute(DataServerContext& context) override;

    // "DataServer.QueryListThreads" (30) and "DataServer.QueryListLimit" (1000).
    static int threadLimit();
    static int itemLimit();
};
