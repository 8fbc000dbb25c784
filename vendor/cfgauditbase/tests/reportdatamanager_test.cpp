// The report data manager over real spool folders: handles and nested transactions, file
// names and modes, the spool folder's failures, failed opens, removal of the task's files,
// query lookup in a parsed query set, and the scenario questions through the stand-in.
#include "cfgauditbase/reportdatamanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cfgauditbase/reportdatastream.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "vendortestsupport/diskfullchild.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/recordingquery.h"
#include "vendortestsupport/scenariostandin.h"

namespace {

using tvtest::messageOf;
namespace fs = std::filesystem;

const char* const kInvalid = "Invalid file handle. No stream associated with: ";

class DataManager : public ::testing::Test {
  protected:
    tvtest::ScratchDir spool;
    tvtest::ScenarioStandIn scenario;
    tvtest::RecordingQueryInterface requests{nullptr};
    std::unique_ptr<ReportDataManager> dm =
        std::make_unique<ReportDataManager>(77, spool.str().c_str(), scenario, &requests);

    std::string name(int handle) { return dm->streamFilename(handle).str(); }
    bool writes(int handle) {
        std::ostream& os = dm->stream(handle);
        os << "row\n" << std::flush;
        return os.good();
    }
};

TEST_F(DataManager, NestedTransactionsCloseTheirOwnStreams) {
    dm->transactionStart();  // A
    EXPECT_EQ(dm->openDataStream("r1"), 0);
    dm->transactionStart();  // B
    EXPECT_EQ(dm->openDataStream("r2"), 1);
    dm->transactionStop();  // closes 1 only
    EXPECT_FALSE(writes(1));
    EXPECT_EQ(messageOf([&] { dm->stream(1); }), "Temporary report file turned bad: " + name(1));
    EXPECT_TRUE(writes(0));
    EXPECT_EQ(dm->openDataStream("r3"), 2);  // joins A
    EXPECT_TRUE(writes(2));
    dm->transactionStop();  // closes 0 and 2
    EXPECT_FALSE(writes(0));
    EXPECT_FALSE(writes(2));
    dm->transactionStop();  // none open: nothing
    EXPECT_EQ(dm->entries(), 3);
    EXPECT_EQ(dm->streamTag(1), "r2");  // neither tests validity
    EXPECT_EQ(tvtest::readText(name(0)), "row\n");

    EXPECT_EQ(messageOf([&] { dm->stream(3); }), std::string(kInvalid) + "3");
    EXPECT_EQ(messageOf([&] { dm->stream(-1); }), std::string(kInvalid) + "-1");
    EXPECT_EQ(messageOf([&] { dm->streamFilename(3); }), std::string(kInvalid) + "3");
    EXPECT_EQ(messageOf([&] { dm->streamTag(-1); }), std::string(kInvalid) + "-1");

    const std::vector<std::string> files = {name(0), name(1), name(2)};
    dm->unlinkAllFiles();
    for (const std::string& f : files) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_EQ(dm->entries(), 0);
    EXPECT_EQ(dm->openDataStream("again"), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(spool.path()), fs::directory_iterator()), 1);
}

TEST_F(DataManager, RemovalLeavesOpenTransactionsNothingToClose) {
    dm->transactionStart();
    dm->openDataStream("r1");
    dm->transactionStart();
    dm->openDataStream("r2");
    dm->unlinkAllFiles();
    dm->transactionStop();  // under the sanitizers: no stream of the deleted ones is touched
    const int h = dm->openDataStream("r3");
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(writes(h));  // joined the outer transaction, which is still open
    dm->transactionStop();
    EXPECT_FALSE(writes(h));
    EXPECT_EQ(std::distance(fs::directory_iterator(spool.path()), fs::directory_iterator()), 1);
}

TEST_F(DataManager, DestructionClosesEveryStreamAndRemovesNothing) {
    dm->transactionStart();
    dm->openDataStream("open");
    dm->stream(0) << "kept\n";
    const std::string file = name(0);
    dm.reset();
    EXPECT_EQ(tvtest::readText(file), "kept\n");
}

TEST_F(DataManager, FilesAreUniqueCVPFilesWithTheUmasksMode) {
    struct Case {
        mode_t umask;
        unsigned mode;
    };
    for (const Case c : {Case{022, 0644}, Case{027, 0640}, Case{077, 0600}}) {
        const mode_t old = ::umask(c.umask);
        const int h = dm->openDataStream("Sheet");
        ::umask(old);
        const std::string file = name(h);
        EXPECT_TRUE(std::regex_match(file, std::regex(std::regex_replace(
                                               spool.str(), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                               R"(\$&)") +
                                           "/CVP[A-Za-z0-9]{6}")))
            << file;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.umask;
    }
    EXPECT_NE(name(0), name(1));
    EXPECT_EQ(dm->entries(), 3);
}

TEST_F(DataManager, SpoolFolderFailuresNameTheFolder) {
    const std::string regular = spool.write("plain", "x");
    struct Case {
        std::string folder;
        std::string message;
    };
    for (const Case& c : {Case{"/nonexistent", "Report spool directory not found: /nonexistent"},
                          Case{regular, "Report spool directory not found: " + regular}}) {
        ReportDataManager other(1, c.folder.c_str(), scenario, &requests);
        EXPECT_EQ(messageOf([&] { other.openDataStream("x"); }), c.message);
        EXPECT_EQ(other.entries(), 0);
    }
}

TEST_F(DataManager, AFolderNobodyMayWriteGivesTheSystemsReason) {
    // /sys refuses files even to root (EACCES, or EROFS when mounted read-only).
    const std::string probe = "/sys/cvp_probe_" + std::to_string(::getpid());
    errno = 0;
    const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    const int reason = errno;
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        GTEST_SKIP() << "a file can be made in /sys here";
    }
    ReportDataManager other(1, "/sys", scenario, &requests);
    EXPECT_EQ(messageOf([&] { other.openDataStream("x"); }),
              std::string("Cannot open temporary file in report spool directory: /sys, Error: ") +
                  std::strerror(reason));
}

TEST_F(DataManager, AFolderWhoseStatusCannotBeReadFailsAsNotWritable) {
    // A link to itself: stat answers ELOOP, not absence, so the folder test passes and the
    // writability test fails with the system's reason.
    const std::string loop = spool.file("loop");
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    ReportDataManager other(1, loop.c_str(), scenario, &requests);
    EXPECT_EQ(messageOf([&] { other.openDataStream("x"); }),
              "Cannot open temporary file in report spool directory: " + loop +
                  ", Error: " + std::strerror(ELOOP));
    EXPECT_EQ(other.entries(), 0);
}

// A manager whose streams cannot be opened on the names it made.
class RefusingManager : public ReportDataManager {
  public:
    using ReportDataManager::ReportDataManager;
    std::vector<std::string> made;

  protected:
    std::unique_ptr<ReportDataStream> makeStream(const RWEString& tag,
                                                 const RWEString& path) override {
        made.push_back(path.str());
        return std::make_unique<ReportDataStream>(tag, path + "/not-a-folder");
    }
};

TEST_F(DataManager, AFailedOpenLeavesNoFileBehind) {
    RefusingManager refusing(1, spool.str().c_str(), scenario, &requests);
    const std::string message = messageOf([&] { refusing.openDataStream("x"); });
    ASSERT_EQ(refusing.made.size(), 1u);
    EXPECT_EQ(message, "Failed to open temp report file: " + refusing.made[0]);
    EXPECT_FALSE(fs::exists(refusing.made[0]));
    EXPECT_EQ(refusing.entries(), 0);
    EXPECT_TRUE(fs::is_empty(spool.path()));
}

TEST_F(DataManager, AStreamOnAFullDiskTurnsBad) {
    const tvtest::DiskFullRun run = tvtest::runWithFileSizeLimit(4096, [&] {
        const int h = dm->openDataStream("Big");
        dm->stream(h) << std::string(20000, 'x') << std::flush;
        return messageOf([&] { dm->stream(h); }) + "|" + name(h);
    });
    ASSERT_EQ(run.status, 0) << run.report;
    const size_t bar = run.report.find('|');
    ASSERT_NE(bar, std::string::npos) << run.report;
    EXPECT_EQ(run.report.substr(0, bar), "Temporary report file turned bad: " + run.report.substr(bar + 1));
}

TEST_F(DataManager, UnlinkTransactionFilesDropsTheFailedInstancesFiles) {
    dm->openDataStream("whole");  // 0, outside any transaction
    dm->transactionStart();
    dm->openDataStream("instance");  // 1
    dm->stream(1) << "half a sheet";
    const std::string half = name(1);
    dm->unlinkTransactionFiles();
    EXPECT_FALSE(fs::exists(half));
    EXPECT_EQ(messageOf([&] { dm->stream(1); }), "Temporary report file turned bad: " + half);
    EXPECT_EQ(dm->streamFilename(1), half.c_str());
    EXPECT_EQ(dm->openDataStream("next"), 2);  // handles keep their numbers
    EXPECT_TRUE(writes(2));
    dm->transactionStop();
    EXPECT_FALSE(writes(2));
    EXPECT_TRUE(writes(0));
    dm->unlinkTransactionFiles();  // no transaction: nothing

    dm->recordFilenames();
    ASSERT_EQ(requests.requests().size(), 2u);
    EXPECT_NE(requests.requests()[0].find(name(0)), std::string::npos);
    EXPECT_NE(requests.requests()[1].find(name(2)), std::string::npos);
    const std::string kept0 = name(0), kept2 = name(2);
    dm->unlinkAllFiles();
    EXPECT_FALSE(fs::exists(kept0));
    EXPECT_FALSE(fs::exists(kept2));
    EXPECT_TRUE(fs::is_empty(spool.path()));
}

TEST_F(DataManager, NoStreamsSendNoRequest) {
    dm->recordFilenames();
    EXPECT_TRUE(requests.requests().empty());
}

TEST_F(DataManager, QueryFindsTheFirstQueryOfThatExactName) {
    const auto set = tvtest::querySetFromText(
        "<QUERYSET>"
        "<QUERY Name=\"A\" Select=\"first\"/>"
        "<QUERY Name=\"A\" Select=\"second\"/>"
        "<OTHER Name=\"B\" Select=\"other\"/>"
        "<QUERY Select=\"nameless\"/>"
        "<QUERY Name=\"a\" Select=\"lower\"/>"
        "</QUERYSET>");
    EXPECT_EQ(messageOf([&] { dm->query("A"); }), "Query not defined in XML query set: A");
    dm->setQuerySet(set.get());
    struct Case {
        const char* name;
        const char* select;
    };
    for (const Case c : {Case{"A", "first"}, Case{"", "nameless"}, Case{"a", "lower"}}) {
        const CvXMLElement* q = dm->query(c.name);
        EXPECT_EQ(q->getAttribute("Select"), c.select) << c.name;
    }
    for (const char* missing : {"B", "A ", "QUERY"})
        EXPECT_EQ(messageOf([&] { dm->query(missing); }),
                  std::string("Query not defined in XML query set: ") + missing);
    const auto empty = tvtest::querySetFromText("<QUERYSET><QUERY Name=\"\" Select=\"empty\"/></QUERYSET>");
    dm->setQuerySet(empty.get());
    EXPECT_EQ(dm->query("")->getAttribute("Select"), "empty");
}

TEST_F(DataManager, MacroPathComesFromTheEnvironmentAtConstruction) {
    struct Case {
        std::optional<std::string> value;
        const char* path;
    };
    for (const Case& c : {Case{std::nullopt, "C:\\APP"}, Case{"", ""}, Case{"D:\\Home", "D:\\Home"}}) {
        tvtest::EnvVar home("ZANDOR_NTHOME", c.value);
        ReportDataManager m(1, spool.str().c_str(), scenario, &requests);
        EXPECT_EQ(m.macroPath(), c.path);
    }
}

TEST_F(DataManager, LocalIdOfTheNearestEntityGoesThroughTheScenarioManager) {
    scenario.entityInstance(7, "ECP", "12", "2");
    scenario.answers["instanceLocalId(12)"] = "ecp-3";
    EXPECT_EQ(dm->getLocalIdForNearestEntity(7, "ECP"), "ecp-3");
    EXPECT_EQ(scenario.calls(),
              (std::vector<std::string>{"getEntityInstance(7,ECP)", "instanceLocalId(12)"}));

    EXPECT_EQ(messageOf([&] { dm->getLocalIdForNearestEntity(8, "ECP"); }),
              "Unable to find local id for instance = 8");
    scenario.entityInstance(9, "Cell", "15", "4");
    scenario.answers["instanceLocalId(15)"] = "";
    EXPECT_EQ(messageOf([&] { dm->getLocalIdForNearestEntity(9, "Cell"); }),
              "Unable to find local id for instance = 9");
}

TEST_F(DataManager, ForwardersPassArgumentsAndResultsUnchanged) {
    struct Case {
        std::string call;
        std::string answer;
        std::function<std::string()> run;
    };
    ReportDataManager& m = *dm;
    const std::vector<Case> cases = {
        {"inScenario(7,Cell)", "1", [&] { return std::to_string(m.inScenario(7, "Cell")); }},
        {"seriesForCell(8)", "2", [&] { return std::to_string(m.seriesForCell(8)); }},
        {"instanceName(9)", "Cell 9", [&] { return m.instanceName(9).str(); }},
        {"instanceLabel(-1)", "label", [&] { return m.instanceLabel(-1).str(); }},
        {"instanceLocalId(10)", "10-1", [&] { return m.instanceLocalId(10).str(); }},
        {"contextUseTag()", "CONFIG", [&] { return m.contextUseTag().str(); }},
        {"instanceMapName(11)", "map name", [&] { return m.instanceMapName(11).str(); }},
        {"instanceMapLabel(12)", "map label", [&] { return m.instanceMapLabel(12).str(); }},
        {"separation(Cell,System)", "-3", [&] { return std::to_string(m.separation("Cell", "System")); }},
        {"getEntityId(Antenna)", "17", [&] { return m.getEntityId("Antenna").str(); }},
    };
    for (const Case& c : cases) scenario.answers[c.call] = c.answer;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), c.answer) << c.call;
        expected.push_back(c.call);
    }

    scenario.scenarioInstances["Cell"] = {{"101", "4", "1-2-3", "3"}, {"102", "4", "1-2-4", "4"}};
    RWOrdered found;
    EXPECT_EQ(m.getInScenarioInstances("Cell", found), 2);
    EXPECT_EQ(m.getInScenarioEntityInstances("Cell", found), 4);
    EXPECT_EQ(static_cast<PREntityInstance*>(found.at(3))->localKey(), "4");
    found.clearAndDestroy();
    scenario.entityInstance(5, "System", "1", "1");
    EXPECT_EQ(m.getEntityInstance(5, "System")->id(), "1");
    EXPECT_EQ(m.getEntityInstance(6, "System"), nullptr);
    m.populateTempScenarioTable("Cell", "42");
    m.populateScenarioInstanceTable("42", "ECP");
    m.truncateScenarioInstanceTable();
    for (const char* c : {"getInScenarioInstances(Cell)", "getInScenarioEntityInstances(Cell)",
                          "getEntityInstance(5,System)", "getEntityInstance(6,System)",
                          "populateTempScenarioTable(Cell,42)", "populateScenarioInstanceTable(42,ECP)",
                          "truncateScenarioInstanceTable()"})
        expected.emplace_back(c);
    EXPECT_EQ(scenario.calls(), expected);

    // What the scenario manager throws passes through.
    scenario.failures.insert("truncateScenarioInstanceTable()");
    EXPECT_EQ(messageOf([&] { m.truncateScenarioInstanceTable(); }),
              "Refused: truncateScenarioInstanceTable()");
    EXPECT_EQ(messageOf([&] { m.instanceName(99); }), "No answer for: instanceName(99)");
}

}  // namespace
