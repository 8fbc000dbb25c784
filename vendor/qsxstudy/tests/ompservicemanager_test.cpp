// The OMP service manager against a private OpenSSH server on loopback (testing/opshost.h):
// which hosts get tested (the wrappers' records), the log lines, the connections kept and
// their copy programs, the failed-host set and the rsh fallback with and without its switch.
#include "qsxstudy/ompservicemanager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/qsxconnection.h"
#include "testing/logsink.h"
#include "testing/opshost.h"
#include "testing/program.h"

using tvtest::EnvVar;
using tvtest::OpsHost;

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

// A port bound and never listened on: connections to it are refused.
class ClosedPort {
  public:
    ClosedPort() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &n);
        _port = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(_fd); }
    int port() const { return _port; }

  private:
    int _fd = -1;
    int _port = 0;
};

class ServiceManager : public ::testing::Test {
  protected:
    void SetUp() override {
        host = std::make_unique<OpsHost>();
        host->addHost("omprsh", closed.port());
        host->addHost("omprsh2", closed.port());
        QSXConnection::readEnvironment();
    }
    void TearDown() override {
        ecps.clearAndDestroy();
        QSXConnection::readEnvironment();
    }

    // key|instance|local key|host|type, as the scenario query reads an ECP.
    ECP* add(const std::string& key, const std::string& omp, const std::string& type = "ssh") {
        CvStringTokenizer row((key + "|1|1|" + omp + "|" + type).c_str(), '|', 0, '\x1f');
        auto* ecp = new ECP(row);
        ecps.insert(ecp);
        return ecp;
    }
    // The log lines without their time stamps.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const std::string& m : log.messages) out.push_back(m.size() >= 21 ? m.substr(21) : m);
        return out;
    }
    // The hosts the ssh (or rsh) wrapper ran the reachability test on, in order.
    std::vector<std::string> testedHosts(const std::string& client = "ssh") const {
        std::vector<std::string> out;
        for (const auto& call : host->calls(client))
            if (call.args.size() >= 2 && call.args.back() == "date") out.push_back(call.args[call.args.size() - 2]);
        return out;
    }
    static std::string copyOf(const QSXConnection* c) { return str(c->commandSet()->copyCommand()); }

    ClosedPort closed;
    std::unique_ptr<OpsHost> host;
    tvtest::SinkCapture log;
    RWOrdered ecps;
    QSXOMPServiceManager::HostSet failed;
};

TEST_F(ServiceManager, TwoEcpsOnOneReachableHostShareOneTest) {
    add("1-2", "omp1");
    add("1-3", "omp1");
    QSXOMPServiceManager manager("fx", 60, log);
    EXPECT_EQ(manager.configureOMPServices(ecps, failed), 0);

    EXPECT_EQ(lines(), (std::vector<std::string>{"Configuring OMP Service\n", "SSH Connection to \"omp1\" tested OK\n"}));
    EXPECT_EQ(testedHosts(), (std::vector<std::string>{"omp1"}));
    EXPECT_TRUE(failed.empty());
    ASSERT_EQ(manager.services().entries(), 2u);
    for (const char* key : {"1-2", "1-3"}) {
        SCOPED_TRACE(key);
        QSXConnection* c = manager.findService(RWCollectableString(key));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(str(*c), key);
        EXPECT_EQ(str(c->shellType()), "ssh");
        EXPECT_EQ(str(c->hostName()), "omp1");
        EXPECT_EQ(copyOf(c), "scp");
    }
    EXPECT_EQ(manager.findService(RWCollectableString("9-9")), nullptr);
    // The connection really reaches the host.
    EXPECT_EQ(manager.findService(RWCollectableString("1-3"))->runQuery("echo reached"), 0);
    EXPECT_EQ(host->remoteCommands().back(), "echo reached");
}

TEST_F(ServiceManager, SshFallsBackToRshOnlyWhenRshIsAllowed) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        host->clearRecords();
        log.messages.clear();
        failed.clear();
        ecps.clearAndDestroy();
        EnvVar rsh("CV_QSX_ALLOW_RSH", allowed ? std::optional<std::string>("1") : std::nullopt);
        QSXConnection::readEnvironment();
        ECP* first = add("1-2", "omprsh");
        ECP* second = add("1-3", "omprsh");
        QSXOMPServiceManager manager("fx", 60, log);
        const int result = manager.configureOMPServices(ecps, failed);

        EXPECT_EQ(testedHosts(), (std::vector<std::string>{"omprsh"}));
        if (allowed) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(lines(), (std::vector<std::string>{
                                   "Configuring OMP Service\n",
                                   "Unable to connect to RIV-UV \"omprsh\" using SSH, trying RSH instead ...\n",
                                   "RSH Connection to \"omprsh\" tested OK\n"}));
            EXPECT_EQ(testedHosts("rsh"), (std::vector<std::string>{"omprsh"}));
            EXPECT_EQ(str(first->ompConnection()), "ssh");
            EXPECT_EQ(str(second->ompConnection()), "rsh");
            ASSERT_EQ(manager.services().entries(), 2u);
            for (const char* key : {"1-2", "1-3"}) {
                QSXConnection* c = manager.findService(RWCollectableString(key));
                ASSERT_NE(c, nullptr) << key;
                EXPECT_EQ(str(c->shellType()), "rsh") << key;
                EXPECT_EQ(copyOf(c), "rcp") << key;
            }
            EXPECT_TRUE(failed.empty());
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(lines(), (std::vector<std::string>{"Configuring OMP Service\n",
                                                         "Unable to connect to RIV-UV \"omprsh\" using SSH ...\n"}));
            EXPECT_TRUE(host->calls("rsh").empty());
            EXPECT_EQ(failed, (QSXOMPServiceManager::HostSet{"omprsh"}));
            EXPECT_EQ(manager.services().entries(), 0u);
            EXPECT_EQ(str(second->ompConnection()), "ssh");
        }
    }

    // Allowed, but rsh does not reach the host either: both lines for the first ECP only.
    host->clearRecords();
    log.messages.clear();
    failed.clear();
    ecps.clearAndDestroy();
    EnvVar rsh("CV_QSX_ALLOW_RSH", std::string("1"));
    QSXConnection::readEnvironment();
    host->stubStatus("rsh", 1);
    add("1-2", "omprsh");
    ECP* second = add("1-3", "omprsh");
    QSXOMPServiceManager manager("fx", 60, log);
    EXPECT_EQ(manager.configureOMPServices(ecps, failed), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Configuring OMP Service\n",
                           "Unable to connect to RIV-UV \"omprsh\" using SSH, trying RSH instead ...\n",
                           "Unable to connect to RIV-UV \"omprsh\" using RSH ...\n"}));
    EXPECT_EQ(testedHosts("rsh"), (std::vector<std::string>{"omprsh"}));
    EXPECT_EQ(failed, (QSXOMPServiceManager::HostSet{"omprsh"}));
    EXPECT_EQ(str(second->ompConnection()), "ssh");
    EXPECT_EQ(manager.services().entries(), 0u);
}

TEST_F(ServiceManager, OtherConnectionTypesGetNoFallback) {
    EnvVar rsh("CV_QSX_ALLOW_RSH", std::string("1"));
    QSXConnection::readEnvironment();
    host->stubStatus("rsh", 1);
    const struct {
        const char* type;
        const char* host;
        int result;
        std::vector<std::string> ssh, rsh;  // the hosts each client tested
        const char* line;
        const char* copy;  // of the kept connection
    } cases[] = {
        {"rsh", "omprsh", 1, {}, {"omprsh"}, "Unable to connect to RIV-UV \"omprsh\" using RSH ...\n", nullptr},
        {"", "ompdown", 1, {"ompdown"}, {}, "Unable to connect to RIV-UV \"ompdown\" using RSH ...\n", nullptr},
        {"", "omp1", 0, {"omp1"}, {}, " Connection to \"omp1\" tested OK\n", "scp"},
        {"SSH", "omp1", 0, {"omp1"}, {}, "SSH Connection to \"omp1\" tested OK\n", "scp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "@" + c.host);
        host->clearRecords();
        log.messages.clear();
        failed.clear();
        ecps.clearAndDestroy();
        add("1-2", c.host, c.type);
        QSXOMPServiceManager manager("fx", 60, log);
        EXPECT_EQ(manager.configureOMPServices(ecps, failed), c.result);
        EXPECT_EQ(testedHosts(), c.ssh);
        EXPECT_EQ(testedHosts("rsh"), c.rsh);
        EXPECT_EQ(lines(), (std::vector<std::string>{"Configuring OMP Service\n", c.line}));
        QSXConnection* kept = manager.findService(RWCollectableString("1-2"));
        if (c.copy) {
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(copyOf(kept), c.copy);
            EXPECT_EQ(str(kept->shellType()), c.type);
        } else {
            EXPECT_EQ(kept, nullptr);
            EXPECT_EQ(failed, (QSXOMPServiceManager::HostSet{c.host}));
        }
    }
}

TEST_F(ServiceManager, UnreachableHostsGoIntoTheSetAndAreNeverTriedAgain) {
    const struct {
        const char* what;
        std::vector<std::string> hosts;  // one ECP each, keys 1-1, 1-2, ...
        QSXOMPServiceManager::HostSet before, after;
        int result;
        std::vector<std::string> tested;
    } cases[] = {
        {"one of three down", {"omp1", "ompdown", "127.0.0.1"}, {}, {"ompdown"}, 0,
         {"omp1", "ompdown", "127.0.0.1"}},
        {"all three down", {"ompdown", "omprsh", "omprsh2"}, {}, {"ompdown", "omprsh", "omprsh2"}, 1,
         {"ompdown", "omprsh", "omprsh2"}},
        {"two ECPs on a host that fails", {"ompdown", "ompdown"}, {}, {"ompdown"}, 1, {"ompdown"}},
        {"a failed host from before", {"omp1", "127.0.0.1"}, {"omp1"}, {"omp1"}, 0, {"127.0.0.1"}},
        {"only failed hosts from before", {"omp1"}, {"omp1"}, {"omp1"}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->clearRecords();
        log.messages.clear();
        ecps.clearAndDestroy();
        failed = c.before;
        for (size_t i = 0; i < c.hosts.size(); ++i) add("1-" + std::to_string(i + 1), c.hosts[i]);
        QSXOMPServiceManager manager("fx", 60, log);
        EXPECT_EQ(manager.configureOMPServices(ecps, failed), c.result);
        EXPECT_EQ(failed, c.after);
        EXPECT_EQ(testedHosts(), c.tested);
        for (size_t i = 0; i < c.hosts.size(); ++i) {
            const bool reachable = !c.after.count(c.hosts[i]);
            EXPECT_EQ(manager.findService(RWCollectableString(("1-" + std::to_string(i + 1)).c_str())) != nullptr,
                      reachable)
                << i;
        }
        // No line names a host that was in the set before the call.
        for (const std::string& line : lines())
            for (const RWEString& h : c.before) EXPECT_EQ(line.find(str(h)), std::string::npos) << line;
    }
}

TEST_F(ServiceManager, TwentyEcpsOnTwoHostsCostTwoTests) {
    for (int i = 0; i < 20; ++i) add("1-" + std::to_string(i), i % 2 ? "ompdown" : "omp1");
    QSXOMPServiceManager manager("fx", 60, log);
    EXPECT_EQ(manager.configureOMPServices(ecps, failed), 0);
    EXPECT_EQ(testedHosts(), (std::vector<std::string>{"omp1", "ompdown"}));
    EXPECT_EQ(failed, (QSXOMPServiceManager::HostSet{"ompdown"}));
    EXPECT_EQ(manager.services().entries(), 10u);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Configuring OMP Service\n", "SSH Connection to \"omp1\" tested OK\n",
                                                 "Unable to connect to RIV-UV \"ompdown\" using SSH ...\n"}));
}

TEST_F(ServiceManager, EmptyListsAnswerDifferently) {
    QSXOMPServiceManager manager("fx", 60, log);
    EXPECT_EQ(manager.configureOMPServices(ecps, failed), 1);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(manager.configureOMPAdminServices(ecps, failed), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Configuring OMP Admin Service\n"}));
    EXPECT_TRUE(host->calls("ssh").empty());
}

}  // namespace
