#include "hubcore/dataserver.h"
#include "hubcore/userquery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "eventhub/eventserver.h"
#include "hubclient/refusals.h"
#include "hubcore/dscontext.h"
#include "hubcore/identityservice.h"
#include "hubcore/processcontrol.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/resultstreamer.h"
#include "hubcore/serverstream.h"
#include "hubcore/servicestate.h"
#include "hubtrace.h"
#include "intake.h"
#include "kit/exceptions.h"
#include "kit/time.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "kitext/lograte.h"
#include "kitext/peerplaces.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sockipc/peer.h"
#include "sockipc/socket.h"
#include "statusinfo/queryinformers.h"
#include "statusinfo/serverinformers.h"
#include "sysutil/orphan.h"
#include "sysutil/processinfo.h"
#include "tracelog/linegate.h"

namespace {

constexpr int kDefaultMaxConnections = 1024;
constexpr int kDefaultMaxAnonymous = 128;
// Data ports held aside, at most, because their number was taken for datagrams.
constexpr size_t kDatagramPortTries = 64;
// How long an orderly stop lets the connection threads end by themselves.
constexpr int kStopGraceMillis = 2000;
// Refused requests after which a connection that must log in and has not is closed.
constexpr int kMostRefusedBeforeLogin = 3;

// What a connection that must log in causes to be logged before it has: at most this many
// lines of its own, and what all such connections of one peer cause within
// kitext::kLinesBeforeLogin.
constexpr int kMostLogLinesBeforeLogin = 8;

// The bound on the log lines of a connection that must log in and has not, set on its
// thread until it logs in: lines past its own few, or past its peer's bytes a second, are
// held back and counted, and the peer's next line written is preceded by "N lines
// suppressed". While the data server's trace is on, every line is written: it was asked for.
class LinesBeforeLogin : public CvLineGate {
  public:
    explicit LinesBeforeLogin(std::string peer) : _peer(std::move(peer)) {}
    bool admit(size_t bytes, std::string& before) override {
        if (hubcore::dataServerTrace().on()) return true;
        if (_lines >= kMostLogLinesBeforeLogin) {
            peers().hold(_peer);
            return false;
        }
        unsigned long suppressed = 0;
        if (!peers().admit(_peer, bytes, suppressed)) return false;
        ++_lines;
        if (suppressed > 0) before = kitext::suppressedLines(suppressed);
        return true;
    }

  private:
    // Every peer's bound, known by its identity.
    static kitext::LogRates& peers() {
        static kitext::LogRates rates(kitext::kLinesBeforeLogin);
        return rates;
    }
    const std::string _peer;
    int _lines = 0;
};

// A parameter of the current set as text; empty when unset or without a current set.
RWEString currentText(const char* name) {
    RWEString text;
    if (GlobalCurrentConfig) GlobalCurrentConfig->parameterValueAsString(name, text, nullptr);
    return text;
}

int maxConnections() {
    const RWEString text = currentText("DataServer.MaxConnections");
    if (text.isNull()) return kDefaultMaxConnections;
    const int value = GlobalCurrentConfig->parameterValueAsInt("DataServer.MaxConnections");
    return value > 0 ? value : kDefaultMaxConnections;
}

// "DataServer.MaxAnonymousConnections" (a number above 0), else the default; at most the
// connection limit.
int maxAnonymous(int connectionLimit) {
    int value = kDefaultMaxAnonymous;
    if (!currentText("DataServer.MaxAnonymousConnections").isNull()) {
        const int set = GlobalCurrentConfig->parameterValueAsInt("DataServer.MaxAnonymousConnections");
        if (set > 0) value = set;
    }
    return std::min(value, connectionLimit);
}

// One unit of a limit, taken without waiting; false when all are in use.
bool takeUnit(std::atomic<int>& inUse, int limit) {
    int now = inUse.load();
    while (now < limit)
        if (inUse.compare_exchange_weak(now, now + 1)) return true;
    return false;
}

// "DataServer.BindAddress", else the address every service of the system listens on;
// "0.0.0.0" is every address.
RWEString bindAddress() {
    RWEString address = currentText("DataServer.BindAddress");
    if (address.isNull()) address = SocketSettings::serviceAddress();
    if (address == "0.0.0.0") address = RWEString();
    return address;
}

// True when `fd` still refers to the file that `known` describes.
bool sameFile(int fd, const struct stat& known) {
    struct stat now {};
    return known.st_ino != 0 && fstat(fd, &now) == 0 && now.st_ino == known.st_ino &&
           now.st_dev == known.st_dev;
}

// Process control's client: asks the server to stop.
class ServerTerminator : public ProcessControlClient {
  public:
    explicit ServerTerminator(DataServer& server) : _server(server) {}
    void terminate() override { _server.terminate(); }

  private:
    DataServer& _server;
};

// Ends the sending side and reads what the peer still sends (up to a second), so that the
// last answer is not lost to a reset when the peer's request was still unread.
void lingerClose(int fd) {
    if (::shutdown(fd, SHUT_WR) != 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char sink[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

// Makes the close of the socket drop what is still queued for its peer (the connection is
// reset) when the peer has not acknowledged all that was written to it.
void dropUnsent(int fd) {
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent <= 0) return;
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

DataServer::DataServer() = default;

DataServer::DataServer(const char* port, int portCount, int exitWhenOrphaned)
    : _listener(std::make_unique<ServerSocket>()), _exitWhenOrphaned(exitWhenOrphaned) {
    const RWEString address = bindAddress();
    SocketSettings::bindAddress(address);  // the identity datagrams bind the same address
    // The identity datagrams answer on the data port's number. A port free for the data
    // socket may be taken for datagrams; where the server may move on (a port the system
    // chooses, or later ports allowed), such a port is held aside, so that it is not
    // chosen again, and the next one is tried.
    const bool anyPort = port != nullptr && std::strcmp(port, "0") == 0;
    std::vector<std::unique_ptr<ServerSocket>> heldAside;
    for (;;) {
        _socketResult = _listener->setup(port, portCount, address.data());
        if (_socketResult < 0) break;
        _listener->fd = _socketResult;  // the socket base closes it
        SocketBase::closeOnExec(_socketResult);
        boundPort(_listener->port);
        _portChanged = _listener->portChanged != 0 || (!heldAside.empty() && !anyPort);
        _identity = std::make_unique<DSIdentityService>(std::to_string(_port).c_str());
        if (_identity->fd >= 0 || !(anyPort || portCount > 0) || heldAside.size() >= kDatagramPortTries)
            break;
        hubcore::trace("DataServer::DataServer()",
                       "port " + std::to_string(_port) + " is taken for datagrams: trying another");
        heldAside.push_back(std::move(_listener));
        _listener = std::make_unique<ServerSocket>();
        _identity.reset();
        boundPort(-1);
    }
    // Nothing is announced when no data port is bound.
    if (_identity && _identity->fd < 0) {
        happy(false);
        hubcore::trace("DataServer::DataServer()", "DSIdentityService not initialized");
    }
    _connectionLimit = hubcore::raiseOpenFileLimit(maxConnections());
    _anonymousLimit = maxAnonymous(_connectionLimit);
    _loginPlaces.setPlaces(static_cast<size_t>(_anonymousLimit));
    if (hubcore::dataServerTrace().on()) {
        hubcore::trace("DataServer::DataServer()",
                       "simultaneous connections allowed: " + std::to_string(_connectionLimit));
        hubcore::trace("DataServer::DataServer()",
                       "of them not logged in: " + std::to_string(_anonymousLimit));
    }
    _eventServer = std::make_unique<EventServer>();
    _processClient = std::make_unique<ServerTerminator>(*this);
}

DataServer::~DataServer() {
    // Process control no longer calls in; then the event threads stop before the
    // controllers go.
    _processClient.reset();
    terminate();
    if (_listener) QueryControllerManager::destroyInstance();
}

void DataServer::terminate() {
    if (_terminated.exchange(true)) return;
    if (hubcore::dataServerTrace().on())
        hubcore::trace("DataServer::terminate()", "Terminating...");
    happy(false);
    std::list<Connection> threads;
    {
        std::lock_guard<std::mutex> guard(_threadsLock);
        threads.swap(_threads);
    }
    // Threads between requests leave at their next wait, those in a request at its next
    // cancellation point; either way the client is told "Dataserver Shutdown".
    for (Connection& c : threads)
        if (c.thread.isValid()) c.thread.requestCancellation(0);
    // A statement of a client's request would hold its thread until the database is
    // done with it, and run on after the process has gone: it is cancelled.
    cancelRunningStatements();
    // A thread still blocked on its client after the grace (an answer its client does not
    // read) is freed by shutting its socket down.
    const auto graceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMillis);
    for (Connection& c : threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(graceEnd - std::chrono::steady_clock::now());
        if (c.thread.isValid()) c.thread.join(static_cast<unsigned long>(std::max<int64_t>(left.count(), 0)));
    }
    {
        std::lock_guard<std::mutex> guard(_socketsLock);
        for (int fd : _sockets) ::shutdown(fd, SHUT_RDWR);
    }
    for (Connection& c : threads)
        if (c.thread.isValid()) c.thread.join();
    stopContextCheckThread();
    // The clients' contexts go before the controllers: their items (a scenario query's
    // references, a database connection) give back what they hold in a controller.
    std::vector<SmartPtr<DataServerContext>> contexts;
    {
        std::lock_guard<std::mutex> guard(_contextsLock);
        contexts.swap(_contexts);
    }
    contexts.clear();
    if (_listener) {
        // The controllers go only after the event threads that call them have stopped.
        QueryControllerManager::getInstance().terminate();
        if (_eventServer) _eventServer->terminate();
        if (_identity) _identity->terminate();
    }
}

void DataServer::cancelRunningStatements() {
    std::vector<SmartPtr<DataServerContext>> contexts;
    {
        std::lock_guard<std::mutex> guard(_contextsLock);
        contexts = _contexts;
    }
    for (SmartPtr<DataServerContext>& context : contexts) context->cancelRunning();
}

void DataServer::serveConnections() {
    if (!_listener || _socketResult < 0) return;
    hubcore::trace("DataServer::monitorSocket()",
                   "Info: Accepting client connections on data port " + std::to_string(_port));
    while (happy()) acceptStep();
}

void DataServer::monitorSocket() {
    const char* where = "DataServer::monitorSocket()";
    if (!_listener || _socketResult < 0) return;
    hubcore::trace(where,
                   "Info: Accepting client connections on data port " + std::to_string(_port));
    auto number = [](const char* name) -> long {
        return GlobalCurrentConfig ? GlobalCurrentConfig->parameterValueAsInt(name) : 0;
    };
    const long idleSeconds = number("ServiceIdleSeconds");
    const uint64_t sizeLimit = hubcore::sizeLimitBytes(number("ServiceSizeLimitMb"));
    hubcore::trace(where, "idleTime = " + std::to_string(idleSeconds));
    hubcore::trace(where, "sizeLimit = " + std::to_string(sizeLimit >> 20) + " Mb");
    const long maxUptime = number("ServiceRecycleSeconds");
    if (maxUptime > 0) hubcore::trace(where, "max uptime = " + std::to_string(maxUptime));
    hubcore::ServiceClock& clock = _clock ? *_clock : hubcore::ServiceClock::system();
    const int64_t started = clock.steadySeconds();
    bool recycleDue = maxUptime > 0;
    // The mark line every 1800 seconds while "Trace.Mark" is on.
    int64_t lastMark = started;
    QueryControllerManager& manager = QueryControllerManager::getInstance();
    const pid_t zoneInit = orphanAdopter();
    hubcore::ServiceStateMachine states(
        manager.serviceLoad(), idleSeconds, sizeLimit,
        {[] { return static_cast<uint64_t>(CvProcFS().processSize()); },
         [this] { return recycleServer(); }, [&manager] { return manager.canBeTerminated(); },
         [&manager] { manager.suspendServices(); }},
        clock);
    int rounds = 0;
    while (happy()) {
        acceptStep();
        if (clock.steadySeconds() - lastMark >= 1800) {
            lastMark = clock.steadySeconds();
            if (hubcore::markTrace().level() != 0)
                hubcore::trace("DataServer::expired(Timer&)",
                               RWTime::now().asString("MARK - %Y/%m/%d %H:%M:%S.").str());
        }
        // The recycle timer, on the service clock.
        if (recycleDue && clock.steadySeconds() - started >= maxUptime) {
            recycleDue = false;
            hubcore::trace("DataServer::expired(Timer&)",
                           "Reached max uptime. Server being recycled.");
            recycleServer(true);
        }
        if (_exitWhenOrphaned && getppid() == zoneInit) {
            hubcore::trace(where, "DS process inherited by init...");
            happy(false);
            break;
        }
        if (manager.mustBeTerminated()) {
            hubcore::trace(where, "DS process fatal manager state...");
            happy(false);
            break;
        }
        const int load = manager.serviceLoad();
        std::string status = "serviceLoad = " + std::to_string(load);
        if (++rounds > 300) {
            publishLoad();
            status += " (" + std::to_string(CvProcFS().processSize() >> 20) + " Mb)";
            hubcore::trace(where, status);
            rounds = 0;
        }
        if (!states.step(load, status)) happy(false);
    }
    hubcore::trace(where, "service terminated, exiting...");
}

void DataServer::acceptStep() {
    if (!_listener || _socketResult < 0) return;
    if (_listener->select(1000) <= 0) return;
    if (!happy()) return;
    sockaddr_in peer{};
    const int fd = _listener->accept(&peer);
    if (fd < 0) {
        if (hubcore::dataServerTrace().on())
            hubcore::trace("DataServer::monitorSocket()", "failed connection...");
        sleep(1);
        return;
    }
    if (hubcore::dataServerTrace().on()) {
        char host[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        hubcore::trace("DataServer::monitorSocket()", "new connection - fd " + std::to_string(fd) +
                                                          ", " + host + ":" +
                                                          std::to_string(ntohs(peer.sin_port)));
    }
    cleanThreads();
    std::lock_guard<std::mutex> guard(_threadsLock);
    Connection& c = _threads.emplace_back();
    c.thread = RWThreadFunction::make([this, fd, &c] {
        try {
            handleClientRequest(fd);
        } catch (...) {
        }
        c.done.store(true);
    });
    c.thread.start();
}

int DataServer::cleanThreads() {
    std::list<Connection> finished;
    int serving = 0;
    {
        std::lock_guard<std::mutex> guard(_threadsLock);
        for (auto it = _threads.begin(); it != _threads.end();) {
            auto next = std::next(it);
            if (it->done.load())
                finished.splice(finished.end(), _threads, it);
            else
                ++serving;
            it = next;
        }
    }
    for (Connection& c : finished) c.thread.join();
    return serving;
}

int DataServer::threadCount() {
    std::lock_guard<std::mutex> guard(_threadsLock);
    return static_cast<int>(_threads.size());
}

void DataServer::sendError(MTServerSocketStream& stream, DataServerContext& context,
                           CvException& error) {
    QueryResultSocketStreamer streamer(&stream, context.format());
    streamer.sendError(context, error);
}

DataServer::LoginPlace DataServer::enterLoginWait(int fd, const DataServerContext& context, const std::string& peer) {
    const int seconds = hubcore::idleSeconds();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(_waitingLock);
    const kitext::PeerPlaces::Id id = ++_lastWaitId;
    const kitext::PeerPlaces::Admission admission = _loginPlaces.enter(id, peer);
    if (admission.entry == kitext::PeerPlaces::Entry::peerFull) return LoginPlace::peerFull;
    if (admission.entry == kitext::PeerPlaces::Entry::full) return LoginPlace::full;
    if (admission.entry == kitext::PeerPlaces::Entry::replaced) {
        const auto victim = std::find_if(_waiting.begin(), _waiting.end(),
                                         [&](const LoginWait& w) { return w.id == admission.gaveWay; });
        // Only marked and woken here: its own thread tells it why and closes it. The
        // descriptor is still its socket, as its thread closes it only after taking its
        // place out of the list (under this lock) and nothing else closes it (the stream
        // does not own it). A request running is cut off both ways (its answer may be
        // half written); a connection waiting for a request sees the end of its input.
        if (victim != _waiting.end()) {
            victim->ended = true;
            victim->cut = victim->running;
            ::shutdown(victim->fd, victim->cut ? SHUT_RDWR : SHUT_RD);
            if (hubcore::dataServerTrace().on())
                hubcore::trace("DataServer::handleClientRequest()",
                               "closed for a newcomer, fd = " + std::to_string(victim->fd));
        }
    }
    _waiting.push_back(LoginWait{id, fd, &context, seconds > 0, now + std::chrono::seconds(seconds)});
    return LoginPlace::taken;
}

bool DataServer::leaveLoginWait(const DataServerContext& context) {
    std::lock_guard<std::mutex> guard(_waitingLock);
    auto it = std::find_if(_waiting.begin(), _waiting.end(), [&](const LoginWait& w) { return w.context == &context; });
    if (it == _waiting.end()) return false;
    const bool tell = it->ended && !it->cut;
    if (!it->ended) _loginPlaces.leave(it->id);
    _waiting.erase(it);
    return tell;
}

bool DataServer::closedForNewcomer(const MTServerSocketStream& stream) {
    std::lock_guard<std::mutex> guard(_waitingLock);
    for (const LoginWait& w : _waiting)
        if (w.context->socket().get() == &stream) return w.ended;
    return false;
}

bool DataServer::requestBegun(const DataServerContext& context) {
    std::lock_guard<std::mutex> guard(_waitingLock);
    for (LoginWait& w : _waiting)
        if (w.context == &context) {
            if (w.ended) return false;
            w.running = true;
            return true;
        }
    return true;
}

void DataServer::requestEnded(const DataServerContext& context) {
    std::lock_guard<std::mutex> guard(_waitingLock);
    for (LoginWait& w : _waiting)
        if (w.context == &context) w.running = false;
}

bool DataServer::loginDeadline(const DataServerContext& context, std::chrono::steady_clock::time_point& at) {
    std::lock_guard<std::mutex> guard(_waitingLock);
    for (const LoginWait& w : _waiting)
        if (w.context == &context) {
            at = w.deadline;
            return w.timed && !w.ended;
        }
    return false;
}

void DataServer::handleClientRequest(int fd) {
    const char* where = "DataServer::handleClientRequest()";
    if (hubcore::dataServerTrace().on()) hubcore::trace(where, "fd = " + std::to_string(fd));
    struct stat connection {};
    if (fstat(fd, &connection) != 0) connection.st_ino = 0;
    // An answer goes out in several writes (frame header, text pieces): without this its
    // last small write waits for the client's delayed acknowledgement.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    {
        std::lock_guard<std::mutex> guard(_socketsLock);
        _sockets.insert(fd);
    }
    SmartPtr<MTServerSocketStream> stream(new MTServerSocketStream(fd));
    // Where logins need passwords a connection starts unauthorised: only a LOGIN passes.
    const bool mustLogIn = UserQueryController::passwordsRequired() != 0;
    // Its peer, by which its place and what it causes to be logged until then are counted
    // with the other such connections of the same peer.
    const std::string peer = mustLogIn ? sockipc::peerIdentity(fd).key : std::string();
    LinesBeforeLogin linesBeforeLogin(peer);
    CvLineGateScope logBound(mustLogIn ? &linesBeforeLogin : nullptr);
    SmartPtr<DataServerContext> context(new DataServerContext(this, stream, DataContent::XML, mustLogIn ? 0 : 1));
    {
        std::lock_guard<std::mutex> guard(_contextsLock);
        _contexts.push_back(context);
    }
    // A unit of the connection limit, taken without waiting, and one of the limit of the
    // connections not logged in (every connection starts so), so that connections that
    // never log in cannot hold the places of those that do. Where logins need a password
    // each peer holds at most a share of the places, a newcomer takes a place only from a
    // peer holding more and only one held for a few seconds, and a connection keeps its
    // place at most until a deadline from its accept and a few refused requests.
    bool admitted = takeUnit(_connectionsInUse, _connectionLimit);
    const LoginPlace place = admitted && mustLogIn ? enterLoginWait(fd, *context, peer)
                                                   : LoginPlace::full;
    bool waiting = place == LoginPlace::taken;
    bool anonymous = admitted && !mustLogIn && takeUnit(_anonymousInUse, _anonymousLimit);
    // Its answers, as its reads, end at the deadline of its login.
    std::chrono::steady_clock::time_point loginBy;
    bool loginDue = waiting && loginDeadline(*context, loginBy);  // and not logged in yet
    if (loginDue) stream->sock->writeDeadline(loginBy);
    // A connection with a place answers only while it may write (not closed for another).
    auto mayAnswer = [&] { return stream->ok() && (!waiting || requestBegun(*context)); };
    if (admitted && !anonymous && !waiting) {
        _connectionsInUse.fetch_sub(1);
        // The texts are literals: their data ends in a null.
        CvException refused(place == LoginPlace::peerFull ? hubclient::kTooManyNotLoggedInFromPeer.data()
                                                          : hubclient::kTooManyNotLoggedIn.data());
        sendError(*stream, *context, refused);
    } else if (!admitted) {
        CvException refused(hubclient::kTooManyConnections.data());
        sendError(*stream, *context, refused);
    } else {
        bool told = false;
        int refused = 0;  // requests refused before a login
        auto refuse = [&](CvException& e) {
            if (mayAnswer()) {
                sendError(*stream, *context, e);
                if (waiting) ++refused;
            } else {
                hubcore::trace(where, kitext::loggedText(e.asString()).str());
            }
        };
        while (true) {
            try {
                rwServiceCancellation();
                handleClientRequestSingle(*stream, *context);
            } catch (DSSocketClosed& e) {
                if (hubcore::dataServerTrace().on()) hubcore::trace(where, e.asString().data());
                if (waiting) break;  // gone, or closed for a newcomer
            } catch (DSServerStopping&) {
                // told below
            } catch (DSRequestTooSlow& e) {
                if (mayAnswer()) sendError(*stream, *context, e);
                break;
            } catch (DSRequestNotRead& e) {
                // Refused at its header: what follows is its payload.
                refuse(e);
                break;
            } catch (RWCancellation&) {
                // Cancelled between requests or at a cancellation point of one.
                if (mayAnswer()) {
                    CvException why(happy() ? "Request Canceled" : "Dataserver Shutdown");
                    sendError(*stream, *context, why);
                }
                told = true;
                break;
            } catch (CvException& e) {
                refuse(e);
            } catch (RWxmsg& e) {
                CvException wrapped(e.why());
                refuse(wrapped);
            } catch (...) {
                CvException unknown("Unknown Exception");
                refuse(unknown);
            }
            if (anonymous && hubcore::loggedIn(*context)) {
                _anonymousInUse.fetch_sub(1);
                anonymous = false;
            }
            if (waiting && hubcore::loggedIn(*context)) {
                leaveLoginWait(*context);
                waiting = false;
                stream->sock->clearWriteDeadline();
                loginDue = false;
                logBound.lift();
            }
            if (!stream->ok() || stream->remoteEndClosed()) break;
            if (!happy()) {
                if (told) break;
                CvException shutdown("Dataserver Shutdown");
                if (mayAnswer()) sendError(*stream, *context, shutdown);
                break;
            }
            if (waiting && refused >= kMostRefusedBeforeLogin) {
                if (hubcore::dataServerTrace().on())
                    hubcore::trace(where, "closed after " + std::to_string(refused) + " requests refused before a login");
                break;
            }
            if (waiting) requestEnded(*context);
        }
        if (hubcore::dataServerTrace().on()) hubcore::trace(where, "Info: socket closed or broken");
        if (anonymous) _anonymousInUse.fetch_sub(1);
        if (waiting && leaveLoginWait(*context)) {
            // Closed for a newcomer between requests: told why, as far as its socket takes
            // it at once. Only this thread writes to the connection, and its descriptor is
            // still the connection's socket (this thread closes it below).
            CvException why(hubcore::closedForNewcomer());
            const std::string frame = errorFrame(context->format(), why);
            if (::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
                hubcore::dataServerTrace().on())
                hubcore::trace(where, "not told why it was closed");
        }
        _connectionsInUse.fetch_sub(1);
    }
    {
        // The stream forgets the descriptor before it is closed, so that no later status
        // check reaches a number the system may have given to another connection. Only
        // this thread closes it (the stream does not own it); that it is still this
        // connection's socket is checked all the same before the close.
        RWMutexLock::LockGuard guard(stream->streamLock());
        stream->disconnect();
        {
            // Out of the stop's reach before the number can go to another descriptor.
            std::lock_guard<std::mutex> sockets(_socketsLock);
            if (auto it = _sockets.find(fd); it != _sockets.end()) _sockets.erase(it);
        }
        if (sameFile(fd, connection)) {
            lingerClose(fd);
            // Past its login deadline, what it has not taken of its answers is not sent on
            // after the close: the connection ends there.
            if (loginDue && std::chrono::steady_clock::now() >= loginBy) dropUnsent(fd);
            ::close(fd);
        }
    }
    if (hubcore::dataServerTrace().on())
        hubcore::trace(where, "completed, fd = " + std::to_string(fd));
    publishLoad();
}

void DataServer::publishLoad() {
    QueryControllerManager& manager = QueryControllerManager::getInstance();
    const int serving = cleanThreads();
    manager.cleanupThreads();
    if (_identity) _identity->setLoad(serving + manager.getThreadCount());
}
