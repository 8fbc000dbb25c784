// The result package (objects by key with Key and TSTAMP set) and the sorting of pooled
// object values; workers filling columns while keys keep arriving.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aggcore/agpackage.h"
#include "gwmodel/gateway.h"
#include "kitext/quicksort.h"
#include "testing/thrown.h"

namespace {

class ResultPackage : public ::testing::Test {
  protected:
    void SetUp() override {
        package.addAttributeColumn("Key", STRING);
        package.addAttributeColumn("TSTAMP", TIME);
    }
    std::string keyOf(CvObjectBody* o) {
        return CvValue(package.keyColumn()->value(o->rowRef())).getString().data();
    }

    CvGateway gateway;
    RWTime t{RWTime(1700000000)};
    CvAgPackage package{"Out", &gateway, t};
};

TEST_F(ResultPackage, OneObjectPerKeyWithKeyAndTimeStamp) {
    CvAgPackage::MapEntry* a = package.findObject("A");
    EXPECT_EQ(package.findObject("A"), a);
    EXPECT_EQ(package.objects().entries(), 1);
    EXPECT_EQ(keyOf(a->object()), "A");
    EXPECT_EQ(CvValue(package.timeStampColumn()->value(a->object()->rowRef())).getTime(), t);
    CvAgPackage::MapEntry* lower = package.findObject("a");
    EXPECT_NE(lower, a);
    EXPECT_NE(lower->object(), a->object());
    EXPECT_EQ(keyOf(lower->object()), "a");
    EXPECT_EQ(package.objects().entries(), 2);
}

TEST(ResultPackageColumns, OnlyExactNamesAreKeyAndTimeStamp) {
    CvGateway gateway;
    RWTime t(1700000000);
    CvAgPackage p("Out", &gateway, t);
    p.addAttributeColumn("key", STRING);
    p.addAttributeColumn("tstamp", TIME);
    EXPECT_EQ(p.keyColumn(), nullptr);
    EXPECT_EQ(p.timeStampColumn(), nullptr);
    // Without them no object is made.
    EXPECT_NE(tvtest::messageOf([&] { p.findObject("A"); }), "(no exception)");
    EXPECT_EQ(p.objects().entries(), 0);
    CvColumn* key = p.addAttributeColumn("Key", STRING);
    EXPECT_EQ(p.keyColumn(), key);
}

TEST(ObjectValues, SortByKeyBytesThenColumnIdentity) {
    CvGateway gateway;
    RWTime t(1700000000);
    CvAgPackage p("Out", &gateway, t);
    CvColumn* c[2] = {p.addAttributeColumn("c1", INT), p.addAttributeColumn("c2", INT)};
    if (std::less<CvColumn*>()(c[1], c[0])) std::swap(c[0], c[1]);  // c[0] the lower identity
    CvValue v;
    RWEString keys[] = {"B", "A", "A", "AB"};
    CvColumn* columns[] = {c[0], c[1], c[0], c[0]};
    CvAgObjectValue values[4];
    RWCollectable* items[4];
    for (int i = 0; i < 4; ++i) {
        values[i].init(columns[i], keys[i], v);
        items[i] = &values[i];
    }
    RWEQuickSort::sortByFunction(items, 4, CvAgObjectValue::sortFunction);
    std::vector<std::pair<std::string, CvColumn*>> order;
    for (auto* item : items) {
        auto* ov = static_cast<CvAgObjectValue*>(item);
        order.emplace_back(ov->key().data(), ov->column());
    }
    EXPECT_EQ(order, (std::vector<std::pair<std::string, CvColumn*>>{
                         {"A", c[0]}, {"A", c[1]}, {"AB", c[0]}, {"B", c[0]}}));
}

TEST(ObjectValues, InitFormsAndValueReferences) {
    CvGateway gateway;
    RWTime t(1700000000);
    CvAgPackage p("Out", &gateway, t);
    p.addAttributeColumn("Key", STRING);
    p.addAttributeColumn("TSTAMP", TIME);
    CvColumn* col = p.addAttributeColumn("n", INT);
    CvObjectBody* o = p.findObject("K")->object();
    CvValue one(new CvExpStringAttr("one"));
    CvAgObjectValue ov;
    EXPECT_EQ(ov.object(), nullptr);
    EXPECT_EQ(ov.column(), nullptr);
    RWEString key("K");
    ov.init(col, key, one);
    EXPECT_EQ(ov.value().body(), one.body());
    EXPECT_EQ(one.body()->references(), 2);
    ov.init(col, key, one);  // the same handle: no further reference
    EXPECT_EQ(one.body()->references(), 2);
    ov.init(o, one);
    EXPECT_EQ(ov.object(), o);
    EXPECT_EQ(ov.column(), nullptr);
    EXPECT_EQ(std::string(ov.key().data()), "K");
    CvValue two(new CvExpStringAttr("two"));
    ov.init(o, col, two);
    EXPECT_EQ(ov.column(), col);
    EXPECT_EQ(one.body()->references(), 1);
}

// Short segments, so that new keys open many segments while the workers run.
class ShortSegments : public CvAgPackage {
  public:
    using CvAgPackage::CvAgPackage;
    int segmentLength() override { return 16; }
};

// Eight workers each fill their own column of the objects of keys that keep arriving while
// a ninth makes new keys (and with them new segments); every cell ends as written.
TEST(ResultPackageThreads, WorkersFillColumnsWhileKeysArrive) {
    CvGateway gateway;
    RWTime t(1700000000);
    ShortSegments p("Out", &gateway, t);
    p.addAttributeColumn("Key", STRING);
    p.addAttributeColumn("TSTAMP", TIME);
    constexpr int workers = 8;
    constexpr int keys = 5000;  // over 300 segments
    std::vector<CvColumn*> columns;
    for (int w = 0; w < workers; ++w)
        columns.push_back(p.addAttributeColumn("c" + RWEString(w), INT));
    std::atomic<int> made{0};
    std::atomic<int> misread{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int k = 0; k < keys; ++k) {
            p.findObject("k" + RWEString(k));
            made.store(k + 1, std::memory_order_release);
        }
    });
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            int done = 0;
            while (done < keys) {
                const int upTo = made.load(std::memory_order_acquire);
                for (; done < upTo; ++done) {
                    CvObjectBody* o = p.findObject("k" + RWEString(done))->object();
                    CvDataSegment* s = columns[static_cast<size_t>(w)]->segment(o->rowRef().segment);
                    s->setInt(o->rowRef().row, done * workers + w);
                    // Read back a cell of an older row while segments may be added.
                    CvObjectBody* first = p.findObject("k0")->object();
                    CvValue back(columns[static_cast<size_t>(w)]->value(first->rowRef()));
                    if (back.getInt() != w) ++misread;
                }
                std::this_thread::yield();
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(p.objects().entries(), keys);
    int wrong = 0;
    for (int k = 0; k < keys; ++k) {
        CvObjectBody* o = p.findObject("k" + RWEString(k))->object();
        for (int w = 0; w < workers; ++w)
            if (CvValue(columns[static_cast<size_t>(w)]->value(o->rowRef())).getInt() != k * workers + w)
                ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(misread.load(), 0);
    EXPECT_GT(p.numDataSegments(), 300);
}

}  // namespace
