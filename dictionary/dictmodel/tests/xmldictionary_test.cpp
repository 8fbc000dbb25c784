// The dictionary in XML: configured from select datasets, written as the dictionary document,
// read back, and asked of a stand-in data server with dictionary queries.
#include <gtest/gtest.h>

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
