// CacheData: the counted handle to one query result. Copies share one body (CacheDataImp)
// that holds the text as pieces, a status that only rises (New, Executing, Complete,
// Error), completion and valid-until times, a lock-in-cache flag and a compressed flag.
// The pieces are guarded by the item lock; status, flags and times are atomics, so they
// may be read and set from any thread without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/tcollections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class FormFileEntry;
class SocketStream;

// What a cache keeps count of for the items it holds: their bytes, kept up to date by the
// items themselves, and whether one of them failed since the cache last looked.
struct CacheTally {
    std::atomic<int64_t> bytes{0};
    std::atomic<bool> failed{false};
};

class CacheDataImp {
  public:
    CacheDataImp(const RWEString& id, int status, int priority, const RWTime* validUntil);
    virtual ~CacheDataImp();
    CacheDataImp(const CacheDataImp&) = delete;
    CacheDataImp& operator=(const CacheDataImp&) = delete;

    RWEString id() const;
    void id(const RWEString& id);
    bool hasId(const RWEString& id) const;
    int status() const { return _status.load(std::memory_order_acquire); }
    int status(int s);
    int priority() const { return _priority.load(std::memory_order_relaxed); }
    int isCompressed() const { return _compressed.load(std::memory_order_acquire); }
    uint64_t size() const;
    void clear();
    void prepend(const RWEString& text);
    void append(const RWEString& text);
    void append(RWEString&& text);  // takes the text without copying it
    RWTime completedAt() const { return RWTime(_completedAt.load(std::memory_order_acquire)); }
    // Also stamps the completion order (process-wide, rising), which tells two items
    // completed in the same second apart.
    void completedAt(const RWTime& t);
    uint64_t completionOrder() const { return _completionOrder.load(std::memory_order_acquire); }
    RWTime validUntil() const { return RWTime(_validUntil.load(std::memory_order_acquire)); }
    void validUntil(const RWTime& t) { _validUntil.store(t.seconds(), std::memory_order_release); }
    // Waits for completion; a cancellation of the waiter's own work ends its wait (within
    // 200 ms) with RWCancellation, and when it was the last waiter of a run whose own
    // client has gone, that run is cancelled too.
    void returnWhenComplete() const;
    // Runs the item's execution: a cancellation of the running client's work cancels it
    // only while no other client waits for the item; otherwise the run goes on for them
    // and the running client's cancellation comes after it.
    void runShared(const std::function<void()>& work);
    int compress(uint64_t sizeThreshold, float ratioThreshold, int level);
    bool dataEqual(const CacheDataImp& other) const;
    bool operator==(const CacheDataImp& other) const;
    void writeToStream(SocketStream& s) const;
    void writeToStream(std::ostream& os) const;
    void writeToString(RWEString& out) const;
    FormFileEntry* generateDescriptionEntry() const;
    // New copies of the pieces as stored; `compressed` tells their form.
    void getDataCopy(RWTPtrOrderedVector<RWEString>& out, int& compressed) const;
    size_t pieceCount() const;
    // While held (once per holding) by the cache of `tally`, the item's size changes and a
    // failure are counted there.
    void attach(const std::shared_ptr<CacheTally>& tally);
    void detach(const std::shared_ptr<CacheTally>& tally);

  private:
    // Under the lock: the pieces' length changed by `delta`.
    void resized(int64_t delta);

    using Piece = std::shared_ptr<const RWEString>;
    // The pieces in plain text (decompressed when stored compressed).
    std::vector<RWEString> plainPieces() const;

    mutable std::mutex _lock;
    mutable std::condition_variable _completion;
    std::atomic<int> _status;
    std::atomic<uint8_t> _priority;
    std::atomic<int> _compressed{0};
    std::atomic<unsigned long> _completedAt{0};
    std::atomic<uint64_t> _completionOrder{0};
    std::atomic<unsigned long> _validUntil{0};
    // The clients waiting in returnWhenComplete; whether the running client has gone; the
    // run's own cancellation flag while it runs (under the lock).
    mutable std::atomic<int> _waiters{0};
    std::atomic<bool> _runnerGone{false};
    std::shared_ptr<std::atomic<bool>> _runFlag;
    RWEString _id;
    std::vector<Piece> _data;
    uint64_t _generation = 0;  // raised by every change of the pieces
    uint64_t _bytes = 0;       // the pieces' length
    std::shared_ptr<CacheTally> _tally;
    int _holds = 0;  // of _tally
};

class CacheData {
  public:
    enum DataStatus { New = 1, Executing = 2, Pending = 3, Complete = 4, Error = 8 };

    CacheData() = default;
    CacheData(const RWEString id, int status, int priority, RWTime* validUntil);

    bool isValid() const { return _body != nullptr; }
    RWEString id() const;
    void id(const RWEString& id);
    // Whether the id equals `id` (false for an empty handle).
    bool hasId(const RWEString& id) const;
    int status() const;
    int status(DataStatus s);
    int priority() const;
    int isCompressed() const;
    uint64_t size() const;
    void clear();
    void prepend(const RWEString& text);
    void append(const RWEString& text);
    void append(RWEString&& text);  // takes the text without copying it
    RWTime completedAt() const;
    void completedAt(const RWTime& t);
    // Rising with each completion stamp in the process; 0 before any.
    uint64_t completionOrder() const;
    RWTime validUntil() const;
    void validUntil(const RWTime& t);
    void returnWhenComplete() const;
    // The work alone for an empty handle.
    void runShared(const std::function<void()>& work);
    void attach(const std::shared_ptr<CacheTally>& tally) const;
    void detach(const std::shared_ptr<CacheTally>& tally) const;
    int compress(uint64_t sizeThreshold, float ratioThreshold, int level);
    bool dataEqual(const CacheData& other) const;
    bool operator==(const CacheData& other) const;
    bool operator!=(const CacheData& other) const { return !(*this == other); }
    void writeToStream(SocketStream& s) const;
    void writeToStream(std::ostream& os) const;
    void writeToString(RWEString& out) const;
    FormFileEntry* generateDescriptionEntry() const;
    CacheDataImp& cacheDataImp();
    const CacheDataImp& cacheDataImp() const;
    // Handles sharing the body (this one included).
    long references() const { return _body.use_count(); }

    static const RWTime& _timeZero;

  private:
    const CacheDataImp& body() const;  // throws RWTHRInvalidPointer when empty
    CacheDataImp& body();

    std::shared_ptr<CacheDataImp> _body;
};

SocketStream& operator<<(SocketStream& s, const CacheData& data);
std::ostream& operator<<(std::ostream& os, const CacheData& data);
