// QueryController: the base of every controller of the data server. One controller serves
// one query type (a request's Type, matched without case): it turns requests, stored ids
// and events into queries of its own kind, translates parenthesised requests, limits how
// many of its queries run at once and listens for the events that re-run stored queries.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "eventhub/eventregistrar.h"
#include "hubcore/cachedata.h"
#include "kit/collections.h"
#include "kit/runnable.h"
#include "kit/sync.h"
#include "kit/tcollections.h"
#include "kit/thread.h"
#include "kitext/rwestring.h"
#include "sysutil/formfile.h"
#include "threadkit/fifolock.h"
#include "threadkit/threadmanager.h"

class CVConfiguration;
class CvEvent;
class CvServiceProvider;
class CvXMLElement;
class ConfigInformer;
class DataQuery;
class DataServer;
class DataServerContext;
class DataCache;
class EventGroup;
class Parameter;
class QueryStore;

class QueryController : public EventGroupListener,
                        public RWTMonitor<RWMutexLock>,
                        public CvThreadManager {
  public:
    explicit QueryController(const RWEString& type);
    QueryController(const QueryController&) = delete;
    QueryController& operator=(const QueryController&) = delete;
    ~QueryController() override;

    // Hands the group to doHandleUpdateList.
    void processEventGroup(EventGroup& group, const RWBitVec& selection) override;

    using EventGroupListener::registerEvent;

    // 1 when a query definition reads; 0 (with the exception's text traced) when not.
    virtual int readElement(CvXMLElement& definition);
    // Adds the syntax of the controller's configuration entry; the base adds nothing.
    virtual void contributeSyntax(FormFileEntry& syntax);
    virtual void init(bool registerEvents);
    // 1 when the request's Type is this type (without case). A matching request of a
    // context that is not authorised throws "Not authorized for query".
    virtual int willAcceptQuery(CvXMLElement& request, DataServerContext& context);
    // 1 when the entry's name is this type exactly.
    virtual int willTranslateQuery(FormFileEntry& entry);
    // The hold a query takes on the controller's access lock (the caller owns it), or
    // null. The base: writing queries only, exclusively.
    virtual QueueLockGuard<QueueLock>* queryLockGuard(DataServerContext& context, DataQuery* query,
                                                      int write, int mode);
    virtual QueueLockGuard<QueueLock>* queryLockGuard(DataServerContext& context,
                                                      const RWTPtrOrderedVector<DataQuery>& queries,
                                                      int write, int mode);
    virtual FormFileEntry* handleMetaRequest(FormFileEntry& request);
    // The description entry of the stored query named by the request's Id (caller owns).
    virtual FormFileEntry* generateQueryDescription(CvXMLElement& request);
    // The request in XML (caller owns) or null; markFormat sets Format "FFE".
    virtual CvXMLElement* translateQuery(FormFileEntry& entry, int markFormat);
    // Whether translating the entry may carry sub-entries over as text (a rule with
    // CDATA_LITERAL), which holds a few times their written length while it is made.
    virtual bool translationWritesText(FormFileEntry& entry);
    virtual bool isUpdateController() { return false; }
    virtual ConfigInformer* getInformer() { return nullptr; }
    virtual bool needServiceProvider() const { return false; }
    virtual void setServiceProvider(CvServiceProvider*) {}
    // Makes sure the standard parameters of the type exist; existing ones keep their value.
    virtual void initializeConfig();

    // Queries the caller owns, or null.
    virtual DataQuery* makeQuery(const RWEString& id);
    virtual RWTPtrOrderedVector<DataQuery> makeQueries(const RWTPtrOrderedVector<CvEvent>& events);
    virtual RWTPtrOrderedVector<DataQuery> makeQueries(const RWTPtrOrderedVector<CvEvent>& events,
                                                       const RWBitVec& selection);
    virtual DataQuery* makeQuery(CvXMLElement& request);

    // Runs one request element of a client request ("Format" appended) and gives its result.
    CacheData doDefinedQuery(CvXMLElement& request, DataServerContext& context, int lock);
    // The single-flight run of the query's attached item, then the cache upkeep.
    CacheData doQuery(DataQuery* query, DataServerContext* context, int lock);
    // The item for the query: uncached, forced new, or found in the cache.
    CacheData getCacheData(DataQuery& query, DataServerContext& context);
    // Runs doQuery(&query, &context, 0) on a new thread; query and context must outlive it.
    RWTIOUResult<CacheData> doQueryThr(DataQuery& query, DataServerContext& context,
                                       RWRunnableTrap* trap);
    // Executes the query under the concurrency limit; the item ends Complete or Error.
    virtual void run(DataQuery* query, DataServerContext& context);
    // Stamps the result (completion time, RESPONSE wrapper or COMPLETED entry, padding)
    // and has the cache compress it.
    virtual void postExecuteQuery(DataQuery* query, DataServerContext& context);
    // Re-runs the stored queries named by the selected events; always 1.
    virtual int doHandleUpdateList(EventGroup* group, const RWBitVec& selection);

    // A new empty query of the controller's kind; every concrete controller supplies one.
    virtual DataQuery* newQuery();
    virtual int preExecuteQuery(DataQuery*) { return 1; }
    virtual void setConcurrency(int limit);
    virtual int defaultConcurrency();
    virtual int maxConcurrency() { return 100; }
    virtual QueueLock& accessLock();
    virtual void registerEvents();

    // The parameter `name` of the set, made (and set from defaultValue) when absent.
    static Parameter* ensureParameterExists(CVConfiguration& configuration, const char* type,
                                            const char* name, const char* defaultValue);

    // The stored query `id` of this type, or null when no single template matches.
    DataQuery* query(const RWEString& id);
    // One "Query" entry (with "Type" and "Id") per stored query of this type.
    void listQueries(FormFileEntry& list);

    DataServer& dataServer();
    DataCache& dataCache();
    void dataServer(DataServer* server) { _dataServer = server; }
    bool initialised() const { return _initialised; }
    const RWEString& type() const { return _type; }
    // The limit set by setConcurrency; 0 before it.
    int concurrency() const { return _concurrency; }
    bool operator==(const QueryController& other) const;

  protected:
    FormFileEntry& translationRules() { return _translationRules; }
    RWSemaphore* concurrencySemaphore() { return _concurrencySemaphore.get(); }
    // Reads a rule text into the translation rules.
    void setTranslationRules(const char* rules);

    bool _initialised = true;
    RWEString _type;
    std::vector<DataQuery*> _queuedQueries;  // not owned; guarded by the monitor

  private:
    std::once_flag _accessLockOnce;
    std::unique_ptr<QueueLock> _accessLock;
    FormFileEntry _translationRules;
    QueryStore* _queryStore;
    std::unique_ptr<RWSemaphore> _concurrencySemaphore;
    int _concurrency = 0;
    DataServer* _dataServer = nullptr;
};
