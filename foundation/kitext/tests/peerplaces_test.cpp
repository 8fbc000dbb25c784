// The fair share of places held by unproven connections, played on a clock of the test's
// own: flood shapes of many seconds in milliseconds, each row saying who gets in.
#include "kitext/peerplaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kitext/logbounds.h"
#include "kitext/lograte.h"

namespace {

using kitext::PeerPlaces;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Entry = PeerPlaces::Entry;

constexpr auto kFloor = seconds(5);

kitext::PeerRule rule(size_t places, kitext::SteadyClock::duration floor = kFloor) {
    kitext::PeerRule r;
    r.places = places;
    r.floor = floor;
    return r;
}

// The rule's cases one at a time.
TEST(PeerPlaces, AShareIsThePlacesOverThePeersHoldingThemTheNewcomersCounted) {
    kitext::ManualTime clock;
    PeerPlaces places(rule(10), clock);
    EXPECT_EQ(places.shareOf("a"), 10u);  // alone
    EXPECT_EQ(places.enter(1, "a").entry, Entry::taken);
    EXPECT_EQ(places.shareOf("a"), 10u);
    EXPECT_EQ(places.shareOf("b"), 5u);
    EXPECT_EQ(places.enter(2, "b").entry, Entry::taken);
    EXPECT_EQ(places.shareOf("c"), 4u);  // 10 over 3, rounded up
    EXPECT_EQ(places.peers(), 2u);
    EXPECT_TRUE(places.leave(1));
    EXPECT_FALSE(places.leave(1));
    EXPECT_EQ(places.peers(), 1u);
    EXPECT_EQ(places.heldBy("a"), 0u);
    PeerPlaces none(rule(0), clock);
    EXPECT_EQ(none.enter(1, "a").entry, Entry::full);
}

TEST(PeerPlaces, APeerAtItsShareReplacesItsOwnOldestPastTheFloorOnly) {
    kitext::ManualTime clock;
    PeerPlaces places(rule(4), clock);
    ASSERT_EQ(places.enter(1, "b").entry, Entry::taken);
    ASSERT_EQ(places.enter(2, "a").entry, Entry::taken);
    ASSERT_EQ(places.enter(3, "a").entry, Entry::taken);  // share 2 of 4
    ASSERT_EQ(places.enter(5, "b").entry, Entry::taken);  // every place taken
    const auto refused = places.enter(4, "a");
    EXPECT_EQ(refused.entry, Entry::peerFull);
    EXPECT_EQ(refused.peerHeld, 2u);
    EXPECT_EQ(refused.share, 2u);
    clock.advance(kFloor);
    const auto own = places.enter(4, "a");
    EXPECT_EQ(own.entry, Entry::replaced);
    EXPECT_EQ(own.gaveWay, 2u);
    EXPECT_EQ(own.gaveWayPeer, "a");
    EXPECT_TRUE(places.holds(3) && places.holds(4) && places.holds(1) && places.holds(5) && !places.holds(2));
}

TEST(PeerPlaces, APeerHoldingOneMoreGivesWayAndOneOverItsShareHasNoFloor) {
    kitext::ManualTime clock;
    PeerPlaces places(rule(4), clock);
    for (PeerPlaces::Id id = 1; id <= 4; ++id) ASSERT_EQ(places.enter(id, "a").entry, Entry::taken);
    // "a" holds 4 of a share of 2: its oldest gives way at once.
    const auto first = places.enter(10, "b");
    EXPECT_EQ(first.entry, Entry::replaced);
    EXPECT_EQ(first.gaveWay, 1u);
    EXPECT_EQ(places.enter(11, "b").entry, Entry::replaced);  // 3 over 1
    // 2 and 2, all under the floor and within the share: nobody gives way.
    EXPECT_EQ(places.enter(12, "c").entry, Entry::full);
    clock.advance(kFloor);
    // Past the floor, one more than "c" holds is enough; the oldest of the two peers goes.
    const auto third = places.enter(12, "c");
    EXPECT_EQ(third.entry, Entry::replaced);
    EXPECT_EQ(third.gaveWay, 3u);
    // A peer holding as many as the newcomer's never gives way to it: "a" 1, "b" 2, "c" 1.
    const auto fourth = places.enter(13, "d");
    EXPECT_EQ(fourth.entry, Entry::replaced);
    EXPECT_EQ(fourth.gaveWayPeer, "b");
    // Everyone holds 1, the share: "a" at its share takes its own place past the floor, a
    // peer holding none the place of the one past the floor, and then nobody's.
    const auto own = places.enter(14, "a");
    EXPECT_EQ(own.entry, Entry::replaced);
    EXPECT_EQ(own.gaveWay, 4u);
    const auto fifth = places.enter(15, "e");
    EXPECT_EQ(fifth.entry, Entry::replaced);
    EXPECT_EQ(fifth.gaveWay, 11u);
    EXPECT_EQ(places.enter(16, "f").entry, Entry::full);
}

// Without a floor (connected clients), a newcomer is never refused: with every place taken
// the idle longest of the peer holding the most goes, of its own when that holds as many as
// any other.
TEST(PeerPlaces, WithoutAFloorTheIdleLongestOfThePeerHoldingTheMostGoes) {
    kitext::ManualTime clock;
    PeerPlaces clients(rule(4, {}), clock);
    ASSERT_EQ(clients.enter(1, "a").entry, Entry::taken);
    ASSERT_EQ(clients.enter(2, "a").entry, Entry::taken);
    ASSERT_EQ(clients.enter(3, "a").entry, Entry::taken);
    ASSERT_EQ(clients.enter(4, "b").entry, Entry::taken);
    clock.advance(milliseconds(10));
    clients.touch(1);
    const auto b = clients.enter(5, "b");
    EXPECT_EQ(b.entry, Entry::replaced);
    EXPECT_EQ(b.gaveWay, 2u);  // 1 was heard from since
    const auto own = clients.enter(6, "b");  // 2 and 2: its own idle longest
    EXPECT_EQ(own.entry, Entry::replaced);
    EXPECT_EQ(own.gaveWay, 4u);
    // Room left: a peer past its share still takes a free place.
    clients.setPlaces(8);
    for (PeerPlaces::Id id = 7; id <= 10; ++id) EXPECT_EQ(clients.enter(id, "b").entry, Entry::taken);
    EXPECT_EQ(clients.heldBy("b"), 6u);
}

// While a place is free a newcomer takes it, whatever its peer holds; the share decides
// only who gives way once every place is taken. Each row: peers holding one place each,
// then a burst of another peer all at once, then perhaps a newcomer of yet another peer.
TEST(PeerPlaces, ANewcomerTakesAFreePlaceWhateverItsPeerHolds) {
    const struct {
        const char* name;
        size_t places;
        int holders;  // peers holding one place each
        int burst;    // newcomers of the burst's peer, all under the floor
        bool newcomer;
    } rows[] = {
        {"three holders, a burst of 40", 128, 3, 40, false},
        {"three holders, a burst of 60", 128, 3, 60, false},
        {"eight holders, a burst of 40", 128, 8, 40, false},
        {"eight holders, a burst of 60", 128, 8, 60, false},
        {"eight holders, a burst past the free places", 128, 8, 200, false},
        {"a peer alone filling every place, then a newcomer", 128, 0, 128, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kitext::ManualTime clock;
        PeerPlaces places(rule(row.places), clock);
        PeerPlaces::Id id = 0;
        for (int h = 0; h < row.holders; ++h)
            ASSERT_EQ(places.enter(++id, "holder " + std::to_string(h)).entry, Entry::taken);
        clock.advance(kFloor);  // the holders are past the floor, the burst's own never
        size_t taken = 0;
        for (int b = 0; b < row.burst; ++b) taken += places.enter(++id, "burst").entry == Entry::taken;
        // What was free is taken; once every place is, the burst's peer is far over its
        // share and none of its own is past the floor: the holders keep theirs.
        const size_t free = row.places - static_cast<size_t>(row.holders);
        EXPECT_EQ(taken, std::min(free, static_cast<size_t>(row.burst)));
        for (int h = 0; h < row.holders; ++h) EXPECT_EQ(places.heldBy("holder " + std::to_string(h)), 1u);
        if (row.newcomer) {
            const auto admission = places.enter(++id, "newcomer");
            EXPECT_EQ(admission.entry, Entry::replaced);
            EXPECT_EQ(admission.gaveWayPeer, "burst");
            EXPECT_EQ(places.heldBy("newcomer"), 1u);
        }
        EXPECT_LE(places.held(), row.places);
    }
}

TEST(PeerPlaces, TheKeyOfALoopbackClientWhoseUserIsNotKnownIsOnePeer) {
    EXPECT_EQ(kitext::peerKey(1000, "127.0.0.1", true), "uid 1000");
    EXPECT_EQ(kitext::peerKey(-1, "127.4.5.6", true), "loopback");
    EXPECT_EQ(kitext::peerKey(-1, "127.9.9.9", true), "loopback");
    EXPECT_EQ(kitext::peerKey(-1, "10.9.0.2", false), "address 10.9.0.2");
}

// ---- Flood shapes ----

// Who opens connections in a row: each source keeps up to `keep` open, opening one every
// 1/`perSecond` seconds while it has fewer (a refused one tried again at that pace; one due
// while it had all open, at once when one closes), each closed by its client `holdFor`
// after its admission or at the login deadline, unless it has been closed for a newcomer.
struct Flood {
    std::function<std::string(std::mt19937&)> peer;
    double perSecond;
    int keep;
    kitext::SteadyClock::duration holdFor;
    int sources = 1;  // that many floods of this shape, source i's peer from peer()
};

struct Row {
    const char* name;
    size_t places;
    std::vector<Flood> floods;
    std::string client;  // the client's peer, which logs in 0.5 s after connecting
    int leastIn;         // of 100 tries
    int mostIn = 100;
};

std::function<std::string(std::mt19937&)> fixed(const std::string& key) {
    return [key](std::mt19937&) { return key; };
}

// Source i of a shape gets its own address.
std::function<std::string(std::mt19937&)> ownAddresses() {
    auto next = std::make_shared<int>(0);
    return [next](std::mt19937&) { return "address 10.9." + std::to_string(++*next / 250) + "." + std::to_string(*next % 250); };
}

// A client on a random loopback address that has closed before its owner is read.
std::string randomLoopback(std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string address = "127." + std::to_string(byte(random)) + "." + std::to_string(byte(random)) + "." +
                                std::to_string(byte(random));
    return kitext::peerKey(-1, address, true);
}

constexpr auto kLogin = milliseconds(500);     // the client's LOGIN after connecting
constexpr auto kDeadline = seconds(30);        // the login deadline of every connection
constexpr auto kWarmUp = seconds(40);          // the floods before the first try
constexpr auto kBetweenTries = milliseconds(700);
constexpr size_t kLineBytes = 120;  // what one refusal or closing line of a connection logs

struct Result {
    int in = 0;
    std::map<std::string, size_t> logged;  // bytes by peer
    size_t loggedInAll = 0;
    size_t mostPeersHolding = 0;
};

Result play(const Row& row) {
    kitext::ManualTime clock;
    const kitext::Instant start = clock.now();
    PeerPlaces places(rule(row.places), clock);
    kitext::LogRates log(kitext::kLinesBeforeLogin, 4096, clock);
    std::mt19937 random(277);
    Result result;
    auto line = [&](const std::string& peer) {
        unsigned long suppressed = 0;
        // The bound counts the line's bytes; an "N lines suppressed" before it is extra.
        if (log.admit(peer, kLineBytes, suppressed)) {
            result.logged[peer] += kLineBytes;
            result.loggedInAll += kLineBytes;
        }
    };

    struct Source {
        const Flood* shape;
        std::string peer;  // fixed for the source unless its shape draws one per connection
        bool drawn;
        double credit = 0;
        int open = 0;
    };
    std::vector<Source> sources;
    for (const Flood& f : row.floods)
        for (int i = 0; i < f.sources; ++i) {
            // Each source at a phase of its own.
            sources.push_back(Source{&f, f.peer(random), f.sources == 1});
            sources.back().credit = std::uniform_real_distribution<double>(0, 1)(random);
        }
    struct Open {
        size_t source;  // SIZE_MAX: the client
        kitext::Instant until;
    };
    std::map<PeerPlaces::Id, Open> open;
    PeerPlaces::Id nextId = 1;
    constexpr size_t kClient = SIZE_MAX;
    auto closed = [&](PeerPlaces::Id id) {
        const auto it = open.find(id);
        if (it == open.end()) return;
        if (it->second.source != kClient) --sources[it->second.source].open;
        open.erase(it);
    };
    auto connect = [&](size_t source, const std::string& peer, kitext::Instant until) {
        const PeerPlaces::Id id = nextId++;
        const auto admission = places.enter(id, peer);
        if (admission.entry == Entry::replaced) {
            line(admission.gaveWayPeer);
            closed(admission.gaveWay);
        }
        if (admission.entry == Entry::peerFull || admission.entry == Entry::full) {
            line(peer);
            return PeerPlaces::Id{0};
        }
        open[id] = Open{source, until};
        if (source != kClient) ++sources[source].open;
        return id;
    };

    const auto step = milliseconds(1);
    const kitext::Instant end = start + kWarmUp + 100 * kBetweenTries;
    PeerPlaces::Id client = 0;
    kitext::Instant clientLogin{}, nextTry = start + kWarmUp;
    int tries = 0;
    for (kitext::Instant now = start; now < end; clock.advance(step), now = clock.now()) {
        // Connections that close by themselves, or whose deadline comes.
        for (auto it = open.begin(); it != open.end();) {
            const auto next = std::next(it);
            if (it->first != client && now >= it->second.until) {
                places.leave(it->first);
                closed(it->first);
            }
            it = next;
        }
        for (size_t s = 0; s < sources.size(); ++s) {
            Source& source = sources[s];
            source.credit += source.shape->perSecond / 1000.0;
            while (source.credit >= 1 && source.open < source.shape->keep) {
                source.credit -= 1;
                const std::string peer = source.drawn ? source.shape->peer(random) : source.peer;
                connect(s, peer, now + std::min<kitext::SteadyClock::duration>(source.shape->holdFor, kDeadline));
            }
            if (source.open >= source.shape->keep) source.credit = std::min(source.credit, 1.0);
        }
        if (client != 0 && now >= clientLogin) {
            if (places.holds(client)) {
                ++result.in;
                places.leave(client);
            }
            open.erase(client);
            client = 0;
        }
        if (client == 0 && tries < 100 && now >= nextTry) {
            ++tries;
            nextTry = now + kBetweenTries;
            client = connect(kClient, row.client, now + kDeadline);
            clientLogin = now + kLogin;
        }
        result.mostPeersHolding = std::max(result.mostPeersHolding, places.peers());
        EXPECT_LE(places.held(), row.places) << row.name;
    }
    return result;
}

TEST(PeerPlaces, FloodShapesOnATestClockSayWhoGetsIn) {
    const auto never = std::chrono::hours(1);
    const std::vector<Row> rows = {
        {"one other peer at 10 a second", 128, {{fixed("uid 65534"), 10, 1000, never}}, "uid 0", 100},
        {"one other peer at 400 a second", 128, {{fixed("uid 65534"), 400, 100000, never}}, "uid 0", 100},
        {"one other peer at 3,000 a second", 128, {{fixed("uid 65534"), 3000, 100000, never}}, "uid 0", 100},
        {"the server's own user flooding itself at 10 a second", 128, {{fixed("uid 0"), 10, 100000, never}}, "uid 0",
         95},
        {"two other peers churning under the floor", 128,
         {{fixed("uid 65534"), 1000, 64, seconds(4)}, {fixed("uid 1"), 1000, 64, seconds(4)}}, "uid 0", 100},
        {"three other peers churning under the floor", 128,
         {{fixed("uid 65534"), 1000, 64, seconds(4)},
          {fixed("uid 1"), 1000, 64, seconds(4)},
          {fixed("uid 2"), 1000, 64, seconds(4)}},
         "uid 0", 100},
        {"4 peers holding one place each", 4, {{ownAddresses(), 1.0 / 30, 1, never, 4}}, "uid 0", 100},
        {"128 peers holding one place each, reconnecting every 30 s", 128,
         {{ownAddresses(), 1.0 / 30, 1, never, 128}}, "uid 0", 100},
        {"one user's loopback sources that close at once", 64, {{randomLoopback, 3000, 100000, milliseconds(50)}},
         "uid 0", 100},
        // What no per-peer rule holds: the server's own user opening faster than the floor lets
        // its places go, and more remote addresses than places, each churning under the floor.
        {"the server's own user flooding itself at 400 a second", 128, {{fixed("uid 0"), 400, 100000, never}},
         "uid 0", 0, 50},
        {"more addresses than places churning under the floor", 128, {{ownAddresses(), 20, 1, seconds(4), 200}},
         "uid 0", 0, 50},
    };
    const double playedSeconds =
        std::chrono::duration<double>(kWarmUp + 100 * kBetweenTries).count();
    const auto bound = [&](size_t rate, size_t burst) { return burst + playedSeconds * rate + 1000; };
    for (const Row& row : rows) {
        const Result result = play(row);
        std::printf("%-60s %3d of 100 in\n", row.name, result.in);
        EXPECT_GE(result.in, row.leastIn) << row.name;
        EXPECT_LE(result.in, row.mostIn) << row.name;
        // What the connections cause to be logged stays within each peer's bound, and in all.
        for (const auto& [peer, bytes] : result.logged)
            EXPECT_LE(bytes, bound(kitext::kLinesBeforeLogin.bytesPerSecond, kitext::kLinesBeforeLogin.burstBytes))
                << row.name << ": " << peer;
        EXPECT_LE(result.loggedInAll,
                  bound(kitext::kLinesBeforeLogin.totalBytesPerSecond, kitext::kLinesBeforeLogin.totalBurstBytes))
            << row.name;
    }
}

// The loopback sources that close at once are one peer: a share of every place for the
// client's peer as for theirs.
TEST(PeerPlaces, LoopbackSourcesThatCloseAtOnceAreOnePeer) {
    const Row row{"loopback", 64, {{randomLoopback, 3000, 100000, milliseconds(50)}}, "uid 0", 100};
    EXPECT_LE(play(row).mostPeersHolding, 2u);
}

}  // namespace
