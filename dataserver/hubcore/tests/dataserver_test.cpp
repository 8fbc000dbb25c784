// The data server's connections over real sockets, with an independent Python client:
// requests answered on one connection, the connection limit (the refused client gets the
// error answer and the end of the connection, a new one is served once one closed), and
// an idle client told "Dataserver Shutdown" when the server stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlio.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/serverstream.h"
#include "hubcore/servicestate.h"
#include "hubtest.h"
#include "kit/thread.h"
#include "statusinfo/queryinformers.h"
#include "statusinfo/serverinformers.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/program.h"

namespace {

// Answers its request's XML text.
class EchoQuery : public DataQuery {
  public:
    explicit EchoQuery(const RWEString& type) : DataQuery(type) {}
    int run(DataServerContext&) override {
        data().append(CvXMLio::writeToString(&request()));
        return 1;
    }
};

class EchoController : public QueryController {
  public:
    EchoController() : QueryController("ECHO") {}
    DataQuery* newQuery() override { return new EchoQuery(_type); }
};

// A server on a free loopback port with ECHO, serving on its own thread.
struct Served {
    explicit Served(const char* values = "") : parameters(values) {
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        manager.newController(new EchoController);
        EXPECT_TRUE(manager.initialise());
        server = std::make_unique<DataServer>("0", 0, 0);
        manager.setDataServer(*server);
        EXPECT_GT(server->port(), 0);
        serving = std::thread([this] { server->serveConnections(); });
    }
    ~Served() {
        stop();
        QueryControllerManager::destroyInstance();
    }
    void stop() {
        if (server) server->terminate();
        if (serving.joinable()) serving.join();
    }
    std::string port() const { return std::to_string(server->port()); }

    hubtest::CurrentParameters parameters;
    std::unique_ptr<DataServer> server;
    std::thread serving;
};

// The echoed request as the client prints it (JSON-escaped).
const char* const kEchoed = "<QUERY Type=\\\"ECHO\\\" Format=\\\"XML\\\">\\n  x\\n</QUERY>";

std::string client(tvtest::PythonPeer& peer, const char* label) {
    const std::string line = peer.readLine(20);
    EXPECT_EQ(line.rfind(label, 0), 0u) << line << "\n" << peer.rest();
    return line;
}

}  // namespace

TEST(DataServer, RequestsOnOneConnectionAreAnsweredInTurn) {
    Served s;
    tvtest::PythonPeer peer(DS_CLIENT, {s.port(), "requests"});
    for (int i = 0; i < 2; ++i) {
        const std::string line = client(peer, "ANSWER 4 ");
        EXPECT_NE(line.find("<RESPONSE Completed="), std::string::npos) << line;
        EXPECT_NE(line.find(kEchoed), std::string::npos) << line;
    }
    const std::string unknown = client(peer, "ANSWER 4 ");
    EXPECT_NE(unknown.find("RESPONSE Status=\\\"Error\\\""), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("query type not configured on server: nope"), std::string::npos)
        << unknown;
    EXPECT_EQ(peer.readLine(20), "END");
}

TEST(DataServer, TheConnectionBeyondTheLimitIsRefusedAndALaterOneServed) {
    Served s("(DataServer (STRING MaxConnections 3))");
    EXPECT_EQ(s.server->connectionLimit(), 3);
    tvtest::PythonPeer peer(DS_CLIENT, {s.port(), "limit", "3"});
    for (int i = 0; i < 3; ++i) client(peer, "SERVED 4 ");
    const std::string refused = client(peer, "REFUSED 4 ");
    EXPECT_NE(refused.find("RESPONSE Status=\\\"Error\\\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("ERROR Message=\\\"Connection refused - too many connections\\\""),
              std::string::npos)
        << refused;
    EXPECT_EQ(peer.readLine(20), "CLOSED yes");
    const std::string again = client(peer, "AGAIN 4 ");
    EXPECT_NE(again.find(kEchoed), std::string::npos) << again;
    EXPECT_EQ(peer.readLine(20), "END");
}

TEST(DataServer, AnIdleClientIsToldOfTheShutdownAndTheThreadsAreJoined) {
    Served s;
    tvtest::PythonPeer peer(DS_CLIENT, {s.port(), "idle"});
    EXPECT_EQ(peer.readLine(20), "CONNECTED");
    for (int i = 0; i < 200 && s.server->threadCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s.server->threadCount(), 1);
    s.stop();
    EXPECT_EQ(s.server->threadCount(), 0);
    const std::string got = client(peer, "GOT 4 ");
    EXPECT_NE(got.find("ERROR Message=\\\"Dataserver Shutdown\\\""), std::string::npos) << got;
    EXPECT_EQ(peer.readLine(20), "CLOSED yes");
    EXPECT_FALSE(s.server->happy());
}

TEST(DataServer, TheDataPortBindsTheLoopbackAddressUnlessTold) {
    struct Case {
        const char* values;
        const char* bound;
    } cases[] = {{"", "127.0.0.1"},
                 {"(DataServer (STRING BindAddress 0.0.0.0))", "0.0.0.0"},
                 {"(DataServer (STRING BindAddress 127.0.0.2))", "127.0.0.2"}};
    for (const Case& c : cases) {
        hubtest::CurrentParameters parameters(c.values);
        DataServer server("0", 0, 0);
        ASSERT_GE(server.socketResult(), 0) << c.values;
        EXPECT_FALSE(server.portChanged());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ASSERT_EQ(
            getsockname(server.socketResult(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        EXPECT_STREQ(text, c.bound) << c.values;
        EXPECT_EQ(ntohs(address.sin_port), server.port());
    }
}

namespace {

// Each reading moves the clock on by `step` seconds.
class SteppingClock : public hubcore::ServiceClock {
  public:
    explicit SteppingClock(int64_t step) : _step(step) {}
    int64_t steadySeconds() override { return _now += _step; }

  private:
    int64_t _step;
    int64_t _now = 0;
};

// The open descriptors with what they refer to.
std::set<std::string> openDescriptors() {
    std::set<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        open.insert(entry.path().filename().string() + " " + target.string());
    }
    return open;
}

std::vector<std::string> linesWith(const std::string& text, const std::vector<std::string>& marks) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (const std::string& m : marks)
            if (line.find(m) != std::string::npos) found.push_back(m);
    return found;
}

}  // namespace

TEST(DataServer, ARecycledIdleServerIsSuspendedThenShutDown) {
    hubtest::CurrentParameters parameters("(STRING ServiceIdleSeconds 60)");
    DataServer server("0", 0, 0);
    SteppingClock clock(31);
    server.serviceClock(clock);
    server.recycleServer(true);
    tvtest::CaptureStderr err;
    server.monitorSocket();
    EXPECT_FALSE(server.happy());
    EXPECT_EQ(linesWith(err.text(), {"idleTime = 60", "sizeLimit = 0 Mb",
                                     "ServiceState transition: SUSPENDED -> SHUTDOWN",
                                     "service terminated, exiting..."}),
              (std::vector<std::string>{"idleTime = 60", "sizeLimit = 0 Mb",
                                        "ServiceState transition: SUSPENDED -> SHUTDOWN",
                                        "service terminated, exiting..."}))
        << err.text();
}

// The maximum uptime on the service clock: idle 60 and recycle 30 recycle the server.
TEST(DataServer, TheMaximumUptimeRecyclesAnIdleServer) {
    hubtest::CurrentParameters parameters(
        "(STRING ServiceIdleSeconds 60) (STRING ServiceRecycleSeconds 30) (Trace (STRING "
        "DataServer 1))");
    DataServer server("0", 0, 0);
    SteppingClock clock(7);
    server.serviceClock(clock);
    tvtest::CaptureStderr err;
    server.monitorSocket();
    EXPECT_FALSE(server.happy());
    const std::vector<std::string> marks{
        "Reached max uptime. Server being recycled.", "ServiceState transition: IDLE -> SUSPENDED",
        "ServiceState transition: SUSPENDED -> SHUTDOWN", "service terminated, exiting..."};
    EXPECT_EQ(linesWith(err.text(), marks), marks) << err.text();
}

// "Trace.Mark" writes the mark line every 1800 seconds of the service clock.
TEST(DataServer, TheMarkLineEveryHalfHour) {
    hubtest::CurrentParameters parameters(
        "(STRING ServiceIdleSeconds 60) (STRING ServiceRecycleSeconds 5000) (Trace (STRING Mark 1))");
    DataServer server("0", 0, 0);
    // 700 s a reading: the mark is due on the second round, the recycle that ends the
    // loop a few rounds later.
    SteppingClock clock(700);
    server.serviceClock(clock);
    tvtest::CaptureStderr err;
    server.monitorSocket();
    EXPECT_NE(err.text().find("MARK - "), std::string::npos) << err.text();
}

TEST(DataServer, AnOrphanedServerStops) {
    tvtest::EnvVar zone("CV_ZONE_INIT_PID", std::to_string(getppid()).c_str());
    hubtest::CurrentParameters parameters("");
    DataServer server("0", 0, 1);
    tvtest::CaptureStderr err;
    server.monitorSocket();
    EXPECT_FALSE(server.happy());
    EXPECT_NE(err.text().find("DS process inherited by init..."), std::string::npos) << err.text();
}

TEST(DataServer, AFrameBeyondThePayloadLimitEndsOnlyItsConnection) {
    Served s;
    const std::set<std::string> descriptors = openDescriptors();
    {
        tvtest::PythonPeer peer(DS_CLIENT, {s.port(), "huge"});
        EXPECT_EQ(peer.readLine(20), "CLOSED yes");
        const std::string line = client(peer, "ANSWER 4 ");
        EXPECT_NE(line.find(kEchoed), std::string::npos) << line;
        EXPECT_EQ(peer.readLine(20), "END");
    }
    for (int i = 0; i < 200 && s.server->cleanThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s.server->cleanThreads(), 0);
    EXPECT_EQ(s.server->threadCount(), 0);
    const std::set<std::string> after = openDescriptors();
    std::string extra;
    for (const std::string& d : after)
        if (!descriptors.count(d)) extra += d + "; ";
    EXPECT_EQ(extra, "");
}

namespace {

class CheckClock : public hubcore::ServiceClock {
  public:
    int64_t steadySeconds() override { return now.load(); }
    std::atomic<int64_t> now{5000};
};

}  // namespace

// The context check runs every 30 seconds of the service clock: an ended connection's
// context is dropped by the first check after the clock passed 30 seconds, not before.
TEST(DataServer, TheContextCheckDropsEndedConnectionsEveryThirtySeconds) {
    Served s;
    CheckClock clock;
    s.server->serviceClock(clock);
    s.server->startContextCheckThread();
    {
        tvtest::PythonPeer peer(DS_CLIENT, {s.port(), "requests"});
        for (int i = 0; i < 3; ++i) client(peer, "ANSWER 4 ");
        peer.finish(20, nullptr);
    }
    EXPECT_TRUE(
        tvtest::eventually([&] { return s.server->cleanThreads() == 0; }, tvtest::kBoundMillis));
    clock.now += 29;
    usleep(1500000);
    EXPECT_EQ(s.server->contextCount(), 1);
    clock.now += 1;
    EXPECT_TRUE(tvtest::eventually([&] { return s.server->contextCount() == 0; }, 5000));
    EXPECT_TRUE(s.server->happy());
    s.server->stopContextCheckThread();
    // The end of the check stops the server.
    EXPECT_FALSE(s.server->happy());
}

// A SIGTERM during the start-up terminates the server on the termination thread while the
// start-up may be starting the context check: a server already terminated starts none, and
// one started at the same moment is joined, so the server's end does not abort.
TEST(DataServer, AContextCheckStartedBesideOrAfterTheStopEndsWithTheServer) {
    {
        DataServer server;
        server.terminate();
        server.startContextCheckThread();
    }
    for (int i = 0; i < 200; ++i) {
        DataServer server;
        std::thread stop([&] { server.terminate(); });
        server.startContextCheckThread();
        stop.join();
    }
}

// The informers read the server through its source interface; each is made once.
TEST(DataServer, InformersAreMadeOnceAndReadTheCache) {
    hubtest::CurrentParameters parameters("");
    DataServer server;
    CacheData d = server.dataCache().newData("q", 1, RWTime(0UL));
    d.append("abc");
    d.completedAt(RWTime(100UL));
    d.status(CacheData::Complete);
    const std::vector<CacheItemCopy> items = server.getItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "q");
    EXPECT_EQ(items[0].size, 3u);
    EXPECT_EQ(items[0].status, CacheItemCopy::COMPLETE);
    EXPECT_EQ(items[0].priority, 1);
    EXPECT_EQ(server.getNumberOfEntries(), 1);
    EXPECT_EQ(server.getPortNumber(), -1);
    std::vector<std::thread> askers;
    std::vector<DataServerInformer*> seen(4);
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&, i] { seen[i] = server.getDataServerInformer(); });
    for (std::thread& t : askers) t.join();
    for (DataServerInformer* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_NE(server.getCacheInformer(), nullptr);
    EXPECT_EQ(server.getCacheItemInformer(), server.getCacheItemInformer());
    EXPECT_NE(server.getTraceInformer(), nullptr);
    EXPECT_EQ(server.getEventServerInformer(), nullptr);
}

namespace {

// Waits at cancellation points until cancelled.
class WaitQuery : public DataQuery {
  public:
    explicit WaitQuery(const RWEString& type) : DataQuery(type) {}
    int run(DataServerContext&) override {
        for (;;) {
            rwServiceCancellation();
            rwSleep(10);
        }
    }
};

class WaitController : public QueryController {
  public:
    WaitController() : QueryController("WAIT") {}
    DataQuery* newQuery() override { return new WaitQuery(_type); }
};

}  // namespace

// A client that leaves in the middle of a query (or a query list) that never ends by itself:
// the context check notices the closed peer and cancels the connection's thread at the
// query's next cancellation point (a list's item threads with it), while the server goes on
// serving.
TEST(DataServer, TheContextCheckCancelsTheThreadOfALeftClient) {
    for (const std::string& request :
         {std::string("<QUERY Type=\"WAIT\"/>"),
          std::string("<QUERYLIST><QUERY Type=\"WAIT\" N=\"1\"/><QUERY Type=\"WAIT\" "
                      "N=\"2\"/></QUERYLIST>")}) {
        SCOPED_TRACE(request);
        hubtest::CurrentParameters parameters("(WAIT (STRING QueryForceRerun YES))");
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        manager.newController(new WaitController);
        ASSERT_TRUE(manager.initialise());
        auto server = std::make_unique<DataServer>("0", 0, 0);
        manager.setDataServer(*server);
        CheckClock clock;
        server->serviceClock(clock);
        server->startContextCheckThread();
        std::thread serving([&] { server->serveConnections(); });
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(server->port()));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            std::string frame(8, '\0');
            frame[0] = 4;
            const uint32_t length = htonl(static_cast<uint32_t>(request.size()));
            std::memcpy(&frame[4], &length, 4);
            frame += request;
            ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
            usleep(300000);
            ::close(fd);
        }
        usleep(300000);
        EXPECT_EQ(server->cleanThreads(), 1);  // still in its query
        clock.now += 30;
        EXPECT_TRUE(tvtest::eventually([&] { return server->cleanThreads() == 0; }, 10000));
        EXPECT_TRUE(server->happy());
        server->terminate();
        serving.join();
        server.reset();
        QueryControllerManager::destroyInstance();
    }
}

// A server without a service binds nothing, announces nothing and stays healthy.
TEST(DataServer, AnEmptyServiceRunsHealthyWithoutAnIdentity) {
    hubtest::CurrentParameters parameters("");
    DataServer server("", 0, 0);
    EXPECT_TRUE(server.happy());
    EXPECT_EQ(server.port(), -1);
    EXPECT_LT(server.socketResult(), 0);
    EXPECT_EQ(server.identityService(), nullptr);
}

// readQueries itself refuses a stored query that no controller takes (the syntax check
// refuses it before, in readEntry).
TEST(DataServer, ReadQueriesRefusesAnUnknownQueryType) {
    hubtest::CurrentParameters parameters("");
    DataServer server;
    FormFileEntry queries;
    ASSERT_TRUE(queries.readFromString("(QUERIES (BOGUS x))"));
    tvtest::CaptureStderr err;
    EXPECT_EQ(server.readQueries(queries), 0);
    EXPECT_NE(err.text().find("ERROR: DataServer config - unrecognized query type."),
              std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find("ERROR: Unrecognized query type:\n      (BOGUS"), std::string::npos)
        << err.text();
    FormFileEntry none;
    ASSERT_TRUE(none.readFromString("(QUERIES)"));
    EXPECT_EQ(server.readQueries(none), 1);
}

// Forwarding needs an authorised connection, even to a listed peer; without RemoteUser
// and without the server's own user there is no credential to use.
TEST(DataServer, ForwardingNeedsAnAuthorisedConnectionAndTheServersCredential) {
    hubtest::CurrentParameters parameters("(DataServer (STRING RemotePeers \"127.0.0.1:1\"))");
    DataServer server;
    SmartPtr<MTServerSocketStream> stream(new MTServerSocketStream(-1));
    RWEString error;
    const char* const request = "<QUERY Type=\"ECHO\" RemoteHost=\"127.0.0.1\" RemotePort=\"1\"/>";
    struct Case {
        int authorized;
        const char* message;
    } cases[] = {{0, "Forwarding to 127.0.0.1:1 is not allowed"},
                 {1, "unable to locate default user credentials"}};
    for (const Case& c : cases) {
        DataServerContext context(&server, stream, DataContent::XML, c.authorized);
        std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(request, &error));
        ASSERT_TRUE(e);
        try {
            server.doRemoteQuery(*stream, *e, context);
            ADD_FAILURE() << "forwarded";
        } catch (const CvException& x) {
            EXPECT_STREQ(x.why(), c.message);
        }
    }
}
