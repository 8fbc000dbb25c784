// The identity service answering an independent Python peer over real UDP sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hubcore/identityservice.h"
#include "testing/peer.h"
#include "testing/socket.h"

namespace {

using Items = std::map<int, std::string>;

// A UDP port free just now on loopback, outside the range of outgoing connections' ports.
std::string freePort() { return std::to_string(tvtest::serverPort(SOCK_DGRAM)); }

// One entry per request: the items of the answer, or nothing for "NONE".
std::vector<std::optional<Items>> ask(const std::string& port, const std::vector<std::string>& senders) {
    std::vector<std::string> args{port};
    args.insert(args.end(), senders.begin(), senders.end());
    tvtest::PythonPeer peer(IDENTITY_PEER, args);
    std::string out;
    EXPECT_EQ(peer.finish(30, &out), 0) << out;
    std::vector<std::optional<Items>> answers;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        if (word == "NONE") {
            answers.emplace_back();
        } else if (word == "REPLY") {
            answers.emplace_back(Items{});
        } else if (word == "ITEM") {
            int key;
            std::string hex;
            lines >> key;
            std::getline(lines, hex);
            if (!hex.empty() && hex[0] == ' ') hex.erase(0, 1);
            answers.back()->emplace(key, hex);
        } else if (word != "END") {
            ADD_FAILURE() << "peer said " << word;
        }
    }
    return answers;
}

struct Flood {
    double seconds = -1;
    int answers = -1;
    double ordinary = -1;  // seconds to the ordinary sender's answer (spread only), -1 for none
    int known = -1;        // answers to the known sender (known only)
    // Of the known sender's asks in the judged end of a long flood, and after its silence:
    // answered and asked.
    int judged = -1, judgedAsks = -1, returned = -1, returnedAsks = -1;
};

// What a flooding peer printed: its "SECONDS", "ANSWERS" and "ORDINARY" lines.
Flood floodBy(const char* script, const std::vector<std::string>& args, int seconds) {
    tvtest::PythonPeer peer(script, args);
    std::string out;
    EXPECT_EQ(peer.finish(seconds, &out), 0) << out;
    Flood result;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        if (word == "SECONDS") {
            lines >> result.seconds;
        } else if (word == "ANSWERS") {
            lines >> result.answers;
        } else if (word == "ORDINARY") {
            lines >> result.ordinary;
        } else if (word == "KNOWN") {
            lines >> result.known;
        } else if (word == "JUDGED") {
            lines >> result.judged >> result.judgedAsks;
        } else if (word == "RETURNED") {
            lines >> result.returned >> result.returnedAsks;
        }
    }
    EXPECT_GE(result.seconds, 0) << out;
    EXPECT_GE(result.answers, 0) << out;
    return result;
}

// `count` requests from `source`, each from a socket of its own; what came back.
Flood flood(const std::string& port, const std::string& source, int count) {
    return floodBy(IDENTITY_FLOOD, {port, source, std::to_string(count)}, 60);
}

// `rounds` requests from each of `addresses` source addresses in turn, an ordinary sender
// asking meanwhile; what came back.
Flood spread(const std::string& port, int addresses, int rounds) {
    return floodBy(IDENTITY_SPREAD, {port, std::to_string(addresses), std::to_string(rounds)}, 90);
}

// A sender the service knows asking `asks` times while `addresses` new addresses flood it;
// what came back.
Flood known(const std::string& port, int addresses, int asks) {
    return floodBy(IDENTITY_KNOWN, {port, std::to_string(addresses), std::to_string(asks)}, 120);
}

// A long flood: `warmup` of the addresses first ask once each, `pace` seconds apart (one
// gap after each ask, the last repeated); then all flood for `seconds`, the known sender
// asking throughout and judged in the last `judge` seconds; then it is silent for `silence`
// seconds while the flood goes on, and asks `returns` times more.
// `warmRate`: during the flood each warmed-up address also asks so many times a second.
// `later` above 0: the known sender is not made known first; it begins after the warm-up,
// asking every 10 s for `later` seconds before the flood.
struct LongFlood {
    int warmup;
    std::vector<double> pace;
    double seconds, judge, silence;
    int returns;
    double warmRate = 0;
    double later = 0;

    double gap(int i) const { return pace[std::min<size_t>(static_cast<size_t>(i), pace.size() - 1)]; }
};
Flood knownThroughout(const std::string& port, int addresses, const LongFlood& f) {
    double total = f.later + f.seconds + f.silence + f.returns;
    std::string paces;
    for (int i = 0; i < f.warmup; ++i) total += f.gap(i);
    for (const double p : f.pace) {
        if (!paces.empty()) paces += ',';
        paces += std::to_string(p);
    }
    return floodBy(IDENTITY_KNOWN,
                   {port, std::to_string(addresses), "0", std::to_string(f.warmup), paces, std::to_string(f.seconds),
                    std::to_string(f.judge), std::to_string(f.silence), std::to_string(f.returns),
                    std::to_string(f.warmRate), std::to_string(f.later)},
                   static_cast<int>(total) + 120);
}

std::string hexOf(uint32_t v, int width) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%0*x", width * 2, v);
    return buf;
}

}  // namespace

TEST(DSIdentityService, AnswersWhatItKnowsAndOnlyNewRequests) {
    const std::string port = freePort();
    DSIdentityService service(port.c_str());
    ASSERT_GE(service.fd, 0);
    service.go();

    auto first = ask(port, {"a"});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0]);
    const Items& items = *first[0];
    EXPECT_EQ(items.at(1), hexOf(static_cast<uint32_t>(::getpid()), 4));
    EXPECT_EQ(items.at(2), "0000");
    EXPECT_EQ(items.at(4).size(), 8u);
    for (int key : {5, 6, 8}) EXPECT_TRUE(items.count(key)) << key;
    for (int key : {3, 7, 9}) EXPECT_FALSE(items.count(key)) << key;

    // Set while the thread runs: the answering thread applies them.
    service.setQueryTypes("ADMIN SYSTEM USER");
    service.setVersion("7.1");
    service.setLoad(40000);
    EXPECT_EQ(service.getLoad(), 32767);
    EXPECT_EQ(service.getQueryTypes(), "ADMIN SYSTEM USER");
    // A sender new to the service starts with one answer's credit: the two answers below
    // need the credit that comes back in a second.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(2000 / IdentityCredits::kAnswersPerSecond) + 200));
    auto more = ask(port, {"a", "a", "b"});
    ASSERT_EQ(more.size(), 3u);
    ASSERT_TRUE(more[0]);
    EXPECT_EQ(more[0]->at(3), "41444d494e2053595354454d2055534552");
    EXPECT_EQ(more[0]->at(2), "7fff");
    EXPECT_EQ(more[0]->at(9), "372e31");
    EXPECT_FALSE(more[0]->count(7));
    EXPECT_FALSE(more[1]);  // the same request from the same socket
    EXPECT_TRUE(more[2]);   // from another socket

    const auto start = std::chrono::steady_clock::now();
    service.terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LT(service.fd, 0);
}

// A burst of requests naming one sender address, each from another port, as a reflection
// aimed at that address would: it gets no more answers than the credit allows over the
// burst's time; another address is answered meanwhile, and the first again once its credit
// has come back.
TEST(DSIdentityService, AnswersOneSenderAddressOnlyAFewTimesASecond) {
    const std::string port = freePort();
    DSIdentityService service(port.c_str());
    ASSERT_GE(service.fd, 0);
    service.go();

    const Flood burst = flood(port, "127.0.0.2", 50);
    const int allowed = IdentityCredits::kAnswerBurst +
                        static_cast<int>(burst.seconds * IdentityCredits::kAnswersPerSecond) + 1;
    EXPECT_GE(burst.answers, 1);
    EXPECT_LE(burst.answers, allowed) << burst.seconds << " s";

    EXPECT_EQ(flood(port, "127.0.0.3", 1).answers, 1);
    const bool again = tvtest::eventually([&] { return flood(port, "127.0.0.2", 1).answers == 1; }, 30000);
    EXPECT_TRUE(again);
    service.terminate();
}

// Requests from 300 source addresses in turn, more than the table of senders holds, so
// that each address is new whenever it comes again: all of them together get no more
// answers than the overall credit allows over the time the answers took, and an ordinary
// sender asking meanwhile is answered.
TEST(DSIdentityService, ManySenderAddressesTogetherGetAtMostTheOverallRate) {
    const std::string port = freePort();
    DSIdentityService service(port.c_str());
    ASSERT_GE(service.fd, 0);
    service.go();

    const int addresses = 300;
    static_assert(addresses > static_cast<int>(IdentityCredits::kSenders));
    const Flood s = spread(port, addresses, 10);
    const int answered = s.answers + (s.ordinary >= 0 ? 1 : 0);
    // Every answer was sent between the first request and the last answer; the margin is
    // for the two clocks' readings only.
    const int allowed = IdentityCredits::kAllAnswerBurst +
                        static_cast<int>(s.seconds * IdentityCredits::kAllAnswersPerSecond * 1.25) + 2;
    EXPECT_GE(s.answers, 1);
    EXPECT_LE(answered, allowed) << s.seconds << " s";
    EXPECT_GE(s.ordinary, 0) << "the ordinary sender got no answer";
    service.terminate();
}

// A sender already in the table, asking within its own rate while 300 new addresses flood
// the service, is answered at least half the times it asks: the flood takes only what new
// senders may have. All answers together stay within the overall rate.
TEST(DSIdentityService, AKnownSenderIsAnsweredWhileNewAddressesFlood) {
    const std::string port = freePort();
    DSIdentityService service(port.c_str());
    ASSERT_GE(service.fd, 0);
    service.go();

    const int asks = 20;
    const Flood k = known(port, 300, asks);
    EXPECT_GE(2 * k.known, asks) << k.known << " of " << asks << " answered";
    EXPECT_LE(k.known, asks);
    EXPECT_GE(k.answers, 1);
    const int allowed = IdentityCredits::kAllAnswerBurst +
                        static_cast<int>(k.seconds * IdentityCredits::kAllAnswersPerSecond * 1.25) + 2;
    EXPECT_LE(k.answers + k.known, allowed) << k.seconds << " s";
    // The flood got the new senders' share, and the answers of at most one of its addresses
    // known at once (the first, answered before any other new sender drew on the share).
    const int flood = IdentityCredits::kNewAnswerBurst + IdentityCredits::kAnswerBurst +
                      static_cast<int>(k.seconds * (IdentityCredits::kNewAnswersPerSecond +
                                                    IdentityCredits::kAnswersPerSecond) * 1.25) + 2;
    EXPECT_LE(k.answers, flood) << k.seconds << " s";
    std::cout << "known sender answered " << k.known << " of " << asks << ", the flood " << k.answers
              << " times in " << k.seconds << " s\n";
    service.terminate();
}

// However the flooding addresses were first heard (a warm-up of single asks, quick, or slow
// enough that each comes at a quiet moment and some of them take known places) and however
// long they flood, the known sender is answered at least half the times it asks at the
// flood's end, and after a silence longer than any settling time; all answers stay within
// the overall rate. The warm-up of one address every 6 s (240 s, its addresses asking four times
// their own rate through the flood) is the real-time row of the quiet-paced warm-ups that
// the credits' own test plays on its clock. So is the one of eight addresses first after the
// start, 4 at 5.5 s and then one every 31 s, that take every known place before the sender
// begins: it earns one by asking on (every 10 s for 90 s), and keeps its part of a 40 s
// flood. The cases run side by side, each against a service of its own.
TEST(DSIdentityService, AFloodOfAnyWarmUpAndLengthNeverTakesTheKnownSendersShare) {
    const std::vector<LongFlood> cases{{250, {0.1}, 90, 30, 70, 20},
                                       {60, {1.0}, 75, 20, 0, 0},
                                       {40, {6.0}, 60, 30, 0, 0, 8.0},
                                       {8, {5.5, 5.5, 5.5, 31.0}, 40, 40, 0, 0, 0, 90}};
    std::vector<std::unique_ptr<DSIdentityService>> services;
    std::vector<std::string> ports;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Another test's sockets may take a port between its choice and the bind.
        for (int tries = 0; tries < 20 && (services.size() == i || services.back()->fd < 0); ++tries) {
            if (services.size() > i) {
                services.pop_back();
                ports.pop_back();
            }
            ports.push_back(freePort());
            services.push_back(std::make_unique<DSIdentityService>(ports.back().c_str()));
        }
        ASSERT_GE(services.back()->fd, 0);
        services.back()->go();
    }
    std::vector<std::future<Flood>> runs;
    for (size_t i = 0; i < cases.size(); ++i)
        runs.push_back(std::async(std::launch::async, [&, i] { return knownThroughout(ports[i], 300, cases[i]); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        const LongFlood& c = cases[i];
        SCOPED_TRACE("warm-up of " + std::to_string(c.warmup) + " addresses " + std::to_string(c.pace.back()) +
                     " s apart" + (c.later > 0 ? ", the known sender after them" : ""));
        const Flood k = runs[i].get();
        ASSERT_GT(k.judgedAsks, 0);
        EXPECT_GE(2 * k.judged, k.judgedAsks) << k.judged << " of " << k.judgedAsks << " answered at the end";
        if (c.silence > 0) {
            ASSERT_EQ(k.returnedAsks, c.returns);
            EXPECT_GE(2 * k.returned, k.returnedAsks) << k.returned << " of " << k.returnedAsks << " after the silence";
        }
        const int allowed = IdentityCredits::kAllAnswerBurst +
                            static_cast<int>(k.seconds * IdentityCredits::kAllAnswersPerSecond * 1.25) + 2;
        EXPECT_LE(k.answers + k.known, allowed) << k.seconds << " s";
        std::cout << "known sender answered " << k.judged << " of " << k.judgedAsks << " at the end, "
                  << k.returned << " of " << k.returnedAsks << " after its silence; the flood " << k.answers
                  << " times in " << k.seconds << " s\n";
        services[i]->terminate();
    }
}

TEST(DSIdentityService, LoadIsClampedToTheTwoByteItem) {
    DSIdentityService service(freePort().c_str());
    for (auto [in, out] : std::vector<std::pair<int, int>>{{40000, 32767}, {300, 300}, {-70000, -32768}, {0, 0}}) {
        service.setLoad(in);
        EXPECT_EQ(service.getLoad(), out) << in;
    }
}

TEST(DSIdentityService, TerminateWithoutAThreadClosesTheSocket) {
    DSIdentityService service(freePort().c_str());
    ASSERT_GE(service.fd, 0);
    service.terminate();
    EXPECT_LT(service.fd, 0);
}
