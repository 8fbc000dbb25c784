// QueryControllerManager: the process's query controllers, in the order they were added.
// It finds the controller of a request, lists the query types, hands every controller the
// server and, when asked, this server's registration as "RS" with the service monitor
// (environment variable "CvServiceMonitorPort": port, or port@host), and sums their threads.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kit/sync.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"

class CvServiceProvider;
class CvXMLElement;
class DataServer;
class DataServerContext;
class FormFileEntry;
class QueryController;

class QueryControllerManager {
  public:
    static QueryControllerManager& getInstance();
    // Deletes the instance (its controllers and registration); a later getInstance makes a new one.
    static void destroyInstance();
    QueryControllerManager(const QueryControllerManager&) = delete;
    QueryControllerManager& operator=(const QueryControllerManager&) = delete;
    ~QueryControllerManager();

    // Takes ownership.
    void newController(QueryController* controller);
    void setDataServer(DataServer& server);
    // init(true) on each controller in order; false at the first that failed.
    bool initialise();
    // Asks every controller's query threads to cancel; closes the "CvGateway" pool.
    void terminate();
    // The registration with the service monitor (owned here), or null.
    CvServiceProvider* getServiceProvider();
    // The types in order, separated by one blank.
    RWEString getQueryTypes() const;
    QueryController* controller(const RWEString& type) const;
    QueryController* controller(int index) const;  // RWBoundsErr out of range
    int controllerCount() const;
    // The first controller accepting the request; "query type not configured on server: ".
    QueryController* controllerForQuery(CvXMLElement& request, DataServerContext& context);
    QueryController* controllerForQuery(FormFileEntry& entry);
    void suspendServices();
    int serviceLoad();
    bool mustBeTerminated();
    bool canBeTerminated();
    void cleanupThreads();
    int getThreadCount();
    void destroyControllers();
    RWEString hostname() const;

  private:
    QueryControllerManager() = default;
    void attach(QueryController& controller);
    // The controllers as they stand: the start-up adds them while a stop requested by a
    // signal may already be going through them on the termination thread.
    std::vector<QueryController*> snapshot() const;

    static QueryControllerManager* _instance;
    static RWMutexLock _instanceLock;

    mutable std::mutex _controllersLock;
    RWTPtrOrderedVector<QueryController> _controllers;
    DataServer* _server = nullptr;
    std::unique_ptr<CvServiceProvider> _serviceProvider;
};
