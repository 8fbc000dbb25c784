// The real scripts/start ended at every moment of its start, over a cluster of the test's
// own. A Ctrl-C (SIGINT to the script's process group, as a terminal sends it) as soon as
// each of the start's announcement lines ("== ...") is printed, one start for each line in
// turn, leaves nothing of the start running and no session on the run database, and the stop
// says that the services have stopped (and ends 0) only when that is true (a helper recorded
// without its start time, or cvpm itself, ran on behind a stop that reported success), no
// command of the start dies of the Ctrl-C or answers it by itself (psql printed "Cancel
// request sent"), and no line of the start's announcing comes after the stop's first line.
// A kill -9 of the script and a new start at once, twenty times, at each announcement line in
// turn: the new start never runs beside anything of the old one. While anything of the old
// start runs it is refused, the old system unchanged by it (the lock was free until the
// lifeline's next poll, and the new start went in beside the old system); admitted, only
// once nothing of the old one ran (what ran of it is read when the new start has said its
// first word, after its verdict), as the next round's start is after each stop. The killed
// start's lifeline stops everything. A crash of cvpm followed by a Ctrl-C while the rest
// stops ends the script with cvpm's status (it said the services had stopped and ended 0).
// After the first start, which builds build/start, a start takes seconds and its stop up to
// 15 s with a study running: each test runs some twenty starts, several minutes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "proctable.h"
#include "startfixture.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace fs = std::filesystem;

namespace {

using starttest::kRun;
using starttest::leftAfter;
using starttest::listed;
using starttest::runningBelow;
using starttest::runs;

const std::string kLastAnnouncement = "   Ctrl-C stops cvpm and every service it runs.";

// The stop's own last lines, one of which ends every stop.
const std::vector<std::string> kOutcomes{"== cvpm and its services have stopped (",
                                         "== the start was stopped before cvpm ran; nothing it began runs any more",
                                         "== nothing the start began runs any more",
                                         "== nothing of cvpm's is left running after its kill",
                                         "== still running after the stop: ",
                                         "== cvpm ended (status ",
                                         "== cvpm had ended by itself before the stop",
                                         "== nothing of the system runs: scripts/start (pid "};

class StartMoments : public starttest::StartFixture<::testing::Test> {
  protected:
    void SetUp() override {
        StartFixture::SetUp();
        // The orphans of a crashed cvpm see the test, their sub-reaper, as init.
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ZONE_INIT_PID", std::to_string(::getpid())));
    }
    // The announcement lines read so far, up to the start's last one.
    std::vector<std::string> announcements() const {
        std::vector<std::string> out;
        std::istringstream lines(transcript);
        for (std::string line; std::getline(lines, line);) {
            if (line == kLastAnnouncement) break;
            if (line.rfind("== ", 0) == 0) out.push_back(line);
        }
        return out;
    }
    bool started() const { return transcript.find("\n" + kLastAnnouncement + "\n") != std::string::npos; }
    // Reads the output until the start's `n`-th announcement line (1 for the first) or its
    // last one has come; false when the script ends first or `seconds` pass.
    bool awaitAnnouncement(size_t n, int seconds) {
        const long long deadline = tvtest::steadyMillis() + seconds * 1000LL;
        while (announcements().size() < n && !started()) {
            if (tvtest::steadyMillis() >= deadline) return false;
            if (nextLine().empty() && scriptEnded()) return false;
        }
        return true;
    }
    // The lifeline lists in the run folder.
    static std::set<std::string> lifelineLists() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(kRun))
            if (e.path().filename().string().rfind("lifeline.", 0) == 0) out.insert(e.path().filename().string());
        return out;
    }
    // The last line of the transcript that begins with "== ".
    std::string lastAnnouncement() const {
        const size_t at = transcript.rfind("\n== ");
        return at == std::string::npos ? "" : transcript.substr(at + 1, transcript.find('\n', at + 1) - at - 1);
    }
    // Reads the output while the stop goes on, until nothing of the start runs (up to
    // `millis`); what still runs.
    std::map<pid_t, std::string> stopped(int millis) {
        std::map<pid_t, std::string> left;
        tvtest::eventually([&] {
            nextLine();
            left = leftAfter(0, script->pid());
            return left.empty();
        }, millis);
        return left;
    }
    // The rows of qsx_stopcommands per task: task id -> count.
    std::map<std::string, std::string> keptStopCommands() const {
        std::map<std::string, std::string> left;
        std::istringstream rows(query("SELECT string_agg(task_id || ' ' || n, ' ') FROM"
                                      " (SELECT task_id, count(*) AS n FROM qsx_stopcommands GROUP BY task_id) c"));
        for (std::string task, count; rows >> task >> count;) left[task] = count;
        return left;
    }
    // The stop commands the stop's lines name per task: task id -> count.
    std::map<std::string, std::string> namedStopCommands() const {
        std::map<std::string, std::string> named;
        const std::regex naming("\n== the study task (\\d+) .*[ (](\\d+) stop commands? \\(.* in qsx_stopcommands");
        for (std::sregex_iterator m(transcript.begin(), transcript.end(), naming), end; m != end; ++m)
            named[(*m)[1]] = (*m)[2];
        return named;
    }
    // The stop has ended: one of its outcome lines, nothing of the start running and no
    // session left on the run database (none when it was not made yet).
    void expectStoppedWholly(const std::map<pid_t, std::string>& left) {
        EXPECT_TRUE(left.empty()) << "running on: " << listed(left) << "\n" << transcript;
        const std::string last = lastAnnouncement();
        bool known = false;
        for (const std::string& outcome : kOutcomes) known = known || last.rfind(outcome, 0) == 0;
        EXPECT_TRUE(known) << "the stop's last line: " << last << "\n" << transcript;
        std::string count;
        EXPECT_TRUE(tvtest::eventually([&] {
            count = sessions();
            return count.empty() || count == "0";
        }, 30000)) << "sessions left on the run database: " << count;
    }
};

// The head of an output line: up to its first digit (a pid, a port, a job), at most 40 characters.
std::string headOf(const std::string& line) {
    const size_t digit = line.find_first_of("0123456789");
    return line.substr(0, std::min<size_t>(digit == std::string::npos ? line.size() : digit, 40));
}

TEST_F(StartMoments, ACtrlCAtEachAnnouncementLineLeavesNothingOfTheStartRunning) {
    // The stop's first line: cvpm's once it was begun, else the start's.
    const std::string stoppingCvpm = "\n== stopping cvpm and its services\n";
    const std::string stoppingStart = "\n== stopping what the start began\n";
    // The start's own lines (their heads), read before a stop; each stop's lines after its first.
    std::set<std::string> announcing;
    std::vector<std::pair<std::string, std::string>> afterStops;
    bool past = false;
    for (size_t n = 1; !past; ++n) {
        SCOPED_TRACE("Ctrl-C at announcement line " + std::to_string(n));
        startScript();
        // The first start builds build/start.
        ASSERT_TRUE(awaitAnnouncement(n, n == 1 ? 3000 : 600)) << transcript;
        past = started() && announcements().size() < n;
        const std::vector<std::string> seen = announcements();
        const std::string at = seen.empty() ? "" : seen.back();
        ASSERT_EQ(::kill(-script->pid(), SIGINT), 0);
        const int status = awaitEnd(300);
        expectStoppedWholly(stopped(60000));
        SCOPED_TRACE("stopped at: " + (past ? kLastAnnouncement : at));
        // With cvpm begun (it may not have been announced yet) the stop ends 0 and says that the
        // services have stopped; before it, the start ends 1 and says that it was stopped.
        const bool stoppedCvpm = lastAnnouncement().rfind(kOutcomes[0], 0) == 0;
        if (transcript.find("\n== cvpm (pid ") != std::string::npos) {
            EXPECT_TRUE(stoppedCvpm) << transcript;
        }
        EXPECT_EQ(status, stoppedCvpm ? 0 : 1) << transcript;
        if (!stoppedCvpm) {
            EXPECT_EQ(lastAnnouncement().rfind(kOutcomes[1], 0), 0u) << transcript;
        }
        const std::string& stopping =
            lastAnnouncement().rfind(kOutcomes[1], 0) == 0 ? stoppingStart : stoppingCvpm;
        EXPECT_NE(transcript.find(stopping), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find(" Killed "), std::string::npos) << "the shell's job notice\n" << transcript;
        // The Ctrl-C is the script's: no command of the start dies of it or answers it on its own.
        for (const char* own : {"KeyboardInterrupt", "Cancel request sent", "canceling statement due to user request"})
            EXPECT_EQ(transcript.find(own), std::string::npos) << own << "\n" << transcript;
        const size_t stopAt = transcript.find(stopping);
        if (stopAt != std::string::npos) {
            std::istringstream before(transcript.substr(0, stopAt + 1));
            for (std::string line; std::getline(before, line);)
                if (!line.empty()) announcing.insert(headOf(line));
            afterStops.emplace_back(past ? kLastAnnouncement : at, transcript.substr(stopAt + stopping.size()));
        }
    }
    // No line of the start's after a stop's first line.
    for (const auto& [stoppedAt, after] : afterStops) {
        std::istringstream lines(after);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(announcing.count(headOf(line)), 0u)
                << "announced after the stop (stopped at: " << stoppedAt << "): " << line << "\n" << after;
    }
}

TEST_F(StartMoments, AKillAndANewStartAtOnceAreRefusedEveryTime) {
    size_t lines = 0;  // the announcement lines of a whole start, known after the first
    for (int round = 0; round < 20; ++round) {
        // The first start to its end, then each line in turn.
        const size_t n = round == 0 ? 1000 : 1 + (round - 1) % lines;
        SCOPED_TRACE("kill at announcement line " + std::to_string(n) + " (round " + std::to_string(round + 1) + ")");
        startScript();
        ASSERT_TRUE(awaitAnnouncement(n, round == 0 ? 3000 : 600)) << transcript;
        if (round == 0) lines = announcements().size();
        const pid_t old = script->pid();
        const std::string mine = "lifeline." + std::to_string(old);
        const auto [cvpm, pmPort] = cvpmOfTranscript();
        // What a new start would change: with cvpm up, everything of the system's that is not
        // its processes' (the lifeline is about to stop those).
        std::map<std::string, std::string> before;
        if (cvpm > 0) before = state(cvpm, mine);
        const std::set<std::string> lists = lifelineLists();

        ASSERT_EQ(::kill(old, SIGKILL), 0);
        // The new start, in a session of its own; its first line comes after its verdict. What
        // of the old start runs then (everything below the test but the new start's own) ran
        // at its verdict too.
        tvtest::Child second({"/usr/bin/setsid", SCRIPTS_DIR "/start"});
        const std::string refused = "== a system already runs from this checkout: ";
        std::string first;
        ASSERT_TRUE(tvtest::eventually([&] { return !(first = second.readLine(1)).empty() || !runs(second.pid()); },
                                       600000));
        std::map<pid_t, std::string> oldRunning = runningBelow(::getpid());
        oldRunning.erase(second.pid());
        for (const auto& [pid, name] : runningBelow(second.pid())) oldRunning.erase(pid);
        if (first.rfind(refused, 0) == 0) {
            std::string out;
            EXPECT_EQ(second.finish(120, &out), 1) << first << "\n" << out;
            out = first + "\n" + out;
            EXPECT_NE(out.find("scripts/start (pid " + std::to_string(old)), std::string::npos) << out;
            const std::string tail = "; stop it first\n";
            EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << out;
            // The new start took no part: the lock names the old start (or nothing, once the
            // old one's stop has ended), never the new one, and the run folder has no new
            // lifeline list (the old one's goes with the end of its stop).
            const std::string holder = tvtest::readText(starttest::kRoot.string() + "/build/start/start.lock");
            EXPECT_TRUE(holder.empty() || holder.find("scripts/start (pid " + std::to_string(old)) != std::string::npos)
                << holder;
            EXPECT_EQ(holder.find("scripts/start (pid " + std::to_string(second.pid())), std::string::npos) << holder;
            std::set<std::string> added = lifelineLists();
            for (const std::string& l : lists) added.erase(l);
            EXPECT_TRUE(added.empty()) << *added.begin();
            if (cvpm > 0) {
                const std::map<std::string, std::string> after = state(cvpm, mine);
                for (const auto& [what, was] : before) {
                    if (what == "cvpm" || what == "sshd") continue;
                    EXPECT_EQ(after.at(what), was) << what;
                }
            }
        } else {
            // Admitted: the old start had wholly ended. The new one is stopped again at once.
            EXPECT_TRUE(oldRunning.empty()) << "a new start beside the old one's " << listed(oldRunning) << "\n"
                                            << first << "\n" << transcript;
            ASSERT_EQ(::kill(-second.pid(), SIGINT), 0);
            std::string out;
            second.finish(300, &out);
        }

        // The lifeline stops what the killed start began, and says so to its end.
        const std::map<pid_t, std::string> left = stopped(150000);
        std::string rest;
        script->finish(30, &rest);
        transcript += rest;
        expectStoppedWholly(left);
        if (cvpm > 0) {
            EXPECT_NE(transcript.find("\n== scripts/start (pid " + std::to_string(old) +
                                      ") ended without its stop: stopping what it started\n"),
                      std::string::npos)
                << transcript;
            EXPECT_NE(lineOf(kOutcomes[0]), "") << transcript;
        }
    }
}

// The start's subshell held (traced by a thread of the test) at the moment it has begun
// cvpm: at the fork whose child goes on to run cvpm, before the subshell's next step, until
// released. Every other fork goes on at once.
class HeldAtCvpm {
  public:
    explicit HeldAtCvpm(pid_t subshell) : _pid(subshell) {
        _tracer = std::thread([this] { trace(); });
    }
    ~HeldAtCvpm() {
        release();
        _tracer.join();
    }
    bool held() const { return _held; }
    pid_t cvpm() const { return _cvpm; }
    void release() { _release = true; }

  private:
    static std::string comm(pid_t pid) {
        std::string c = tvtest::readText("/proc/" + std::to_string(pid) + "/comm");
        return c.substr(0, c.find('\n'));
    }
    // Lets the subshell go: detached in its next stop, or its end (a traced process that was
    // signalled to death meanwhile) taken, so that its parent sees it.
    void detach() {
        while (::ptrace(PTRACE_DETACH, _pid, nullptr, nullptr) != 0) {
            int status = 0;
            const pid_t got = ::waitpid(_pid, &status, __WALL);
            if (got < 0 && errno == EINTR) continue;
            if (got != _pid || !WIFSTOPPED(status)) return;
        }
    }
    void trace() {
        if (::ptrace(PTRACE_SEIZE, _pid, nullptr, PTRACE_O_TRACEFORK | PTRACE_O_EXITKILL) != 0) return;
        for (;;) {
            int status = 0;
            if (::waitpid(_pid, &status, __WALL) != _pid) {
                if (errno == EINTR) continue;
                return;
            }
            if (!WIFSTOPPED(status)) return;
            int inject = 0;
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_FORK << 8))) {
                unsigned long child = 0;
                ::ptrace(PTRACE_GETEVENTMSG, _pid, nullptr, &child);
                const pid_t c = static_cast<pid_t>(child);
                int childStatus = 0;
                while (::waitpid(c, &childStatus, __WALL) < 0 && errno == EINTR) {
                }
                ::ptrace(PTRACE_DETACH, c, nullptr, nullptr);
                // The child becomes cvpm (through bash and setsid), or runs something else.
                std::string name;
                tvtest::eventually([&] {
                    name = comm(c);
                    return !runs(c) || (name != "bash" && name != "setsid") || _release;
                }, 60000);
                if (name == "cvpm" && runs(c)) {
                    _cvpm = c;
                    _held = true;
                    while (!_release) ::usleep(10000);
                    detach();
                    return;
                }
            } else if (status >> 16 == 0) {
                inject = WSTOPSIG(status);  // a signal to the subshell: delivered as it came
            }
            if (_release) {
                ::ptrace(PTRACE_DETACH, _pid, nullptr, reinterpret_cast<void*>(static_cast<long>(inject)));
                detach();
                return;
            }
            ::ptrace(PTRACE_CONT, _pid, nullptr, reinterpret_cast<void*>(static_cast<long>(inject)));
        }
    }

    pid_t _pid;
    std::atomic<bool> _held{false}, _release{false};
    std::atomic<pid_t> _cvpm{0};
    std::thread _tracer;
};

// Whether `sig` is pending for process `pid`.
bool pending(pid_t pid, int sig) {
    const std::string status = tvtest::readText("/proc/" + std::to_string(pid) + "/status");
    unsigned long long mask = 0;
    for (const char* key : {"\nSigPnd:", "\nShdPnd:"}) {
        const size_t at = status.find(key);
        if (at != std::string::npos) mask |= std::stoull(status.substr(at + 8), nullptr, 16);
    }
    return ((mask >> (sig - 1)) & 1) != 0;
}

// A Ctrl-C at the moment cvpm is begun, the start held right after it began cvpm until the
// stop has frozen it, stops cvpm as cvpm: with cvpm's stop and its verdict (it was taken for
// a helper's child: SIGTERM with the helpers, SIGKILL after their 10 s, no studies' stop,
// "stopped before cvpm ran").
TEST_F(StartMoments, AStopAtTheMomentCvpmIsBegunStopsItAsCvpm) {
    startScript();
    // The start's subshell: the first process on its lifeline's list.
    const std::string list = kRun + "/lifeline." + std::to_string(script->pid());
    pid_t subshell = 0;
    ASSERT_TRUE(tvtest::eventually([&] {
        const std::string text = tvtest::readText(list);
        if (text.rfind("helper\t", 0) == 0) subshell = std::atoi(text.c_str() + 7);
        return subshell > 0;
    }, 60000));
    HeldAtCvpm hold(subshell);
    ASSERT_TRUE(tvtest::eventually([&] {
        nextLine();
        return hold.held() || scriptEnded();
    }, 3000000)) << transcript;
    ASSERT_TRUE(hold.held()) << transcript;
    ASSERT_EQ(::kill(-script->pid(), SIGINT), 0);
    // Released once the stop has signalled the start's subshell (frozen it, or gone on past).
    tvtest::eventually([&] { return pending(subshell, SIGSTOP) || pending(subshell, SIGTERM) || !runs(subshell); },
                       60000);
    hold.release();
    EXPECT_EQ(awaitEnd(300), 0) << transcript;
    EXPECT_EQ(lastAnnouncement().rfind(kOutcomes[0], 0), 0u) << transcript;
    EXPECT_EQ(transcript.find("cvpm (pid " + std::to_string(hold.cvpm()) + "), below the helper"), std::string::npos)
        << transcript;
    expectStoppedWholly(stopped(60000));
}

TEST_F(StartMoments, ACrashOfCvpmAndACtrlCEndTheScriptWithCvpmsStatus) {
    startScript();
    ASSERT_TRUE(awaitLine(kLastAnnouncement, 3000)) << transcript;
    const pid_t cvpm = cvpmOfTranscript().first;
    ASSERT_GT(cvpm, 0) << transcript;
    ASSERT_EQ(::kill(cvpm, SIGSEGV), 0);
    ASSERT_TRUE(tvtest::eventually([&] { return !runs(cvpm); }, 30000));
    // The Ctrl-C while the rest stops: once the script has asked its lifeline for the stop.
    const std::string list = kRun + "/lifeline." + std::to_string(script->pid());
    ASSERT_TRUE(tvtest::eventually([&] { return tvtest::readText(list).find("\nended\t139\n") != std::string::npos; },
                                   30000))
        << transcript;
    ASSERT_EQ(::kill(-script->pid(), SIGINT), 0);
    EXPECT_EQ(awaitEnd(300), 139) << transcript;
    EXPECT_NE(lineOf("== cvpm ended (status 139)"), "") << transcript;
    EXPECT_EQ(lineOf(kOutcomes[0]), "") << transcript;
    // The script ended after its lifeline's stop, not beside it.
    EXPECT_EQ(transcript.find("\n== the lifeline (pid "), std::string::npos) << transcript;
    expectStoppedWholly(stopped(60000));
}

// A kill -9 of the lifeline while the system runs (an out-of-memory kill, a careless pkill
// python3): the script notices, and another lifeline stops everything the start began, its
// first line saying why; a second start meanwhile is refused, and the script ends (1), the
// lock free, only once nothing of the start runs. (Nothing of the start's output reached the
// terminal any more, a Ctrl-C then ended the script in 3 s with "what runs on is not known",
// and cvpm with every service and the helpers ran on, the lock free for a start beside them.)
TEST_F(StartMoments, AKilledLifelineIsReplacedAndStopsEverythingBeforeTheLockIsFree) {
    startScript();
    ASSERT_TRUE(awaitLine(kLastAnnouncement, 3000)) << transcript;
    pid_t lifeline = 0;
    for (const auto& [pid, name] : runningBelow(::getpid()))
        if (name == "lifeline") lifeline = pid;
    ASSERT_GT(lifeline, 0) << listed(runningBelow(::getpid()));
    ASSERT_EQ(::kill(lifeline, SIGKILL), 0);
    const std::string said = "== the start's lifeline (pid " + std::to_string(lifeline) +
                             ") was killed (signal 9): stopping what the start began";
    ASSERT_TRUE(awaitLine(said, 60)) << transcript;

    // While the stop goes on, a second start is refused and changes nothing.
    const tvtest::ProgramRun second = tvtest::runProgram({"/usr/bin/setsid", SCRIPTS_DIR "/start"});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(second.err.rfind("== a system already runs from this checkout: scripts/start (pid " +
                                   std::to_string(script->pid()), 0),
              0u)
        << second.out << second.err;

    EXPECT_EQ(awaitEnd(300), 1) << transcript;
    // Nothing of the start runs once the script has ended (the lock goes with it).
    starttest::reapOrphans(script->pid());
    std::map<pid_t, std::string> left = runningBelow(::getpid());
    EXPECT_TRUE(left.empty()) << "running when the script had ended: " << listed(left) << "\n" << transcript;
    EXPECT_TRUE(lockHolders().empty());
    EXPECT_EQ(transcript.find("what runs on is not known"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("Killed"), std::string::npos) << transcript;
    expectStoppedWholly(stopped(60000));
    // The log holds the start's lines and the stop's, every line the terminal showed, in
    // order (the lifeline was killed as the terminal showed the last announcement: between its
    // write to the terminal and its write to the log, the log lost that block).
    const std::string log = tvtest::readText(kRun + "/start.log");
    EXPECT_NE(log.find(kLastAnnouncement), std::string::npos) << log;
    EXPECT_NE(log.find(said), std::string::npos) << log;
    std::istringstream shown(transcript.substr(transcript.find("== ")));
    size_t at = 0;
    for (std::string line; std::getline(shown, line) && at != std::string::npos;) {
        at = log.find(line + "\n", at);
        EXPECT_NE(at, std::string::npos) << "not in the log as shown: " << line << "\n" << log;
        if (at != std::string::npos) at += line.size() + 1;
    }
}

// cvpm that ends by itself (SIGTERM, as an operator's kill; SIGKILL, as an out-of-memory kill)
// while the sample's study job runs: the stop names each task's stop commands left in
// qsx_stopcommands once nothing of cvpm's runs, with them, and ends non-zero, and a start at
// once runs its study job to its end (the studies were left on the host unsaid, the script
// ended 0 after the SIGTERM, and the next study job was refused: "HOM study already running
// on the ECP."; after the SIGKILL the shell's note "... Killed ( lifeline_add_process cvpm
// ..." reached the terminal).
TEST_F(StartMoments, ACvpmThatEndsByItselfLeavesNoStudyUnsaidAndTheNextStudyJobRuns) {
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(::strsignal(sig));
        startScript();
        ASSERT_TRUE(awaitLine(kLastAnnouncement, 3000)) << transcript;
        const pid_t cvpm = cvpmOfTranscript().first;
        ASSERT_GT(cvpm, 0) << transcript;
        // While the study job's HOM and PLM studies run (their stop commands stored).
        ASSERT_TRUE(tvtest::eventually([&] {
            nextLine();
            return query("SELECT count(DISTINCT task_id) FROM qsx_stopcommands") == "2";
        }, 120000)) << transcript;
        ASSERT_EQ(::kill(cvpm, sig), 0);
        const int status = awaitEnd(400);
        expectStoppedWholly(stopped(60000));
        EXPECT_NE(lineOf("== cvpm ended (status "), "") << transcript;
        EXPECT_EQ(transcript.find("Killed"), std::string::npos) << "the shell's job notice\n" << transcript;
        // The reference: the table's own rows per task, each task with rows named once with its
        // count; the script ends non-zero when any are left.
        const std::map<std::string, std::string> left = keptStopCommands();
        EXPECT_EQ(namedStopCommands(), left) << transcript;
        if (!left.empty()) {
            EXPECT_NE(status, 0) << transcript;
        }

        startScript();
        ASSERT_TRUE(awaitLine("== the sample's study job: job ", 3000)) << transcript;
        const std::string job = std::to_string(std::atoi(lineOf("== the sample's study job: job ").c_str() + 31));
        const std::string end = studyJobEnd(job, 300000);
        EXPECT_EQ(end, "4|QSX group done.") << tvtest::readText(kRun + "/zandor/rg/log/tm/cvtm-40-" + job + ".log");
        ASSERT_EQ(::kill(-script->pid(), SIGINT), 0);
        awaitEnd(400);
        expectStoppedWholly(stopped(60000));
    }
}

// A Ctrl-C while the study job's stops on its host hang or are slow (the host's stop programs
// held by a sleep once the studies run: the PLM stop, FTplmstop; the HOM stop, PFhodisp
// without -s): qsx's own end runs and is logged, no task is left at 1000 (in progress), no
// steering file that was never written stays registered, nothing of a task program runs on
// after the stop, a stop the host finished keeps no row, the stop commands left are named by
// the stop, and the stop ends within the README's bounds. (cvtm's stop let the kernel kill qsx
// at once: the PLM task's empty steering file stayed registered, qsx's remote stop ran on
// orphaned until the last sweep and its rows stayed though it finished, and the stop took
// 107 s with both stops hung.)
TEST_F(StartMoments, ACtrlCWhileTheHostsStopsHangEndsEveryStudyWithinItsBound) {
    const std::string hang = "sleep 1000\n", slow = "sleep 40\n";
    const struct Case {
        const char* what;
        std::string plmStop, homStop;  // put ahead of each program's own text
    } cases[] = {
        {"the PLM stop hangs", hang, ""},
        {"the HOM and the PLM stops hang", hang, hang},
        {"a slow HOM stop (40 s), a healthy PLM host", "", slow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startScript();
        ASSERT_TRUE(awaitLine(kLastAnnouncement, 3000)) << transcript;
        const std::string job = std::to_string(std::atoi(lineOf("== the sample's study job: job ").c_str() + 31));
        ASSERT_NE(job, "0") << transcript;
        ASSERT_TRUE(tvtest::eventually([&] {
            nextLine();
            return query("SELECT count(DISTINCT task_id) FROM qsx_stopcommands") == "2";
        }, 120000)) << transcript;
        // The host's programs held from here on (the HOM retrieval, PFhodisp -s, goes on).
        const std::string bin = hostFolder() + "/omp/bin/";
        for (const auto& [program, held] : {std::pair<std::string, std::string>{"FTplmstop", c.plmStop},
                                            {"PFhodisp", c.homStop.empty() ? "" : "case \" $* \" in *\" -s \"*) ;; *) " +
                                                                                      c.homStop.substr(0, c.homStop.size() - 1) +
                                                                                      " ;; esac\n"}}) {
            if (held.empty()) continue;
            std::string text = tvtest::readText(bin + program);
            const size_t body = text.find('\n', text.find('\n') + 1) + 1;  // after "#!" and ROOT=
            ASSERT_GT(body, 0u) << text;
            text.insert(body, held);
            ASSERT_TRUE(tvtest::writeText(bin + program + ".new", text));
            fs::permissions(bin + program + ".new", fs::status(bin + program).permissions());
            fs::rename(bin + program + ".new", bin + program);
        }
        ASSERT_EQ(::kill(-script->pid(), SIGINT), 0);
        // Within the README's bounds: the helpers' 10 s, the studies' 60 s, cvpm's 90 s and its
        // session's 70 s, the host's; none of them is spent here but the studies'.
        EXPECT_EQ(awaitEnd(300), 0) << transcript;
        expectStoppedWholly(stopped(60000));
        // This start's job log (a log of an earlier cluster's job of the same id comes before it).
        std::string log = tvtest::readText(kRun + "/zandor/rg/log/tm/cvtm-40-" + job + ".log");
        log = log.substr(std::min(log.size(), log.rfind("QSX job starting.")));
        EXPECT_EQ(transcript.find("still ran in cvpm's session"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("did not stop within"), std::string::npos) << transcript;
        // qsx's own end, after the requests or after the task manager's signal.
        EXPECT_TRUE(log.find("Processing finished - exiting") != std::string::npos ||
                    log.find("Terminating job: " + job) != std::string::npos)
            << log;
        EXPECT_EQ(query("SELECT count(*) FROM task_status s JOIN active_task a ON a.task_id = s.task_id"
                        " WHERE a.job_id = " + job + " AND s.status_code = 1000"),
                  "0")
            << log;
        // Every steering file still registered for the job was written.
        std::istringstream files(query("SELECT string_agg(filename, ' ') FROM task_filename WHERE jobid = " + job));
        for (std::string file; files >> file;) {
            std::error_code none;
            EXPECT_GT(fs::file_size(file, none), 0u) << file << " (" << none.message() << ")\n" << log;
        }
        // The rows left, each task's named with their count; none of a task whose stop the host
        // finished ("TASK N - Return stop status for ECP 1-7: 0").
        const std::map<std::string, std::string> left = keptStopCommands();
        EXPECT_EQ(namedStopCommands(), left) << transcript;
        for (const auto& [task, count] : left)
            EXPECT_EQ(log.find("TASK " + task + " - Return stop status for ECP 1-7: 0"), std::string::npos)
                << "task " << task << " keeps " << count << " rows of a stop its host finished\n" << log;
    }
}

}  // namespace
