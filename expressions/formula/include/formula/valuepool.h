// Value pools: data models that hand out millions of values take their bodies from a
// pool and the handle that drops the last reference gives the body back.
//
// CvBlockValuePool keeps one free stack per attribute type (each under its own lock) and
// refills an empty stack a block of bodies at a time. CvThreadedValuePool spreads
// allocation over a fixed number of sub-pools chosen by the calling thread; the bodies
// record their sub-pool, so they go home without passing through it.
//
// Bodies handed out are not tracked. A body released after its pool is gone is deleted
// instead of being returned (the pool must still not be destroyed while another thread
// releases its bodies).
#pragma once

#include <memory>

#include "formula/value.h"

class CvValuePool {
  public:
    // Takes ownership of the factory (may be null).
    explicit CvValuePool(CvValueFactory* factory);
    CvValuePool(const CvValuePool&) = delete;
    CvValuePool& operator=(const CvValuePool&) = delete;
    virtual ~CvValuePool();

    // A body of the type, or null when none can be made.
    virtual CvValueBody* allocate(AttributeType type) = 0;
    // Takes a body back as it is (value and count unchanged).
    virtual void free(CvValueBody* body) = 0;

    CvValueFactory* factory() const { return factory_.get(); }

  protected:
    // Bodies released from now on are deleted, not returned. Destructors of derived
    // pools call it before they take their stores apart.
    void retire();

  private:
    friend class CvValueBody;
    // Marks the anchor as left by its pool and drops the pool's share of it.
    struct AnchorRelease {
        void operator()(CvValuePoolAnchor* anchor) const;
    };
    std::unique_ptr<CvValueFactory> factory_;
    std::unique_ptr<CvValuePoolAnchor, AnchorRelease> anchor_;  // shared with the bodies
};

class CvBlockValuePool : public CvValuePool {
  public:
    static constexpr int typeCount = 15;    // stores for the type codes 0 to 14
    static constexpr int chunkSlots = 511;  // body pointers per chunk of a free stack

    // A block size below 1 makes one body per refill.
    CvBlockValuePool(CvValueFactory* factory, int blockSize);
    ~CvBlockValuePool() override;

    // A type code outside 0 to 14 throws CvException.
    CvValueBody* allocate(AttributeType type) override;
    // A body whose type code lies outside 0 to 14 is deleted; null is ignored.
    void free(CvValueBody* body) override;

    int blockSize() const { return blockSize_; }
    // Bodies the factory has made for the type's store, and bodies resting in it.
    int allocated(AttributeType type) const;
    int available(AttributeType type) const;

    class PoolImp;

  private:
    PoolImp& store(AttributeType type) const;
    int blockSize_;
    std::unique_ptr<PoolImp> stores_[typeCount];
};

// Makes the sub-pools of a threaded pool.
class CvValuePoolFactory {
  public:
    virtual ~CvValuePoolFactory();
    // A new pool; the caller owns it.
    virtual CvValuePool* createPool() = 0;
};

class CvThreadedValuePool : public CvValuePool {
  public:
    // Makes `count` sub-pools through the factory (not owned). A count below 1, a null
    // factory or a factory that makes no pool throw CvException.
    CvThreadedValuePool(CvValuePoolFactory* factory, int count);
    ~CvThreadedValuePool() override;

    CvValueBody* allocate(AttributeType type) override;
    // Never valid: bodies return to their sub-pool. Throws CvException.
    void free(CvValueBody* body) override;

    int count() const { return count_; }
    CvValuePool* subPool(int i) const { return subPools_[i].get(); }
    // The sub-pool of a thread: id AND (count - 1) for a power of two, else id mod count.
    static int subPoolIndex(unsigned long threadId, int count);
    // A small number that stays the same for the calling thread and differs between
    // threads (handed out in the order threads first ask).
    static unsigned long threadId();

  private:
    CvValuePoolFactory* poolFactory_;
    int count_;
    std::unique_ptr<std::unique_ptr<CvValuePool>[]> subPools_;
};
