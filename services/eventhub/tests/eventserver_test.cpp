// The event server: in process (its order of reading, starting and stopping, the informer
// hook) and as a process (eventhub_host) with real inputs, an independent Python client,
// a reader in the pipe directory, a chained second host, signals and a bad configuration.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventhub/eventserver.h"
#include "eventhub/eventserverhooks.h"
#include "kitext/logbounds.h"
#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"
#include "sysutil/timer.h"
#include "testing/capture.h"
#include "testing/framecases.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

// The tests' own informer: the event server only keeps and hands out what the factory made.
class EventServerInformer {
  public:
    explicit EventServerInformer(const RWEString& name) : _name(name.data()) {}
    const std::string& name() const { return _name; }

  private:
    std::string _name;
};

namespace {

using Clock = std::chrono::steady_clock;

std::string sourceFile(const std::string& name) {
    const char* root = std::getenv("TELVORA_SOURCE_DIR");
    return std::string(root ? root : ".") + "/services/eventhub/tests/" + name;
}

// A loopback port that is free now, outside the range of outgoing connections' ports.
std::string freePort() { return std::to_string(tvtest::freeTcpPort()); }

std::string connectRequest() {
    return "<CONNECT Hostname=\"h\" ProcessId=\"1\" Port=\"svc\" IdFilter=\"N\" Filter=\"\"/>";
}

// The client's lines up to one containing `marker` (included); stops early at "DONE".
std::vector<std::string> linesUntil(tvtest::Child& c, const std::string& marker, int seconds = 20) {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = c.readLine(seconds);
        if (line.empty()) return lines;
        lines.push_back(line);
        if (line.find(marker) != std::string::npos || line == "DONE") return lines;
    }
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One host's files and process.
class Host {
  public:
    Host(tvtest::ScratchDir& scratch, const std::string& name, const std::string& values, const std::string& events,
         const std::vector<std::string>& options = {}) {
        const std::string params = scratch.write(
            name + ".params", "(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES " + values + ")))\n");
        const std::string config = scratch.write(name + ".cfg", "(DATASERVER (OTHER x) (EVENTS " + events + "))\n");
        std::vector<std::string> args{EVENTHUB_HOST, "-params", params};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(config);
        child = std::make_unique<tvtest::Child>(args);
    }

    // Reads until `marker`; keeps all that was read.
    bool await(const std::string& marker, int seconds = 20) {
        // An empty line reads like no line: go on until the time is up.
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            std::string line = child->readLine(1);
            if (line.empty()) continue;
            output.append(line).append("\n");
            if (line.find(marker) != std::string::npos) return true;
        }
        return false;
    }
    // The rest of the output and the exit status, waiting at most `seconds`.
    int finish(int seconds) {
        std::string rest;
        const int status = child->finish(seconds, &rest);
        output += rest;
        return status;
    }

    std::unique_ptr<tvtest::Child> child;
    std::string output;
};

void writeInto(const std::string& path, const std::string& text) {
    const auto run = tvtest::runProgram({"/bin/sh", "-c", "printf '%s' \"$1\" >>\"$0\"", path, text});
    ASSERT_EQ(run.status, 0) << run.err;
}

// Reads a host's output on a thread of its own while the test waits on others: a host
// that writes many lines must not stall on a full pipe. At its end the text read joins
// the host's output.
class OutputDrain {
  public:
    explicit OutputDrain(Host& host) : _host(host), _thread([this] { drain(); }) {}
    ~OutputDrain() {
        _stop = true;
        _thread.join();
        _host.output += _text;
    }
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;

    // Whether `marker` has come within `seconds`.
    bool await(const std::string& marker, int seconds = 20) {
        return tvtest::eventually([&] { return text().find(marker) != std::string::npos; }, seconds * 1000);
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(_lock);
        return _text;
    }

  private:
    void drain() {
        while (!_stop) {
            const std::string line = _host.child->readLine(1);
            if (line.empty()) continue;
            std::lock_guard<std::mutex> lock(_lock);
            _text.append(line).append("\n");
        }
    }

    Host& _host;
    std::mutex _lock;
    std::string _text;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The connections to the loopback port `port` that have input the server has not read
// (accepted or still waiting to be), from the kernel's table; with `unsent`, those that hold
// at least that many bytes the server wrote and its client has not taken.
int connectionsWithInput(int port, unsigned long unsent = 0) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues;
        row >> slot >> local >> remote >> state >> queues;
        const size_t colon = local.find(':'), split = queues.find(':');
        if (colon == std::string::npos || split == std::string::npos || state != "01") continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        if (unsent ? std::stoul(queues.substr(0, split), nullptr, 16) >= unsent
                   : std::stoul(queues.substr(split + 1), nullptr, 16) > 0)
            ++n;
    }
    return n;
}

// A host started with the parameter values and an output service on a port that was
// free, on another one when that was taken meanwhile (by another program's connection);
// null, with a failure added, when it does not start.
std::unique_ptr<Host> serviceHost(tvtest::ScratchDir& scratch, const std::string& values, std::string& port) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = freePort();
        std::string name = "a";
        name += std::to_string(attempt);
        auto host = std::make_unique<Host>(scratch, name, values, "(OUTPUTS (SERVICE " + port + "))");
        if (host->await("eventhub_host: started")) return host;
        host->finish(20);
        if (host->output.find("Address already in use") == std::string::npos) {
            ADD_FAILURE() << host->output;
            return nullptr;
        }
    }
    ADD_FAILURE() << "no free port";
    return nullptr;
}

// What connecttries.py reported: its lines, and the seconds each try that got in took.
struct Tries {
    std::vector<std::string> lines;
    std::vector<double> in;  // in the order reported
    int ok() const { return static_cast<int>(in.size()); }
    double slowest() const { return in.empty() ? 0 : *std::max_element(in.begin(), in.end()); }
    // The tries that got in within `seconds`.
    int within(double seconds) const {
        return static_cast<int>(std::count_if(in.begin(), in.end(), [&](double t) { return t <= seconds; }));
    }
};

// Runs connecttries.py against the port (its arguments after the port) to its end.
Tries connectTries(const std::string& port, const std::vector<std::string>& args) {
    std::vector<std::string> all{port};
    all.insert(all.end(), args.begin(), args.end());
    tvtest::PythonPeer client(sourceFile("connecttries.py"), all);
    Tries tries;
    for (std::string line = client.readLine(120); !line.empty(); line = client.readLine(120)) {
        tries.lines.push_back(line);
        if (line.rfind("DONE", 0) == 0) break;
        if (line.rfind("TRY ", 0) == 0 && line.find(" OK ") != std::string::npos)
            tries.in.push_back(std::stod(line.substr(line.rfind(' ') + 1)));
    }
    return tries;
}

// What the refusals of one peer put into a host's log: the bytes of their lines (from
// "Refused", as the bound counts them) and of the notices that tell those suppressed, and
// the number of notices.
struct RefusalLog {
    size_t bytes = 0;
    size_t notices = 0;
};

std::map<std::string, RefusalLog> refusalLog(const std::string& output) {
    std::map<std::string, RefusalLog> peers;
    // The peer named between `before` and `after` in the line, empty when not.
    const auto between = [](const std::string& line, const std::string& before, const std::string& after) {
        const size_t from = line.find(before);
        const size_t to = from == std::string::npos ? from : line.find(after, from + before.size());
        return to == std::string::npos ? std::string() : line.substr(from + before.size(), to - from - before.size());
    };
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t refused = line.find("Refused event client connection");
        const size_t notice = line.find(" suppressed (connections of ");
        if (refused != std::string::npos) {
            std::string peer = between(line, " connections of ", " wait for");
            if (peer.empty()) peer = between(line, " holds more than ", " may give way");
            peers[peer].bytes += line.size() - refused;
        } else if (notice != std::string::npos) {
            RefusalLog& log = peers[between(line, " suppressed (connections of ", ")")];
            log.bytes += line.size() - line.rfind('|', notice) - 1;
            ++log.notices;
        }
    }
    return peers;
}

// Each peer's refusals reached the log within its bound, the notices counted: 16 KB at
// once, 4 KB a second; one notice for each quiet spell (the burst regained, about 4 s).
void expectRefusalsWithinBound(const std::string& output, long long millis) {
    const size_t seconds = static_cast<size_t>(millis / 1000 + 1);
    for (const auto& [peer, log] : refusalLog(output)) {
        std::cout << "refusals of " << peer << " logged: " << log.bytes << " bytes with " << log.notices
                  << " notices in " << millis << " ms" << std::endl;
        EXPECT_LE(log.bytes, 16384 + 4096 * seconds) << peer;
        EXPECT_LE(log.notices, seconds / 4 + 1) << peer;
    }
}

bool sanitizerQuiet(const std::string& output) {
    return output.find("AddressSanitizer") == std::string::npos && output.find("LeakSanitizer") == std::string::npos &&
           output.find("runtime error") == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- in process

TEST(EventServer, AFailingInputEntryLeavesTheLaterHelpersUnread) {
    FormFileEntry sets;
    ASSERT_TRUE(sets.readFromString(
        "(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES (Trace (REAL All 0) (REAL EventServer 1) "
        "(REAL EventInput 1)))))"));
    ConfigurationManager manager;
    manager.readEntry(sets, 1, 1);
    FormFileEntry entry;
    ASSERT_TRUE(entry.readFromString(
        "(DATASERVER (EVENTS (INPUTS (FILE /tmp/a) (FILE /tmp/b)) (OUTPUTS (NOT_AN_OUTPUT x))))"));
    tvtest::CaptureStderr err;
    tvtest::CaptureStdout out;
    EventServer server;
    EXPECT_EQ(server.readEntry(entry), 0);
    EXPECT_NE(err.text().find("ERROR: more than one event inputfile specified"), std::string::npos) << err.text();
    EXPECT_EQ(err.text().find("OUTPUTS"), std::string::npos) << err.text();
}

TEST(EventServer, StartsOnceStopsHarmlesslyAndPrintsOnlyWithACurrentConfiguration) {
    if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    int terminateRequests = 0;
    EventServerHooks::setTerminateHandler([&] { ++terminateRequests; });
    tvtest::CaptureStdout out;
    {
        EventServer server;  // no current configuration: "Events.print" is not consulted
        FormFileEntry entry;
        ASSERT_TRUE(entry.readFromString("(DATASERVER (EVENTS (PREPROCESS (GROUP A.*))))"));
        EXPECT_EQ(server.readEntry(entry), 1);
        EXPECT_EQ(server.start(), 1);
        EXPECT_TRUE(server.isInitialised());
        EXPECT_TRUE(server.getEventInputMonitor()->happy());
        EXPECT_EQ(server.initialise(), 1);  // nothing more
        EXPECT_EQ(server.terminate(), 1);
        EXPECT_FALSE(server.isInitialised());
        EXPECT_FALSE(server.queue().isOpen());
    }  // the destructor's tidy finds no helpers
    EXPECT_EQ(out.text().find("Parameter Summary"), std::string::npos) << out.text();
    EXPECT_EQ(terminateRequests, 0);
    EventServerHooks::setTerminateHandler(nullptr);

    FormFileEntry sets;
    ASSERT_TRUE(sets.readFromString(
        "(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES (Events (STRING print YES) (REAL timeout 3)))))"));
    ConfigurationManager manager;
    manager.readEntry(sets, 1, 1);
    EventServer printing;
    FormFileEntry entry;
    ASSERT_TRUE(entry.readFromString("(DATASERVER (OTHER x))"));
    EXPECT_EQ(printing.readEntry(entry), 1);
    EXPECT_EQ(count(out.text(), "EventServer Parameter Summary:"), 1u) << out.text();
    EXPECT_NE(out.text().find("Event Timeout                 : 3"), std::string::npos) << out.text();
}

TEST(EventServer, TheInformerComesFromItsFactory) {
    {
        EventServer server;
        EXPECT_EQ(server.getEventServerInformer(), nullptr);
    }
    int made = 0;
    EventServerHooks::setInformerFactory([&](const RWEString& name, EventServerParams&) {
        ++made;
        return std::make_shared<EventServerInformer>(name);
    });
    {
        EventServer server;
        EventServerInformer* informer = server.getEventServerInformer();
        ASSERT_NE(informer, nullptr);
        EXPECT_EQ(informer->name(), "EventServer");
        EXPECT_EQ(server.getEventServerInformer(), informer);
        EXPECT_EQ(made, 1);
    }
    EventServerHooks::setInformerFactory(nullptr);
}

// ---------------------------------------------------------------- as a process

TEST(EventHost, APipeLineReachesTheListenerThenTheClientAndThePipeDirectory) {
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    const std::string pipes = scratch.file("pipes");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(pipes.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((pipes + "/out").c_str(), 0600), 0);
    tvtest::PythonPeer reader(sourceFile("pipereader.py"), {pipes + "/out"});
    ASSERT_EQ(reader.readLine(20), "READY");
    const std::string port = freePort();

    Host host(scratch, "a", "(Events (REAL timeout 1) (STRING print YES))",
              "(INPUTS (PIPE " + in + ")) (PREPROCESS (GROUP LOAD_.*)) (OUTPUTS (SERVICE " + port + ") (PIPEDIR " +
                  pipes + "))",
              {"-listen", "LOAD_.*", "-listen-delay", "1500"});
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    EXPECT_EQ(count(host.output, "EventServer Parameter Summary:"), 1u) << host.output;

    tvtest::PythonPeer client(sourceFile("eventclient.py"), {port, "connect=" + connectRequest(), "read=1",
                                                             "until=19:20"});
    ASSERT_NE(linesUntil(client, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos);

    writeInto(in, "LOAD_X\n");
    ASSERT_TRUE(host.await("IN_PROCESS")) << host.output;
    const auto inProcess = Clock::now();
    EXPECT_NE(host.output.find("IN_PROCESS LOAD_X\n"), std::string::npos) << host.output;

    const auto got = linesUntil(client, "FRAME 19");
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("Id=\"LOAD_X\""), std::string::npos) << got.back();
    const auto atClient = Clock::now();
    std::string line;
    do line = reader.readLine(20);
    while (line == "_HEARTBEAT_");
    EXPECT_EQ(line, "LOAD_X");
    const auto atPipe = Clock::now();
    // The listener held the group for 1.5 s before the outputs saw it.
    EXPECT_GE(atClient - inProcess, std::chrono::milliseconds(1200));
    EXPECT_GE(atPipe - inProcess, std::chrono::milliseconds(1200));

    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    EXPECT_EQ(count(host.output, "EventServer Parameter Summary:"), 1u);
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

TEST(EventHost, ChainedHostsPassEventsOnAndALostPeerEndsTheSecond) {
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string portA = freePort();
    Host a(scratch, "a", "(Events (REAL timeout 0))", "(INPUTS (PIPE " + in + ")) (OUTPUTS (SERVICE " + portA + "))");
    ASSERT_TRUE(a.await("eventhub_host: started")) << a.output;

    const std::string portB = freePort();
    Host b(scratch, "b",
           "(Events (REAL timeout 0) (REAL connectAttempts 1) (REAL napTime 1)) (Trace (REAL All 0) (REAL EventInput 1))",
           "(INPUTS (SERVICE \"" + portA + "@127.0.0.1\")) (OUTPUTS (SERVICE " + portB + "))");
    ASSERT_TRUE(b.await("eventhub_host: started")) << b.output;
    tvtest::PythonPeer client(sourceFile("eventclient.py"), {portB, "connect=" + connectRequest(), "read=1",
                                                             "until=19:20"});
    ASSERT_NE(linesUntil(client, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos);

    writeInto(in, "LOAD_C\n");
    const auto got = linesUntil(client, "FRAME 19");
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("Id=\"LOAD_C\""), std::string::npos) << got.back();

    ASSERT_EQ(::kill(a.child->pid(), SIGKILL), 0);
    a.finish(20);
    EXPECT_EQ(b.finish(30), 3) << b.output;
    EXPECT_EQ(count(b.output, "ERROR: Lost an input device. Quitting"), 1u) << b.output;
    EXPECT_TRUE(sanitizerQuiet(b.output)) << b.output;
}

TEST(EventHost, SigtermWithAnIdleAndAStalledClientEndsInOrder) {
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string port = freePort();
    Host host(scratch, "a", "(Events (REAL timeout 0))",
              "(INPUTS (PIPE " + in + ")) (OUTPUTS (SERVICE " + port + "))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    tvtest::PythonPeer idle(sourceFile("eventclient.py"), {port, "connect=" + connectRequest(), "read=1"});
    tvtest::PythonPeer stalled(sourceFile("eventclient.py"),
                               {port, "rcvbuf=4096", "connect=" + connectRequest(), "read=1"});
    ASSERT_NE(linesUntil(idle, "<CONNECTED").back().find("<CONNECTED"), std::string::npos);
    ASSERT_NE(linesUntil(stalled, "<CONNECTED").back().find("<CONNECTED"), std::string::npos);
    // Enough distinct events to fill the stalled client's socket.
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "STALL_" + std::to_string(i) + "_" + std::string(200, 'x') + "\n";
    scratch.write("lines.txt", lines);
    const auto run = tvtest::runProgram({"/bin/sh", "-c", "cat \"$0\" >>\"$1\"", scratch.file("lines.txt"), in});
    ASSERT_EQ(run.status, 0) << run.err;
    tvtest::sleepMillis(2000);
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(5), 0) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

// A client that reads nothing holds up no other: while the host's writes to it wait (its
// socket full, more of its events queued), another client that sends a heartbeat every
// 0.2 s gets each answer within a second.
TEST(EventHost, AClientThatNeverReadsHoldsUpNoOtherClient) {
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string port = freePort();
    Host host(scratch, "a", "(Events (REAL timeout 0))", "(INPUTS (PIPE " + in + ")) (OUTPUTS (SERVICE " + port + "))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    tvtest::PythonPeer stalled(sourceFile("eventclient.py"),
                               {port, "rcvbuf=4096", "connect=" + connectRequest(), "read=1"});
    ASSERT_NE(linesUntil(stalled, "<CONNECTED").back().find("<CONNECTED"), std::string::npos);
    // More distinct events than the socket's buffers hold, fewer than the client's queue.
    std::string lines;
    for (int i = 0; i < 6000; ++i) lines += "STALL_" + std::to_string(i) + "_" + std::string(1000, 'x') + "\n";
    scratch.write("lines.txt", lines);
    const auto run = tvtest::runProgram({"/bin/sh", "-c", "cat \"$0\" >>\"$1\"", scratch.file("lines.txt"), in});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(tvtest::eventually([&] { return connectionsWithInput(std::stoi(port), 64 * 1024) == 1; }, 20000));

    const int pings = 20;
    std::vector<std::string> actions{
        port, "connect=<CONNECT Hostname=\"h\" ProcessId=\"2\" Port=\"svc\" IdFilter=\"N\" Filter=\"NONE\"/>",
        "read=1"};
    for (int i = 0; i < pings; ++i)
        actions.insert(actions.end(), {"sleep=0.2", "frame=1:", "until=1:20"});
    tvtest::PythonPeer pinger(sourceFile("eventclient.py"), actions);
    ASSERT_NE(linesUntil(pinger, "<CONNECTED").back().find("<CONNECTED"), std::string::npos);
    auto last = Clock::now();
    for (int i = 0; i < pings; ++i) {
        const auto got = linesUntil(pinger, "FRAME 1", 20);
        ASSERT_FALSE(got.empty());
        ASSERT_NE(got.back().find("FRAME 1 <HEARTBEAT"), std::string::npos) << got.back();
        const auto now = Clock::now();
        EXPECT_LT(now - last, std::chrono::milliseconds(1200)) << "answer " << i;
        last = now;
    }
    // The host's writes to the reader that reads nothing still wait.
    EXPECT_EQ(connectionsWithInput(std::stoi(port), 64 * 1024), 1);
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

// A client sends connect requests and heartbeats: a frame larger than 1 MiB, a request of
// more than 10,000 XML nodes or with a document type declaration, or one whose host name,
// process id or service is longer than 1,024 bytes closes its connection with a line that
// says why; a compressed frame is no request. The next client connects.
TEST(EventHost, AClientsFramesAreHeldToWhatAConnectRequestNeeds) {
    tvtest::ScratchDir scratch;
    const std::string port = freePort();
    Host host(scratch, "a", "(Events (REAL timeout 0))", "(OUTPUTS (SERVICE " + port + "))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    const std::string open =
        "<CONNECT Hostname=\"h\" ProcessId=\"1\" Port=\"svc\" IdFilter=\"N\" Filter=\"\">";
    const std::string large = open + "<!--" + std::string(2 << 20, 'a') + "--></CONNECT>";
    const std::string bomb = "<!DOCTYPE CONNECT [<!ENTITY a \"" + tvtest::repeated("<X/>", 16) +
                             "\"><!ENTITY b \"" + tvtest::repeated("&a;", 16) + "\"><!ENTITY c \"" +
                             tvtest::repeated("&b;", 16) + "\">]>" + open + "&c;</CONNECT>";
    const std::string invalid = "Invalid Event connection request from client (peer 127.0.0.1:";
    const struct {
        tvtest::FrameCase frames;
        std::string outcome;
        std::string line;    // of the host's output: it begins so, then the peer's port
        std::string reason;  // and it ends so
    } cases[] = {
        // 4 MB of 1,000,000 elements in about 4 KB.
        {{"inflated", {{5, open + tvtest::repeated("<X/>", 1000000) + "</CONNECT>", true}}},
         "OPEN",
         "",
         ""},
        {{"plain", {{2, large}}},
         "CLOSED",
         ") closed: Frame of " + std::to_string(large.size()) +
             " bytes exceeds the limit of 1048576 bytes (peer 127.0.0.1:",
         ")\n"},
        {{"nodes", {{2, open + tvtest::repeated("<X/>", 20000) + "</CONNECT>"}}},
         "CLOSED",
         invalid,
         "): more than 10000 nodes at line 1\n"},
        {{"doctype", {{2, bomb}}},
         "CLOSED",
         invalid,
         "): document type declarations are not accepted at line 1\n"},
        // What the connection would keep and show: its cut in the line.
        {{"hostname", {{2, "<CONNECT Hostname=\"" + std::string(1000000, 'h') + "\" ProcessId=\"1\" Port=\"svc\"/>"}}},
         "CLOSED",
         invalid,
         "): Hostname of 1000000 bytes, more than 1024: " + std::string(2048, 'h') + "... (1000000 bytes)\n"},
        {{"processid", {{2, "<CONNECT Hostname=\"h\" ProcessId=\"" + std::string(1025, 'p') + "\" Port=\"svc\"/>"}}},
         "CLOSED",
         invalid,
         "): ProcessId of 1025 bytes, more than 1024: " + std::string(1025, 'p') + "\n"},
        {{"service", {{2, "<CONNECT Hostname=\"h\" ProcessId=\"1\" Port=\"" + std::string(1025, 's') + "\"/>"}}},
         "CLOSED",
         invalid,
         "): Port of 1025 bytes, more than 1024: " + std::string(1025, 's') + "\n"},
    };
    std::vector<tvtest::FrameCase> sent;
    for (const auto& c : cases) sent.push_back(c.frames);
    sent.push_back({"client", {{2, connectRequest()}}});
    const auto got = tvtest::runFrameCases(std::stoi(port), sent);
    ASSERT_EQ(got.size(), sent.size());
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    // The lines come in the order of the cases.
    size_t from = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames.name);
        EXPECT_EQ(got[&c - cases], std::vector<std::string>{c.outcome});
        if (c.line.empty()) continue;
        const size_t at = host.output.find(c.line, from);
        ASSERT_NE(at, std::string::npos) << host.output.substr(0, 4096);
        const std::string line = host.output.substr(at, host.output.find('\n', at) + 1 - at);
        from = at + line.size();
        EXPECT_TRUE(line.size() >= c.reason.size() &&
                    line.compare(line.size() - c.reason.size(), c.reason.size(), c.reason) == 0)
            << line;
    }
    ASSERT_FALSE(got.back().empty());
    EXPECT_EQ(got.back()[0].rfind("FRAME 1 <CONNECTED", 0), 0u) << got.back()[0];
    EXPECT_EQ(count(host.output, "established with process"), 1u) << host.output.substr(0, 4096);
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output.substr(0, 4096);
}

// Every client has a thread and a queue of its own: at "Events.maxClients" a new client
// takes the place of the one idle longest of the peer that holds the most, here the one
// peer of all. Of three clients the first is heard from again (a heartbeat), so the
// second, silent since its connect request, is closed with a line that says why; the
// others go on getting their events.
TEST(EventHost, AtTheMostClientsANewcomerTakesThePlaceOfTheClientIdleLongest) {
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string port = freePort();
    Host host(scratch, "a", "(Events (REAL timeout 0) (REAL maxClients 3))",
              "(INPUTS (PIPE " + in + ")) (OUTPUTS (SERVICE " + port + "))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    const std::string connect = "connect=" + connectRequest();
    tvtest::PythonPeer first(sourceFile("eventclient.py"),
                             {port, connect, "read=1", "until=19:20", "frame=1:", "read=1", "until=19:20"});
    ASSERT_NE(linesUntil(first, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos);
    tvtest::PythonPeer second(sourceFile("eventclient.py"), {port, connect, "read=1", "until=19:20", "eof=20"});
    ASSERT_NE(linesUntil(second, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos);
    tvtest::PythonPeer third(sourceFile("eventclient.py"), {port, connect, "read=1", "until=19:20", "until=19:20"});
    ASSERT_NE(linesUntil(third, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos);
    writeInto(in, "PING\n");
    for (tvtest::PythonPeer* client : {&first, &second, &third})
        ASSERT_NE(linesUntil(*client, "FRAME 19").back().find("Id=\"PING\""), std::string::npos);
    ASSERT_NE(linesUntil(first, "FRAME 1").back().find("FRAME 1 <HEARTBEAT"), std::string::npos);

    tvtest::PythonPeer newcomer(sourceFile("eventclient.py"), {port, connect, "read=1", "until=19:20"});
    ASSERT_NE(linesUntil(newcomer, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos)
        << host.output;
    EXPECT_EQ(linesUntil(second, "DONE"), (std::vector<std::string>{"EOF", "DONE"}));
    const std::string self = "uid " + std::to_string(::geteuid());
    const std::string why = ", the longest of the 3 clients of " + self + ", for a new client of " + self +
                            " (already 3 clients, the most Events.maxClients allows) (peer 127.0.0.1:";
    ASSERT_TRUE(host.await(why)) << host.output;
    const std::string line = host.output.substr(host.output.rfind('\n', host.output.find(why)) + 1);
    EXPECT_TRUE(std::regex_search(line, std::regex("ERROR: Event Connection \\([0-9a-f]+\\) closed: idle for [0-9]+ "
                                                   "seconds, the longest")))
        << line;

    writeInto(in, "LOAD_A\n");
    for (tvtest::PythonPeer* client : {&first, &third, &newcomer}) {
        const auto got = linesUntil(*client, "FRAME 19");
        ASSERT_FALSE(got.empty());
        EXPECT_NE(got.back().find("Id=\"LOAD_A\""), std::string::npos) << got.back();
    }

    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    EXPECT_EQ(count(host.output, "established with process"), 4u) << host.output;
    EXPECT_EQ(count(host.output, why), 1u) << host.output;
    EXPECT_EQ(count(host.output, "Refused event client connection"), 0u) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

// A connection counts against "Events.maxClients" only once its connect request is read.
// Those that never send one are held to as many places, shared among the peers that hold
// them, all of them for a peer alone: of 96 opened at once by one peer 64 wait, the others
// are refused at once (none of its own has waited long enough to give way), and each that
// waits is closed once it has had its seconds to ask. The peer's client then gets in.
TEST(EventHost, ConnectionsThatNeverAskHoldAtMostTheirPeersShareOfPlaces) {
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string port = freePort();
    Host host(scratch, "a", "(Events (REAL timeout 0))", "(INPUTS (PIPE " + in + ")) (OUTPUTS (SERVICE " + port + "))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    const int silent = 96;
    tvtest::PythonPeer quiet(sourceFile("silentclients.py"), {port, std::to_string(silent), "120"});
    ASSERT_EQ(quiet.readLine(60), "OPEN " + std::to_string(silent)) << quiet.rest();
    EXPECT_EQ(quiet.readLine(150), "ALL CLOSED") << quiet.rest();

    tvtest::PythonPeer client(sourceFile("eventclient.py"),
                              {port, "connect=" + connectRequest(), "read=1", "until=19:20"});
    ASSERT_NE(linesUntil(client, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos)
        << host.output;
    writeInto(in, "LOAD_A\n");
    const auto got = linesUntil(client, "FRAME 19");
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("Id=\"LOAD_A\""), std::string::npos) << got.back();

    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    const std::string self = "uid " + std::to_string(::geteuid());
    const size_t late = count(host.output, ") closed: no connect request within 5 seconds (peer 127.0.0.1:");
    const size_t refused =
        count(host.output, "Error: Refused event client connection from 127.0.0.1 (64 connections of " + self +
                               " wait for their connect request, its share of Events.maxClients)\n");
    EXPECT_EQ(late, 64u) << host.output;
    EXPECT_EQ(refused, static_cast<size_t>(silent) - 64) << host.output;
    EXPECT_EQ(count(host.output, "Refused event client connection"), refused) << host.output;
    EXPECT_EQ(count(host.output, "wait for theirs"), 0u) << host.output;
    EXPECT_EQ(count(host.output, "established with process"), 1u) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

// A flood of connections that send nothing, 400 a second from another local user, leaves
// the server's own user its place: of 100 clients that send their connect request half a
// second after connecting, ten at a time, at least 95 get its accept, each within five
// seconds. The flood's connections wait within their user's share, and those past it are
// refused as they come: the server accepts them as fast as they come.
TEST(EventHost, AFloodOfAnotherUsersSilentConnectionsLeavesTheServersUserItsPlace) {
    const std::string python = tvtest::otherUsersPython();
    if (python.empty()) GTEST_SKIP() << "needs root, and a python3 that another user may run";
    tvtest::ScratchDir scratch;
    const std::string port = freePort();
    Host host(scratch, "a", "(Events (REAL timeout 0))", "(OUTPUTS (SERVICE " + port + "))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    const std::string other = "uid " + std::to_string(tvtest::kOtherUid);
    const int rate = 400;
    const int seconds = 90;  // far beyond the tries: ended when they are done
    Tries tries;
    const long long floodStart = tvtest::steadyMillis();
    long long floodMillis = 0;
    {
        OutputDrain drain(host);
        tvtest::Child flood(tvtest::asOtherUser(
            {python, sourceFile("floodclients.py"), port, std::to_string(rate), std::to_string(seconds), "10"}));
        ASSERT_EQ(flood.readLine(20), "STARTED") << flood.rest();
        // The tries begin once the flood has run for two seconds.
        for (int reports = 0; reports < 2;) {
            const std::string line = flood.readLine(20);
            ASSERT_EQ(line.rfind("OPENED ", 0), 0u) << line << flood.rest();
            ++reports;
        }

        tries = connectTries(port, {"100", "0.5", "10", "5"});
        ASSERT_EQ(::kill(flood.pid(), SIGTERM), 0);
        std::string rest;
        EXPECT_EQ(flood.finish(20, &rest), 0) << rest;
        floodMillis = tvtest::steadyMillis() - floodStart;
        const size_t last = rest.rfind("OPENED ");
        ASSERT_NE(last, std::string::npos) << rest;
        std::cout << "flood: " << rest.substr(last, rest.find('\n', last) - last) << std::endl;
    }
    ASSERT_FALSE(tries.lines.empty());
    const int ok = tries.ok();
    std::cout << ok << " of 100 in, the slowest after " << tries.slowest() << " s" << std::endl;
    EXPECT_EQ(tries.lines.back(), "DONE ok " + std::to_string(ok)) << ::testing::PrintToString(tries.lines);
    EXPECT_GE(ok, 95) << ::testing::PrintToString(tries.lines);
    EXPECT_LE(tries.slowest(), 5.0) << ::testing::PrintToString(tries.lines);
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output.substr(host.output.size() - std::min<size_t>(host.output.size(), 4096));
    EXPECT_EQ(count(host.output, "established with process"), static_cast<size_t>(ok));
    // No client of the server's own user was refused or closed for the flood (the flood's
    // own connections past the floor give way to its newcomers).
    const std::string self = "uid " + std::to_string(::geteuid());
    for (const std::string& part : {" of " + self + " wait for their connect request", " of them of " + self}) {
        const size_t at = host.output.find(part);
        EXPECT_EQ(at, std::string::npos) << host.output.substr(host.output.rfind('\n', at) + 1, 400);
    }
    // The flood's refusals reached the log at a bounded rate for each peer they were known
    // by (a connection that its client has closed already is of the one peer "loopback").
    expectRefusalsWithinBound(host.output, floodMillis);
    EXPECT_NE(host.output.find(" lines suppressed (connections of " + other + ")"), std::string::npos);
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output.substr(0, 4096);
}

// ---- Flood shapes against the per-peer rule of the waiting places ----

// One shape: the host's parameter values, the flood processes (made for the host's port,
// each printing one line once it runs), the client's tries (connecttries.py's arguments
// after the port) and whether the flood fills the places (so that some of it is refused
// or gives way: the rule, not room to spare, lets the client in).
struct FloodShape {
    std::string values;
    std::function<std::vector<std::vector<std::string>>(const std::string& port)> floods;
    std::vector<std::string> tries;
    bool fills = true;
};

// Runs the shape against a host of its own: once the flood has run for a few seconds (its
// own history, connections older than the floor among them), a client of the server's own
// user that sends its connect request 0.5 s after connecting, 100 times, gets in at least
// 95 times, each within five seconds; each peer's refusals reach the log within their
// bound. The host's output for more checks.
std::string floodShape(const FloodShape& shape) {
    tvtest::ScratchDir scratch;
    std::string port;
    const std::unique_ptr<Host> started = serviceHost(scratch, "(Events (REAL timeout 0)" + shape.values + ")", port);
    if (!started) return std::string();
    Host& host = *started;
    Tries tries;
    long long millis = 0;
    {
        OutputDrain drain(host);
        const long long start = tvtest::steadyMillis();
        std::vector<std::unique_ptr<tvtest::Child>> floods;
        for (const std::vector<std::string>& command : shape.floods(port)) {
            floods.push_back(std::make_unique<tvtest::Child>(command));
            const std::string first = floods.back()->readLine(60);
            EXPECT_TRUE(first == "STARTED" || first.rfind("HOLDING ", 0) == 0) << first << floods.back()->rest();
        }
        tvtest::sleepMillis(4000);
        tries = connectTries(port, shape.tries);
        for (const auto& flood : floods) {
            ::kill(flood->pid(), SIGTERM);
            std::string rest;
            EXPECT_EQ(flood->finish(30, &rest), 0) << rest;
            std::cout << "flood: " << rest.substr(rest.rfind("OPENED ") == std::string::npos ? 0 : rest.rfind("OPENED "));
        }
        millis = tvtest::steadyMillis() - start;
    }
    std::cout << tries.ok() << " of 100 in, the slowest after " << tries.slowest() << " s" << std::endl;
    EXPECT_EQ(tries.lines.back(), "DONE ok " + std::to_string(tries.ok())) << ::testing::PrintToString(tries.lines);
    EXPECT_GE(tries.ok(), 95) << ::testing::PrintToString(tries.lines);
    EXPECT_LE(tries.slowest(), 5.0) << ::testing::PrintToString(tries.lines);
    EXPECT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(30), 0) << host.output.substr(host.output.size() - std::min<size_t>(host.output.size(), 4096));
    expectRefusalsWithinBound(host.output, millis);
    if (shape.fills) {
        EXPECT_GT(count(host.output, "Refused event client connection") + count(host.output, "wait for theirs"), 0u);
    }
    // The server's user's client was never closed for another's newcomer.
    const std::string self = "uid " + std::to_string(::geteuid());
    EXPECT_EQ(count(host.output, " of them of " + self), 0u);
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output.substr(0, 4096);
    return host.output;
}

// Whether each of these users may run the tests' Python peers.
bool usersRunPeers(const std::vector<long>& uids) {
    const std::string python = tvtest::otherUsersPython();
    if (python.empty()) return false;
    for (long uid : uids) {
        tvtest::ProgramOptions options;
        options.limitMillis = 30000;
        if (tvtest::runProgram(tvtest::asUser(uid, {python, "-c", "open('" + sourceFile("floodclients.py") + "').close()"}),
                               options)
                .status != 0)
            return false;
    }
    return true;
}

// Other users each churning their connections under the floor: 80 new ones a second, each
// closed 0.8 s after it opened, so that every place is held by a connection younger than
// the floor, of a peer over its share.
FloodShape churning(const std::vector<long>& uids) {
    return FloodShape{"", [uids](const std::string& port) {
                          std::vector<std::vector<std::string>> floods;
                          for (long uid : uids)
                              floods.push_back(tvtest::asUser(uid, {tvtest::otherUsersPython(),
                                                                    sourceFile("floodclients.py"), port, "80", "120",
                                                                    "0.8"}));
                          return floods;
                      },
                      {"100", "0.5", "10", "5"}};
}

TEST(EventHost, TwoOtherUsersChurningUnderTheFloorLeaveTheServersUserItsPlace) {
    if (!usersRunPeers({tvtest::kOtherUid, 1})) GTEST_SKIP() << "needs root, and a python3 that uids 65534 and 1 may run";
    floodShape(churning({tvtest::kOtherUid, 1}));
}

TEST(EventHost, ThreeOtherUsersChurningUnderTheFloorLeaveTheServersUserItsPlace) {
    if (!usersRunPeers({tvtest::kOtherUid, 1, 2}))
        GTEST_SKIP() << "needs root, and a python3 that uids 65534, 1 and 2 may run";
    floodShape(churning({tvtest::kOtherUid, 1, 2}));
}

// Another user connecting from random addresses of 127/8, 1,000 times a second, each
// closed at once, while the same user's silent connections fill its places: each such
// connection is of one peer (its user, or every loopback client whose user is not known),
// not a peer of its own, and the refusals are bound as one peer's each.
TEST(EventHost, AnotherUserBlinkingFromRandomLoopbackAddressesIsOnePeer) {
    if (!usersRunPeers({tvtest::kOtherUid})) GTEST_SKIP() << "needs root, and a python3 that another user may run";
    const std::string output = floodShape(FloodShape{
        "",
        [](const std::string& port) {
            const std::string python = tvtest::otherUsersPython(), flood = sourceFile("floodclients.py");
            return std::vector<std::vector<std::string>>{
                tvtest::asOtherUser({python, flood, port, "400", "120", "10"}),
                tvtest::asOtherUser({python, flood, port, "1000", "120", "0", "random"})};
        },
        {"100", "0.5", "10", "5"}});
    const std::string other = "uid " + std::to_string(tvtest::kOtherUid);
    const auto peers = refusalLog(output);
    EXPECT_FALSE(peers.empty());
    for (const auto& [peer, log] : peers) EXPECT_TRUE(peer == "loopback" || peer == other) << peer;
    for (size_t at = output.find(" of them of "); at != std::string::npos; at = output.find(" of them of ", at + 1)) {
        const std::string peer = output.substr(at + 12, output.find(" (peer", at) - at - 12);
        EXPECT_TRUE(peer == "loopback" || peer == other) << peer;
    }
}

// What the lines of the output side's connections put into a host's output: the text of
// each after its heading (as the bound counts it), the notices of those suppressed apart,
// with the peers they name.
struct ConnectionLog {
    size_t bytes = 0;
    size_t notices = 0;
    std::set<std::string> peers;
};

ConnectionLog connectionLog(const std::string& output) {
    const std::string notice = " lines suppressed (connections of ";
    ConnectionLog log;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // thread|time|function|text
        const size_t a = line.find('|'), b = a == std::string::npos ? a : line.find('|', a + 1);
        const size_t c = b == std::string::npos ? b : line.find('|', b + 1);
        if (c == std::string::npos) continue;
        const std::string function = line.substr(b + 1, c - b - 1), text = line.substr(c + 1);
        if (function.rfind("EventOutputSocket::", 0) != 0 && function.rfind("EventOutputHandler::", 0) != 0 &&
            function.rfind("EventOutputProcessor::accept", 0) != 0)
            continue;
        const size_t at = text.find(notice);
        if (at == std::string::npos) {
            log.bytes += text.size();
            continue;
        }
        ++log.notices;
        log.peers.insert(text.substr(at + notice.size(), text.rfind(')') - at - notice.size()));
    }
    return log;
}

// Other users' connections that come and go as fast as they can, each writing lines as it
// is accepted, established, closed or lost: two processes of one user that connect and
// close at once, 700 a second each, and valid clients of two users, 1,500 a second each,
// each closed for its user's next one, for 20 s. All their lines reach the host's log within
// the connections' total bound (kitext::kEventConnectionLines), with one notice a spell for
// each peer, and the server's own user's clients still get in meanwhile.
TEST(EventHost, OtherUsersConnectionFloodsWriteTheLogWithinTheBound) {
    if (!usersRunPeers({tvtest::kOtherUid, 1})) GTEST_SKIP() << "needs root, and a python3 that uids 65534 and 1 may run";
    const std::string python = tvtest::otherUsersPython(), flood = sourceFile("floodclients.py");
    const struct {
        const char* name;
        std::vector<long> uids;
        std::string rate, hold;
        bool request;
    } cases[] = {
        {"connect and close", {tvtest::kOtherUid, tvtest::kOtherUid}, "700", "0", false},
        {"valid clients", {tvtest::kOtherUid, 1}, "1500", "120", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tvtest::ScratchDir scratch;
        std::string port;
        const std::unique_ptr<Host> started = serviceHost(scratch, "(Events (REAL timeout 0))", port);
        ASSERT_TRUE(started);
        Host& host = *started;
        const size_t before = host.output.size();
        const long long start = tvtest::steadyMillis();
        Tries tries;
        {
            OutputDrain drain(host);
            std::vector<std::unique_ptr<tvtest::Child>> floods;
            for (long uid : c.uids) {
                // From random addresses of 127/8: tens of thousands of connections in 20 s
                // would use up the local ports of one address, the tries' among them.
                std::vector<std::string> args{python, flood, port, c.rate, "20", c.hold, "random"};
                if (c.request) args.push_back(connectRequest());
                floods.push_back(std::make_unique<tvtest::Child>(tvtest::asUser(uid, args)));
                ASSERT_EQ(floods.back()->readLine(20), "STARTED") << floods.back()->rest();
            }
            // The tries begin once the floods have run for two seconds.
            for (int reports = 0; reports < 2; ++reports) {
                const std::string line = floods.back()->readLine(20);
                ASSERT_EQ(line.rfind("OPENED ", 0), 0u) << line << floods.back()->rest();
            }
            // A flood faster than the host takes its connections fills the listening
            // socket's backlog: a client waits its turn there, on a busy machine for seconds.
            tries = connectTries(port, {"100", "0.5", "10", "30"});
            for (const auto& f : floods) {
                std::string rest;
                EXPECT_EQ(f->finish(60, &rest), 0) << rest;
                const size_t last = rest.rfind("OPENED ");
                std::cout << "flood: " << rest.substr(last == std::string::npos ? 0 : last);
            }
        }
        ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
        EXPECT_EQ(host.finish(30), 0) << host.output.substr(host.output.size() - std::min<size_t>(host.output.size(), 4096));
        const long long millis = tvtest::steadyMillis() - start;
        const size_t seconds = static_cast<size_t>(millis / 1000 + 1);
        const ConnectionLog log = connectionLog(host.output.substr(before));
        const size_t bound = kitext::kEventConnectionLines.totalBurstBytes +
                             kitext::kEventConnectionLines.totalBytesPerSecond * seconds;
        std::cout << "log grew " << host.output.size() - before << " bytes in " << millis << " ms, the connections' lines "
                  << log.bytes << " bytes (bound " << bound << ") with " << log.notices << " notices" << std::endl;
        EXPECT_LE(log.bytes, bound);
        // The floods went past the bound: their lines were suppressed, once a spell each.
        EXPECT_GT(log.notices, 0u);
        EXPECT_LE(log.notices, log.peers.size() * (seconds / 4 + 1)) << ::testing::PrintToString(log.peers);
        std::cout << tries.ok() << " of 100 in, the slowest after " << tries.slowest() << " s" << std::endl;
        std::string failed;
        for (const std::string& line : tries.lines)
            if (line.find(" FAILED ") != std::string::npos) failed += line + "\n";
        EXPECT_GE(tries.ok(), 95) << failed;
        EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output.substr(0, 4096);
    }
}

// Peers that hold one place each, from addresses of their own (10.9.0.x in a network of the
// test's own), each opened again at once when its deadline closed it, at its next turn
// (every `period` seconds) when it was refused or gave way: at "Events.maxClients" 4 and
// 128, every place held by a peer holding one, a client of the server's user takes the
// place of one past the floor. Its tries go one at a time (its share is one place too),
// with a pause after each. With 128 places a few more peers than places keep asking, so
// that the place a try leaves is taken again.
void holdersShape(int places, int peers, int period) {
    if (const std::string why = tvtest::ownNetwork(); !why.empty()) GTEST_SKIP() << why;
    floodShape(FloodShape{"(REAL maxClients " + std::to_string(places) + ")",
                          [peers, period](const std::string& port) {
                              return std::vector<std::vector<std::string>>{
                                  {tvtest::python3(), sourceFile("holders.py"), "10.9.0.1", port, "300", "10.9.0.2",
                                   std::to_string(peers), "4.5", std::to_string(period)}};
                          },
                          {"100", "0.5", "1", "5", "0.3"}});
}

TEST(EventHost, FourPeersHoldingOnePlaceEachGiveWayPastTheFloor) {
    holdersShape(4, 4, 5);
}

TEST(EventHost, ManyPeersHoldingOnePlaceEachGiveWayPastTheFloor) {
    holdersShape(128, 136, 2);
}

// An idle host answers a connect request when it comes: twenty clients one after another,
// each sending its request at once, all get their accept, most within 0.4 s (a host that
// napped a second after each empty pass would answer each only at the end of its nap,
// about a second later), none later than five seconds.
TEST(EventHost, AnIdleHostAnswersAConnectRequestWhenItComes) {
    tvtest::ScratchDir scratch;
    std::string port;
    const std::unique_ptr<Host> started = serviceHost(scratch, "(Events (REAL timeout 0))", port);
    ASSERT_TRUE(started);
    Host& host = *started;
    const Tries tries = connectTries(port, {"20", "0", "1", "5"});
    std::cout << tries.within(0.4) << " of " << tries.ok() << " answered within 0.4 s, the slowest after "
              << tries.slowest() << " s" << std::endl;
    EXPECT_EQ(tries.ok(), 20) << ::testing::PrintToString(tries.lines);
    EXPECT_GE(tries.within(0.4), 15) << ::testing::PrintToString(tries.lines);
    EXPECT_LE(tries.slowest(), 5.0) << ::testing::PrintToString(tries.lines);
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    EXPECT_EQ(count(host.output, "established with process"), 20u) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

// A burst of one user's valid clients is taken while no other peer waits: 40 clients of
// the server's user connect and send their request while the host is stopped, so that it
// finds all of them waiting to be accepted at once, with their requests come; all get in
// at the default of 64 clients (a connection whose request has come no longer waits).
TEST(EventHost, ABurstOfOneUsersValidClientsIsTakenWhenNoOtherPeerWaits) {
    tvtest::ScratchDir scratch;
    std::string port;
    const std::unique_ptr<Host> started = serviceHost(scratch, "(Events (REAL timeout 0))", port);
    ASSERT_TRUE(started);
    Host& host = *started;
    ASSERT_EQ(::kill(host.child->pid(), SIGSTOP), 0);
    Tries tries;
    std::thread burst([&] { tries = connectTries(port, {"40", "0", "40", "10"}); });
    const bool queued = tvtest::eventually([&] { return connectionsWithInput(std::stoi(port)) == 40; }, 20000);
    ASSERT_EQ(::kill(host.child->pid(), SIGCONT), 0);
    burst.join();
    ASSERT_TRUE(queued) << connectionsWithInput(std::stoi(port));
    std::cout << tries.ok() << " of 40 in, the slowest after " << tries.slowest() << " s" << std::endl;
    EXPECT_EQ(tries.ok(), 40) << ::testing::PrintToString(tries.lines);
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    EXPECT_EQ(count(host.output, "established with process"), 40u) << host.output;
    EXPECT_EQ(count(host.output, "Refused event client connection"), 0u) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

// Three other users each holding one connection that never asks (opened again when its
// deadline closes it): a burst of 40, then of 60, clients of the server's own user, each
// sending its connect request 0.5 s after connecting, all get in while waiting places are
// free (64): the share decides only who gives way once every place is taken.
TEST(EventHost, ABurstOfTheServersUserIsTakenBesideOtherUsersWaitingOnePlaceEach) {
    if (!usersRunPeers({tvtest::kOtherUid, 1, 2}))
        GTEST_SKIP() << "needs root, and a python3 that uids 65534, 1 and 2 may run";
    tvtest::ScratchDir scratch;
    std::string port;
    const std::unique_ptr<Host> started = serviceHost(scratch, "(Events (REAL timeout 0))", port);
    ASSERT_TRUE(started);
    Host& host = *started;
    {
        OutputDrain drain(host);
        std::vector<std::unique_ptr<tvtest::Child>> holders;
        for (long uid : {tvtest::kOtherUid, 1L, 2L})
            holders.push_back(std::make_unique<tvtest::Child>(
                tvtest::asUser(uid, {tvtest::otherUsersPython(), sourceFile("holders.py"), "127.0.0.1", port, "300",
                                     "127.0.0.2", "1", "4.5", "1"})));
        for (const auto& holder : holders) ASSERT_EQ(holder->readLine(30), "HOLDING 1") << holder->rest();
        for (int burst : {40, 60}) {
            const std::string n = std::to_string(burst);
            const Tries tries = connectTries(port, {n, "0.5", n, "10"});
            std::cout << tries.ok() << " of " << burst << " in beside three other users' waiting connections"
                      << std::endl;
            EXPECT_EQ(tries.ok(), burst) << ::testing::PrintToString(tries.lines) << drain.text().substr(0, 4096);
        }
        for (const auto& holder : holders) {
            ::kill(holder->pid(), SIGTERM);
            std::string rest;
            EXPECT_EQ(holder->finish(30, &rest), 0) << rest;
        }
    }
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output.substr(0, 4096);
    EXPECT_EQ(count(host.output, "established with process"), 100u) << host.output.substr(0, 4096);
    EXPECT_EQ(count(host.output, "Refused event client connection"), 0u) << host.output.substr(0, 4096);
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output.substr(0, 4096);
}

// 64 event clients of another local user that connect and then idle hold no place the
// server's own user needs: at the most clients a client of the server's user takes the
// place of the other user's client idle longest (a line says so), and gets its events;
// the other user's next client takes one of its own user's places, never that one's.
TEST(EventHost, AnotherUsersIdleClientsHoldNoPlaceTheServersUserNeeds) {
    const std::string python = tvtest::otherUsersPython();
    if (python.empty()) GTEST_SKIP() << "needs root, and a python3 that another user may run";
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string port = freePort();
    Host host(scratch, "a", "(Events (REAL timeout 0))", "(INPUTS (PIPE " + in + ")) (OUTPUTS (SERVICE " + port + "))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    const std::string request = connectRequest();
    tvtest::Child idle(tvtest::asOtherUser({python, sourceFile("silentclients.py"), port, "64", "120", request}));
    ASSERT_EQ(idle.readLine(60), "OPEN 64") << idle.rest();
    ASSERT_EQ(idle.readLine(60), "CONNECTED 64") << idle.rest();

    tvtest::PythonPeer mine(sourceFile("eventclient.py"), {port, "connect=" + request, "read=1", "until=19:20"});
    ASSERT_NE(linesUntil(mine, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos) << host.output;
    const std::string other = "uid " + std::to_string(tvtest::kOtherUid);
    const std::string self = "uid " + std::to_string(::geteuid());
    const std::string forMine = ", the longest of the 64 clients of " + other + ", for a new client of " + self +
                                " (already 64 clients, the most Events.maxClients allows)";
    ASSERT_TRUE(host.await(forMine)) << host.output;

    tvtest::Child more(tvtest::asOtherUser({python, sourceFile("silentclients.py"), port, "1", "120", request}));
    ASSERT_EQ(more.readLine(60), "OPEN 1") << more.rest();
    ASSERT_EQ(more.readLine(60), "CONNECTED 1") << more.rest();
    const std::string forTheirs = ", the longest of the 63 clients of " + other + ", for a new client of " + other +
                                  " (already 64 clients, the most Events.maxClients allows)";
    ASSERT_TRUE(host.await(forTheirs)) << host.output;

    writeInto(in, "LOAD_A\n");
    const auto got = linesUntil(mine, "FRAME 19");
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("Id=\"LOAD_A\""), std::string::npos) << got.back();

    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    EXPECT_EQ(count(host.output, "established with process"), 66u) << host.output;
    EXPECT_EQ(count(host.output, ") closed: idle for "), 2u) << host.output;
    EXPECT_EQ(count(host.output, "Refused event client connection"), 0u) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

// At trace level 2 the client handler traces every event it queues and sends: an event
// with a 100 KB name from the pipe reaches the client whole, and each of those lines shows
// an excerpt of 2,048 bytes with the text's size.
TEST(EventHost, TracedEventsShowAnExcerptWithTheirSize) {
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string port = freePort();
    Host host(scratch, "a", "(Events (REAL timeout 0)) (Trace (REAL All 0) (REAL EventOutputHandler 2))",
              "(INPUTS (PIPE " + in + ")) (OUTPUTS (SERVICE " + port + "))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    tvtest::PythonPeer client(sourceFile("eventclient.py"),
                              {port, "connect=" + connectRequest(), "read=1", "until=19:20"});
    ASSERT_NE(linesUntil(client, "<CONNECTED").back().find("FRAME 1 <CONNECTED"), std::string::npos)
        << host.output.substr(0, 4096);
    const std::string name = "LOAD_" + std::string(100000, 'x');
    writeInto(in, name + "\n");
    const auto got = linesUntil(client, "FRAME 19");
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("Id=\"" + name + "\""), std::string::npos) << got.back().substr(0, 256);
    ASSERT_TRUE(host.await("Sending Event to ")) << host.output.substr(0, 4096);
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output.substr(0, 4096);
    for (const char* traced : {"enqueueing event for sending - ", "Sending Event to "}) {
        SCOPED_TRACE(traced);
        const size_t at = host.output.find(traced);
        ASSERT_NE(at, std::string::npos) << host.output.substr(0, 4096);
        const std::string line = host.output.substr(at, host.output.find('\n', at) - at);
        EXPECT_LT(line.size(), 2048u + 200) << line.substr(0, 256);
        EXPECT_EQ(line.find(std::string(2048, 'x')), std::string::npos) << line.substr(0, 256);
        EXPECT_TRUE(std::regex_search(line, std::regex("\\.\\.\\. \\(1000[0-9]{2} bytes\\)$"))) << line.substr(0, 256);
    }
    EXPECT_LT(host.output.size(), 64u * 1024);
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output.substr(0, 4096);
}

TEST(EventHost, AConfigurationThatFailsEndsWithStatusTwo) {
    tvtest::ScratchDir scratch;
    Host host(scratch, "a", "(Events (REAL timeout 1))", "(INPUTS (FILE /tmp/a) (FILE /tmp/b))");
    EXPECT_EQ(host.finish(20), 2) << host.output;
    EXPECT_NE(host.output.find("ERROR: Failed to configure event server"), std::string::npos) << host.output;
    EXPECT_EQ(host.output.find("eventhub_host: started"), std::string::npos) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}

TEST(EventHost, SigintEndsInOrderToo) {
    tvtest::ScratchDir scratch;
    Host host(scratch, "a", "(Events (REAL timeout 1))", "(PREPROCESS (GROUP A.*))");
    ASSERT_TRUE(host.await("eventhub_host: started")) << host.output;
    ASSERT_EQ(::kill(host.child->pid(), SIGINT), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output;
    EXPECT_TRUE(sanitizerQuiet(host.output)) << host.output;
}
