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

// The connections of a peer that hold places of one kind: how many, and the one that a
// comparison puts first.
struct PeerPlaces {
    int held = 0;
    EventOutputSocket* first = nullptr;
};

// The client connections among `items` that `holds` picks, counted for each peer with
// the one that `before` puts first; the number of all of them.
template <class Holds, class Before>
int placesByPeer(const std::vector<RWCollectable*>& items, std::map<std::string, PeerPlaces>& peers, Holds holds,
                 Before before) {
    int all = 0;
    for (RWCollectable* c : items) {
        auto* client = dynamic_cast<EventOutputSocket*>(c);
        if (!client || !holds(*client)) continue;
        ++all;
        PeerPlaces& p = peers[client->peerKey()];
        ++p.held;
        if (!p.first || before(*client, *p.first)) p.first = client;
    }
    return all;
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
      _maxClients(EventServerParams::DEFAULT_MAX_CLIENTS) {
    if (!service.isNull() && listenFd() < 0) {
        const char* why = ServerSocket::getErrorMessage();
        eventhub::trace("EventOutputProcessor::EventOutputProcessor(..)",
                        RWEString::format("Error: Unable to monitor service - %s (%s)", service.data(),
                                          why ? why : "")
                            .data(),
                        std::cerr);
    }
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
    if (address && !isAllowedClient(address->getAddress())) {
        eventhub::trace("EventOutputProcessor::accept(..)",
                        std::string("Error: Refused event client connection from ") +
                            address->addressAsString().data() + " (not in " + kAllowedClients + ")",
                        std::cerr);
        ::close(fd);
        return nullptr;
    }
    // Only this thread accepts and takes connect requests: the connections waiting for
    // theirs cannot grow in number before the new handler joins.
    const std::string peer = sockipc::peerIdentity(fd).key;
    std::string refusal = placeToWait(peer);
    // The connections accepted before may have their requests in already (a burst taken in
    // one pass): those read wait no more, and the newcomer is judged again.
    if (!refusal.empty() && readWaitingRequests() > 0) refusal = placeToWait(peer);
    if (!refusal.empty()) {
        const std::string line = std::string("Error: Refused event client connection from ") +
                                 (address ? address->addressAsString().data() : "unknown") + " (" + refusal + ")";
        // A flood of one peer's newcomers writes the log at a bounded rate.
        unsigned long suppressed = 0;
        if (_refusalLines.admit(peer, line.size(), suppressed)) {
            if (suppressed)
                eventhub::trace("EventOutputProcessor::accept(..)",
                                kitext::suppressedLines(suppressed) + " (refused connections of " + peer + ")",
                                std::cerr);
            eventhub::trace("EventOutputProcessor::accept(..)", line, std::cerr);
        }
        ::close(fd);
        return nullptr;
    }
    auto* handler = new EventOutputHandler(*this, fd, ioTimeout(), 0);
    if (address) handler->setHost(address->addressAsString());
    handler->setPeerKey(peer);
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

std::string EventOutputProcessor::placeToWait(const std::string& peer) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    std::map<std::string, PeerPlaces> peers;
    const int waiting = placesByPeer(
        devices().items(), peers, [](const EventOutputSocket& c) { return c.awaitsConnect(); },
        [](const EventOutputSocket& a, const EventOutputSocket& b) { return a.acceptedAt() < b.acceptedAt(); });
    const int mine = peers[peer].held;  // the newcomer's peer is among those that wait
    const int most = maxClients();
    // Divided among the peers that wait and one more, so that a peer still to come finds
    // a place: half of them for a peer that waits alone.
    const int share = std::max(1, most / (static_cast<int>(peers.size()) + 1));
    if (mine >= share)
        return std::to_string(mine) + " connections of " + peer + " wait for their connect request, its share of " +
               EventServerParams::CONFIG_KEY_MAX_CLIENTS.data();
    if (waiting < most) return std::string();
    // Every place is taken: one of a peer over its share makes room, once it has had its
    // seconds to ask.
    const auto floor = std::chrono::steady_clock::now() - std::chrono::seconds(WAITING_FLOOR_SECONDS);
    const PeerPlaces* room = nullptr;
    for (const auto& entry : peers) {
        const PeerPlaces& p = entry.second;
        if (p.held > share && p.first->acceptedAt() <= floor &&
            (!room || p.first->acceptedAt() < room->first->acceptedAt()))
            room = &p;
    }
    if (!room)
        return std::to_string(waiting) + " connections wait for their connect request, the most " +
               EventServerParams::CONFIG_KEY_MAX_CLIENTS.data() + " allows, and none of a peer over its share has "
               "waited " + std::to_string(WAITING_FLOOR_SECONDS) + " seconds";
    room->first->closeConnection(RWEString::format("no connect request yet, and %d connections wait for theirs "
                                                   "(the most %s allows), %d of them of %s",
                                                   waiting, EventServerParams::CONFIG_KEY_MAX_CLIENTS.data(),
                                                   room->held, room->first->peerKey().c_str()));
    return std::string();
}

void EventOutputProcessor::makeRoomForClient(const EventOutputSocket& newcomer) {
    std::lock_guard<std::recursive_mutex> lock(_devicesLock);
    std::map<std::string, PeerPlaces> peers;
    const int clients = placesByPeer(
        devices().items(), peers,
        [&](const EventOutputSocket& c) { return &c != &newcomer && c.holdsClientPlace(); },
        [](const EventOutputSocket& a, const EventOutputSocket& b) { return a.lastHeardAt() < b.lastHeardAt(); });
    if (clients < maxClients()) return;
    // The peer that holds the most gives way, the newcomer's own when it holds as many;
    // between others that hold as many, the one with the client idle longest.
    const PeerPlaces* from = nullptr;
    for (const auto& entry : peers) {
        const PeerPlaces& p = entry.second;
        if (!from || p.held > from->held ||
            (p.held == from->held && p.first->lastHeardAt() < from->first->lastHeardAt()))
            from = &p;
    }
    const auto own = peers.find(newcomer.peerKey());
    if (own != peers.end() && own->second.held == from->held) from = &own->second;
    EventOutputSocket* idlest = from->first;
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                       idlest->lastHeardAt());
    idlest->closeConnection(RWEString::format("idle for %lld seconds, the longest of the %d clients of %s, for a new "
                                              "client of %s (already %d clients, the most %s allows)",
                                              static_cast<long long>(idle.count()), from->held,
                                              idlest->peerKey().c_str(), newcomer.peerKey().c_str(), clients,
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
        if (!device->isValid()) delete device;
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
