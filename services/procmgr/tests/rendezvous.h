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
#include "rawclient.h"
#include "servicetable.h"
#include "testing/socket.h"

namespace pmtest {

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
