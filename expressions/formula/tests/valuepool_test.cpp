// Value pools: block refills, free stacks per type, bodies finding their way home (also
// from other threads and after the pool is gone), threaded sub-pools.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "formula/literals.h"
#include "formula/valuepool.h"
#include "kitext/exception.h"
#include "testing/capture.h"
#include "tracelog/trace.h"

namespace {

// A pooled body of any type code, loaded through doubleVal.
class PoolBody : public CvExpDoubleAttr {
  public:
    explicit PoolBody(AttributeType type) : CvExpDoubleAttr(0.0), type_(type) { ++live; }
    ~PoolBody() override { --live; }
    AttributeType type() const override { return type_; }
    AttributeType type_;
    static inline std::atomic<int> live{0};
};

class Factory : public CvValueFactory {
  public:
    explicit Factory(std::atomic<int>* made = nullptr, bool recordPool = true)
        : made_(made), recordPool_(recordPool) {}
    CvValueBody* newValue(AttributeType type, CvValuePool* pool) override {
        if (made_) ++*made_;
        auto* body = new PoolBody(type);
        if (recordPool_) body->pool(pool);
        return body;
    }

  private:
    std::atomic<int>* made_;
    bool recordPool_;
};

class NullFactory : public CvValueFactory {
  public:
    CvValueBody* newValue(AttributeType, CvValuePool*) override { return nullptr; }
};

class BlockPools : public CvValuePoolFactory {
  public:
    explicit BlockPools(int blockSize) : blockSize_(blockSize) {}
    CvValuePool* createPool() override {
        ++created;
        return new CvBlockValuePool(new Factory, blockSize_);
    }
    int created = 0;

  private:
    int blockSize_;
};

class NoPools : public CvValuePoolFactory {
  public:
    CvValuePool* createPool() override { return nullptr; }
};

CvValue take(CvValuePool& pool, AttributeType type, double value) {
    CvValue v(pool.allocate(type));
    v.doubleVal(value);
    return v;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

class Pools : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(PoolBody::live, 0); }
};

}  // namespace

TEST_F(Pools, RefillsByBlocksOfFiveHundredTwelve) {
    std::atomic<int> made{0};
    CvBlockValuePool pool(new Factory(&made), 512);
    EXPECT_EQ(pool.blockSize(), 512);
    {
        std::vector<CvValue> held;
        for (int i = 0; i < 513; ++i) held.push_back(take(pool, DOUBLE, i));
        EXPECT_EQ(pool.allocated(DOUBLE), 1024);  // two refills
        EXPECT_EQ(pool.available(DOUBLE), 511);
        EXPECT_EQ(pool.allocated(INT), 0);
        std::set<CvValueBody*> distinct;
        for (const CvValue& v : held) distinct.insert(v.body());
        EXPECT_EQ(distinct.size(), 513u);
    }
    EXPECT_EQ(pool.available(DOUBLE), 1024);  // every body came home
    EXPECT_EQ(made, 1024);
    EXPECT_EQ(PoolBody::live, 1024);
}

TEST_F(Pools, ReleasedBodiesAreReusedAsTheyAre) {
    CvBlockValuePool pool(new Factory, 4);
    CvValueBody* first;
    {
        CvValue v = take(pool, DOUBLE, 2.5);
        first = v.body();
        EXPECT_EQ(first->pool(), &pool);
        CvValue copy = v;
    }
    CvValue again(pool.allocate(DOUBLE));
    EXPECT_EQ(again.body(), first);     // last in, first out
    EXPECT_EQ(again.getDouble(), 2.5);  // not reset
    EXPECT_EQ(again.body()->references(), 1);
    EXPECT_EQ(pool.allocated(DOUBLE), 4);
}

TEST_F(Pools, BlockSizeZeroMakesOneBodyPerRefill) {
    CvBlockValuePool pool(new Factory, 0);
    std::vector<CvValue> held;
    for (int i = 0; i < 3; ++i) held.push_back(take(pool, INT, i));
    EXPECT_EQ(pool.allocated(INT), 3);
    EXPECT_EQ(pool.available(INT), 0);
}

TEST_F(Pools, FreeGoesToTheStoreOfTheBodysType) {
    CvBlockValuePool pool(new Factory, 2);
    CvValueBody* body = pool.allocate(DOUBLE);
    static_cast<PoolBody*>(body)->type_ = STRING;
    pool.free(body);
    EXPECT_EQ(pool.available(STRING), 1);
    EXPECT_EQ(pool.available(DOUBLE), 1);
    EXPECT_EQ(pool.allocate(STRING), body);
    pool.free(body);

    pool.free(nullptr);  // ignored
    CvValueBody* stray = pool.allocate(DOUBLE);
    static_cast<PoolBody*>(stray)->type_ = static_cast<AttributeType>(20);
    pool.free(stray);  // no store for it: deleted
    EXPECT_EQ(pool.available(DOUBLE), 0);

    EXPECT_THROW(pool.allocate(static_cast<AttributeType>(15)), CvException);
    EXPECT_THROW(pool.allocate(static_cast<AttributeType>(-1)), CvException);
}

TEST_F(Pools, TheRefillRecordsThePoolWhateverTheFactoryDid) {
    CvBlockValuePool pool(new Factory(nullptr, false), 3);
    CvValueBody* body;
    {
        CvValue v(pool.allocate(TIME));
        body = v.body();
        EXPECT_EQ(body->pool(), &pool);
    }
    EXPECT_EQ(pool.available(TIME), 3);
    EXPECT_EQ(pool.allocate(TIME), body);
    pool.free(body);
}

TEST_F(Pools, AFactoryWithoutBodiesGivesNull) {
    CvBlockValuePool pool(new NullFactory, 8);
    tvtest::captureStderr();
    EXPECT_EQ(pool.allocate(INT), nullptr);
    const std::string err = tvtest::capturedStderr();
    EXPECT_EQ(linesWith(err, "The value factory made no body of type INT").size(), 1u);
    EXPECT_EQ(pool.allocated(INT), 0);

    CvBlockValuePool none(nullptr, 8);
    tvtest::captureStderr();
    EXPECT_EQ(none.allocate(DOUBLE), nullptr);
    tvtest::capturedStderr();
}

TEST_F(Pools, BodiesReleasedAfterThePoolDiedAreDeleted) {
    CvValue survivor;
    auto pool = std::make_unique<CvBlockValuePool>(new Factory, 16);
    survivor = take(*pool, DOUBLE, 1.5);
    CvValue other = take(*pool, STRING, 2.5);
    pool.reset();  // deletes the 14 resting bodies
    EXPECT_EQ(PoolBody::live, 2);
    EXPECT_EQ(survivor.body()->pool(), nullptr);
    EXPECT_EQ(survivor.getDouble(), 1.5);
    survivor = CvValue();
    other = CvValue();
    EXPECT_EQ(PoolBody::live, 0);
}

TEST_F(Pools, DestroyingAStoreTracesItsCounts) {
    CvEnvironment trace("CV_TRACE_POOL_ALLOC");
    trace.putEnv("yes");
    std::vector<CvValue> held;
    auto pool = std::make_unique<CvBlockValuePool>(new Factory, 512);
    for (int i = 0; i < 12; ++i) held.push_back(take(*pool, DOUBLE, i));
    tvtest::captureStderr();
    pool.reset();
    const std::string err = tvtest::capturedStderr();
    trace.putEnv("0");

    // One line per store; the DOUBLE store made 512 and held 500.
    EXPECT_EQ(linesWith(err, "CvBlockValuePool::PoolImp::~PoolImp").size(), 15u);
    EXPECT_EQ(linesWith(err, "Allocated: 512  Freed: 500").size(), 1u);
    EXPECT_EQ(linesWith(err, "Allocated: 0  Freed: 0").size(), 14u);
    held.clear();

    tvtest::captureStderr();
    CvBlockValuePool(new Factory, 4);
    EXPECT_EQ(tvtest::capturedStderr(), "");
}

TEST_F(Pools, ThreadedPoolRefusesWhatCannotWork) {
    BlockPools factory(512);
    for (int count : {0, -3}) {
        try {
            CvThreadedValuePool pool(&factory, count);
            ADD_FAILURE() << count;
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(),
                         "CvThreadedValuePool: a threaded pool needs at least one sub-pool");
        }
    }
    EXPECT_THROW(CvThreadedValuePool(nullptr, 2), CvException);
    NoPools none;
    EXPECT_THROW(CvThreadedValuePool(&none, 2), CvException);

    CvThreadedValuePool pool(&factory, 3);
    EXPECT_EQ(factory.created, 3);
    CvValueBody* body = pool.allocate(INT);
    try {
        pool.free(body);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(),
                     "Internal Errror: CvThreadedValuePool::free() should never be called!!");
    }
    CvValue home(body);  // the body goes back to its sub-pool
}

TEST_F(Pools, SubPoolChoice) {
    const int cases[][3] = {{1, 11, 1}, {12, 11, 1}, {3, 8, 3}, {11, 8, 3},
                            {0, 1, 0},  {7, 1, 0},   {5, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CvThreadedValuePool::subPoolIndex(static_cast<unsigned long>(c[0]), c[1]), c[2]);

    std::set<unsigned long> ids{CvThreadedValuePool::threadId()};
    EXPECT_EQ(CvThreadedValuePool::threadId(), *ids.begin());
    std::vector<std::thread> threads;
    std::mutex m;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            const unsigned long id = CvThreadedValuePool::threadId();
            std::lock_guard<std::mutex> g(m);
            ids.insert(id);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ids.size(), 5u);
}

TEST_F(Pools, ThreadsAllocateAndReleaseAcrossSubPools) {
    BlockPools factory(64);
    CvThreadedValuePool pool(&factory, 4);
    constexpr int kThreads = 8, kRounds = 2000;
    // Each thread allocates; the values are released by the next thread.
    std::vector<std::vector<CvValue>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) made[t].push_back(take(pool, DOUBLE, t));
        });
    for (auto& t : threads) t.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<CvValue> mine = std::move(made[(t + 1) % kThreads]);
            for (CvValue& v : mine) {
                EXPECT_EQ(v.getDouble(), (t + 1) % kThreads);
                CvValue copy = v;
                v = CvValue();
            }
        });
    for (auto& t : threads) t.join();

    int allocated = 0, available = 0;
    for (int i = 0; i < pool.count(); ++i) {
        auto* sub = static_cast<CvBlockValuePool*>(pool.subPool(i));
        allocated += sub->allocated(DOUBLE);
        available += sub->available(DOUBLE);
    }
    EXPECT_EQ(allocated, available);  // every body is back in the sub-pool that made it
    EXPECT_GE(allocated, kThreads * kRounds);
}
