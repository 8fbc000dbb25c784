// Places held by connections that have not proved themselves yet (not logged in, no
// connect request, no rendezvous), shared fairly among their peers, so that no flood of
// one peer, nor of several, keeps out a client that proves itself at once.
//
// The rule:
//  - A peer is known by its key (peerKey): a loopback client by the user owning its socket,
//    every loopback client whose user is not known as one peer, a remote client by its
//    address.
//  - A peer's share is the places over the peers holding them, the newcomer's peer
//    counted (rounded up, at least one).
//  - The floor: a connection of a peer within its share keeps its place at least `floor`
//    from its admission; the connections of a peer over its share have no such protection.
//  - A newcomer takes a free place, whatever its peer holds. With none free, a newcomer
//    of a peer under its share takes the place of the peer holding the most of those that
//    hold more than the newcomer's peer (one more is enough), its oldest connection it may
//    lose (see the floor); a newcomer of a peer at its share takes the place of its own
//    peer's oldest connection past the floor. With none of those it is refused.
//  - What such connections cause to be logged is bounded per peer and in all: LogRates
//    keyed by the same peer key, with a bound of kitext/logbounds.h.
//
// The object keeps no lock of its own: its owner calls it under the lock that also guards
// what it does with the answer (mark the connection that gave way, close it).
//
// How the servers use it:
//  - Data server, connections not logged in: enter() at the accept; for `replaced` the
//    connection `gaveWay` is ended by its owner; leave() at the login or the close.
//  - Event server, waiting places: enter() at the accept, leave() when the connection's
//    connect request arrives (it waits no more) or when it closes. Its clients: a second
//    PeerPlaces with no floor, touch() whenever a client is heard from, so that the one
//    giving way is the idle longest of the peer holding the most (of the newcomer's own
//    peer when that holds as many as any other); a newcomer is then never refused.
//  - Process manager, connections before their rendezvous: enter() at the accept, leave()
//    at the rendezvous or the close. The connections of other users than its own, before
//    their rendezvous and after: a second PeerPlaces over a part of its descriptors,
//    enter() at the accept, leave() at the close.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>

#include "kitext/timesource.h"

namespace kitext {

// The key of a peer: "uid N" for a loopback client whose socket's owner is known,
// "loopback" for any other loopback client (one peer, however many addresses of 127/8 it
// uses), else "address A".
std::string peerKey(long uid, const std::string& address, bool loopback);

struct PeerRule {
    size_t places = 0;
    // How long a connection of a peer within its share keeps its place at least.
    SteadyClock::duration floor{};
};

class PeerPlaces {
  public:
    using Id = std::uint64_t;
    enum class Entry {
        taken,     // a free place
        replaced,  // the place of `gaveWay`, which holds none any more
        peerFull,  // refused: its peer is at its share and none of its own is past the floor
        full,      // refused: every place is taken and none may give way
    };
    struct Admission {
        Entry entry = Entry::full;
        Id gaveWay = 0;
        std::string gaveWayPeer;
        size_t peerHeld = 0;  // the newcomer's peer's places before it came
        size_t share = 0;     // its share then
    };

    explicit PeerPlaces(const PeerRule& rule, const TimeSource& time = steadyTime());

    // A place for the newcomer `id` (not holding one) of `peer`, by the rule above.
    Admission enter(Id id, const std::string& peer);
    // The place of `id` is given up; false when it held none (it gave way, or never came).
    bool leave(Id id);
    // `id` was heard from: among its peer's places it is the last to give way.
    void touch(Id id);
    // The number of places, from now on (those held past it keep theirs until they leave
    // or give way).
    void setPlaces(size_t places) { _rule.places = places; }

    size_t places() const { return _rule.places; }
    size_t held() const { return _byId.size(); }
    size_t heldBy(const std::string& peer) const;
    size_t peers() const { return _peers.size(); }
    bool holds(Id id) const { return _byId.count(id) != 0; }
    // The share of a newcomer of `peer` now.
    size_t shareOf(const std::string& peer) const;

  private:
    struct Place {
        Id id;
        Instant admitted;
        Instant heard;  // last touched; the admission until then
    };
    using Queue = std::list<Place>;  // least recently heard from first
    struct Where {
        std::string peer;
        Queue::iterator at;
    };
    // The first of the queue that may give way at `now` (any when `all`), or end.
    Queue::iterator firstPastFloor(Queue& queue, Instant now, bool all);
    void remove(Id id);
    Admission add(Id id, const std::string& peer, Instant now, Admission admission);

    PeerRule _rule;
    const TimeSource& _time;
    std::map<std::string, Queue> _peers;  // peers holding places (none: no entry)
    std::unordered_map<Id, Where> _byId;
};

}  // namespace kitext
