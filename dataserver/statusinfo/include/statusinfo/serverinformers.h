// The informers of the data server itself: its settings ("DataServer"), its result cache's
// size ("Cache"), the cached items ("CacheItem", one row per item) and the event server's
// settings ("EventServer"). Their members cannot be changed through a request: a Value
// on their DATAMEMBER elements is ignored.
#pragma once

#include "kitext/rwestring.h"
#include "statusinfo/configinformer.h"
#include "statusinfo/informersources.h"

class EventServerParams;

// PortNumber (INT), Version, ConfigFile, QueryTypes (STRING), Load (FLOAT); one row "0".
class DataServerInformer : public ConfigInformer {
  public:
    DataServerInformer(const RWEString& name, const DataServerSource& server);
    void buildModelSchema() override;
    int generateData(InformerContext& context, DataSetClass& cls) override;
    // The member's value text; empty for a name that is no member.
    RWEString getDataServerData(const RWEString& member) const;

  private:
    const DataServerSource& _server;
};

// MaximumCacheSize, CurrentCacheSize ("%lf", FLOAT), NumberOfItems ("%d", INT); one row "0".
class CacheInformer : public ConfigInformer {
  public:
    CacheInformer(const RWEString& name, const DataServerSource& server);
    void buildModelSchema() override;
    int generateData(InformerContext& context, DataSetClass& cls) override;
    RWEString getCacheData(const RWEString& member, const DataServerSource& server) const;

  private:
    const DataServerSource& _server;
};

// One row per cached item, all with one id of the informer's own (a process-wide number
// in lower-case hexadecimal); the relationship "Parent" to "Cache".
class CacheItemInformer : public ConfigInformer {
  public:
    CacheItemInformer(const RWEString& name, const DataServerSource& server);
    void buildModelSchema() override;
    int generateData(InformerContext& context, DataSetClass& cls) override;
    // The member's value for one item; empty for a name that is no member.
    RWEString getCacheItemData(const RWEString& member, const CacheItemCopy& item) const;
    const RWEString& rowId() const { return _rowId; }

  private:
    const DataServerSource& _server;
    RWEString _rowId;
};

// HoldTime, HoldCount (always "0"), OutputHeartBeatPeriod, InputHeartBeatTimeout,
// OutputService (INT); one row "0".
class EventServerInformer : public ConfigInformer {
  public:
    EventServerInformer(const RWEString& name, const EventServerParams& settings);
    void buildModelSchema() override;
    int generateData(InformerContext& context, DataSetClass& cls) override;
    RWEString getEventServerData(const RWEString& member) const;

  private:
    const EventServerParams& _settings;
};

// Installs the event server's informer factory, so that EventServer::getEventServerInformer
// answers an EventServerInformer over the server's parameters. The data server's start-up
// calls it.
void registerEventServerInformer();
