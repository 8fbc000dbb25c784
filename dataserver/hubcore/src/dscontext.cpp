#include "hubcore/dscontext.h"

#include <cstdio>
#include <iostream>

#include "hubtrace.h"

namespace {

std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

}  // namespace

ContextItem::~ContextItem() = default;

DataServerContext::DataServerContext(DataServer* server, SmartPtr<MTServerSocketStream> socket,
                                     DataContent::Format format, int authorized)
    : _server(server),
      _socket(socket),
      _authorized(authorized),
      _format(format),
      _clientThread(rwRunnable()) {
    if (hubcore::contextTrace().level() > 0)
        hubcore::trace("DataServerContext::DataServerContext()", address(this));
}

DataServerContext::~DataServerContext() {
    if (hubcore::contextTrace().level() > 0)
        hubcore::trace("DataServerContext::~DataServerContext()", address(this));
    _items.clear();
}

void DataServerContext::cancelRunning() {
    RWMutexLock::LockGuard guard(monitor());
    for (auto& [id, item] : _items) item->cancelRunning();
}

void DataServerContext::requestRunning(bool running) {
    if (running) _runCancelled.store(false, std::memory_order_release);
    _requestRunning.store(running, std::memory_order_release);
}

void DataServerContext::checkStatus(int throwIfGone) {
    MTServerSocketStream* stream = _socket.get();
    if (!stream || !stream->sock) return;
    bool gone = false;
    if (stream->streamLock().tryAcquire()) {
        gone = stream->remoteEndClosed() != 0;
        stream->streamLock().release();
    }
    if (!gone) return;
    {
        RWMutexLock::LockGuard guard(monitor());
        for (auto& [id, item] : _items) item->requestTermination();
        bool all = true;
        for (auto& [id, item] : _items)
            if (!item->canBeTerminated()) {
                all = false;
                break;
            }
        if (all)
            for (auto& [id, item] : _items) item->terminate();
    }
    if (!(rwRunnable() == _clientThread) && _clientThread.isValid()) {
        try {
            _clientThread.requestCancellation(10);
        } catch (const RWxmsg& e) {
            hubcore::trace("DataServerContext::checkStatus()", e.why(), std::cerr);
        }
    }
    if (throwIfGone) throw CvException("Client disconnect");
}

ContextItem* DataServerContext::findContextItem(const RWEString& id) {
    RWMutexLock::LockGuard guard(monitor());
    const auto it = _items.find(id.str());
    return it == _items.end() ? nullptr : it->second.get();
}

const ContextItem* DataServerContext::findContextItem(const RWEString& id) const {
    RWMutexLock::LockGuard guard(monitor());
    const auto it = _items.find(id.str());
    return it == _items.end() ? nullptr : it->second.get();
}

void DataServerContext::addContextItem(ContextItem* item) {
    if (!item) return;
    RWMutexLock::LockGuard guard(monitor());
    const std::string key = item->id().str();
    if (_items.count(key)) return;
    _items.emplace(key, std::unique_ptr<ContextItem>(item));
}

ContextItem* DataServerContext::findOrAddContextItem(ContextItem* item) {
    if (!item) return nullptr;
    RWMutexLock::LockGuard guard(monitor());
    const std::string key = item->id().str();
    const auto it = _items.find(key);
    if (it != _items.end()) return it->second.get();
    _items.emplace(key, std::unique_ptr<ContextItem>(item));
    return item;
}
