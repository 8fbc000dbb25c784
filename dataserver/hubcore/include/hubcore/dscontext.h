// The data server's memory of one client connection (or of work without a client): the
// server, the client's stream, the data format, the authorisation flag, the thread that
// made it and a table of named items that other parts attach to the connection.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "hubcore/serverstream.h"
#include "kit/sync.h"
#include "kit/thread.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "sysutil/doublevalue.h"
#include "threadkit/statusprovider.h"

class BulkMeter;
class DataServer;

// Per-connection state kept in a client context under its id.
class ContextItem {
  public:
    virtual ~ContextItem();
    virtual RWEString id() const = 0;
    virtual void terminate() {}
    virtual bool canBeTerminated() { return true; }
    virtual void requestTermination() {}
    // From another thread, when the server stops: ends what the item runs for its client
    // at this moment (a statement on its connection), so that the client's thread is not
    // held up by it.
    virtual void cancelRunning() {}
};

template <class T>
class ContextDataItem : public ContextItem {
  public:
    ContextDataItem(const RWEString& name, const T& value) : itemName(name), value(value) {}
    RWEString id() const override { return itemName; }

    RWEString itemName;
    T value;
};

// A key text of the connection.
class EncryptionContextItem : public ContextItem {
  public:
    explicit EncryptionContextItem(const RWEString& key) : _key(key) {}
    RWEString id() const override { return staticId(); }
    static RWEString staticId() { return "EncryptionContextItem"; }
    RWEString key() const { return _key; }
    void key(const RWEString& text) { _key = text; }

  private:
    RWEString _key;
};

class DataServerContext : public RWTMonitor<RWMutexLock>, public CvStatusProvider {
  public:
    DataServerContext(DataServer* server, SmartPtr<MTServerSocketStream> socket,
                      DataContent::Format format, int authorized);
    ~DataServerContext() override;
    DataServerContext(const DataServerContext&) = delete;
    DataServerContext& operator=(const DataServerContext&) = delete;

    // Notices a client that has gone: asks the items to stop, terminates them when all
    // agree, cancels the client thread; with `throwIfGone` then throws "Client disconnect".
    void checkStatus(int throwIfGone) override;

    // Every item's cancelRunning(), from the server's stop.
    void cancelRunning();

    // Set by the connection thread while a request of the client runs (read to answered);
    // the server then watches for the client going away. Setting it clears runCancelled.
    void requestRunning(bool running);
    bool requestRunning() const { return _requestRunning.load(std::memory_order_acquire); }
    // Marked (without locks, from the cancellation of a run of this context's request)
    // when a cancellation has reached the run: the server's watch then cancels the
    // statements of the context, which no cancellation point reaches while they run.
    void runCancelled() { _runCancelled.store(true, std::memory_order_release); }
    bool isRunCancelled() const { return _runCancelled.load(std::memory_order_acquire); }

    // What the running request's bulk inserts hold is counted against this meter (set by
    // the connection thread while the request runs; null between requests).
    void requestMeter(BulkMeter* meter) { _requestMeter.store(meter, std::memory_order_release); }
    BulkMeter* requestMeter() const { return _requestMeter.load(std::memory_order_acquire); }

    ContextItem* findContextItem(const RWEString& id);
    const ContextItem* findContextItem(const RWEString& id) const;
    // Stores the item unless one of its id is present (then it stays the caller's).
    void addContextItem(ContextItem* item);
    // The stored item of the item's id, or the item itself, now owned by the context.
    ContextItem* findOrAddContextItem(ContextItem* item);

    DataServer* server() const { return _server; }
    const SmartPtr<MTServerSocketStream>& socket() const { return _socket; }
    DataContent::Format format() const { return _format.load(std::memory_order_relaxed); }
    void format(DataContent::Format f) { _format.store(f, std::memory_order_relaxed); }
    int authorized() const { return _authorized.load(std::memory_order_relaxed); }
    void authorized(int flag) { _authorized.store(flag, std::memory_order_relaxed); }
    const RWThread& clientThread() const { return _clientThread; }

  private:
    DataServer* _server;
    SmartPtr<MTServerSocketStream> _socket;
    std::atomic<int> _authorized;
    std::atomic<DataContent::Format> _format;
    std::map<std::string, std::unique_ptr<ContextItem>> _items;
    RWThread _clientThread;
    std::atomic<bool> _requestRunning{false};
    std::atomic<bool> _runCancelled{false};
    std::atomic<BulkMeter*> _requestMeter{nullptr};
};
