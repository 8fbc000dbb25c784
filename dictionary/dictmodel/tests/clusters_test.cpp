// Entity clusters over a dictionary built from records, the instance table, the resolver and
// the database view.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dictmodel/clusters.h"
#include "dictmodel/contextmanager.h"
#include "dictmodel/dbview.h"
#include "dictmodel/instancetable.h"
#include "dictmodel/tablesets.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "kitext/tokenizer.h"
#include "sysutil/loguser.h"
#include "testing/capture.h"

namespace {

template <class Reader>
void feed(PRContextManagerBasic& m, Reader reader, std::initializer_list<std::string> records) {
    for (const std::string& r : records) {
        CvStringTokenizer t(r.c_str(), '|', 0, '\x7f');
        (m.*reader)(t);
    }
}

// Top > Sw > {CellA, CellB}, Bts below Sw with Sector below it; instances of two switches.
struct Network {
    PRContextManager m{0};
    Network() {
        feed(m, &PRContextManagerBasic::addContext, {"1|Traffic|R"});
        feed(m, &PRContextManagerBasic::addEntity,
             {"T|Top|0", "S|Sw|0", "A|CellA|0", "B|CellB|0", "X|Bts|0", "Y|Sector|0", "Z|Carrier|0", "O|Other|0"});
        for (const char* r : {"T|T|1|", "S|S|1|T", "A|A|1|S", "B|B|1|S", "X|X|1|S", "Y|Y|1|X", "Z|Z|1|X", "O|O|1|"}) {
            CvStringTokenizer t(r, '|', 0, '\x7f');
            m.addEntityContext(t, 1);
        }
        feed(m, &PRContextManagerBasic::addEntityInstance,
             {"s1|S||s1|1", "s2|S||s2|2", "a1|A|s1|a1|1", "a2|A|s1|a2|2", "b1|B|s1|b1|1", "b2|B|s1|b2|2",
              "b3|B|s1|b3|3", "a3|A|s2|a3|3", "lost|A||lost|9"});
    }
    PREntityContext* ec(const char* id) { return m.findEntityContext("1", id); }
};

class TextRow : public ClusterRow {
  public:
    TextRow(std::string text, PREntityInstance* instance) : _text(std::move(text)) { this->instance(instance); }
    void write(std::ostream& out) override { out << _text; }
    void getFields(RWEStringCollection& out) override { out.insert(_text.c_str()); }

  private:
    std::string _text;
};

void addRows(PREntityCluster* cluster, Network& n, std::initializer_list<const char*> instances) {
    for (const char* id : instances) {
        PREntityInstance* instance = *id ? n.m.entityInstance(id) : nullptr;
        cluster->addRow(new ClusterRowHandle(new TextRow(id, instance)));
    }
}

std::string written(PREntityCluster* c) {
    std::ostringstream out;
    c->write(out);
    return out.str();
}

// Finds the leaf of an entity among the factory's leaves.
PREntityCluster* leafOf(EntityClusterFactory& f, const char* entityId) {
    RWOrdered leaves;
    f.fetchLeafClusters(leaves);
    for (RWCollectable* c : leaves.items())
        if (static_cast<PREntityCluster*>(c)->Id() == entityId) return static_cast<PREntityCluster*>(c);
    return nullptr;
}

}  // namespace

TEST(EntityClusters, Trees) {
    Network n;
    {
        EntityClusterFactory none;
        none.createClusters();
        EXPECT_EQ(none.topCluster(), nullptr);
    }
    {
        EntityClusterFactory one;
        one.addEntity(n.ec("A"));
        one.createClusters();
        ASSERT_NE(one.topCluster(), nullptr);
        EXPECT_EQ(one.topCluster()->maxDepth(), 0);
        EXPECT_EQ(one.topCluster()->Id(), "A");
    }
    EntityClusterFactory f;
    for (const char* id : {"A", "B", "S", "A"}) f.addEntity(n.ec(id));  // Sw is an ancestor: no leaf
    f.createClusters();
    PREntityCluster* top = f.topCluster();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Id(), "S");
    EXPECT_EQ(top->clusterEntries(), 2);
    std::ostringstream dumped;
    f.dumpClusters(dumped);
    EXPECT_EQ(dumped.str(), "(ntsSw: ntsCellA, ntsCellB)\n\n");
    RWOrdered leaves, entities;
    f.fetchLeafClusters(leaves);
    EXPECT_EQ(leaves.entries(), 2u);
    f.entitiesInReport(entities);
    EXPECT_EQ(entities.entries(), 3u);
    EXPECT_EQ(top->addCluster(leafOf(f, "A")), 0);  // already a child: counts unchanged
    EXPECT_EQ(leafOf(f, "A")->references(), 2);

    // A cluster whose child is also a grandchild through another child: pruned, count kept.
    EntityClusterFactory deep;
    for (const char* id : {"A", "Y", "Z"}) deep.addEntity(n.ec(id));
    deep.createClusters();
    PREntityCluster* sw = deep.topCluster();
    ASSERT_EQ(sw->Id(), "S");
    EXPECT_EQ(sw->maxDepth(), 2);
    std::vector<std::string> children;
    for (int i = 0; i < sw->clusterEntries(); ++i) children.push_back(sw->cluster(i)->Id().data());
    EXPECT_EQ(children, (std::vector<std::string>{"A", "X"}));
    EXPECT_EQ(leafOf(deep, "Y")->references(), 3);  // factory, Bts and the pruned link of Sw
}

TEST(EntityClusters, CollationJoinsOnTheSharedAncestor) {
    Network n;
    EntityClusterFactory f;
    f.addEntity(n.ec("A"));
    f.addEntity(n.ec("B"));
    f.createClusters();
    addRows(leafOf(f, "A"), n, {"a1", "a2", "a3"});        // a3 is under s2: no partner there
    addRows(leafOf(f, "B"), n, {"b1", "b2", "b3", "", "lost"});
    tvtest::CaptureStderr err;
    int count = 0;
    f.topCluster()->collateResults(nullptr, count, 100);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(f.topCluster()->rowCount(), 6);
    EXPECT_EQ(written(f.topCluster()), "a1\tb1\na2\tb1\na1\tb2\na2\tb2\na1\tb3\na2\tb3\n");
    EXPECT_NE(err.text().find("Error: cluster row had no instance"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("Error: cluster row instance had no parent - lost - A"), std::string::npos);
    RWEStringCollection fields;
    static_cast<ClusterRowHandle*>(f.topCluster()->rows().at(0))->getFields(fields);
    EXPECT_EQ(fields.entries(), 2);
}

TEST(EntityClusters, RowLimits) {
    Network n;
    {
        EntityClusterFactory f;
        f.addEntity(n.ec("A"));
        f.addEntity(n.ec("B"));
        f.createClusters();
        addRows(leafOf(f, "A"), n, {"a1", "a2"});
        addRows(leafOf(f, "B"), n, {"b1", "b2", "b3"});
        int count = 0;
        try {
            f.topCluster()->collateResults(nullptr, count, 6);
            ADD_FAILURE();
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), "Maximum row count exceeded");
        }
        EXPECT_EQ(count, 6);
        EXPECT_EQ(f.topCluster()->rowCount(), 5);
    }
    {
        EntityClusterFactory f;
        f.addEntity(n.ec("A"));
        f.createClusters();
        addRows(f.topCluster(), n, {"a1", "a2", "a3", "a1", "a2", "a3", "a1"});
        int count = 0;
        EXPECT_THROW(f.topCluster()->collateResults(nullptr, count, 6), CvException);
    }
}

TEST(EntityClusters, Lifetimes) {
    Network n;
    auto* lone = new PREntityCluster(n.ec("A"));
    lone->addReference();
    try {
        PREntityCluster::destroyCluster(lone);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Illegal delete of EntityCluster for: ntsCellA");
    }
    EXPECT_EQ(lone->references(), 1);
    PREntityCluster::release(lone);  // reaches 0: deleted (the sanitizers watch)

    // A factory with its tree and collated rows goes completely.
    auto f = std::make_unique<EntityClusterFactory>();
    for (const char* id : {"A", "B", "Y"}) f->addEntity(n.ec(id));
    f->createClusters();
    addRows(leafOf(*f, "A"), n, {"a1"});
    addRows(leafOf(*f, "B"), n, {"b1"});
    int count = 0;
    f->topCluster()->collateResults(nullptr, count, 100);
    f.reset();
}

TEST(InstanceTable, LoadsRecordsOfOneClass) {
    struct Log : LogUser {
        void log(const char* text, VerbosityLevel level) override { lines += std::to_string(level) + ":" + text; }
        ErrorResponse logError(const char* text, const char* d) override {
            log(text, 1);
            (void)d;
            return ErrorResponse(1, 0);
        }
        std::ostream& errorStream() override { return std::cerr; }
        int currentExitStatus() override { return 0; }
        std::string lines;
    } log;
    std::unique_ptr<CvXMLElement> doc(CvXMLio::elementFromString(
        "<DOC><DATASET><DATA><OBJECT Class=\"Inst\">2|Cell|1|k|3</OBJECT><OBJECT Class=\"Other\">9|X||k|9</OBJECT>"
        "<OBJECT Class=\"Inst\"/><OBJECT Class=\"Inst\">1|Switch||k|12</OBJECT></DATA></DATASET></DOC>"));
    ASSERT_TRUE(doc);
    EntityInstanceTable table(log);
    EXPECT_EQ(table.configure(doc.get(), "Inst"), 1);
    EXPECT_EQ(log.lines, "2:Loaded 2 instances\n");
    PREntityInstance* sw = table.entityInstance("1");
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->entityId(), "Switch");
    EXPECT_EQ(sw->localKey(), "12");
    ASSERT_EQ(sw->children().entries(), 1u);
    EXPECT_EQ(table.entityInstance("2")->parent(), sw);
    EXPECT_EQ(table.entityInstance("9"), nullptr);

    Network n;
    PRContextManagerHandle handle(new PRContextManager(0));
    feed(*handle.getBody(), &PRContextManagerBasic::addContext, {"1|Traffic|R", "2|Other|O"});
    feed(*handle.getBody(), &PRContextManagerBasic::addEntity, {"E|Cell|0"});
    CvStringTokenizer r("E|E|1|", '|', 0, '\x7f');
    handle.getBody()->addEntityContext(r, 1);
    EntityContextResolver resolver(handle, "1");
    PREntityContext* found = resolver.entityContext("E");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(resolver.morphEntityContext("E"), found);
    resolver.setContextId("2");
    EXPECT_EQ(resolver.entityContext("E"), nullptr);
}

// A record that moves an instance to another parent takes it out of the old parent's
// children, so that a later record closing a loop through the children is refused and the
// walks of the tree end. Both readers share the placement.
TEST(InstanceTable, ReparentedInstanceLeavesItsOldParent) {
    struct Quiet : LogUser {
        void log(const char*, VerbosityLevel) override {}
        ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
        std::ostream& errorStream() override { return std::cerr; }
        int currentExitStatus() override { return 0; }
    } quiet;
    const std::vector<std::string> records = {"X|Cell|P1|x|1", "X|Cell|P2|x|1", "P1|Bts|X|p1|1", "P2|Switch|P1|p2|2"};
    PRContextManager m(0);
    EntityInstanceTable table(quiet);
    using Find = std::function<PREntityInstance*(const char*)>;
    const std::vector<std::pair<std::function<void(const std::string&)>, Find>> readers = {
        {[&](const std::string& r) { feed(m, &PRContextManagerBasic::addEntityInstance, {r}); },
         [&](const char* id) { return m.entityInstance(id); }},
        {[&](const std::string& r) {
             Tokenizer t(r.c_str(), 0);
             table.addEntityInstance(t);
         },
         [&](const char* id) { return table.entityInstance(id); }},
    };
    for (const auto& [read, find] : readers) {
        tvtest::CaptureStderr err;
        for (const std::string& r : records) read(r);
        EXPECT_NE(err.text().find("Parent cycle refused: P2 P1"), std::string::npos) << err.text();
        PREntityInstance *x = find("X"), *p1 = find("P1"), *p2 = find("P2");
        ASSERT_TRUE(x && p1 && p2);
        EXPECT_EQ(p1->children().entries(), 0u);
        EXPECT_EQ(p1->parent(), x);
        ASSERT_EQ(x->children().entries(), 1u);
        EXPECT_EQ(x->children().items()[0], p1);
        EXPECT_EQ(x->parent(), p2);
        ASSERT_EQ(p2->children().entries(), 1u);
        EXPECT_EQ(p2->parent(), nullptr);

        struct Count : PREntityInstanceVisitor {
            void visitInstance(PREntityInstance* i) override { seen += i->id() + " "; }
            std::string seen;
        } count;
        p2->visit(count);
        EXPECT_EQ(count.seen, "P2 X P1 ");
        RWOrdered found;
        p2->giveUpChildren(found, "Bts");
        ASSERT_EQ(found.entries(), 1u);
        EXPECT_EQ(found.items()[0], p1);
        found.clear();
        p2->giveUpChildren(found, "none");
        EXPECT_EQ(found.entries(), 0u);
        EXPECT_EQ(p1->nameToEntity("none", "-"), "2-1-1");
    }
}

TEST(DatabaseView, TablesAndColumnsByName) {
    PRContextManager m(0);
    feed(m, &PRContextManagerBasic::addContext, {"1|Traffic|R"});
    feed(m, &PRContextManagerBasic::addEntity, {"C|Cell|0", "D|Dup|0"});
    for (const char* r : {"C|C|1|", "D|D|1|"}) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m.addEntityContext(t, 1);
    }
    feed(m, &PRContextManagerBasic::addDictionarySummary, {"0|N|none"});
    feed(m, &PRContextManagerBasic::addDictionaryTable, {"2|C|ZED_TAB|0||0|1|1|0", "1|C|ALPHA_TAB|0||0|1|1|0"});
    auto add = [&](const char* entity, const char* name, const char* table, const char* column) {
        m.findEntityContext("1", entity)->addAttribute(name, INT, PRAggS, PRAggS, PRAggS, "", "",
                                                       m.findTableSet(table), column, name, CvRepository::DATABASE);
    };
    add("C", "zulu", "2", "z_col");
    add("C", "mike", "2", "m_col");
    add("C", "bravo", "1", "b_col");
    add("D", "same", "1", "b_col");  // the column's first attribute keeps it
    add("D", "nocol", "1", "");
    // Tables 3 and 4 have no table for summary 0: their attributes add no table.
    feed(m, &PRContextManagerBasic::addDictionarySummary, {"7|D|none"});
    feed(m, &PRContextManagerBasic::addDictionaryTable, {"3|C|DAY_TAB|7||0|1|1|0", "4|D|DAY2_TAB|7||0|1|1|0"});
    add("C", "daily", "3", "d_col");
    add("D", "daily2", "4", "e_col");
    PRDBView view(m, "0");
    ASSERT_EQ(view.tables(), 2);
    for (int i = 0; i < view.tables(); ++i) EXPECT_NE(*view.table(i), RWCString("<notFound>"));
    EXPECT_EQ(view.table(0)->columns(), 1);
    EXPECT_EQ(view.table(1)->columns(), 2);
    PRDBView daily(m, "7");
    ASSERT_EQ(daily.tables(), 2);
    EXPECT_EQ(*daily.table(0), RWCString("DAY2_TAB"));
    EXPECT_EQ(daily.table(0)->columnName(0), "e_col");
    EXPECT_EQ(*daily.table(1), RWCString("DAY_TAB"));
    EXPECT_EQ(*view.table(0), RWCString("ALPHA_TAB"));
    EXPECT_EQ(view.table(0)->columns(), 1);
    EXPECT_EQ(view.table(0)->attr(0)->name(), "bravo");
    EXPECT_EQ(*view.table(1), RWCString("ZED_TAB"));
    EXPECT_EQ(view.table(1)->columnName(0), "m_col");
    EXPECT_EQ(view.table(1)->columnName(1), "z_col");
    EXPECT_EQ(view.table(1)->tableId(), "2");

    PRContextManager calcs(0);
    feed(calcs, &PRContextManagerBasic::addContext, {"1|Traffic|R"});
    feed(calcs, &PRContextManagerBasic::addEntity, {"C|Cell|0"});
    CvStringTokenizer r("C|C|1|", '|', 0, '\x7f');
    calcs.addEntityContext(r, 1);
    calcs.addPDC("C", "1", "calc", "S", "S", "S", "", "", "1", 1, "", nullptr);
    EXPECT_EQ(PRDBView(calcs, "0").tables(), 0);
}
