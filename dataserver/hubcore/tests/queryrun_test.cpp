// Running queries through the cache: single flight, force-rerun, the concurrency limit,
// stamping and padding, unchanged data, failures, and re-runs on event groups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlio.h"
#include "eventhub/eventgroup.h"
#include "gwmodel/events.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubtest.h"
#include "kitext/exception.h"
#include "templstore/querystore.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<CvXMLElement> parse(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text, &error));
    EXPECT_TRUE(e) << error << " in " << text;
    return e;
}

// What the test queries share: a gate that holds runs back, and counts.
struct Bench {
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    int started = 0;
    int running = 0;
    int most = 0;
    std::atomic<int> runs{0};

    void hold() {
        std::lock_guard<std::mutex> l(m);
        open = false;
    }
    void release() {
        {
            std::lock_guard<std::mutex> l(m);
            open = true;
        }
        cv.notify_all();
    }
    bool waitStarted(int n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 10s, [&] { return started >= n; });
    }
};

// Answers "run N" (N the count of runs so far), or the Text attribute; Fail raises it.
class BenchQuery : public DataQuery {
  public:
    BenchQuery(const RWEString& type, Bench& bench) : DataQuery(type), _bench(bench) {}
    int run(DataServerContext&) override {
        {
            std::unique_lock<std::mutex> l(_bench.m);
            ++_bench.started;
            ++_bench.running;
            if (_bench.running > _bench.most) _bench.most = _bench.running;
            _bench.cv.notify_all();
            _bench.cv.wait(l, [&] { return _bench.open; });
            --_bench.running;
        }
        const int n = ++_bench.runs;
        const RWEString fail = request().getAttribute("Fail");
        if (!fail.isNull()) throw CvException(fail);
        const RWEString text = request().getAttribute("Text");
        data().append(text.isNull() ? RWEString("run " + std::to_string(n)) : text);
        return 1;
    }

  private:
    Bench& _bench;
};

class BenchController : public QueryController {
  public:
    BenchController(const char* type, Bench& bench) : QueryController(type), _bench(bench) {}
    DataQuery* newQuery() override { return new BenchQuery(_type, _bench); }

  private:
    Bench& _bench;
};

std::string stamp(const CacheData& d) {
    return d.completedAt().asString("%Y/%m/%d %H:%M:%S").data();
}

std::string text(const CacheData& d) {
    RWEString out;
    d.writeToString(out);
    return out.str();
}

// The answer text between the RESPONSE wrapper of an XML result.
std::string body(const std::string& xml) {
    const size_t open = xml.find(">\n");
    const size_t close = xml.rfind("</RESPONSE>");
    if (open == std::string::npos || close == std::string::npos)
        return "<not wrapped: " + xml + ">";
    return xml.substr(open + 2, close - open - 2);
}

struct Fixture {
    explicit Fixture(const char* values = "", const char* type = "SLOW")
        : parameters(values), controller(type, bench) {
        controller.dataServer(&server);
        controller.init(false);
    }
    hubtest::CurrentParameters parameters;
    Bench bench;
    DataServer server;
    BenchController controller;
    DataServerContext context{nullptr, nullptr, DataContent::XML, 1};

    std::vector<std::string> askAtOnce(const std::string& request, int clients) {
        bench.hold();
        std::vector<std::string> answers(clients);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                auto e = parse(request);
                try {
                    answers[i] = body(text(controller.doDefinedQuery(*e, context, 0)));
                } catch (const CvException& x) {
                    answers[i] = std::string("error: ") + x.why();
                }
            });
        bench.waitStarted(1);
        std::this_thread::sleep_for(100ms);  // the others reach the item meanwhile
        bench.release();
        for (auto& t : threads) t.join();
        return answers;
    }
};

TEST(QueryRun, WithoutForceRerunOneRunAnswersEveryWaiter) {
    Fixture f("(SLOW (STRING QueryForceRerun NO))");
    for (const auto& answer : f.askAtOnce(R"(<QUERY Type="SLOW" Id="one"/>)", 8))
        EXPECT_EQ(answer, "run 1");
    EXPECT_EQ(f.bench.runs, 1);
    // A later request is served from the cache.
    EXPECT_EQ(body(text(f.controller.doDefinedQuery(*parse(R"(<QUERY Type="SLOW" Id="one"/>)"),
                                                    f.context, 0))),
              "run 1");
    EXPECT_EQ(f.server.dataCache().getNumberOfEntries(), 1);
}

TEST(QueryRun, ByDefaultEveryRequestRunsItsQuery) {
    Fixture f;
    const auto answers = f.askAtOnce(R"(<QUERY Type="SLOW" Id="one"/>)", 8);
    EXPECT_EQ(f.bench.runs, 8);
    for (const auto& answer : answers) EXPECT_EQ(answer.rfind("run ", 0), 0u) << answer;
}

TEST(QueryRun, TheConcurrencyLimitHoldsFurtherRunsBack) {
    Fixture f("(SLOW (STRING Concurrency 1))");
    f.askAtOnce(R"(<QUERY Type="SLOW" Id="one"/>)", 4);
    EXPECT_EQ(f.bench.runs, 4);
    EXPECT_EQ(f.bench.most, 1);
    Fixture wide("(SLOW (STRING Concurrency 4))");
    wide.askAtOnce(R"(<QUERY Type="SLOW" Id="one"/>)", 4);
    EXPECT_GE(wide.bench.most, 1);
    EXPECT_LE(wide.bench.most, 4);
}

TEST(QueryRun, AFailedRunGivesEveryWaiterTheErrorAndLeavesNoItem) {
    Fixture f("(SLOW (STRING QueryForceRerun NO))");
    for (const auto& answer : f.askAtOnce(R"(<QUERY Type="SLOW" Id="bad" Fail="boom"/>)", 4))
        EXPECT_TRUE(answer == "error: boom" || answer.find("not wrapped") != std::string::npos)
            << answer;
    EXPECT_EQ(f.bench.runs, 1);
    EXPECT_EQ(f.server.dataCache().getNumberOfEntries(), 0);
}

TEST(QueryRun, ALastRunEqualToTheCompletionGivesDataUnchanged) {
    Fixture f("(SLOW (STRING QueryForceRerun NO))");
    CacheData first =
        f.controller.doDefinedQuery(*parse(R"(<QUERY Type="SLOW" Id="u"/>)"), f.context, 0);
    const std::string at = stamp(first);
    const std::string again =
        R"(<QUERY Type="SLOW" Id="u"><LASTRUN Date=")" + at + R"("/></QUERY>)";
    EXPECT_EQ(text(f.controller.doDefinedQuery(*parse(again), f.context, 0)), "<DATA_UNCHANGED/>");
    EXPECT_EQ(f.bench.runs, 1);
    // The older form (its own cache id, as the format is part of the request).
    DataServerContext ffe(nullptr, nullptr, DataContent::FFE, 1);
    CacheData older = f.controller.doDefinedQuery(*parse(R"(<QUERY Type="SLOW" Id="u"/>)"), ffe, 0);
    const std::string seen =
        R"(<QUERY Type="SLOW" Id="u"><LASTRUN Date=")" + stamp(older) + R"("/></QUERY>)";
    EXPECT_EQ(text(f.controller.doDefinedQuery(*parse(seen), ffe, 0)), "(\"DATA UNCHANGED\")");
    EXPECT_EQ(f.bench.runs, 2);
}

TEST(QueryRun, ResultsAreWrappedStampedAndPadded) {
    const struct {
        const char* values;
        size_t size, blanks;
    } cases[] = {
        {"(SLOW (STRING RequirePadding YES))", 1000, 445},
        {"(SLOW (STRING RequirePadding YES))", 1445, 0},
        {"(SLOW (STRING RequirePadding YES))", 3000, 0},
        {"", 1000, 0},
    };
    for (const auto& c : cases) {
        Fixture f(c.values);
        const std::string payload(c.size, 'x');
        CacheData d = f.controller.doDefinedQuery(
            *parse(R"(<QUERY Type="SLOW" Text=")" + payload + R"("/>)"), f.context, 0);
        const std::string out = text(d);
        const std::string head = "<RESPONSE Completed=\"" + stamp(d) + "\">\n";
        EXPECT_EQ(out.substr(0, head.size()), head);
        EXPECT_EQ(out.substr(head.size()), payload + std::string(c.blanks, ' ') + "</RESPONSE>\n")
            << c.size;
    }
}

TEST(QueryRun, TheParenthesisedFormGetsItsCompletionStamp) {
    Fixture f;
    DataServerContext ffe(nullptr, nullptr, DataContent::FFE, 1);
    const std::string stamped = R"((DATA (COMPLETED &quot;2000/01/01 00:00:00&quot;) x))";
    CacheData d = f.controller.doDefinedQuery(
        *parse(R"(<QUERY Type="SLOW" Text=")" + stamped + R"("/>)"), ffe, 0);
    EXPECT_EQ(text(d), "(DATA (COMPLETED \"" + stamp(d) + "\") x)");
    const std::string meta = R"((METADATA (COMPLETED &quot;2000/01/01 00:00:00&quot;)))";
    CacheData m = f.controller.doDefinedQuery(
        *parse(R"(<QUERY Type="SLOW" Text=")" + meta + R"("/>)"), ffe, 0);
    EXPECT_EQ(text(m), "(METADATA (COMPLETED \"2000/01/01 00:00:00\"))");
}

TEST(QueryRun, TheFormatIsAppendedAndAnUnknownRequestIsRefused) {
    Fixture f;
    auto request = parse(R"(<QUERY Type="SLOW" Format="FFE"/>)");
    f.controller.doDefinedQuery(*request, f.context, 0);
    EXPECT_EQ(request->getAttribute("Format"), "FFE");
    auto plain = parse(R"(<QUERY Type="SLOW"/>)");
    f.controller.doDefinedQuery(*plain, f.context, 0);
    EXPECT_EQ(plain->getAttribute("Format"), "XML");
    // A query that does not read its request.
    try {
        f.controller.doDefinedQuery(*parse(R"(<QUERY Type="SLOW"><SET_VALUE Value="1"/></QUERY>)"),
                                    f.context, 0);
        FAIL();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "no name specified in SET_VALUE directive");
    }
}

// A stored query with a defined id, so that its cache id is the same for every request.
std::string request(const char* id) {
    return std::string(R"(<QUERY Type="SLOWEV" Id=")") + id + R"("><QueryId>)" + id +
           "</QueryId></QUERY>";
}

TEST(QueryRun, AnEventGroupReRunsItsStoredQueriesOnce) {
    QueryStore& store = QueryStore::getInstance();
    for (const char* id : {"ev.q1", "ev.q2"}) {
        if (store.storedTemplateExists(id)) continue;
        ASSERT_EQ(store.setPredefinedQuery(*parse(request(id))), 1);
    }
    Fixture f("(SLOWEV (STRING QueryForceRerun NO))", "SLOWEV");
    // A client asking in the older form, as the re-runs do, shares their cache id.
    DataServerContext ffe(nullptr, nullptr, DataContent::FFE, 1);
    auto ask = [&](const char* id) {
        return text(f.controller.doDefinedQuery(*parse(request(id)), ffe, 0));
    };
    EXPECT_EQ(ask("ev.q1"), "run 1");
    // The cache keeps, of complete items of one id, the one valid longest (the older on a
    // tie): let the re-runs complete in a later second.
    const auto first = std::time(nullptr);
    while (std::time(nullptr) == first) std::this_thread::sleep_for(20ms);
    const struct {
        std::vector<const char*> ids;
        int runs;
    } cases[] = {
        {{"ev.q1", "ev.q1"}, 1},  // the same query twice runs once
        {{"ev.q1", "ev.q2"}, 2},  // two on threads of their own
        {{"ev.none"}, 0},         // no stored query
    };
    for (const auto& c : cases) {
        EventGroup group;
        for (const char* id : c.ids) {
            auto* e = new CvEvent();
            e->setId(id);
            group.events().insert(e);
        }
        const int before = f.bench.runs;
        EXPECT_EQ(f.controller.doHandleUpdateList(&group, RWBitVec(c.ids.size(), true)), 1);
        EXPECT_EQ(f.bench.runs - before, c.runs);
        // After the first re-run a client is answered from its fresh item.
        if (&c == &cases[0]) {
            EXPECT_EQ(ask("ev.q1"), "run 2");
        }
    }
}

}  // namespace
