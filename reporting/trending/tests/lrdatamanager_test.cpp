// The trending cache's series: duplicates kept, lookups by key, ownership.
#include "trending/lrdatamanager.h"

#include <gtest/gtest.h>

#include "testing/capture.h"
#include "tracelog/trace.h"

TEST(LRDataManager, SeriesLookups) {
    LRDataManager cache(nullptr, nullptr, LRData::InMemory);
    EXPECT_EQ(nullptr, cache.getLRData(nullptr));
    EXPECT_EQ(0u, cache.lrDataCache().entries());

    LRDataKey k7("K", 7), k8("K", 8), other("L", 7);
    auto* a = new LRData(k7, 1.0, 2.0, 3);
    auto* b = new LRData(k7, 4.0, 5.0, 6);
    cache.insertLRData(a);
    cache.insertLRData(b);
    cache.insertLRData(new LRData(other));
    EXPECT_EQ(3u, cache.lrDataCache().entries());  // equal keys are both kept

    LRDataKey probe("K", 7);
    LRData* found = cache.getLRData(&probe);
    ASSERT_NE(nullptr, found);
    EXPECT_TRUE(found == a || found == b);
    EXPECT_EQ(nullptr, cache.getLRData(&k8));
    LRDataKey missing("KK", 7);
    EXPECT_EQ(nullptr, cache.getLRData(&missing));
    cache.dumpCache();
    // Every item is deleted with the cache (the sanitizer's leak check holds it).
}

TEST(LRDataManager, TracedLinesOnlyUnderTheDevelopmentSwitch) {
    // Lines go to standard error without a log user; the switch decides.
    __envCVDevelopment.putEnv("1");
    tvtest::captureStderr();
    {
        LRDataManager cache(nullptr, nullptr, LRData::RawToDatabase);
        EXPECT_EQ(LRData::RawToDatabase, cache.calculator());
        cache.getLRData(nullptr);
    }
    std::string on = tvtest::capturedStderr();
    __envCVDevelopment.putEnv("0");
    tvtest::captureStderr();
    {
        LRDataManager cache(nullptr, nullptr, LRData::InMemory);
        cache.getLRData(nullptr);
    }
    std::string off = tvtest::capturedStderr();
    EXPECT_NE(std::string::npos, on.find("Created LRDataManager"));
    EXPECT_NE(std::string::npos, on.find("NULL datakey"));
    EXPECT_NE(std::string::npos, on.find("Destroyed LRDataManager"));
    EXPECT_EQ(std::string::npos, off.find("LRDataManager"));
}

TEST(LRDataManager, LimitWithoutConnectionIsAClearError) {
    LRDataManager cache(nullptr, nullptr, LRData::InMemory);
    RWEString e("E"), k("K"), l("L");
    LRLimitItemKey key(e, k, l, 0);
    EXPECT_ANY_THROW(cache.getLRLimitItem(&key));
    EXPECT_ANY_THROW(cache.getLRLimitItem(nullptr));
}
