// GatewayQueryController: the controller of one GATEWAY.* configuration entry. It owns an
// in-memory gateway read through database repositories and the threaded loader, the
// queue lock over its package names (first in, first out: queries read-lock the packages
// they use, updates and the initial load write-lock theirs) and the scenario queries its
// clients registered. The gateway loads on a thread of its own, started by init, under
// the queue lock held exclusively; queries that arrive meanwhile wait in arrival order.
//
// DSGatewayHandlerImp: the controller's gateway handler; it keeps the definition file name
// and translates and builds it in startup, so that a bad definition clears the
// controller's health flag while the controller and the handler's name still exist.
#pragma once

#include <memory>
#include <mutex>

#include "gwmodel/handler.h"
#include "hubcore/querycontroller.h"
#include "kitext/rwestring.h"
#include "scenq/scenariomanager.h"
#include "statusinfo/informersources.h"
#include "threadkit/fifolock.h"

class CvGateway;
class GatewayQueryInformer;
class QueryControllerManager;

class DSGatewayHandlerImp : public CvGatewayHandlerImp {
  public:
    // Database repositories (1024 rows per fetch), the process-wide threaded loader
    // factory (CV_THREADPOOL_SIZE threads; not a number, 0 or negative: 1) and timed
    // package factory. Builds nothing yet.
    DSGatewayHandlerImp(const char* file, int alwaysVirgin, const RWEString& updaterType);
    // Translates the definition file and builds the packages, once; CvException when the
    // file does not translate or build.
    void startup() override;
    // The thread count the loader factory was made with.
    static int loaderThreads();
    // A thread count text: a whole positive number; anything else counts as 1.
    static int threadCountOf(const RWCString& text);

  private:
    bool _started = false;
};

class GatewayQueryController : public QueryController, public GatewayControllerSource {
  public:
    explicit GatewayQueryController(FormFileEntry& entry);
    // Cancels and joins the load thread, waits for every query holding the queue lock,
    // then destroys the gateway.
    ~GatewayQueryController() override;

    void contributeSyntax(FormFileEntry& syntax) override;
    void init(bool registerEvents) override;
    QueueLockGuard<QueueLock>* queryLockGuard(DataServerContext& context, DataQuery* query,
                                              int write, int mode) override;
    QueueLockGuard<QueueLock>* queryLockGuard(DataServerContext& context,
                                              const RWTPtrOrderedVector<DataQuery>& queries,
                                              int write, int mode) override;
    // A client's gateway query runs holding the read locks of its packages (taken here
    // when the caller did not take them through queryLockGuard).
    void run(DataQuery* query, DataServerContext& context) override;
    bool isUpdateController() override { return true; }
    ConfigInformer* getInformer() override;
    void initializeConfig() override;
    using QueryController::makeQueries;
    RWTPtrOrderedVector<DataQuery> makeQueries(const RWTPtrOrderedVector<CvEvent>& events,
                                               const RWBitVec& selection) override;
    int doHandleUpdateList(EventGroup* group, const RWBitVec& selection) override;
    DataQuery* newQuery() override;
    void registerEvents() override;
    QueueLock& accessLock() override { return queueLock(); }
    // The parenthesised form: the rules' translation, then the package's items moved into
    // its CLASS element.
    CvXMLElement* translateQuery(FormFileEntry& entry, int markFormat) override;

    // The multi-resource lock over the package names (made on first use).
    virtual FiFoRWMultiLock& queueLock();

    void setupPredefinedQueries(FormFileEntry& entry);
    // The load thread's work.
    void loadGateWay();
    // Blocks until the initial load has finished or failed (tests, the host's start).
    void waitForLoad();

    CvGatewayHandler& gatewayHandler() { return _handler; }
    CvGateway& gateway() { return _handler.gateway(); }
    ScenarioQueryManager& scenarioQueryManager() { return *_scenarioManager; }
    bool alwaysVirgin() const { return _alwaysVirgin != 0; }
    const RWEString& updaterType() const { return _updaterType; }

    RWEString getName() const override { return _type; }
    RWEString getGatewayDefinitionFile() const override { return _file; }

  private:
    void releaseLoadGuard();

    RWEString _file;
    int _alwaysVirgin = 0;
    RWEString _updaterType;
    CvGatewayHandler _handler;
    std::unique_ptr<ScenarioQueryManager> _scenarioManager;
    std::once_flag _lockOnce;
    std::unique_ptr<FiFoRWMultiLock> _queueLock;
    std::mutex _loadGuardLock;  // the load guard member; never held while waiting on the lock
    std::unique_ptr<QueueLockGuard<QueueLock>> _loadGuard;
    RWThread _loadThread;
    std::once_flag _informerOnce;
    std::unique_ptr<GatewayQueryInformer> _informer;
};

// One GatewayQueryController per entry of the configuration whose name matches
// "GATEWAY.*" (in order), handed to the manager; answers how many were added.
int addGatewayControllers(FormFileEntry& configuration, QueryControllerManager& manager);
