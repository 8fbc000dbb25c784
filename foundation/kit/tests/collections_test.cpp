#include "kit/collections.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "kit/exceptions.h"
#include "kit/tcollections.h"
#include "kit/vstream.h"

namespace {

// Owns the items a test makes.
struct Items {
    std::vector<std::unique_ptr<RWCollectable>> owned;
    template <class T, class... A>
    T* make(A&&... a) {
        owned.push_back(std::make_unique<T>(std::forward<A>(a)...));
        return static_cast<T*>(owned.back().get());
    }
};

std::vector<std::string> strings(const std::vector<RWCollectable*>& v) {
    std::vector<std::string> out;
    for (auto* c : v) out.push_back(static_cast<RWCollectableString*>(c)->str());
    return out;
}

}  // namespace

TEST(RWOrdered, FindsAndRemovesByEqualityAndChecksBounds) {
    Items it;
    RWOrdered o;
    auto* a1 = it.make<RWCollectableString>("a");
    auto* b = it.make<RWCollectableString>("b");
    auto* a2 = it.make<RWCollectableString>("a");
    o.insert(a1);
    o.insert(b);
    o.insert(a2);
    RWCollectableString probe("a");
    EXPECT_EQ(o.index(&probe), 0u);
    EXPECT_EQ(o.occurrencesOf(&probe), 2u);
    EXPECT_EQ(o.remove(&probe), a1);  // the first equal item
    EXPECT_EQ(o.first(), b);
    EXPECT_EQ(o[1], a2);
    EXPECT_THROW(o[2], RWBoundsErr);
    EXPECT_THROW(o.insertAt(5, b), RWBoundsErr);
    o.insertAt(0, a1);
    EXPECT_EQ(strings(o.items()), (std::vector<std::string>{"a", "b", "a"}));

    RWOrderedIterator next(o);
    std::vector<std::string> seen;
    while (RWCollectable* c = next()) seen.push_back(static_cast<RWCollectableString*>(c)->str());
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(next(), nullptr);
}

TEST(RWOrdered, ClearAndDestroyDeletesEachDistinctItemOnce) {
    RWOrdered o;
    auto* shared = new RWCollectableInt(1);
    o.insert(shared);
    o.insert(shared);
    o.insert(new RWCollectableInt(2));
    o.clearAndDestroy();  // the sanitizers catch a double delete or a leak
    EXPECT_TRUE(o.isEmpty());
}

TEST(RWSortedVector, KeepsOrderWithEqualItemsAfterThoseAlreadyThere) {
    Items it;
    RWSortedVector v;
    auto* first3 = it.make<RWCollectableInt>(3);
    auto* second3 = it.make<RWCollectableInt>(3);
    for (RWCollectable* c : std::initializer_list<RWCollectable*>{
             it.make<RWCollectableInt>(5), first3, it.make<RWCollectableInt>(1), second3,
             it.make<RWCollectableInt>(4)})
        v.insert(c);
    std::vector<int> values;
    for (auto* c : v.items()) values.push_back(static_cast<RWCollectableInt*>(c)->value());
    EXPECT_EQ(values, (std::vector<int>{1, 3, 3, 4, 5}));
    EXPECT_EQ(v[1], first3);
    EXPECT_EQ(v[2], second3);
    RWCollectableInt three(3), two(2);
    EXPECT_EQ(v.index(&three), 1u);
    EXPECT_EQ(v.occurrencesOf(&three), 2u);
    EXPECT_EQ(v.index(&two), RW_NPOS);
    size_t pos = 0;
    EXPECT_FALSE(rwBSearch(&two, v.items().data(), v.entries(), pos));
    EXPECT_EQ(pos, 1u);
}

TEST(RWHashTable, IterationOrderIsReproducibleAcrossResize) {
    Items it;
    auto fill = [&](RWHashTable& t) {
        for (const char* s : {"cell", "sector", "carrier", "switch", "bts", "cell"})
            t.insert(it.make<RWCollectableString>(s));
    };
    RWHashTable a(7), b(7);
    fill(a);
    fill(b);
    EXPECT_EQ(a.entries(), 6u);  // duplicates allowed
    // Order: bucket = hash % buckets, chains in insertion order; a resize re-inserts in
    // the old iteration order.
    auto order = [](const std::vector<std::string>& in, unsigned buckets) {
        std::vector<std::string> out;
        for (unsigned bucket = 0; bucket < buckets; ++bucket)
            for (const auto& s : in)
                if (RWCString(s.c_str()).hash() % buckets == bucket) out.push_back(s);
        return out;
    };
    const auto before = order({"cell", "sector", "carrier", "switch", "bts", "cell"}, 7);
    EXPECT_EQ(strings(a.items()), before);
    a.resize(3);
    b.resize(3);
    EXPECT_EQ(a.buckets(), 3u);
    EXPECT_EQ(strings(a.items()), order(before, 3));
    EXPECT_EQ(strings(a.items()), strings(b.items()));

    RWHashTableIterator walk(a);
    size_t removed = 0;
    while (RWCollectable* c = walk())
        if (static_cast<RWCollectableString*>(c)->str() == "cell") {
            EXPECT_EQ(walk.remove(), c);
            ++removed;
        }
    EXPECT_EQ(removed, 2u);
    EXPECT_EQ(a.entries(), 4u);

    // The chains keep their order around removed items, and an item inserted afterwards
    // (into a reused place) still goes to the end of its chain.
    std::vector<std::string> rest;
    for (const auto& s : order(before, 3))
        if (s != "cell") rest.push_back(s);
    EXPECT_EQ(strings(a.items()), rest);
    a.insert(it.make<RWCollectableString>("cell"));
    rest.push_back("cell");
    EXPECT_EQ(strings(a.items()), order(rest, 3));
    const RWCollectableString sector("sector"), cell("cell"), none("none");
    EXPECT_NE(a.remove(&sector), nullptr);
    EXPECT_EQ(a.find(&sector), nullptr);
    EXPECT_EQ(a.remove(&none), nullptr);
    EXPECT_EQ(a.occurrencesOf(&cell), 1u);
    EXPECT_EQ(a.findHashed(&cell, cell.hash()), a.find(&cell));
    EXPECT_EQ(a.entries(), 4u);
    a.clear();
    EXPECT_EQ(a.entries(), 0u);
    EXPECT_TRUE(a.items().empty());
    EXPECT_EQ(a.find(&cell), nullptr);
}

TEST(RWSet, InsertReturnsTheItemAlreadyPresent) {
    Items it;
    RWSet set;
    auto* x = it.make<RWCollectableString>("x");
    auto* x2 = it.make<RWCollectableString>("x");
    EXPECT_EQ(set.insert(x), x);
    EXPECT_EQ(set.insert(x2), x);
    EXPECT_EQ(set.entries(), 1u);

    RWIdentitySet ids;
    EXPECT_EQ(ids.insert(x), x);
    EXPECT_EQ(ids.insert(x2), x2);  // equal but another object
    EXPECT_EQ(ids.entries(), 2u);
    EXPECT_FALSE(ids.contains(it.make<RWCollectableString>("x")));
}

TEST(RWHashDictionary, KeysAndValues) {
    RWHashDictionary d;
    auto* k = new RWCollectableString("key");
    auto* v = new RWCollectableInt(42);
    EXPECT_EQ(d.insertKeyAndValue(k, v), k);
    auto* dupKey = new RWCollectableString("key");
    EXPECT_EQ(d.insertKeyAndValue(dupKey, nullptr), k);
    delete dupKey;
    RWCollectableString probe("key");
    EXPECT_EQ(d.findValue(&probe), v);
    d.insertKeyAndValue(new RWCollectableString("other"), new RWCollectableInt(7));
    RWHashDictionaryIterator walk(d);
    int sum = 0;
    while (walk()) sum += static_cast<RWCollectableInt*>(walk.value())->value();
    EXPECT_EQ(sum, 49);
    RWCollectable* value = nullptr;
    RWCollectable* key = d.removeKeyAndValue(&probe, value);
    EXPECT_EQ(key, k);
    EXPECT_EQ(value, v);
    delete key;
    delete value;
    d.clearAndDestroy();
    EXPECT_EQ(d.entries(), 0u);
}

TEST(Persistence, RoundTripKeepsSharedObjectsAndNil) {
    RWOrdered list;
    auto* shared = new RWCollectableString("shared");
    list.insert(shared);
    list.insert(new RWCollectableInt(-7));
    list.insert(shared);
    auto* inner = new RWOrdered;
    inner->insert(shared);
    list.insert(inner);

    std::stringstream buf;
    RWbostream out(buf);
    out << static_cast<const RWCollectable*>(nullptr) << list;
    EXPECT_EQ(buf.str().size(), 4u + list.recursiveStoreSize());

    RWbistream in(buf);
    RWCollectable* nil = reinterpret_cast<RWCollectable*>(1);
    RWCollectable* back = nullptr;
    in >> nil >> back;
    EXPECT_EQ(nil, nullptr);
    std::unique_ptr<RWOrdered> copy(dynamic_cast<RWOrdered*>(back));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->entries(), 4u);
    EXPECT_EQ((*copy)[0], (*copy)[2]);  // one object, stored twice
    auto* copyInner = dynamic_cast<RWOrdered*>((*copy)[3]);
    ASSERT_TRUE(copyInner);
    EXPECT_EQ((*copyInner)[0], (*copy)[0]);
    EXPECT_EQ(static_cast<RWCollectableInt*>((*copy)[1])->value(), -7);
    EXPECT_EQ(*static_cast<RWCollectableString*>((*copy)[0]), "shared");

    // Free each copy once: the inner list and the shared string are referenced twice.
    copyInner->clear();
    copy->removeAt(2);
    copy->clearAndDestroy();
    inner->clear();
    delete inner;
    list.removeAt(3);
    list.removeAt(2);
    list.clearAndDestroy();
}

TEST(Persistence, BadInputRaisesInsteadOfCrashing) {
    const std::string cases[] = {
        std::string("\x05\x00\x00\x00", 4),                  // reference to nothing
        std::string("\xfe\xff\xff\xff\x34\x12\x00\x00", 8),  // unknown class id
        std::string("\xfd\xff\xff\xff", 4),                  // unknown tag
        std::string("\xfe\xff\xff\xff\x02\x80\x00\x00\xff\xff\xff\x7f", 12),  // huge string
    };
    for (const auto& bytes : cases) {
        std::stringstream buf(bytes);
        RWbistream in(buf);
        RWCollectable* c = nullptr;
        EXPECT_THROW(in >> c, RWxmsg);
    }
}

namespace {

// Writes the persistence format by hand: new-object tags with class ids, references,
// nil, counts and strings.
class Stream {
  public:
    Stream& fresh(RWClassID id) {
        out_ << -2 << static_cast<int>(id);
        return *this;
    }
    Stream& ref(int k) {
        out_ << k;
        return *this;
    }
    Stream& nil() { return ref(-1); }
    Stream& count(unsigned n) {
        out_ << n;
        return *this;
    }
    Stream& str(const char* s) {
        fresh(RWCollectableString::classIsA());
        out_ << RWCString(s);
        return *this;
    }
    std::string bytes() const { return buf_.str(); }

  private:
    std::stringstream buf_;
    RWbostream out_{buf_};
};

const RWClassID kOrdered = RWOrdered::classIsA(), kDictionary = RWHashDictionary::classIsA(),
                kAssociation = RWCollectableAssociation::classIsA(), kSet = RWSet::classIsA();

}  // namespace

// Streams that would make a collection contain itself, an association its own key, one
// association belong to two dictionaries, or that fail after objects were made: each is
// refused, and the sanitizers see every object made freed exactly once.
TEST(Persistence, HostileStreamsAreRefusedAndFreeWhatTheyMade) {
    Stream deep;
    for (int i = 0; i < 5000; ++i) deep.fresh(kOrdered).count(1);
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"collection holding itself", Stream().fresh(kOrdered).count(1).ref(0).bytes(),
         "still being restored"},
        {"association as its own key", Stream().fresh(kAssociation).ref(0).nil().bytes(),
         "still being restored"},
        {"association owned by two dictionaries",
         Stream()
             .fresh(kOrdered)
             .count(2)
             .fresh(kDictionary)
             .count(1)
             .fresh(kAssociation)
             .str("k")
             .nil()
             .fresh(kDictionary)
             .count(1)
             .ref(2)
             .bytes(),
         "owned twice"},
        {"dictionary with one key twice",
         Stream()
             .fresh(kDictionary)
             .count(2)
             .fresh(kAssociation)
             .str("k")
             .str("v1")
             .fresh(kAssociation)
             .str("k")
             .str("v2")
             .bytes(),
         "key stored twice"},
        {"set given an equal item twice", Stream().fresh(kSet).count(2).str("a").str("a").bytes(),
         "not accepted"},
        {"dictionary item that is no association",
         Stream().fresh(kDictionary).count(1).str("k").bytes(), "without a key"},
        {"end of input after objects were made",
         Stream()
             .fresh(kOrdered)
             .count(3)
             .str("a")
             .fresh(kDictionary)
             .count(1)
             .fresh(kAssociation)
             .str("k")
             .str("v")
             .bytes(),
         "unexpected end of input"},
        {"nesting deeper than the stack allows", deep.bytes(), "nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stringstream buf(c.bytes);
        RWbistream in(buf);
        RWCollectable* obj = nullptr;
        try {
            in >> obj;
            ADD_FAILURE() << "restored";
            delete obj;
        } catch (const RWxmsg& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A restored dictionary owns its associations; references to finished objects still share.
TEST(Persistence, DictionaryRestoresOwningItsAssociations) {
    const std::string bytes = Stream()
                                  .fresh(kOrdered)
                                  .count(2)
                                  .fresh(kDictionary)
                                  .count(1)
                                  .fresh(kAssociation)
                                  .str("k")
                                  .str("v")
                                  .ref(3)  // the key again, shared
                                  .bytes();
    std::stringstream buf(bytes);
    RWbistream in(buf);
    RWCollectable* obj = nullptr;
    in >> obj;
    std::unique_ptr<RWOrdered> list(dynamic_cast<RWOrdered*>(obj));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries(), 2u);
    auto* d = dynamic_cast<RWHashDictionary*>((*list)[0]);
    ASSERT_TRUE(d);
    RWCollectableString k("k");
    EXPECT_EQ(d->find(&k), (*list)[1]);
    d->clearAndDestroy();  // the key, the value and the association
    delete d;
}

TEST(TypedCollections, VectorsAndHashMap) {
    RWTValOrderedVector<int> v;
    for (int x : {4, 2, 4}) v.insert(x);
    EXPECT_EQ(v.index(4), 0u);
    EXPECT_TRUE(v.remove(4));
    EXPECT_EQ(v[1], 4);
    EXPECT_THROW(v[2], RWBoundsErr);

    RWTPtrOrderedVector<std::string> p;
    std::string a = "a", b = "b";
    p.insert(&a);
    p.insert(&b);
    std::string probe = "b";
    EXPECT_EQ(p.index(&probe), 1u);  // by value

    RWTValHashMap<std::string, int> m(
        [](const std::string& s) { return RWCString(s.c_str()).hash(); });
    EXPECT_TRUE(m.insert("x", 1));
    EXPECT_FALSE(m.insert("x", 2));
    int out = 0;
    EXPECT_TRUE(m.find("x", out));
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(m.remove("x"));
    EXPECT_FALSE(m.contains("x"));
}
