// The dictionary in XML: configured from select datasets, written as the dictionary document,
// read back, and asked of a stand-in data server with dictionary queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictmodel/ddquery.h"
#include "dictmodel/functionsets.h"
#include "dictmodel/records.h"
#include "dictmodel/tablesets.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "sysutil/loguser.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

const std::string kDir = TELVORA_DICT_TESTS;

std::unique_ptr<CvXMLElement> select(const char* name) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(
        CvXMLio::elementFromString(tvtest::readText(kDir + "/ddselects/" + name).c_str(), &error));
    EXPECT_TRUE(e) << name << ": " << error;
    return e;
}

void configure(PRContextManager& m) {
    m.configureContext(select("contexts.xml").get());
    m.configureEntity(select("entities.xml").get());
    m.configureEntityContext(select("entitycontexts.xml").get());
    m.configureDictionarySummary(select("summaries.xml").get());
    EXPECT_EQ(m.configureDictionaryTable(select("tables.xml").get()), 1);
    EXPECT_EQ(m.configureDictionaryFunction(select("functions.xml").get()), 1);
    m.configureAttributes(select("fields.xml").get());
    m.augmentPDCTable(select("calculations.xml").get(), 1);
}

struct NoLog : LogUser {
    void log(const char* text, VerbosityLevel) override { lines += text; }
    ErrorResponse logError(const char* text, const char*) override {
        lines += text;
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
    std::string lines;
};

std::vector<std::string> classesOf(const CvXMLElement* data) {
    std::vector<std::string> out;
    int i = 0;
    while (CvXMLElement* o = data->getElement(i, "OBJECT")) out.push_back(o->getAttribute("Class").data());
    return out;
}

PRContextManager* readBack(const CvXMLElement* document) {
    DDReader reader;
    XMLResponse parser(&reader);
    parser.parse(CvXMLio::writeToString(document), FlatXMLResponse::RESPONSE);
    return reader.detach();
}

std::string text(const RWEString& s) { return s.data(); }

// Every entity, entity context and field of the original is in the copy with the same record.
void expectSameRecords(PRContextManager& original, PRContextManager& copy, const char* contextId) {
    ASSERT_NE(copy.findContextById(contextId), nullptr);
    EXPECT_EQ(text(copy.findContextById(contextId)->cData()), text(original.findContextById(contextId)->cData()));
    for (int i = 0; i < original.nEntities(); ++i) {
        const PREntity* e = original.entity(i);
        const PREntity* c = copy.findEntityById(e->id());
        ASSERT_NE(c, nullptr) << e->id();
        EXPECT_EQ(text(c->cData()), text(e->cData()));
        EXPECT_EQ(c->defaultNameExpr(), e->defaultNameExpr()) << e->id();
        EXPECT_EQ(c->fullNameAttr(), e->fullNameAttr()) << e->id();
    }
    const PREntityContextList& list = original.findContextById(contextId)->entityContexts();
    for (int i = 0; i < list.entries(); ++i) {
        PREntityContext* ec = list.index(i);
        PREntityContext* other = copy.findEntityContext(contextId, ec->entity()->id());
        ASSERT_NE(other, nullptr) << ec->entity()->id();
        EXPECT_EQ(text(other->cData()), text(ec->cData()));
        for (int k = 0; k < ec->nAttributes(); ++k) {
            PRAttribute* a = ec->attribute(k);
            if (a->isHidden() || a->isCalculated()) continue;
            PRAttribute* b = other->attributeFromName(a->name());
            ASSERT_NE(b, nullptr) << ec->entity()->id() << "." << a->name();
            EXPECT_EQ(text(b->cData()), text(a->cData())) << a->name();
        }
    }
}

}  // namespace

TEST(DictionaryXml, ConfiguredAndWritten) {
    PRContextManager m(0);
    configure(m);
    ASSERT_NE(m.findEntityContext("1", "C"), nullptr);
    EXPECT_EQ(m.findContextById("9"), nullptr);  // not a Table1 row
    EXPECT_EQ(m.findEntityById("C")->reportNameHeader(), "Cell|Head");
    EXPECT_NE(m.findEntityContext("1", "C")->attributeFromName("rate"), nullptr);
    EXPECT_EQ(m.findFunctionSet("500")->function(TimeAggHour), "a || b");
    // A repository code no repository kind has still places the field.
    std::unique_ptr<CvXMLElement> odd(CvXMLio::elementFromString(
        "<R><DATASET><DATA><OBJECT Class=\"Table1\">108|1|C|INT|odd|S|S|S|Odd||11|odd_col|0|8</OBJECT>"
        "</DATA></DATASET></R>"));
    m.configureAttributes(odd.get());
    EXPECT_NE(m.findAttributeById("1", "C", "108"), nullptr);

    RWHashTable none, noFields;
    std::unique_ptr<CvXMLElement> doc(m.xmlDataDictionary("1", none, noFields, 0));
    EXPECT_EQ(doc->getNodeName(), "DATASET");
    EXPECT_EQ(doc->getAttribute("Separator"), "|");
    int i = 0;
    CvXMLElement* schema = doc->getElement(i, "SCHEMA");
    CvXMLElement* data = doc->getElement(i, "DATA");
    ASSERT_TRUE(schema && data);
    std::vector<std::string> classes;
    int k = 0;
    while (CvXMLElement* c = schema->getElement(k, "CLASS")) {
        classes.push_back(c->getAttribute("Name").data());
        if (classes.back() == "Entity") {
            int n = 0, members = 0;
            while (c->getElement(n, "DATAMEMBER")) ++members;
            EXPECT_EQ(members, 8);
        }
    }
    EXPECT_EQ(classes, (std::vector<std::string>{"Context", "Entity", "EntityContext", "DictionarySummary",
                                                 "DictionaryTable", "DictionaryFunction", "DataDictionary",
                                                 "SystemCalc", "UDC"}));
    // The objects come in class runs, in the readers' order, without calculations.
    std::vector<std::string> runs;
    for (const std::string& c : classesOf(data))
        if (runs.empty() || runs.back() != c) runs.push_back(c);
    EXPECT_EQ(runs, (std::vector<std::string>{"Context", "Entity", "DictionarySummary", "DictionaryTable",
                                              "DictionaryFunction", "EntityContext", "DataDictionary"}));
    const auto all = classesOf(data);
    EXPECT_EQ(std::count(all.begin(), all.end(), "DictionarySummary"), 3);

    // An independent reader takes the document.
    tvtest::ScratchDir dir;
    const std::string path = dir.write("dict.xml", CvXMLio::writeToString(doc.get()).data());
    const auto check = tvtest::runProgram(
        {tvtest::python3(), "-c", "import sys, xml.dom.minidom; d = xml.dom.minidom.parse(sys.argv[1]); "
                                   "print(len(d.getElementsByTagName('OBJECT')))",
         path});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(std::stoi(check.out), static_cast<int>(all.size()));

    // Read back: the same records, "|" in a header and "||" in SQL included.
    std::unique_ptr<PRContextManager> copy(readBack(doc.get()));
    ASSERT_TRUE(copy);
    expectSameRecords(m, *copy, "1");
    EXPECT_EQ(copy->findFunctionSet("500")->function(TimeAggHour), "a || b");
    EXPECT_EQ(copy->findEntityById("C")->reportNameHeader(), "Cell|Head");
}

TEST(DictionaryXml, SelectionsAndFailures) {
    // A report-side manager keeps stored fields on their own entity contexts.
    PRContextManager m(1);
    configure(m);
    RWHashTable entities, fields, empty, bad;
    struct Owned {
        std::vector<RWHashTable*> tables;
        ~Owned() {
            for (RWHashTable* t : tables) t->clearAndDestroy();
        }
    } owned{{&entities, &fields, &bad}};
    entities.insert(new RWCollectableString("1:S"));
    std::unique_ptr<CvXMLElement> doc(m.xmlDataDictionary("1", entities, empty, 0));
    int i = 0;
    doc->getElement(i, "SCHEMA");
    auto classes = classesOf(doc->getElement(i, "DATA"));
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "Entity"), 1);
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "EntityContext"), 1);

    fields.insert(new RWCollectableString("1:C:101"));
    fields.insert(new RWCollectableString("1:C:107"));
    entities.insert(new RWCollectableString("1:C"));
    doc.reset(m.xmlDataDictionary("1", entities, fields, 0));
    i = 0;
    doc->getElement(i, "SCHEMA");
    classes = classesOf(doc->getElement(i, "DATA"));
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "DataDictionary"), 2);
    // Two fields of one table set write its tables twice.
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "DictionaryTable"), 4);

    bad.insert(new RWCollectableString("1:E1:77"));
    auto failure = [&](const std::function<void()>& f) {
        try {
            f();
        } catch (const CvException& e) {
            return std::string(e.why());
        }
        return std::string("(nothing)");
    };
    EXPECT_EQ(failure([&] { delete m.xmlDataDictionary("1", entities, bad, 0); }),
              "Invalid field: 77 in Entity: E1 Context: 1");
    EXPECT_EQ(failure([&] { delete m.xmlDataDictionary("1", entities, bad, 1); }),
              "Invalid field: 77 in Entity: E1 Context: 1");
    EXPECT_EQ(failure([&] { delete m.xmlDataDictionary("9", empty, empty, 0); }), "Context: 9 not found.");

    // A table row of an unknown summary: the first row's table stays.
    PRContextManager t(0);
    t.configureDictionarySummary(select("summaries.xml").get());
    std::unique_ptr<CvXMLElement> tables(CvXMLio::elementFromString(
        "<R><DATASET><DATA><OBJECT Class=\"Table1\">40|C|A_TAB|0||1|1|1|0</OBJECT>"
        "<OBJECT Class=\"Table1\">41|C|B_TAB|99||1|1|1|0</OBJECT></DATA></DATASET></R>"));
    EXPECT_EQ(failure([&] { t.configureDictionaryTable(tables.get()); }),
              "Error. Invalid summaryId \"99\" defined for table: \"B_TAB\"");
    EXPECT_NE(t.findTableSet("40"), nullptr);

    // A document whose table names an unknown summary: the parse throws, nothing leaks.
    std::unique_ptr<CvXMLElement> broken(CvXMLio::elementFromString(
        "<DATASET Separator=\"|\"><SCHEMA/><DATA><OBJECT Class=\"Context\"><![CDATA[1|T|R]]></OBJECT>"
        "<OBJECT Class=\"DictionaryTable\"><![CDATA[40|C|A_TAB|5||1|1]]></OBJECT></DATA></DATASET>"));
    EXPECT_EQ(failure([&] { std::unique_ptr<PRContextManager>(readBack(broken.get())); }),
              "Error. Invalid summaryId \"5\" defined for table: \"A_TAB\"");
    std::unique_ptr<CvXMLElement> separator(
        CvXMLio::elementFromString("<DATASET Separator=\"||\"><SCHEMA/><DATA/></DATASET>"));
    EXPECT_EQ(failure([&] { std::unique_ptr<PRContextManager>(readBack(separator.get())); }),
              "XML: Invalid separator string: ||");

    // The reader hands its dictionary over once; an undetached one dies with the reader.
    DDReader twice;
    std::unique_ptr<PRContextManager> first(twice.detach());
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(twice.detach(), nullptr);
    DDReader unused;
}

namespace {

std::string fieldObject(const PRAttribute* a) {
    std::string out = "DataDictionary=";
    out += a->cData().data();
    return out;
}

// Objects the writer's members put into a list, destroyed with it.
struct Objects {
    RWOrdered items;
    ~Objects() { items.clearAndDestroy(); }
};

CvXMLElement* makeObject(const char* cls, const char* text) {
    auto* o = new CvXMLElement(nullptr, "OBJECT");
    o->setAttribute("Class", cls, 0);
    o->appendCharacterData(text);
    return o;
}

// "Class=text" of every object in a list or below an element.
std::vector<std::string> objectsOf(const RWOrdered& list) {
    std::vector<std::string> out;
    for (RWCollectable* c : list.items()) {
        auto* o = static_cast<CvXMLElement*>(c);
        out.push_back(std::string(o->getAttribute("Class").data()) + "=" + o->getCharacterDataString().data());
    }
    return out;
}

std::vector<std::string> objectsOf(const CvXMLElement* data) {
    std::vector<std::string> out;
    int i = 0;
    while (CvXMLElement* o = data->getElement(i, "OBJECT"))
        out.push_back(std::string(o->getAttribute("Class").data()) + "=" + o->getCharacterDataString().data());
    return out;
}

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CvException& e) {
        return e.why();
    }
    return "(nothing)";
}

struct Keys {
    RWHashTable table;
    explicit Keys(std::initializer_list<const char*> keys) {
        for (const char* k : keys) table.insert(new RWCollectableString(k));
    }
    ~Keys() { table.clearAndDestroy(); }
};

}  // namespace

TEST(DictionaryXmlWriter, AssembleListOrdersAndDropsCalculations) {
    const PRContextManager m(0);
    Objects ecs, fields, tables, functions;
    ecs.items.insert(makeObject("EntityContext", "C|C|1|B"));
    fields.items.insert(makeObject("DataDictionary", "f1"));
    fields.items.insert(makeObject("SystemCalc", "s"));
    fields.items.insert(makeObject("UDC", "u"));
    fields.items.insert(makeObject("DataDictionary", "f2"));
    tables.items.insert(makeObject("DictionaryTable", "t1"));
    tables.items.insert(makeObject("DictionaryTable", "t2"));
    functions.items.insert(makeObject("DictionaryFunction", "fn"));
    CvXMLElement data(nullptr, "DATA");
    data.appendChild(makeObject("Context", "1|T|R"));  // what is there stays first
    m.assembleList(&data, ecs.items, fields.items, tables.items, functions.items);
    EXPECT_EQ(objectsOf(&data),
              (std::vector<std::string>{"Context=1|T|R", "DictionaryTable=t1", "DictionaryTable=t2",
                                        "DictionaryFunction=fn", "EntityContext=C|C|1|B", "DataDictionary=f1",
                                        "DataDictionary=f2"}));
    // The lists are emptied: DATA owns what was kept, the calculations are destroyed (ASan).
    for (const RWOrdered* list : {&ecs.items, &fields.items, &tables.items, &functions.items})
        EXPECT_EQ(list->entries(), 0u);
}

TEST(DictionaryXmlWriter, SchemaWriters) {
    const PRContextManager m(0);
    CvXMLElement cls(nullptr, "CLASS");
    m.addToSchema(&cls, "entity_id", "STRING");
    m.addToSchema(&cls, "x|y", "INT");
    int i = 0;
    CvXMLElement* first = cls.getElement(i, "DATAMEMBER");
    CvXMLElement* second = cls.getElement(i, "DATAMEMBER");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->getAttribute("Name"), "entity_id");
    EXPECT_EQ(first->getAttribute("Type"), "STRING");
    EXPECT_EQ(second->getAttribute("Name"), "x|y");
    EXPECT_EQ(second->getAttribute("Type"), "INT");
    EXPECT_EQ(cls.getChildCount(), 2);

    using Writer = void (PRContextManagerXML::*)(CvXMLElement*) const;
    const struct {
        Writer writer;
        const char* name;
        int members;
        const char* firstMember;
        const char* lastMember;
    } cases[] = {
        {&PRContextManagerXML::xmlContextSchema, "Context", 3, "context_id", "context_use"},
        {&PRContextManagerXML::xmlEntitySchema, "Entity", 8, "entity_id", "baseEntityId"},
        {&PRContextManagerXML::xmlEntityContextSchema, "EntityContext", 4, "entity_id", "parent_entity_id"},
        {&PRContextManagerXML::xmlDictionarySummarySchema, "DictionarySummary", 3, "summary_id", "dtscope_id"},
        {&PRContextManagerXML::xmlDictionaryTableSchema, "DictionaryTable", 7, "table_id", "loader_source_id"},
        {&PRContextManagerXML::xmlDictionaryFunctionSchema, "DictionaryFunction", 3, "field_id", "frequency"},
        {&PRContextManagerXML::xmlDDSchema, "DataDictionary", 13, "field_id", "isFunction"},
        {&PRContextManagerXML::xmlSysCalcSchema, "SystemCalc", 10, "field_id", "expression"},
        {&PRContextManagerXML::xmlUDCSchema, "UDC", 10, "field_id", "expression"},
    };
    CvXMLElement whole(nullptr, "SCHEMA");
    m.xmlSchema(&whole);
    int w = 0;
    for (const auto& c : cases) {
        CvXMLElement schema(nullptr, "SCHEMA");
        (m.*c.writer)(&schema);
        ASSERT_EQ(schema.getChildCount(), 1) << c.name;
        int k = 0;
        CvXMLElement* one = schema.getElement(k, "CLASS");
        ASSERT_NE(one, nullptr) << c.name;
        EXPECT_EQ(one->getAttribute("Name"), c.name);
        std::vector<std::string> members;
        int n = 0;
        while (CvXMLElement* member = one->getElement(n, "DATAMEMBER")) {
            members.push_back(member->getAttribute("Name").data());
            EXPECT_EQ(member->getAttribute("Type"), "STRING") << c.name;
        }
        ASSERT_EQ(static_cast<int>(members.size()), c.members) << c.name;
        EXPECT_EQ(members.front(), c.firstMember);
        EXPECT_EQ(members.back(), c.lastMember);
        // xmlSchema writes the same class in this place.
        CvXMLElement* same = whole.getElement(w, "CLASS");
        ASSERT_NE(same, nullptr) << c.name;
        EXPECT_EQ(std::string(CvXMLio::writeToString(same).data()), CvXMLio::writeToString(one).data());
    }
    EXPECT_EQ(whole.getElement(w, "CLASS"), nullptr);
}

TEST(DictionaryXmlWriter, LookUpsAndDataParts) {
    PRContextManager m(1);
    configure(m);
    // Look-ups: known keys answer, unknown ones null.
    EXPECT_NE(m.xmlFindContext("1"), nullptr);
    EXPECT_NE(m.xmlFindEntity("C"), nullptr);
    EXPECT_NE(m.xmlFindAttributeById("1", "C", "101"), nullptr);
    EXPECT_NE(m.xmlFindAttribute("R", "Cell", "calls"), nullptr);
    EXPECT_NE(m.xmlFindFunctionSet("500"), nullptr);
    EXPECT_NE(m.xmlFindTableSet("10"), nullptr);
    const struct {
        const char* what;
        const void* found;
    } unknown[] = {
        {"context 9", m.xmlFindContext("9")},
        {"context empty", m.xmlFindContext("")},
        {"entity Z", m.xmlFindEntity("Z")},
        {"field 77 by id", m.xmlFindAttributeById("1", "C", "77")},
        {"field of unknown context", m.xmlFindAttributeById("9", "C", "101")},
        {"field of unknown entity", m.xmlFindAttributeById("1", "Z", "101")},
        {"field nope by name", m.xmlFindAttribute("R", "Cell", "nope")},
        {"field of unknown use", m.xmlFindAttribute("Q", "Cell", "calls")},
        {"function set 501", m.xmlFindFunctionSet("501")},
        {"table set 99", m.xmlFindTableSet("99")},
    };
    for (const auto& u : unknown) EXPECT_EQ(u.found, nullptr) << u.what;

    // The Context object; an unknown context throws and appends nothing.
    CvXMLElement data(nullptr, "DATA");
    EXPECT_EQ(failureOf([&] { m.xmlContext(&data, "9"); }), "Context: 9 not found.");
    EXPECT_EQ(data.getChildCount(), 0);
    m.xmlContext(&data, "1");
    EXPECT_EQ(objectsOf(&data), (std::vector<std::string>{"Context=1|Traffic|R"}));

    // Entities of a given list, in its order, narrowed by the selection.
    RWOrdered two;  // borrows the manager's entities
    two.insert(m.xmlFindEntity("C"));
    two.insert(m.xmlFindEntity("S"));
    Keys none{}, onlyS{"1:S"}, otherContext{"2:S"};
    CvXMLElement entities(nullptr, "DATA");
    m.xmlEntity(&entities, "1", none.table, two);
    m.xmlEntity(&entities, "1", onlyS.table, two);
    m.xmlEntity(&entities, "1", otherContext.table, two);
    std::vector<std::string> classes = classesOf(&entities);
    ASSERT_EQ(classes.size(), 3u);
    const std::vector<std::string> got = objectsOf(&entities);
    EXPECT_EQ(got[0].rfind("Entity=C|Cell|1|cellDef|cellFdn|name(cell)|Cell\x7f" "Head|12", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("Entity=S|Switch|", 0), 0u) << got[1];
    EXPECT_EQ(got[2], got[1]);
    CvXMLElement allEntities(nullptr, "DATA");
    m.xmlEntity(&allEntities, "1", none.table);
    EXPECT_EQ(allEntities.getChildCount(), m.nEntities());

    // Summaries: every one, whatever else.
    CvXMLElement summaries(nullptr, "DATA");
    m.xmlDictionarySummary(&summaries);
    m.xmlDictionarySummary(&summaries, PRContextManager(0).summaries());  // an empty set adds nothing
    classes = classesOf(&summaries);
    EXPECT_EQ(classes, (std::vector<std::string>(3, "DictionarySummary")));

    // Tables: all table sets, or those of selected entities of the context.
    Objects allTables, switchTables, noTables;
    m.xmlDictionaryTable(allTables.items, none.table, "1");
    m.xmlDictionaryTable(switchTables.items, onlyS.table, "1");
    m.xmlDictionaryTable(noTables.items, onlyS.table, "2");
    EXPECT_EQ(allTables.items.entries(), 4u);
    ASSERT_EQ(switchTables.items.entries(), 1u);
    EXPECT_EQ(objectsOf(switchTables.items)[0].rfind("DictionaryTable=12|S|SW_TAB|0|", 0), 0u);
    EXPECT_EQ(noTables.items.entries(), 0u);

    // Functions: every function set appends its objects, from whichever sets are given.
    const PRContextManager empty(0);
    Objects mine, given, none2;
    m.xmlDictionaryFunction(mine.items);
    empty.xmlDictionaryFunction(given.items, m.functionSets());
    empty.xmlDictionaryFunction(none2.items);
    EXPECT_EQ(objectsOf(mine.items).size(), 2u);
    EXPECT_EQ(objectsOf(given.items), objectsOf(mine.items));
    for (const std::string& o : objectsOf(mine.items)) EXPECT_EQ(o.rfind("DictionaryFunction=500|", 0), 0u) << o;
    EXPECT_EQ(none2.items.entries(), 0u);

    // One entity context's objects.
    Objects ecs;
    m.xmlEntityContextData(ecs.items, m.findEntityContext("1", "C"));
    EXPECT_EQ(objectsOf(ecs.items), (std::vector<std::string>{"EntityContext=C|C|1|B"}));
}

TEST(DictionaryXmlWriter, AttributeForms) {
    PRContextManager m(1);
    configure(m);
    PREntityContext* cell = m.findEntityContext("1", "C");
    ASSERT_NE(cell, nullptr);

    // Whole entity context: the calculation adds its own object (not a field record), the
    // function set goes with the field that has no table.
    Objects fields, functions;
    m.xmlAttribute(fields.items, functions.items, cell);
    // Field records of the plain attributes in order, then each calculation's own object
    // (the system calculation "rate" and the function field "ratio", a calculation here).
    std::vector<std::string> expected, calculations;
    for (int k = 0; k < cell->nAttributes(); ++k) {
        const PRAttribute* a = cell->attribute(k);
        if (!a->isCalculated() && !a->isHidden()) expected.push_back(fieldObject(a));
    }
    for (const std::string& o : objectsOf(fields.items))
        if (o.rfind("SystemCalc=", 0) == 0) calculations.push_back(o);
    std::vector<std::string> records = objectsOf(fields.items);
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const std::string& o) { return o.rfind("SystemCalc=", 0) == 0; }),
                  records.end());
    EXPECT_EQ(records, expected);
    EXPECT_EQ(expected.size(), 5u);
    ASSERT_EQ(calculations.size(), 2u);
    EXPECT_EQ(calculations[0], "SystemCalc=900|C|1|rate|A|A|A|Rate||calls / 2");
    EXPECT_EQ(calculations[1].rfind("SystemCalc=103|C|1|ratio|", 0), 0u) << calculations[1];
    EXPECT_EQ(objectsOf(functions.items).size(), 2u);

    // Both forms of one attribute: a field with a table brings its table set only in the
    // field-selection form; the function set comes with the field that has none in both.
    const PRAttribute* calls = m.xmlFindAttributeById("1", "C", "101");
    const PRAttribute* label = m.xmlFindAttribute("R", "Cell", "label");
    ASSERT_TRUE(calls && label);
    Objects shortFields, shortFunctions, longFields, longTables, longFunctions;
    m.xmlAttributeData(shortFields.items, shortFunctions.items, calls);
    m.xmlAttributeData(longFields.items, longTables.items, longFunctions.items, calls);
    EXPECT_EQ(objectsOf(shortFields.items), objectsOf(longFields.items));
    ASSERT_EQ(shortFields.items.entries(), 1u);
    EXPECT_EQ(objectsOf(shortFields.items)[0], fieldObject(calls));
    EXPECT_EQ(shortFunctions.items.entries(), 0u);
    EXPECT_EQ(longTables.items.entries(), 2u);  // table set 10: CELL_TAB and CELL_DBH
    m.xmlAttributeData(shortFields.items, shortFunctions.items, label);
    m.xmlAttributeData(longFields.items, longTables.items, longFunctions.items, label);
    EXPECT_EQ(shortFunctions.items.entries(), 2u);
    EXPECT_EQ(longFunctions.items.entries(), 2u);
    EXPECT_EQ(longTables.items.entries(), 2u);

    // The field selection: by id and by name, then the failures.
    Keys byId{"1:C:101"}, byName{"1:C:calls"};
    Objects idFields, idTables, idFunctions, nameFields, nameTables, nameFunctions;
    m.xmlAttribute(idFields.items, idTables.items, idFunctions.items, byId.table, 0);
    m.xmlAttribute(nameFields.items, nameTables.items, nameFunctions.items, byName.table, 1);
    EXPECT_EQ(objectsOf(idFields.items),
              (std::vector<std::string>{fieldObject(calls)}));
    EXPECT_EQ(objectsOf(idFields.items), objectsOf(nameFields.items));
    EXPECT_EQ(objectsOf(idTables.items), objectsOf(nameTables.items));
    EXPECT_EQ(idTables.items.entries(), 2u);
    EXPECT_EQ(idFunctions.items.entries(), 0u);

    const struct {
        const char* key;
        int byName;
        const char* message;
    } failures[] = {
        {"1:C:77", 0, "Invalid field: 77 in Entity: C Context: 1"},
        {"1:C:calls", 0, "Invalid field: calls in Entity: C Context: 1"},  // a name where an id is wanted
        {"1:C:nope", 1, "Invalid field: nope in Entity: C Context: 1"},
        {"9:C:calls", 1, "Invalid field: calls in Entity: C Context: 9"},  // unknown context by name
        {"1:Z:calls", 1, "Invalid field: calls in Entity: Z Context: 1"},  // unknown entity by name
        {"1", 0, "Invalid field:  in Entity:  Context: 1"},                // missing parts read empty
    };
    for (const auto& c : failures) {
        Keys keys{c.key};
        Objects a, b, d;
        EXPECT_EQ(failureOf([&] { m.xmlAttribute(a.items, b.items, d.items, keys.table, c.byName); }), c.message)
            << c.key;
    }
}

TEST(DictionaryXmlReader, BuildMembers) {
    auto tokens = [](const char* text) { return CvStringTokenizer(text, '|', 0, '\x7f'); };
    DDReader reader;
    {
        auto t = tokens("1|Traffic|R");
        reader.buildContext(t);
    }
    for (const char* e : {"S|Switch|0|||||", "C|Cell|0|cd|cf|cr|ch|"}) {
        auto t = tokens(e);
        reader.buildEntity(t);
    }
    {
        auto t = tokens("0|N|none");
        reader.buildDictionarySummary(t);
    }
    {
        auto t = tokens("10|C|CELL_TAB|0||1|7");
        reader.buildDictionaryTable(t);
    }
    {
        auto t = tokens("500|sum(a)|D");
        reader.buildDictionaryFunction(t);
    }
    reader.preBuildEC();
    for (const char* ec : {"S|S|1|", "C|C|1|S"}) {
        auto t = tokens(ec);
        reader.buildEntityContext(t);
    }
    reader.postBuildEC();
    {
        auto t = tokens("101|1|C|INT|calls|S|S|S|Calls||10|calls_col|0");
        reader.buildDataDictionary(t);
    }
    // Calculations are not read from a document.
    for (const char* calc : {"900|C|1|rate|A|A|A|Rate||calls / 2"}) {
        auto a = tokens(calc);
        reader.buildCalcDef(a);
        auto b = tokens(calc);
        reader.buildUDCs(b);
    }
    std::unique_ptr<PRContextManager> m(reader.detach());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->findContextById("1")->use(), "R");
    EXPECT_EQ(m->findEntityById("C")->defaultNameExpr(), "cd");
    EXPECT_NE(m->findDictionarySummary("0"), nullptr);
    EXPECT_NE(m->findTableSet("10"), nullptr);
    EXPECT_EQ(m->findFunctionSet("500")->function(TimeAggDay), "sum(a)");
    ASSERT_NE(m->findEntityContext("1", "C"), nullptr);
    EXPECT_EQ(m->findEntityContext("1", "C")->cData(), "C|C|1|S");
    // postBuildEC made the hubs of the context.
    EXPECT_NE(m->findAll("1"), nullptr);
    EXPECT_NE(m->findBHR("1"), nullptr);
    EXPECT_NE(m->findAttributeById("1", "C", "101"), nullptr);
    EXPECT_EQ(m->findAttribute("R", "Cell", "rate"), nullptr);

    // Once detached, the members change nothing and do not fail.
    auto t = tokens("2|Other|U");
    reader.buildContext(t);
    reader.preBuildEC();
    reader.postBuildEC();
    EXPECT_EQ(m->findContextById("2"), nullptr);
    EXPECT_EQ(reader.detach(), nullptr);

    // Without postBuildEC no hubs exist.
    DDReader bare;
    auto c = tokens("1|Traffic|R");
    bare.buildContext(c);
    std::unique_ptr<PRContextManager> noHubs(bare.detach());
    EXPECT_EQ(noHubs->findAll("1"), nullptr);
}

// A document whose entity contexts come in many runs, with other objects between them, reads
// into the same dictionary as the document with one run: each entity gets one shadow, each
// context one set of hubs.
TEST(DictionaryXmlReader, ManyEntityContextRunsGiveTheSingleRunDictionary) {
    constexpr int kRuns = 20;
    auto object = [](const std::string& cls, const std::string& text) {
        return "<OBJECT Class=\"" + cls + "\"><![CDATA[" + text + "]]></OBJECT>";
    };
    auto id = [](int i) { return std::string(1, 'E').append(std::to_string(i)); };
    std::string head = object("Context", "1|Traffic|R") + object("Context", "2|Other|U");
    for (int i = 0; i < kRuns; ++i) head += object("Entity", id(i) + "|Ent" + std::to_string(i) + "|0");
    head += object("DictionarySummary", "0|N|none") + object("DictionaryTable", "10|E0|CELL_TAB|0||1|7|3|0");
    std::string fields;
    for (int i = 0; i < kRuns; ++i)
        fields += object("DataDictionary",
                         std::to_string(100 + i) + (i % 2 ? "|1|" : "|2|") + id(i) + "|INT|calls|S|S|S|Calls||10|calls_col|0|3");
    auto entityContext = [&](int i) {
        return object("EntityContext", id(i) + "|" + id(i) + "|" + (i % 2 ? "1" : "2") + "|" + (i > 1 ? id(i - 2) : ""));
    };
    std::string runs, single, summaries;
    for (int i = 0; i < kRuns; ++i) {
        const std::string summary = object("DictionarySummary", std::to_string(50 + i) + "|D|none");
        runs += entityContext(i) + summary;
        summaries += summary;
        single += entityContext(i);
    }
    auto read = [](const std::string& data) {
        std::unique_ptr<CvXMLElement> doc(
            CvXMLio::elementFromString(("<DATASET Separator=\"|\"><SCHEMA/><DATA>" + data + "</DATA></DATASET>").c_str()));
        EXPECT_TRUE(doc);
        return std::unique_ptr<PRContextManager>(readBack(doc.get()));
    };
    std::unique_ptr<PRContextManager> many = read(head + runs + fields);
    std::unique_ptr<PRContextManager> one = read(head + summaries + single + fields);
    ASSERT_TRUE(many && one);
    // The entities, their shadows, the four hubs and the one table entity.
    EXPECT_EQ(one->nEntities(), 2 * kRuns + 4 + 1);
    EXPECT_EQ(many->nEntities(), one->nEntities());
    for (int i = 0; i < one->nEntities(); ++i) EXPECT_EQ(many->entity(i)->id(), one->entity(i)->id()) << i;
    for (const char* context : {"1", "2"}) {
        const PREntityContextList& a = many->findContextById(context)->entityContexts();
        const PREntityContextList& b = one->findContextById(context)->entityContexts();
        ASSERT_EQ(a.entries(), b.entries()) << context;
        for (int i = 0; i < b.entries(); ++i) {
            PREntityContext *x = a.index(i), *y = b.index(i);
            ASSERT_EQ(x->entity()->id(), y->entity()->id());
            EXPECT_EQ(x->related().entries(), y->related().entries()) << y->entity()->id();
            EXPECT_EQ(x->nAttributes(), y->nAttributes()) << y->entity()->id();
            for (int r = 0; r < 4; ++r) {
                PREntityContext *p = x->relation(r), *q = y->relation(r);
                ASSERT_EQ(p == nullptr, q == nullptr) << y->entity()->id() << " " << r;
                if (q) {
                    EXPECT_EQ(p->entity()->id(), q->entity()->id()) << y->entity()->id() << " " << r;
                }
            }
        }
        EXPECT_NE(many->findTimeAndElement(context), nullptr);
        RWHashTable none, noFields;
        std::unique_ptr<CvXMLElement> x(many->xmlDataDictionary(context, none, noFields, 0));
        std::unique_ptr<CvXMLElement> y(one->xmlDataDictionary(context, none, noFields, 0));
        EXPECT_EQ(text(CvXMLio::writeToString(x.get())), text(CvXMLio::writeToString(y.get())));
    }
    EXPECT_NE(many->findEntityContext("1", "ntsE1"), nullptr);
    EXPECT_EQ(many->findEntityContext("1", "E1")->relation(3), many->findEntityContext("1", "ntsE1"));
}

TEST(DictionaryQueries, RequestsAndTheirReader) {
    NoLog log;
    PRDDQuery byUse(log, "U");
    byUse.addField("7", "12");
    byUse.addEntity(12);
    byUse.addEntity("12");
    std::unique_ptr<CvXMLElement> request(byUse.buildQuery());
    EXPECT_EQ(request->getAttribute("Type"), "DD");
    const std::string text = CvXMLio::writeToString(request.get()).data();
    EXPECT_NE(text.find("Name=\"context_use\""), std::string::npos) << text;
    int i = 0;
    CvXMLElement* dataset = request->getElement(i, "DATASET");
    ASSERT_NE(dataset, nullptr);
    int j = 0;
    dataset->getElement(j, "SCHEMA");
    CvXMLElement* data = dataset->getElement(j, "DATA");
    std::multiset<std::string> objects;
    int k = 0;
    while (CvXMLElement* o = data->getElement(k, "OBJECT"))
        objects.insert(std::string(o->getAttribute("Class").data()) + "=" + o->getCharacterDataString().data());
    EXPECT_EQ(objects, (std::multiset<std::string>{"Context=U", "Entity=U:12", "Field=U:12:7"}));
    PRDDQuery byId(log, 42);
    std::unique_ptr<CvXMLElement> second(byId.buildQuery());
    EXPECT_NE(std::string(CvXMLio::writeToString(second.get()).data()).find("context_id"), std::string::npos);

    // The answering side, on a dictionary where use U is context 5.
    PRContextManager m(0);
    std::unique_ptr<CvXMLElement> contexts(CvXMLio::elementFromString(
        "<R><DATASET><DATA><OBJECT Class=\"Table1\">5|Reports|U</OBJECT></DATA></DATASET></R>"));
    m.configureContext(contexts.get());
    std::unique_ptr<CvXMLElement> entities(CvXMLio::elementFromString(
        "<R><DATASET><DATA><OBJECT Class=\"Table1\">12|Cell|0</OBJECT></DATA></DATASET></R>"));
    m.configureEntity(entities.get());
    auto answer = [&](CvXMLElement* req, PRDDQueryReader& reader) {
        int a = 0;
        XMLResponse parser(&reader);
        parser.parse(CvXMLio::writeToString(req->getElement(a, "DATASET")), FlatXMLResponse::RESPONSE);
    };
    PRDDQueryReader reader(m);
    answer(request.get(), reader);
    std::set<std::string> keys;
    RWHashTableIterator e(reader.entityKeys()), f(reader.fieldKeys());
    while (RWCollectable* c = e()) keys.insert(static_cast<RWCollectableString*>(c)->data());
    while (RWCollectable* c = f()) keys.insert(static_cast<RWCollectableString*>(c)->data());
    EXPECT_EQ(keys, (std::set<std::string>{"5:12", "5:12:7"}));

    PRDDQuery unknown(log, "U");
    unknown.addEntity(999);
    std::unique_ptr<CvXMLElement> bad(unknown.buildQuery());
    PRDDQueryReader refusing(m);
    try {
        answer(bad.get(), refusing);
        ADD_FAILURE();
    } catch (const CvException& ex) {
        EXPECT_STREQ(ex.why(), "Entity: 999 not found.\n");
    }
    // Entities by name: resolved ignoring case, keyed by id.
    std::unique_ptr<CvXMLElement> byName(CvXMLio::elementFromString(
        "<DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Context\"><DATAMEMBER Name=\"context_id\" Type=\"STRING\"/>"
        "</CLASS><CLASS Name=\"Entity\"><DATAMEMBER Name=\"entity_name\" Type=\"STRING\"/></CLASS></SCHEMA>"
        "<DATA><OBJECT Class=\"Context\"><![CDATA[5]]></OBJECT><OBJECT Class=\"Entity\"><![CDATA[x:CELL]]></OBJECT>"
        "</DATA></DATASET>"));
    PRDDQueryReader named(m);
    XMLResponse parser(&named);
    parser.parse(CvXMLio::writeToString(byName.get()), FlatXMLResponse::RESPONSE);
    RWHashTableIterator n(named.entityKeys());
    RWCollectable* only = n();
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(std::string(static_cast<RWCollectableString*>(only)->data()), "5:12");
}

TEST(DictionaryQueries, AgainstAStandInDataServer) {
    PRContextManager m(0);
    configure(m);
    RWHashTable none;
    std::unique_ptr<CvXMLElement> doc(m.xmlDataDictionary("1", none, none, 0));
    tvtest::ScratchDir dir;
    const std::string served = dir.write("served.xml", std::string("<RESPONSE>") +
                                                           CvXMLio::writeToString(doc.get()).data() + "</RESPONSE>");
    NoLog log;
    {
        tvtest::PythonPeer server(kDir + "/dd_server.py", {"answer", served});
        const std::string port = server.awaitPort();
        ASSERT_FALSE(port.empty());
        PRDDQuery query(log, "R");
        std::unique_ptr<PRContextManager> got(query.getDD((port + "@localhost").c_str(), 20));
        ASSERT_TRUE(got);
        expectSameRecords(m, *got, "1");
        EXPECT_TRUE(server.awaitText("QUERY <QUERY Type=\"DD\">", 20));
    }
    {
        tvtest::PythonPeer server(kDir + "/dd_server.py", {"silent"});
        const std::string port = server.awaitPort();
        PRDDQuery query(log, "R");
        try {
            std::unique_ptr<PRContextManager> got(query.getDD((port + "@localhost").c_str(), 1));
            ADD_FAILURE();
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.why()).find("Timed out waiting for response"), std::string::npos) << e.why();
        }
    }
}
