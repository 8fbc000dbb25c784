#include "sysutil/olist.h"
#include "testing/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Items are the addresses of these strings.
class OlistTest : public ::testing::Test {
  protected:
    std::string a = "a", b = "b", c = "c", d = "d", x = "x";

    void fill(Olist& l, std::initializer_list<std::string*> items) {
        for (auto* s : items) l.append(s);
    }
    // The live items, in order.
    static std::string items(const Olist& l) {
        std::string out;
        for (Olink* k = l.head(); k; k = Olist::liveAfter(k))
            out += *static_cast<std::string*>(k->item);
        return out;
    }
    static std::string walk(Olist_iterator& it, int steps) {
        std::string out;
        for (int i = 0; i < steps; ++i) {
            auto* s = static_cast<std::string*>(it());
            out += s ? *s : std::string("-");
        }
        return out;
    }
};

TEST_F(OlistTest, RemovalDuringAWalkIsDeferredUntilTheIteratorGoes) {
    Olist l;
    fill(l, {&a, &b, &c, &d});
    std::string seen;
    {
        Olist_iterator it(&l);
        while (auto* s = static_cast<std::string*>(it())) {
            seen += *s;
            if (s == &b) {
                l.remove(&b);  // the current item
                l.remove(&d);  // one further on
                l.remove(&b);  // a second time: nothing left to remove
            }
        }
        EXPECT_EQ(l.count(), 2);
        EXPECT_EQ(items(l), "ac");
        // The removed links are still in place, marked.
        ASSERT_NE(l.head()->next, nullptr);
        EXPECT_EQ(l.head()->next->deleted, 1);
        EXPECT_EQ(l.head()->next->item, nullptr);
    }
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(l.itercount(), 0);
    // Purged with the last iterator.
    EXPECT_EQ(l.head()->next, l.tail());
    EXPECT_EQ(l.tail()->next, nullptr);
}

TEST_F(OlistTest, RemoveAllDuringAWalk) {
    Olist l;
    fill(l, {&a, &b, &c});
    Olist_iterator it(&l);
    EXPECT_EQ(it(), &a);
    l.removeall(0);
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.head(), nullptr);
    EXPECT_EQ(l.tail(), nullptr);
    EXPECT_EQ(it(), nullptr);
    it.restart(nullptr);  // unregisters: the links are freed
    EXPECT_EQ(l.itercount(), 0);
    l.append(&x);
    EXPECT_EQ(items(l), "x");
    EXPECT_EQ(l.head()->prev, nullptr);
}

TEST_F(OlistTest, WalksSeeAppendsAheadButNotBehind) {
    Olist l;
    fill(l, {&a, &b});
    Olist_iterator it(&l);
    EXPECT_EQ(it(), &a);
    l.append(&c);
    l.insert(&x);  // behind the walk
    EXPECT_EQ(walk(it, 3), "bc-");
    l.append(&d);  // after the end
    EXPECT_EQ(it(), nullptr);
}

TEST_F(OlistTest, DirectionAndWrap) {
    Olist l;
    fill(l, {&a, &b, &c});
    Olist_iterator back(&l, 0, OLIST_BACKWARD);
    EXPECT_EQ(walk(back, 4), "cba-");
    Olist two;
    fill(two, {&a, &b});
    Olist_iterator wrapping(&two, 1);
    EXPECT_EQ(walk(wrapping, 5), "ababa");
    Olist_iterator plain(&two);
    EXPECT_EQ(walk(plain, 4), "ab--");
    plain.restart(&l, OLIST_BACKWARD);
    EXPECT_EQ(walk(plain, 2), "cb");
    EXPECT_EQ(two.itercount(), 1);
    Olist empty;
    Olist_iterator none(&empty, 1);
    EXPECT_EQ(none(), nullptr);
}

TEST_F(OlistTest, InsertAtPositions) {
    struct Case {
        int pos;
        const char* after;
        bool inserted;
    } cases[] = {{5, "abc", false}, {3, "abcx", true}, {-1, "abcx", true},
                 {1, "axbc", true}, {0, "xabc", true}, {2, "abxc", true}};
    for (const auto& k : cases) {
        Olist l;
        fill(l, {&a, &b, &c});
        EXPECT_EQ(l.insert(&x, k.pos) != nullptr, k.inserted) << k.pos;
        EXPECT_EQ(items(l), k.after) << k.pos;
    }
    // Positions count live items only.
    Olist l;
    fill(l, {&a, &b, &c});
    Olist_iterator it(&l);
    l.remove(&a);
    l.insert(&x, 1);
    EXPECT_EQ(items(l), "bxc");
    Olink* before = l.insert(&d, l.tail());
    EXPECT_EQ(items(l), "bxdc");
    l.insert(&a, before);
    EXPECT_EQ(items(l), "bxadc");
}

TEST_F(OlistTest, RemovalOrderHeadThenTailThenInterior) {
    std::string p = "p", q = "q", r = "r";
    Olist l;
    fill(l, {&p, &q, &p, &r, &p});
    l.remove(&p);
    EXPECT_EQ(items(l), "qprp");
    l.remove(&p);
    EXPECT_EQ(items(l), "qpr");
    l.remove(&p);
    EXPECT_EQ(items(l), "qr");
    l.remove(&p);
    l.remove(nullptr);
    EXPECT_EQ(items(l), "qr");
    EXPECT_EQ(l.indexof(&r), 1);
    EXPECT_EQ(l.indexof(&p), -1);
    EXPECT_EQ(l.inlist(&q), 1);
    EXPECT_EQ(l[-1], nullptr);
    EXPECT_EQ(l[2], nullptr);
    EXPECT_EQ(l[1], &r);
}

int greaterString(void* x, void* y) {
    EXPECT_NE(x, nullptr);
    EXPECT_NE(y, nullptr);
    if (!x || !y) return 0;
    return *static_cast<std::string*>(x) > *static_cast<std::string*>(y);
}

int neverCalled(void*, void*) {
    ADD_FAILURE() << "comparison called";
    return 0;
}

TEST_F(OlistTest, Sort) {
    std::vector<std::string> words = {"pear", "apple", "fig",   "kiwi",
                                      "date", "lime",  "apple", "cherry"};
    Olist l;
    for (auto& w : words) l.append(&w);
    l.sort(greaterString);
    std::string out;
    for (int i = 0; i < l.count(); ++i) out += *static_cast<std::string*>(l[i]) + " ";
    EXPECT_EQ(out, "apple apple cherry date fig kiwi lime pear ");

    Olist one;
    one.append(&a);
    one.sort(neverCalled);
    Olist none;
    none.sort(neverCalled);

    // With removals pending, only the live items are compared and reordered.
    Olist pending;
    fill(pending, {&d, &a, &c, &b});
    Olist_iterator it(&pending);
    pending.remove(&a);
    pending.remove(&d);
    pending.sort(greaterString);
    EXPECT_EQ(items(pending), "bc");
}

TEST_F(OlistTest, CopyAssignAndAppend) {
    Olist l;
    fill(l, {&a, &b});
    Olist copy(l);
    EXPECT_EQ(items(copy), "ab");
    EXPECT_EQ(copy[0], &a);  // the items are shared
    Olist other;
    fill(other, {&x});
    other = l;
    EXPECT_EQ(items(other), "ab");
    auto& self = l;
    l = self;
    EXPECT_EQ(items(l), "ab");
    l += self;  // one copy of the items, and the call ends
    EXPECT_EQ(items(l), "abab");
    l += other;
    EXPECT_EQ(items(l), "ababab");
    EXPECT_EQ(l.count(), 6);
}

TEST_F(OlistTest, ListDestroyedWithALiveIterator) {
    auto l = std::make_unique<Olist>();
    fill(*l, {&a, &b});
    Olist_iterator it(l.get());
    EXPECT_EQ(it(), &a);
    l->remove(&a);
    tvtest::captureStdout();
    l.reset();
    EXPECT_EQ(tvtest::capturedStdout(), "\nOlist::~Olist() WARNING: _itercount is 1\n");
    // The iterator no longer refers to the list: its walk has ended.
    EXPECT_EQ(it.list(), nullptr);
    tvtest::captureStdout();
    EXPECT_EQ(it(), nullptr);
    EXPECT_EQ(tvtest::capturedStdout(), "Olist_iterator::operator() : NO LIST!");
    Olist fresh;
    fill(fresh, {&c});
    it.restart(&fresh);
    EXPECT_EQ(it(), &c);
    it.restart(nullptr);
}

TEST_F(OlistTest, ForcedRemoveAllAndPurgeKeepIteratorsSafe) {
    Olist l;
    fill(l, {&a, &b, &c});
    Olist_iterator it(&l);
    EXPECT_EQ(it(), &a);
    l.removeall(1);
    EXPECT_EQ(it(), nullptr);
    EXPECT_EQ(l.count(), 0);

    fill(l, {&a, &b, &c, &d});
    Olist_iterator walker(&l);
    EXPECT_EQ(walker(), &a);
    EXPECT_EQ(walker(), &b);
    l.remove(&b);
    l.removeallpendingdelete();  // while the walker stands on the removed link
    EXPECT_EQ(walk(walker, 3), "cd-");
}

TEST_F(OlistTest, CallersWalkingLinksThemselves) {
    Olist l;
    fill(l, {&a, &b});
    l.newiterator();
    l.remove(&a);
    EXPECT_EQ(l.head()->item, &b);
    Olink* first = l.head()->prev;
    ASSERT_NE(first, nullptr);  // pending while counted
    l.deleteiterator();
    EXPECT_EQ(l.head()->prev, nullptr);
}

TEST(Intolist, OwnsItsValues) {
    Intolist l;
    for (int v : {4, 8, 15}) l.append(new int(v));
    EXPECT_EQ(l[0], 4);
    EXPECT_EQ(l[2], 15);
    EXPECT_EQ(l.inlist(8), 1);
    EXPECT_EQ(l.inlist(16), 0);
    for (int i : {3, -1}) {
        tvtest::captureStderr();
        EXPECT_EQ(l[i], -1);
        EXPECT_EQ(tvtest::capturedStderr(),
                  "Intolist::operator[](" + std::to_string(i) + ") : index out of bounds\n");
    }
    l.clear();
    EXPECT_EQ(l.count(), 0);
    l.append(new int(23));  // freed by the destructor
}

}  // namespace
