// The client side of the event server's outputs: the output processor that listens on the
// service port and owns every output device, the devices (client connections, the pipe
// directory), and the client handler, a connection with its own message queue and
// sending thread.
//
// Threads: the output monitor's thread accepts and reads from clients (connect requests,
// client heartbeats), purges and gives heartbeats; distributor threads hand groups to the
// devices; each handler's thread writes its queue to its client. Only that thread and the
// plain connection's immediate connect accept write to a connection, one frame at a time under the
// connection's write lock, and a write waits at most the I/O time-out. A handler's connect
// accept goes through its queue as well, so that no client holds the monitor's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "eventhub/eventmatch.h"
#include "gwinputs/eventdevices.h"
#include "kit/pcqueue.h"
#include "kitext/lograte.h"
#include "kitext/peerplaces.h"
#include "kitext/rwestring.h"
#include "sockipc/server.h"
#include "sockipc/sockaddr.h"
#include "threadkit/activeobject.h"

class CvMessage;
class EventGroup;
class EventOutputProcessor;
class EventOutputSocket;

// An output device of the processor: a client connection or the pipe directory.
class EventOutputDevice : public EventDevice {
  public:
    // With `add` non-zero the device joins the processor's list at once; a caller that
    // passes 0 adds the finished device itself (a device still under construction must
    // not be seen by the threads that walk the list).
    EventOutputDevice(EventOutputProcessor& processor, int add);
    ~EventOutputDevice() override;

    int isValid() override = 0;
    virtual void sendUpdates(char* text) = 0;
    virtual void sendUpdates(EventGroup& group) = 0;
    virtual int sendHeartbeat() = 0;

    EventOutputProcessor& processor() const { return _processor; }

  private:
    EventOutputProcessor& _processor;
};

class EventOutputProcessor : public EventDeviceManager, public MultiServer {
  public:
    // Listens on the service (none for an empty one); a service that cannot be opened is
    // reported on standard error and the processor is still made. `unused` is kept and
    // not read. The optional parameter "Events.allowedClients" of the current set
    // (addresses and networks such as 10.1.0.0/16, separated by commas or blanks)
    // limits who may connect; without it everyone may.
    EventOutputProcessor(const RWEString& service, Dispatcher& dispatcher, int ioTimeout, int unused);
    // Destroys every device: handlers are stopped and their connections closed.
    ~EventOutputProcessor() override;

    // The device list is guarded by the processor's own lock: additions on the output
    // monitor's thread and walks on distributor threads never overlap.
    void addDevice(EventDevice* device) override;
    void removeDevice(EventDevice* device) override;
    void tidy() override;
    int numDevices() const;

    // Pending connections on the listening socket: every one waiting is accepted with its
    // peer address, up to MAX_ACCEPTS_PER_PASS before the other devices are served again.
    void readable() override;
    Server* accept(int fd) override;
    // A new handler for the descriptor (joining the device list), or null for a negative
    // descriptor, a peer that "Events.allowedClients" does not admit, or one that finds
    // no place to wait for its connect request (closed then, with a line on standard
    // error). Connections still to send their connect request hold up to
    // "Events.maxClients" places apart from the clients, shared among their peers
    // (sockipc::peerIdentity) by the rule of kitext::PeerPlaces: a peer's share is the
    // places over the peers holding them, its own counted; a newcomer takes a free place;
    // with every place taken, a newcomer of a peer at its share takes the place of its own
    // peer's oldest past WAITING_FLOOR_SECONDS or is refused, one under its share the place
    // of the oldest connection of the peer holding the most of those holding more than
    // its own, past the floor unless that peer is over its share; without one it is
    // refused. A connection waits no more once its connect request has come: before a
    // newcomer is refused, the requests already come on the waiting connections are read.
    virtual Server* accept(int fd, CV_sockaddr_in* address);
    // Called with a connection whose first connect request has been accepted, before it
    // counts as a client: at "Events.maxClients" clients (not counting those shut down)
    // a client gives way by the rule of kitext::PeerPlaces without a floor: the one idle
    // longest (heard from longest ago) of the newcomer's own peer when that holds its
    // share, else of the peer holding the most; a newcomer is never refused for the number
    // of clients.
    void makeRoomForClient(const EventOutputSocket& newcomer);
    // A client was heard from: among its peer's clients it is the last to give way.
    void heardFrom(const EventOutputSocket& client);
    // Writes a line one of `peer`'s connections causes (its refusal, acceptance, closing,
    // loss, failures) under `where`, on standard error with `toErrors`, when the bound on
    // what the connections of that peer, and of all peers, cause to be logged lets it
    // through (kitext::kEventConnectionLines); a peer the bound stopped stays quiet until
    // its burst is back, and its next line is preceded by "N lines suppressed
    // (connections of PEER)".
    void connectionLine(const std::string& peer, const char* where, const std::string& line, bool toErrors);
    // Seconds a connection waiting for its connect request, of a peer within its share,
    // keeps its place before it may give way to another's newcomer: a fifth of its
    // deadline, so that peers holding one place each have most of theirs past it, and a
    // client that asks at once, as the system's own do, finds one.
    static constexpr int WAITING_FLOOR_SECONDS = 1;
    // Connections accepted at one readiness of the listening socket before the clients
    // are read again: a flood faster than the accepts cannot starve them.
    static constexpr int MAX_ACCEPTS_PER_PASS = 256;

    // Closes every connection that sent no valid connect request within
    // EventOutputSocket::CONNECT_DEADLINE_SECONDS of its accept, then destroys every
    // device that is no longer valid; the number left.
    virtual int purge();

    // Every device gets the group (a failing device is reported, the others are served).
    void sendUpdatesToClients(EventGroup& group);
    // Every device gets a heartbeat; the time is recorded.
    void sendHeartbeat();

    RWEString getService() const { return _service; }
    RWEString getHostname() const { return _hostname; }
    // service@host
    RWEString serviceAddress() const { return _service + "@" + _hostname; }
    // Seconds since the epoch of the last heartbeat (or of construction).
    time_t lastHeartbeatTime() const { return _lastHeartbeat.load(); }
    // The listening descriptor; negative when nothing listens.
    int listenFd() const { return MultiServer::fd(); }
    int ioTimeoutSeconds() const { return ioTimeout(); }

    // Whether "Events.allowedClients" admits the IPv4 address (network byte order).
    bool isAllowedClient(unsigned address) const;
    // The most client connections at once ("Events.maxClients", given by the output
    // monitor; EventServerParams::DEFAULT_MAX_CLIENTS until then). Each has a thread and a
    // queue of its own, and holds its place while it is connected and not shut down.
    void setMaxClients(int clients);
    int maxClients() const { return _maxClients.load(); }

  private:
    struct Network {
        unsigned address;  // host byte order
        unsigned mask;
    };

    // Empty when the peer's newcomer `id` may wait for its connect request (after closing
    // the connection whose place it takes, if any), else why it is refused.
    std::string placeToWait(kitext::PeerPlaces::Id id, const std::string& peer);
    // Whether the peer's newcomer would find a free place within its share.
    bool placeIsFree(const std::string& peer);
    // The places of connections that wait no more (connect request come, shut down) and
    // of clients shut down are given up (under the devices' lock).
    void settlePlaces();
    // The connection holding place `id`, or null (under the devices' lock).
    EventOutputSocket* connectionOf(kitext::PeerPlaces::Id id);
    // Reads what has come on the connections still waiting for their connect request (on
    // the output monitor's thread, as the dispatcher would): a request read makes its
    // connection wait no more. The number of connections that had input.
    int readWaitingRequests();

    mutable std::recursive_mutex _devicesLock;
    // What each peer's connections, and all of them, cause to be logged; a peer the bound
    // stopped stays quiet until its burst is back (one notice a spell).
    kitext::LogRates _connectionLines{kitext::kEventConnectionLines};
    RWEString _service;
    RWEString _hostname;
    std::atomic<time_t> _lastHeartbeat;
    [[maybe_unused]] int _unused;
    bool _restricted = false;
    std::vector<Network> _allowed;
    std::atomic<int> _maxClients;
    // The places of connections waiting for their connect request, and of clients (under
    // the devices' lock); a connection's id in both is its place id.
    kitext::PeerPlaces _waiting;
    kitext::PeerPlaces _clients;
    kitext::PeerPlaces::Id _lastPlaceId = 0;
};

// One client connection (the processor creates handlers, below): its connect request,
// its selection and the writing of its frames.
class EventOutputSocket : public EventOutputDevice, public Server {
  public:
    static const RWEString DEFAULT_EVENT_FILTER;      // ".*"
    static constexpr size_t MAX_FILTER_LENGTH = 1024;  // a longer filter is refused
    // The longest host name, process id or service of a connect request: the connection
    // keeps them and writes them into its log lines. A longer one refuses the request.
    static constexpr size_t MAX_ATTRIBUTE_LENGTH = 1024;
    // Connect requests (each adds its filter) one connection may send; the next one is
    // refused and the connection closed.
    static constexpr int MAX_CONNECT_REQUESTS = 16;
    // Seconds a connection has, from its accept, to send a valid connect request; the
    // purge closes it after them.
    static constexpr int CONNECT_DEADLINE_SECONDS = 5;

    // Over an accepted descriptor, registered with the processor's dispatcher; reads
    // wait at most `timeoutSeconds`, and so does a write to a client that takes no more.
    EventOutputSocket(EventOutputProcessor& processor, int fd, int timeoutSeconds);
    // Writes the connection-lost line and closes the connection.
    ~EventOutputSocket() override;

    // True while the connection is open for reading and writing.
    int isValid() override;
    void setTimeout(int seconds) override;
    // Writes directly (a handler queues instead).
    void sendUpdates(char* text) override;
    void sendUpdates(EventGroup& group) override;
    int sendHeartbeat() override;

    // Takes a frame once it has arrived whole, without waiting for a slow peer.
    void readable() override;
    // Kind 2: a connect request; kind 1 from a connected client: a heartbeat back.
    void handler(char* text) override;

    // One frame: the message's kind, its text in the device's format and "\n". 1 when
    // all of it was written; a failed write closes the connection.
    virtual int sendMessage(const CvMessage& message);
    // 0 when not connected, else sendMessage.
    virtual int sendEventUpdate(const CvMessage& message);
    virtual int sendHeartbeat(const CvMessage& message);
    virtual int sendConnectAcceptMessage();

    bool isConnected() const { return _connected.load(); }
    // Open, and no connect request accepted yet.
    bool awaitsConnect() const { return !isConnected() && !isShutDown(); }
    // Connected and not shut down: a client that holds one of the "Events.maxClients".
    bool holdsClientPlace() const { return isConnected() && !isShutDown(); }
    // When the connection was accepted (the monotonic clock).
    std::chrono::steady_clock::time_point acceptedAt() const { return _acceptedAt; }
    // When the client last sent a frame (its accept before the first one).
    std::chrono::steady_clock::time_point lastHeardAt() const;
    // The connection's place id and the peer its places are counted for
    // (sockipc::PeerIdentity::key), set by the processor before the connection joins its
    // list; 0 and empty when none were set.
    kitext::PeerPlaces::Id placeId() const { return _placeId; }
    const std::string& peerKey() const { return _peerKey; }
    void setPlace(kitext::PeerPlaces::Id id, const std::string& peer) {
        _placeId = id;
        _peerKey = peer;
    }
    // Closes the connection with the line "ERROR: Event Connection (id) closed: " + why
    // and its peer, on standard error; the next purge drops it.
    void closeConnection(const RWEString& why);
    const RWEString& getOutputId() const { return _outputId; }
    bool getFilterOnId() const { return _filterOnId.load(); }
    RWEString getService() const;
    RWEString getHostname() const;
    // The client's service, "@" and its host (the peer address before a connect request).
    RWEString getClientInfo() const;
    // The peer's real address and port.
    const RWEString& getPeer() const { return _peer; }
    void setHost(const RWEString& host);
    const EventMatchMaker& matchMaker() const { return _matchMaker; }

  protected:
    void processConnectRequest(char* text);
    // The message of a connect request's frame (the caller owns it), its XML read under
    // the node limit of a command; null, with the parser's reason in `why` when it has
    // one, for a text that is no message.
    CvMessage* readConnectRequest(const char* text, RWEString& why);
    // Sends the accept of a connect request and then applies its selection, so that the
    // accept goes out before anything the selection admits. Here both happen under the
    // write lock, the accept written at once; a handler queues the accept instead.
    virtual void acceptConnection(bool filterOnId, const RWEString& filter);
    // Adds the request's matcher and marks the client connected.
    void applySelection(bool filterOnId, const RWEString& filter);
    // Shuts the connection down in both directions: the peer sees its end, a write that
    // waits wakes and fails, and the next purge drops the client.
    void shutdownConnection();
    bool isShutDown() const { return _shutDown.load(); }
    // A line this connection causes, within its peer's bound (connectionLine).
    void connectionLine(const char* where, const RWEString& line, bool toErrors = false) const;

  private:
    int writeFrame(const CvMessage& message);

    std::atomic<bool> _connected{false};
    std::atomic<bool> _filterOnId{false};
    mutable std::mutex _infoLock;  // the client's texts below
    RWEString _processId;
    RWEString _host;
    RWEString _service;
    const RWEString _outputId;
    RWEString _peer;
    const int _descriptor;
    EventMatchMaker _matchMaker;
    std::mutex _writeLock;
    ServerSocket _writer;  // a second descriptor of the connection, only written to
    std::atomic<bool> _shutDown{false};
    std::atomic<int> _ioTimeoutMillis;
    int _requests = 0;  // connect requests taken (the output monitor's thread only)
    const std::chrono::steady_clock::time_point _acceptedAt;
    std::atomic<std::chrono::steady_clock::rep> _lastHeard;
    kitext::PeerPlaces::Id _placeId = 0;
    std::string _peerKey;
};

// A client connection with its own queue and sending thread: producers only select and
// queue, the thread writes. A client whose queue reaches the bound is dropped.
class EventOutputHandler : public EventOutputSocket, public CvActiveObject {
  public:
    static constexpr size_t MAX_QUEUED_MESSAGES = 10000;

    // Starts the sending thread. `capacity` bounds the queue (0: MAX_QUEUED_MESSAGES);
    // writers never wait, a client past the bound is dropped.
    EventOutputHandler(EventOutputProcessor& processor, int fd, int timeoutSeconds, size_t capacity);
    // Shuts the connection down, stops the thread, destroys what is still queued.
    ~EventOutputHandler() override;

    int isValid() override;
    void sendUpdates(char* text) override;
    void sendUpdates(EventGroup& group) override;
    // Queues a heartbeat for a connected client.
    int sendHeartbeat() override;
    int sendHeartbeat(const CvMessage& message) override;

    // Takes the message over and queues it; never fails outward.
    void enqueueEvent(CvMessage* message);
    // The next message, waiting in slices of `millis`; leaves only with a message or by
    // cancellation.
    CvMessage* getNextEvent(int millis);
    size_t queued() const { return _queue.entries(); }

  protected:
    void run() override;
    // Applies the selection and queues the accept under the selection lock, which event
    // matching also takes: a client that has its accept gets what the new selection admits,
    // and nothing that selection admits is queued before the accept. The output monitor's
    // thread never writes to the client.
    void acceptConnection(bool filterOnId, const RWEString& filter) override;

  private:
    std::mutex _handlerLock;
    std::mutex _selectionLock;  // a selection change against the matching of events
    RWTPCPtrQueue<CvMessage> _queue;
    const size_t _bound;
    std::atomic<bool> _overflowed{false};
};
