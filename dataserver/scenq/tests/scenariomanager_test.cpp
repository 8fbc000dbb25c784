// The scenario query manager over a real gateway and the process's local event input:
// sharing equal registrations, one change notice per reference until it runs again,
// refreshes over several updates, clones, replaced registrations, and trimming what no
// reference holds.
#include "scenq/scenariomanager.h"

#include <gtest/gtest.h>

#include <regex>

#include "scenqtest.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "threadkit/fifolock.h"

using namespace scenq_test;

namespace {

class ScenarioManager : public ::testing::Test {
  protected:
    Gateway g;
    FiFoRWMultiLock lock;
    ScenarioQueryManager manager;
    Notices notices;

    SmartPtr<ScenarioQueryRef> registered(ScenarioContextItem& item, const char* id,
                                          const char* channel,
                                          const std::string& request = cellQuery) {
        SmartPtr<ScenarioQueryRef> ref =
            manager.newQueryRef(id, channel, query(g.gateway(), request));
        item.addRef(ref);
        ref->run(g.gateway(), 0);
        return ref;
    }
    void update(const std::vector<std::string>& rows) {
        {
            std::unique_ptr<QueueLockGuard<QueueLock>> write(
                lock.lockGuard(std::vector<RWEString>{"CELL"}, 1, 0));
            g.reloadCells(rows);
        }
        manager.evaluateScenarioQueries(lock, g.gateway());
    }
    // Every reload changes rows 1 and 2 (of 5) to a new text.
    int round = 0;
    void changeTwoRows() {
        ++round;
        std::vector<std::string> rows = cells(1, 5);
        rows[0] = "1|r" + std::to_string(round) + "|1";
        rows[1] = "2|r" + std::to_string(round) + "|1";
        update(rows);
    }
};

std::string attribute(const std::string& xml, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(xml, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "(none)";
    return m[1];
}

}  // namespace

TEST_F(ScenarioManager, EqualRequestsShareOneQueryAndOthersGetTheirOwn) {
    const std::string aliased =
        R"(<QUERY><CLASS Name="CELL" Alias="C2"><DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS></QUERY>)";
    const std::string otherExpression =
        R"(<QUERY><CLASS Name="CELL"><DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">BSCID</DATAMEMBER></CLASS></QUERY>)";
    SmartPtr<ScenarioQueryRef> a = manager.newQueryRef("a", "ch", query(g.gateway(), cellQuery));
    // Made a second later in the gateway's time: the request's identity is the same.
    g.stamp += 1;
    SmartPtr<ScenarioQueryRef> b = manager.newQueryRef("b", "ch", query(g.gateway(), cellQuery));
    EXPECT_EQ(a->scenarioQuery().get(), b->scenarioQuery().get());
    EXPECT_EQ(manager.queryCount(), 1u);

    struct Case {
        const char* what;
        SmartPtr<ScenarioQuery> q;
    };
    const Case cases[] = {
        {"another Alias", query(g.gateway(), aliased)},
        {"another expression under the same name", query(g.gateway(), otherExpression)},
        {"another separator, same key", query(g.gateway(), cellQuery, ";")},
        {"special members off, same key", query(g.gateway(), cellQuery, "|", 0)},
        {"no key", query(g.gateway(), cellQuery, "|", 1, "")},
    };
    size_t expected = 1;
    for (const Case& c : cases) {
        SmartPtr<ScenarioQueryRef> r = manager.newQueryRef("x", "ch", c.q);
        EXPECT_EQ(r->scenarioQuery().get(), c.q.get()) << c.what;
        EXPECT_EQ(manager.queryCount(), ++expected) << c.what;
    }
    // The aliased query answers under its own class name.
    SmartPtr<ScenarioQueryRef> r = manager.newQueryRef("y", "ch", query(g.gateway(), aliased));
    SmartPtr<DataSetCreator> answer = r->run(g.gateway(), 0);
    EXPECT_TRUE(findClass(*answer, "C2"));
    EXPECT_FALSE(findClass(*answer, "CELL"));
}

TEST_F(ScenarioManager, DeltaRequestsASecondApartShare) {
    tvtest::FakeClock clock(2026, 3, 1, 12, 0, 0);
    const std::string delta =
        R"(<QUERY><CLASS Name="CELL"><CURRENT_IDS>1|2</CURRENT_IDS><DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS></QUERY>)";
    SmartPtr<ScenarioQuery> first = query(g.gateway(), delta);
    clock.advance(1);
    SmartPtr<ScenarioQuery> second = query(g.gateway(), delta);
    // The extracter's own equality tells them apart by their factories' creation second.
    EXPECT_FALSE(*first == *second);
    SmartPtr<ScenarioQueryRef> a = manager.newQueryRef("a", "ch", first);
    SmartPtr<ScenarioQueryRef> b = manager.newQueryRef("b", "ch", second);
    EXPECT_EQ(a->scenarioQuery().get(), b->scenarioQuery().get());
    EXPECT_EQ(manager.queryCount(), 1u);
}

TEST_F(ScenarioManager, OneNoticePerReferenceUntilItRefreshes) {
    ScenarioContextItem item(manager);
    SmartPtr<ScenarioQueryRef> ref = registered(item, "q1", "ch1");
    EXPECT_TRUE(notices.take().empty());

    changeTwoRows();
    const std::vector<std::string> sent = notices.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(attribute(sent[0], "Id"), "ch1");
    EXPECT_EQ(attribute(sent[0], "objectChangeRatio"), "0.4");
    EXPECT_EQ(attribute(sent[0], "validTime"),
              RWEString(RWTime(g.stamp).asString("%Y/%m/%d %H:%M:%S")).str());
    EXPECT_TRUE(
        std::regex_search(sent[0], std::regex(R"(<EVENT [^>]*>\s*<QUERY QueryId="q1"\s*/>)")))
        << sent[0];
    EXPECT_TRUE(ref->pendingUpdate());

    // A second update before the refresh sends nothing.
    changeTwoRows();
    EXPECT_TRUE(notices.take().empty());

    // The refresh answers the changes since the client's last result, over both updates.
    SmartPtr<DataSetCreator> diff = item.refById("q1")->run(g.gateway(), 1);
    ASSERT_TRUE(diff);
    EXPECT_EQ(rows(*findClass(*diff, "CELL")), (std::vector<std::string>{"1:r2*", "2:r2*"}));
    EXPECT_FALSE(ref->pendingUpdate());
    // Nothing changed since: an empty answer.
    EXPECT_FALSE(ref->run(g.gateway(), 1));

    changeTwoRows();
    EXPECT_EQ(notices.take().size(), 1u);
}

TEST_F(ScenarioManager, RegisteringAnIdAgainReplacesTheReference) {
    ScenarioContextItem item(manager);
    registered(item, "q1", "ch1");
    registered(item, "q1", "ch1");
    EXPECT_EQ(item.refCount(), 1u);
    manager.trim();
    EXPECT_EQ(manager.refCount(), 1u);
    changeTwoRows();
    EXPECT_EQ(notices.take().size(), 1u);
}

TEST_F(ScenarioManager, RatioAgainstTheClientsPreviousObjectCount) {
    const std::string firstThree =
        R"(<QUERY><CLASS Name="CELL"><FILTER>Id &lt;= 3</FILTER><DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS></QUERY>)";
    const std::string aboveFive =
        R"(<QUERY><CLASS Name="CELL"><FILTER>Id &gt; 5</FILTER><DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS></QUERY>)";
    ScenarioContextItem item(manager);
    registered(item, "three", "ch3", firstThree);
    registered(item, "empty", "ch0", aboveFive);
    // A reference that never ran sends nothing.
    SmartPtr<ScenarioQueryRef> idle =
        manager.newQueryRef("idle", "chi", query(g.gateway(), cellQuery));
    item.addRef(idle);

    std::vector<std::string> rows = cells(1, 6);
    rows[0] = "1|changed|1";
    update(rows);
    std::map<std::string, std::string> ratios;
    for (const std::string& n : notices.take())
        ratios[attribute(n, "Id")] = attribute(n, "objectChangeRatio");
    EXPECT_EQ(ratios, (std::map<std::string, std::string>{{"ch3", "0.33333333333333"},
                                                          {"ch0", "1000000"}}));
}

TEST_F(ScenarioManager, CloneNotifiesUnderTheSourcesIds) {
    ScenarioContextItem item(manager);
    SmartPtr<ScenarioQueryRef> source = registered(item, "q1", "ch1");
    SmartPtr<ScenarioQueryRef> clone = manager.newQueryRef("q2", item.refById("q1"));
    item.addRef(clone);
    EXPECT_EQ(clone->scenarioQuery().get(), source->scenarioQuery().get());
    EXPECT_EQ(clone->lastResult().get(), source->lastResult().get());
    EXPECT_FALSE(clone->run(g.gateway(), 1));  // nothing changed since the source's result
    EXPECT_EQ(item.refById("q2").get(), clone.get());

    changeTwoRows();
    const std::vector<std::string> sent = notices.take();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& n : sent) {
        EXPECT_EQ(attribute(n, "Id"), "ch1");
        EXPECT_EQ(attribute(n, "QueryId"), "q1");
    }
}

TEST_F(ScenarioManager, TrimDropsQueriesNobodyHoldsWithTheirResults) {
    liveResults = 0;
    liveQueries = 0;
    {
        ScenarioContextItem item(manager);
        registered(item, "a", "ch");
        registered(item, "b", "ch");
        SmartPtr<ScenarioQueryRef> other = registered(
            item, "c", "ch",
            R"(<QUERY><CLASS Name="BSC"><DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS></QUERY>)");
        other = SmartPtr<ScenarioQueryRef>();
        changeTwoRows();
        EXPECT_EQ(manager.queryCount(), 2u);

        item.removeRefById("a");
        manager.trim();
        EXPECT_EQ(manager.queryCount(), 2u);  // still held by "b"
        item.removeRef(item.refById("c"));
        manager.trim();
        EXPECT_EQ(manager.queryCount(), 1u);
        EXPECT_EQ(liveQueries.load(), 1);
        EXPECT_EQ(manager.refCount(), 1u);
    }
    // The item went with "b": it trimmed the manager.
    EXPECT_EQ(manager.queryCount(), 0u);
    EXPECT_EQ(manager.refCount(), 0u);
    EXPECT_EQ(liveQueries.load(), 0);
    EXPECT_EQ(liveResults.load(), 0);
}

TEST_F(ScenarioManager, EmptyItemDoesNotTrimAndEvaluationRunsEachQueryOnce) {
    TraceSet set("(REAL ScenarioQuery 1)");
    ASSERT_TRUE(set.ok());
    SmartPtr<ScenarioQueryRef> orphan =
        manager.newQueryRef("o", "ch", query(g.gateway(), cellQuery));
    orphan = SmartPtr<ScenarioQueryRef>();
    {
        tvtest::CaptureStderr err;
        { ScenarioContextItem item(manager); }
        EXPECT_EQ(err.text().find("trim/remain"), std::string::npos) << err.text();
    }
    EXPECT_EQ(manager.refCount(), 1u);

    ScenarioContextItem item(manager);
    for (const char* id : {"a", "b", "c"}) registered(item, id, "ch");
    EXPECT_EQ(manager.queryCount(), 1u);
    walks = 0;
    tvtest::CaptureStderr err;
    changeTwoRows();
    EXPECT_EQ(walks.load(), 1);
    EXPECT_EQ(notices.take().size(), 3u);
    const std::string out = err.text();
    EXPECT_NE(out.find("Data has changed for query a, eventId ch"), std::string::npos) << out;
    EXPECT_NE(out.find("trim/remain: queryRefs(1/3) queries(0/1)"), std::string::npos) << out;
    EXPECT_NE(out.find("queries evaluated in "), std::string::npos) << out;
    // All pending: the next update evaluates nothing.
    walks = 0;
    changeTwoRows();
    EXPECT_EQ(walks.load(), 0);
}
