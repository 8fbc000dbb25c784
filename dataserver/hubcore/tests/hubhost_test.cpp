// The test host as a child process, driven by an independent Python client over its data
// port: the three request forms, translation, query lists, the configuration checks,
// forwarding to listed peers only, and the orderly stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/peer.h"
#include "testing/program.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder with the host's configuration and parameter files.
struct Scratch {
    Scratch() {
        char name[] = "/tmp/hubhost.XXXXXX";
        dir = mkdtemp(name);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string write(const std::string& file, const std::string& text) const {
        const fs::path p = dir / file;
        std::ofstream(p) << text;
        return p.string();
    }
    fs::path dir;
};

// The host running on a free port with a configuration and parameter values.
struct Host {
    explicit Host(const std::string& config = "(DATASERVER)", const std::string& values = "",
                  std::vector<std::string> extra = {}, std::vector<std::string> wrapper = {}) {
        const std::string cfg = scratch.write("ds.cfg", config);
        const std::string params =
            scratch.write("params", "(CONFIGURATIONS (DEFAULT test) (CONFIGURATION test (VALUES " +
                                        values + ")))");
        errFile = (scratch.dir / "err").string();
        std::vector<std::string> args = wrapper;
        for (const char* a : {HUBCORE_HOST, "-params", params.c_str(), "-port", "0"})
            args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(cfg);
        child = std::make_unique<tvtest::Child>(args, errFile);
        const std::string line = child->readLine(20);
        const std::string mark = "hubcore_host: port ";
        EXPECT_EQ(line.rfind(mark, 0), 0u) << line << "\n" << readAll(errFile);
        if (line.rfind(mark, 0) == 0) port = line.substr(mark.size());
    }
    // The client's output lines for the steps on one connection.
    std::vector<std::string> ask(const std::vector<std::string>& steps) const {
        std::vector<std::string> args{HOST_CLIENT, port};
        args.insert(args.end(), steps.begin(), steps.end());
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < run.out.size()) {
            const size_t end = run.out.find('\n', pos);
            lines.push_back(run.out.substr(pos, end - pos));
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        EXPECT_FALSE(lines.empty() || lines.back() != "END") << run.out << run.err;
        if (!lines.empty() && lines.back() == "END") lines.pop_back();
        return lines;
    }
    std::string err() const { return readAll(errFile); }

    Scratch scratch;
    std::string errFile;
    std::unique_ptr<tvtest::Child> child;
    std::string port;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(HubcoreHost, XmlRequestsAnsweredInOneFramePlainOrCompressed) {
    Host host;
    const auto lines = host.ask({"send:<QUERY Type=\"ECHO\">x</QUERY>", "read",
                                 "sendz:<QUERY Type=\"ECHO\">x</QUERY>", "read",
                                 "send:<QUERY Type=\"nope\"/>", "read"});
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].rfind("FRAME 4 \"<RESPONSE Completed=", 0), 0u) << lines[i];
        EXPECT_TRUE(contains(lines[i], "<QUERY Type=\\\"ECHO\\\"")) << lines[i];
    }
    EXPECT_EQ(lines[2].rfind("FRAME 4 \"<RESPONSE Status=\\\"Error\\\"", 0), 0u) << lines[2];
    EXPECT_TRUE(contains(lines[2], "query type not configured on server: nope")) << lines[2];
}

TEST(HubcoreHost, FreeTextRequestBetweenPackageMarkers) {
    Host host;
    const auto lines = host.ask({"send:ECHO q1", "send:SET_VALUE A \"x \\\"y\\\" z\" b",
                                 "send:ID 7", "send:SEND_DATA", "until:8", "until:4", "until:8"});
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(contains(lines[0], "PACKAGE START")) << lines[0];
    EXPECT_EQ(lines[1].rfind("FRAME 4 ", 0), 0u) << lines[1];
    // The directive's values arrive as A, x "y" z and b.
    EXPECT_TRUE(contains(lines[1], "Name=\\\"A\\\"")) << lines[1];
    EXPECT_TRUE(contains(lines[1], "x &quot;y&quot; z b")) << lines[1];
    EXPECT_TRUE(contains(lines[1], "Name=\\\"q1\\\"")) << lines[1];
    EXPECT_TRUE(contains(lines[2], "PACKAGE END")) << lines[2];
}

TEST(HubcoreHost, BlankMessageAndBadFormsGetTheirErrors) {
    Host host;
    const auto lines = host.ask({"send:   ", "read", "send:(ECHO", "read", "send:<QUERY", "read",
                                 "send:ECHO q", "send:BOGUS", "read"});
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "FRAME 0 \"ERROR: execution failed: Client must specify query type and "
              "identifier.\"");
    EXPECT_TRUE(contains(lines[1], "message is not a valid, single, complete Hierarchical Entry."))
        << lines[1];
    EXPECT_TRUE(contains(lines[2], "XML parse error: ")) << lines[2];
    EXPECT_TRUE(
        contains(lines[3], "Only SET_VALUE and ID directives are allowed in client communication."))
        << lines[3];
}

// Past the directive bound a request gets one refusal in each form (a free-text request
// is read to its end, so its lines are not taken for requests, and its ID lines count with
// its SET_VALUE lines; the XML and parenthesised forms stop reading at the first directive
// too many), and the connection goes on with the next request.
TEST(HubcoreHost, RequestsPastTheDirectiveBoundAreRefusedAndTheConnectionGoesOn) {
    Host host("(DATASERVER)", "(DataServer (STRING MaxSetValues 2))");
    const std::string three = "<SET_VALUE Name=\"A\" Value=\"1\"/><SET_VALUE Name=\"B\" Value=\"2\"/>"
                              "<SET_VALUE Name=\"C\" Value=\"3\"/>";
    const auto lines = host.ask({"send:ECHO q1", "send:SET_VALUE A 1", "send:SET_VALUE B 2", "send:SET_VALUE C 3",
                                 "send:ID 7", "send:SET_VALUE D 4", "send:SEND_DATA", "read",
                                 "send:<QUERY Type=\"ECHO\">" + three + "</QUERY>", "read",
                                 "send:<QUERYLIST><QUERY Type=\"ECHO\"/><QUERY Type=\"ECHO\">" + three +
                                     "</QUERY></QUERYLIST>",
                                 "read",
                                 "send:(ECHO q2 (SET_VALUE A 1) (SET_VALUE B 2) (SET_VALUE C 3) (SET_VALUE D 4))", "read",
                                 "send:(QUERYLIST (ECHO q3) (ECHO q4 (SET_VALUE A 1) (SET_VALUE B 2) (SET_VALUE C 3)))",
                                 "read",
                                 "send:<QUERY Type=\"ECHO\"><SET_VALUE Name=\"A\" Value=\"1\"/>x</QUERY>", "read"});
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "FRAME 0 \"ERROR: execution failed: Too many SET_VALUE and ID lines in the request: 5 (at most 2, "
                        "DataServer.MaxSetValues)\"");
    for (int i : {1, 2}) {
        EXPECT_EQ(lines[i].rfind("FRAME 4 \"<RESPONSE Status=\\\"Error\\\"", 0), 0u) << lines[i];
        EXPECT_TRUE(contains(lines[i], "Too many SET_VALUE directives in the request: 3 (at most 2, DataServer.MaxSetValues)")) << lines[i];
    }
    // The parenthesised form, as the XML one, stops reading at the first directive too many.
    for (int i : {3, 4})
        EXPECT_EQ(lines[i], "FRAME 0 \"ERROR: execution failed: Too many SET_VALUE directives in the request: 3 (at most 2, DataServer.MaxSetValues)\"");
    EXPECT_EQ(lines[5].rfind("FRAME 4 \"<RESPONSE Completed=", 0), 0u) << lines[5];
}

TEST(HubcoreHost, TranslationIsAnsweredAndNothingRuns) {
    Host host;
    const auto lines =
        host.ask({"send:(TRANSLATE (ECHO q))", "read", "send:<QUERY Type=\"ECHO\"/>", "read"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "FRAME 4 \"<QUERY Name=\\\"q\\\" Type=\\\"ECHO\\\"/>\\n\"") << lines[0];
    // The next answer belongs to the next request: nothing else was sent for the translation.
    EXPECT_EQ(lines[1].rfind("FRAME 4 \"<RESPONSE Completed=", 0), 0u) << lines[1];
}

// A type without rules for the parenthesised or free-text form (an external program) answers
// each such request with an error, alone, translated or in a list; nothing is left unanswered.
TEST(HubcoreHost, AFormWithoutTranslationRulesIsRefused) {
    Host host("(DATASERVER (EXTERNAL.E (COMMAND \"" EXTQUERY_ECHO " --tag E\")))");
    const auto lines = host.ask({"send:(EXTERNAL.E x)", "read", "send:(TRANSLATE (EXTERNAL.E x))",
                                 "read", "send:(QUERYLIST (ECHO a) (EXTERNAL.E x))", "read",
                                 "send:EXTERNAL.E q", "send:SET_VALUE A 1", "send:SEND_DATA", "read",
                                 "send:<QUERY Type=\"ECHO\"/>", "read"});
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(contains(lines[i], "Request form not translatable: EXTERNAL.E")) << lines[i];
    EXPECT_EQ(lines[4].rfind("FRAME 4 \"<RESPONSE Completed=", 0), 0u) << lines[4];
}

TEST(HubcoreHost, QueryListAnswersInOrderWithTheFailureInItsPlace) {
    Host host;
    const auto lines = host.ask(
        {"send:<QUERYLIST><QUERY Type=\"ECHO\" N=\"1\"/><QUERY Type=\"ECHO\" N=\"2\"/>"
         "<QUERY Type=\"FAIL\" Message=\"boom\"/><QUERY Type=\"ECHO\" N=\"4\"/></QUERYLIST>",
         "read", "read", "read", "read"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(contains(lines[0], "N=\\\"1\\\"")) << lines[0];
    EXPECT_TRUE(contains(lines[1], "N=\\\"2\\\"")) << lines[1];
    EXPECT_TRUE(contains(lines[2], "Status=\\\"Error\\\"") && contains(lines[2], "boom"))
        << lines[2];
    EXPECT_TRUE(contains(lines[3], "N=\\\"4\\\"")) << lines[3];
}

// A parenthesised request carries its Format once (the answer echoes the request).
TEST(HubcoreHost, AParenthesisedRequestCarriesItsFormatOnce) {
    Host host;
    const auto lines = host.ask({"send:(ECHO a)", "until:4"});
    ASSERT_FALSE(lines.empty());
    const std::string& answer = lines.back();
    size_t formats = 0;
    for (size_t at = answer.find("Format="); at != std::string::npos; at = answer.find("Format=", at + 1)) ++formats;
    EXPECT_EQ(formats, 1u) << answer;
}

// A parenthesised query list: each item's answer between the package markers.
TEST(HubcoreHost, ParenthesisedQueryListItemsComeWithMarkers) {
    Host host;
    const auto lines = host.ask({"send:(QUERYLIST (ECHO a) (ECHO b))", "until:8", "until:4",
                                 "until:8", "until:8", "until:4", "until:8"});
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(contains(lines[0], "PACKAGE START"));
    EXPECT_TRUE(contains(lines[1], "Name=\\\"a\\\"")) << lines[1];
    EXPECT_TRUE(contains(lines[2], "PACKAGE END"));
    EXPECT_TRUE(contains(lines[4], "Name=\\\"b\\\"")) << lines[4];
}

// DataServer.QueryListThreads bounds the list workers of the whole server: with 4, two
// lists of 4 waiting items at once hold 4 worker threads (the second list runs its items
// on its own connection's thread), not 8; both are answered once the items may end.
TEST(HubcoreHost, QueryListThreadsAreBoundedForTheWholeServer) {
    Scratch files;
    const std::string gate = (files.dir / "gate").string();
    Host host("(DATASERVER)", "(SLOW (STRING File \"" + gate + "\")) (DataServer (STRING QueryListThreads 4))"
                              " (Trace (STRING QueryController 1))");
    const std::string task = "/proc/" + std::to_string(host.child->pid()) + "/task";
    auto threads = [&] { return std::distance(fs::directory_iterator(task), fs::directory_iterator()); };
    ASSERT_EQ(host.ask({"send:<QUERY Type=\"ECHO\"/>", "read"}).size(), 1u);  // lazily made parts
    const long before = threads();
    auto list = [](const char* tag) {
        std::string text = "send:<QUERYLIST>";
        for (int i = 0; i < 4; ++i) text += "<QUERY Type=\"SLOW\" N=\"" + std::string(tag) + std::to_string(i) + "\"/>";
        return text + "</QUERYLIST>";
    };
    tvtest::Child first({HOST_CLIENT, host.port, list("a"), "read", "read", "read", "read"});
    tvtest::Child second({HOST_CLIENT, host.port, list("b"), "read", "read", "read", "read"});
    auto executing = [&] {
        const std::string err = host.err();
        size_t n = 0;
        for (size_t at = err.find("SLOW executing query"); at != std::string::npos;
             at = err.find("SLOW executing query", at + 1))
            ++n;
        return n;
    };
    // Four workers and the second list's own thread each run an item.
    ASSERT_TRUE(tvtest::eventually([&] { return executing() >= 5; })) << host.err();
    // The two connections' threads and at most four workers.
    EXPECT_LE(threads() - before, 6) << threads() << " threads, " << before << " before";
    std::ofstream(gate) << "go";
    for (tvtest::Child* c : {&first, &second})
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(contains(c->readLine(60), "run ")) << c->rest();
}

TEST(HubcoreHost, QueryListLongerThanTheLimitIsRefused) {
    Host host("(DATASERVER)", "(DataServer (STRING QueryListLimit 2))");
    const auto lines =
        host.ask({"send:<QUERYLIST><QUERY Type=\"ECHO\"/><QUERY Type=\"ECHO\"/>"
                  "<QUERY Type=\"ECHO\"/></QUERYLIST>",
                  "read"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "Query list too long: more than 2 items (DataServer.QueryListLimit)")) << lines[0];
}

TEST(HubcoreHost, StoredQueryThatCannotBePreparedIsAnswered) {
    Host host("(DATASERVER (QUERIES (SLOW q1 (SET_VALUE SLOW.Millis 0))))");
    const auto lines = host.ask({"send:<QUERY Type=\"SLOW\" Id=\"q1\"/>", "read",
                                 "send:<QUERY Type=\"SLOW\" Id=\"nosuch\"/>", "read"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(contains(lines[0], "run 1")) << lines[0];
    EXPECT_TRUE(contains(lines[1], "Status=\\\"Error\\\"")) << lines[1];
}

// Eight clients asking one stored SLOW query at once: with force-rerun off one run serves
// them all (the next request is answered from the cache); by default each runs (the next
// request makes the ninth run).
TEST(HubcoreHost, OneRunServesEveryWaiterWithForceRerunOff) {
    const std::string query = "<QUERY Type=\"SLOW\" Id=\"q1\"/>";
    struct Case {
        const char* values;
        const char* answers;
        const char* next;
    } cases[] = {{"(SLOW (STRING Millis 400) (STRING QueryForceRerun NO))", "run 1", "run 1"},
                 {"(SLOW (STRING Millis 400))", nullptr, "run 9"}};
    for (const Case& c : cases) {
        Host host("(DATASERVER (QUERIES (SLOW q1)))", c.values);
        const auto lines = host.ask({"burst:8:" + query});
        ASSERT_EQ(lines.size(), 8u);
        for (const std::string& line : lines) {
            EXPECT_TRUE(contains(line, "run ")) << line;
            if (c.answers) {
                EXPECT_TRUE(contains(line, std::string(c.answers) + "<")) << line;
            }
        }
        const auto next = host.ask({"send:" + query, "read"});
        ASSERT_EQ(next.size(), 1u);
        EXPECT_TRUE(contains(next[0], std::string(c.next) + "<")) << c.values << next[0];
    }
}

// With force-rerun off, the client whose request runs the query leaves while another waits
// for the same run: the context check cancels only the leaver's wait, and the run goes on
// and answers the one still waiting.
TEST(HubcoreHost, TheRunnersDisconnectLeavesTheSharedRunToItsOtherWaiter) {
    Scratch files;
    const std::string gate = (files.dir / "gate").string();
    const std::string leave = (files.dir / "leave").string();
    Host host("(DATASERVER (QUERIES (SLOW q1)))",
              "(SLOW (STRING File \"" + gate + "\") (STRING QueryForceRerun NO))"
              " (Trace (STRING QueryController 1) (STRING DataServer 1))");
    const std::string query = "send:<QUERY Type=\"SLOW\" Id=\"q1\"/>";
    auto seen = [&](const std::string& text) { return contains(host.err(), text); };
    // The runner keeps its connection until the waiter waits on its run, then closes it
    // (leaving at once, the check could cancel the run before the waiter joined it).
    tvtest::Child runner({HOST_CLIENT, host.port, query, "waitfile:" + leave});
    ASSERT_TRUE(tvtest::eventually([&] { return seen("SLOW executing query"); })) << host.err();
    tvtest::Child waiter({HOST_CLIENT, host.port, "timeout:150", query, "read"});
    ASSERT_TRUE(tvtest::eventually([&] { return seen("Query already executing"); }, 90000)) << host.err();
    std::ofstream(leave) << "go";
    EXPECT_EQ(runner.finish(30, nullptr), 0);
    // A pass of the context check after the runner left: it finds its connection gone.
    auto passes = [&] {
        const std::string err = host.err();
        size_t n = 0;
        for (size_t at = err.find("Number of contexts"); at != std::string::npos; at = err.find("Number of contexts", at + 1)) ++n;
        return n;
    };
    const size_t before = passes();
    ASSERT_TRUE(tvtest::eventually([&] { return passes() > before; }, 90000)) << host.err();
    std::ofstream(gate) << "go";
    const std::string answer = waiter.readLine(60);
    EXPECT_TRUE(contains(answer, "run 1<")) << answer << "\n" << host.err();
    EXPECT_FALSE(contains(answer, "ERROR")) << answer;
}

// Under an open-file limit of 40 the host serves 10 connections at once: the eleventh is
// refused with the error answer and closed, and once one closes a new one is served.
TEST(HubcoreHost, TheConnectionLimitFollowsTheOpenFileLimit) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    Host host("(DATASERVER)", "(Trace (STRING DataServer 1))", {},
              {"/usr/bin/prlimit", "--nofile=40:40"});
    const std::string err = host.err();
    EXPECT_TRUE(contains(err,
                         "WARNING: could not set open file limit to 256 or more.  Consider "
                         "reconfiguring kernel if server may be heavily loaded"))
        << err;
    EXPECT_TRUE(contains(err, "simultaneous connections allowed: 10")) << err;
    tvtest::PythonPeer peer(DS_CLIENT, {host.port, "limit", "10"});
    for (int i = 0; i < 10; ++i) EXPECT_EQ(peer.readLine(20).rfind("SERVED 4 ", 0), 0u);
    const std::string refused = peer.readLine(20);
    EXPECT_TRUE(contains(refused, "Status=\\\"Error\\\"")) << refused;
    EXPECT_TRUE(contains(refused, "Connection refused - too many connections")) << refused;
    EXPECT_EQ(peer.readLine(20), "CLOSED yes");
    const std::string again = peer.readLine(20);
    EXPECT_EQ(again.rfind("AGAIN 4 \"<RESPONSE Completed=", 0), 0u) << again;
}

// ADMIN: an unknown class, the informers' data set, SETVAR refused without an
// administrator, the event connection stored on the connection.
// The host's own controllers beside the test ones: a stored SYSTEM query, a login through a
// user file, and an external program, in one configuration.
TEST(HubcoreHost, SystemUserAndExternalControllersFromTheConfiguration) {
    Scratch files;
    const std::string users = files.write("users", "(CLIENTS (CLIENT anna (Password a1) (UserType admin)))\n");
    Host host("(DATASERVER (QUERIES (SYSTEM hello (COMMAND \"echo hello\")))"
              " (CLIENTS (DIRECTORY \"" + files.dir.string() + "\") (IDFILE \"" + users + "\") (PASSWORD))"
              " (EXTERNAL.E (COMMAND \"" EXTQUERY_ECHO " --tag E\")))");
    const auto lines = host.ask({"send:<QUERY Type=\"ECHO\"/>", "read",
                                 "send:<QUERY Type=\"USER\"><LOGIN Name=\"anna\" Password=\"a1\"/></QUERY>", "read",
                                 "send:<QUERY Type=\"SYSTEM\" Id=\"hello\"/>", "read",
                                 "send:<QUERY Type=\"EXTERNAL.E\"><ASK>ARGS</ASK></QUERY>", "read"});
    ASSERT_EQ(lines.size(), 4u) << host.err();
    // Passwords are required: nothing but a login runs before it.
    EXPECT_TRUE(contains(lines[0], "Not authorized for query")) << lines[0];
    EXPECT_TRUE(contains(lines[1], "<DONE/>")) << lines[1];
    EXPECT_TRUE(contains(lines[2], "<![CDATA[hello\\n]]>")) << lines[2];
    EXPECT_TRUE(contains(lines[3], "extquery_echo --tag E -o ")) << lines[3];
}

TEST(HubcoreHost, AdminQueries) {
    Host host;
    const auto lines =
        host.ask({"send:<QUERY Type=\"ADMIN\"><CLASS Name=\"Nope\"/></QUERY>", "read",
                  "send:<QUERY Type=\"ADMIN\"/>", "read",
                  "send:<QUERY Type=\"ADMIN\"><SETVAR Name=\"Probe\" Value=\"1\"/></QUERY>", "read",
                  "send:<QUERY Type=\"ADMIN\"><SET_EVENT_CONNECTION Id=\"7\"/></QUERY>", "read"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(contains(lines[0], "No handler for request. CLASS")) << lines[0];
    EXPECT_TRUE(contains(lines[1], "DATASET")) << lines[1];
    // The server's informers in their order: the data server before its cache.
    const size_t server = lines[1].find("DataServer"), cache = lines[1].find("Cache");
    EXPECT_NE(server, std::string::npos) << lines[1];
    EXPECT_LT(server, cache) << lines[1];
    EXPECT_TRUE(contains(lines[2], "SETVAR needs an administrator")) << lines[2];
    EXPECT_FALSE(contains(host.err(), "Setting: Probe"));
    EXPECT_TRUE(contains(lines[3], "<RESPONSE Completed=")) << lines[3];
}

// An event written into the event server's pipe by another process re-runs the stored
// query of that name once; the next request with force-rerun off gets the re-run's answer
// (the re-run's text has no RESPONSE wrapper: the stored query asks no format).
// A compressed request may inflate to DataServer.MaxRequestBytes: one that inflates to
// more is refused as too large, one within it is answered.
TEST(HubcoreHost, ACompressedRequestInflatingBeyondTheLimitIsRefusedAsTooLarge) {
    Host host("(DATASERVER)", "(DataServer (STRING MaxRequestBytes 1000000))");
    const auto lines = host.ask({"sendzpad:2000000", "read", "sendzpad:500000", "read"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(contains(lines[0], "Request too large: it inflates to more than 1000000 bytes")) << lines[0].substr(0, 300);
    EXPECT_TRUE(contains(lines[1], std::string(500000, 'x'))) << lines[1].substr(0, 300);
}

// What all connections inflate at once is bounded too: eight peers each sending a request
// that inflates to 100 MB, against 32 MB for one request and 80 MB for all, are each refused
// as too large, at 32 MB or, where the others hold the budget, before. The budget is given
// back: a small compressed request afterwards is answered. The rounds repeat until one
// shows the shared budget at work (the peers overlap in time).
TEST(HubcoreHost, ConcurrentCompressedRequestsShareOneInflateBudget) {
    Host host("(DATASERVER)",
              "(DataServer (STRING MaxRequestBytes 32000000) (STRING InflateBudgetBytes 80000000))");
    const std::string perRequest =
        "Request too large: it inflates to more than 32000000 bytes (DataServer.MaxRequestBytes)";
    const std::string atOnce = "Request too large: the server is reading as much as it may at once";
    bool shared = false;
    for (int round = 0; round < 20 && !shared; ++round) {
        const auto lines = host.ask({"bombs:8:100000000", "sendzpad:500000", "read"});
        ASSERT_EQ(lines.size(), 9u) << host.err();
        for (size_t i = 0; i < 8; ++i) {
            const std::string& a = lines[i];
            ASSERT_EQ(a.rfind("ANSWER ", 0), 0u) << a.substr(0, 300);
            if (contains(a, atOnce)) {
                shared = true;
                continue;
            }
            EXPECT_TRUE(contains(a, perRequest)) << a.substr(0, 300);
        }
        EXPECT_TRUE(contains(lines[8], std::string(500000, 'x'))) << lines[8].substr(0, 300);
    }
    EXPECT_TRUE(shared) << "no round had requests inflating at the same time";
    // A setting that is not a plain byte count is not read as a smaller one: "1000 bytes"
    // leaves one request its 64 MiB, so a 2 MB request is answered.
    Host odd("(DATASERVER)", "(DataServer (STRING MaxRequestBytes \"1000 bytes\"))");
    const auto lines = odd.ask({"sendzpad:2000000", "read"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], std::string(2000000, 'x'))) << lines[0].substr(0, 300);
}

// A compressed request takes of the budget what its text takes as it inflates, not one
// request's whole limit: eight at once that inflate to 1 MiB each are all answered, round
// after round, by a server whose budget holds fewer than two requests of 64 MiB (all of it
// open to these connections, which do not log in: with a quarter kept back for logged-in
// ones, eight requests held at their peak at once came near the rest).
TEST(HubcoreHost, CompressedRequestsTakeWhatTheyInflateTo) {
    Host host("(DATASERVER)",
              "(DataServer (STRING InflateBudgetBytes 100000000) (STRING LoginReserveBytes 0))");
    for (int round = 0; round < 10; ++round) {
        const auto lines = host.ask({"bombs:8:1048576"});
        ASSERT_EQ(lines.size(), 8u) << host.err();
        for (const std::string& a : lines) {
            ASSERT_EQ(a.rfind("ANSWER ", 0), 0u) << a.substr(0, 300);
            EXPECT_FALSE(contains(a, "Request too large")) << a.substr(0, 300);
            EXPECT_TRUE(contains(a, std::string(1000, 'x'))) << a.substr(0, 300);
        }
    }
}

// Trace settings change through ADMIN for an administrator, and for anyone on a server
// whose logins need no password; a logged-in user who is no administrator is refused.
TEST(HubcoreHost, TraceSettingsChangeForAdministratorsOrWithoutPasswords) {
    const std::string change =
        "send:<QUERY Type=\"ADMIN\"><CLASS Name=\"Trace\"><DATAMEMBER Name=\"DataQuery\" Value=\"3\"/></CLASS></QUERY>";
    const std::string read = "send:<QUERY Type=\"ADMIN\"><CLASS Name=\"Trace\"/></QUERY>";
    const std::string trace = "(Trace (REAL DataQuery 0))";
    {
        Host open("(DATASERVER)", trace);
        const auto lines = open.ask({change, "read", read, "read"});
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_FALSE(contains(lines[0], "ERROR")) << lines[0];
        EXPECT_TRUE(contains(lines[1], "<![CDATA[3]]>")) << lines[1];
    }
    Scratch files;
    const std::string users = files.write(
        "ids", "(CLIENTS (CLIENT anna (Password a1) (UserType admin)) (CLIENT bob (Password b1) (UserType user)))\n");
    Host guarded("(DATASERVER (CLIENTS (DIRECTORY \"" + files.dir.string() + "\") (IDFILE \"" + users + "\") (PASSWORD)))",
                 trace);
    const auto bob = guarded.ask({"send:<QUERY Type=\"USER\"><LOGIN Name=\"bob\" Password=\"b1\"/></QUERY>", "read",
                                  change, "read", read, "read"});
    ASSERT_EQ(bob.size(), 3u);
    EXPECT_TRUE(contains(bob[1], "Not authorized to change trace settings")) << bob[1];
    EXPECT_FALSE(contains(bob[2], "<![CDATA[3]]>")) << bob[2];
    const auto anna = guarded.ask({"send:<QUERY Type=\"USER\"><LOGIN Name=\"anna\" Password=\"a1\"/></QUERY>", "read",
                                   change, "read", read, "read"});
    ASSERT_EQ(anna.size(), 3u);
    EXPECT_FALSE(contains(anna[1], "ERROR")) << anna[1];
    EXPECT_TRUE(contains(anna[2], "<![CDATA[3]]>")) << anna[2];
}

// The SYSTEM controller's informer shows its separator as configured: by default a tab,
// which a client reads back from the answer (whose own separator is a tab as well).
TEST(HubcoreHost, TheQueryInformerShowsTheDefaultSeparatorAsATab) {
    Host host;
    const auto lines = host.ask({"rows:<QUERY Type=\"ADMIN\"><CLASS Name=\"SYSTEM\"><DATAMEMBER Name=\"QueryName\"/>"
                                 "<DATAMEMBER Name=\"QueryDataSeparator\"/><DATAMEMBER Name=\"QuerySubstParams\"/>"
                                 "</CLASS></QUERY>"});
    ASSERT_EQ(lines.size(), 1u) << host.err();
    EXPECT_EQ(lines[0], "ROW SYSTEM [\"SYSTEM\", \"\\t\", \"YES\"]");
}

TEST(HubcoreHost, AnEventReRunsItsStoredQuery) {
    Scratch pipes;
    const std::string in = (pipes.dir / "in.pipe").string();
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    Host host("(DATASERVER (QUERIES (SLOW q1 (ID q1))) (EVENTS (INPUTS (PIPE " + in + "))))",
              "(Events (REAL timeout 1)) (SLOW (STRING QueryForceRerun NO) (STRING Millis 10))");
    const std::string query = "<QUERY Type=\"SLOW\" Id=\"q1\"/>";
    auto first = host.ask({"send:" + query, "read"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(contains(first[0], "run 1<")) << first[0];
    const tvtest::ProgramRun writer =
        tvtest::runProgram({"/bin/sh", "-c", "printf 'q1\\n' > \"$0\"", in});
    ASSERT_EQ(writer.status, 0) << writer.err;
    std::string last;
    EXPECT_TRUE(tvtest::eventually(
        [&] {
            const auto again = host.ask({"send:" + query, "read"});
            last = again.empty() ? "" : again[0];
            return contains(last, "run 2");
        },
        15000))
        << last << "\n"
        << host.err();
    usleep(1500000);
    const auto later = host.ask({"send:" + query, "read"});
    ASSERT_EQ(later.size(), 1u);
    // Once: no third run.
    EXPECT_TRUE(contains(later[0], "run 2")) << later[0];
}

// A host started with -orphan whose parent ends is inherited by this process (a
// sub-reaper, named by CV_ZONE_INIT_PID): it stops with "DS process inherited by init..."
// and exits 0.
TEST(HubcoreHost, AnOrphanedHostStops) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Scratch scratch;
    const std::string cfg = scratch.write("ds.cfg", "(DATASERVER)");
    const std::string err = (scratch.dir / "err").string();
    tvtest::EnvVar zone("CV_ZONE_INIT_PID", std::to_string(getpid()));
    const tvtest::ProgramRun starter = tvtest::runProgram(
        {"/bin/sh", "-c", "\"$0\" -orphan \"$1\" > /dev/null 2> \"$2\" & echo $!", HUBCORE_HOST,
         cfg, err});
    ASSERT_EQ(starter.status, 0);
    const pid_t host = static_cast<pid_t>(std::stol(starter.out));
    int status = -1;
    const bool ended = tvtest::eventually([&] { return ::waitpid(host, &status, WNOHANG) == host; },
                                          tvtest::kBoundMillis);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!ended) {
        ::kill(host, SIGKILL);
        ::waitpid(host, &status, 0);
    }
    ASSERT_TRUE(ended) << readAll(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readAll(err);
    EXPECT_TRUE(contains(readAll(err), "DS process inherited by init...")) << readAll(err);
}

TEST(HubcoreHost, ConfigurationFaultsEndTheHostWithExitTwo) {
    struct Case {
        const char* config;
        const char* message;
        const char* stderrPart;
    } cases[] = {
        {"(DATASERVER (QUERIES (BOGUS x)))", "ERROR: DataServer config file invalid",
         "ERROR: Syntax error in DataServer file:"},
        {"(DATASERVER (QUERYFILE))", "ERROR: Failed to process pre-defined queries", ""},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const tvtest::ProgramRun run =
            tvtest::runProgram({HUBCORE_HOST, scratch.write("ds.cfg", c.config)});
        EXPECT_EQ(run.status, 2) << c.config << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(contains(run.err, c.stderrPart)) << run.err;
    }
}

TEST(HubcoreHost, SigtermTellsAnIdleClientAndExitsZero) {
    Host host;
    // An answered echo shows that the host has taken the connection; then the client waits.
    std::vector<std::string> args{HOST_CLIENT, host.port, "send:<QUERY Type=\"ECHO\">x</QUERY>", "read", "read",
                                  "eof"};
    tvtest::Child client(args);
    const std::string echo = client.readLine(30);
    ASSERT_TRUE(contains(echo, "ECHO")) << echo;
    kill(host.child->pid(), SIGTERM);
    const std::string line = client.readLine(30);
    EXPECT_TRUE(contains(line, "Dataserver Shutdown")) << line;
    std::string out;
    EXPECT_EQ(host.child->finish(30, &out), 0) << host.err();
}

// One SIGTERM stops the host within a few seconds whatever its clients do: one trickling
// a frame, one that stops reading a large answer, one whose command sleeps (the command
// is ended with it) and one whose request went to a peer that never answers.
TEST(HubcoreHost, OneSigtermStopsTheHostWhateverItsClientsDo) {
    Scratch files;
    const std::string pidFile = (files.dir / "pid").string();
    // The silent peer is started for its case: it waits a limited time for the host.
    std::unique_ptr<tvtest::PythonPeer> silent;
    auto peer = [&] {
        silent = std::make_unique<tvtest::PythonPeer>(FAKE_DATASERVER, std::vector<std::string>{"forward", "silent"});
        return silent->awaitPort();
    };
    struct Case {
        const char* name;
        std::string config, values, step, ready;
    };
    const std::vector<Case> cases = {
        {"trickle", "(DATASERVER)", "", "trickle:<QUERY Type=\"ECHO\" N=\"" + std::string(64, 'n') + "\"/>",
         "TRICKLING"},
        {"stall", "(DATASERVER)", "", "stall:16000000", "STALLED"},
        {"command", "(DATASERVER (QUERIES (SYSTEM nap (COMMAND \"echo $$ > " + pidFile + "; exec sleep 30\"))))", "",
         "send:<QUERY Type=\"SYSTEM\" Id=\"nap\"/>", ""},
        {"forward", "(DATASERVER)", "(DataServer (STRING RemotePeers \"127.0.0.1:{peer}\") (STRING RemoteUser relay))",
         "send:<QUERY Type=\"ECHO\" RemoteHost=\"127.0.0.1\" RemotePort=\"{peer}\"/>", ""},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (c.step.find("{peer}") != std::string::npos) {
            const std::string port = peer();
            for (std::string* text : {&c.values, &c.step})
                if (const size_t at = text->find("{peer}"); at != std::string::npos) text->replace(at, 6, port);
        }
        Host host(c.config, c.values);
        tvtest::Child client({HOST_CLIENT, host.port, c.step, "read"});
        pid_t command = -1;
        if (!c.ready.empty()) {
            ASSERT_EQ(client.readLine(60), c.ready) << client.rest();
        } else if (std::string(c.name) == "command") {
            ASSERT_TRUE(tvtest::eventually([&] { return (command = std::atoi(readAll(pidFile).c_str())) > 0; }));
        } else {
            const std::string line = silent->readLine(60);  // the log-in reached the peer
            ASSERT_EQ(line.rfind("RECV", 0), 0u) << line;
        }
        kill(host.child->pid(), SIGTERM);
        std::string out;
        EXPECT_EQ(host.child->finish(15, &out), 0) << host.err();
        if (command > 0) {
            EXPECT_TRUE(tvtest::eventually([&] { return kill(command, 0) != 0; }, 10000));
        }
    }
}

TEST(HubcoreHost, ForwardingOnlyToListedPeers) {
    tvtest::PythonPeer peer(FAKE_DATASERVER, {"forward", "error"});
    const std::string peerPort = peer.awaitPort();
    Host host("(DATASERVER)", "(DataServer (STRING RemotePeers \"127.0.0.1:" + peerPort +
                                  "\") (STRING RemoteUser relay))");
    const auto lines = host.ask(
        {"send:<QUERY Type=\"ECHO\" RemoteHost=\"127.0.0.2\" RemotePort=\"" + peerPort + "\"/>",
         "read",
         "send:<QUERY Type=\"ECHO\" RemoteHost=\"127.0.0.1\" RemotePort=\"" + peerPort +
             "\" RemotePassword=\"pw\" RemoteTimeout=\"-1\" Keep=\"k\"/>",
         "read"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(contains(lines[0], "Forwarding to 127.0.0.2:" + peerPort + " is not allowed"))
        << lines[0];
    EXPECT_TRUE(contains(lines[1], "boom")) << lines[1];
    std::string seen;
    peer.finish(10, &seen);
    // The login with the server's own user, then the request without the five attributes.
    EXPECT_TRUE(contains(seen, "relay")) << seen;
    EXPECT_TRUE(contains(seen, "Keep=")) << seen;
    EXPECT_FALSE(contains(seen, "Remote")) << seen;
    EXPECT_FALSE(contains(seen, "pw\\\"")) << seen;
}

}  // namespace

namespace {

int entriesIn(const std::string& folder) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

}  // namespace

// 64 clients with 50 requests each beside clients that stall in half a frame, announce
// 2 GiB, leave in the middle of a 50 MB answer or say nothing: every answer is exact, and
// the host's descriptors and threads are back once they are all gone.
TEST(HubcoreHost, ServesUnderLoadAndTroubleAndReturnsItsResources) {
    Host host;
    const std::string proc = "/proc/" + std::to_string(host.child->pid());
    // One request first, so that the lazily made parts exist before the count.
    ASSERT_EQ(host.ask({"send:<QUERY Type=\"ECHO\"/>", "read"}).size(), 1u);
    ASSERT_TRUE(tvtest::eventually([&] { return entriesIn(proc + "/task") > 0; }, 1000));
    usleep(1500000);
    const int fds = entriesIn(proc + "/fd"), tasks = entriesIn(proc + "/task");
    const std::string release = (host.scratch.dir / "release").string();
    tvtest::PythonPeer load(LOAD_CLIENT, {host.port, "load", release});
    const std::string verdict = load.readLine(240);
    EXPECT_EQ(verdict, "LOAD OK") << load.rest();
    EXPECT_EQ(load.readLine(20), "HELD");
    // Still answering while the troublemakers hold their connections.
    const auto lines = host.ask({"send:<QUERY Type=\"ECHO\" N=\"after\"/>", "read"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "N=\\\"after\\\"")) << lines[0];
    std::ofstream(release) << "x";
    EXPECT_EQ(load.readLine(20), "RELEASED");
    EXPECT_TRUE(tvtest::eventually(
        [&] { return entriesIn(proc + "/fd") <= fds && entriesIn(proc + "/task") <= tasks; },
        40000))
        << entriesIn(proc + "/fd") << " descriptors (" << fds << " before), "
        << entriesIn(proc + "/task") << " threads (" << tasks << " before)";
}

// SIGTERM under load: each client gets its answer or "Dataserver Shutdown", and the host
// exits 0.
TEST(HubcoreHost, SigtermUnderLoadAnswersEveryClientAndExitsZero) {
    Host host;
    tvtest::PythonPeer load(LOAD_CLIENT, {host.port, "sigterm"});
    ASSERT_EQ(load.readLine(60), "READY") << load.rest();
    usleep(300000);
    kill(host.child->pid(), SIGTERM);
    std::string out;
    EXPECT_EQ(host.child->finish(30, &out), 0) << host.err();
    EXPECT_EQ(load.readLine(30), "STOP OK") << load.rest();
}
