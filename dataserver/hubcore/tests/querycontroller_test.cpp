// The controller base: type matching and authorisation, the concurrency setting, the
// standard parameters, stored queries by id and by event, listing, translation.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "domtree/xmlio.h"
#include "gwmodel/events.h"
#include "hubcore/dataquery.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubcore/translationtemplates.h"
#include "hubtest.h"
#include "kit/collectable.h"
#include "kitext/exception.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "templstore/querystore.h"
#include "testing/capture.h"

namespace {

std::unique_ptr<CvXMLElement> parse(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text, &error));
    EXPECT_TRUE(e) << error << " in " << text;
    return e;
}

// A controller whose queries are plain data queries of its type.
class TestController : public QueryController {
  public:
    explicit TestController(const char* type, const char* rules = nullptr) : QueryController(type) {
        if (rules) setTranslationRules(rules);
    }
    DataQuery* newQuery() override { return new DataQuery(_type); }
};

// Stores the query once per process (tests may repeat).
void store(const std::string& xml) {
    auto e = parse(xml);
    QueryStore& s = QueryStore::getInstance();
    const RWEString id = e->getAttribute("Id");
    if (s.storedTemplateExists(id) || s.storedSequenceExists(id)) return;
    ASSERT_EQ(s.setPredefinedQuery(*e), 1) << xml;
}

std::string value(const char* name) {
    Parameter* p = GlobalCurrentConfig->parameter(name, 0, 0);
    return p ? p->valueAsString(nullptr).str() : "<absent>";
}

TEST(QueryController, TypesMatchWithoutCaseAndEntryNamesWithCase) {
    TestController c("SYSTEM");
    DataServerContext allowed(nullptr, nullptr, DataContent::XML, 1);
    EXPECT_EQ(c.willAcceptQuery(*parse(R"(<QUERY Type="system"/>)"), allowed), 1);
    EXPECT_EQ(c.willAcceptQuery(*parse(R"(<QUERY Type="SYSTEMS"/>)"), allowed), 0);
    EXPECT_EQ(c.willAcceptQuery(*parse(R"(<QUERY/>)"), allowed), 0);
    FormFileEntry lower, upper;
    lower.readFromString("(system q)");
    upper.readFromString("(SYSTEM q)");
    EXPECT_EQ(c.willTranslateQuery(lower), 0);
    EXPECT_EQ(c.willTranslateQuery(upper), 1);
    EXPECT_TRUE(c == TestController("System"));
    EXPECT_FALSE(c == TestController("USER"));
}

TEST(QueryController, AMatchingRequestOfAnUnauthorisedClientThrows) {
    TestController c("SYSTEM");
    DataServerContext refused(nullptr, nullptr, DataContent::XML, 0);
    // Another type is declined as usual, so the next controller may be asked.
    EXPECT_EQ(c.willAcceptQuery(*parse(R"(<QUERY Type="USER"/>)"), refused), 0);
    try {
        c.willAcceptQuery(*parse(R"(<QUERY Type="System"/>)"), refused);
        FAIL() << "accepted";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Not authorized for query");
    }
}

TEST(QueryController, TheConcurrencyParameterAboveZeroSetsTheLimit) {
    const struct {
        const char* values;
        int limit;
    } cases[] = {
        {"", 30},
        {"(ECHO (STRING Concurrency 0))", 30},
        {"(ECHO (STRING Concurrency -4))", 30},
        {"(ECHO (STRING Concurrency abc))", 30},
        {"(ECHO (STRING Concurrency 7))", 7},
        {"(ECHO (STRING Concurrency 250))", 100},
    };
    for (const auto& c : cases) {
        hubtest::CurrentParameters parameters(c.values);
        TestController controller("ECHO");
        controller.init(false);
        EXPECT_EQ(controller.concurrency(), c.limit) << c.values;
        EXPECT_TRUE(controller.initialised());
    }
}

TEST(QueryController, OutOfRangeConcurrencyIsClampedWithATraceLine) {
    hubtest::CurrentParameters parameters("(Trace (STRING QueryController 1))");
    const struct {
        int asked, limit;
        bool warned;
    } cases[] = {{0, 1, true}, {101, 100, true}, {30, 30, false}, {1, 1, false}};
    for (const auto& c : cases) {
        TestController controller("ECHO");
        tvtest::StreamCapture err(tvtest::StreamCapture::Err);
        controller.setConcurrency(c.asked);
        const std::string text = err.text();
        EXPECT_EQ(controller.concurrency(), c.limit);
        EXPECT_EQ(text.find("ECHO - concurrency setting invalid, must 0 < x <= 100, set to: ") !=
                      std::string::npos,
                  c.warned)
            << text;
        EXPECT_NE(text.find(std::to_string(c.limit) + " for ECHO"), std::string::npos) << text;
    }
}

TEST(QueryControllerDeathTest, SettingTheConcurrencyTwiceEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TestController controller("ECHO");
            controller.setConcurrency(2);
            controller.setConcurrency(3);
        },
        "_concurrencySemaphore == 0");
}

TEST(QueryController, StandardParametersAreMadeOnceAndKeepTheirValues) {
    hubtest::CurrentParameters parameters(
        "(ECHO (STRING QueryForceRerun NO) (STRING CDATAWrap NO))");
    TestController controller("ECHO");
    controller.initializeConfig();
    controller.initializeConfig();
    EXPECT_EQ(value("ECHO.QueryForceRerun"), "NO");
    EXPECT_EQ(value("ECHO.CDATAWrap"), "NO");
    EXPECT_EQ(value("ECHO.QueryNoCache"), "NO");
    EXPECT_EQ(value("ECHO.QueryLockInCache"), "NO");
    EXPECT_EQ(value("ECHO.QueryExecuteOnStartup"), "NO");
    EXPECT_EQ(value("ECHO.DataSeparator"), "\t");
    EXPECT_EQ(value("ECHO.SubstituteParameters"), "YES");
    EXPECT_EQ(value("ECHO.Content"), "");
    EXPECT_EQ(value("OTHER.QueryNoCache"), "<absent>");

    hubtest::CurrentParameters fresh("");
    TestController other("FRESH");
    other.initializeConfig();
    EXPECT_EQ(value("FRESH.QueryForceRerun"), "YES");
}

TEST(QueryController, StoredQueriesAreFoundByExactlyOneId) {
    store(R"(<QUERY Type="QCSTORE" Id="qc.one" A="1"/>)");
    store(R"(<QUERY Type="QCSTORE" Id="qc.two"/>)");
    store(
        R"(<QUERY Type="SEQUENCE" Id="qc.both"><QUERY Id="qc.one"/><QUERY Id="qc.two"/></QUERY>)");
    TestController c("QCSTORE");
    std::unique_ptr<DataQuery> one(c.makeQuery(RWEString("qc.one")));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->request().getAttribute("A"), "1");
    EXPECT_TRUE(one->fromConfiguration());
    // Found with the trace switches off: an unknown id and a sequence of two.
    for (const char* id : {"qc.unknown", "qc.both"}) {
        tvtest::StreamCapture err(tvtest::StreamCapture::Err);
        EXPECT_EQ(c.makeQuery(RWEString(id)), nullptr) << id;
        EXPECT_NE(err.text().find(std::string("ERROR: Failed to find exact match for id - ") + id),
                  std::string::npos)
            << err.text();
    }
}

TEST(QueryController, EventsBecomeTheStoredQueriesTheyName) {
    store(R"(<QUERY Type="QCEVENT" Id="qe.a"/>)");
    store(R"(<QUERY Type="QCEVENT" Id="qe.b"/>)");
    TestController c("QCEVENT");
    RWTPtrOrderedVector<CvEvent> events;
    for (const char* id : {"qe.b", "qe.none", "qe.a"}) {
        auto* e = new CvEvent();
        e->setId(id);
        events.insert(e);
    }
    auto all = c.makeQueries(events);
    ASSERT_EQ(all.entries(), 2u);
    EXPECT_EQ(all[0]->request().getAttribute("Id"), "qe.b");
    EXPECT_EQ(all[1]->request().getAttribute("Id"), "qe.a");
    all.clearAndDestroy();
    EXPECT_TRUE(c.makeQueries(events, RWBitVec(3, false)).isEmpty());
    RWBitVec last(3, false);
    last.setBit(2);
    auto some = c.makeQueries(events, last);
    ASSERT_EQ(some.entries(), 1u);
    EXPECT_EQ(some[0]->request().getAttribute("Id"), "qe.a");
    some.clearAndDestroy();
    events.clearAndDestroy();

    c.registerEvents();
    EXPECT_TRUE(c.matchMaker().willAcceptEvent("qe.a"));
    EXPECT_TRUE(c.matchMaker().willAcceptEvent("qe.b"));
    EXPECT_FALSE(c.matchMaker().willAcceptEvent("qe.none"));
}

TEST(QueryController, ListingGivesOneQueryEntryPerStoredQuery) {
    store(R"(<QUERY Type="QCLIST" Id="ql.1"/>)");
    store(R"(<QUERY Type="QCLIST" Id="ql.2"/>)");
    FormFileEntry list;
    list.readFromString("(LIST)");
    TestController("QCNONE").listQueries(list);
    EXPECT_EQ(list.writeToString(""), "(LIST)");
    TestController("QCLIST").listQueries(list);
    EXPECT_EQ(list.writeToString(""),
              "(LIST (Query (Type QCLIST) (Id ql.1)) (Query (Type QCLIST) (Id ql.2)))");
}

TEST(QueryController, DescriptionsOfUnknownQueriesAndMetaRequestsAreRefused) {
    store(R"(<QUERY Type="QCDESC" Id="qd.1"/>)");
    TestController c("QCDESC");
    std::unique_ptr<FormFileEntry> description(
        c.generateQueryDescription(*parse(R"(<QUERY Id="qd.1"/>)")));
    ASSERT_TRUE(description);
    EXPECT_EQ(description->name(), "Query Description");
    FormFileEntry meta;
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { delete c.generateQueryDescription(*parse(R"(<QUERY Id="qd.none"/>)")); },
         "ERROR: Named query not found."},
        {[&] { delete c.handleMetaRequest(meta); },
         "No Meta Requests available for this Controller"},
    };
    for (const auto& x : cases) {
        try {
            x.call();
            FAIL() << x.text;
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), x.text);
            EXPECT_EQ(e.originator(), "DataServer");
        }
    }
}

TEST(QueryController, ADefinitionThatDoesNotReadGivesZero) {
    TestController c("ECHO");
    EXPECT_EQ(c.readElement(*parse(R"(<QUERY Type="ECHO" Id="x"/>)")), 1);
    tvtest::StreamCapture err(tvtest::StreamCapture::Err);
    EXPECT_EQ(c.readElement(*parse(R"(<QUERY Type="ECHO"><SET_VALUE Value="1"/></QUERY>)")), 0);
    EXPECT_NE(err.text().find("no name specified in SET_VALUE directive"), std::string::npos)
        << err.text();
}

TEST(QueryController, TranslationSetsTheTypeAndMarksTheFormat) {
    TestController c("SYSTEM", hubtemplates::SYSTEM);
    FormFileEntry request, other;
    request.readFromString("(SYSTEM q1)");
    other.readFromString("(OTHER q1)");
    std::unique_ptr<CvXMLElement> plain(c.translateQuery(request, 0));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getAttribute("Id"), "q1");
    EXPECT_EQ(plain->getAttribute("Type"), "SYSTEM");
    EXPECT_EQ(plain->getAttributeNode("Format"), nullptr);
    std::unique_ptr<CvXMLElement> marked(c.translateQuery(request, 1));
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->getAttribute("Format"), "FFE");
    EXPECT_EQ(c.translateQuery(other, 1), nullptr);
}

}  // namespace
