#include "serviceregistry/monitor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>

#include "domtree/xmlelement.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "registrytrace.h"
#include "serviceregistry/connection.h"
#include "serviceregistry/service.h"
#include "sysutil/loguser.h"
#include "tracelog/output.h"

const char* const CvServiceMonitor::defaultBindAddress = "127.0.0.1";

namespace {
long long steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// ---- CvServiceSocket ----

CvServiceSocket::CvServiceSocket(const RWEString& port, const RWEString& bindAddress,
                                 Dispatcher* dispatcher, CvServiceMonitor& monitor)
    : Dispatchable(dispatcher), _monitor(monitor) {
    // One bind attempt on the given port.
    const int descriptor = setup(port.data(), 0, bindAddress.data());
    SocketBase::fd = descriptor < 0 ? -1 : descriptor;
    if (SocketBase::fd >= 0) {
        SocketBase::closeOnExec(SocketBase::fd);
        enregister();
    }
}

void CvServiceSocket::readable() {
    const int descriptor = accept(nullptr);
    if (descriptor >= 0)
        _monitor.serveConnection(descriptor);
    else
        _monitor.acceptFailed(errno);
}

// ---- CvServiceMonitor ----

CvServiceMonitor::CvServiceMonitor(const RWEString& port, LogUser* log,
                                   const RWEString& bindAddress)
    : _port(port), _bindAddress(bindAddress), _logUser(log) {
    const unsigned long now = RWTime::now().seconds();
    _lastTerminationGrant = now == 0 ? 0 : now - 1;
}

CvServiceMonitor::~CvServiceMonitor() {
    shutdownConditional();
    // Connections first: each provider leaves its service while the service exists.
    _connections.clear();
    _services.clear();
    _socket.reset();
}

int CvServiceMonitor::ok() {
    RWMutexLock::LockGuard guard(_lock);
    return _running;
}

void CvServiceMonitor::run() {
    initializeServiceSocket();
    int running = ok();
    while (running && _socket && _socket->ok()) {
        _selector.dispatch(1000);
        resumeAccepting();
        checkServiceConnections();
        serviceCancellation();
        running = ok();
    }
    RWMutexLock::LockGuard guard(_lock);
    _running = 0;
}

void CvServiceMonitor::initializeServiceSocket() {
    auto socket = std::make_unique<CvServiceSocket>(_port, _bindAddress, &_selector, *this);
    if (socket->fd() < 0) {
        socket.reset();
        throw CvException(RWCString("Unable to open Service Monitor socket: " + _port));
    }
    closeOnExec(socket->fd());
    _boundPort = socket->port;
    _socket = std::move(socket);
}

void CvServiceMonitor::serveConnection(int descriptor) {
    closeOnExec(descriptor);
    if (_connections.size() >= connectionLimit() && !closeOldestUnidentified()) {
        ::close(descriptor);
        const long long now = steadyMillis();
        if (now - _lastRefusalLog >= 60000) {
            _lastRefusalLog = now;
            timedLog(RWEString::format("Refusing connections: %zu connections open\n",
                                       _connections.size()));
        }
        return;
    }
    _connections.push_back(std::make_unique<CvServiceConnection>(descriptor, &_selector, *this));
}

size_t CvServiceMonitor::connectionLimit() const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return maxConnections;
    const long long room = static_cast<long long>(limit.rlim_cur) - descriptorReserve;
    return static_cast<size_t>(std::clamp<long long>(room, 1, maxConnections));
}

bool CvServiceMonitor::closeOldestUnidentified() {
    CvServiceConnection* oldest = nullptr;
    for (auto& c : _connections)
        if (c->ok() && !c->action() && (!oldest || c->openedAt() < oldest->openedAt()))
            oldest = c.get();
    if (!oldest) return false;
    // Its descriptor is free at once; the object goes at the end of the pass.
    oldest->disconnect();
    return true;
}

void CvServiceMonitor::acceptFailed(int error) {
    // Out of descriptors: a connection that has said nothing gives its one back.
    if (error == EMFILE || error == ENFILE) closeOldestUnidentified();
    if (!_socket || _acceptResumesAt) return;
    _socket->unregister();
    _acceptResumesAt = steadyMillis() + acceptPauseMillis;
}

void CvServiceMonitor::resumeAccepting() {
    if (!_acceptResumesAt || steadyMillis() < _acceptResumesAt) return;
    _acceptResumesAt = 0;
    if (_socket) _socket->enregister();
}

void CvServiceMonitor::checkServiceConnections() {
    std::vector<std::unique_ptr<CvServiceConnection>> dead;
    const long long idleBefore = steadyMillis() - _identifyTimeoutMillis;
    for (auto& c : _connections) {
        // A connection that never said what it is for holds a descriptor for nothing.
        if (!c->action() && c->openedAt() < idleBefore) c->disconnect();
        if (c->checkConnection() == 0) dead.push_back(std::move(c));
    }
    std::erase(_connections, nullptr);
    dead.clear();
}

CvService* CvServiceMonitor::createService(const RWEString& name) {
    auto& slot = _services[std::string(name.data(), name.length())];
    if (!slot) slot = std::make_unique<CvService>(name);
    return slot.get();
}

CvService* CvServiceMonitor::findService(const RWEString& name) {
    auto it = _services.find(std::string(name.data(), name.length()));
    return it == _services.end() ? nullptr : it->second.get();
}

CvXMLElement* CvServiceMonitor::listServices() {
    auto list = std::make_unique<CvXMLElement>(nullptr, "SERVICES");
    list->setAttribute("Monitor", _port, 1);
    for (auto& entry : _services) entry.second->listProviders(list.get());
    return list.release();
}

void CvServiceMonitor::timedLog(const RWEString& text) {
    if (_logUser) {
        _logUser->log(text.data(), 2);
        return;
    }
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cerr << text.data();
    std::cerr.flush();
}

bool CvServiceMonitor::okToTerminate() {
    RWMutexLock::LockGuard guard(_lock);
    const unsigned long now = RWTime::now().seconds();
    if (now - _lastTerminationGrant > terminationGap) {
        _lastTerminationGrant = RWTime::now().seconds();
        return true;
    }
    return false;
}

void CvServiceMonitor::closeOnExec(int descriptor) {
    if (descriptor < 0) return;
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0) {
        if (serviceregistry::traceLevel() != 0)
            CvTraceStatic::output("CvServiceMonitor::closeOnExec(fd)", "error getting flags");
        return;
    }
    if (::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) < 0 && serviceregistry::traceLevel() != 0)
        CvTraceStatic::output("CvServiceMonitor::closeOnExec(fd)", "error setting flags");
}
