// What loaders' dependency tables cost the real cvpm, at its default bounds, measured in a
// tree without sanitizers (the release tree), alone on the machine: its resident memory
// under fifteen loaders of 1,000,000 rows, each a process of its own, and one process of
// four loader connections of 1,000,000 rows each (cvpm's peak, VmHWM, over what it held
// before stays within the entries its bounds allow at about 240 bytes an entry, plus the
// messages being read; past the bounds the tables are refused with the reason); four
// processes holding tables of 1,000,000 entries whose last batch never comes, another loader
// loading beside them and the memory they held given back once their tables are dropped; four
// such holders ending at once (4,000,000 entries dropped in one pass, then the heap trimmed);
// one table of one row; and a sender of unreadable records, whose faults leave cvpm's log
// small. While tables arrive or go, another client's CONNECTs are answered: the slowest
// within 2 s and the median within 0.5 s (kConnectSlowest, kConnectMedian).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dependloaders.h"
#include "procmgr/dataconflict.h"
#include "testing/cvpm.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

bool measurable() {
    return TELVORA_MEMORY_MEASURABLE != 0;
}

// Bytes an entry may take in cvpm (its entry, its key's bucket and index), and what the
// messages being read may hold besides.
constexpr double kEntryBytes = 256;
constexpr double kMessagesBytes = 128.0 * (1 << 20);
// How long another client's CONNECT may wait while tables arrive: the slowest, and the
// median.
constexpr double kConnectSlowest = 2.0;
constexpr double kConnectMedian = 0.5;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class DependMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    }
    std::string address(const tvtest::RealCvpm& cvpm) { return cvpm.port() + "@127.0.0.1"; }
    // The peak over what cvpm held before, in bytes.
    static double growth(const tvtest::RealCvpm& cvpm, long beforeKb) {
        return (dependloaders::statusKb(cvpm.pid(), "VmHWM") - beforeKb) * 1024.0;
    }
    static long rssKb(const tvtest::RealCvpm& cvpm) {
        return dependloaders::statusKb(cvpm.pid(), "VmRSS");
    }
    // The bytes of cvpm's daily log, read without reading it.
    uintmax_t logBytes() const {
        uintmax_t bytes = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_.str()))
            if (e.path().filename().string().rfind("pm.", 0) == 0) bytes += e.file_size();
        return bytes;
    }
    // Four processes of 1,000,000 entries each, in tables whose last batch they keep back.
    void holdTheTotal(const tvtest::RealCvpm& cvpm,
                      std::vector<std::unique_ptr<tvtest::Child>>& holders) {
        const dependloaders::Crowd crowd =
            dependloaders::crowd(DEPEND_LOADER, address(cvpm), 4, 1000000, 1, 600, &holders, true);
        for (const auto& results : crowd.results)
            ASSERT_EQ(results, std::vector<std::string>{"connection 1: held"});
    }
    // Another client's CONNECTs, timed until `done` holds or `seconds` have passed; whether
    // it held.
    dependloaders::Connects connectsUntil(const tvtest::RealCvpm& cvpm,
                                          const std::function<bool()>& done, int seconds,
                                          bool& held) {
        const long long until = tvtest::steadyMillis() + seconds * 1000LL;
        held = false;
        return dependloaders::timedConnects(address(cvpm), [&] {
            held = done();
            return !held && tvtest::steadyMillis() < until;
        });
    }
    static void expectAnswered(const dependloaders::Connects& connects) {
        EXPECT_FALSE(connects.connectLost);
        EXPECT_FALSE(connects.connectSeconds.empty()) << "no CONNECT was answered meanwhile";
        EXPECT_LT(connects.slowest(), kConnectSlowest);
        EXPECT_LT(connects.median(), kConnectMedian);
    }
    tvtest::ScratchDir dir_;
};

TEST_F(DependMemoryTest, FifteenLoadersOfAMillionRowsAreHeldWithinTheTotalBound) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const long before = rssKb(cvpm);
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<tvtest::Child>> held;
    const dependloaders::Crowd crowd =
        dependloaders::crowd(DEPEND_LOADER, address(cvpm), 15, 1000000, 1, 600, &held);
    size_t refused = 0;
    for (const auto& results : crowd.results) {
        ASSERT_EQ(results.size(), 1u);
        if (results[0] == "connection 1: OK") continue;
        ++refused;
        // Refused at the total, or dropped there to make room for another.
        EXPECT_NE(results[0].find("in all (CVPM_MAX_DEPEND_TOTAL)"), std::string::npos)
            << results[0];
    }
    EXPECT_GT(refused, 0u);
    const double grew = growth(cvpm, before);
    const double allowed = CvDataConflict::kDefaultTotalLimit * kEntryBytes + kMessagesBytes;
    EXPECT_LE(grew, allowed) << grew / (1 << 20) << " MiB";
    expectAnswered(crowd);
    std::cout << "cvpm grew " << grew / (1 << 20) << " MiB (allowed " << allowed / (1 << 20)
              << " MiB); CONNECTs answered while the tables arrived: " << crowd.connectSeconds.size()
              << ", slowest " << crowd.slowest() << " s, median " << crowd.median() << " s\n";
}

TEST_F(DependMemoryTest, FourLoaderConnectionsOfOneProcessAreHeldWithinTheProcessBound) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const long before = rssKb(cvpm);
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<tvtest::Child>> held;
    const dependloaders::Crowd crowd =
        dependloaders::crowd(DEPEND_LOADER, address(cvpm), 1, 1000000, 4, 600, &held);
    ASSERT_EQ(crowd.results[0].size(), 4u);
    EXPECT_EQ(crowd.results[0][0], "connection 1: OK");
    for (size_t c = 1; c < 4; ++c)
        EXPECT_NE(crowd.results[0][c].find("Too many data dependencies: 1000000 held and 10000 more sent, "
                                           "more than 1000000 for one process (CVPM_MAX_DEPEND_ROWS)"),
                  std::string::npos)
            << crowd.results[0][c];
    const double grew = growth(cvpm, before);
    const double allowed = CvDataConflict::kDefaultOwnerLimit * kEntryBytes + kMessagesBytes;
    EXPECT_LE(grew, allowed) << grew / (1 << 20) << " MiB";
    std::cout << "cvpm grew " << grew / (1 << 20) << " MiB (allowed " << allowed / (1 << 20) << " MiB)\n";
}

// Four processes hold the whole total in tables of 1,000,000 entries whose last batch never
// comes: another loader's table of 10,000 entries is taken at once (the one holding the most
// gives way), the others' tables are dropped once their next batch is overdue, their senders
// hear why, and what they held goes back.
TEST_F(DependMemoryTest, FourHoldersOfTheWholeTotalLetAnotherLoaderLoadAndGiveTheirMemoryBack) {
    const int batchSeconds = 20;
    const tvtest::EnvVar bound("CVPM_DEPEND_BATCH_SECONDS", std::to_string(batchSeconds));
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const long before = rssKb(cvpm);
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<tvtest::Child>> holders;
    holdTheTotal(cvpm, holders);
    if (HasFatalFailure()) return;
    const long holding = rssKb(cvpm);

    const long long asked = tvtest::steadyMillis();
    tvtest::Child honest(
        dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 10000, 1, "honest"));
    EXPECT_EQ(dependloaders::resultsOf(honest, 1, 120),
              std::vector<std::string>{"connection 1: OK"})
        << cvpm.log().substr(0, 4096);
    const double tookSeconds = (tvtest::steadyMillis() - asked) / 1000.0;
    EXPECT_LT(tookSeconds, batchSeconds) << "taken at once, not once a holder was dropped";

    // Every holder's table goes, and with it what it held: all but a tenth of it (the pages
    // that the other loader's entries, made where the first holder's were, keep). Meanwhile,
    // the drop of their entries and the memory given back after it among, another client's
    // CONNECTs are answered.
    const long allowedKb = before + (holding - before) / 10;
    bool dropped = false, givenBack = false;
    const dependloaders::Connects connects = connectsUntil(
        cvpm,
        [&] {
            dropped = dropped || count(cvpm.log(), "dropped data dependencies of loader|") == 4;
            return dropped && rssKb(cvpm) <= allowedKb;
        },
        batchSeconds + 180, givenBack);
    EXPECT_TRUE(dropped) << cvpm.log().substr(0, 4096);
    EXPECT_TRUE(givenBack) << rssKb(cvpm) << " kB against " << before << " kB before, " << holding
                           << " kB holding";
    expectAnswered(connects);
    const long after = rssKb(cvpm);
    // Their senders hear why with their last batch.
    for (const auto& holder : holders) ::kill(holder->pid(), SIGUSR1);
    for (const auto& holder : holders) {
        const std::vector<std::string> results = dependloaders::resultsOf(*holder, 1, 60);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NE(results[0].find("refused the data dependencies: Data dependency table dropped: "),
                  std::string::npos)
            << results[0];
    }
    std::cout << "cvpm VmRSS " << before << " kB before, " << holding
              << " kB holding 4 x 1,000,000, " << after
              << " kB once their tables were dropped; the loader of 10,000 taken in " << tookSeconds
              << " s; CONNECTs answered while they were dropped: " << connects.connectSeconds.size()
              << ", slowest " << connects.slowest() << " s, median " << connects.median() << " s\n";
}

// Four processes holding 1,000,000 entries each end at once: the 4,000,000 entries go in one
// pass, the index's buckets after them and the heap's free pages then (the trim); meanwhile
// another client's CONNECTs are answered, none past kConnectSlowest.
TEST_F(DependMemoryTest, FourMillionEntriesDroppedAtOnceLeaveOtherClientsAnswered) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const long before = rssKb(cvpm);
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<tvtest::Child>> holders;
    holdTheTotal(cvpm, holders);
    if (HasFatalFailure()) return;
    const long holding = rssKb(cvpm);
    for (const auto& holder : holders) ::kill(holder->pid(), SIGKILL);
    const long allowedKb = before + (holding - before) / 10;
    bool givenBack = false;
    const dependloaders::Connects connects = connectsUntil(
        cvpm,
        [&] {
            return count(cvpm.log(), "closing transient connection: loader|") == 4 &&
                   rssKb(cvpm) <= allowedKb;
        },
        180, givenBack);
    EXPECT_TRUE(givenBack) << rssKb(cvpm) << " kB against " << before << " kB before, " << holding
                           << " kB holding";
    expectAnswered(connects);
    std::cout << "cvpm VmRSS " << before << " kB before, " << holding
              << " kB holding 4 x 1,000,000, " << rssKb(cvpm)
              << " kB once they ended; CONNECTs answered meanwhile: "
              << connects.connectSeconds.size() << ", slowest " << connects.slowest()
              << " s, median " << connects.median() << " s\n";
}

// A table of one row takes a few kB, not an index made for millions of keys, and what it
// took goes back with it.
TEST_F(DependMemoryTest, OneTableOfOneRowTakesLittleAndGivesItBack) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const long before = rssKb(cvpm);
    ASSERT_GT(before, 0);
    long holding = 0;
    {
        tvtest::Child loader(dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 1, 1, "one"));
        ASSERT_EQ(dependloaders::resultsOf(loader, 1, 60),
                  std::vector<std::string>{"connection 1: OK"});
        holding = rssKb(cvpm);
        EXPECT_LE(holding, before + 4 * 1024) << "kB";
    }
    EXPECT_TRUE(tvtest::eventually(
        [&] { return count(cvpm.log(), "closing transient connection: loader|") == 1; }));
    EXPECT_TRUE(tvtest::eventually([&] { return rssKb(cvpm) <= before + 1024; }))
        << rssKb(cvpm) << " kB against " << before << " kB before";
    std::cout << "cvpm VmRSS " << before << " kB before, " << holding
              << " kB with the table of one row, " << rssKb(cvpm) << " kB after it went\n";
}

// 20 s of batches of 10,000 records whose times do not read (keys of 2,100 bytes), from a
// loader of its own process: each batch's faults are one line, what that client causes to
// be logged is bounded, and other clients' CONNECTs are answered meanwhile.
TEST_F(DependMemoryTest, TwentySecondsOfUnreadableRecordsLeaveTheLogSmallAndOthersAnswered) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const uintmax_t before = logBytes();
    // Past this the flood is ended at once (a log that grows without bound fills the disk).
    const uintmax_t allowed = 2u << 20;
    tvtest::PythonPeer sender(PEER_DIR "/pm_clients.py", {cvpm.port(), "unreadable", "20"});
    std::atomic<bool> done{false};
    std::string sent, ended;
    std::thread reader([&] {
        sent = sender.readLine(120);
        ended = sender.readLine(60);
        done = true;
    });
    bool cut = false;
    const dependloaders::Connects connects = dependloaders::timedConnects(address(cvpm), [&] {
        if (logBytes() - before > 16 * allowed) cut = true;
        return !done.load() && !cut;
    });
    if (cut) sender.stop();
    reader.join();
    const uintmax_t grew = logBytes() - before;
    EXPECT_FALSE(cut) << "the log grew past " << 16 * allowed << " bytes";
    EXPECT_EQ(sent.rfind("batches: ", 0), 0u) << sent;
    EXPECT_EQ(ended, "ok");
    EXPECT_LE(grew, allowed);
    const std::string log = cvpm.log();
    EXPECT_NE(log.find("Unreadable time in 10000 data dependencies, the first 3: [1] kkkk"),
              std::string::npos)
        << log.substr(0, 4096);
    EXPECT_NE(log.find(" suppressed (pid "), std::string::npos) << log.substr(0, 4096);
    expectAnswered(connects);
    std::cout << sent << "; cvpm's log grew " << grew
              << " bytes; CONNECTs answered meanwhile: " << connects.connectSeconds.size()
              << ", slowest " << connects.slowest() << " s, median " << connects.median() << " s\n";
}

}  // namespace
