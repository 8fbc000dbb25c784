// The README's own lines over the real scripts/start, whether the start was given its
// passwords (DBPASSWD, CV_DS_PASSWORD) or made them: the code lines of the README's "The
// running system" are read from README.md itself, DIR, FX_DS_PORT, F and JOB replaced as the
// script prints them (F a file of the test's), and each runs from the checkout in a new
// user's shell (no password, no PGPASSFILE, no PGHOST, a home of its own) after the
// environment lines before it, as the README has them; then every command line the start
// printed for another shell runs as printed there too. The cluster's folder is reached by a
// path that holds a blank (DIR, PGHOST and the password file's path in the printed lines).
// A start from a checkout whose path holds a blank prints lines that hold it quoted, and
// those lines run as printed. And the README's line `eval "$(db/cluster env DIR)"` copied
// as it stands fails and creates nothing. The script builds its own Release tree build/start
// first (minutes on a cold compiler cache).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "proctable.h"
#include "startfixture.h"
#include "testing/peer.h"
#include "testing/privatecluster.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace fs = std::filesystem;

namespace {

using starttest::quoted;

const fs::path kRoot = fs::path(SCRIPTS_DIR).parent_path();
const std::string kRun = (kRoot / "build/start/run").string();
const std::string kRunDb = "telvora_run";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The processes below `root` that have not ended.
std::vector<pid_t> runningBelow(pid_t root) {
    const std::map<pid_t, proctable::ProcEntry> table = proctable::processTable();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, e] : table) children.emplace(e.ppid, pid);
    std::vector<pid_t> out, todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        for (auto [at, end] = children.equal_range(parent); at != end; ++at) {
            if (table.at(at->second).state != 'Z') out.push_back(at->second);
            todo.push_back(at->second);
        }
    }
    return out;
}

// Reaps the ended children of the test (the sub-reaper of what the script starts), but `keep`.
void reapOrphans(pid_t keep) {
    for (const auto& [pid, e] : proctable::processTable())
        if (e.ppid == ::getpid() && e.state == 'Z' && pid != keep) ::waitpid(pid, nullptr, WNOHANG);
}

// `text` with every `word` that stands alone (no letter, digit or "_" beside it) replaced.
std::string replaceWord(std::string text, const std::string& word, const std::string& value) {
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
        const bool before = at > 0 && ident(text[at - 1]);
        const bool after = at + word.size() < text.size() && ident(text[at + word.size()]);
        if (before || after) {
            at += word.size();
            continue;
        }
        text.replace(at, word.size(), value);
        at += value.size();
    }
    return text;
}

// The code blocks (lines indented by four spaces) of the README's section `title`.
std::vector<std::vector<std::string>> codeBlocks(const std::string& title) {
    std::istringstream in(tvtest::readText((kRoot / "README.md").string()));
    std::vector<std::vector<std::string>> blocks;
    bool inside = false, inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) inside = line == "## " + title;
        if (!inside) continue;
        if (line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos) {
            if (!inBlock) blocks.emplace_back();
            blocks.back().push_back(line.substr(4));
            inBlock = true;
        } else {
            inBlock = false;
        }
    }
    return blocks;
}

// The text after `marker` up to the first of `ends` (or the line's end) in the transcript.
std::string after(const std::string& text, const std::string& marker, const std::string& ends) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const size_t from = at + marker.size();
    return text.substr(from, text.find_first_of(ends, from) - from);
}

struct Passwords {
    const char* name;
    std::optional<std::string> db, ds;  // given to the start, or made by it (nullopt)
};
void PrintTo(const Passwords& p, std::ostream* os) { *os << p.name; }

class StartReadme : public ::testing::TestWithParam<Passwords> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(cluster.ok()) << cluster.error();
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // Given passwords new at each run, so that none is already what an earlier start kept.
        const std::string run = "-" + std::to_string(::getpid()) + "-" + std::to_string(tvtest::steadyMillis());
        if (GetParam().db) givenDb = *GetParam().db + run;
        if (GetParam().ds) givenDs = *GetParam().ds + run;
        // The cluster's folder through a link whose path holds a blank (the server's user, under
        // root, goes through the home folder).
        ::chmod(home.str().c_str(), 0755);
        std::filesystem::create_directory_symlink(cluster.folder(), home.file("the cluster"));
        env = starttest::settings({{"TELVORA_START_PGDATA", home.file("the cluster")},
                                   {"TELVORA_RUN_DB", kRunDb},
                                   {"CV_AG_SERVICE", std::to_string(tvtest::freeTcpPort())},
                                   {"DBPASSWD", givenDb},
                                   {"CV_DS_PASSWORD", givenDs}});
        std::filesystem::create_directories(home.file("home"));
    }
    void TearDown() override {
        if (script && ::kill(script->pid(), 0) == 0) {
            ::kill(script->pid(), SIGINT);
            tvtest::eventually([&] { return proctable::processTable()[script->pid()].state == 'Z'; }, 120000);
        }
        for (pid_t pid : runningBelow(::getpid())) ::kill(pid, SIGKILL);
        if (script) script->stop();
        tvtest::eventually([] {
            reapOrphans(0);
            return runningBelow(::getpid()).empty();
        });
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    std::string transcript() const { return tvtest::readText(home.file("start.out")); }
    // Waits until the script has printed `marker` (false when it ends first or time is up).
    bool awaitLine(const std::string& marker, int seconds) {
        return tvtest::eventually(
            [&] {
                return contains(transcript(), marker) || proctable::processTable()[script->pid()].state == 'Z';
            },
            seconds * 1000) &&
               contains(transcript(), marker);
    }
    // `text` run by bash from the checkout in a new user's environment; `extra` adds to it.
    tvtest::ProgramRun shell(const std::string& text, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"/usr/bin/env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                                      "HOME=" + home.file("home"), "LANG=C"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"/bin/bash", "-c", "set -eo pipefail; cd \"$0\"; " + text, kRoot.string()});
        tvtest::ProgramOptions options;
        options.limitMillis = 300000;
        return tvtest::runProgram(args, options);
    }
    // The password in force, the test's own reference for its own log-in.
    std::string dbPassword() const {
        if (givenDb) return *givenDb;
        const std::string text = tvtest::readText(kRun + "/dbpasswd");
        return text.substr(0, text.find('\n'));
    }
    // The same commands with the log-in given by the test itself (its reference).
    tvtest::ProgramRun ownLogin(const std::string& text) {
        const char* user = std::getenv("DBUSER");
        return shell(text, {"PGHOST=" + cluster.folder(), "PGPORT=" + pgport,
                            "PGUSER=" + std::string(user && *user ? user : "telvora"), "PGPASSWORD=" + dbPassword()});
    }

    tvtest::PrivateCluster cluster;
    std::optional<std::string> givenDb, givenDs;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    tvtest::ScratchDir home;
    std::unique_ptr<tvtest::Child> script;
    std::string pgport;
};

TEST_P(StartReadme, TheReadmesLinesWorkAsWritten) {
    const std::vector<std::vector<std::string>> blocks = codeBlocks("The running system");
    ASSERT_FALSE(blocks.empty());
    // In a session of its own, its output into a file (no pipe to fill while a line runs).
    script = std::make_unique<tvtest::Child>(std::vector<std::string>{
        "/bin/sh", "-c", "exec /usr/bin/setsid \"$0\" >\"$1\" 2>&1 </dev/null", SCRIPTS_DIR "/start", home.file("start.out")});
    ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 3000)) << transcript();
    const std::string out = transcript();
    // DIR as the script prints it, quoted for the shell.
    std::string dir = after(out, "== starting the cluster in ", "\n");
    if (dir.empty()) {
        dir = after(out, "== the cluster in ", "\n");
        if (dir.size() > 5 && dir.compare(dir.size() - 5, 5, " runs") == 0) dir.resize(dir.size() - 5);
    }
    const std::string fxPort = after(out, "== the fx data server listens on 127.0.0.1:", " \n");
    const std::string link = home.file("the cluster");
    ASSERT_EQ(dir, quoted(link)) << out;
    ASSERT_FALSE(fxPort.empty()) << out;
    const tvtest::ProgramRun envRun = tvtest::runProgram({kRoot.string() + "/db/cluster", "env", link});
    pgport = after(envRun.out, "export PGPORT=", "\n");
    // The cluster's password file: the password in force, for this cluster's role only.
    struct stat st {};
    EXPECT_EQ(::stat((link + "/pgpass").c_str(), &st), 0) << envRun.out;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(contains(envRun.out, "export PGPASSFILE=" + quoted(link + "/pgpass") + "\n")) << envRun.out;

    const std::string scenarios = home.file("scenarios.xml");
    std::string environment, job;
    std::set<std::string> ran;
    for (const std::vector<std::string>& block : blocks) {
        for (std::string line : block) {
            line = replaceWord(replaceWord(replaceWord(line, "DIR", dir), "FX_DS_PORT", fxPort), "JOB", job);
            if (contains(line, " -file F")) line.replace(line.find(" -file F"), 8, " -file " + scenarios);
            SCOPED_TRACE(line);
            if (line.rfind("eval ", 0) == 0 || line.rfind("export ", 0) == 0) {
                environment += line + "\n";
                continue;
            }
            if (line.rfind("cp ", 0) == 0) {
                // The sample file dropped in: the test waits for its load, through its own log-in.
                const tvtest::ProgramRun cp = shell(line);
                ASSERT_EQ(cp.status, 0) << cp.err;
                std::string loaded;
                EXPECT_TRUE(tvtest::eventually(
                    [&] {
                        loaded = ownLogin("psql -X -At -d " + kRunDb + " -c 'SELECT count(*) FROM en_event_file_load_v'").out;
                        return std::atoi(loaded.c_str()) > 0;
                    },
                    180000))
                    << loaded << transcript();
                ran.insert("cp");
                continue;
            }
            const std::string text = environment + line;
            if (contains(line, "ddcheck")) {
                const tvtest::ProgramRun r = shell(text);
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_TRUE(contains(r.out, "Name       = DropRate\nValid      = True\n")) << r.out << r.err;
                ran.insert("ddcheck");
            } else if (contains(line, "scenariomove")) {
                const tvtest::ProgramRun r = shell(text);
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                // The sample's user scenario, its cells by their keys (sample/README.md), as
                // Python's xml.etree reads the file.
                const tvtest::ProgramRun read = tvtest::runProgram(
                    {"/usr/bin/python3", "-c",
                     "import sys, xml.etree.ElementTree as ET\n"
                     "for s in ET.parse(sys.argv[1]).getroot().findall('Scenarios/Scenario'):\n"
                     "    print(s.get('Name'), '|', s.find('.//FILTER').text.strip())\n",
                     scenarios});
                EXPECT_EQ(read.out, "Sample user cells | inGroup(ParentId, \"MSC1/101/Cell\", \"MSC1/102/Cell\")\n")
                    << read.err << tvtest::readText(scenarios) << r.err;
                ran.insert("scenariomove");
            } else if (contains(line, "dsquery")) {
                // The loaded rows as the database has them, each an object of the answer (fx
                // reloads its package after the load).
                const std::string rows =
                    ownLogin("psql -X -At -d " + kRunDb +
                             " -c \"SELECT concat_ws(E'\\t', cell_id, to_char(tstamp, 'YYYY/MM/DD HH24:MI:SS'), calls, drops)"
                             " FROM cvd_cell_15 ORDER BY 1\"")
                        .out;
                ASSERT_FALSE(rows.empty());
                tvtest::ProgramRun r;
                EXPECT_TRUE(tvtest::eventually(
                    [&] {
                        r = shell(text);
                        std::istringstream each(rows);
                        bool all = r.status == 0;
                        for (std::string row; all && std::getline(each, row);) all = contains(r.out, "[CDATA[" + row + "]]>");
                        return all;
                    },
                    120000))
                    << r.status << " " << r.out << r.err << "\nrows: " << rows;
                ran.insert("dsquery");
            } else if (line.rfind("psql ", 0) == 0 && contains(line, "job_id = ")) {
                // The queued job's status lines, once cvtm has started it: its first one.
                tvtest::ProgramRun r;
                EXPECT_TRUE(tvtest::eventually(
                    [&] {
                        r = shell(text);
                        return r.status != 0 || contains(r.out, "Started dictimporter");
                    },
                    120000));
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_TRUE(contains(r.out, "Started dictimporter")) << r.out;
                ran.insert("status");
            } else if (line.rfind("psql ", 0) == 0) {
                const tvtest::ProgramRun r = shell(text);
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                if (contains(line, "queue_")) {
                    // A queued job's id; the next JOB is the first one.
                    EXPECT_GT(std::atoi(r.out.c_str()), 0) << r.out;
                    if (job.empty()) job = r.out.substr(0, r.out.find('\n'));
                    ran.insert("queue");
                } else {
                    // The same rows as the test's own log-in reads them.
                    const tvtest::ProgramRun reference = ownLogin(line);
                    ASSERT_EQ(reference.status, 0) << reference.err;
                    EXPECT_EQ(r.out, reference.out);
                    ran.insert("psql");
                }
            } else {
                ADD_FAILURE() << "a code line the test does not know: " << line;
            }
        }
    }
    EXPECT_EQ(ran, (std::set<std::string>{"cp", "psql", "ddcheck", "scenariomove", "dsquery", "queue", "status"}));

    // Every command line the start printed for another shell runs as printed, in a new user's
    // shell (the aggregation's result file is there once the loaded day has been aggregated).
    ASSERT_TRUE(tvtest::eventually([&] {
        const std::string now = transcript();
        const size_t at = now.find("\n== aggregating the day 2004/03/05 00:00:00 of ");
        return at != std::string::npos && now.find("Job Finished", at) != std::string::npos;
    }, 240000)) << transcript();
    const std::vector<std::string> commands = starttest::commandLines(out);
    std::set<std::string> programs;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const bool follows = starttest::followsForever(command);
        const tvtest::ProgramRun r = starttest::runAsPrinted(command, home.file("home"), follows ? 3000 : 120000);
        if (follows) {
            EXPECT_TRUE(r.timedOut) << r.out << r.err;
            EXPECT_EQ(r.err, "");
        } else if (contains(command, "/dsping ")) {
            // dsping ends 1 after its probe, whatever answered, and its line's remark says so
            // (a user's `dsping ... && ...` went no further).
            EXPECT_TRUE(contains(command, "# the fx data server's identity; dsping ends 1 after its probe, answered or not"))
                << command;
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(contains(r.out, "\n1 DataServer responded:")) << r.out << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        for (const char* program : {"psql -h ", "/dsquery ", "/ddcheck ", "/scenariomove ", "/pmlink ", "/pmdeps ",
                                    "/dsping ", "/samplefeeder ", "/traplisten ", "tail -f ", "cp ", "agresultreader"})
            if (contains(command, program)) programs.insert(program);
    }
    // Each kind of line was there (the psql lines with the cluster's path quoted).
    EXPECT_EQ(programs.size(), 12u) << out;
    size_t quotedHost = 0;
    for (const std::string& command : commands) quotedHost += contains(command, " -h " + quoted(link) + " ");
    EXPECT_GE(quotedHost, 4u) << out;
}

// The README's line that points a shell at the cluster, copied as it stands (DIR not
// replaced), from the checkout: it fails, and no folder DIR is made (it was made, and the
// line went on as if it had worked).
TEST(ClusterEnv, ACopiedLineWithoutItsFolderFailsAndMakesNothing) {
    std::string line;
    for (const std::vector<std::string>& block : codeBlocks("The running system"))
        for (const std::string& l : block)
            if (line.empty() && l.rfind("eval \"$(db/cluster env DIR)\"", 0) == 0) line = l;
    ASSERT_FALSE(line.empty());
    ASSERT_FALSE(fs::exists(kRoot / "DIR"));
    const tvtest::ProgramRun copied =
        tvtest::runProgram({"/bin/bash", "-c", "cd \"$0\" && " + line + " && echo \"went on: $PGHOST\"", kRoot.string()});
    EXPECT_NE(copied.status, 0) << copied.out;
    EXPECT_EQ(copied.out.find("went on"), std::string::npos) << copied.out;
    EXPECT_NE(copied.err.find("db/cluster: no cluster in DIR"), std::string::npos) << copied.err;
    EXPECT_FALSE(fs::exists(kRoot / "DIR"));
    std::error_code ignored;
    fs::remove(kRoot / "DIR", ignored);
    // A folder that holds no cluster: the same.
    tvtest::ScratchDir scratch;
    const tvtest::ProgramRun r = tvtest::runProgram(
        {"/bin/bash", "-c", "eval \"$(\"$0\"/db/cluster env \"$1\")\" && echo went on", kRoot.string(), scratch.str()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("db/cluster: no cluster in " + scratch.str()), std::string::npos) << r.err;
}

// A start from a checkout whose path holds a blank (a link to this checkout: the build tree
// is configured by its real path) over a cluster reached so too: every command line printed
// for another shell holds those paths whole, quoted for the shell (the psql lines joined
// them unquoted), each naming what is there, and each runs as printed, the data servers'
// lines too: the whole system runs from such a path, every service (the check of them all
// answers) and the sample's study job on the stand-in host. (The configuration files the
// start writes took the paths unquoted: fx, rs and the host did not start, and the start
// announced fx and rs as listening all the same.)
class StartFromABlankPath : public starttest::StartFixture<::testing::Test> {
  protected:
    void SetUp() override {
        StartFixture::SetUp();
        if (HasFatalFailure()) return;
        ::chmod(scratch.str().c_str(), 0755);
        fs::create_directory_symlink(kRoot, checkout());
        fs::create_directory_symlink(cluster.folder(), scratch.file("the cluster"));
        // The fixture's settings go back first, then come these.
        env.clear();
        env = starttest::settings({{"TELVORA_START_PGDATA", scratch.file("the cluster")},
                                   {"TELVORA_RUN_DB", kRunDb},
                                   {"CV_AG_SERVICE", std::to_string(tvtest::freeTcpPort())}});
    }
    std::string checkout() const { return scratch.file("check out"); }

    tvtest::ScratchDir scratch;
};

TEST_F(StartFromABlankPath, EveryPrintedLineHoldsItsPathsQuotedAndRunsAsPrinted) {
    startScript(checkout() + "/scripts/start");
    ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 3000)) << transcript;
    const std::vector<std::string> commands = starttest::commandLines(transcript);
    ASSERT_GE(commands.size(), 8u) << transcript;
    // The sample's study job ran on the stand-in host (before the printed lines, one of which
    // stops and starts the task manager).
    const std::string jobLine = lineOf("== the sample's study job: job ");
    ASSERT_NE(jobLine, "") << transcript;
    const std::string job = std::to_string(std::atoi(jobLine.c_str() + 31));
    EXPECT_EQ(studyJobEnd(job, 300000), "4|QSX group done.")
        << tvtest::readText(kRun + "/zandor/rg/log/tm/cvtm-40-" + job + ".log") << transcript;
    // The words of a line as the shell splits them (Python's shlex): each path below the
    // scratch folder is the checkout's or the cluster's whole, and names what is there (or
    // a file to be made in a folder that is there).
    const char* words = "import os, shlex, sys\n"
                        "line, scratch = sys.argv[1], sys.argv[2] + '/'\n"
                        "for word in shlex.split(line, comments=True):\n"
                        "    for part in word.split('=', 1)[-1].split(':'):\n"
                        "        part = part.rstrip(')')\n"
                        "        if not part.startswith(scratch):\n"
                        "            continue\n"
                        "        whole = part[len(scratch):].startswith(('check out/', 'the cluster'))\n"
                        "        there = os.path.exists(part) or os.path.isdir(os.path.dirname(part))\n"
                        "        if not whole or not there:\n"
                        "            print(part)\n";
    size_t ran = 0;
    std::string aggregated;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const tvtest::ProgramRun parts = tvtest::runProgram({tvtest::python3(), "-c", words, command, scratch.str()});
        EXPECT_EQ(parts.status, 0) << parts.err;
        EXPECT_EQ(parts.out, "") << "split or missing paths";
        if (command.find("agresultreader") != std::string::npos) {
            aggregated = command;
            continue;
        }
        const bool follows = starttest::followsForever(command);
        tvtest::ProgramRun r = starttest::runAsPrinted(command, scratch.str(), follows ? 3000 : 120000);
        // A data server's answer, once the file a printed line dropped in is loaded (rs's
        // report line answers then).
        if (command.find("/dsquery ") != std::string::npos)
            tvtest::eventually([&] {
                nextLine();
                return r.status == 0 || (r = starttest::runAsPrinted(command, scratch.str(), 120000)).status == 0;
            }, 180000);
        EXPECT_EQ(r.timedOut, follows) << r.out << r.err;
        // Its answer: success (dsping ends 1 after its probe, with the one data server's answer).
        if (command.find("/dsping ") != std::string::npos) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.out.find("\n1 DataServer responded:"), std::string::npos) << r.out << r.err;
        } else if (command.find("/dsquery ") != std::string::npos) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("<RESPONSE"), std::string::npos) << r.out << r.err;
        } else if (!follows) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        for (const char* shellError : {"syntax error", "No such file or directory", "command not found"})
            EXPECT_EQ(r.err.find(shellError), std::string::npos) << r.err;
        ++ran;
    }
    EXPECT_GE(ran, 8u);
    for (const char* program : {"/dsquery ", "/scenariomove ", "/dsping "}) {
        size_t lines = 0;
        for (const std::string& command : commands) lines += command.find(program) != std::string::npos;
        EXPECT_GT(lines, 0u) << program << " is not among the printed lines\n" << transcript;
    }
    // The aggregation's result of the file a printed line dropped in, read as printed.
    if (!aggregated.empty()) {
        ASSERT_TRUE(tvtest::eventually([&] {
            nextLine();
            const size_t at = transcript.find("\n== aggregating the day 2004/03/05 00:00:00 of ");
            return at != std::string::npos && transcript.find("Job Finished", at) != std::string::npos;
        }, 240000)) << transcript;
        const tvtest::ProgramRun r = starttest::runAsPrinted(aggregated, scratch.str(), 60000);
        EXPECT_EQ(r.status, 0) << aggregated << "\n" << r.out << r.err;
    }
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    awaitEnd(300);
    const std::map<pid_t, std::string> left = starttest::leftAfter(60000, script->pid());
    EXPECT_TRUE(left.empty()) << starttest::listed(left) << "\n" << transcript;
}

INSTANTIATE_TEST_SUITE_P(Passwords, StartReadme,
                         ::testing::Values(Passwords{"Made", std::nullopt, std::nullopt},
                                           Passwords{"Given", "Readme:pass\\1", "given-ds-password"}),
                         [](const ::testing::TestParamInfo<Passwords>& info) { return std::string(info.param.name); });

}  // namespace
