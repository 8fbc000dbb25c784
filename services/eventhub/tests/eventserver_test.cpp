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
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "eventhub/eventserver.h"
#include "eventhub/eventserverhooks.h"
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
// Those that never send one are held to a share of as many places for each peer, half of
// them for a peer alone: of 96 opened at once by one peer 32 wait, the others are refused
// at once, and each that waits is closed once it has had its seconds to ask. The peer's
// client then gets in.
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
        count(host.output, "Error: Refused event client connection from 127.0.0.1 (32 connections of " + self +
                               " wait for their connect request, its share of Events.maxClients)\n");
    EXPECT_EQ(late, 32u) << host.output;
    EXPECT_EQ(refused, static_cast<size_t>(silent) - 32) << host.output;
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
    std::vector<std::string> tries;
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

        tvtest::PythonPeer client(sourceFile("connecttries.py"), {port, "100", "0.5", "10", "5"});
        for (std::string line = client.readLine(120); !line.empty(); line = client.readLine(120)) {
            tries.push_back(line);
            if (line.rfind("DONE", 0) == 0) break;
        }
        ASSERT_EQ(::kill(flood.pid(), SIGTERM), 0);
        std::string rest;
        EXPECT_EQ(flood.finish(20, &rest), 0) << rest;
        floodMillis = tvtest::steadyMillis() - floodStart;
        const size_t last = rest.rfind("OPENED ");
        ASSERT_NE(last, std::string::npos) << rest;
        std::cout << "flood: " << rest.substr(last, rest.find('\n', last) - last) << std::endl;
    }
    ASSERT_FALSE(tries.empty());
    int ok = 0;
    double slowest = 0;
    for (const std::string& t : tries) {
        double took = 0;
        if (t.rfind("TRY ", 0) != 0) continue;
        took = std::stod(t.substr(t.rfind(' ') + 1));
        if (t.find(" OK ") != std::string::npos) {
            ++ok;
            slowest = std::max(slowest, took);
        }
    }
    std::cout << ok << " of 100 in, the slowest after " << slowest << " s" << std::endl;
    EXPECT_EQ(tries.back(), "DONE ok " + std::to_string(ok)) << ::testing::PrintToString(tries);
    EXPECT_GE(ok, 95) << ::testing::PrintToString(tries);
    EXPECT_LE(slowest, 5.0) << ::testing::PrintToString(tries);
    ASSERT_EQ(::kill(host.child->pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(20), 0) << host.output.substr(host.output.size() - std::min<size_t>(host.output.size(), 4096));
    EXPECT_EQ(count(host.output, "established with process"), static_cast<size_t>(ok));
    // No client of the server's own user was refused or closed for the flood.
    const std::string self = "uid " + std::to_string(::geteuid());
    for (const std::string& part : {" of " + self + " wait for their connect request", std::string("wait for theirs")}) {
        const size_t at = host.output.find(part);
        EXPECT_EQ(at, std::string::npos) << host.output.substr(host.output.rfind('\n', at) + 1, 400);
    }
    // The flood's refusals reached the log at a bounded rate for each peer they were known
    // by (a connection that its client has closed already is known by its address): 16 KB
    // at once, 4 KB a second.
    std::map<std::string, size_t> refusalBytes;
    const std::string refusal = "Refused event client connection";
    for (size_t at = host.output.find(refusal); at != std::string::npos; at = host.output.find(refusal, at + 1)) {
        const std::string line = host.output.substr(at, host.output.find('\n', at) - at);
        const size_t of = line.find(" connections of "), wait = line.find(" wait for");
        const std::string peer = of == std::string::npos || wait < of ? "" : line.substr(of + 16, wait - of - 16);
        refusalBytes[peer] += line.size();
    }
    for (const auto& [peer, bytes] : refusalBytes) {
        EXPECT_LE(bytes, 16384 + 4096 * static_cast<size_t>(floodMillis / 1000 + 1)) << peer;
        std::cout << "refusals of " << peer << " logged: " << bytes << " bytes in " << floodMillis << " ms" << std::endl;
    }
    EXPECT_NE(host.output.find(" lines suppressed (refused connections of " + other + ")"), std::string::npos);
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
