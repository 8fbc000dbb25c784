#include <arpa/inet.h>
#include <poll.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "eventhub/eventoutput.h"
#include "eventhub/eventserverparams.h"
#include "eventtrace.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "kitext/peerplaces.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sockipc/peer.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment serverTraceSwitch("EVENT_SERVER_TRACE");

const char* const kAllowedClients = "Events.allowedClients";

RWEString unknownIfEmpty(const RWEString& text) {
    return text.isNull() ? RWEString("<UNKNOWN>") : text;
}

RWEString nodeName() {
    utsname u{};
    if (::uname(&u) != 0) return RWEString();
    return RWEString(u.nodename);
}

// Runs one device's part and reports its failure, so that the other devices are served.
template <class F>
void serveDevice(const char* where, F work) {
    try {
        work();
    } catch (const CvException& e) {
        eventhub::trace(where, e.why(), std::cerr);
    } catch (const RWxmsg& e) {
        eventhub::trace(where, e.why(), std::cerr);
    } catch (...) {
        eventhub::trace(where, "unknown exception", std::cerr);
    }
}

}  // namespace

// ---- EventOutputDevice ----

EventOutputDevice::EventOutputDevice(EventOutputProcessor& processor, int add)
    : EventDevice(processor, add), _processor(processor) {}

EventOutputDevice::~EventOutputDevice() = default;

// ---- EventOutputProcessor ----

EventOutputProcessor::EventOutputProcessor(const RWEString& service, Dispatcher& dispatcher, int ioTimeout,
                                           int unused)
    : EventDeviceManager(dispatcher, ioTimeout),
      // Without a service nothing listens, and nothing is said about it.
      MultiServer(String(service.data()), &dispatcher, !service.isNull()),
      _lastHeartbeat(time(nullptr)),
      _unused(unused),
      _maxClients(EventServerParams::DEFAULT_MAX_CLIENTS),
      _waiting(kitext::PeerRule{static_cast<size_t>(EventServerParams::DEFAULT_MAX_CLIENTS),
                                std::chrono::seconds(WAITING_FLOOR_SECONDS)}),
      _clients(kitext::PeerRule{static_cast<size_t>(EventServerParams::DEFAULT_MAX_CLIENTS),
                                kitext::SteadyClock::duration::zero()}) {
    if (!service.isNull() && listenFd() < 0) {
        const char* why = ServerSocket::getErrorMessage();
        eventhub::trace("EventOutputProcessor::EventOutputProcessor(..)",
                        RWEString::format("Error: Unable to monitor service - %s (%s)", service.data(),
                                          why ? why : "")
                            .data(),
                        std::cerr);
    }
    _connectionLines.quietSpells();
    _service = unknownIfEmpty(service);
    _hostname = unknownIfEmpty(nodeName());

    if (GlobalCurrentConfig) {
        if (Parameter* p = GlobalCurrentConfig->parameter(kAllowedClients, 0, 0)) {
            _restricted = true;
            const std::string list = p->valueAsString(nullptr).data();
            size_t at = 0;
            while (at < list.size()) {
                const size_t end = list.find_first_of(", \t", at);
                const std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
                at = end == std::string::npos ? list.size() : end + 1;
                if (item.empty()) continue;
                const size_t slash = item.find('/');
                const std::string host = item.substr(0, slash);
                int bits = 32;
                bool good = true;
                if (slash != std::string::npos) {
                    const std::string b = item.substr(slash + 1);
                    good = !b.empty() && b.size() <= 2 && b.find_first_not_of("0123456789") == std::string::npos;
                    if (good) bits = std::stoi(b);
                    good = good && bits <= 32;
                }
                in_addr a{};
                if (!good || ::inet_pton(AF_INET, host.c_str(), &a) != 1) {
                    eventhub::trace("EventOutputProcessor::EventOutputProcessor(..)",
                                    "Error: " + std::string(kAllowedClients) + " entry ignored: " + item,
                                    std::cerr);
                    continue;
                }
                const unsigned mask = bits == 0 ? 0u : ~0u << (32 - bits);
                _allowed.push_back({ntohl(a.s_addr) & mask, mask});
            }
        }
    }
}

EventOutputProcessor::~EventOutputProcessor() {
    // The devices refer to this processor: they end while it is whole.
    EventOutputProcessor::tidy();
}

bool EventOutputProcessor::isAllowedClient(unsigned address) const {
    if (!_restricted) return true;
    const unsigned host = ntohl(address);
    for (const Network& n : _allowed)
        if ((host & n.mask) == n.address) return true;
    return false;
}

void EventOutputProcessor::addDevice(EventDevice* device) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    EventDeviceManager::addDevice(device);
}

void EventOutputProcessor::removeDevice(EventDevice* device) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    EventDeviceManager::removeDevice(device);
}

void EventOutputProcessor::tidy() {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    EventDeviceManager::tidy();
}

int EventOutputProcessor::numDevices() const {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    return EventDeviceManager::numDevices();
}

void EventOutputProcessor::readable() {
    // The dispatcher found one waiting; each accept costs little, so take all that wait.
    for (int n = 0; n < MAX_ACCEPTS_PER_PASS && (n == 0 || MultiServer::select(0) > 0); ++n) {
        CV_sockaddr_in address;
        const int newfd = ServerSocket::accept(&address);
        if (newfd < 0) return;
        accept(newfd, &address);
    }
}

Server* EventOutputProcessor::accept(int fd) {
    return accept(fd, nullptr);
}

Server* EventOutputProcessor::accept(int fd, CV_sockaddr_in* address) {
    if (fd < 0) {
        eventhub::trace("EventOutputProcessor::accept(..)",
                        std::string("Error: Unable to accept new client connection (") + cvErrnoText(errno) + ")",
                        std::cerr);
        return nullptr;
    }
    const std::string peer = sockipc::peerIdentity(fd).key;
    if (address && !isAllowedClient(address->getAddress())) {
        connectionLine(peer, "EventOutputProcessor::accept(..)",
                       std::string("Error: Refused event client connection from ") +
                           address->addressAsString().data() + " (not in " + kAllowedClients + ")",
                       true);
        ::close(fd);
        return nullptr;
    }
    // Only this thread accepts and takes connect requests: the connections waiting for
    // theirs cannot grow in number before the new handler joins.
    // The connections accepted before may have their requests in already (a burst taken in
    // one pass): those read wait no more, before the newcomer is judged.
    if (!placeIsFree(peer)) readWaitingRequests();
    const kitext::PeerPlaces::Id id = ++_lastPlaceId;
    const std::string refusal = placeToWait(id, peer);
    if (!refusal.empty()) {
        connectionLine(peer, "EventOutputProcessor::accept(..)",
                       std::string("Error: Refused event client connection from ") +
                           (address ? address->addressAsString().data() : "unknown") + " (" + refusal + ")",
                       true);
        ::close(fd);
        return nullptr;
    }
    auto* handler = new EventOutputHandler(*this, fd, ioTimeout(), 0);
    if (address) handler->setHost(address->addressAsString());
    handler->setPlace(id, peer);
    int count;
    {
        std::lock_guard<std::recursive_mutex> lock(_devicesLock);
        EventDeviceManager::addDevice(handler);
        count = EventDeviceManager::numDevices();
    }
    if (serverTraceSwitch)
        eventhub::trace("EventOutputProcessor::accept(..)",
                        RWEString::format("Created new EventOutputHandler;fd(%d);current #clients(%d);remote ctx(%s@%s)",
                                          fd, count,
                                          address ? std::to_string(ntohs(address->getPort())).c_str() : "",
                                          address ? address->addressAsString().data() : "")
                            .data());
    return handler;
}

int EventOutputProcessor::readWaitingRequests() {
    std::vector<EventOutputSocket*> waiting;
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::recursive_mutex> lock(_devicesLock);
        for (RWCollectable* c : devices().items()) {
            auto* client = dynamic_cast<EventOutputSocket*>(c);
            if (!client || !client->awaitsConnect() || client->fd() < 0) continue;
            waiting.push_back(client);
            fds.push_back({client->fd(), POLLIN, 0});
        }
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return 0;
    // Only this thread destroys connections (the purge): those found stay alive.
    int read = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        waiting[i]->readable();
        ++read;
    }
    return read;
}

void EventOutputProcessor::setMaxClients(int clients) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    _maxClients = clients;
    _waiting.setPlaces(static_cast<size_t>(std::max(clients, 1)));
    _clients.setPlaces(static_cast<size_t>(std::max(clients, 1)));
}

void EventOutputProcessor::settlePlaces() {
    for (RWCollectable* c : devices().items()) {
        auto* client = dynamic_cast<EventOutputSocket*>(c);
        if (!client) continue;
        if (!client->awaitsConnect()) _waiting.leave(client->placeId());
        if (!client->awaitsConnect() && !client->holdsClientPlace()) _clients.leave(client->placeId());  // shut down
    }
}

EventOutputSocket* EventOutputProcessor::connectionOf(kitext::PeerPlaces::Id id) {
    for (RWCollectable* c : devices().items()) {
        auto* client = dynamic_cast<EventOutputSocket*>(c);
        if (client && client->placeId() == id) return client;
    }
    return nullptr;
}

bool EventOutputProcessor::placeIsFree(const std::string& peer) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    settlePlaces();
    return _waiting.held() < _waiting.places() && _waiting.heldBy(peer) < _waiting.shareOf(peer);
}

std::string EventOutputProcessor::placeToWait(kitext::PeerPlaces::Id id, const std::string& peer) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    settlePlaces();
    const size_t waiting = _waiting.held();
    const kitext::PeerPlaces::Admission a = _waiting.enter(id, peer);
    switch (a.entry) {
        case kitext::PeerPlaces::Entry::taken:
            return std::string();
        case kitext::PeerPlaces::Entry::replaced:
            if (EventOutputSocket* gone = connectionOf(a.gaveWay))
                gone->closeConnection(RWEString::format(
                    "no connect request yet, and %zu connections wait for theirs (the most %s allows), %zu of them "
                    "of %s",
                    waiting, EventServerParams::CONFIG_KEY_MAX_CLIENTS.data(),
                    _waiting.heldBy(a.gaveWayPeer) + (a.gaveWayPeer == peer ? 0 : 1), a.gaveWayPeer.c_str()));
            return std::string();
        case kitext::PeerPlaces::Entry::peerFull:
            return std::to_string(a.peerHeld) + " connections of " + peer +
                   " wait for their connect request, its share of " + EventServerParams::CONFIG_KEY_MAX_CLIENTS.data();
        case kitext::PeerPlaces::Entry::full:
            break;
    }
    return std::to_string(waiting) + " connections wait for their connect request, the most " +
           EventServerParams::CONFIG_KEY_MAX_CLIENTS.data() +
           " allows, and none of a peer that holds more than " + peer + " may give way yet";
}

void EventOutputProcessor::heardFrom(const EventOutputSocket& client) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    _clients.touch(client.placeId());
}

void EventOutputProcessor::connectionLine(const std::string& peer, const char* where, const std::string& line,
                                          bool toErrors) {
    // A flood of one peer's connections writes the log at a bounded rate.
    unsigned long suppressed = 0;
    if (!_connectionLines.admit(peer, line.size(), suppressed)) return;
    const auto write = [&](const std::string& text) {
        if (toErrors)
            eventhub::trace(where, text, std::cerr);
        else
            eventhub::trace(where, text);
    };
    if (suppressed) write(kitext::suppressedLines(suppressed) + " (connections of " + peer + ")");
    write(line);
}

void EventOutputProcessor::makeRoomForClient(const EventOutputSocket& newcomer) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    settlePlaces();
    // It waits no more.
    _waiting.leave(newcomer.placeId());
    const size_t clients = _clients.held();
    const kitext::PeerPlaces::Admission a = _clients.enter(newcomer.placeId(), newcomer.peerKey());
    if (a.entry != kitext::PeerPlaces::Entry::replaced) return;
    EventOutputSocket* idlest = connectionOf(a.gaveWay);
    if (!idlest) return;
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                       idlest->lastHeardAt());
    const size_t held = _clients.heldBy(a.gaveWayPeer) + (a.gaveWayPeer == newcomer.peerKey() ? 0 : 1);
    idlest->closeConnection(RWEString::format("idle for %lld seconds, the longest of the %zu clients of %s, for a new "
                                              "client of %s (already %zu clients, the most %s allows)",
                                              static_cast<long long>(idle.count()), held, a.gaveWayPeer.c_str(),
                                              newcomer.peerKey().c_str(), clients,
                                              EventServerParams::CONFIG_KEY_MAX_CLIENTS.data()));
}

int EventOutputProcessor::purge() {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    const std::vector<RWCollectable*> copy = devices().items();
    const auto due = std::chrono::steady_clock::now() - std::chrono::seconds(EventOutputSocket::CONNECT_DEADLINE_SECONDS);
    for (RWCollectable* c : copy) {
        auto* client = dynamic_cast<EventOutputSocket*>(c);
        if (client && client->awaitsConnect() && client->acceptedAt() <= due)
            client->closeConnection(RWEString::format("no connect request within %d seconds",
                                                      EventOutputSocket::CONNECT_DEADLINE_SECONDS));
    }
    for (RWCollectable* c : copy) {
        auto* device = static_cast<EventOutputDevice*>(c);
        if (device->isValid()) continue;
        if (auto* client = dynamic_cast<EventOutputSocket*>(device)) {
            _waiting.leave(client->placeId());
            _clients.leave(client->placeId());
        }
        delete device;
    }
    return EventDeviceManager::numDevices();
}

void EventOutputProcessor::sendUpdatesToClients(EventGroup& group) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    const std::vector<RWCollectable*> copy = devices().items();
    for (RWCollectable* c : copy) {
        auto* device = static_cast<EventOutputDevice*>(c);
        serveDevice("EventOutputProcessor::sendUpdatesToClients(..)", [&] { device->sendUpdates(group); });
    }
}

void EventOutputProcessor::sendHeartbeat() {
    {
        std::lock_guard<std::recursive_mutex> lock(_devicesLock);
        const std::vector<RWCollectable*> copy = devices().items();
        for (RWCollectable* c : copy) {
            auto* device = static_cast<EventOutputDevice*>(c);
            serveDevice("EventOutputProcessor::sendHeartbeat(..)", [&] { device->sendHeartbeat(); });
        }
    }
    _lastHeartbeat = time(nullptr);
}
