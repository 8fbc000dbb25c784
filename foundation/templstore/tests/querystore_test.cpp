#include "templstore/querystore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "templstore/querytemplate.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

// A store of its own for each test; counts its sequence expansions.
class TestStore : public QueryStore {
  public:
    int buildTemplatesForSequence(const RWEString& id, CvQueryTemplateList& out) override {
        ++sequenceBuilds;
        return QueryStore::buildTemplatesForSequence(id, out);
    }
    int sequenceBuilds = 0;
};

std::unique_ptr<CvXMLElement> xml(const std::string& text) {
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text.c_str()));
    EXPECT_NE(e, nullptr) << text;
    return e;
}

const char* const kQueries =
    "<QUERIES>\n"
    "  <QUERY Type='GATEWAY' Id='A'><SQL>select 1</SQL></QUERY>\n"
    "  <QUERY Type='GATEWAY' Id='B' Extra='x'/>\n"
    "  <OTHER><QUERY Type='GATEWAY' Id='deep'/></OTHER>\n"
    "  <QUERY Type='SEQUENCE' Id='S' Other='dropped'>\n"
    "    <QUERY Id='A' Junk='1'/><QUERY Id='B'/><NOTE/>\n"
    "  </QUERY>\n"
    "</QUERIES>\n";

// Names of the children of a template's element, blank-separated.
std::string children(const CvQueryTemplate& t) {
    std::string names;
    const CvXMLElement& e = t.getQueryContent();
    for (int i = 0; i < e.getChildCount(); ++i)
        if (const auto* c = dynamic_cast<const CvXMLElement*>(e.getChildNode(i)))
            names += (names.empty() ? "" : " ") + c->getNodeName().str();
    return names;
}

std::string ids(const CvQueryTemplateList& list) {
    std::string s;
    for (const CvQueryTemplate* t : list) s += (s.empty() ? "" : " ") + t->getQueryId().str();
    return s;
}

std::string ids(const RWOrdered& list) {
    std::string s;
    for (const RWCollectable* c : list)
        s += (s.empty() ? "" : " ") + static_cast<const RWCollectableString*>(c)->str();
    return s;
}

class QueryStoreTest : public ::testing::Test {
  protected:
    std::string file(const char* name, const std::string& text) {
        writeText(dir.file(name), text);
        return dir.file(name);
    }
    // The position of the trace line of `function` that ends with `message`, or npos.
    size_t traced(const std::string& function, const std::string& message) const {
        const std::string all = err.text();
        for (size_t at = all.find(message); at != std::string::npos;
             at = all.find(message, at + 1)) {
            const size_t start = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at);
            if (all.compare(at + message.size(), 1, "\n") == 0 &&
                all.substr(start, at - start).find("|" + function) != std::string::npos)
                return at;
        }
        return std::string::npos;
    }

    ScratchDir dir{ScratchDir::Enter};
    tvtest::CaptureStderr err;
    TestStore store;
};

}  // namespace

TEST_F(QueryStoreTest, QueryFileIntoTheStoreAndASequenceRequestResolved) {
    const std::string queries = file("queries.xml", kQueries);
    ASSERT_EQ(store.processQueryFile(queries.c_str()), 1);
    EXPECT_TRUE(store.storedTemplateExists("A"));
    EXPECT_TRUE(store.storedTemplateExists("B"));
    EXPECT_TRUE(store.storedTemplateExists("S"));
    EXPECT_FALSE(store.storedTemplateExists("deep"));
    EXPECT_TRUE(store.storedSequenceExists("S"));
    EXPECT_FALSE(store.storedSequenceExists("A"));

    const auto document = xml(kQueries);
    EXPECT_TRUE(store.getStoredTemplate("A")->getQueryContent().deepCompare(
        *document->getNamedElement("QUERY")));
    EXPECT_EQ(ids(*store.getStoredSequence("S")), "A B");
    const CvXMLElement& header = store.getStoredTemplate("S")->getQueryContent();
    EXPECT_EQ(header.getAttributeCount(), 2);
    EXPECT_EQ(header.getAttribute("Type"), "SEQUENCE");
    EXPECT_EQ(header.getChildCount(), 0);

    // The request's extra elements go into every template, in a fixed order.
    CvQueryTemplateList out;
    EXPECT_EQ(store.getQueryTemplates(*xml("<QUERY Type='GATEWAY' Id='S'><LASTRUN Time='1'/>"
                                           "<SET_VALUE Name='v'/><DATASET Name='d'/><Id>7</Id>"
                                           "<IGNORED/></QUERY>"),
                                      out),
              2);
    EXPECT_EQ(store.sequenceBuilds, 1);
    ASSERT_EQ(ids(out), "A B");
    EXPECT_EQ(children(*out[0]), "SQL SET_VALUE Id LASTRUN DATASET");
    EXPECT_EQ(children(*out[1]), "SET_VALUE Id LASTRUN DATASET");
    EXPECT_EQ(out[1]->getQueryContent().getAttribute("Extra"), "x");
    EXPECT_EQ(children(*store.getStoredTemplate("A")), "SQL");  // the stored one is untouched

    CvQueryTemplateList plain;
    EXPECT_EQ(store.getQueryTemplates(*xml("<QUERY Id='A'/>"), plain), 1);
    EXPECT_EQ(children(*plain[0]), "SQL");

    // Reading the file again redefines A: refused.
    err.take();
    EXPECT_EQ(store.processQueryFile(queries.c_str()), 0);
    const size_t redefined =
        traced("QueryStore::storeQueryTemplate()", "ERROR: Attempt to redefine Query with id - A");
    const size_t processing =
        traced("QueryStore::processQueryFile()", "ERROR: processing file - " + queries);
    ASSERT_NE(redefined, std::string::npos) << err.text();
    ASSERT_NE(processing, std::string::npos) << err.text();
    EXPECT_LT(redefined, processing);
}

TEST_F(QueryStoreTest, ClearedLookupsForgetTheIdsButKeepWhatWasHandedOut) {
    ASSERT_EQ(store.processQueryFile(file("queries.xml", kQueries).c_str()), 1);
    CvQueryTemplate* a = store.getStoredTemplate("A");
    RWOrdered* s = store.getStoredSequence("S");

    store.clearSequenceByIdLookup();
    EXPECT_FALSE(store.storedSequenceExists("S"));
    EXPECT_TRUE(store.storedTemplateExists("A")) << "the other lookup stays";
    EXPECT_THROW(store.getStoredSequence("S"), CvException);
    EXPECT_EQ(ids(*s), "A B");

    store.clearQueryByIdLookup();
    EXPECT_FALSE(store.storedTemplateExists("A"));
    EXPECT_THROW(store.getStoredTemplate("A"), CvException);
    EXPECT_EQ(a->getQueryContent().getAttribute("Id"), "A");
    // The ids can be defined anew.
    EXPECT_EQ(store.setPredefinedQuery(*xml("<QUERY Type='G' Id='A'><SQL>2</SQL></QUERY>")), 1);
    EXPECT_NE(store.getStoredTemplate("A"), a);
}

TEST_F(QueryStoreTest, ExpectedQueryType) {
    const std::string typed = file("typed.xml", kQueries);
    EXPECT_EQ(store.processQueryFile(typed.c_str(), "GATEWAY.x"), 0);
    EXPECT_NE(traced("QueryStore::ensureQueryType()",
                     "ERROR: Expected query type - GATEWAY.x -- found - GATEWAY"),
              std::string::npos);
    EXPECT_FALSE(store.storedTemplateExists("A"));

    const std::string untyped =
        file("untyped.xml", "<Q><QUERY Id='A'/><QUERY Id='B' Type=''/></Q>");
    err.take();
    EXPECT_EQ(store.processQueryFile(untyped.c_str()), 0);
    EXPECT_NE(traced("QueryStore::ensureQueryType()", "ERROR: Desired query type is NULL."),
              std::string::npos);
    EXPECT_EQ(store.processQueryFile(untyped.c_str(), "GATEWAY.x"), 1);
    RWOrdered found;
    EXPECT_EQ(store.getQueryIdsForType("GATEWAY.x", found), 2);
    EXPECT_EQ(ids(found), "A B");
    found.clearAndDestroy();
}

TEST_F(QueryStoreTest, BadFilesAreRefusedWithTheirMessages) {
    const struct {
        const char* name;
        const char* text;  // null: no file
        const char* function;
        const char* message;
        const char* stays;  // an id stored before the failure
    } cases[] = {
        {"missing", nullptr, "QueryStore::processQueryFile()", "ERROR: opening file - ", ""},
        {"empty", "", "", "", ""},
        {"malformed", "<Q><QUERY Id='A'></Q>", "QueryStore::processQueryFile()",
         "ERROR parsing Query XML: ", ""},
        {"no id", "<Q><QUERY Type='G'/></Q>", "QueryStore::storeQueryTemplate",
         "ERROR: Predefined Query Request missing Id attribute", ""},
        {"sequence no id", "<Q><QUERY Type='G' Id='A'/><QUERY Type='SEQUENCE'/></Q>",
         "QueryStore::storeQuerySequence",
         "ERROR: Predefined Query Sequence Request missing Id attribute", "A"},
        {"nested",
         "<Q><QUERY Type='G' Id='A'/><QUERY Type='SEQUENCE' Id='S'>"
         "<QUERY Type='SEQUENCE' Id='A'/></QUERY></Q>",
         "QueryStore::storeQuerySequence(..)",
         "ERROR: Attempt to nest sequence - S       Sequences cannot be nested", "A"},
        {"member without id", "<Q><QUERY Type='SEQUENCE' Id='S'><QUERY Type='G'/></QUERY></Q>",
         "QueryStore::storeQuerySequence(..)",
         "ERROR: when defining query sequence with id - S       missing Id attribute for "
         "associate query",
         ""},
        {"member not yet defined",
         "<Q><QUERY Type='SEQUENCE' Id='S'><QUERY Id='C'/></QUERY><QUERY Type='G' Id='C'/></Q>",
         "QueryStore::storeQuerySequence(..)",
         "ERROR: when defining query sequence with id - S query with id - C was not previously "
         "defined",
         ""},
        {"sequence twice", "<Q><QUERY Type='SEQUENCE' Id='S'/><QUERY Type='SEQUENCE' Id='S'/></Q>",
         "QueryStore::storeQuerySequence(..)", "ERROR: Attempt to redefine sequence with id - S",
         "S"},
        {"sequence over a query", "<Q><QUERY Type='G' Id='A'/><QUERY Type='SEQUENCE' Id='A'/></Q>",
         "QueryStore::storeQuerySequence(..)", "ERROR: Attempt to redefine Query with id - A", "A"},
        {"query over a sequence", "<Q><QUERY Type='SEQUENCE' Id='S'/><QUERY Type='G' Id='S'/></Q>",
         "QueryStore::storeQueryTemplate()", "ERROR: Attempt to redefine Query with id - S", "S"},
    };
    for (const auto& c : cases) {
        TestStore fresh;
        const std::string path = c.text ? file("bad.xml", c.text) : dir.file("absent.xml");
        err.take();
        EXPECT_EQ(fresh.processQueryFile(path.c_str()), 0) << c.name;
        if (!*c.message) {
            EXPECT_EQ(err.text(), "") << c.name;
            continue;
        }
        const std::string message = c.text ? c.message : c.message + path;
        EXPECT_NE(err.text().find("|" + message), std::string::npos) << c.name << "\n"
                                                                     << err.text();
        EXPECT_NE(err.text().find(c.function), std::string::npos) << c.name;
        if (c.text) {
            EXPECT_NE(traced("QueryStore::processQueryFile()", "ERROR: processing file - " + path),
                      std::string::npos)
                << c.name;
        }
        // Nothing of the failed definition is kept; what came before stays.
        for (const char* id : {"A", "C", "S"})
            EXPECT_EQ(fresh.storedTemplateExists(id), std::string(c.stays) == id) << c.name << id;
        EXPECT_EQ(fresh.storedSequenceExists("A"), false) << c.name;
    }
}

TEST_F(QueryStoreTest, RequestsThatResolveToNothingOrFail) {
    ASSERT_EQ(store.setPredefinedQuery(*xml("<QUERY Type='G' Id='A'/>")), 1);
    ASSERT_EQ(
        store.setPredefinedQuery(*xml("<QUERY Type='SEQUENCE' Id='S'><QUERY Id='A'/></QUERY>")), 1);
    // A member without a type may name a sequence: accepted now, refused when resolved.
    ASSERT_EQ(
        store.setPredefinedQuery(*xml("<QUERY Type='SEQUENCE' Id='T'><QUERY Id='S'/></QUERY>")), 1);
    ASSERT_EQ(store.setPredefinedQuery(*xml("<QUERY Type='SEQUENCE' Id='E'/>")), 1);

    CvQueryTemplateList out;
    out.append(new CvQueryTemplate);
    EXPECT_EQ(
        tvtest::messageOf([&] { store.getQueryTemplates(*xml("<QUERY Type='G' Id='X'/>"), out); }),
        "No query defined by the id - X");
    EXPECT_NE(err.text().find("QueryStore::getQueryTemplates"), std::string::npos);
    EXPECT_NE(err.text().find("No query defined by the id - X"), std::string::npos);

    err.take();
    EXPECT_EQ(
        tvtest::messageOf([&] { store.getQueryTemplates(*xml("<QUERY><SQL/></QUERY>"), out); }),
        "ERROR: Query Request missing type attribute");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(out.entries(), 1u);

    EXPECT_EQ(store.getQueryTemplates(*xml("<QUERY Type='G' Id='T'><SET_VALUE/></QUERY>"), out), 0);
    EXPECT_NE(traced("QueryStore::buildTemplatesForSequence(..)",
                     "ERROR: Attempt to nest sequence - S       Sequences cannot be nested."),
              std::string::npos);
    EXPECT_EQ(store.getQueryTemplates(*xml("<QUERY Id='E'/>"), out), 0);
    EXPECT_EQ(out.entries(), 1u);

    // A request without an id is the query itself.
    const auto direct = xml("<QUERY Type='DB.x'><SQL>select 2</SQL><SET_VALUE/></QUERY>");
    EXPECT_EQ(store.getQueryTemplates(*direct, out), 1);
    ASSERT_EQ(out.entries(), 2u);
    EXPECT_TRUE(out[1]->getQueryContent().deepCompare(*direct));

    EXPECT_EQ(tvtest::messageOf([&] { store.getStoredSequence("A"); }),
              "No query sequence defined by the id - A");
}

TEST_F(QueryStoreTest, StartupQueriesAndIdsByType) {
    ASSERT_EQ(store.setPredefinedQuery(*xml("<QUERY Type='G' Id='A'/>")), 1);
    CvQueryTemplateList none;
    EXPECT_EQ(store.getStartupQueryTemplates(none), 0);
    EXPECT_EQ(none.entries(), 0u);

    writeText(dir.file("sets.cfg"),
              "(CONFIGURATIONS (DEFAULT s) (CONFIGURATION s (VALUES"
              " (B (STRING QueryExecuteOnStartup yes)) (C (STRING QueryExecuteOnStartup no))"
              " (S (STRING QueryExecuteOnStartup yes)) (A (STRING QueryExecuteOnStartup yes))"
              " (Trace (REAL QueryStore 2)))))");
    ConfigurationManager manager;
    ASSERT_EQ(manager.readFile(dir.file("sets.cfg").c_str(), 1), 1);

    const std::string more = file("more.xml",
                                  "<Q><QUERY Type='G' Id='B'/><QUERY Type='G' Id='C'/>"
                                  "<QUERY Type='SEQUENCE' Id='S'><QUERY Id='B'/></QUERY></Q>");
    ASSERT_EQ(store.processQueryFile(more.c_str()), 1);
    EXPECT_NE(traced("QueryStore::processQueryFile(..)", "Processing Query File - " + more),
              std::string::npos);

    // A was stored before the set was loaded and keeps its flag.
    CvQueryTemplateList startup;
    EXPECT_EQ(store.getStartupQueryTemplates(startup), 2);
    EXPECT_EQ(ids(startup), "B S");
    EXPECT_TRUE(startup[1]->isASequence());  // the header, not expanded

    RWOrdered found;
    EXPECT_EQ(store.getQueryIdsForType("G", found), 3);
    EXPECT_EQ(store.getQueryIdsForType("SEQUENCE", found), 1);
    EXPECT_EQ(store.getQueryIdsForType("g", found), 0);
    EXPECT_EQ(ids(found), "A B C S");
    found.clearAndDestroy();

    // Resolved templates are traced at this level.
    err.take();
    CvQueryTemplateList out;
    store.getQueryTemplates(*xml("<QUERY Id='S'/>"), out);
    EXPECT_NE(err.text().find("QueryStore::getQueryTemplates(...)"), std::string::npos);
    EXPECT_NE(err.text().find("Query:\n"), std::string::npos);
}

TEST(QueryStoreInstance, OneStorePerProcess) {
    EXPECT_EQ(&QueryStore::getInstance(), &QueryStore::getInstance());
}

// Threads that define the same id at once: exactly one of them stores it.
TEST_F(QueryStoreTest, ConcurrentDefinitionsOfOneId) {
    for (int round = 0; round < 20; ++round) {
        TestStore fresh;
        std::atomic<int> stored{0};
        std::vector<std::thread> threads;
        const std::string id = std::string("Q").append(std::to_string(round));
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                stored += fresh.setPredefinedQuery(
                    *xml(std::string("<QUERY Type='G' Id='").append(id).append("'/>")));
                CvQueryTemplateList out;
                if (fresh.storedTemplateExists(id))
                    fresh.getQueryTemplates(*xml("<QUERY Id='" + id + "'/>"), out);
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(stored.load(), 1);
        RWOrdered found;
        EXPECT_EQ(fresh.getQueryIdsForType("G", found), 1);
        found.clearAndDestroy();
    }
}
