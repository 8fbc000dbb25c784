// The real scripts/start of a second checkout, a clone of this one (build/startclone, kept
// between runs like build/start, so that its own build/start is built once and later starts
// build what changed), over the test's own cluster. A start through a symbolic link to the
// built clone, from the link, compiles nothing (CMake took the link's spelling from PWD and
// the whole tree was built again), and the README's psql line then logs in with the
// cluster's password file by the clone's real path (the start had written the link's spelling
// there). A start whose build fails (a broken source in the clone) shows the compiler's
// error and names the build's log (it said only that the start had failed). A data server
// that listens but cannot read its configuration (a broken one in the clone's sample) is never
// announced as listening (it was, before it ended). Two systems side by side, this checkout's
// and the clone's: each has a traplisten port of its own, and each one's printed traplisten
// line receives its own traps and no other's (both printed the one fixed port 16262, where a
// second traplisten could not listen and the first showed both systems' traps). The test is
// the sub-reaper of everything the scripts start. The first start of the clone builds its
// Release tree (minutes, with a warm compiler cache).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "startfixture.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace fs = std::filesystem;

namespace {

using starttest::kRoot;
using starttest::kRun;
using starttest::listed;
using starttest::quoted;

const fs::path kClone = kRoot / "build/startclone";
const std::string kCloneRun = (kClone / "build/start/run").string();
const std::string kLastAnnouncement = "Ctrl-C stops cvpm and every service it runs.";

// The clone brought to this checkout's files (the tracked ones and the new ones git does
// not ignore): a file that differs is copied (so that its build sees it changed), one that is
// no longer there is removed; the clone's build folder stays. "" or the failure.
std::string refreshClone() {
    const char* refresh = "import filecmp, os, shutil, subprocess, sys\n"
                          "root, clone = sys.argv[1:3]\n"
                          "listed = subprocess.run(['git', '-C', root, 'ls-files', '-z', '--cached', '--others',\n"
                          "                         '--exclude-standard'], stdout=subprocess.PIPE, check=True).stdout\n"
                          "files = {os.path.normpath(os.fsdecode(f)) for f in listed.split(b'\\0') if f}\n"
                          "files = {f for f in files if os.path.isfile(os.path.join(root, f))}\n"
                          "for rel in sorted(files):\n"
                          "    src, dst = os.path.join(root, rel), os.path.join(clone, rel)\n"
                          "    if (os.path.isfile(dst) and os.stat(src).st_mode == os.stat(dst).st_mode\n"
                          "            and filecmp.cmp(src, dst, shallow=False)):\n"
                          "        continue\n"
                          "    os.makedirs(os.path.dirname(dst), mode=0o755, exist_ok=True)\n"
                          "    shutil.copyfile(src, dst + '.new')\n"
                          "    shutil.copymode(src, dst + '.new')\n"
                          "    os.replace(dst + '.new', dst)\n"
                          "for folder, subs, names in os.walk(clone):\n"
                          "    rel = os.path.relpath(folder, clone)\n"
                          "    if rel == '.':\n"
                          "        subs[:] = [s for s in subs if s != 'build']\n"
                          "    for name in names:\n"
                          "        if os.path.normpath(os.path.join(rel, name)) not in files:\n"
                          "            os.unlink(os.path.join(folder, name))\n";
    std::error_code ignored;
    fs::create_directories(kClone, ignored);
    ::chmod(kClone.c_str(), 0755);
    tvtest::ProgramOptions options;
    options.limitMillis = 300000;
    const tvtest::ProgramRun r =
        tvtest::runProgram({tvtest::python3(), "-c", refresh, kRoot.string(), kClone.string()}, options);
    return r.status == 0 ? "" : "the clone was not refreshed: " + r.out + r.err;
}

// The value of `name` in a run folder's ports file ("" without it).
std::string keptPort(const std::string& run, const std::string& name) {
    std::istringstream lines(tvtest::readText(run + "/ports"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    return "";
}

// A command line run as printed, in a new user's shell from `home`, that goes on until it is
// ended (traplisten): its output read as it comes.
std::unique_ptr<tvtest::Child> followAsPrinted(const std::string& line, const std::string& home) {
    return std::make_unique<tvtest::Child>(std::vector<std::string>{
        "/usr/bin/env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + home, "LANG=C", "/bin/bash",
        "-c", "cd \"$0\" || exit\nexec " + line, home});
}

// The objects, libraries and programs of the clone's build tree, each with its change time.
std::map<std::string, std::string> builtFiles() {
    std::map<std::string, std::string> out;
    const fs::path tree = kClone / "build/start";
    std::error_code error;
    for (auto at = fs::recursive_directory_iterator(tree, error); !error && at != fs::recursive_directory_iterator();
         at.increment(error)) {
        const fs::path& p = at->path();
        if (at->is_directory() && (p == tree / "run" || p == tree / "pgdata")) {
            at.disable_recursion_pending();
            continue;
        }
        const std::string name = p.filename().string();
        const bool built = name.size() > 2 && (name.ends_with(".o") || name.find(".so") != std::string::npos ||
                                               p.parent_path().filename() == "bin");
        struct stat st {};
        if (built && at->is_regular_file() && ::stat(p.c_str(), &st) == 0)
            out[p.string()] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

// The lines of `text` that hold `part`.
size_t linesWith(const std::string& text, const std::string& part) {
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
    return n;
}

class StartClone : public starttest::StartFixture<::testing::Test> {
  protected:
    void SetUp() override {
        StartFixture::SetUp();
        if (HasFatalFailure()) return;
        // One password for every start of the test, so that the systems on its cluster agree.
        env.push_back(std::make_unique<tvtest::EnvVar>("DBPASSWD", "clone-" + std::to_string(::getpid())));
        const std::string failed = refreshClone();
        ASSERT_EQ(failed, "");
        ::chmod(home.str().c_str(), 0755);
    }
    // The clone's start (its checkout reached as `checkout`, from there, in a session of its
    // own), over the test's cluster unless `ownCluster` (then its default, by its path), with
    // `more` settings ("NAME=VALUE").
    static std::unique_ptr<tvtest::Child> cloneStart(const std::string& checkout, bool ownCluster,
                                                     const std::vector<std::string>& more) {
        std::vector<std::string> args{"/usr/bin/env", "--default-signal=PIPE,XFSZ", "-u", "CV_AG_SERVICE"};
        if (ownCluster) args.insert(args.end(), {"-u", "TELVORA_START_PGDATA"});
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"/bin/sh", "-c", "cd \"$0\" && exec /usr/bin/setsid scripts/start", checkout});
        return std::make_unique<tvtest::Child>(args);
    }
    // The same as the fixture's script; the transcript begins anew.
    void startClone(const std::string& checkout, bool ownCluster = false, const std::vector<std::string>& more = {}) {
        transcript.clear();
        script = cloneStart(checkout, ownCluster, more);
    }
    // The answer of `database` on the test's cluster to `sql`, its first line.
    std::string queryOf(const std::string& database, const std::string& sql) const {
        const tvtest::ProgramRun run = tvtest::runProgram({"/usr/bin/env", "PGPASSWORD=" + std::string(std::getenv("DBPASSWD")),
                                                           "/usr/bin/psql", "-X", "-A", "-t", "-U", "telvora", "-d",
                                                           database, "-c", sql});
        return run.status == 0 ? run.out.substr(0, run.out.find('\n')) : "";
    }
    // A source of the clone written with `text` for the test, its own text back at the end.
    struct Changed {
        Changed(const fs::path& file, const std::string& text) : file(file), was(tvtest::readText(file.string())) {
            tvtest::writeText(file.string(), text);
        }
        ~Changed() { tvtest::writeText(file.string(), was); }
        fs::path file;
        std::string was;
    };

    tvtest::ScratchDir home;
};

TEST_F(StartClone, AStartThroughALinkToABuiltCheckoutCompilesNothing) {
    // The clone's cluster folder by default is its build tree's pgdata: here a link to the
    // test's cluster.
    const fs::path pgdata = kClone / "build/start/pgdata";
    fs::create_directories(pgdata.parent_path());
    std::error_code ignored;
    fs::remove(pgdata, ignored);
    fs::create_directory_symlink(cluster.folder(), pgdata);
    struct Unlinked {
        fs::path link;
        ~Unlinked() {
            std::error_code e;
            fs::remove(link, e);
        }
    } unlinked{pgdata};

    // Built by its own path (the first time, its whole tree), up to its run database.
    startClone(kClone.string(), true);
    ASSERT_TRUE(awaitLine("== the sentry watches ", 5400)) << transcript;
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    awaitEnd(300);

    // Through a link whose path holds a blank, from the link: no object, library or program
    // of the tree is made anew.
    const std::map<std::string, std::string> before = builtFiles();
    ASSERT_GT(before.size(), 100u);
    std::error_code gone;
    fs::remove(kCloneRun + "/build.log", gone);
    const std::string link = home.file("x blank");
    fs::create_directory_symlink(kClone, link);
    startClone(link, true);
    ASSERT_TRUE(awaitLine("== the sentry watches ", 1800)) << transcript;
    std::string anew;
    for (const auto& [file, made] : builtFiles())
        if (before.count(file) == 0 || before.at(file) != made) anew += file + "\n";
    EXPECT_EQ(anew, "") << "built anew through the link";
    const std::string buildLog = tvtest::readText(kCloneRun + "/build.log");
    EXPECT_NE(buildLog.find("ninja: no work to do."), std::string::npos) << buildLog;

    // The README's psql line from the clone, with DIR by the clone's real path and as the
    // start printed it: the cluster's password file logs both in.
    std::string printed = lineOf("== the cluster in ");
    ASSERT_NE(printed, "") << transcript;
    printed = printed.substr(18, printed.size() - 18 - 5);
    for (const std::string& dir : {quoted(pgdata.string()), printed}) {
        SCOPED_TRACE("DIR " + dir);
        const tvtest::ProgramRun r = starttest::runAsPrinted(
            "cd " + quoted(kClone.string()) + " && eval \"$(db/cluster env " + dir +
                ")\" && psql telvora_run -c 'table cvd_cell_15'",
            home.str(), 60000);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("assword"), std::string::npos) << r.err;
    }
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    awaitEnd(300);
}

TEST_F(StartClone, AFailedBuildShowsItsError) {
    const fs::path source = kClone / "programs/dsping/main.cpp";
    const Changed broken(source, tvtest::readText(source.string()) + "\nint not_a_declaration = ;\n");
    startClone(kClone.string());
    EXPECT_EQ(awaitEnd(5400), 1) << transcript;
    const std::string head = "== the build failed (status 1); its last lines (all of its output: " + kCloneRun + "/build.log):";
    size_t at = 0;
    EXPECT_EQ(lineOf(head, &at), head) << transcript;
    // The compiler's word on the broken line, among the lines shown.
    ASSERT_NE(at, std::string::npos) << transcript;
    const std::string shown = transcript.substr(at);
    size_t errors = 0;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);)
        errors += line.rfind("   ", 0) == 0 && line.find("programs/dsping/main.cpp:") != std::string::npos &&
                  line.find("error:") != std::string::npos;
    EXPECT_GT(errors, 0u) << transcript;
    EXPECT_NE(tvtest::readText(kCloneRun + "/build.log").find("error:"), std::string::npos);
    EXPECT_NE(lineOf("== the start failed (status 1): stopping what it began"), "") << transcript;
}

TEST_F(StartClone, ADataServerIsAnnouncedOnlyOnceItAnswers) {
    // The clone's sample configurations read no further than the data server's port: each
    // server listens, then ends on its configuration.
    const std::string fxText = tvtest::readText((kClone / "sample/fx.cfg").string());
    const std::string rsText = tvtest::readText((kClone / "sample/rs.cfg").string());
    ASSERT_NE(fxText.find("(ERM)"), std::string::npos);
    ASSERT_NE(rsText.find("(DD)"), std::string::npos);
    const Changed fx(kClone / "sample/fx.cfg", fxText.substr(0, fxText.find("(ERM)")) + "(ERM extra words)" +
                                                   fxText.substr(fxText.find("(ERM)") + 5));
    const Changed rs(kClone / "sample/rs.cfg", rsText.substr(0, rsText.find("(DD)")) + "(DD extra words)" +
                                                   rsText.substr(rsText.find("(DD)") + 4));
    startClone(kClone.string(), false, {"TELVORA_RUN_DB=telvora_clone"});
    ASSERT_TRUE(awaitLine(kLastAnnouncement, 5400)) << transcript;
    EXPECT_EQ(lineOf("== the fx data server listens"), "") << transcript;
    EXPECT_EQ(lineOf("== the report data server rs listens"), "") << transcript;
    EXPECT_NE(lineOf("== the fx data server did not start: "), "") << transcript;
    EXPECT_NE(lineOf("== the report data server rs did not start: "), "") << transcript;
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    awaitEnd(300);
}

TEST_F(StartClone, TwoSystemsSideBySideEachHearOnlyTheirOwnTraps) {
    // This checkout's system (the fixture's script), then the clone's beside it, with a run
    // database of its own; both outputs read all along.
    startScript();
    ASSERT_TRUE(awaitLine(kLastAnnouncement, 3000)) << transcript;
    std::unique_ptr<tvtest::Child> clone = cloneStart(kClone.string(), false, {"TELVORA_RUN_DB=telvora_clone"});
    std::string clones;
    const auto read = [&] {
        nextLine();
        for (std::string line; !(line = clone->readLine(1)).empty();) clones += line + "\n";
    };
    ASSERT_TRUE(tvtest::eventually([&] {
        read();
        return clones.find("\n   " + kLastAnnouncement + "\n") != std::string::npos || !starttest::runs(clone->pid());
    }, 5400000)) << clones;
    ASSERT_NE(clones.find("\n   " + kLastAnnouncement + "\n"), std::string::npos) << clones;

    struct System {
        std::string name, run, db, out, line;
    };
    System systems[] = {{"this checkout's", kRun, "telvora_run", transcript, ""},
                        {"the clone's", kCloneRun, "telvora_clone", clones, ""}};
    for (System& s : systems) {
        SCOPED_TRACE(s.name);
        const std::string port = keptPort(s.run, "TRAPLISTEN_PORT");
        ASSERT_FALSE(port.empty()) << tvtest::readText(s.run + "/ports");
        for (const std::string& command : starttest::commandLines(s.out))
            if (command.find("/traplisten -port ") != std::string::npos) s.line = command;
        ASSERT_NE(s.line, "") << s.out;
        EXPECT_EQ(s.line.substr(s.line.find(" -port ") + 7), port) << s.line;
        // Its alarms go to that port (and to its snmptrapd's).
        const std::string receivers = queryOf(s.db, "SELECT string_agg(port::text, ' ') FROM pm_sa_snmp_managers");
        EXPECT_NE((" " + receivers + " ").find(" " + port + " "), std::string::npos) << receivers;
    }
    ASSERT_NE(keptPort(kRun, "TRAPLISTEN_PORT"), keptPort(kCloneRun, "TRAPLISTEN_PORT"));

    // Each printed line runs, each traplisten on its own port.
    std::vector<std::unique_ptr<tvtest::Child>> listeners;
    std::string heard[2];
    for (int i = 0; i < 2; ++i) {
        listeners.push_back(followAsPrinted(systems[i].line, home.str()));
        ASSERT_TRUE(listeners[i]->awaitText("Using Trap Port = " + keptPort(systems[i].run, "TRAPLISTEN_PORT"), 60))
            << systems[i].name << ": " << listeners[i]->rest();
    }
    const auto listen = [&] {
        read();
        for (int i = 0; i < 2; ++i)
            for (std::string line; !(line = listeners[i]->readLine(1)).empty();) heard[i] += line + "\n";
    };
    // A file that raises the sample's alarm, into each system in turn: its trap reaches its
    // own traplisten only (the other, had it heard it, would have by then).
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(systems[i].name + " file");
        fs::copy_file(kRoot / "sample/MSC1.20040305101500.k9strip", systems[i].run + "/incoming/MSC1.20040305101500.k9strip",
                      fs::copy_options::overwrite_existing);
        EXPECT_TRUE(tvtest::eventually([&] {
            listen();
            return linesWith(heard[i], "<TRAP ") > 0;
        }, 300000)) << heard[i] << "\n" << tvtest::readText(systems[i].run + "/traps.log");
    }
    listen();
    EXPECT_EQ(linesWith(heard[0], "<TRAP "), 1u) << heard[0];
    EXPECT_EQ(linesWith(heard[1], "<TRAP "), 1u) << heard[1];
    for (const System& s : systems) EXPECT_EQ(linesWith(tvtest::readText(s.run + "/traps.log"), "TRAP<<"), 1u) << s.name;
    listeners.clear();

    ASSERT_EQ(::kill(clone->pid(), SIGINT), 0);
    std::string rest;
    EXPECT_EQ(clone->finish(300, &rest), 0) << clones << rest;
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    EXPECT_EQ(awaitEnd(300), 0) << transcript;
}

}  // namespace
