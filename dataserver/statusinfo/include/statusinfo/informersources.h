// What the informers read. The data server core and the query controllers sit above this
// library and implement these interfaces; the informers hold references to them, and the
// objects outlive their informers.
#pragma once

#include <vector>

#include "kit/time.h"
#include "kitext/rwestring.h"

// A copy of one item of the result cache, taken under the cache's own monitor.
struct CacheItemCopy {
    enum Status { PENDING = 1, RUNNING = 2, COMPLETE = 4, EMPTY = 8 };

    RWEString id;                 // the item's query key
    unsigned long size = 0;       // its data size
    int status = EMPTY;           // 1 and 2 pending, 4 complete; 8 for an empty handle
    RWTime completedAt{0UL};      // when its query completed
    RWTime validUntil{0UL};       // until when it is valid
    int priority = 0;             // not 0: locked in the cache
    bool compressed = false;
};

// The running data server and its result cache.
class DataServerSource {
  public:
    virtual ~DataServerSource();
    virtual int getPortNumber() const = 0;
    virtual RWEString getVersion() const = 0;
    virtual RWEString getConfigFile() const = 0;
    virtual RWEString getQueryTypes() const = 0;
    virtual int getLoad() const = 0;
    virtual unsigned long getMaximumSize() const = 0;
    virtual unsigned long getCurrentSize() const = 0;
    virtual int getNumberOfEntries() const = 0;
    // Copies of every cached item, in the cache's order, taken under the cache's monitor.
    virtual std::vector<CacheItemCopy> getItems() const = 0;
};

// A query controller: its configured name, which prefixes its parameters.
class QueryControllerSource {
  public:
    virtual ~QueryControllerSource();
    virtual RWEString getName() const = 0;
};

// A database query controller.
class DbControllerSource : public QueryControllerSource {
  public:
    // The connection definition's name and the database user.
    virtual RWEString getDatabase() const = 0;
    virtual RWEString getUser() const = 0;
};

// A gateway query controller.
class GatewayControllerSource : public QueryControllerSource {
  public:
    // The file name of its gateway definition.
    virtual RWEString getGatewayDefinitionFile() const = 0;
};
