// QueueMessage: a counted handle on a QueueMessageDetail, the body of a dequeued task or
// a status record. The count is atomic, so handles of one detail may be copied and
// dropped on several threads; the last handle deletes the detail.
#pragma once
#include <atomic>

class QueueMessageDetail {
  public:
    QueueMessageDetail() = default;
    QueueMessageDetail(const QueueMessageDetail&) = delete;
    QueueMessageDetail& operator=(const QueueMessageDetail&) = delete;
    virtual ~QueueMessageDetail();

    void addReference() { _count.fetch_add(1, std::memory_order_relaxed); }
    // The count after the decrement.
    int removeReference() { return _count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int references() const { return _count.load(std::memory_order_acquire); }

  private:
    std::atomic<int> _count{0};
};

class QueueMessage {
  public:
    // Takes one reference; a null detail makes an empty handle.
    explicit QueueMessage(QueueMessageDetail* detail);
    QueueMessage(const QueueMessage& other);
    QueueMessage& operator=(const QueueMessage& other);
    virtual ~QueueMessage();

    // The shared detail (no new reference); null for an empty handle.
    QueueMessageDetail* detail() const { return _detail; }

  private:
    static void release(QueueMessageDetail* detail);
    QueueMessageDetail* _detail;
};
