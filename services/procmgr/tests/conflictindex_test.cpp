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
// entries, its own counted; one batch whatever the share) is taken: tables still arriving of
// the processes past their share give way, a table at a time, never a table that ended (its
// load may still run) nor one of a process within its share, and none when they would not
// make room; one past its share is refused. A table that gave way hears why with the rest of
// its batches.
TEST_F(ConflictIndexTest, AtTheTotalOnlyTablesStillArrivingPastTheirShareGiveWay) {
    struct Holder {
        int pid;
        size_t ended;     // entries of tables the connection ended
        size_t arriving;  // entries of the table it still sends, 0 for none
    };
    const auto n = [](size_t v) { return std::to_string(v); };
    const auto over = [&](size_t held, size_t sent) {
        return "Too many data dependencies: " + n(held) + " held by all clients and " + n(sent) +
               " more sent, more than 100 in all (CVPM_MAX_DEPEND_TOTAL), and ";
    };
    const auto noRoom = [&](size_t held, size_t sent, size_t share, size_t processes) {
        return over(held, sent) + "the tables still arriving of processes past their share of " +
               n(share) + " (the total over " + n(processes) + " processes) do not make room";
    };
    const auto pastShare = [&](size_t held, size_t sent, size_t would, size_t share,
                               size_t processes) {
        return over(held, sent) + "this process would hold " + n(would) +
               ", more than its share of " + n(share) + " (the total over " + n(processes) +
               " processes)";
    };
    std::vector<Holder> tenOfABatch, tenOfNine;
    for (int pid = 1; pid <= 10; ++pid) {
        tenOfABatch.push_back({pid, 0, 10});
        tenOfNine.push_back({pid, 0, 9});
    }
    std::vector<size_t> tenLeft(10, 10);
    tenLeft[0] = 0;
    const struct Case {
        std::string name;
        std::vector<Holder> holders;  // in the order they came
        size_t held, sent;            // of the sender, pid 99 (held: a table it ended)
        std::vector<size_t> left;     // what each holder keeps
        std::string refused;          // the refusal, or "" when taken
    } cases[] = {
        {"fits", {{1, 40, 0}, {2, 40, 0}}, 0, 20, {40, 40}, ""},
        {"one past its share gives way", {{1, 0, 60}, {2, 30, 0}}, 0, 20, {0, 30}, ""},
        {"never one within its share", {{1, 10, 0}, {2, 0, 85}}, 0, 10, {10, 0}, ""},
        {"of two alike the one idle longer", {{1, 0, 45}, {2, 0, 45}}, 0, 20, {0, 45}, ""},
        {"the sender's own entries count", {{1, 0, 60}}, 30, 20, {0}, ""},
        {"a process of several connections, the largest first, one at a time",
         {{1, 0, 14}, {1, 0, 18}, {1, 0, 12}, {1, 0, 16}, {2, 40, 0}},
         0,
         25,
         {14, 0, 12, 0, 40},
         ""},
        {"past its share the sender is refused",
         {{1, 50, 0}, {2, 45, 0}},
         0,
         40,
         {50, 45},
         pastShare(95, 40, 40, 33, 3)},
        {"alone past the total", {}, 90, 20, {}, pastShare(90, 20, 110, 100, 1)},
        {"a table that ended never gives way",
         {{1, 60, 0}, {2, 30, 0}},
         0,
         20,
         {60, 30},
         noRoom(90, 20, 33, 3)},
        {"a table still arriving gives way, one that ended beside it stays",
         {{1, 60, 0}, {2, 0, 38}},
         0,
         20,
         {60, 0},
         ""},
        {"a table still arriving within its share stays",
         {{1, 60, 0}, {2, 0, 30}},
         0,
         20,
         {60, 30},
         noRoom(90, 20, 33, 3)},
        {"none gives way when those that may do not make room",
         {{1, 55, 0}, {2, 0, 20}, {2, 0, 16}},
         0,
         30,
         {55, 20, 16},
         noRoom(91, 30, 33, 3)},
        {"a connection's table that ended stays when its next gives way",
         {{1, 20, 50}, {2, 28, 0}},
         0,
         20,
         {20, 28},
         ""},
        {"a newcomer takes one batch however many processes share the total", tenOfABatch, 0, 10,
         tenLeft, ""},
        {"a newcomer's second batch past its share is refused", tenOfNine, 10, 10,
         std::vector<size_t>(10, 9),
         "Too many data dependencies: 100 held by all clients and 10 more sent, more than 100 "
         "in all (CVPM_MAX_DEPEND_TOTAL), and this process would hold 20, more than its share "
         "of 10 (a batch within the total; the total over 11 processes is less)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stops stops;
        CvDataConflict table(stops);
        table.setTotalLimit(100);
        table.setBatchRows(10);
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
            add(holders.back(), h.ended);
            if (h.arriving == 0) continue;
            table.batchArrives(holders.back());
            add(holders.back(), h.arriving);
            table.batchTaken(holders.back(), false, 0);
        }
        CvManagedProcess* sender = owner("loader|99");
        sender->setPid(99);
        add(sender, c.held);
        const std::string refused = table.makeRoom(sender, c.sent).str();
        EXPECT_EQ(refused, c.refused);
        for (size_t i = 0; i < holders.size(); ++i) {
            EXPECT_EQ(table.ownerEntries(holders[i]), c.left[i]) << i;
            const bool gaveWay =
                table.ownerEntries(holders[i]) < c.holders[i].ended + c.holders[i].arriving;
            EXPECT_EQ(!table.refusedTable(holders[i]).isNull(), gaveWay) << i;
            EXPECT_EQ(table.arriving(holders[i]), c.holders[i].arriving > 0 && !gaveWay) << i;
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

// A table's life before its last batch is bounded as well as the wait for each batch: on a
// clock of the test's own, senders of batches of a shape each, every second one pass of
// dropStalledTables; each table goes when the reference says (its last batch batchSeconds()
// ago, or its first batchSeconds() and as much again for each batch's rows it holds ago),
// with that reason, and one that sends its batches at their pace stays to its end.
TEST_F(ConflictIndexTest, AnArrivingTableGoesOnceItsLifeOrItsWaitIsPast) {
    const double wait = 180;
    const size_t rowsOfBatch = 10;
    const struct Shape {
        const char* name;
        double every;  // seconds between its batches
        size_t rows;   // rows a batch
        int batches;   // batches before its last, which ends it; 0: it never ends
    } shapes[] = {
        {"one batch and then nothing", 1e9, 10, 0},
        {"one entry every 150 s", 150, 1, 0},
        {"one entry every 179 s", 179, 1, 0},
        {"half a batch every 150 s", 150, 5, 0},
        {"a batch every 150 s to its end", 150, 10, 9},
        {"a batch every second to its end", 1, 10, 9},
        {"a batch every 170 s for ever, refused past what one process may hold", 170, 10, 0},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Stops stops;
        CvDataConflict table(stops);
        table.setBatchSeconds(static_cast<size_t>(wait));
        table.setBatchRows(rowsOfBatch);
        table.setOwnerLimit(100);
        CvManagedProcess* sender = owner("loader|1");
        int key = 0;
        // A batch past what one process may hold is refused, as cvdependtable::take does:
        // nothing of it is entered.
        const auto batch = [&](double now, bool last) {
            if (table.processEntries(sender) + shape.rows > table.ownerLimit()) return false;
            table.batchArrives(sender);
            for (size_t i = 0; i < shape.rows; ++i)
                table.addLoadDataDepend(sender, 3, RWEString::format("K%d", key++),
                                        RWTime::fromPosix(1710460800),
                                        RWTime::fromPosix(1710464400));
            table.batchTaken(sender, last, now);
            return true;
        };
        // The reference: when the table is to go, and why.
        double first = 0, lastBatch = 0, tried = 0;
        size_t held = 0;
        int sent = 0;
        std::optional<double> gone;
        std::string why;
        batch(0, false);
        held = shape.rows;
        ++sent;
        bool ended = false;
        const double horizon = 40000;
        for (double now = 1; now <= horizon && !gone && !ended; now += 1) {
            const double life = wait * (1 + static_cast<double>(held) / rowsOfBatch);
            const bool quiet = now - lastBatch >= wait;
            const bool old = now - first >= life;
            const size_t dropped = table.dropStalledTables(now);
            if (quiet || old) {
                ASSERT_EQ(dropped, 1u) << now;
                gone = now;
                why = quiet ? "Data dependency table dropped: no batch of it came within 180 s "
                              "(CVPM_DEPEND_BATCH_SECONDS)"
                            : "Data dependency table dropped: it did not end within " +
                                  std::to_string(static_cast<long>(life + 0.5)) +
                                  " s of its first batch (CVPM_DEPEND_BATCH_SECONDS, and as much "
                                  "again for each 10 entries it holds)";
                break;
            }
            ASSERT_EQ(dropped, 0u) << now;
            if (now - tried >= shape.every) {
                tried = now;
                const bool last = shape.batches > 0 && sent == shape.batches;
                if (!batch(now, last)) continue;
                held += shape.rows;
                ++sent;
                lastBatch = now;
                ended = last;
            }
        }
        if (shape.batches > 0) {
            EXPECT_TRUE(ended) << "a table sent at its pace ends";
            EXPECT_FALSE(gone);
            EXPECT_EQ(table.ownerEntries(sender), held);
            EXPECT_FALSE(table.arriving(sender));
        } else {
            ASSERT_TRUE(gone) << "a table that never ends goes";
            EXPECT_EQ(table.ownerEntries(sender), 0u);
            EXPECT_EQ(table.refusedTable(sender).str(), why);
            EXPECT_FALSE(table.arriving(sender));
            // Its life is bounded by what it may hold: batchSeconds() for each batch's rows.
            EXPECT_LE(*gone, wait * (2 + static_cast<double>(held) / rowsOfBatch));
        }
    }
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
