// DataServer: the data server of a process: its result cache, which the controllers run
// their queries through, the listening data socket and the threads that serve the client
// connections within the connection limit, the health flag and the recycle request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hubcore/datacache.h"
#include "kit/thread.h"
#include "kitext/peerplaces.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "statusinfo/informersources.h"

class CacheInformer;
class CacheItemInformer;
class CvException;
class DataServerInformer;
class EventServerInformer;
class TraceInformer;
class CvXMLElement;
class DataServerContext;
class DSIdentityService;
class EventServer;
class FormFileEntry;
class MTServerSocketStream;
class ProcessControlClient;
class QueryController;
class ServerSocket;
class Stopwatch;
namespace hubcore {
class RequestBounds;
struct RequestText;
class ServiceClock;
}

class DataServer : public DataServerSource {
  public:
    // A server without a data socket (the controllers' own tests use it).
    DataServer();
    // Binds the first free port of `port` and the `portCount` ports after it, on
    // "DataServer.BindAddress" (default: SocketSettings::serviceAddress(), "0.0.0.0" for
    // every address), and takes the connection limit from the raised open-file limit, at
    // most "DataServer.MaxConnections" (1024), and the limit of the connections not logged
    // in from "DataServer.MaxAnonymousConnections" (128, at most the connection limit).
    DataServer(const char* port, int portCount, int exitWhenOrphaned);
    DataServer(const DataServer&) = delete;
    DataServer& operator=(const DataServer&) = delete;
    // Stops serving (terminate) when that has not happened yet.
    virtual ~DataServer();

    DataCache& dataCache() { return _dataCache; }

    // --- Configuration and start-up ----------------------------------------------------
    // Checks and reads the configuration entry (the controllers are added before it, so
    // that their syntax and query types are known); throws CvException on any failure.
    int readEntry(FormFileEntry& entry);
    // Nonzero when the entry obeys the server's syntax with every controller's part;
    // the fault goes to standard error.
    virtual int checkSyntax(FormFileEntry& entry);
    // Stores the pre-defined queries of a QUERIES entry; 1, or 0 at the first failure.
    int readQueries(FormFileEntry& queries);
    // Reads every QUERYFILE; 1, or the result of the first failure.
    int processQueryFiles(FormFileEntry& entry);
    void version(const RWEString& text);
    void configFileName(const RWEString& name);
    // Hands the controller to the controller manager, which owns it.
    void newController(QueryController* controller);
    // Attaches the server to the controllers, then initialises them; unhealthy on failure.
    void initControllers();
    // Start-up (controllers, identity service, context check, event server, start-up
    // queries) and the main loop; returns once the server has stopped serving.
    void run();
    void doStartupQueries();
    bool canBeTerminated();
    int passwordsRequired() const { return _passwordsRequired; }
    // The event server of the EVENTS entry; null for a server without a data socket.
    EventServer* eventServer() { return _eventServer.get(); }
    DSIdentityService* identityService() { return _identity.get(); }

    // --- Request intake ---------------------------------------------------------------
    // One request of any of the three forms as XML under the stream lock, within bounds of
    // its own; null when there is nothing to run (a translation request, answered here).
    SmartPtr<CvXMLElement> getInputEntry(MTServerSocketStream& stream, DataServerContext& context);
    // A parenthesised entry as XML (caller owns).
    CvXMLElement* translateFFE(FormFileEntry& entry, int flag);
    // Run inside the process: the results are only returned.
    CacheData doRequestedQuery(CvXMLElement& request, DataServerContext& context);
    // Forwards the request to a peer of "DataServer.RemotePeers" on an authorised
    // connection and relays the answer.
    SmartPtr<CvXMLElement> doRemoteQuery(MTServerSocketStream& stream, CvXMLElement& request,
                                         DataServerContext& context);
    // The context check: every 30 seconds of the service clock the unreferenced contexts
    // are dropped and the others checked; the server stops when it ends.
    void checkContexts();
    void startContextCheckThread();
    void stopContextCheckThread();
    // Contexts held (connections and start-up contexts not yet pruned).
    int contextCount();
    // Cancels the database statements that the clients' requests are running (the stop).
    void cancelRunningStatements();

    // --- What the informers read -----------------------------------------------------
    int getPortNumber() const override { return _port; }
    RWEString getVersion() const override;
    RWEString getConfigFile() const override;
    RWEString getQueryTypes() const override;
    // The load last published to the identity service (16 bits).
    int getLoad() const override;
    unsigned long getMaximumSize() const override;
    unsigned long getCurrentSize() const override;
    int getNumberOfEntries() const override;
    std::vector<CacheItemCopy> getItems() const override;
    // Each made once, on first call, with the package names "DataServer", "Cache",
    // "CacheItem" and "Trace", and owned by the server.
    DataServerInformer* getDataServerInformer();
    CacheInformer* getCacheInformer();
    CacheItemInformer* getCacheItemInformer();
    TraceInformer* getTraceInformer();
    // The event server's informer; null without an event server or informer factory.
    EventServerInformer* getEventServerInformer();
    // The port of the data socket; -1 before a bind.
    int port() const { return _port; }
    // The descriptor of the data socket (negative when nothing is bound) and whether a
    // later port than the first was taken.
    int socketResult() const { return _socketResult; }
    bool portChanged() const { return _portChanged; }
    int connectionLimit() const { return _connectionLimit; }
    int anonymousLimit() const { return _anonymousLimit; }

    // The health flag: true from construction; once false the server stops serving and it
    // never becomes true again.
    bool happy() const { return _happy.load(); }
    void happy(bool value) {
        if (!value) _happy.store(false);
    }
    // Set by the recycle timer; the service loop then recycles an idle server.
    bool recycleServer() const { return _recycle.load(); }
    void recycleServer(bool value) {
        if (value) _recycle.store(true);
    }

    // One accept step: waits up to a second for a connection and starts its thread.
    void acceptStep();
    // Accept steps for as long as the server is happy.
    void serveConnections();
    // The main loop: accept steps, the orphan and fatal tests and the service states
    // ("ServiceIdleSeconds", "ServiceSizeLimitMb"), until the server is no longer happy.
    void monitorSocket();
    // The steady clock of the service states (tests step it).
    void serviceClock(hubcore::ServiceClock& clock) { _clock = &clock; }
    // Orderly stop: unhealthy, then every connection thread ends (an idle client gets
    // "Dataserver Shutdown") and is joined; a thread still blocked on its client after a
    // grace of two seconds has its socket shut down.
    virtual void terminate();
    // Joins the finished connection threads; answers the threads still serving.
    int cleanThreads();
    // Connections being served or waiting for their thread to be joined.
    int threadCount();

  protected:
    void boundPort(int port) { _port = port; }
    // Reads one request of a connection and answers it: an XML request goes to the
    // controller of its type and its result back on the stream. Throws DSSocketClosed when
    // the peer has gone.
    virtual void handleClientRequestSingle(MTServerSocketStream& stream,
                                           DataServerContext& context);
    // The error answer on the connection, in the client's format.
    void sendError(MTServerSocketStream& stream, DataServerContext& context, CvException& error);

  private:
    struct Connection {
        RWThread thread;
        std::atomic<bool> done{false};
    };
    // When what is being read of a request must have arrived, and the refusal past it.
    struct RequestDeadline {
        std::chrono::steady_clock::time_point at;
        std::string refusal;
    };
    // A connection that must log in (logins need passwords) and has not yet: its place
    // among the MaxAnonymousConnections, kept oldest first, counted for its peer.
    struct LoginWait {
        kitext::PeerPlaces::Id id;  // its place in _loginPlaces, counted for its peer
        int fd;
        const DataServerContext* context;
        // From the accept to the first login, renewed by nothing; none when IdleSeconds is 0.
        bool timed;
        std::chrono::steady_clock::time_point deadline;
        // A request of it is being read on or answered: only its own thread writes to it.
        bool running = false;
        // Closed for a newcomer: its place is free, its thread ends (and, when no request
        // of it ran then, tells its client why).
        bool ended = false;
        bool cut = false;  // closed while a request ran: shut down both ways, told nothing
    };
    enum class LoginPlace { taken, peerFull, full };
    // A connection not logged in, of a peer within its share, keeps its place at least this
    // long from its admission, however fast others connect, so that an admitted client has
    // time to send its login.
    static constexpr auto kLoginWaitFloor = std::chrono::seconds(5);
    void handleClientRequest(int fd);
    // A place for the connection among those not logged in, counted for its peer
    // (sockipc::peerIdentity's key) by the rule of kitext::PeerPlaces: the connection that
    // gives way for it loses its place and is woken to end (its own thread tells it why
    // and closes it); peerFull when its peer is at its share and none of its own may give
    // way, full when every place is taken and none may.
    LoginPlace enterLoginWait(int fd, const DataServerContext& context, const std::string& peer);
    // The connection's place is given up (logged in, or ended); true when it had been
    // closed for a newcomer while no request of it ran, so that it is to be told why.
    bool leaveLoginWait(const DataServerContext& context);
    // Whether the connection of this stream has been closed for a newcomer.
    bool closedForNewcomer(const MTServerSocketStream& stream);
    // The connection's thread may read on or answer a request: false when the connection
    // has been closed for a newcomer (true for one without a place). requestEnded: it may
    // be closed again.
    bool requestBegun(const DataServerContext& context);
    void requestEnded(const DataServerContext& context);
    // The login deadline of a connection that holds a place; false for any other.
    bool loginDeadline(const DataServerContext& context, std::chrono::steady_clock::time_point& at);
    // Waits (1-second steps, cancellation and the health flag looked at) for one frame
    // and gives its text, inflated when it came compressed, counted in the bounds of the
    // request being read: the frame's bytes charged as they arrive, the frame whole within
    // "DataServer.FrameSeconds" of its first byte, and before the deadline when one is
    // given (DSRequestTooSlow past either). DSSocketClosed when the peer went.
    hubcore::RequestText getMessage(MTServerSocketStream& stream, Stopwatch* watch,
                                    hubcore::RequestBounds& bounds, const RequestDeadline* deadline);
    // getInputEntry within the given bounds, which then hold the request's tree.
    SmartPtr<CvXMLElement> getInputEntry(MTServerSocketStream& stream, DataServerContext& context,
                                         hubcore::RequestBounds& bounds);
    // The rest of a free-text request (caller owns), its lines within FreeTextSeconds of its
    // first and, given a login deadline, before that.
    FormFileEntry* getInputEntry_freetext(MTServerSocketStream& stream, std::string_view firstMessage,
                                          hubcore::RequestBounds& bounds, const RequestDeadline* login);
    // One request read and run within its bounds (handleClientRequestSingle's body).
    void serveRequest(MTServerSocketStream& stream, DataServerContext& context, hubcore::RequestBounds& bounds);
    // translateFFE within the bounds: what the translation may hold while it is made,
    // then what its tree holds.
    CvXMLElement* translateEntry(FormFileEntry& entry, int flag, hubcore::RequestBounds& bounds);
    // Each second of the context check: the contexts whose client has gone while its
    // request runs get their thread and, once the run is cancelled, their statements
    // cancelled.
    void checkRunningRequests();
    // Joins finished threads and publishes the thread count as the load (16 bits).
    void publishLoad();

    DataCache _dataCache;
    std::unique_ptr<DSIdentityService> _identity;
    std::unique_ptr<EventServer> _eventServer;
    std::unique_ptr<ProcessControlClient> _processClient;
    std::once_flag _informersOnce[4];
    std::unique_ptr<DataServerInformer> _dataServerInformer;
    std::unique_ptr<CacheInformer> _cacheInformer;
    std::unique_ptr<CacheItemInformer> _cacheItemInformer;
    std::unique_ptr<TraceInformer> _traceInformer;
    int _passwordsRequired = 0;
    std::thread _contextCheck;
    std::mutex _contextCheckLock;
    std::condition_variable _contextCheckWake;
    bool _contextCheckStop = false;
    int _port = -1;
    std::unique_ptr<ServerSocket> _listener;
    int _socketResult = -1;
    bool _portChanged = false;
    int _exitWhenOrphaned = 0;
    hubcore::ServiceClock* _clock = nullptr;
    int _connectionLimit = 0;
    std::atomic<int> _connectionsInUse{0};
    // Of them, the connections that have not logged in yet.
    int _anonymousLimit = 0;
    std::atomic<int> _anonymousInUse{0};  // where logins need no password
    std::mutex _waitingLock;
    std::list<LoginWait> _waiting;  // where they need one; oldest first
    // The places of those not closed for a newcomer, shared among their peers.
    kitext::PeerPlaces _loginPlaces{kitext::PeerRule{0, kLoginWaitFloor}};
    kitext::PeerPlaces::Id _lastWaitId = 0;
    std::atomic<bool> _happy{true};
    std::atomic<bool> _recycle{false};
    std::atomic<bool> _terminated{false};
    std::mutex _threadsLock;
    std::list<Connection> _threads;
    // The connections' sockets, shut down when a stop finds their threads still blocked.
    std::mutex _socketsLock;
    std::multiset<int> _sockets;  // a number twice while a closed one was reused
    std::mutex _contextsLock;
    std::vector<SmartPtr<DataServerContext>> _contexts;
};
