// The fixture of the rendezvous tests: the service-table fixture with the process
// manager's own listening socket, raw loopback clients driven one loop pass at a time, and
// the loop run on a thread of its own while an independent client (PMLink, a Python peer)
// waits for its answers.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pmwire.h"
#include "servicetable.h"
#include "testing/socket.h"

namespace pmtest {

// A client of the listening socket that writes frames and reads what arrives.
class RawClient {
  public:
    explicit RawClient(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    void send(const std::string& text) {
        const std::string bytes = pmwire::frame(text);
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The whole frames that have arrived (waiting at most `millis` for the first byte).
    std::vector<std::string> frames(int millis = 0) {
        pending += readable(millis);
        std::string rest;
        std::vector<std::string> out = pmwire::frames(pending, &rest);
        pending = rest;
        return out;
    }
    // Whether the far end has closed the connection (what came before is kept).
    bool closedByPeer(int millis = 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, millis) <= 0) return false;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                pending.append(buf, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    int fd;

  private:
    std::string readable(int millis) {
        std::string out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, millis) <= 0) return out;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    std::string pending;
};

class RendezvousFixture : public ServiceTableFixture {
  protected:
    void SetUp() override {
        ServiceTableFixture::SetUp();
        listen();
    }
    void TearDown() override {
        stopLoop();
        ServiceTableFixture::TearDown();
    }
    void listen() {
        pm_->initializeServerSocket();
        port_ = ntohs(tvtest::localAddress(pm_->socket()->fd()).sin_port);
    }
    // The loop on a thread of its own until stopLoop(); the test touches the process
    // manager only after stopLoop().
    void startLoop() {
        looping_ = true;
        loop_ = std::thread([this] {
            while (looping_.load()) pm_->runPass(20);
        });
    }
    void stopLoop() {
        looping_ = false;
        if (loop_.joinable()) loop_.join();
    }
    // Passes until the client has frames (at most about ten seconds).
    std::vector<std::string> answered(RawClient& c, size_t atLeast = 1) {
        std::vector<std::string> got;
        for (int i = 0; i < 200 && got.size() < atLeast; ++i) {
            pm_->runPass(20);
            for (std::string& f : c.frames()) got.push_back(f);
        }
        return got;
    }
    // Passes until the client's connection is closed by cvpm.
    bool closed(RawClient& c) {
        for (int i = 0; i < 200; ++i) {
            pm_->runPass(20);
            if (c.closedByPeer()) return true;
        }
        return false;
    }
    CvManagedProcess* byTag(const std::string& tag) {
        for (RWCollectable* p : pm_->managedProcessList().items()) {
            auto* m = static_cast<CvManagedProcess*>(p);
            if (std::string(m->CvManagedProcess::name().data()) == tag) return m;
        }
        return nullptr;
    }
    // The value of CV_PM_TOKEN in the environment of the process.
    static std::string tokenOf(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
        std::string entry;
        while (std::getline(in, entry, '\0'))
            if (entry.rfind("CV_PM_TOKEN=", 0) == 0) return entry.substr(12);
        return "";
    }
    static std::string transient(const std::string& process, const std::string& pid,
                                 const std::string& more = "") {
        return "<CONNECT Type=\"transient\" Process=\"" + process + "\" Pid=\"" + pid + "\"" +
               more + "/>";
    }
    static std::string managed(const std::string& process, const std::string& token) {
        return "<CONNECT Type=\"managed\" Process=\"" + process + "\"" +
               (token.empty() ? "" : " Token=\"" + token + "\"") + "/>";
    }

    int port_ = 0;
    std::atomic<bool> looping_{false};
    std::thread loop_;
};

}  // namespace pmtest
