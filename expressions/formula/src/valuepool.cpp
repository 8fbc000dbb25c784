#include "formula/valuepool.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "kit/sync.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"
#include "valuesupport.h"

namespace {
CvEnvironment poolTrace("CV_TRACE_POOL_ALLOC");
}

// --- The abstract pool -------------------------------------------------------------------

CvValuePool::CvValuePool(CvValueFactory* factory)
    : factory_(factory), anchor_(new CvValuePoolAnchor(this)) {}

CvValuePool::~CvValuePool() = default;

void CvValuePool::AnchorRelease::operator()(CvValuePoolAnchor* anchor) const {
    anchor->pool.store(nullptr, std::memory_order_release);
    anchor->detach();
}

void CvValuePool::retire() {
    anchor_.reset();
}

// --- One store of the block pool ---------------------------------------------------------

namespace {
// The lock of one store. Its critical sections are a pointer push or pop (a refill aside),
// far shorter than a mutex's own cost, so a waiting thread spins briefly and then yields.
class StoreLock {
  public:
    void acquire() {
        int spins = 0;
        while (locked_.exchange(true, std::memory_order_acquire)) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (spins < 64)
                    ++spins;
                else
                    std::this_thread::yield();
            }
        }
    }
    void release() { locked_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> locked_{false};
};
}  // namespace

// A free stack of bodies in fixed chunks. One emptied chunk is kept as a spare, so that a
// count moving to and fro across a chunk boundary does not allocate chunks each time.
// The hot operations are defined in the class so that they inline.
class CvBlockValuePool::PoolImp : public RWTMonitor<StoreLock> {
  public:
    explicit PoolImp(CvBlockValuePool& owner)
        : owner_(owner), current_(std::make_unique<Chunk>()) {}
    PoolImp(const PoolImp&) = delete;
    PoolImp& operator=(const PoolImp&) = delete;
    virtual ~PoolImp();

    CvValueBody* allocate(AttributeType type) {
        LockGuard guard(monitor());
        if (count_ == 0 && !current_->below) reallocate_unsafe(type);
        return pop_unsafe();
    }

    void free(CvValueBody* body) {
        LockGuard guard(monitor());
        push_unsafe(body);
    }

    // Refills the stack with a block of new bodies; the caller holds the lock.
    void reallocate_unsafe(AttributeType type);

    int allocated() const {
        LockGuard guard(monitor());
        return allocated_;
    }
    int available() const {
        LockGuard guard(monitor());
        return resting_;
    }

  private:
    struct Chunk {
        std::unique_ptr<Chunk> below;
        CvValueBody* slots[chunkSlots] = {};
    };

    void push_unsafe(CvValueBody* body) {
        if (count_ == chunkSlots) pushChunk_unsafe();
        current_->slots[count_++] = body;
        ++resting_;
    }

    CvValueBody* pop_unsafe() {
        if (count_ == 0 && !popChunk_unsafe()) return nullptr;
        CvValueBody* body = current_->slots[--count_];
        current_->slots[count_] = nullptr;
        --resting_;
        return body;
    }

    void pushChunk_unsafe();
    bool popChunk_unsafe();

    CvBlockValuePool& owner_;
    std::unique_ptr<Chunk> current_;
    std::unique_ptr<Chunk> spare_;
    int count_ = 0;  // bodies in the current chunk
    int allocated_ = 0;
    int resting_ = 0;
};

CvBlockValuePool::PoolImp::~PoolImp() {
    int freed = 0;
    while (CvValueBody* body = pop_unsafe()) {
        delete body;
        ++freed;
    }
    if (poolTrace.intValue()) {
        RWEString text("Allocated: ");
        text.append(RWEString(allocated_, RWEString::formatInt));
        text.append("  Freed: ");
        text.append(RWEString(freed, RWEString::formatInt));
        CvTraceStatic::output("CvBlockValuePool::PoolImp::~PoolImp", text.data());
    }
    // Unlink the chunks one by one: a long stack must not unwind recursively.
    while (current_) current_ = std::move(current_->below);
}

void CvBlockValuePool::PoolImp::reallocate_unsafe(AttributeType type) {
    CvValueFactory* factory = owner_.factory();
    const int n = std::max(1, owner_.blockSize());
    for (int i = 0; i < n; ++i) {
        CvValueBody* body = factory ? factory->newValue(type, &owner_) : nullptr;
        if (!body) {
            CvTraceStatic::output(
                "CvBlockValuePool::PoolImp::reallocate_unsafe()",
                (RWEString("The value factory made no body of type ") + CvValue::toString(type))
                    .data());
            return;
        }
        // The body comes back here whatever the factory recorded.
        body->pool(&owner_);
        ++allocated_;
        push_unsafe(body);
    }
}

// A full current chunk: a new one (the spare when there is one) goes on top.
void CvBlockValuePool::PoolImp::pushChunk_unsafe() {
    std::unique_ptr<Chunk> top = spare_ ? std::move(spare_) : std::make_unique<Chunk>();
    top->below = std::move(current_);
    current_ = std::move(top);
    count_ = 0;
}

// An empty current chunk: the one below becomes current, the emptied one the spare.
// False when the stack is empty.
bool CvBlockValuePool::PoolImp::popChunk_unsafe() {
    if (!current_->below) return false;
    std::unique_ptr<Chunk> emptied = std::move(current_);
    current_ = std::move(emptied->below);
    count_ = chunkSlots;
    if (!spare_) spare_ = std::move(emptied);
    return true;
}

// --- The block pool ----------------------------------------------------------------------

CvBlockValuePool::CvBlockValuePool(CvValueFactory* factory, int blockSize)
    : CvValuePool(factory), blockSize_(blockSize) {
    for (auto& s : stores_) s = std::make_unique<PoolImp>(*this);
}

CvBlockValuePool::~CvBlockValuePool() {
    retire();
    for (auto& s : stores_) s.reset();
}

namespace {
[[noreturn]] void noStore(AttributeType type) {
    throw CvException(RWEString("CvBlockValuePool: no store for attribute type ") +
                      RWEString(static_cast<int>(type), RWEString::formatInt));
}
}  // namespace

CvBlockValuePool::PoolImp& CvBlockValuePool::store(AttributeType type) const {
    if (type < 0 || type >= typeCount) noStore(type);
    return *stores_[type];
}

CvValueBody* CvBlockValuePool::allocate(AttributeType type) {
    if (type < 0 || type >= typeCount) noStore(type);
    return stores_[type]->allocate(type);
}

void CvBlockValuePool::free(CvValueBody* body) {
    if (!body) return;
    const AttributeType type = body->type();
    if (type < 0 || type >= typeCount) {
        delete body;
        return;
    }
    stores_[type]->free(body);
}

int CvBlockValuePool::allocated(AttributeType type) const {
    return store(type).allocated();
}

int CvBlockValuePool::available(AttributeType type) const {
    return store(type).available();
}

// --- The threaded pool -------------------------------------------------------------------

CvValuePoolFactory::~CvValuePoolFactory() = default;

CvThreadedValuePool::CvThreadedValuePool(CvValuePoolFactory* factory, int count)
    : CvValuePool(nullptr), poolFactory_(factory), count_(count) {
    if (count < 1)
        throw CvException("CvThreadedValuePool: a threaded pool needs at least one sub-pool");
    if (!factory) throw CvException("CvThreadedValuePool: no pool factory");
    subPools_ = std::make_unique<std::unique_ptr<CvValuePool>[]>(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        subPools_[i].reset(factory->createPool());
        if (!subPools_[i]) throw CvException("CvThreadedValuePool: the pool factory made no pool");
    }
}

CvThreadedValuePool::~CvThreadedValuePool() {
    retire();
    for (int i = 0; i < count_; ++i) subPools_[i].reset();
}

CvValueBody* CvThreadedValuePool::allocate(AttributeType type) {
    return subPools_[subPoolIndex(threadId(), count_)]->allocate(type);
}

void CvThreadedValuePool::free(CvValueBody*) {
    throw CvException("Internal Errror: CvThreadedValuePool::free() should never be called!!");
}

int CvThreadedValuePool::subPoolIndex(unsigned long threadId, int count) {
    if (count < 1) return 0;
    const auto n = static_cast<unsigned long>(count);
    if ((n & (n - 1)) == 0) return static_cast<int>(threadId & (n - 1));
    return static_cast<int>(threadId % n);
}

unsigned long CvThreadedValuePool::threadId() {
    static std::atomic<unsigned long> next{0};
    thread_local const unsigned long id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}
