#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "eventhub/eventgroup.h"
#include "eventhub/eventoutput.h"
#include "eventhub/eventserverparams.h"
#include "eventtrace.h"
#include "gwinputs/messagefactory.h"
#include "gwmessages/messagekinds.h"
#include "gwmodel/events.h"
#include "kitext/clienttext.h"
#include "sockipc/sockaddr.h"

namespace {

// Output ids come from one counter for the whole process: an id is never given twice,
// so a client filtering on its id never gets another client's events, and no address
// of the process is shown to clients.
std::atomic<unsigned long long> nextOutputId{1};

RWEString newOutputId() {
    return RWEString::format("%llx", nextOutputId.fetch_add(1));
}

// What a client claims goes into log lines: control characters become '?'.
RWEString printable(const RWEString& text) {
    std::string s(text.data(), text.length());
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return RWEString(s.c_str(), s.size());
}

// The connection keeps a request's texts and shows them in its log lines: the first one
// longer than its bound, named with its size and a cut of it, or empty when all fit.
RWEString overLongAttribute(const CvConnectRequest& request) {
    const struct {
        const RWEString& name;
        RWEString value;
        size_t most;
    } attributes[] = {
        {CvConnectRequest::ATTRIBUTE_TAG_HOSTNAME, request.getHostname(), EventOutputSocket::MAX_ATTRIBUTE_LENGTH},
        {CvConnectRequest::ATTRIBUTE_TAG_PROCESSID, request.getProcessId(), EventOutputSocket::MAX_ATTRIBUTE_LENGTH},
        {CvConnectRequest::ATTRIBUTE_TAG_SERVICE, request.getService(), EventOutputSocket::MAX_ATTRIBUTE_LENGTH},
        {CvConnectRequest::ATTRIBUTE_TAG_FILTER, request.getEventFilter(), EventOutputSocket::MAX_FILTER_LENGTH},
    };
    for (const auto& a : attributes)
        if (a.value.length() > a.most)
            return a.name + " of " + RWEString(std::to_string(a.value.length()).c_str()) + " bytes, more than " +
                   RWEString(std::to_string(a.most).c_str()) + ": " + printable(kitext::loggedText(a.value));
    return RWEString();
}

RWEString peerOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET)
        return RWEString("unknown");
    const CV_sockaddr_in peer(a);
    return peer.addressAsString() + ":" + std::to_string(ntohs(peer.getPort())).c_str();
}

int duplicate(int fd) {
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

const RWEString EventOutputSocket::DEFAULT_EVENT_FILTER(".*");

EventOutputSocket::EventOutputSocket(EventOutputProcessor& processor, int fd, int timeoutSeconds)
    : EventOutputDevice(processor, 0),
      Server(fd, &processor.selector(), 1),
      _outputId(newOutputId()),
      _peer(peerOf(fd)),
      _descriptor(fd),
      _writer(duplicate(fd)),
      _ioTimeoutMillis(1000),
      _acceptedAt(std::chrono::steady_clock::now()),
      _lastHeard(_acceptedAt.time_since_epoch().count()) {
    format(DataContent::XML);
    // A client sends connect requests and heartbeats only.
    frames().maxPayload(kitext::kCommandTextBytes);
    EventOutputSocket::setTimeout(timeoutSeconds);
    _host = _peer;
    if (_writer.fd < 0) shutdownConnection();
}

EventOutputSocket::~EventOutputSocket() {
    RWEString line;
    {
        std::lock_guard<std::mutex> lock(_infoLock);
        line = "Info: Event Connection (" + _outputId + ") lost with process " + _processId + "@" + _host;
        if (!_service.isNull()) line += " monitoring " + _service;
    }
    line += " (peer " + _peer + ")";
    connectionLine("EventOutputSocket::~EventOutputSocket()", line);
    disconnect();
}

int EventOutputSocket::isValid() {
    return ok() && !isShutDown() ? 1 : 0;
}

void EventOutputSocket::setTimeout(int seconds) {
    const int millis = seconds > 0 ? seconds * 1000 : 1000;
    timeout = millis;
    _ioTimeoutMillis = millis;
}

RWEString EventOutputSocket::getService() const {
    return processor().getService();
}

RWEString EventOutputSocket::getHostname() const {
    return processor().getHostname();
}

RWEString EventOutputSocket::getClientInfo() const {
    std::lock_guard<std::mutex> lock(_infoLock);
    return _service + "@" + _host;
}

void EventOutputSocket::setHost(const RWEString& host) {
    std::lock_guard<std::mutex> lock(_infoLock);
    _host = host;
}

void EventOutputSocket::shutdownConnection() {
    _shutDown = true;
    if (_writer.fd >= 0) ::shutdown(_writer.fd, SHUT_RDWR);
}

void EventOutputSocket::connectionLine(const char* where, const RWEString& line, bool toErrors) const {
    processor().connectionLine(_peerKey, where, line.data(), toErrors);
}

void EventOutputSocket::closeConnection(const RWEString& why) {
    connectionLine("EventOutputSocket::closeConnection()",
                   "ERROR: Event Connection (" + _outputId + ") closed: " + why + " (peer " + _peer + ")", true);
    // Shut down only: this may run while the dispatcher walks its devices, and the purge
    // destroys the connection.
    shutdownConnection();
}

void EventOutputSocket::readable() {
    // Non-blocking: a half frame waits for its rest on a later pass (up to the frame
    // time-out), so a slow client never holds up the monitor's thread.
    if (!gather()) return;
    Server::readable();
    if (ok()) return;
    // A frame refused for its size, or broken off, made the stream let go of the connection
    // (unregistered, its reading descriptor closed): the line says why, and the shutdown
    // ends the writing descriptor too.
    if (!frames().broken().empty() && !isShutDown())
        connectionLine("EventOutputSocket::readable()",
                       "ERROR: Event Connection (" + _outputId + ") closed: " + RWEString(frames().broken().c_str()) +
                           " (peer " + _peer + ")",
                       true);
    shutdownConnection();
}

std::chrono::steady_clock::time_point EventOutputSocket::lastHeardAt() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(_lastHeard.load()));
}

void EventOutputSocket::handler(char* text) {
    if (!ok()) return;
    _lastHeard = std::chrono::steady_clock::now().time_since_epoch().count();
    if (isConnected()) processor().heardFrom(*this);
    switch (hdr.signedType()) {
        case 2:
            processConnectRequest(text);
            break;
        case 1:
            if (isConnected()) sendHeartbeat();
            break;
        default:
            break;
    }
}

void EventOutputSocket::processConnectRequest(char* text) {
    RWEString why;
    std::unique_ptr<CvMessage> message(readConnectRequest(text, why));
    auto* request = message ? dynamic_cast<CvConnectRequest*>(message->self()) : nullptr;
    if (request && request->isValid()) why = overLongAttribute(*request);
    if (!request || !request->isValid() || !why.isNull()) {
        connectionLine("EventOutputSocket::processConnectRequest()",
                       "Invalid Event connection request from client (peer " + _peer + ")" +
                           (why.isNull() ? RWEString() : ": " + why));
        disconnect();
        shutdownConnection();
        return;
    }
    // Every request adds a matcher: a client gets a bounded number of them.
    if (++_requests > MAX_CONNECT_REQUESTS) {
        connectionLine("EventOutputSocket::processConnectRequest()",
                       "ERROR: Event Connection (" + _outputId + ") refused: more than " +
                           RWEString::format("%d", MAX_CONNECT_REQUESTS) + " connect requests (peer " + _peer + ")",
                       true);
        disconnect();
        shutdownConnection();
        return;
    }
    // A connection counts against the most clients at once from its first accepted
    // request; at the most, another client makes room for it.
    if (!isConnected()) processor().makeRoomForClient(*this);
    const bool filterOnId = request->getFilterOnId();
    const RWEString filter = request->getEventFilter();
    RWEString line;
    {
        std::lock_guard<std::mutex> lock(_infoLock);
        _host = printable(request->getHostname());
        _processId = printable(request->getProcessId());
        _service = printable(request->getService());
        if (_requests == 1) {
            line = "Info: Event Connection (" + _outputId + ") established with process " + _processId + "@" + _host;
            if (!_service.isNull()) line += " monitoring " + _service;
            line += RWEString::format(" (fd = %d)", _descriptor);
        } else if (_requests == 2) {
            // Said once: a client that repeats its request does not fill the log.
            line = "Info: Event Connection (" + _outputId + ") repeats its connect request; further ones are not logged";
        }
    }
    if (!line.isNull()) connectionLine("EventOutputSocket::processConnectRequest()", line + " (peer " + _peer + ")");
    acceptConnection(filterOnId, filter);
}

CvMessage* EventOutputSocket::readConnectRequest(const char* text, RWEString& why) {
    const RWEString request(text ? text : "");
    if (CvMessage::decipherFormat(request) != DataContent::XML)
        return CvMessageFactory::resolveMessage(hdr, text);
    // Read here rather than by the message factory, under the node limit of a command.
    try {
        std::unique_ptr<CvXMLElement> element(
            CvXMLio::elementFromString(request, &why, kitext::kPmCommandNodes));
        return element ? new CvConnectRequest(*element) : nullptr;
    } catch (...) {
        // Out of memory or a kit error: no message, as from the factory.
        return nullptr;
    }
}

void EventOutputSocket::applySelection(bool filterOnId, const RWEString& filter) {
    _filterOnId = filterOnId;
    _matchMaker.addEventMatcher(filterOnId ? _outputId : filter.isNull() ? DEFAULT_EVENT_FILTER : filter);
    _connected = true;
}

void EventOutputSocket::acceptConnection(bool filterOnId, const RWEString& filter) {
    // The sending side needs the write lock, held here until the accept is written.
    std::lock_guard<std::mutex> write(_writeLock);
    applySelection(filterOnId, filter);
    std::unique_ptr<CvConnectAccept> accept(CvMessageFactory::makeConnectAcceptMessage(_outputId));
    if (accept) writeFrame(*accept);
}

int EventOutputSocket::writeFrame(const CvMessage& message) {
    if (isShutDown()) return 0;
    RWEString text;
    if (!message.asString(text, format())) return 0;
    text += "\n";
    const Messagehdr header = message.getMessageHeader();
    const int length = static_cast<int>(text.length());
    if (_writer.putmsgWithin(&header, text.data(), length, _ioTimeoutMillis.load()) == length) return 1;
    shutdownConnection();
    return 0;
}

int EventOutputSocket::sendMessage(const CvMessage& message) {
    std::lock_guard<std::mutex> write(_writeLock);
    return writeFrame(message);
}

int EventOutputSocket::sendEventUpdate(const CvMessage& message) {
    return isConnected() ? sendMessage(message) : 0;
}

int EventOutputSocket::sendHeartbeat(const CvMessage& message) {
    return isConnected() ? sendMessage(message) : 0;
}

int EventOutputSocket::sendConnectAcceptMessage() {
    if (!isConnected()) return 0;
    std::unique_ptr<CvConnectAccept> accept(CvMessageFactory::makeConnectAcceptMessage(_outputId));
    return accept ? sendMessage(*accept) : 0;
}

int EventOutputSocket::sendHeartbeat() {
    std::unique_ptr<CvHeartbeat> heartbeat(CvMessageFactory::makeHeartbeatMessage(getService(), getHostname()));
    return heartbeat ? sendHeartbeat(*heartbeat) : 0;
}

void EventOutputSocket::sendUpdates(char* text) {
    if (!isConnected()) return;
    std::unique_ptr<CvEvent> event(CvEvent::buildMessage(RWEString(text ? text : "")));
    if (event) sendMessage(*event);
}

void EventOutputSocket::sendUpdates(EventGroup& group) {
    if (!isConnected() || group.events().entries() == 0) return;
    const RWBitVec selection = _matchMaker.getEventSelection(group);
    for (size_t i = 0; i < selection.length(); ++i)
        if (selection(i)) sendMessage(*group.events()[i]);
}
