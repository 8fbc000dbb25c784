// The commander program as a child process, as the sentry starts it, with the stand-in
// loader in its Loader rows and the file-load events read back from the test database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "commanderfixture.h"

namespace {

using namespace commandertest;

class CommanderProgram : public CommanderWorld {};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(CommanderProgram, RefusedArgumentsVersionAndUsage) {
    const tvtest::ProgramRun none = tvtest::runProgram({COMMANDER});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.out.rfind("Corvane commander for Telvora 8.0.7.10.01 (built ", 0), 0u) << none.out;
    size_t at = none.err.find("NDA: ");
    for (const char* message :
         {"Error! No -filename argument specified.\n", "Error! No -commanderId argument specified.\n",
          "Error. Missing -ld argument for log-directory.\n", "Error. Missing -pattern argument for pattern match.\n",
          "Error. Missing -directory argument for dir.\n", "commander: Cannot start due to bad arguments.\n",
          "Usage:\n    commander -filename {filename} \n              -commanderId {commanderId}\n",
          "                          value is 2.\n\n"}) {
        ASSERT_NE(at, std::string::npos) << none.err;
        at = none.err.find(message, at);
        EXPECT_NE(at, std::string::npos) << message << "\n" << none.err;
    }

    const tvtest::ProgramRun version = tvtest::runProgram({COMMANDER, "-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "commander: Version 7.0\n");

    const std::string file = drop("f1.dat");
    const tvtest::ProgramRun bogus = tvtest::runProgram(commanderArgs(file, "C7", {"-bogus", "x"}));
    EXPECT_EQ(bogus.status, 2);
    EXPECT_TRUE(has(bogus.err, "Error. Unrecognised argument: -bogus x")) << bogus.err;
    EXPECT_TRUE(fs::exists(file));
}

// A, B (after A) and C: A and C start in the first cycle, B after A ended with 0 (reaped
// in a later cycle than C, so that the order of ending is known); every
// loader gets the fixed argument list (and the commander's process manager).
TEST_F(CommanderProgram, LoadsThroughItsJobsMovesRecordsAndCollates) {
    actions({{"C7", "A", "", "L1"}, {"C7", "B", "A", "L1"}, {"C7", "C", "", "L1"}, {"C8", "X", "", "L1"}});
    plan("A:sleep3/0,B:0,C:0");
    const std::string file = drop("f1.dat");
    const tvtest::ProgramRun run = tvtest::runProgram(commanderArgs(file, "C7", {"-cvpm", "7001@127.0.0.1"}));
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    const auto runs = loaderRuns(record);
    ASSERT_EQ(runs.size(), 3u);
    const LoaderRun& a = runs.at("A");
    ASSERT_EQ(a.args.size(), 17u);
    EXPECT_EQ(std::vector<std::string>(a.args.begin(), a.args.begin() + 14),
              (std::vector<std::string>{"", "-def", def(), "-loaderId", "L1", "-tableLoadId", "A", "-dg", dg,
                                        "-argumentId", "ARG1", "-filename", file, "-l"}));
    EXPECT_EQ(a.args[14].rfind(ld + "/ldr", 0), 0u) << a.args[14];
    EXPECT_EQ(a.args[15], "-cvpm");
    EXPECT_EQ(a.args[16], "7001@127.0.0.1");
    EXPECT_LT(runs.at("C").start, a.end);
    EXPECT_GT(runs.at("B").start, a.end);

    EXPECT_EQ(filesIn(ok), std::vector<std::string>{"f1.dat"});
    EXPECT_FALSE(fs::exists(file));
    const auto logs = collated("f1.dat", "C7");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(filesIn(ld), std::vector<std::string>{fs::path(logs[0]).filename().string()});
    const std::string text = tvtest::readText(logs[0]);
    EXPECT_TRUE(has(text, "Commander <C7> renamed " + file + " to " + ok + "/f1.dat.\n")) << text;
    EXPECT_TRUE(has(text, "exited with status: PerformExitOK.\n")) << text;
    EXPECT_EQ(text.substr(text.size() - 27), "loader C\nloader A\nloader B\n") << text;

    const auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 9),
              (std::vector<std::string>{"2", "<null>", ok + "/f1.dat", logs[0], "11", "22", "33",
                                        "2004-01-01 12:00:00", "4"}));
}

// Failed loads: the first loader to fail in order of ending gives the exit code and the
// event's text; no trailing job starts after a failed parent.
TEST_F(CommanderProgram, FailedLoads) {
    actions({{"C7", "A", "", "L1"}, {"C7", "B", "A", "L1"}, {"C7", "C", "", "L1"}, {"C9", "E", "", "L2"},
             {"C6", "A", "", "L1"}});
    struct Case {
        const char* id;
        const char* plan;
        int status;
        const char* message;     // the event's text; null: a loaded file
        const char* logText;     // in the collated log
        bool bStarts;
    } const cases[] = {
        {"C7", "A:sleep3/12,C:11", 11, "LoaderFailedInParse", "exited with status: LoaderFailedInSql.\n", false},
        {"C7", "A:kill9", 5, "PerformKilledBySignal", "), was terminated by signal 9.\n", false},
        {"C9", "", 9, "LoaderFailedToExec", "Fatal error. Unable to exec program: \n\n", false},
        {"C6", "A:unlinklog/0", 0, nullptr, " not exists.\n", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.plan);
        plan(c.plan);
        fs::remove(record);
        const std::string name = "f" + std::to_string(++n) + ".dat";
        const std::string file = drop(name);
        const tvtest::ProgramRun run = tvtest::runProgram(commanderArgs(file, c.id));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(fs::exists((c.message ? fail : ok) + "/" + name));
        const auto runs = loaderRuns(record);
        EXPECT_EQ(runs.count("B"), c.bStarts ? 1u : 0u);
        const auto logs = collated(name, c.id);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(has(tvtest::readText(logs[0]), c.logText)) << tvtest::readText(logs[0]);
        const auto rows = events();
        ASSERT_EQ(rows.size(), static_cast<size_t>(n));
        EXPECT_EQ(rows.back()[0], c.message ? "3" : "2");
        EXPECT_EQ(rows.back()[1], c.message ? c.message : "<null>");
        EXPECT_EQ(rows.back()[2], (c.message ? fail : ok) + "/" + name);
    }
}

TEST_F(CommanderProgram, ATerminationDuringALoadFailsTheFileAndEndsWith5) {
    actions({{"C7", "D", "", "L1"}, {"C7", "E", "D", "L1"}});
    plan("D:sleep30");
    const std::string file = drop("f1.dat");
    tvtest::Child commander(commanderArgs(file, "C7"));
    ASSERT_TRUE(tvtest::eventually([&] { return loaderRuns(record).count("D") == 1; }));
    ::kill(commander.pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(commander.finish(30, &output), 5) << output;
    EXPECT_EQ(filesIn(fail), std::vector<std::string>{"f1.dat"});
    EXPECT_EQ(loaderRuns(record).count("E"), 0u);
    const auto logs = collated("f1.dat", "C7");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(has(tvtest::readText(logs[0]), "), was terminated by signal 15.\n")) << tvtest::readText(logs[0]);
    const auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "3");
    EXPECT_EQ(rows[0][1], "PerformKilledBySignal");
}

// A loader that had ended by itself when the termination came counts as it ended: the
// file is loaded, the event says so and the exit status agrees.
TEST_F(CommanderProgram, ALoaderEndedBeforeATerminationCountsAsLoaded) {
    actions({{"C7", "A", "", "L1"}});
    plan("A:0");
    const std::string file = drop("f1.dat");
    tvtest::Child commander(commanderArgs(file, "C7"));
    ASSERT_TRUE(tvtest::eventually([&] {
        const auto runs = loaderRuns(record);
        return runs.count("A") == 1 && runs.at("A").end >= 0;
    }));
    tvtest::sleepMillis(300);  // the loader has exited; the commander reaps every 2.5 s
    ::kill(commander.pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(commander.finish(30, &output), 0) << output;
    EXPECT_EQ(filesIn(ok), std::vector<std::string>{"f1.dat"});
    EXPECT_TRUE(filesIn(fail).empty());
    const auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "2");
    EXPECT_EQ(rows[0][2], ok + "/f1.dat");
}

// A decode script that writes now and then but never ends does not hold the commander: a
// termination ends it after a short grace, and the commander ends with the outcome it had
// decided (the file loaded), without an event row as for any script that gave no answer.
TEST_F(CommanderProgram, ATerminationDuringTheDecodeScriptIsHonoured) {
    actions({{"C7", "A", "", "L1"}});
    plan("A:0");
    const std::string pidFile = dir.file("script.pid");
    const std::string trickle =
        dir.write("trickle.sh", "#!/bin/sh\necho $$ > " + pidFile + ".new && mv " + pidFile + ".new " + pidFile +
                                    "\nwhile :; do echo ' '; sleep 0.2; done\n");
    ::chmod(trickle.c_str(), 0755);
    tvtest::EnvVar decode("FILE_DECODE_SCRIPT", trickle);
    const std::string file = drop("f1.dat");
    tvtest::Child commander(commanderArgs(file, "C7"));
    ASSERT_TRUE(tvtest::eventually([&] { return fs::exists(pidFile); }, 60000));
    const pid_t script = std::stoi(tvtest::readText(pidFile));
    ::kill(commander.pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(commander.finish(60, &output), 0) << output;
    EXPECT_NE(::kill(script, 0), 0);
    EXPECT_EQ(filesIn(ok), std::vector<std::string>{"f1.dat"});
    EXPECT_TRUE(events().empty());
    const auto logs = collated("f1.dat", "C7");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(has(tvtest::readText(logs[0]), "exited with status: PerformExitOK.\n")) << tvtest::readText(logs[0]);
}

// Nothing changes when the file is locked by another commander, when no Sentry row
// matches, or when the log folder is missing.
TEST_F(CommanderProgram, StartsThatChangeNothing) {
    actions({{"C7", "A", "", "L1"}});
    const std::string file = drop("f1.dat");
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const tvtest::ProgramRun locked = tvtest::runProgram(commanderArgs(file, "C7"));
        ::close(fd);
        EXPECT_EQ(locked.status, 7);
        EXPECT_TRUE(has(locked.err, "Error. Data file " + file + " is being processed by another commander.\n"))
            << locked.err;
        EXPECT_TRUE(filesIn(ld).empty());
    }
    std::vector<std::string> otherPattern = commanderArgs(file, "C7");
    otherPattern[4] = "'.*\\.xml'";
    EXPECT_EQ(tvtest::runProgram(otherPattern).status, 1);
    std::vector<std::string> noLogDir = commanderArgs(file, "C7");
    noLogDir[10] = dir.str() + "/nolog";
    const tvtest::ProgramRun bad = tvtest::runProgram(noLogDir);
    EXPECT_EQ(bad.status, 6);
    EXPECT_TRUE(has(bad.err, "Error. Log directory does not exist or is not writeable: " + dir.str() + "/nolog"))
        << bad.err;

    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(events().empty());
}

// Without CommanderAction rows the file is loaded; a second file of the same name never
// replaces the first in the ok folder.
TEST_F(CommanderProgram, ASecondFileOfOneNameIsKeptBesideTheFirst) {
    for (const char* text : {"first\n", "second\n"}) {
        const std::string file = drop("f1.dat", text);
        EXPECT_EQ(tvtest::runProgram(commanderArgs(file, "C0")).status, 0);
    }
    EXPECT_EQ(filesIn(ok), (std::vector<std::string>{"f1.dat", "f1.dat.1"}));
    EXPECT_EQ(tvtest::readText(ok + "/f1.dat"), "first\n");
    EXPECT_EQ(tvtest::readText(ok + "/f1.dat.1"), "second\n");
    const auto rows = events();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], ok + "/f1.dat");
    EXPECT_EQ(rows[1][2], ok + "/f1.dat.1");
}

// Names of 255 bytes, the file system's limit: the second file of such a name goes to the
// ok folder shortened before its ".1", and each load's log is joined under the name
// shortened (never inside a UTF-8 character) before ".C7.<time>", the name its event row
// gives; no temporary log is left behind.
TEST_F(CommanderProgram, NamesAtTheLengthLimitKeepTheirLogsAndSecondFiles) {
    actions({{"C7", "A", "", "L1"}});
    plan("A:0");
    std::string wide = "x";
    for (int i = 0; i < 125; ++i) wide += "\xc3\xa9";
    const struct {
        std::string name;
        size_t logPrefix;  // bytes of the name that start its log's name
    } cases[] = {{std::string(251, 'n') + ".dat", 224}, {wide + ".dat", 223}};
    std::vector<std::string> logs;
    for (const auto& c : cases) {
        ASSERT_EQ(c.name.size(), 255u);
        SCOPED_TRACE(c.name.substr(0, 3));
        for (const char* text : {"first\n", "second\n"}) {
            const std::string file = drop(c.name, text);
            const tvtest::ProgramRun run = tvtest::runProgram(commanderArgs(file, "C7"));
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_FALSE(fs::exists(file));
        }
        const std::string second = c.name.substr(0, 253) + ".1";
        EXPECT_EQ(tvtest::readText(ok + "/" + c.name), "first\n");
        EXPECT_EQ(tvtest::readText(ok + "/" + second), "second\n");
        const auto rows = events();
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[rows.size() - 2][2], ok + "/" + c.name);
        EXPECT_EQ(rows.back()[2], ok + "/" + second);
        for (size_t i = rows.size() - 2; i < rows.size(); ++i) {
            const std::string& log = rows[i][3];
            logs.push_back(fs::path(log).filename().string());
            EXPECT_EQ(logs.back().rfind(c.name.substr(0, c.logPrefix) + ".C7.", 0), 0u) << log;
            EXPECT_TRUE(has(tvtest::readText(log), "exited with status: PerformExitOK.\n")) << log;
        }
    }
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(filesIn(ld), logs);
}

// A file dropped again under the name while its first copy loads stays for the sentry;
// the loaded copy goes to the ok folder from the commander's descriptor.
TEST_F(CommanderProgram, AFileDroppedAgainMeanwhileStaysForTheSentry) {
    actions({{"C7", "A", "", "L1"}});
    plan("A:sleep2/0");
    const std::string file = drop("f1.dat", "first\n");
    tvtest::Child commander(commanderArgs(file, "C7"));
    ASSERT_TRUE(tvtest::eventually([&] { return loaderRuns(record).count("A") == 1; }));
    tvtest::writeText(dir.str() + "/next", "second\n");
    fs::rename(dir.str() + "/next", file);
    std::string output;
    EXPECT_EQ(commander.finish(30, &output), 0) << output;
    EXPECT_EQ(tvtest::readText(ok + "/f1.dat"), "first\n");
    EXPECT_EQ(tvtest::readText(file), "second\n");
}

// A file renamed within its folder while it loads (to a name the sentry watches too, or
// another) goes to the ok folder from its new name: nothing is left to be loaded again.
TEST_F(CommanderProgram, AFileRenamedDuringItsLoadIsMovedFromItsNewName) {
    actions({{"C7", "A", "", "L1"}});
    plan("A:sleep2/0");
    for (const char* renamed : {"f2.dat", "f1.dat.part"}) {
        SCOPED_TRACE(renamed);
        fs::remove(record);
        const std::string file = drop("f1.dat", "loaded\n");
        tvtest::Child commander(commanderArgs(file, "C7"));
        ASSERT_TRUE(tvtest::eventually([&] { return loaderRuns(record).count("A") == 1; }));
        fs::rename(file, in + "/" + renamed);
        std::string output;
        EXPECT_EQ(commander.finish(30, &output), 0) << output;
        EXPECT_TRUE(filesIn(in).empty());
        EXPECT_EQ(filesIn(ok), std::vector<std::string>{"f1.dat"});
        EXPECT_EQ(tvtest::readText(ok + "/f1.dat"), "loaded\n");
        const auto rows = events();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back()[2], ok + "/f1.dat");
        fs::remove(ok + "/f1.dat");
    }
}

// A file that cannot be moved (its ok or fail folder is gone) stays where it is, and the
// error says why.
TEST_F(CommanderProgram, AnUnmovableFileStaysAndTheErrorSaysWhy) {
    actions({{"C7", "A", "", "L1"}});
    const struct {
        const char* plan;
        const std::string* folder;
    } cases[] = {{"A:0", &ok}, {"A:11", &fail}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        plan(c.plan);
        fs::remove_all(*c.folder);
        const std::string file = drop("f" + std::to_string(++n) + ".dat");
        EXPECT_EQ(tvtest::runProgram(commanderArgs(file, "C7")).status, c.plan[2] == '0' ? 0 : 11);
        EXPECT_TRUE(fs::exists(file));
        const auto logs = collated("f" + std::to_string(n) + ".dat", "C7");
        ASSERT_EQ(logs.size(), 1u);
        const std::string text = tvtest::readText(logs[0]);
        EXPECT_TRUE(has(text, "unable to rename " + file + " to " + *c.folder + "/f" + std::to_string(n) +
                                  ".dat.\n"))
            << text;
        EXPECT_TRUE(has(text, "Reason: No such file or directory\n")) << text;
        const auto rows = events();
        ASSERT_EQ(rows.size(), static_cast<size_t>(n));
        EXPECT_EQ(rows.back()[2], file);
        fs::create_directories(*c.folder);
    }
}

// An ok folder on another file system: the file is copied there, synced and unlinked.
TEST_F(CommanderProgram, AcrossFileSystemsTheFileIsCopied) {
    struct stat here {}, there {};
    if (::stat(dir.str().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    tvtest::ScratchDir shm;  // only for a unique name
    const std::string far = "/dev/shm/" + shm.path().filename().string();
    fs::create_directories(far);
    std::ofstream(control / "Sentry.dat") << "s01\tadmin\t\t" << in << "\t.*\\.dat\t" << far << "\t" << fail << "\t"
                                          << ld << "\tC7\tARG1\n";
    const std::string file = drop("f1.dat", "payload\n");
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(tvtest::runProgram(commanderArgs(file, "C0")).status, 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(tvtest::readText(far + "/f1.dat"), "payload\n");
    struct stat copied {};
    EXPECT_EQ(::stat((far + "/f1.dat").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mode & 0777, 0640u);
    const auto rows = events(far);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], far + "/f1.dat");
    fs::remove_all(far);
}

}  // namespace
