// Eight client threads register, refresh, clone and deregister on their own connections
// while one thread reloads CELL and re-evaluates 200 times: no deadlock, one notice per
// reference per refresh cycle, every refresh the changes since that reference's own last
// result, and nothing left once every connection has gone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "kitext/tokenizer.h"
#include "scenq/scenariomanager.h"
#include "scenqtest.h"
#include "threadkit/fifolock.h"

using namespace scenq_test;

namespace {

using Rows = std::map<std::string, std::string>;

Rows rowsOf(const DataSetCreator& set) {
    Rows out;
    if (const DataSetClass* cls = findClass(set, "CELL"))
        for (size_t i = 0; i < cls->rowCount(); ++i)
            out[cls->row(i).id().str()] = cls->row(i).values().str();
    return out;
}

// A client's rows with a difference applied.
void applyDiff(Rows& rows, const DataSetCreator& diff) {
    for (const auto& [id, values] : rowsOf(diff)) rows[id] = values;
    if (const DataSetClass* deleted = findClass(diff, "Deleted_DataSet_Objects"))
        for (size_t i = 0; i < deleted->rowCount(); ++i) {
            const std::string text = deleted->row(i).values().str();
            const std::string ids = text.substr(text.find('|') + 1);
            size_t start = 0;
            for (;;) {
                const size_t bar = ids.find('|', start);
                rows.erase(ids.substr(start, bar - start));
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
        }
}

// "<prefix><a>-<b>", or "<prefix><a>-" for a negative b.
std::string label(const char* prefix, int a, int b) {
    char text[64];
    if (b < 0)
        std::snprintf(text, sizeof text, "%s%d-", prefix, a);
    else
        std::snprintf(text, sizeof text, "%s%d-%d", prefix, a, b);
    return text;
}

// Notices per event channel, counted by one thread that polls the local input.
struct Tally {
    std::mutex m;
    std::condition_variable changed;
    std::map<std::string, int> byChannel;
    bool updatesDone = false;
};

}  // namespace

TEST(ScenarioReliability, ClientsAndUpdatesTogether) {
    liveQueries = 0;
    liveResults = 0;
    Gateway g;
    FiFoRWMultiLock lock;
    auto manager = std::make_unique<ScenarioQueryManager>();
    Notices notices;
    Tally tally;
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (!finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished) {
            std::fprintf(stderr, "deadlock: the threads did not finish\n");
            std::abort();
        }
    });
    std::thread consumer([&] {
        while (!finished) {
            for (const std::string& n : notices.take()) {
                const size_t at = n.find(" Id=\"") + 5;
                std::lock_guard<std::mutex> l(tally.m);
                ++tally.byChannel[n.substr(at, n.find('"', at) - at)];
                tally.changed.notify_all();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const std::string filtered =
        R"(<QUERY><CLASS Name="CELL"><FILTER>Id &lt;= 3</FILTER><DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER></CLASS></QUERY>)";
    std::atomic<int> cycles{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> l(failuresLock);
        failures.push_back(what);
    };

    auto client = [&](int t) {
        ScenarioContextItem item(*manager);
        const std::string request = t % 2 ? filtered : cellQuery;
        auto guarded = [&](SmartPtr<ScenarioQueryRef>& ref, int diff) {
            std::unique_ptr<QueueLockGuard<QueueLock>> read(
                lock.lockGuard(ref->scenarioQuery()->packageNames(), 0, 0));
            return ref->run(g.gateway(), diff);
        };
        for (int k = 0; k < 3; ++k) {
            const std::string channel = label("t", t, k);
            SmartPtr<ScenarioQueryRef> ref =
                manager->newQueryRef(channel, channel, query(g.gateway(), request));
            item.addRef(ref);
            Rows mine = rowsOf(*guarded(ref, 0));
            int seen = 0;
            for (int cycle = 0; cycle < 4; ++cycle) {
                {
                    std::unique_lock<std::mutex> l(tally.m);
                    tally.changed.wait(
                        l, [&] { return tally.byChannel[channel] > seen || tally.updatesDone; });
                    if (tally.byChannel[channel] <= seen) break;
                    if (tally.byChannel[channel] != seen + 1)
                        fail(channel + ": more than one notice in a cycle");
                    seen = tally.byChannel[channel];
                }
                SmartPtr<DataSetCreator> diff = guarded(ref, 1);
                if (diff) applyDiff(mine, *diff);
                if (mine != rowsOf(*ref->lastResult()))
                    fail(channel + ": a refresh missed changes");
                ++cycles;
            }
            if (k == 1) {
                // A clone goes on under the source's channel; the source is deregistered.
                SmartPtr<ScenarioQueryRef> clone =
                    manager->newQueryRef(channel + "c", item.refById(channel));
                item.addRef(clone);
                SmartPtr<DataSetCreator> diff = guarded(clone, 1);
                Rows cloned = rowsOf(*ref->lastResult());
                if (diff) applyDiff(cloned, *diff);
                if (cloned != rowsOf(*clone->lastResult()))
                    fail(channel + ": a clone's refresh missed changes");
            }
            item.removeRef(ref);
            ref = SmartPtr<ScenarioQueryRef>();
            manager->trim();
        }
    };

    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) clients.emplace_back(client, t);
    std::thread updater([&] {
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> rows = cells(1, 5, label("u", i, -1).c_str());
            if (i % 3 == 0) rows.pop_back();  // row 5 comes and goes
            {
                std::unique_ptr<QueueLockGuard<QueueLock>> write(
                    lock.lockGuard(std::vector<RWEString>{"CELL"}, 1, 0));
                g.reloadCells(rows);
            }
            manager->evaluateScenarioQueries(lock, g.gateway());
        }
        std::lock_guard<std::mutex> l(tally.m);
        tally.updatesDone = true;
        tally.changed.notify_all();
    });
    updater.join();
    for (auto& c : clients) c.join();
    finished = true;
    consumer.join();
    watchdog.join();

    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_GT(cycles.load(), 0);
    RecordProperty("cycles", cycles.load());
    manager->trim();
    EXPECT_EQ(manager->queryCount(), 0u);
    EXPECT_EQ(manager->refCount(), 0u);
    EXPECT_EQ(liveQueries.load(), 0);
    EXPECT_EQ(liveResults.load(), 0);
}
