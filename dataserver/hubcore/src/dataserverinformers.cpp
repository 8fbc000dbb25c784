// What the informers read of the server, and the informers it owns.
#include <mutex>

#include "eventhub/eventserver.h"
#include "hubcore/dataserver.h"
#include "hubcore/identityservice.h"
#include "hubcore/querycontrollermanager.h"
#include "statusinfo/queryinformers.h"
#include "statusinfo/serverinformers.h"

RWEString DataServer::getVersion() const {
    return _identity ? _identity->getVersion() : RWEString();
}

RWEString DataServer::getConfigFile() const {
    return _identity ? _identity->getConfigFile() : RWEString();
}

RWEString DataServer::getQueryTypes() const {
    return _identity ? _identity->getQueryTypes()
                     : QueryControllerManager::getInstance().getQueryTypes();
}

int DataServer::getLoad() const {
    return _identity ? _identity->getLoad() : 0;
}

unsigned long DataServer::getMaximumSize() const {
    return static_cast<unsigned long>(_dataCache.getMaximumSize());
}

unsigned long DataServer::getCurrentSize() const {
    return static_cast<unsigned long>(_dataCache.getCurrentSize());
}

int DataServer::getNumberOfEntries() const {
    return _dataCache.getNumberOfEntries();
}

std::vector<CacheItemCopy> DataServer::getItems() const {
    RWTPtrOrderedVector<CacheData> items = _dataCache.getItems();
    std::vector<CacheItemCopy> copies;
    copies.reserve(items.entries());
    for (size_t i = 0; i < items.entries(); ++i) {
        std::unique_ptr<CacheData> item(items[i]);
        CacheItemCopy copy;
        if (item->isValid()) {
            copy.id = item->id();
            copy.size = static_cast<unsigned long>(item->size());
            copy.status =
                item->status() == CacheData::Error ? CacheItemCopy::EMPTY : item->status();
            copy.completedAt = item->completedAt();
            copy.validUntil = item->validUntil();
            copy.priority = item->priority();
            copy.compressed = item->isCompressed() != 0;
        }
        copies.push_back(copy);
    }
    return copies;
}

DataServerInformer* DataServer::getDataServerInformer() {
    std::call_once(_informersOnce[0], [this] {
        _dataServerInformer = std::make_unique<DataServerInformer>("DataServer", *this);
    });
    return _dataServerInformer.get();
}

CacheInformer* DataServer::getCacheInformer() {
    std::call_once(_informersOnce[1],
                   [this] { _cacheInformer = std::make_unique<CacheInformer>("Cache", *this); });
    return _cacheInformer.get();
}

CacheItemInformer* DataServer::getCacheItemInformer() {
    std::call_once(_informersOnce[2], [this] {
        _cacheItemInformer = std::make_unique<CacheItemInformer>("CacheItem", *this);
    });
    return _cacheItemInformer.get();
}

TraceInformer* DataServer::getTraceInformer() {
    std::call_once(_informersOnce[3],
                   [this] { _traceInformer = std::make_unique<TraceInformer>("Trace"); });
    return _traceInformer.get();
}

EventServerInformer* DataServer::getEventServerInformer() {
    return _eventServer ? _eventServer->getEventServerInformer() : nullptr;
}
