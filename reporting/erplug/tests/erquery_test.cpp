// The ERM controller, its client query and its update queries, without a data server.
#include "erplug/erquery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gwmodel/events.h"
#include "hubcore/dscontext.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sysutil/formfile.h"
#include "testing/parameters.h"

namespace {

std::string value(const char* name) {
    Parameter* p = GlobalCurrentConfig->parameter(name, 0, 0);
    return p ? p->valueAsString(nullptr).str() : "<absent>";
}

}  // namespace

TEST(ERQueryController, DeclaresItsFourParametersOnAnEmptyConfiguration) {
    tvtest::CurrentParameters parameters("");
    ERQueryController c;
    c.initializeConfig();
    EXPECT_EQ(value("ERM.QueryTimeout"), "180");
    EXPECT_EQ(value("ERM.QueryNoCache"), "YES");
    EXPECT_EQ(value("ERM.PoolSize"), "4");
    EXPECT_EQ(value("ERM.CleanupOffset"), "0");
    // The offset read is another name, and it is not declared.
    EXPECT_EQ(value("ERM.CleanupOffsetDays"), "<absent>");
    c.init(false);
    EXPECT_EQ(c.poolSize(), 4);
    EXPECT_EQ(c.cleanupOffset(), 0);
    EXPECT_EQ(c.retryDelay(), 0);
    EXPECT_TRUE(c.isUpdateController());
    EXPECT_EQ(c.manager(), nullptr);
}

TEST(ERQueryController, ContributesItsSyntaxRuleLast) {
    ERQueryController c;
    FormFileEntry syntax;
    syntax.readFromString("(DATASERVER (DB 0 0 0 1))");
    c.contributeSyntax(syntax);
    ASSERT_EQ(syntax.numberOfNodes(), 2) << syntax.writeToString("  ");
    auto* last = dynamic_cast<FormFileEntry*>(syntax.entries().at(1));
    ASSERT_NE(last, nullptr);
    FormFileEntry expected;
    expected.readFromString("(ERM 0 0 0 1)");
    EXPECT_EQ(last->writeToString(""), expected.writeToString(""));
}

TEST(ERQueryController, ReadsPoolSizeOffsetAndDelayTakingOnlyUsableValues) {
    struct Case {
        const char* values;
        int pool, offset, delay;
    } cases[] = {
        {"(ERM (STRING PoolSize 0))", 4, 0, 0},
        {"(ERM (STRING PoolSize -2))", 4, 0, 0},
        {"(ERM (STRING PoolSize abc))", 4, 0, 0},
        {"(ERM (STRING PoolSize 12))", 12, 0, 0},
        {"(ERM (STRING CleanupOffsetDays -1))", 4, 0, 0},
        {"(ERM (STRING CleanupOffsetDays 3))", 4, 3, 0},
        {"(ERM (STRING RetryDelayMins -5))", 4, 0, 0},
        {"(ERM (STRING RetryDelayMins 15))", 4, 0, 15},
        {"(ERM (STRING PoolSize 7x) (STRING CleanupOffsetDays 2) (STRING RetryDelayMins 9))", 7, 2, 9},
    };
    for (const Case& k : cases) {
        tvtest::CurrentParameters parameters(k.values);
        ERQueryController c;
        c.init(false);
        EXPECT_EQ(c.poolSize(), k.pool) << k.values;
        EXPECT_EQ(c.cleanupOffset(), k.offset) << k.values;
        EXPECT_EQ(c.retryDelay(), k.delay) << k.values;
    }
}

TEST(ERQueryController, SelectedEventsBecomeUpdateQueriesThatCompareByEventId) {
    ERQueryController c;
    RWTPtrOrderedVector<CvEvent> events;
    for (const char* id : {"e1", "e2", "e3"}) {
        auto* e = new CvEvent();
        e->setId(id);
        events.insert(e);
    }
    RWBitVec selection(3, false);
    selection.setBit(0);
    selection.setBit(2);
    auto queries = c.makeQueries(events, selection);
    ASSERT_EQ(queries.entries(), 2u);
    auto* first = dynamic_cast<ERUpdateQuery*>(queries[0]);
    auto* second = dynamic_cast<ERUpdateQuery*>(queries[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->eventId(), "e1");
    EXPECT_EQ(second->eventId(), "e3");
    EXPECT_EQ(first->queryType(), "ER_UPDATE");
    EXPECT_TRUE(first->noCache());

    ERUpdateQuery same(c, "e1");
    EXPECT_TRUE(*first == same);
    EXPECT_TRUE(same == *first);
    EXPECT_FALSE(*first == *second);
    std::unique_ptr<DataQuery> client(c.newQuery());
    EXPECT_EQ(client->queryType(), "ERM");
    EXPECT_FALSE(*first == *client);
    EXPECT_FALSE(*client == *first);
    // The copy of an update query is a plain ERM-kind query without event id.
    std::unique_ptr<DataQuery> copy(first->copy());
    EXPECT_EQ(dynamic_cast<ERUpdateQuery*>(copy.get()), nullptr);
    EXPECT_NE(dynamic_cast<ERQuery*>(copy.get()), nullptr);
    EXPECT_EQ(copy->queryType(), "ER_UPDATE");
    EXPECT_FALSE(*first == *copy);
    queries.clearAndDestroy();
    events.clearAndDestroy();
}

TEST(ERQuery, StaysUncachedWhenTheConfigurationAsksForCachingAndAnswersNoData) {
    tvtest::CurrentParameters parameters("(ERM (STRING QueryNoCache NO)) (Trace (STRING ERQuery 1))");
    ERQueryController c;
    c.initializeConfig();
    std::unique_ptr<DataQuery> query(c.newQuery());
    query->setValues();
    EXPECT_TRUE(query->noCache());
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    EXPECT_EQ(query->run(context), 1);
    EXPECT_TRUE(!query->data().isValid() || query->data().size() == 0);
}

TEST(ERQueryController, LeadingIntegerOfATextIsZeroWithoutDigits) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"", 0}, {"abc", 0}, {"12", 12}, {"-2", -2}, {"7x", 7}, {" 5", 5}, {"99999999999", INT32_MAX}};
    for (const Case& k : cases) EXPECT_EQ(ERQueryController::leadingInteger(k.text), k.value) << k.text;
}
