// Cached results and the result cache: claims, folding, eviction, compression, and many
// threads on one cache.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hubcore/cachedata.h"
#include "hubcore/datacache.h"
#include "hubtest.h"
#include "kit/exceptions.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/socket.h"
#include "sockipc/socketstream.h"
#include <sstream>
#include <memory>

namespace {

CacheData complete(DataCache& cache, const std::string& id, const std::string& text,
                   unsigned long completed, unsigned long validUntil = 0) {
    CacheData d = cache.newData(id, 0, RWTime(0UL));
    d.append(text);
    d.completedAt(RWTime(completed));
    if (validUntil) d.validUntil(RWTime(validUntil));
    d.status(CacheData::Complete);
    return d;
}

std::vector<std::string> ids(const DataCache& cache) {
    std::vector<std::string> out;
    RWTPtrOrderedVector<CacheData> items = cache.getItems();
    for (size_t i = 0; i < items.entries(); ++i) {
        out.push_back(items[i]->id().str());
        delete items[i];
    }
    return out;
}

TEST(CacheData, TwoThreadsAskingForOneIdShareOneBodyAndExactlyOneClaimsTheRun) {
    DataCache cache;
    std::atomic<int> claims{0};
    CacheData seen[2];
    std::thread a([&] {
        seen[0] = cache.getData("q1", 0, RWTime(0UL));
        claims += seen[0].status(CacheData::Executing);
    });
    std::thread b([&] {
        seen[1] = cache.getData("q1", 0, RWTime(0UL));
        claims += seen[1].status(CacheData::Executing);
    });
    a.join();
    b.join();
    EXPECT_EQ(claims.load(), 1);
    EXPECT_EQ(&seen[0].cacheDataImp(), &seen[1].cacheDataImp());
    EXPECT_EQ(cache.getNumberOfEntries(), 1);
}

TEST(CacheData, StatusOnlyRisesAndWakesWaiters) {
    CacheData d("x", CacheData::New, 0, nullptr);
    EXPECT_EQ(d.status(CacheData::Executing), 1);
    EXPECT_EQ(d.status(CacheData::Executing), 0);
    EXPECT_EQ(d.status(CacheData::New), 0);
    EXPECT_EQ(d.status(), CacheData::Executing);
    std::thread waiter([d] { d.returnWhenComplete(); });
    d.status(CacheData::Error);
    waiter.join();
    EXPECT_EQ(d.status(), CacheData::Error);
}

TEST(CacheData, EmptyHandleAnswersNeutrallyOrThrowsInvalidPointer) {
    CacheData empty;
    EXPECT_EQ(empty.status(), CacheData::Error);
    EXPECT_EQ(empty.completedAt().seconds(), 0u);
    EXPECT_EQ(empty.validUntil().seconds(), 0u);
    empty.returnWhenComplete();
    try {
        empty.append("x");
        FAIL();
    } catch (const RWTHRInvalidPointer& e) {
        EXPECT_STREQ(e.why(), "Invalid pointer");
    }
    EXPECT_EQ(empty.generateDescriptionEntry(), nullptr);
    EXPECT_TRUE(CacheData() == empty);
    EXPECT_FALSE(empty == CacheData("x", 1, 0, nullptr));
}

TEST(CacheData, CompletedAtSetsValidUntilOnlyWhenUnset) {
    CacheData d("x", CacheData::New, 0, nullptr);
    d.completedAt(RWTime(100UL));
    EXPECT_EQ(d.validUntil().seconds(), 100u);
    d.completedAt(RWTime(200UL));
    EXPECT_EQ(d.completedAt().seconds(), 200u);
    EXPECT_EQ(d.validUntil().seconds(), 100u);
}

TEST(CacheData, CompressKeepsThePackedFormOnlyWhenItPays) {
    tvtest::CaptureStderr trace;
    hubtest::CurrentParameters parameters("(Trace (STRING DataCache 1))");
    CacheData text("t", CacheData::Executing, 0, nullptr);
    std::string object;
    for (int i = 0; i < 5000; ++i) object += "<OBJECT>abc</OBJECT>";
    text.append(object.substr(0, 50000));
    text.append(object.substr(50000));
    EXPECT_EQ(text.compress(4000, 0.5f, 3), 1);
    EXPECT_TRUE(text.isCompressed());
    EXPECT_LT(text.size(), 10000u);
    RWEString back = "prefix:";
    text.writeToString(back);
    EXPECT_EQ(back.str(), "prefix:" + object);
    EXPECT_EQ(text.compress(4000, 0.5f, 3), 0);  // already compressed

    std::mt19937 random(7);
    std::string noise(5000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    CacheData data("r", CacheData::Executing, 0, nullptr);
    data.append(noise);
    EXPECT_EQ(data.compress(4000, 0.5f, 3), 0);
    EXPECT_FALSE(data.isCompressed());
    RWTPtrOrderedVector<RWEString> pieces;
    int compressed = -1;
    data.cacheDataImp().getDataCopy(pieces, compressed);
    ASSERT_EQ(pieces.entries(), 1u);
    EXPECT_EQ(pieces[0]->str(), noise);
    EXPECT_EQ(compressed, 0);
    delete pieces[0];
    EXPECT_NE(trace.text().find("won't compress sufficiently"), std::string::npos);
    hubtest::CurrentParameters off("(Trace (STRING DataCache 0))");

    // At the size threshold: not tried.
    CacheData small("s", CacheData::Executing, 0, nullptr);
    small.append(std::string(4000, 'a'));
    EXPECT_EQ(small.compress(4000, 0.5f, 3), 0);
}

TEST(CacheData, WritersGiveThePlainTextOfACompressedItem) {
    CacheData d("w", CacheData::Executing, 0, nullptr);
    const std::string piece(6000, 'z');
    d.append(piece);
    d.append("");
    d.append("tail");
    ASSERT_EQ(d.compress(100, 0.5f, 3), 1);
    tvtest::Pair pair;
    {
        ServerSocketStream stream(pair.near, nullptr, 0);
        stream << d;
    }
    std::string received;
    while (received.size() < piece.size() + 4) {
        const std::string more = pair.received();
        if (more.empty()) break;
        received += more;
    }
    EXPECT_EQ(received, piece + "tail");
    std::ostringstream os;
    os << d;
    EXPECT_EQ(os.str(), piece + "tail");
}

TEST(CacheData, DescriptionEntriesFollowTheStatus) {
    CacheData d("desc", CacheData::New, 1, nullptr);
    std::unique_ptr<FormFileEntry> pending(d.generateDescriptionEntry());
    ASSERT_EQ(pending->numberOfNodes(), 3);
    EXPECT_EQ(pending->entry(2)->string(0), "Pending");
    d.status(CacheData::Complete);
    std::unique_ptr<FormFileEntry> done(d.generateDescriptionEntry());
    EXPECT_EQ(done->entry(2)->string(0), "Complete");
    EXPECT_NE(done->namedentry("Locked in cache", 0), nullptr);
    d.status(CacheData::Error);
    std::unique_ptr<FormFileEntry> failed(d.generateDescriptionEntry());
    EXPECT_EQ(failed->entry(2)->string(0), "Error");
}

TEST(CacheData, DataEqualIgnoresOnlyTheCompletionStamp) {
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"(RESPONSE (COMPLETED \"2004/03/07 13:05:00\") x)", "(RESPONSE (COMPLETED \"2004/03/07 13:06:00\") x)", true},
        {"(RESPONSE (COMPLETED \"2004/03/07 13:05:00\") x)", "(RESPONSE (COMPLETED \"2004/03/07 13:05:00\") y)", false},
        // Different before the stamp: not equal.
        {"(RESPONSA (COMPLETED \"2004/03/07 13:05:00\") x)", "(RESPONSE (COMPLETED \"2004/03/07 13:06:00\") x)", false},
        {"abc", "abc", true},
        {"abc", "abd", false},
    };
    for (const auto& c : cases) {
        CacheData a("a", CacheData::Complete, 0, nullptr), b("b", CacheData::Complete, 0, nullptr);
        a.append(c.a);
        b.append(c.b);
        EXPECT_EQ(a.dataEqual(b), c.equal) << c.a << " / " << c.b;
    }
    CacheData one("a", 4, 0, nullptr), two("b", 4, 0, nullptr);
    EXPECT_TRUE(one.dataEqual(two));  // no pieces on either side
    two.append("x");
    EXPECT_FALSE(one.dataEqual(two));
}

TEST(DataCache, TouchFoldsEqualResultsOntoTheEarliestAndKeepsTheLaterWhenTheTextDiffers) {
    DataCache cache;
    complete(cache, "other", "o", 50);
    complete(cache, "q", "(RESPONSE (COMPLETED \"2004/03/07 13:05:00\") x)", 100, 200);
    complete(cache, "q", "(RESPONSE (COMPLETED \"2004/03/07 13:06:00\") x)", 160, 300);
    complete(cache, "last", "l", 60);
    CacheData kept = cache.touch("q");
    ASSERT_TRUE(kept.isValid());
    EXPECT_EQ(kept.completedAt().seconds(), 100u);
    EXPECT_EQ(kept.validUntil().seconds(), 300u);
    EXPECT_EQ(ids(cache), (std::vector<std::string>{"other", "last", "q"}));

    DataCache changed;
    complete(changed, "q", "(RESPONSA (COMPLETED \"2004/03/07 13:05:00\") x)", 100, 200);
    complete(changed, "q", "(RESPONSE (COMPLETED \"2004/03/07 13:06:00\") x)", 160, 300);
    kept = changed.touch("q");
    EXPECT_EQ(kept.completedAt().seconds(), 160u);
    RWEString text;
    kept.writeToString(text);
    EXPECT_EQ(text.str(), "(RESPONSE (COMPLETED \"2004/03/07 13:06:00\") x)");
    EXPECT_EQ(changed.getNumberOfEntries(), 1);

    EXPECT_FALSE(changed.touch("none").isValid());
}

// A re-run completed after the cached run, in the same second and valid until the same
// second, with other text: the re-run is kept, not the older item, whichever of the two
// was made first.
TEST(DataCache, TouchKeepsTheLaterCompletedOfEquallyValidResults) {
    for (const bool rerunMadeFirst : {false, true}) {
        DataCache cache;
        CacheData rerun, cached;
        if (rerunMadeFirst) rerun = cache.newData("q", 0, RWTime(0UL));
        cached = complete(cache, "q", "(RESPONSE (COMPLETED \"2004/03/07 13:05:00\") run 1)", 100, 300);
        if (!rerunMadeFirst) rerun = cache.newData("q", 0, RWTime(0UL));
        rerun.append("(RESPONSE (COMPLETED \"2004/03/07 13:05:00\") run 2)");
        rerun.completedAt(RWTime(100UL));
        rerun.validUntil(RWTime(300UL));
        rerun.status(CacheData::Complete);
        CacheData kept = cache.touch("q");
        ASSERT_TRUE(kept.isValid());
        RWEString text;
        kept.writeToString(text);
        EXPECT_EQ(text.str(), "(RESPONSE (COMPLETED \"2004/03/07 13:05:00\") run 2)") << rerunMadeFirst;
        EXPECT_EQ(cache.getNumberOfEntries(), 1);
    }
}

// Limit 10000 with A, B and C (locked) of 4000 bytes and a locked Error item: the error
// goes whatever its flag, then B, the newest unlocked item; the cache stays at 8000.
TEST(DataCache, TidyDropsErrorsAndEvictsNewestFirstSkippingLockedItems) {
    hubtest::CurrentParameters parameters("(Cache (STRING Size 10000))");
    DataCache cache;
    EXPECT_EQ(cache.getMaximumSize(), 10000u);
    for (const char* id : {"A", "B"}) complete(cache, id, std::string(4000, 'x'), 10);
    CacheData c = cache.newData("C", 1, RWTime(0UL));
    c.append(std::string(4000, 'x'));
    c.status(CacheData::Complete);
    CacheData err = cache.newData("E", 1, RWTime(0UL));
    err.append(std::string(10, 'x'));
    err.status(CacheData::Error);
    {
        RWMutexLock::LockGuard guard(cache.lock());
        cache.tidyCache();
        EXPECT_EQ(cache.size(), 8000u);
    }
    EXPECT_EQ(ids(cache), (std::vector<std::string>{"A", "C"}));
    // Only locked items left above the limit: the cache stays above it.
    cache.sizeLimit(1000);
    CacheData d = cache.newData("D", 1, RWTime(0UL));
    d.append(std::string(4000, 'x'));
    d.status(CacheData::Complete);
    cache.touch("none");
    EXPECT_EQ(ids(cache), (std::vector<std::string>{"C", "D"}));
}

TEST(DataCache, GetDataRejectsTooOldItemsAndHandsOutPendingOnes) {
    DataCache cache;
    complete(cache, "q", "old", 10, 100);
    EXPECT_EQ(cache.getData("q", 0, RWTime(0UL)).status(), CacheData::Complete);
    EXPECT_EQ(cache.getData("q", 0, RWTime(100UL)).status(), CacheData::Complete);
    CacheData fresh = cache.getData("q", 0, RWTime(101UL));
    EXPECT_EQ(fresh.status(), CacheData::New);
    EXPECT_EQ(cache.getNumberOfEntries(), 2);
    EXPECT_EQ(&cache.getData("q", 0, RWTime(101UL)).cacheDataImp(), &fresh.cacheDataImp());
}

TEST(DataCache, SettingsFollowTheirRules) {
    const struct {
        std::string values;
        uint64_t size;
        int level;
        bool warned;
    } cases[] = {
        {"(Cache (STRING Size 0) (STRING CompressLevel 0))", 10240000, 3, false},
        {"(Cache (STRING Size -5) (STRING CompressLevel 10))", 10240000, 3, false},
        {"(STRING CacheSize 777) (Cache (STRING CompressLevel 7))", 777, 7, true},
    };
    for (const auto& c : cases) {
        hubtest::CurrentParameters parameters(c.values);
        tvtest::CaptureStdout out;
        DataCache cache;
        EXPECT_EQ(cache.getMaximumSize(), c.size) << c.values;
        EXPECT_EQ(cache.compressLevel(), c.level) << c.values;
        EXPECT_EQ(out.text().find(DataCache::HIGH_COMPRESSION) != std::string::npos, c.warned)
            << c.values;
    }
}

TEST(DataCache, DescriptionOfAnEmptyCache) {
    DataCache cache;
    std::unique_ptr<FormFileEntry> e(cache.generateDescriptionEntry());
    ASSERT_EQ(e->numberOfNodes(), 3);
    EXPECT_EQ(e->entry(0)->name(), "Maximum Size");
    EXPECT_EQ(e->entry(1)->string(0), "0");
    EXPECT_EQ(e->entry(2)->string(0), "0");
}

// Sixteen threads change one cache while another walks its items: every waiter wakes and
// the final size is the sum of the items left.
TEST(DataCache, ManyThreadsOnOneCache) {
    hubtest::CurrentParameters parameters("(Cache (STRING Size 200000))");
    DataCache cache;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&cache, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 400; ++i) {
                std::string id(1, 'q');
                id += std::to_string(random() % 20);
                CacheData d;
                switch (random() % 5) {
                    case 0:
                        d = cache.newData(id, static_cast<int>(random() % 2), RWTime(0UL));
                        break;
                    default:
                        d = cache.getData(id, 0, RWTime(0UL));
                }
                if (d.status(CacheData::Executing)) {
                    d.append(std::string(1000 + random() % 3000, 'a'));
                    d.append(std::string(1000, 'b'));
                    cache.compress(d);
                    d.completedAt(RWTime(1000UL + static_cast<unsigned long>(i)));
                    if (random() % 7 == 0) {
                        d.status(CacheData::Error);
                        cache.remove(d);
                    } else {
                        d.status(CacheData::Complete);
                        cache.touch(id);
                    }
                } else {
                    d.returnWhenComplete();
                }
            }
        });
    }
    std::thread walker([&] {
        while (!stop) {
            RWTPtrOrderedVector<CacheData> items = cache.getItems();
            for (size_t i = 0; i < items.entries(); ++i) {
                (void)items[i]->size();
                delete items[i];
            }
            (void)cache.getCurrentSize();
        }
    });
    for (auto& t : threads) t.join();
    stop = true;
    walker.join();
    RWTPtrOrderedVector<CacheData> items = cache.getItems();
    uint64_t sum = 0;
    for (size_t i = 0; i < items.entries(); ++i) {
        sum += items[i]->size();
        delete items[i];
    }
    EXPECT_EQ(cache.getCurrentSize(), sum);
}

}  // namespace
