// The conflict table's checks through its index by key, against a reference the test
// computes pair by pair with overlap(): random tables of a few keys (many entries on each,
// so that the checks sweep), sources -1 and others, ranges touching, inside one another and
// given backwards; the same after an owner's entries are forgotten; a count past the int
// range; the bounds of one process (CVPM_MAX_DEPEND_ROWS) and of all clients
// (CVPM_MAX_DEPEND_TOTAL), and the entries of one process; a table dropped while it arrives
// (the checks against the reference again), the processes that give way at the total, a
// table whose next batch is overdue; the index growing with its keys and giving them back.
// (Without CVPMTRACE: the trace would write a line per pair.)
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit/time.h"
#include "kitext/exception.h"
#include "procmgr/dataconflict.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"
#include "testing/program.h"
#include "testing/thrown.h"

namespace {

// The task stops, in order.
class Stops : public CvTaskController {
  public:
    void stopTask(int taskId) override { stopped.push_back(taskId); }
    CvXMLElement* runQuery(RWEString) override { return nullptr; }
    std::vector<int> stopped;
};

struct Row {
    CvManagedProcess* owner;
    bool report;
    int task;
    int source;
    std::string key;
    long start;
    long end;
};

// The table and the rows it was given, with the reference checks.
class Tables {
  public:
    Tables() : table(stops) {}

    void add(const Row& r) {
        rows.push_back(r);
        const RWTime start = RWTime::fromPosix(base + r.start);
        const RWTime end = RWTime::fromPosix(base + r.end);
        if (r.report)
            table.addReportDataDepend(r.owner, r.task, r.source, r.key.c_str(), start, end);
        else
            table.addLoadDataDepend(r.owner, r.source, r.key.c_str(), start, end);
    }
    void forget(CvManagedProcess* owner) {
        table.clearDependData(owner);
        std::erase_if(rows, [owner](const Row& r) { return r.owner == owner; });
    }
    // The pairs of the owner's entries of one kind with every entry of the other, and the
    // tasks of the reports among them, through overlap() one pair at a time.
    long long pairs(CvManagedProcess* owner, bool reports, std::set<int>* tasks = nullptr) const {
        long long n = 0;
        for (const Row& mine : rows) {
            if (mine.owner != owner || mine.report != reports) continue;
            for (const Row& other : rows) {
                if (other.report == reports) continue;
                if (!entry(mine)->overlap(*entry(other))) continue;
                ++n;
                if (tasks) tasks->insert(reports ? mine.task : other.task);
            }
        }
        return n;
    }

    Stops stops;
    CvDataConflict table;
    std::vector<Row> rows;

  private:
    std::unique_ptr<CvDataDepend> entry(const Row& r) const {
        const RWTime start = RWTime::fromPosix(base + r.start);
        const RWTime end = RWTime::fromPosix(base + r.end);
        if (r.report)
            return std::make_unique<CvReportDataDepend>(r.owner, r.task, r.source, r.key.c_str(),
                                                        start, end);
        return std::make_unique<CvLoadDataDepend>(r.owner, r.source, r.key.c_str(), start, end);
    }
    static constexpr long base = 1710460800;
};

// Numbers below n, the same for the same seed.
struct Pick {
    explicit Pick(unsigned seed) : random(seed) {}
    int operator()(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }
    std::mt19937 random;
};

class ConflictIndexTest : public ::testing::Test {
  protected:
    CvManagedProcess* owner(const char* name) {
        owners_.push_back(std::make_unique<CvManagedProcess>(name, pm_));
        return owners_.back().get();
    }
    CvProcessManager pm_;
    std::vector<std::unique_ptr<CvManagedProcess>> owners_;
};

TEST_F(ConflictIndexTest, ChecksCountWhatThePairsOneByOneCount) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Pick pick(seed);
        Tables t;
        std::vector<CvManagedProcess*> reports{owner("trg|1"), owner("trg|2"), owner("udr|3")};
        std::vector<CvManagedProcess*> loaders{owner("loader|4"), owner("pmdeps|5")};
        const char* keys[] = {"K1", "K2", "K3", "k1", "K1 "};
        const int sources[] = {-1, 1, 2, 3};
        // Seeds 1 to 6 few entries (pair by pair), 7 to 12 hundreds on five keys (swept).
        const int n = seed <= 6 ? 6 : 400;
        for (int i = 0; i < 2 * n; ++i) {
            const bool report = i % 2 == 0;
            long start = pick(48) * 900;
            long end = start + pick(5) * 900;
            if (pick(10) == 0) std::swap(start, end);  // given backwards
            t.add({report ? reports[static_cast<size_t>(pick(3))]
                          : loaders[static_cast<size_t>(pick(2))],
                   report, 100 + pick(20), sources[pick(4)], keys[pick(5)], start, end});
        }
        for (int round = 0; round < 2; ++round) {
            for (CvManagedProcess* r : reports)
                EXPECT_EQ(t.table.reportDataDepend(r), t.pairs(r, true)) << r->name();
            for (CvManagedProcess* l : loaders) {
                std::set<int> tasks;
                const long long expected = t.pairs(l, false, &tasks);
                t.stops.stopped.clear();
                EXPECT_EQ(t.table.loadDataDepend(l), expected) << l->name();
                EXPECT_EQ(t.stops.stopped, std::vector<int>(tasks.begin(), tasks.end()))
                    << l->name();
            }
            // Without one owner of each kind the checks count what is left.
            t.forget(reports[1]);
            t.forget(loaders[0]);
        }
        EXPECT_EQ(t.table.reportEntries() + t.table.loadEntries(), t.rows.size());
        EXPECT_EQ(
            t.table.ownerEntries(reports[0]),
            static_cast<size_t>(std::count_if(t.rows.begin(), t.rows.end(), [&](const Row& r) {
                return r.owner == reports[0];
            })));
        EXPECT_EQ(t.table.clearAll(), t.rows.empty() ? 0 : 1);
    }
}

// 70,000 overlapping entries of each kind on one key: 4.9 billion pairs, counted as many
// as an int holds, and each report task stopped once.
TEST_F(ConflictIndexTest, ACountPastTheIntRangeAnswersIntMax) {
    Tables t;
    CvManagedProcess* report = owner("trg|1");
    CvManagedProcess* loader = owner("loader|2");
    for (int i = 0; i < 70000; ++i) {
        t.table.addReportDataDepend(report, 61 + i % 2, -1, "K", RWTime::fromPosix(1710460800 + i),
                                    RWTime::fromPosix(1710460800 + 200000));
        t.table.addLoadDataDepend(loader, 3, "K", RWTime::fromPosix(1710460800),
                                  RWTime::fromPosix(1710460800 + 100000 + i));
    }
    EXPECT_EQ(t.table.reportDataDepend(report), INT_MAX);
    EXPECT_EQ(t.table.loadDataDepend(loader), INT_MAX);
    EXPECT_EQ(t.stops.stopped, (std::vector<int>{61, 62}));
    EXPECT_EQ(t.table.ownerEntries(report), 70000u);
}

// The bounds of one process and of all clients, and the wait for a table's next batch, each
// from its setting.
TEST_F(ConflictIndexTest, TheBoundsComeFromTheEnvironment) {
    Stops stops;
    CvDataConflict table(stops);
    EXPECT_EQ(CvDataConflict::kDefaultOwnerLimit, 1000000u);
    EXPECT_EQ(CvDataConflict::kDefaultTotalLimit, 4000000u);
    EXPECT_EQ(CvDataConflict::kDefaultBatchSeconds, 180u);
    const struct {
        const char* name;
        size_t (CvDataConflict::*get)() const;
        void (CvDataConflict::*set)(size_t);
        size_t byDefault;
    } settings[] = {
        {"CVPM_MAX_DEPEND_ROWS", &CvDataConflict::ownerLimit, &CvDataConflict::setOwnerLimit,
         CvDataConflict::kDefaultOwnerLimit},
        {"CVPM_MAX_DEPEND_TOTAL", &CvDataConflict::totalLimit, &CvDataConflict::setTotalLimit,
         CvDataConflict::kDefaultTotalLimit},
        {"CVPM_DEPEND_BATCH_SECONDS", &CvDataConflict::batchSeconds,
         &CvDataConflict::setBatchSeconds, CvDataConflict::kDefaultBatchSeconds},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        EXPECT_EQ((table.*setting.get)(), setting.byDefault);
        {
            const tvtest::EnvVar unset(setting.name, std::nullopt);
            table.setOwnerLimitFromEnvironment();
            EXPECT_EQ((table.*setting.get)(), setting.byDefault);
        }
        for (const char* good : {"1", "400000", "18446744073709551615"}) {
            const tvtest::EnvVar value(setting.name, good);
            table.setOwnerLimitFromEnvironment();
            EXPECT_EQ(std::to_string((table.*setting.get)()), good);
        }
        for (const char* bad :
             {"", "0", "-5", "+5", " 5", "5 ", "12x", "abc", "18446744073709551616"}) {
            SCOPED_TRACE(bad);
            const tvtest::EnvVar value(setting.name, bad);
            std::string expected(setting.name);
            expected.append(" must be a whole number of at least 1: ").append(bad);
            EXPECT_EQ(tvtest::messageOf([&] { table.setOwnerLimitFromEnvironment(); }), expected);
        }
        (table.*setting.set)(0);
        EXPECT_EQ((table.*setting.get)(), 1u);
    }
}

// The owners of one pid hold their entries as one process, until each is forgotten; an
// owner without a pid is a process of its own.
TEST_F(ConflictIndexTest, OwnersOfOnePidAreCountedAsOneProcess) {
    Stops stops;
    CvDataConflict table(stops);
    CvManagedProcess* first = owner("loader|77");
    CvManagedProcess* second = owner("loader|77");
    CvManagedProcess* other = owner("loader|78");
    CvManagedProcess* unknown = owner("loader");
    first->setPid(77);
    second->setPid(77);
    other->setPid(78);
    const auto add = [&](CvManagedProcess* o, int n) {
        for (int i = 0; i < n; ++i)
            table.addLoadDataDepend(o, 3, RWEString::format("K%d", i), RWTime::fromPosix(1710460800),
                                    RWTime::fromPosix(1710464400));
    };
    add(first, 3);
    add(second, 2);
    add(other, 4);
    add(unknown, 5);
    EXPECT_EQ(table.processEntries(first), 5u);
    EXPECT_EQ(table.processEntries(second), 5u);
    EXPECT_EQ(table.processEntries(other), 4u);
    EXPECT_EQ(table.processEntries(unknown), 5u);
    EXPECT_EQ(table.entries(), 14u);
    // The pid an owner had at its first entry stays its process.
    second->setPid(78);
    add(second, 1);
    EXPECT_EQ(table.processEntries(first), 6u);
    EXPECT_EQ(table.processEntries(other), 4u);
    table.forgetOwner(first);
    EXPECT_EQ(table.processEntries(second), 3u);
    table.clearDependData(second);
    EXPECT_EQ(table.processEntries(first), 0u);
    EXPECT_EQ(table.entries(), 9u);
    table.clearAll();
    EXPECT_EQ(table.processEntries(other), 0u);
}

// A table dropped while it arrives leaves what its owner held before it and the others'
// entries on the same keys, which came before and after it: the checks count what the
// pairs one by one count without it.
TEST_F(ConflictIndexTest, ATableDroppedWhileItArrivesLeavesWhatCameBeforeIt) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Pick pick(seed);
        Tables t;
        CvManagedProcess* report = owner("trg|1");
        CvManagedProcess* loader = owner("loader|2");
        CvManagedProcess* other = owner("loader|3");
        const char* keys[] = {"K1", "K2", "K3"};
        const auto some = [&](CvManagedProcess* o, bool isReport, int n) {
            for (int i = 0; i < n; ++i) {
                const long start = pick(24) * 900;
                t.add({o, isReport, 100 + pick(5), pick(2) ? -1 : 3, keys[pick(3)], start,
                       start + pick(4) * 900});
            }
        };
        some(report, true, 300);
        some(loader, false, 200);  // a table taken whole
        t.table.batchArrives(loader);
        const size_t before = t.rows.size();
        // Its next table, the others' entries on the same keys between its batches.
        for (int batch = 0; batch < 3; ++batch) {
            some(loader, false, 100);
            some(other, false, 50);
            some(report, true, 20);
        }
        std::vector<Row> kept;
        for (size_t i = 0; i < t.rows.size(); ++i)
            if (i < before || t.rows[i].owner != loader) kept.push_back(t.rows[i]);
        t.table.refuseTable(loader, "dropped");
        t.rows = kept;
        EXPECT_EQ(t.table.ownerEntries(loader), 200u);
        EXPECT_EQ(t.table.refusedTable(loader), "dropped");
        EXPECT_FALSE(t.table.arriving(loader));
        EXPECT_EQ(t.table.reportDataDepend(report), t.pairs(report, true));
        for (CvManagedProcess* l : {loader, other}) {
            std::set<int> tasks;
            const long long expected = t.pairs(l, false, &tasks);
            t.stops.stopped.clear();
            EXPECT_EQ(t.table.loadDataDepend(l), expected) << l->name();
            EXPECT_EQ(t.stops.stopped, std::vector<int>(tasks.begin(), tasks.end())) << l->name();
        }
        EXPECT_EQ(t.table.entries(), t.rows.size());
    }
}

// At the total, a batch that fits its process's share (the total over the processes holding
// entries, its own counted) is taken: the processes holding the most give way, a connection
// at a time, never one within its share; one past its share is refused. A table still
// arriving hears why with the rest of its batches.
TEST_F(ConflictIndexTest, AtTheTotalTheProcessHoldingTheMostGivesWay) {
    struct Holder {
        int pid;
        size_t entries;
        bool arriving;
    };
    const struct Case {
        const char* name;
        std::vector<Holder> holders;  // in the order they came
        size_t held, sent;            // of the sender, pid 9
        std::vector<size_t> left;     // what each holder keeps
        const char* refused;          // the refusal's end, or "" when taken
    } cases[] = {
        {"fits", {{1, 40, false}, {2, 40, false}}, 0, 20, {40, 40}, ""},
        {"one past its share gives way", {{1, 60, true}, {2, 30, false}}, 0, 20, {0, 30}, ""},
        {"never one within its share", {{1, 10, false}, {2, 85, false}}, 0, 10, {10, 0}, ""},
        {"of two alike the one idle longer", {{1, 45, false}, {2, 45, false}}, 0, 20, {0, 45}, ""},
        {"the sender's own entries count", {{1, 60, false}}, 30, 20, {0}, ""},
        {"a process of several connections, the largest first, one at a time",
         {{1, 14, false}, {1, 18, false}, {1, 12, false}, {1, 16, false}, {2, 40, false}},
         0,
         25,
         {14, 0, 12, 0, 40},
         ""},
        {"past its share the sender is refused",
         {{1, 50, false}, {2, 45, false}},
         0,
         40,
         {50, 45},
         "Too many data dependencies: 95 held by all clients and 40 more sent, more than 100 in "
         "all "
         "(CVPM_MAX_DEPEND_TOTAL), and this process would hold 40, more than its share of 33 (the "
         "total "
         "over 3 processes)"},
        {"alone past the total",
         {},
         90,
         20,
         {},
         "Too many data dependencies: 90 held by all clients and 20 more sent, more than 100 in "
         "all "
         "(CVPM_MAX_DEPEND_TOTAL), and this process would hold 110, more than its share of 100 "
         "(the "
         "total over 1 processes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stops stops;
        CvDataConflict table(stops);
        table.setTotalLimit(100);
        std::vector<CvManagedProcess*> holders;
        int key = 0;
        const auto add = [&](CvManagedProcess* o, size_t n) {
            for (size_t i = 0; i < n; ++i)
                table.addLoadDataDepend(o, 3, RWEString::format("K%d", key++),
                                        RWTime::fromPosix(1710460800),
                                        RWTime::fromPosix(1710464400));
        };
        for (const Holder& h : c.holders) {
            holders.push_back(owner(RWEString::format("loader|%d", h.pid)));
            holders.back()->setPid(h.pid);
            if (h.arriving) table.batchArrives(holders.back());
            add(holders.back(), h.entries);
            if (h.arriving) table.batchTaken(holders.back(), false, 0);
        }
        CvManagedProcess* sender = owner("loader|9");
        sender->setPid(9);
        add(sender, c.held);
        const std::string refused = table.makeRoom(sender, c.sent).str();
        EXPECT_EQ(refused, c.refused);
        for (size_t i = 0; i < holders.size(); ++i) {
            EXPECT_EQ(table.ownerEntries(holders[i]), c.left[i]) << i;
            const bool gaveWay = table.ownerEntries(holders[i]) < c.holders[i].entries;
            EXPECT_EQ(!table.refusedTable(holders[i]).isNull(), gaveWay && c.holders[i].arriving)
                << i;
        }
        if (refused.empty()) {
            EXPECT_LE(table.entries() + c.sent, 100u);
        }
    }
    // What a holder that gave way hears.
    Stops stops;
    CvDataConflict table(stops);
    table.setTotalLimit(10);
    CvManagedProcess* holder = owner("loader|1");
    holder->setPid(1);
    table.batchArrives(holder);
    for (int i = 0; i < 10; ++i)
        table.addLoadDataDepend(holder, 3, RWEString::format("K%d", i),
                                RWTime::fromPosix(1710460800), RWTime::fromPosix(1710464400));
    table.batchTaken(holder, false, 0);
    CvManagedProcess* sender = owner("loader|2");
    sender->setPid(2);
    EXPECT_EQ(table.makeRoom(sender, 4), "");
    EXPECT_EQ(table.refusedTable(holder),
              "Data dependency table dropped: its process held 10, more than its share of 5 (the "
              "total over 2 "
              "processes), when another's 4 came past 10 in all (CVPM_MAX_DEPEND_TOTAL)");
    EXPECT_FALSE(table.arriving(holder));
    table.endRefusedTable(holder);
    EXPECT_TRUE(table.refusedTable(holder).isNull());
}

// An arriving table whose last batch was entered batchSeconds() ago or more is dropped (what
// its owner held before it stays) and the rest of it refused with the reason; one whose
// batches come, and a table taken whole, stay.
TEST_F(ConflictIndexTest, AnArrivingTableWhoseNextBatchIsOverdueIsDropped) {
    Stops stops;
    CvDataConflict table(stops);
    table.setBatchSeconds(180);
    CvManagedProcess* quiet = owner("loader|1");
    CvManagedProcess* busy = owner("loader|2");
    CvManagedProcess* whole = owner("loader|3");
    const auto add = [&](CvManagedProcess* o, int n) {
        for (int i = 0; i < n; ++i)
            table.addLoadDataDepend(o, 3, RWEString::format("K%d", i),
                                    RWTime::fromPosix(1710460800), RWTime::fromPosix(1710464400));
    };
    add(quiet, 5);  // a table before, taken whole
    add(whole, 7);
    for (CvManagedProcess* o : {quiet, busy}) {
        table.batchArrives(o);
        add(o, 10);
        table.batchTaken(o, false, 1000);
    }
    table.batchArrives(busy);
    add(busy, 10);
    table.batchTaken(busy, false, 1100);
    EXPECT_EQ(table.dropStalledTables(1179.9), 0u);
    EXPECT_EQ(table.dropStalledTables(1180), 1u);
    EXPECT_EQ(table.ownerEntries(quiet), 5u);
    EXPECT_EQ(table.ownerEntries(busy), 20u);
    EXPECT_EQ(table.ownerEntries(whole), 7u);
    EXPECT_EQ(table.refusedTable(quiet),
              "Data dependency table dropped: no batch of it came within 180 s "
              "(CVPM_DEPEND_BATCH_SECONDS)");
    EXPECT_TRUE(table.refusedTable(busy).isNull());
    EXPECT_FALSE(table.arriving(quiet));
    EXPECT_TRUE(table.arriving(busy));
    // Its last batch ends a table.
    table.batchTaken(busy, true, 1200);
    EXPECT_EQ(table.dropStalledTables(5000), 0u);
    EXPECT_EQ(table.ownerEntries(busy), 20u);
}

// The index takes buckets for the keys it holds, not for the millions the bound allows, and
// gives them back once their entries are gone; a key that comes again before its empty
// bucket is taken out takes it.
TEST_F(ConflictIndexTest, TheIndexGrowsWithItsKeysAndGivesThemBack) {
    Tables t;
    CvManagedProcess* loader = owner("loader|1");
    CvManagedProcess* report = owner("trg|2");
    const size_t empty = t.table.indexBuckets();
    t.add({loader, false, 0, 3, "K", 0, 3600});
    EXPECT_LE(t.table.indexBuckets(), empty + 64);
    for (int i = 0; i < 200000; ++i)
        t.add({loader, false, 0, 3, RWEString::format("K%d", i).str(), 0, 3600});
    EXPECT_EQ(t.table.indexKeys(), 200001u);
    EXPECT_GE(t.table.indexBuckets(), 200001u);
    EXPECT_LE(t.table.indexBuckets(), 4u * 200001);
    t.forget(loader);
    EXPECT_EQ(t.table.indexKeys(), 0u);
    t.add({report, true, 61, 3, "K7", 0, 3600});
    t.add({loader, false, 0, 3, "K7", 1800, 3600});
    EXPECT_EQ(t.table.reportDataDepend(report), 1);
    int calls = 0;
    while (t.table.giveBackMemory(0) && calls < 100000) ++calls;
    EXPECT_LT(calls, 100000);
    EXPECT_EQ(t.table.indexKeys(), 1u);
    EXPECT_LE(t.table.indexBuckets(), empty + 64);
    EXPECT_EQ(t.table.reportDataDepend(report), 1);
    EXPECT_EQ(t.table.loadDataDepend(loader), 1);
    t.forget(loader);
    t.forget(report);
    while (t.table.giveBackMemory(0)) {
    }
    EXPECT_EQ(t.table.indexBuckets(), empty);
}

}  // namespace
