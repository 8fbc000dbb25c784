// The service monitor: the server of the service registry. It runs on a thread of its
// own (an active object), listens on one TCP port of the loopback address, and serves
// every connection from one select loop in passes of at most a second.
#pragma once

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "sockipc/dispatcher.h"
#include "sockipc/socket.h"
#include "threadkit/activeobject.h"

class CvService;
class CvServiceConnection;
class CvServiceMonitor;
class CvXMLElement;
class LogUser;

// The selector of the monitor's loop; it never reaps children (the host does).
class CvServiceSelector : public Selector {
  public:
    CvServiceSelector() : Selector(nullptr) {}
    void dowait() override {}
};

// The listening socket: each readable pass accepts one connection; a failed accept pauses
// accepting (see CvServiceMonitor::acceptFailed).
class CvServiceSocket : public ServerSocket, public Dispatchable {
  public:
    CvServiceSocket(const RWEString& port, const RWEString& bindAddress, Dispatcher* dispatcher,
                    CvServiceMonitor& monitor);
    void readable() override;
    int fd() const override { return SocketBase::fd; }
    int select(unsigned long milliseconds) const override {
        return SocketBase::select(milliseconds);
    }
    using Dispatchable::ok;

  private:
    CvServiceMonitor& _monitor;
};

class CvServiceMonitor : public CvActiveObject {
  public:
    // Where the monitor listens unless told otherwise: the loopback address only.
    static const char* const defaultBindAddress;
    // Seconds between two grants of leave to stop.
    static constexpr unsigned long terminationGap = 300;
    // At most this many connections at once, and never more than the descriptor limit
    // less descriptorReserve (kept for the rest of the host).
    static constexpr size_t maxConnections = 1024;
    static constexpr int descriptorReserve = 16;
    // How long accepting rests after an accept failed (no descriptor left, say).
    static constexpr int acceptPauseMillis = 1000;
    // Seconds a connection may stay open without its first request, unless set.
    static constexpr int defaultIdentifyTimeout = 60;

    // Nothing is opened until run(). `log` may be null (the error stream then).
    CvServiceMonitor(const RWEString& port, LogUser* log = nullptr,
                     const RWEString& bindAddress = defaultBindAddress);
    ~CvServiceMonitor() override;

    int ok();
    CvService* createService(const RWEString& name);
    CvService* findService(const RWEString& name);
    // A new SERVICES element the caller owns.
    CvXMLElement* listServices();
    void timedLog(const RWEString& text);
    // Whether leave to stop may be granted now; records the grant.
    bool okToTerminate();
    void initializeServiceSocket();
    void checkServiceConnections();
    void closeOnExec(int descriptor);
    // Takes an accepted descriptor. At the connection limit the oldest connection that
    // has made no request yet is closed to make room; when there is none, the new one is.
    virtual void serveConnection(int descriptor);
    // An accept failed with `error` (an errno value): for a lack of descriptors closes the
    // oldest connection that has made no request yet; either way rests accepting for
    // acceptPauseMillis, so that the failure is not retried in a tight loop.
    void acceptFailed(int error);
    // The connection limit now (maxConnections, or fewer under a low descriptor limit).
    size_t connectionLimit() const;
    // Seconds after which a connection that has made no request is closed (set before
    // startup; at least 1).
    void identifyTimeout(int seconds) { _identifyTimeoutMillis = 1000LL * (seconds < 1 ? 1 : seconds); }

    const RWEString& port() const { return _port; }
    // The port bound once the socket is open, else -1 (port text "0" binds a free one).
    int boundPort() const { return _boundPort.load(); }
    // Connections open now (read on the monitor's thread or after it ended).
    size_t connectionCount() const { return _connections.size(); }

  protected:
    void run() override;

  private:
    // Closes the longest-open connection that has made no request; false when none has.
    bool closeOldestUnidentified();
    // Lets the listening socket accept again once its pause is over.
    void resumeAccepting();

    RWMutexLock _lock;
    CvServiceSelector _selector;
    RWEString _port;
    RWEString _bindAddress;
    std::unique_ptr<CvServiceSocket> _socket;
    std::unordered_map<std::string, std::unique_ptr<CvService>> _services;
    std::vector<std::unique_ptr<CvServiceConnection>> _connections;
    unsigned long _lastTerminationGrant;
    int _running = 1;
    LogUser* _logUser;
    std::atomic<int> _boundPort{-1};
    long long _identifyTimeoutMillis = 1000LL * defaultIdentifyTimeout;
    long long _acceptResumesAt = 0;  // steady milliseconds; 0 while accepting
    long long _lastRefusalLog = 0;
};
