#include "procmgr/dataservermanager.h"

#include <chrono>
#include <cstring>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "procmgr/probeconnection.h"
#include "procmgr/processmanager.h"

const char CvDataServerManager::testQuery[] = "select sysdate from dual";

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

void CvDataServerManager::testForUnmanagedDS() {
    if (_address.isNull()) return;
    // Connects and logs in; whatever listens there gets a short time for its whole
    // answer (a trickling one included), since this runs on the process manager's only
    // thread.
    int answered = 0;
    try {
        CvDSConnection probe(fullAddress(), 10, processManager());
        probe.login();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(unmanagedCheckMillis);
        while (!answered && std::chrono::steady_clock::now() < deadline)
            answered = probe.tryLoginResponse();
    } catch (const CvException&) {
        answered = 0;
    }
    if (answered) throw CvException("Unmanaged DataServer running service: " + _address);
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
            _keptConnection =
                std::make_unique<DSConnection>(fullAddress(), dsTimeout(), processManager(), 1);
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
