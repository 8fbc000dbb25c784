// Package indexes and keys: key kinds as a table, unique constraints, key texts, removal,
// the double key's NaN order, the object comparators and the duplicate handler.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gwmodel/gateway.h"
#include "gwmodel/indexes.h"
#include "gwmodel/loader.h"
#include "gwmodel/printers.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/package.h"
#include "gwtest.h"
#include "kitext/exception.h"

namespace {

using gwtest::add;
using gwtest::why;

std::vector<std::string> sortedKeys(CvPackageIndex& index) {
    RWOrdered keys;
    index.getSortedKeys(keys);
    std::vector<std::string> out;
    for (RWCollectable* k : keys) out.emplace_back(static_cast<CvKey*>(k)->stringValue().data());
    return out;
}

int build(CvPackageIndex& index) {
    CvObjectList objects;
    index.package()->getFilterables(objects);
    return index.build(objects);
}

TEST(Indexes, UniqueAndNonUniqueOverEachMethod) {
    for (const char* method : {"hashed", "Sorted"}) {
        CvPackage p("P", nullptr);
        p.addAttributeColumn("Id", INT);
        for (const char* v : {"1", "2", "1"}) add(p, {{"Id", v}});
        CvPackageIndex* unique = p.addIndex("byId", "UNIQUE", method);
        unique->addField("Id");
        EXPECT_EQ(why([&] { build(*unique); }),
                  "Unique constraint violation in index P::byId for value: 1")
            << method;
        CvPackageIndex* plain = p.addIndex("all", "", method);
        plain->addField("Id");
        EXPECT_EQ(build(*plain), 0);
        EXPECT_EQ(sortedKeys(*plain), (std::vector<std::string>{"1", "1", "2"})) << method;
        CvIntKey one(1, nullptr), three(3, nullptr);
        CvObjectBody* found = plain->find(&one);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(p.column("Id")->segment(found->rowRef().segment)->intValue(found->rowRef().row),
                  1);
        EXPECT_EQ(plain->find(&three), nullptr);
        EXPECT_EQ(why([&] { p.addIndex("all", "", "hashed"); }),
                  "Unique constraint violation: Duplicate index names are not allowed within a "
                  "package: all");
    }
    CvPackage p("P", nullptr);
    EXPECT_EQ(why([&] { p.addIndex("x", "", "btree"); }), "Unrecognized index method: btree");
    EXPECT_EQ(why([&] { p.addIndex("x", "", "sorted")->addField("nope"); }),
              "Invalid attribute name for index P::x: nope");
    p.addIndex("b", "unique", "sorted");
    p.addIndex("a", "unique", "hashed");
    EXPECT_EQ(p.getUniqueIndex()->name(), "a");
    EXPECT_EQ(p.index(0)->methodType(), "Hashed");
}

TEST(Indexes, KeyKindsAndTexts) {
    CvPackage p("P", nullptr);
    p.addAttributeColumn("i", INT);
    p.addAttributeColumn("u", UINT);
    p.addAttributeColumn("s", STRING);
    p.addAttributeColumn("j", INT);
    p.addAttributeColumn("d", DOUBLE);
    CvObjectBody* a = add(p, {{"i", "5"}, {"u", "10"}, {"s", "B"}, {"j", "4"}, {"d", "1.5"}});
    add(p, {{"i", "6"}, {"u", "11"}, {"s", "a"}, {"j", "5"}, {"d", "2"}});
    add(p, {{"i", "7"}, {"u", "12"}, {"s", "ab"}, {"j", "6"}, {"d", "3"}});

    CvPackageIndex* strings = p.addIndex("s", "unique", "sorted");
    strings->addField("s");
    build(*strings);
    EXPECT_EQ(sortedKeys(*strings), (std::vector<std::string>{"B", "a", "ab"}));

    CvPackageIndex* mixed = p.addIndex("iu", "unique", "hashed");
    mixed->addField("i");
    mixed->addField("u");
    build(*mixed);
    EXPECT_EQ(mixed->find(mixed->makeKeyFromString("57107")), a);

    CvPackageIndex* dual = p.addIndex("ij", "", "sorted");
    dual->addField("i");
    dual->addField("j");
    build(*dual);
    EXPECT_EQ(dual->find(dual->makeKeyFromString("5|4|9")), a);

    CvPackageIndex* ints = p.addIndex("i", "", "hashed");
    ints->addField("i");
    CvPackage q("Q", nullptr);
    q.addAttributeColumn("day", DATE);
    q.addAttributeColumn("c", STRING);
    add(q, {});
    CvPackageIndex* day = q.addIndex("I", "", "sorted");
    day->addField("day");
    CvPackageIndex* text = q.addIndex("J", "", "hashed");
    text->addField("c");

    struct Case {
        CvPackageIndex* index;
        const char* text;
        const char* expected;  // the key's text or the failure
    } cases[] = {
        {dual, "3|4", "3|4"},
        {dual, "3", "3|0"},
        {ints, "12abc", "12"},
        {ints, "abc", "0"},
        {mixed, "anything", "anything"},
        {text, "", "Null value requested for key to index Q::J in column c"},
        {day, "1", "Column type not supported for index: DATE (Q::I)"},
        {mixed, "",
         "Null value requested for key to index P::iu in compound key. All values must "
         "be not-null."},
        {ints, "-2147483647", "Null value requested for key to index P::i in column i"},
        // As a cell reads the text: saturated at the int limits.
        {ints, "4294967297", "2147483647"},
        {ints, "-4294967297", "-2147483648"},
        {dual, "4294967297|-4294967297", "2147483647|-2147483648"},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            got = c.index->makeKeyFromString(c.text)->stringValue().data();
        } catch (const CvException& e) {
            got = e.why();
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
    EXPECT_EQ(why([&] { build(*day); }), "Column type not supported for index: DATE");

    // The key text of an id too large for a cell finds the object holding that text.
    CvPackage r("R", nullptr);
    r.addAttributeColumn("Id", INT);
    CvObjectBody* big = add(r, {{"Id", "4294967297"}});
    add(r, {{"Id", "1"}});
    CvPackageIndex* byId = r.addIndex("byId", "unique", "hashed");
    byId->addField("Id");
    build(*byId);
    EXPECT_EQ(byId->find(byId->makeKeyFromString("4294967297")), big);
    EXPECT_EQ(day->checkStructure(RWOrdered()), 0);
    EXPECT_EQ(q.addIndex("none", "", "hashed")->checkStructure(RWOrdered()), 1);
}

// An INT and a UINT column make a compound key; a cloned gateway and one read back from
// its XML print keep the declared types, and with them the key kind.
TEST(Indexes, CopiesKeepTheDeclaredKeyTypes) {
    CvGateway g;
    CvPackage* p = g.addPackage("P");
    p->addAttributeColumn("i", INT);
    p->addAttributeColumn("u", UINT);
    p->addIndex("iu", "unique", "hashed")->addField("i");
    p->findIndex("iu")->addField("u");
    add(*p, {{"i", "5"}, {"u", "10"}});
    g.buildIndexes();

    CvXMLPrinterTarget target('|');
    CvGatewayPrinter(target, static_cast<CvGatewayPrinter::Content>(3)).print(&g);
    CvGateway reread;
    CvGatewayLoader loader(reread, CvRepositoryFactory(new CvStdRepositoryFactory));
    loader.buildFromXML(target.writeAsString(1), "printed");
    reread.buildIndexes();
    // A clone has the packages without their objects.
    const std::unique_ptr<CvGateway> cloned(g.clone());
    add(*cloned->findPackage("P"), {{"i", "5"}, {"u", "10"}});
    cloned->buildIndexes();
    for (CvGateway* copy : {&g, cloned.get(), &reread}) {
        CvPackage* q = copy->findPackage("P");
        ASSERT_TRUE(q);
        EXPECT_EQ(q->column("u")->declaredType(), UINT);
        CvPackageIndex* iu = q->findIndex("iu");
        ASSERT_EQ(q->nFilterables(), 1);
        EXPECT_EQ(iu->find(iu->makeKeyFromString("57107")), q->objects()[0]);
    }
}

TEST(Indexes, CompoundKeysAndNulls) {
    CvPackage p("P", nullptr);
    p.addAttributeColumn("n", INT);
    p.addAttributeColumn("s", STRING);
    add(p, {{"s", "abc"}});
    CvPackageIndex* index = p.addIndex("I", "", "hashed");
    index->addField("n");
    index->addField("s");
    build(*index);
    EXPECT_EQ(sortedKeys(*index), std::vector<std::string>{"7abc7"});

    add(p, {});
    EXPECT_EQ(why([&] { build(*index); }),
              "Null value found for index P::I in compound key. All values must be not-null.");

    // No escaping: (1, 77) and (17, 7) are the same key.
    CvPackage q("Q", nullptr);
    q.addAttributeColumn("a", INT);
    q.addAttributeColumn("b", STRING);
    add(q, {{"a", "1"}, {"b", "77"}});
    add(q, {{"a", "17"}, {"b", "7"}});
    CvPackageIndex* u = q.addIndex("U", "unique", "sorted");
    u->addField("a");
    u->addField("b");
    EXPECT_EQ(why([&] { build(*u); }),
              "Unique constraint violation in index Q::U for value: 17777");

    CvPackage r("R", nullptr);
    r.addAttributeColumn("s", STRING);
    add(r, {{"s", ""}});
    CvPackageIndex* s = r.addIndex("S", "", "sorted");
    s->addField("s");
    EXPECT_EQ(why([&] { build(*s); }), "Null value found for index R::S in column s");
}

TEST(Indexes, DoubleKeysOrderNaNLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const char* method : {"sorted", "hashed"}) {
        CvPackage p("P", nullptr);
        CvColumn* d = p.addAttributeColumn("d", DOUBLE);
        std::vector<CvObjectBody*> objects;
        for (double v : {1.0, nan, 2.0}) {
            CvObjectBody* o = p.createManagedObject();
            d->segment(o->rowRef().segment)->setDouble(o->rowRef().row, v);
            objects.push_back(o);
        }
        CvPackageIndex* index = p.addIndex("D", "unique", method);
        index->addField("d");
        EXPECT_EQ(build(*index), 0) << method;
        const double values[] = {1.0, nan, 2.0};
        for (int i = 0; i < 3; ++i) {
            CvDoubleKey k(values[i], nullptr);
            EXPECT_EQ(index->find(&k), objects[static_cast<size_t>(i)]) << method << i;
        }
    }
    CvDoubleKey nanKey(nan, nullptr), one(1.0, nullptr), big(1e300, nullptr), neg(-5.5, nullptr),
        high(4294967295.0, nullptr);
    EXPECT_EQ(nanKey.compareTo(&one), 1);
    EXPECT_EQ(one.compareTo(&nanKey), -1);
    EXPECT_EQ(nanKey.hash(), 0u);
    EXPECT_EQ(one.hash(), 1u);
    EXPECT_EQ(high.hash(), 4294967295u);
    (void)big.hash();  // defined for every value
    (void)neg.hash();
}

TEST(Indexes, Removal) {
    CvPackage p("P", nullptr);
    CvColumn* id = p.addAttributeColumn("Id", STRING);
    p.addAttributeColumn("k", INT);
    CvObjectBody* a = add(p, {{"Id", "A"}, {"k", "1"}});
    CvObjectBody* b = add(p, {{"Id", "B"}, {"k", "1"}});
    CvObjectBody* c = add(p, {{"Id", "C"}, {"k", "3"}});
    CvObjectBody* twin = add(p, {{"Id", "A"}, {"k", "4"}});
    for (CvObjectBody* o : {a, b, c, twin}) o->setIdValue(*id);

    CvPackageIndex* sorted = p.addIndex("S", "", "sorted");
    sorted->addField("k");
    build(*sorted);
    auto remove = [](CvPackageIndex& index, std::initializer_list<CvObjectBody*> objects) {
        RWOrdered gone;
        for (CvObjectBody* o : objects) gone.append(o);
        index.remove(*gone.newIterator());
    };
    remove(*sorted, {a, c});
    EXPECT_EQ(sortedKeys(*sorted), (std::vector<std::string>{"1", "4"}));
    CvIntKey one(1, nullptr);
    EXPECT_EQ(sorted->find(&one), b);  // by identity: the twin of A stays

    CvPackageIndex* hashed = p.addIndex("H", "", "hashed");
    hashed->addField("k");
    build(*hashed);
    remove(*hashed, {a});
    EXPECT_EQ(sortedKeys(*hashed), (std::vector<std::string>{"1", "3"}));  // by id: twin goes

    // Among objects without id only the object itself goes.
    CvPackage q("Q", nullptr);
    q.addAttributeColumn("k", INT);
    CvObjectBody* x = add(q, {{"k", "1"}});
    add(q, {{"k", "2"}});
    CvPackageIndex* h = q.addIndex("H", "", "hashed");
    h->addField("k");
    build(*h);
    remove(*h, {x});
    EXPECT_EQ(sortedKeys(*h), std::vector<std::string>{"2"});
}

// Two INT fields: every find answers what a search of the objects in insertion order finds
// (the first object of equal keys), after a build with equal keys, a removal and a build over
// fewer objects; keys of another kind find nothing.
TEST(Indexes, DualIntFindsAsTheObjectsInOrder) {
    const int low = std::numeric_limits<int>::min(), high = std::numeric_limits<int>::max();
    const std::vector<std::pair<int, int>> rows = {
        {3, 1}, {1, 2}, {3, 0}, {1, 2}, {low, high}, {high, low}, {-1, -1}, {3, 1}, {0, 0}, {1, -2},
    };
    CvPackage p("P", nullptr);
    CvColumn* a = p.addAttributeColumn("a", INT);
    CvColumn* b = p.addAttributeColumn("b", INT);
    std::vector<CvObjectBody*> objects;
    for (const auto& [x, y] : rows)
        objects.push_back(add(p, {{"a", std::to_string(x).c_str()}, {"b", std::to_string(y).c_str()}}));
    auto valueOf = [&](CvObjectBody* o) {
        const CvRowRef r = o->rowRef();
        return std::make_pair(a->segment(r.segment)->intValue(r.row), b->segment(r.segment)->intValue(r.row));
    };
    // The probes: every row's pair, its neighbours and the extremes.
    std::vector<std::pair<int, int>> probes = {{low, low}, {high, high}, {0, 1}, {2, 2}};
    for (const auto& [x, y] : rows) {
        probes.emplace_back(x, y);
        if (y != high) probes.emplace_back(x, y + 1);
        if (y != low) probes.emplace_back(x, y - 1);
    }
    auto check = [&](CvPackageIndex& index, const std::vector<CvObjectBody*>& kept) {
        for (const auto& [x, y] : probes) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            CvObjectBody* expected = nullptr;
            for (CvObjectBody* o : kept)
                if (valueOf(o) == std::make_pair(x, y)) {
                    expected = o;
                    break;
                }
            CvDualIntKey key(x, y, nullptr);
            EXPECT_EQ(index.find(&key), expected);
        }
        CvIntKey one(1, nullptr);
        EXPECT_EQ(index.find(&one), nullptr);
        CvStringKey text(RWEString("1"), nullptr);
        EXPECT_EQ(index.find(&text), nullptr);
    };

    CvPackageIndex* plain = p.addIndex("all", "", "sorted");
    plain->addField("a");
    plain->addField("b");
    EXPECT_EQ(build(*plain), 0);
    check(*plain, objects);
    EXPECT_EQ(sortedKeys(*plain).size(), rows.size());

    RWOrdered gone;
    for (size_t i : {0u, 4u, 6u}) gone.append(objects[i]);
    plain->remove(*gone.newIterator());
    std::vector<CvObjectBody*> left;
    for (size_t i = 0; i < objects.size(); ++i)
        if (i != 0 && i != 4 && i != 6) left.push_back(objects[i]);
    check(*plain, left);
    EXPECT_EQ(sortedKeys(*plain).size(), left.size());

    // Built again over the objects left: the same answers.
    CvObjectList list;
    for (CvObjectBody* o : left) list.append(o);
    plain->build(list);
    check(*plain, left);
}

TEST(Indexes, HashedTableSizedToPrimeAboveCount) {
    CvPackage p("P", nullptr);
    p.addAttributeColumn("k", INT);
    for (int i = 0; i < 1000; ++i) add(p, {{"k", std::to_string(i).c_str()}});
    auto* h = static_cast<CvHashedIndex*>(p.addIndex("H", "unique", "hashed"));
    h->addField("k");
    EXPECT_EQ(h->buckets(), 61u);
    build(*h);
    EXPECT_EQ(h->buckets(), 1009u);
    CvIntKey k(999, nullptr);
    EXPECT_NE(h->find(&k), nullptr);
}

// A handler that drops duplicate keys but keeps their objects: one pass, no endless loop.
class KeepingPackage : public CvPackage {
  public:
    using CvPackage::CvPackage;
    int calls = 0;
    void removeDuplicate(const RWEString&, CvObjectBody*, const RWEString&) override { ++calls; }
};

TEST(Indexes, BuildIndexesStopsWhenNoObjectLeaves) {
    KeepingPackage p("P", nullptr);
    p.addAttributeColumn("k", INT);
    for (const char* v : {"1", "1", "2"}) add(p, {{"k", v}});
    p.addIndex("U", "unique", "sorted")->addField("k");
    EXPECT_EQ(p.buildIndexes(), 1);
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(sortedKeys(*p.findIndex("U")), (std::vector<std::string>{"1", "2"}));
}

TEST(Comparators, SameOrDifferent) {
    CvPackage p("P", nullptr);
    CvColumn* d = p.addAttributeColumn("d", DOUBLE);
    p.addAttributeColumn("s", STRING);
    CvObjectBody* a = add(p, {{"s", "x"}});
    CvObjectBody* b = add(p, {{"s", "x"}});
    auto set = [&](CvObjectBody* o, double v) {
        d->segment(o->rowRef().segment)->setDouble(o->rowRef().row, v);
    };
    set(a, 1.0);
    set(b, 1.0000001);
    CvRawObjectComparator raw(0);
    EXPECT_EQ(raw.compare(a, b), 0);
    set(b, 1.0);
    EXPECT_NE(raw.compare(a, b), 0);
    CvEqObjectComparator eq(0);
    EXPECT_NE(eq.compare(a, b), 0);

    // The second object has fewer attributes: unequal, never read past its end.
    CvPackage narrow("N", nullptr);
    narrow.addAttributeColumn("d", DOUBLE);
    CvObjectBody* n = add(narrow, {{"d", "1"}});
    EXPECT_EQ(eq.compare(a, n), 0);

    CvTwinPackageComparator twin;
    EXPECT_EQ(why([&] { twin.compare(a, n); }),
              "CvTwinPackageComparator::compare, packages have different structures");
    CvPackage same("T", nullptr);
    same.addAttributeColumn("e", DOUBLE);
    same.addAttributeColumn("t", STRING);
    CvObjectBody* t = add(same, {{"e", "1"}, {"t", "x"}});
    EXPECT_EQ(twin.compare(a, t), 1);
    CvObjectBody* nullText = add(same, {{"e", "1"}});
    EXPECT_EQ(twin.compare(a, nullText), 0);

    CvPackage empty("E", nullptr);
    CvObjectBody* e1 = add(empty, {});
    CvObjectBody* e2 = add(empty, {});
    EXPECT_EQ(eq.compare(e1, e2), 1);
    EXPECT_EQ(raw.compare(e1, e2), 1);
}

}  // namespace
