#include "kitext/peerplaces.h"

#include <algorithm>

namespace kitext {

std::string peerKey(long uid, const std::string& address, bool loopback) {
    if (uid >= 0) return "uid " + std::to_string(uid);
    // A loopback client that closed before its owner was read leaves only its address, of
    // which it has millions: all such clients count as one peer.
    if (loopback) return "loopback";
    return "address " + address;
}

PeerPlaces::PeerPlaces(const PeerRule& rule, const TimeSource& time) : _rule(rule), _time(time) {}

size_t PeerPlaces::heldBy(const std::string& peer) const {
    const auto found = _peers.find(peer);
    return found == _peers.end() ? 0 : found->second.size();
}

size_t PeerPlaces::shareOf(const std::string& peer) const {
    const size_t peers = _peers.size() + (_peers.count(peer) ? 0 : 1);
    return std::max<size_t>(1, (_rule.places + peers - 1) / peers);
}

PeerPlaces::Queue::iterator PeerPlaces::firstPastFloor(Queue& queue, Instant now, bool all) {
    if (all) return queue.begin();
    return std::find_if(queue.begin(), queue.end(),
                        [&](const Place& p) { return now - p.admitted >= _rule.floor; });
}

void PeerPlaces::remove(Id id) {
    const auto found = _byId.find(id);
    if (found == _byId.end()) return;
    const auto queue = _peers.find(found->second.peer);
    queue->second.erase(found->second.at);
    if (queue->second.empty()) _peers.erase(queue);
    _byId.erase(found);
}

PeerPlaces::Admission PeerPlaces::add(Id id, const std::string& peer, Instant now, Admission admission) {
    Queue& queue = _peers[peer];
    queue.push_back(Place{id, now, now});
    _byId[id] = Where{peer, std::prev(queue.end())};
    return admission;
}

PeerPlaces::Admission PeerPlaces::enter(Id id, const std::string& peer) {
    remove(id);
    const Instant now = _time.now();
    Admission admission;
    admission.peerHeld = heldBy(peer);
    admission.share = shareOf(peer);
    const size_t mine = admission.peerHeld, share = admission.share;
    if (_byId.size() < _rule.places) {
        admission.entry = Entry::taken;
        return add(id, peer, now, admission);
    }
    if (mine >= share) {
        // At its share: only one of its own, past the floor, makes room.
        Queue& own = _peers.find(peer)->second;
        const auto oldest = firstPastFloor(own, now, false);
        if (oldest == own.end()) {
            admission.entry = Entry::peerFull;
            return admission;
        }
        admission.entry = Entry::replaced;
        admission.gaveWay = oldest->id;
        admission.gaveWayPeer = peer;
        remove(oldest->id);
        return add(id, peer, now, admission);
    }
    // Under its share: of the peers holding more than the newcomer's, the one holding the
    // most gives way (between as many, the one whose candidate was heard from longest ago),
    // with its oldest place not under the floor's protection.
    const std::string* from = nullptr;
    Queue::iterator victim;
    size_t most = 0;
    for (auto& [key, queue] : _peers) {
        const size_t places = queue.size();
        if (places <= mine || places < most) continue;
        const auto candidate = firstPastFloor(queue, now, places > share);
        if (candidate == queue.end()) continue;
        if (from == nullptr || places > most || candidate->heard < victim->heard) {
            from = &key;
            victim = candidate;
            most = places;
        }
    }
    if (from == nullptr) {
        admission.entry = Entry::full;
        return admission;
    }
    admission.entry = Entry::replaced;
    admission.gaveWay = victim->id;
    admission.gaveWayPeer = *from;
    remove(victim->id);
    return add(id, peer, now, admission);
}

bool PeerPlaces::leave(Id id) {
    if (!_byId.count(id)) return false;
    remove(id);
    return true;
}

void PeerPlaces::touch(Id id) {
    const auto found = _byId.find(id);
    if (found == _byId.end()) return;
    Queue& queue = _peers.find(found->second.peer)->second;
    found->second.at->heard = _time.now();
    queue.splice(queue.end(), queue, found->second.at);
}

}  // namespace kitext
