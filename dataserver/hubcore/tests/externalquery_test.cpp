// EXTERNAL queries over a real data server on loopback, asked by the independent Python
// client; the programs are extquery_echo and an independent Python program. The pool
// hands a process to one query at a time, inside the concurrency limit; answers come as
// the program wrote them; failures reach the client clearly; idle processes are ended.
#include "hubcore/externalquery.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlio.h"
#include "hubcore/dscontext.h"
#include "hubcore/processcontrol.h"
#include "hubcore/systemquery.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "served.h"
#include "sysutil/formfile.h"
#include "sysutil/timers.h"
#include "templstore/querystore.h"
#include "testing/program.h"
#include "testing/scratch.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The host makes the process control first; its reaper collects the stopped children.
class Control : public ::testing::Environment {
  public:
    void SetUp() override { ProcessControl::getInstance(); }
    void TearDown() override { ProcessControl::releaseInstance(); }
};
::testing::Environment* const control = ::testing::AddGlobalTestEnvironment(new Control);

// This process's children named `comm`, with their state letter.
std::vector<std::pair<int, char>> children(const std::string& comm) {
    std::vector<std::pair<int, char>> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* d = ::readdir(dir)) {
        const int pid = std::atoi(d->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == comm) out.emplace_back(pid, state);
    }
    ::closedir(dir);
    return out;
}

bool alive(int pid) {
    for (auto& c : children("extquery_echo"))
        if (c.first == pid) return c.second != 'Z';
    return false;
}

bool listed(int pid) {
    for (auto& c : children("extquery_echo"))
        if (c.first == pid) return true;
    return false;
}

std::string entries() {
    const std::string echo = EXTQUERY_ECHO;
    return "(DATASERVER"
           " (EXTERNAL.E (COMMAND \"" + echo + " --tag A\"))"
           " (EXTERNAL.A (COMMAND \"" + echo + "\"))"
           " (EXTERNAL.B (COMMAND \"" + echo + "\"))"
           " (EXTERNAL.C (COMMAND \"" + echo + " --tag C\"))"
           " (EXTERNAL.K (COMMAND \"" + echo + " --tag K\"))"
           " (EXTERNAL.PY (COMMAND \"" + std::string(tvtest::python3()) + " " + EXTQUERY_PEER + " --tag PY\"))"
           " (EXTERNAL.MISSING (COMMAND \"/nonexistent/extprogram\"))"
           " (EXTERNAL.NONE)"
           " (QUERIES))";
}

// The data server's configuration entry, made before the server.
struct ServerEntry {
    ServerEntry() { configEntry.readFromString(entries().c_str()); }
    FormFileEntry configEntry;
};

struct ExternalServed : ServerEntry, hubtest::ServedHub {
    ExternalServed()
        : ServedHub("(EXTERNAL.C (STRING Concurrency 4))", [this](QueryControllerManager& m) {
              addSystemController(m);
              EXPECT_EQ(addExternalControllers(m, configEntry), 8);
          }) {}

    ExternalQueryController& controller(const char* type) {
        QueryControllerManager& m = QueryControllerManager::getInstance();
        CvXMLElement request(nullptr, "QUERY");
        request.setAttribute("Type", type, 1);
        DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
        return dynamic_cast<ExternalQueryController&>(*m.controllerForQuery(request, context));
    }
    std::string one(const char* type, const std::string& text, const std::string& extra = "") {
        auto a = ask({request(type, text, extra)});
        return a.empty() ? std::string() : flat(a[0]);
    }
    // The text without its line ends and indentation (the message writer indents).
    static std::string flat(const std::string& text) {
        return std::regex_replace(text, std::regex("\n *"), "");
    }
    static std::string request(const char* type, const std::string& text, const std::string& extra = "") {
        return std::string("<QUERY Type=\"") + type + "\">" + extra + text + "</QUERY>";
    }
};

int pidIn(const std::string& answer) {
    std::smatch m;
    if (!std::regex_search(answer, m, std::regex("<RESPONSE>\\s*([0-9]+)\\s*</RESPONSE>"))) return -1;
    return std::stoi(m[1]);
}

bool isError(const std::string& answer) {
    return answer.find("Status=\"Error\"") != std::string::npos;
}

void purge(ExternalProcessManager& pool) {
    IntervalTimer timer(1000.0, 0, nullptr, 0);
    pool.expired(timer);
}

}  // namespace

TEST(ExternalQuery, TheProgramsAnswerComesUnchangedAndUncached) {
    ExternalServed s;
    const std::string args = s.one("EXTERNAL.E", "ARGS");
    EXPECT_TRUE(std::regex_search(args, std::regex(std::string("^<RESPONSE>") + EXTQUERY_ECHO +
                                                   " --tag A -o [0-9]+ -i [0-9]+</RESPONSE>")))
        << args;
    EXPECT_EQ(args.find("Completed="), std::string::npos) << args;
    EXPECT_EQ(args.find("CDATA"), std::string::npos) << args;
    // The same request twice runs twice, on the same process.
    const auto counts = s.ask({ExternalServed::request("EXTERNAL.E", "COUNT"),
                               ExternalServed::request("EXTERNAL.E", "COUNT")});
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_NE(counts[0], counts[1]);
    EXPECT_EQ(s.one("EXTERNAL.E", "FDS"), "<RESPONSE>0 1 2 3 4</RESPONSE>");
    // The configuration keeps a value it sets; the defaults are made when absent.
    EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("EXTERNAL.E.QueryNoCache"), "YES");
    EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("EXTERNAL.E.CDATAWrap"), "NO");
}

TEST(ExternalQuery, AConfiguredCachingSettingIsKept) {
    hubtest::CurrentParameters p("(EXTERNAL.N (STRING QueryNoCache NO))");
    FormFileEntry entry;
    entry.readFromString("(EXTERNAL.N (COMMAND \"/bin/true\"))");
    ExternalQueryController c(entry);
    c.initializeConfig();
    EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("EXTERNAL.N.QueryNoCache"), "NO");
    EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("EXTERNAL.N.CDATAWrap"), "NO");
    EXPECT_EQ(c.definition().command, "/bin/true");
}

TEST(ExternalQuery, ConcurrentQueriesRunOnTwoProcessesThatLaterQueriesReuseAndThePurgeEnds) {
    ExternalServed s;
    const auto both = s.askAtOnce(2, ExternalServed::request("EXTERNAL.E", "SLOW PID"));
    ASSERT_EQ(both.size(), 2u);
    std::set<int> pids{pidIn(both[0]), pidIn(both[1])};
    EXPECT_EQ(pids.size(), 2u) << both[0] << both[1];
    for (int i = 0; i < 3; ++i) {
        const int pid = pidIn(s.one("EXTERNAL.E", "PID"));
        EXPECT_EQ(pids.count(pid), 1u) << pid;
    }
    ExternalProcessManager& pool = *s.controller("EXTERNAL.E").getExternalProcessManager();
    purge(pool);  // idle now
    for (int pid : pids) EXPECT_TRUE(alive(pid)) << pid;
    EXPECT_EQ(pool.idleCount(), 2u);
    purge(pool);  // ended
    EXPECT_EQ(pool.idleCount(), 0u);
    EXPECT_EQ(pool.activeCount(), 0u);
    for (int i = 0; i < 100 && (listed(*pids.begin()) && alive(*pids.begin())); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    ProcessControl::getInstance().childReap();
    for (int pid : pids) EXPECT_FALSE(listed(pid)) << pid;  // neither running nor a zombie
}

TEST(ExternalQuery, ATimedOutQueryFailsAndTheNextGetsItsOwnAnswer) {
    ExternalServed s;
    const int before = pidIn(s.one("EXTERNAL.E", "PID"));
    const auto start = Clock::now();
    const auto answers = s.ask({ExternalServed::request("EXTERNAL.E", "SLOW",
                                                        "<SET_VALUE Name=\"EXTERNAL.E.QueryTimeout\" Value=\"1\"/>"),
                                ExternalServed::request("EXTERNAL.E", "COUNT")});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(isError(answers[0])) << answers[0];
    EXPECT_NE(answers[0].find("External program gave no answer: " + std::string(EXTQUERY_ECHO) + " --tag A"),
              std::string::npos)
        << answers[0];
    EXPECT_LT(Clock::now() - start, 2900ms);  // the second answer did not wait for the late one
    EXPECT_EQ(ExternalServed::flat(answers[1]), "<RESPONSE>1</RESPONSE>");  // a new process, its own answer
    EXPECT_NE(pidIn(s.one("EXTERNAL.E", "PID")), before);
}

TEST(ExternalQuery, ErrorsAndEndsOfTheProgramReachTheClientClearly) {
    ExternalServed s;
    const std::string no = s.one("EXTERNAL.E", "FAIL");
    EXPECT_TRUE(isError(no)) << no;
    EXPECT_NE(no.find("Message=\"no\""), std::string::npos) << no;
    const int before = pidIn(s.one("EXTERNAL.E", "PID"));
    const std::string bye = s.one("EXTERNAL.E", "BYE");
    EXPECT_TRUE(isError(bye)) << bye;
    const int after = pidIn(s.one("EXTERNAL.E", "PID"));
    EXPECT_GT(after, 0);
    EXPECT_NE(after, before);
    for (int i = 0; i < 2; ++i) {
        const std::string missing = s.one("EXTERNAL.MISSING", "x");
        EXPECT_TRUE(isError(missing)) << missing;
        EXPECT_NE(missing.find("Couldn&apos;t execute: /nonexistent/extprogram"), std::string::npos) << missing;
        const std::string none = s.one("EXTERNAL.NONE", "x");
        EXPECT_TRUE(isError(none)) << none;
        EXPECT_NE(none.find("Command of Null Length specified"), std::string::npos) << none;
    }
}

TEST(ExternalQuery, TwoTypesWithOneCommandKeepSeparateProcesses) {
    ExternalServed s;
    const int a = pidIn(s.one("EXTERNAL.A", "PID"));
    const int b = pidIn(s.one("EXTERNAL.B", "PID"));
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(pidIn(s.one("EXTERNAL.A", "PID")), a);
    EXPECT_EQ(pidIn(s.one("EXTERNAL.B", "PID")), b);
}

TEST(ExternalQuery, AnIndependentProgramAnswersTheSameWay) {
    ExternalServed s;
    const std::string echoed = s.one("EXTERNAL.PY", "hello");
    EXPECT_EQ(echoed.rfind("<RESPONSE>", 0), 0u) << echoed;
    EXPECT_NE(echoed.find("hello"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("Completed="), std::string::npos) << echoed;
    const int pid = pidIn(s.one("EXTERNAL.PY", "PID"));
    EXPECT_EQ(pidIn(s.one("EXTERNAL.PY", "PID")), pid);
    const std::string no = s.one("EXTERNAL.PY", "FAIL");
    EXPECT_NE(no.find("Message=\"no\""), std::string::npos) << no;
}

TEST(ExternalQuery, TheConcurrencyLimitBoundsTheChildrenAlive) {
    ExternalServed s;
    std::atomic<bool> stop{false};
    std::atomic<size_t> most{0};
    std::thread watch([&] {
        while (!stop) {
            size_t n = 0;
            for (auto& c : children("extquery_echo")) n += c.second != 'Z';
            most = std::max(most.load(), n);
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto answers = s.askAtOnce(16, ExternalServed::request("EXTERNAL.C", "SLOW PID"), 120);
    stop = true;
    watch.join();
    ASSERT_EQ(answers.size(), 16u);
    for (const std::string& a : answers) EXPECT_GT(pidIn(a), 0) << a;
    EXPECT_LE(most.load(), 4u);
    EXPECT_GE(most.load(), 1u);
}

TEST(ExternalQuery, AChildKilledInTheMiddleFailsItsQueryAndLeavesNoZombie) {
    tvtest::ScratchDir dir;
    const std::string mark = dir.file("slow");
    tvtest::EnvVar slowMark("EXTQUERY_ECHO_SLOW_MARK", mark);
    ExternalServed s;
    const int first = pidIn(s.one("EXTERNAL.K", "PID"));
    ASSERT_GT(first, 0);
    // Killed once it has the request, whatever the machine's load.
    std::thread killer([&] {
        EXPECT_TRUE(tvtest::eventually([&] { return ::access(mark.c_str(), F_OK) == 0; }, 60000));
        ::kill(first, SIGKILL);
    });
    const std::string killed = s.one("EXTERNAL.K", "SLOW PID");
    killer.join();
    EXPECT_TRUE(isError(killed)) << killed;
    EXPECT_NE(killed.find("External program gave no answer"), std::string::npos) << killed;
    const int next = pidIn(s.one("EXTERNAL.K", "PID"));
    EXPECT_GT(next, 0);
    EXPECT_NE(next, first);
    ProcessControl::getInstance().childReap();
    EXPECT_FALSE(listed(first));
}

TEST(ExternalQuery, MakingAQueryStartsNoProgram) {
    ExternalServed s;
    ExternalQueryController& c = s.controller("EXTERNAL.A");
    const size_t before = children("extquery_echo").size();
    std::unique_ptr<CvXMLElement> request(
        CvXMLio::elementFromString(RWEString(ExternalServed::request("EXTERNAL.A", "PID")), nullptr));
    ASSERT_TRUE(request);
    std::unique_ptr<DataQuery> q(c.makeQuery(*request));
    ASSERT_TRUE(q);
    EXPECT_EQ(c.readElement(*request), 1);
    std::unique_ptr<DataQuery> copy(q->copy());
    EXPECT_EQ(children("extquery_echo").size(), before);
    EXPECT_EQ(c.getExternalProcessManager()->activeCount(), 0u);
}

TEST(ExternalQuery, HangingCommandsAndProgramsAreStoppedWhileOthersAreServed) {
    std::unique_ptr<CvXMLElement> hang(
        CvXMLio::elementFromString(R"(<QUERY Type="SYSTEM" Id="ext.hang">sleep 30</QUERY>)", nullptr));
    if (!QueryStore::getInstance().storedTemplateExists("ext.hang")) {
        ASSERT_EQ(QueryStore::getInstance().setPredefinedQuery(*hang), 1);
    }
    ExternalServed s;
    const auto start = Clock::now();
    std::string command, program;
    std::thread a([&] {
        command = s.ask({R"(<QUERY Type="SYSTEM" Id="ext.hang"><SET_VALUE Name="SYSTEM.QueryTimeout" Value="1"/></QUERY>)"})[0];
    });
    std::thread b([&] {
        program = s.one("EXTERNAL.E", "SLOW", "<SET_VALUE Name=\"EXTERNAL.E.QueryTimeout\" Value=\"1\"/>");
    });
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(s.one("EXTERNAL.A", "COUNT"), "<RESPONSE>" + std::to_string(i) + "</RESPONSE>");
    a.join();
    b.join();
    EXPECT_LT(Clock::now() - start, 20s);  // neither waited for its 30 s or 3 s
    EXPECT_NE(command.find("Query Timed out (no response for 1 seconds)"), std::string::npos) << command;
    EXPECT_NE(program.find("External program gave no answer"), std::string::npos) << program;
}
