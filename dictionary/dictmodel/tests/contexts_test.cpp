// Contexts, entity contexts with their relations and catalogue, lists, attributes and their
// kinds, and entity contexts as collections that expressions compile against.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dictmodel/contexts.h"
#include "dictmodel/functionsets.h"
#include "dictmodel/tablesets.h"
#include "domtree/xmlelement.h"
#include "formula/expression.h"
#include "formula/pdc.h"
#include "formula/traversal.h"

namespace {

// Top > Sw > {BtsA > CellA, BtsB > CellB}, and a second tree Other, in context 3.
struct Tree {
    std::vector<std::unique_ptr<PREntity>> entities;
    PRContext context{nullptr, "3", "Traffic", "R"};
    PREntity* entity(const char* id, const char* name, const char* header = "") {
        entities.push_back(std::make_unique<PREntity>(id, name, 0, "", "", "", header, "", 0));
        return entities.back().get();
    }
    PREntityContext* top = context.createEntityContext(entity("T", "Top"), nullptr);
    PREntityContext* sw = context.createEntityContext(entity("S", "Sw"), top);
    PREntityContext* btsA = context.createEntityContext(entity("BA", "BtsA"), sw);
    PREntityContext* cellA = context.createEntityContext(entity("CA", "CellA"), btsA);
    PREntityContext* btsB = context.createEntityContext(entity("BB", "BtsB"), sw);
    PREntityContext* cellB = context.createEntityContext(entity("CB", "CellB"), btsB);
    PREntityContext* other = context.createEntityContext(entity("O", "Other"), nullptr);
};

struct Path {
    std::string text;
    int toMany, crossing;
};

Path path(PREntityContext* from, PREntityContext* to, int timeSeries = 1) {
    Path p{"", -1, 0};
    p.text = from->createRelationString(to, p.toMany, p.crossing, timeSeries).data();
    return p;
}

// A record's values as the readers take them: split at "|", DEL back to "|".
std::vector<std::string> fields(const RWEString& record) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < record.length(); ++i) {
        const char c = record[i];
        if (c == '|')
            out.emplace_back();
        else
            out.back() += c == '\x7f' ? '|' : c;
    }
    return out;
}

}  // namespace

TEST(EntityContexts, RelationPathsAndAncestry) {
    Tree t;
    Path p = path(t.cellA, t.cellB);
    EXPECT_EQ(p.text, "BtsA.Sw.BtsB.CellB");
    EXPECT_EQ(p.toMany, 1);
    EXPECT_EQ(p.crossing, 1);
    p = path(t.cellA, t.sw);
    EXPECT_EQ(p.text, "BtsA.Sw");
    EXPECT_EQ(p.toMany, 0);
    EXPECT_EQ(p.crossing, 0);  // unchanged
    EXPECT_EQ(path(t.cellA, t.sw, 0).text, "ntsBtsA.ntsSw");
    p = path(t.sw, t.cellA);
    EXPECT_EQ(p.text, "BtsA.CellA");
    EXPECT_EQ(p.toMany, 1);
    EXPECT_EQ(p.crossing, 0);
    EXPECT_EQ(path(t.cellA, t.cellA).text, "BtsA.CellA");
    EXPECT_EQ(path(t.top, t.top).text, "");
    EXPECT_EQ(path(t.cellA, t.other).text, "");

    EXPECT_EQ(t.cellA->labelDefinition(), "Top-Sw-BtsA-CellA");
    EXPECT_EQ(t.cellA->commonAncestor(t.cellB), t.sw);
    EXPECT_EQ(t.cellA->commonAncestor(t.cellA), t.btsA);
    EXPECT_EQ(t.top->commonAncestor(t.top), nullptr);
    EXPECT_EQ(t.cellA->generation(), 3);
    EXPECT_EQ(t.cellA->isAncestor(t.top), 1);
    EXPECT_EQ(t.top->isAncestor(t.cellA), 0);
    EXPECT_EQ(t.cellA->isAncestor(t.cellA), 0);

    // A parent link that would close a cycle is refused; every walk still ends.
    EXPECT_EQ(t.sw->setParent(t.cellA), 0);
    EXPECT_EQ(t.sw->setParent(t.sw), 0);
    EXPECT_EQ(t.sw->parent(), t.top);
    EXPECT_EQ(t.cellA->generation(), 3);
    EXPECT_EQ(t.sw->setShadow(t.top), 0);  // the shadow's parent link would close one too
    std::ostringstream shown;
    t.top->deepShow(shown, 0);
    EXPECT_NE(shown.str().find("    PREntityContext(BA): Traffic <BtsA->Sw>"), std::string::npos) << shown.str();
}

TEST(EntityContexts, RelationsHubsAndShadows) {
    Tree t;
    PREntity* cell = t.entity("C", "Cell");
    PREntity* ntsCell = t.entity("NC", "ntsCell");
    PREntity* tae = t.entity("CVTaEEntityId__", "TaE");
    PREntity* eat = t.entity("CVEaTEntityId__", "EaT");
    PREntity* bh = t.entity("CVBHREntityId__", "BH");
    PREntityContext* c = t.context.createEntityContext(cell, t.btsA);
    PREntityContext* nc = t.context.createEntityContext(ntsCell, nullptr);
    PREntityContext* h1 = t.context.createEntityContext(tae, nullptr);
    PREntityContext* h2 = t.context.createEntityContext(eat, nullptr);
    PREntityContext* h3 = t.context.createEntityContext(bh, nullptr);
    t.context.setHubs(h1, h2, h3);
    t.context.buildShadows();
    EXPECT_EQ(c->relation(3), nc);
    EXPECT_EQ(nc->parent(), c);
    EXPECT_EQ(nc->relation(3), nullptr);
    EXPECT_EQ(c->relationIndexByName("BtsA"), 0);
    EXPECT_EQ(c->relationIndexByName("TaE"), 1);
    EXPECT_EQ(c->relationIndexByName("EaT"), 2);
    EXPECT_EQ(c->relationIndexByName("ntsCell"), 3);
    EXPECT_EQ(c->relationIndexByName("BH"), 4);  // the busy-hour partner heads the related list
    EXPECT_EQ(c->relationIndexByName("nothing"), -1);
    EXPECT_EQ(c->findRelationByName("TaE"), h1);
    EXPECT_EQ(c->findRelationByName(nullptr), nullptr);
    EXPECT_EQ(h1->related().firstByEntityName("Cell"), c);
    EXPECT_EQ(h3->related().firstByEntityName("Cell"), c);
    EXPECT_EQ(c->name(0), "ntsCell");
    EXPECT_EQ(c->name(1), "Cell");
    EXPECT_EQ(nc->isTimeSeries(), 0);
    EXPECT_EQ(t.btsA->relationIndexByName("Cell"), 5);  // CellA is the first child
    EXPECT_EQ(cell->entityContexts().entries(), 1);
    EXPECT_EQ(c->firstScenarioEntity(), nullptr);
}

TEST(EntityContexts, Records) {
    Tree t;
    EXPECT_EQ(t.context.cData(), "3|Traffic|R");
    EXPECT_EQ(t.cellA->cData(), "CA|CA|3|BA");
    EXPECT_EQ(t.top->cData(), "T|T|3|");
    PREntity* ntsCell = t.entity("ntsCELL", "ntsCell");
    PREntityContext* ec = t.context.createEntityContext(ntsCell, nullptr);
    PRAttribute* calls = ec->addAttribute("Calls", INT, PRAggS, PRAggS, PRAggS, "Calls", "", nullptr, "", "101",
                                          CvRepository::DATABASE);
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->cData(), "101|3|CELL|INT|Calls|S|S|S|Calls||||0|3");
    PRAttribute* odd = ec->addAttribute("Odd", DOUBLE, PRAggA, PRAggA, PRAggA, "a|b", "", nullptr, "", "102",
                                        CvRepository::DATABASE);
    EXPECT_EQ(fields(odd->cData())[8], "a|b");
    EXPECT_NE(odd->cData().index("a\x7f" "b"), RW_NPOS);
    for (const char* id : {"nts", "NTSBTS"}) {
        PREntityContext* e = t.context.createEntityContext(t.entity(id, id), nullptr);
        PRAttribute* a = e->addAttribute("X", LONG, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "1", CvRepository::DATABASE);
        EXPECT_EQ(fields(a->cData())[2], id);
        EXPECT_EQ(fields(a->cData())[3], "");  // LONG has no type text
    }
}

TEST(EntityContexts, Catalogue) {
    Tree t;
    EXPECT_EQ(t.cellA->nAttributes(), 3);
    PRAttribute* stamp = t.cellA->attributeFromName("TSTAMP");
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->name(), "tstamp");
    EXPECT_TRUE(stamp->isHidden());
    EXPECT_EQ(t.cellA->attrExists("tstamp"), 1);

    PRAttribute* calls = t.cellA->addAttribute("Calls", "INT", "S", "S", "SS", "h", "", nullptr, "", "7",
                                               CvRepository::DATABASE);
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->emitsAggregation(), PRAggU);
    EXPECT_EQ(t.cellA->addAttribute("CALLS", "INT", "S", "S", "S", "", "", nullptr, "", "8", CvRepository::DATABASE),
              calls);
    EXPECT_EQ(t.cellA->addAttribute("calls", "STRING", "S", "S", "S", "", "", nullptr, "", "9", CvRepository::DATABASE),
              nullptr);
    EXPECT_EQ(t.cellA->addAttribute("Nope", "BOGUS", "S", "S", "S", "", "", nullptr, "", "9", CvRepository::DATABASE),
              nullptr);
    EXPECT_EQ(t.cellA->getAttributeType("FLOAT"), DOUBLE);
    EXPECT_EQ(t.cellA->nAttributes(), 4);
    EXPECT_EQ(t.cellA->attributeFromId("7"), calls);
    EXPECT_EQ(t.cellA->attributeFromId("8"), nullptr);

    // Names and entity names compare without regard to case.
    PREntity* cellUpper = t.entity("X1", "CELL");
    PREntity* cellLower = t.entity("X2", "Cell");
    PREntityContext* a = t.context.createEntityContext(cellUpper, nullptr);
    PREntityContext* b = t.context.createEntityContext(cellLower, nullptr);
    PRAttribute x("Calls", a), y("CALLS", b), z("Calls", t.cellA);
    EXPECT_TRUE(x.isEqual(&y));
    EXPECT_EQ(x.hash(), y.hash());
    EXPECT_FALSE(x.isEqual(&z));

    t.cellA->removeAttr("calls");
    EXPECT_EQ(t.cellA->attributeFromName("Calls"), nullptr);
    EXPECT_EQ(t.cellA->nAttributes(), 3);
}

TEST(Attributes, KindsAndTheirTableSets) {
    Tree t;
    auto* set = new PRTableSet("42", "CA", 1);
    set->addTable("0", "CELL_TAB", "", 1, 7, 3, 0);
    set->addTable("9", "CELL_DBH", "bh", 1, 27, 0, 0);
    ++set->useCount;  // the manager's count
    PRAttribute* stored = t.cellA->addAttribute("Att", INT, PRAggS, PRAggS, PRAggS, "", "", set, "att_col", "11",
                                                CvRepository::DATABASE);
    PRAttribute* external = t.cellA->addAttribute("Ext", INT, PRAggS, PRAggS, PRAggS, "", "", set, "ext", "12",
                                                  CvRepository::EDSASCII);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->tableName("9"), "CELL_DBH");
    EXPECT_EQ(stored->tableName("5"), "<notFound>");
    EXPECT_EQ(external->tableName("9"), "CELL_TAB");
    EXPECT_EQ(stored->tableColumn(), "att_col");
    EXPECT_EQ(stored->tableId(), "42");
    EXPECT_EQ(stored->frequencyId("0"), 3);
    EXPECT_TRUE(stored->isTimeSeries());
    EXPECT_TRUE(stored->isPrimitive());
    EXPECT_EQ(fields(stored->cData()), (std::vector<std::string>{"11", "3", "CA", "INT", "Att", "S", "S", "S", "", "",
                                                                 "42", "att_col", "0", "3"}));
    RWOrdered sources;
    stored->fetchDataSourceForField(sources, "0");
    external->fetchDataSourceForField(sources, "0");
    stored->fetchDataSourceForField(sources, "5");  // -1 adds nothing
    EXPECT_EQ(sources.entries(), 1u);
    sources.clearAndDestroy();

    PRAttribute* func = t.cellA->addFunc("F", "DOUBLE", "A", "A", "A", "", "", set, "a/b", 0, "13");
    EXPECT_EQ(func->tableColumn(), "a/b");
    EXPECT_EQ(func->sqlExpression(TimeAggDay), "a/b");
    EXPECT_FALSE(func->isTimeSeries());
    EXPECT_EQ(fields(func->cData())[12], "2");

    PRAttribute* sql = t.cellA->addFunction("Q", "INT", "S", "S", "S", "", "", nullptr);
    EXPECT_EQ(sql->sqlExpression(TimeAggHour), "NULL");
    EXPECT_EQ(sql->fieldId(), "");
    EXPECT_EQ(sql->cData().data()[0], '|');
    EXPECT_EQ(fields(sql->cData())[12], "1");
    PRFunctionSet functions("F7");
    functions.addFunction(TimeAggHour, "sum(x)");
    PRAttribute* sql2 = t.cellA->addFunction("Q2", "INT", "S", "S", "S", "", "", &functions);
    EXPECT_EQ(sql2->sqlExpression(TimeAggHour), "sum(x)");
    EXPECT_EQ(sql2->sqlExpression(TimeAggDay), "NULL");
    EXPECT_EQ(sql2->fieldId(), "F7");

    CvExpCalcDef calc(t.cellA, "Rate", "Att * 2", nullptr, 1);
    PRAttribute* c = t.cellA->addCalculation(&calc, "", "A", "AA", "hdr", "", "55");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isCalculated());
    EXPECT_EQ(c->aggregation(), PRAggN);
    EXPECT_EQ(c->cData(), "|Rate|N|A|N|hdr||Att * 2");
    RWOrdered out;
    c->xmlData(out);
    ASSERT_EQ(out.entries(), 1u);
    auto* e = static_cast<CvXMLElement*>(out.at(0));
    EXPECT_EQ(e->getAttribute("Class"), "SystemCalc");
    EXPECT_EQ(fields(e->getCharacterDataString()),
              (std::vector<std::string>{"55", "CA", "3", "Rate", "N", "A", "N", "hdr", "", "Att * 2"}));
    out.clearAndDestroy();

    // The manager's count keeps the set through its attributes' removal.
    t.cellA->removeAttr("Att");
    t.cellA->removeAttr("Ext");
    t.cellA->removeAttr("F");
    EXPECT_EQ(set->useCount, 1);
    EXPECT_EQ(set->tableName("0"), "CELL_TAB");
    delete set;

    // Counted only by attributes: the last one takes the set with it (sanitizers watch).
    auto* shared = new PRTableSet("43", "CA", 1);
    t.cellA->addAttribute("S1", INT, PRAggS, PRAggS, PRAggS, "", "", shared, "a", "1", CvRepository::DATABASE);
    t.cellA->addAttribute("S2", INT, PRAggS, PRAggS, PRAggS, "", "", shared, "b", "2", CvRepository::DATABASE);
    t.cellA->removeAttr("S1");
    EXPECT_EQ(shared->useCount, 1);
    t.cellA->removeAttr("S2");
}

TEST(EntityContextLists, FirstMatchLookups) {
    PREntityContextList empty;
    EXPECT_EQ(empty.findByName("x"), nullptr);
    EXPECT_EQ(empty.indexByName("x"), -1);
    EXPECT_EQ(empty.indexById("x"), -1);

    PREntity cell("C", "Cell", 0, "", "", "", "", "", 0), bts("B", "Bts", 0, "", "", "", "", "", 0);
    PRContext one(nullptr, "1", "Traffic", "R"), two(nullptr, "2", "Config", "C");
    PREntityContext a(&one, &cell, nullptr), b(&two, &cell, nullptr), c(&one, &bts, nullptr);
    PREntityContextList list;
    for (PREntityContext* e : {&a, &b, &c}) list.addEntityContext(e);
    EXPECT_EQ(list.findByName("Cell"), &a);
    EXPECT_EQ(list.firstByContextName("Config"), &b);
    EXPECT_EQ(list.firstByContextUse("C"), &b);
    EXPECT_EQ(list.firstByContextId("1"), &a);
    EXPECT_EQ(list.findById("B"), &c);
    EXPECT_EQ(list.firstByEntityName("cell"), nullptr);  // exact comparison
    EXPECT_EQ(list.indexByName("Bts"), 2);
    EXPECT_EQ(list.findEntityContext(&two, &cell), &b);
    EXPECT_EQ(list.indexEntityContext(&one, &bts), 2);
    PREntityContext probe(&two, &cell);
    list.removeEntityContext(&probe);
    EXPECT_EQ(list.entries(), 2);
    EXPECT_EQ(list.firstByContextName("Config"), nullptr);
}

TEST(EntityContexts, PathsForExpressions) {
    Tree t;
    t.cellA->addAttribute("Calls", INT, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "1", CvRepository::DATABASE);
    t.cellA->addAttribute("When", DATE, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "2", CvRepository::DATABASE);
    t.sw->addAttribute("Load", DOUBLE, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "3", CvRepository::DATABASE);
    RWEString title, message;
    auto spec = [&](PREntityContext* from, const char* text, int special = 0) {
        title = message = "";
        return std::unique_ptr<TraversalSpec>(from->generateSpec(text, &title, &message, special, 0, 0));
    };

    auto calls = spec(t.cellA, "calls");
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->attrType(), INT);
    EXPECT_EQ(calls->numeric(), 1);
    EXPECT_EQ(calls->isTimeSeriesAttribute(), 1);
    EXPECT_EQ(spec(t.cellA, "When")->numeric(), 0);

    auto up = spec(t.cellA, "BtsA.Sw.Load");
    ASSERT_TRUE(up) << title << ": " << message;
    EXPECT_EQ(up->nAssociations(), 2);
    EXPECT_EQ(up->isMultiple(), 0);
    EXPECT_EQ(up->text(), "BtsA.Sw.Load");
    RWOrdered used;
    EXPECT_EQ(t.cellA->followSpec(*up, 0, &used, 0), t.sw);
    EXPECT_EQ(used.entries(), 3u);

    auto down = spec(t.sw, "BtsA.CellA.Calls");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->isMultiple(), 1);
    auto relation = spec(t.sw, "BtsB");
    ASSERT_TRUE(relation);
    EXPECT_EQ(relation->type(), RELATION_MANY);
    EXPECT_EQ(spec(t.cellA, "BtsA")->type(), RELATION_ONE);
    auto filtered = spec(t.sw, "BtsA[Calls > 1].CellA.Calls");
    EXPECT_FALSE(filtered) << "BtsA has no Calls";
    EXPECT_EQ(title, "Invalid Filter");

    auto self = spec(t.cellA, "PACKAGE()");
    ASSERT_TRUE(self);
    EXPECT_EQ(self->type(), RELATION_MANY);
    EXPECT_EQ(self->fromCollection(), 1);
    auto named = spec(t.cellA, "package( this ).Calls");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->fromCollection(), 1);
    EXPECT_TRUE(spec(t.cellA, "Package( BtsA ).Sw.Load"));

    const struct {
        const char *text, *title, *message;
    } errors[] = {
        {"", "Syntax Error", "Empty attribute or relation name"},
        {"nosuch.Calls", "Relation traversal failure", "No such relation nosuch for Package CellA"},
        {"Nope", "Attribute Spec Invalid", "Nope is not a valid attribute of CellA"},
        {"PACKAGE(Nope)", "No Such Package", "Package \"Nope\" does not exist"},
        {"PACKAGES(BtsA)", "Attribute Spec Invalid", "PACKAGES(BtsA) is not a valid attribute of CellA"},
        {"PACKAGES(BtsA).Sw", "Relation traversal failure", "No such relation PACKAGES(BtsA) for Package CellA"},
    };
    for (const auto& e : errors) {
        EXPECT_FALSE(spec(t.cellA, e.text)) << e.text;
        EXPECT_EQ(title, e.title) << e.text;
        EXPECT_EQ(message, e.message) << e.text;
    }

    // Expressions compile against the dictionary alone.
    CvExpression e("Calls * 2 + BtsA.Sw.Load", nullptr, t.cellA);
    EXPECT_TRUE(e.isValid()) << e.errorString();
    EXPECT_EQ(t.cellA->nFilterables(), 0);
}
