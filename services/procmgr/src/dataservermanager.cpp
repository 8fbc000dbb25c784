#include "procmgr/dataservermanager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "procmgr/probeconnection.h"
#include "procmgr/processmanager.h"
#include "procmgr/procnet.h"
#include "sockipc/socket.h"

const char CvDataServerManager::testQuery[] = "select sysdate from dual";

namespace {

// The processes that listen on TCP port `port` of any local address, lowest pid first, as
// "pid P (command)": the listening sockets' inodes in /proc/net/tcp and tcp6 found among
// each process's descriptors. The command is its argument list, blank-separated, cut to
// 80 characters.
std::vector<std::string> listenersOf(int port) {
    char local[8];
    std::snprintf(local, sizeof local, ":%04X", port);
    const std::string suffix(local);
    const std::vector<long> pids = procmgr::socketHolders(
        procmgr::tcpSockets([&](const procmgr::TcpSocketRow& row) {
            return row.state == "0A" && row.local.size() > suffix.size() &&
                   row.local.compare(row.local.size() - suffix.size(), suffix.size(), suffix) == 0;
        }));
    std::vector<std::string> out;
    for (const long pid : pids) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::string command = procmgr::fileText(proc + "/cmdline");
        if (command.empty()) command = procmgr::fileText(proc + "/comm");
        for (char& c : command)
            if (c == '\0' || c == '\n' || c == '\t') c = ' ';
        command = command.substr(0, 80);
        command.erase(command.find_last_not_of(' ') + 1);
        out.push_back("pid " + std::to_string(pid) + " (" + command + ")");
    }
    return out;
}

}  // namespace

CvDataServerManager::CvDataServerManager(RWEString name, CvProcessManager& pm, RWEString address)
    : CvManagedChildProcess(std::move(name), pm), _address(std::move(address)) {}

CvDataServerManager::~CvDataServerManager() = default;

RWEString CvDataServerManager::fullAddress() const {
    return _address.contains("@") ? _address : _address + "@localhost";
}

int CvDataServerManager::start() {
    if (running()) return 0;
    testForUnmanagedDS();
    RWOrdered arguments;
    arguments.append(new RWCollectableString("DSRun"));
    arguments.append(new RWCollectableString(name().data()));
    if (!_address.isNull()) arguments.append(new RWCollectableString(_address.data()));
    try {
        fork(arguments);
    } catch (...) {
        arguments.clearAndDestroy();
        throw;
    }
    arguments.clearAndDestroy();
    logStart();
    _stopRequested = 0;
    return 1;
}

RWEString CvDataServerManager::heldPort() const {
    const std::string address(_address.data(), _address.length());
    const std::string port = address.substr(0, address.find('@'));
    const std::string held = "port " + port + " is held by another process";
    std::string text = held;
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
        const std::vector<std::string> holders = listenersOf(std::stoi(port));
        for (size_t i = 0; i < holders.size(); ++i) text += (i ? "; " + held + ": " : ": ") + holders[i];
    }
    return RWEString(text.c_str());
}

void CvDataServerManager::testForUnmanagedDS() {
    if (_address.isNull()) return;
    // Connects and logs in; whatever listens there gets a short time for its whole
    // answer (a trickling one included), since this runs on the process manager's only
    // thread. Whatever accepts the connection holds the port, so that the data server
    // could not listen there: a data server that answers is named as one, anything else
    // by its process. A refused connection, the usual answer, is not logged as an error.
    int connected = 0, answered = 0;
    try {
        const QuietConnects quiet;
        CvDSConnection probe(fullAddress(), 10, processManager());
        connected = 1;
        probe.login();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(unmanagedCheckMillis);
        while (!answered && std::chrono::steady_clock::now() < deadline)
            answered = probe.tryLoginResponse();
    } catch (const CvException&) {
        answered = 0;
    }
    if (answered) throw CvException("Unmanaged DataServer running service: " + _address);
    if (connected) throw CvException(heldPort());
}

int CvDataServerManager::stop() {
    _keptConnection.reset();
    return CvManagedChildProcess::stop();
}

int CvDataServerManager::kill() {
    _keptConnection.reset();
    const int r = CvManagedChildProcess::stop();
    waitForStop(5);
    if (running()) return CvManagedChildProcess::kill();
    return r;
}

int CvDataServerManager::ready() {
    if (!running()) return 0;
    return tryConnection();
}

int CvDataServerManager::tryConnection() {
    if (_address.isNull()) return 1;
    const RWEString n = name();
    if (n.length() >= 2 && std::strncmp(n.data(), "rs", 2) == 0) return 1;
    if (!_keptConnection) {
        try {
            // Every answer over the connection gets a short wait, as each is waited for on
            // the process manager's only thread: the log-in (a later ready() tries again),
            // the test query and the process manager's own queries. A connection refused
            // (a data server still coming up) is not logged as an error: what waits for it
            // (the start, the process manager's own query) says so when it gives up.
            const QuietConnects quiet;
            _keptConnection = std::make_unique<DSConnection>(
                fullAddress(), std::min(keptReplyMillis, dsTimeout()), processManager(), 1);
        } catch (const CvException&) {
            _keptConnection.reset();
            return 0;
        }
        return 1;
    }
    try {
        delete _keptConnection->runQuery(DSConnection::dataServerQuery(testQuery, 0, nullptr));
    } catch (const CvException&) {
        _keptConnection.reset();
        stopAndWait(30);
        return 0;
    }
    return 1;
}

int CvDataServerManager::stopAndWait(int seconds) {
    if (!running()) return 0;
    const RWEString who = "(" + name() + ") ";
    log(who + "Signalling process to stop...\n");
    int r = stop();
    log(who + "Waiting for process to stop...\n");
    waitForStop(seconds);
    if (running()) {
        log(who + "Signalling process to stop [2]...\n");
        r = stop();
        log(who + "Waiting for process to stop [2]...\n");
        waitForStop(seconds);
    }
    if (running()) {
        kill();
        waitForStop(seconds);
        if (running()) throw CvException("Error. Failed all attempts to stop/kill " + name());
    }
    return r;
}

void CvDataServerManager::terminatedWithState(int status) {
    _keptConnection.reset();
    CvManagedChildProcess::terminatedWithState(status);
}
