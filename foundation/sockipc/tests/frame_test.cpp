// The frame and the framed socket classes over socket pairs and loopback connections.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "sockipc/sockaddr.h"
#include "sockipc/socket.h"
#include "sysutil/timeval.h"
#include "testing/capture.h"
#include "testing/socket.h"

namespace {

using tvtest::bytes;
using tvtest::Pair;

// A ClientSocket on the near end of a pair; it closes that end.
struct Framed {
    Pair pair;
    ClientSocket sock{pair.releaseNear()};
    Messagehdr hdr;
};

TEST(Messagehdr, ClearedTypedAndCompared) {
    Messagehdr h;
    EXPECT_EQ(h.signedType(), -1);
    EXPECT_TRUE(h.isValid());
    Messagehdr t(4);
    t.length = 9;
    Messagehdr copy(t);
    EXPECT_TRUE(copy == t);
    copy.reserved[2] = 1;
    EXPECT_FALSE(copy == t);
    EXPECT_FALSE(copy.isValid());
    copy.reset();
    EXPECT_TRUE(copy == Messagehdr());
    EXPECT_EQ(Messagehdr(static_cast<char>(200)).signedType(), -56);
}

TEST(FramedSocket, ReadsATextFrame) {
    Framed f;
    f.pair.send(bytes({4, 0, 0, 0, 0, 0, 0, 3}) + "abc");
    std::unique_ptr<char[]> payload(f.sock.getmsg(&f.hdr));
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(std::string(payload.get(), 4), std::string("abc\0", 4));
    EXPECT_EQ(f.hdr.type, 4);
    EXPECT_EQ(f.hdr.length, 3);
}

TEST(FramedSocket, FramesWithoutPayloadKeepTheirType) {
    Framed f;
    f.pair.send(bytes({1, 0, 0, 0, 0, 0, 0, 0}) + bytes({200, 0, 0, 0, 0, 0, 0, 1}) + "z");
    EXPECT_EQ(f.sock.getmsg(&f.hdr), nullptr);
    EXPECT_EQ(f.hdr.type, 1);
    EXPECT_EQ(f.hdr.length, 0);
    std::unique_ptr<char[]> payload(f.sock.getmsg(&f.hdr));
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(f.hdr.signedType(), -56);  // passed on unchanged
}

TEST(FramedSocket, WritesOneFrameInOneWrite) {
    // Each write on a sequenced-packet pair is one record: one record means one write.
    Pair pair(SOCK_SEQPACKET);
    ClientSocket sock(pair.releaseNear());
    const Messagehdr h(4);
    EXPECT_EQ(sock.putmsg(&h, "hello", 5), 5);
    char buf[64];
    EXPECT_EQ(::recv(pair.far, buf, sizeof buf, 0), 13);
    EXPECT_EQ(std::string(buf, 13), bytes({4, 0, 0, 0, 0, 0, 0, 5}) + "hello");
    EXPECT_EQ(sock.putmsg(&h, nullptr, 0), 0);
    EXPECT_EQ(::recv(pair.far, buf, sizeof buf, 0), 8);
}

TEST(FramedSocket, InvalidHeaderClosesAndKeepsWhatArrived) {
    Framed f;
    f.pair.send(bytes({4, 0, 1, 0, 0, 0, 0, 3}) + "abc");
    tvtest::captureStderr();
    EXPECT_EQ(f.sock.getmsg(&f.hdr), nullptr);
    EXPECT_EQ(tvtest::capturedStderr(), "TqsSocket::getmsg() Invalid input to socket - closing\n");
    EXPECT_EQ(f.sock.fd, -1);
    EXPECT_EQ(f.hdr.type, 4);
    EXPECT_EQ(f.hdr.length, 3);
}

TEST(FramedSocket, PeerClosingInsideAFrameClearsTheHeader) {
    for (const std::string& sent :
         {bytes({4, 0, 0, 0, 0}), bytes({4, 0, 0, 0, 0, 0, 0, 10}) + "123456"}) {
        Framed f;
        f.pair.send(sent);
        f.pair.closeFar();
        EXPECT_EQ(f.sock.getmsg(&f.hdr), nullptr);
        EXPECT_EQ(f.hdr.signedType(), -1);
        EXPECT_EQ(f.hdr.length, 0);
    }
}

TEST(FramedSocket, FrameAboveTheLimitIsBrokenWithoutAllocating) {
    Framed f;
    const int64_t old = SocketSettings::maxPayload();
    SocketSettings::maxPayload(16);
    f.pair.send(bytes({4, 0, 0, 0, 0, 0, 0, 17}) + std::string(17, 'x'));
    tvtest::captureStderr();
    EXPECT_EQ(f.sock.getmsg(&f.hdr), nullptr);
    const std::string err = tvtest::capturedStderr();
    SocketSettings::maxPayload(old);
    EXPECT_NE(err.find("Frame of 17 bytes exceeds the limit of 16 bytes - closing"),
              std::string::npos)
        << err;
    EXPECT_EQ(f.hdr.signedType(), -1);
    EXPECT_EQ(f.sock.fd, -1);

    // 0x7FFFFFFF under the default limit of 256 MiB.
    Framed g;
    g.pair.send(bytes({4, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}));
    tvtest::captureStderr();
    EXPECT_EQ(g.sock.getmsg(&g.hdr), nullptr);
    EXPECT_NE(tvtest::capturedStderr().find("exceeds the limit"), std::string::npos);
}

// Sends all the bytes from a thread of its own, `piece` bytes at a time at most, without a
// signal: a reader that closes fails the test, not the program.
std::thread sendAll(int fd, std::string all, size_t piece = SIZE_MAX) {
    return std::thread([fd, all = std::move(all), piece] {
        for (size_t at = 0; at < all.size();) {
            const ssize_t n = ::send(fd, all.data() + at, std::min(all.size() - at, piece), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    });
}

// Reads with the assembler until its frame is over (gathering: polls while nothing is there).
std::unique_ptr<char[]> wholeFrame(FrameAssembler& frames, ClientSocket& sock, Messagehdr& hdr, bool block) {
    bool done = false;
    char* payload = nullptr;
    for (int spins = 0; !done && spins < 100000; ++spins) {
        payload = frames.read(sock, &hdr, block, done);
        if (!done) ::poll(nullptr, 0, 1);
    }
    EXPECT_TRUE(done);
    return std::unique_ptr<char[]>(payload);
}

// With skipLonger an assembler reads a frame above its own limit to its end without
// keeping it: the frame ends without payload, its type and length kept, and the next frame
// on the connection is read as usual; blocking or gathering what has arrived alike. A frame
// above the process-wide limit, or any without skipLonger, still breaks the connection.
TEST(FramedSocket, FrameAboveAnAssemblersLimitIsDroppedWhenAskedAndTheNextIsRead) {
    for (const bool block : {true, false}) {
        SCOPED_TRACE(block ? "blocking" : "gathering");
        Framed f;
        const int length = 300000;  // several times what the socket pair holds
        std::thread writer = sendAll(f.pair.far, bytes({5, 0, 0, 0, 0, 0x04, 0x93, 0xE0}) + std::string(length, 'z') +
                                                     bytes({4, 0, 0, 0, 0, 0, 0, 4}) + "next");
        if (!block) f.sock.setnonblocking();
        FrameAssembler frames;
        frames.maxPayload(1000);
        frames.skipLonger(true);
        auto next = [&] { return wholeFrame(frames, f.sock, f.hdr, block); };
        EXPECT_EQ(next(), nullptr);
        EXPECT_EQ(f.hdr.signedType(), 5);
        EXPECT_EQ(f.hdr.length, length);
        EXPECT_EQ(frames.refused(), "Frame of 300000 bytes exceeds the limit of 1000 bytes");
        EXPECT_EQ(frames.broken(), "");
        EXPECT_GE(f.sock.fd, 0);
        const std::unique_ptr<char[]> second = next();
        writer.join();
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(second.get(), "next");
        EXPECT_EQ(frames.refused(), "");
    }
    for (const bool skip : {false, true}) {
        Framed g;
        g.pair.send(bytes({4, 0, 0, 0, 0, 0, 0x10, 0}) + std::string(4096, 'z'));
        const int64_t old = SocketSettings::maxPayload();
        if (skip) SocketSettings::maxPayload(4000);
        FrameAssembler frames;
        frames.maxPayload(1000);
        frames.skipLonger(skip);
        bool done = false;
        tvtest::captureStderr();
        EXPECT_EQ(frames.read(g.sock, &g.hdr, true, done), nullptr);
        const std::string err = tvtest::capturedStderr();
        SocketSettings::maxPayload(old);
        EXPECT_NE(err.find("exceeds the limit of 1000 bytes - closing"), std::string::npos) << err;
        EXPECT_EQ(frames.broken(), "Frame of 4096 bytes exceeds the limit of 1000 bytes");
        // The assembler leaves the descriptor to its owner.
        EXPECT_GE(g.sock.fd, 0);
        EXPECT_EQ(frames.refused(), "");
    }
}

// With stopAtLonger a frame above the assembler's limit ends at its header, blocking or
// gathering: it has no payload, its type and length are kept, and none of its payload is
// read (it is still on the socket, which stays open). A frame within the limit is read as
// usual before it.
TEST(FramedSocket, FrameAboveAnAssemblersLimitEndsAtItsHeaderWhenAsked) {
    for (const bool block : {true, false}) {
        SCOPED_TRACE(block ? "blocking" : "gathering");
        Framed f;
        f.pair.send(bytes({4, 0, 0, 0, 0, 0, 0, 2}) + "ab" + bytes({4, 0, 0, 0, 0, 0, 0x10, 0}) + "payload");
        if (!block) f.sock.setnonblocking();
        FrameAssembler frames;
        frames.maxPayload(1000);
        frames.skipLonger(true);
        frames.stopAtLonger(true);
        const std::unique_ptr<char[]> first = wholeFrame(frames, f.sock, f.hdr, block);
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first.get(), "ab");
        EXPECT_FALSE(frames.unread());
        EXPECT_EQ(wholeFrame(frames, f.sock, f.hdr, block), nullptr);
        EXPECT_TRUE(frames.unread());
        EXPECT_EQ(f.hdr.signedType(), 4);
        EXPECT_EQ(f.hdr.length, 4096);
        EXPECT_EQ(frames.refused(), "Frame of 4096 bytes exceeds the limit of 1000 bytes");
        EXPECT_EQ(frames.broken(), "");
        ASSERT_GE(f.sock.fd, 0);
        char rest[16] = {};
        EXPECT_EQ(::recv(f.sock.fd, rest, sizeof rest, MSG_DONTWAIT), 7);
        EXPECT_EQ(std::string(rest, 7), "payload");
    }
}

// A write deadline ends a write to a peer that reads nothing at the deadline, well before
// the frame time-out would; past it a write still goes as far as the socket takes at once;
// cleared, writes wait as before.
TEST(FramedSocket, AWriteDeadlineEndsWritesThatWaitForRoom) {
    const int old = SocketSettings::frameTimeout();
    SocketSettings::frameTimeout(30000);
    Framed f;
    const std::string big(8 << 20, 'z');  // far more than the pair holds
    const auto start = std::chrono::steady_clock::now();
    f.sock.writeDeadline(start + std::chrono::milliseconds(200));
    const Messagehdr h(4);
    EXPECT_EQ(f.sock.putmsg(&h, big.data(), static_cast<int>(big.size())), -1);
    EXPECT_EQ(f.sock.write(big.data(), static_cast<int>(big.size())), -1);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(190));
    EXPECT_LT(spent, std::chrono::seconds(10));

    Framed g;
    g.sock.writeDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(g.sock.putmsg(&h, "abc", 3), 3);
    EXPECT_EQ(g.pair.received(), bytes({4, 0, 0, 0, 0, 0, 0, 3}) + "abc");
    g.sock.clearWriteDeadline();
    std::thread reader([&g] {
        ::poll(nullptr, 0, 300);
        std::string sink(1 << 16, '\0');
        for (size_t got = 0; got < (1u << 20) + 8;) {
            const ssize_t n = ::read(g.pair.far, sink.data(), sink.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    });
    EXPECT_EQ(g.sock.putmsg(&h, big.data(), 1 << 20), 1 << 20);
    reader.join();
    SocketSettings::frameTimeout(old);
}

TEST(FramedSocket, StalledFrameIsDroppedAfterTheFrameTimeout) {
    const int old = SocketSettings::frameTimeout();
    SocketSettings::frameTimeout(50);
    for (const std::string& sent : {bytes({4, 0, 0}), bytes({4, 0, 0, 0, 0, 0, 0, 10}) + "12"}) {
        Framed f;
        f.pair.send(sent);  // and nothing more, with the connection left open
        tvtest::captureStderr();
        EXPECT_EQ(f.sock.getmsg(&f.hdr), nullptr);
        EXPECT_NE(tvtest::capturedStderr().find("incomplete - closing"), std::string::npos);
        EXPECT_EQ(f.hdr.signedType(), -1);
        EXPECT_EQ(f.sock.fd, -1);
    }
    SocketSettings::frameTimeout(old);
}

// A budget that records what an assembler takes and gives back, and refuses past `most`.
struct CountingBudget : FrameBudget {
    explicit CountingBudget(uint64_t limit) : most(limit) {}
    bool take(uint64_t bytes) override {
        ++takes;
        if (held + bytes > most) return false;
        held += bytes;
        peak = std::max(peak, held);
        return true;
    }
    void give(uint64_t bytes) override {
        EXPECT_LE(bytes, held);
        held -= bytes;
    }
    uint64_t most;
    uint64_t held = 0;
    uint64_t peak = 0;
    int takes = 0;
};

// Growing, a frame's buffer follows what has arrived, not what was announced: 64 MiB
// announced and 4 bytes sent hold 4 KB of the budget; a whole frame arriving in pieces
// is read whole, holding its length + 1 once handed over (the caller gives that back),
// and the partial buffers were given back as it grew; a partial frame cleared gives its
// buffer back. Without growing the announced length is taken at once, as before.
TEST(FramedSocket, AGrowingFrameHoldsWhatHasArrivedOfTheBudget) {
    {
        Framed f;
        f.sock.setnonblocking();
        f.pair.send(bytes({4, 0, 0, 0, 0x04, 0, 0, 0}) + "abcd");  // 64 MiB announced
        CountingBudget budget(uint64_t{1} << 40);
        FrameAssembler frames;
        frames.growing(true);
        frames.budget(&budget);
        bool done = false;
        EXPECT_EQ(frames.read(f.sock, &f.hdr, false, done), nullptr);
        EXPECT_FALSE(done);
        EXPECT_TRUE(frames.started());
        EXPECT_EQ(budget.held, 4096u);
        frames.clear();
        EXPECT_EQ(budget.held, 0u);
    }
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "growing" : "at once");
        Framed f;
        const int length = 200000;  // more than the socket pair holds: it arrives in pieces
        std::string payload(length, 'p');
        for (int i = 0; i < length; ++i) payload[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
        std::thread writer = sendAll(f.pair.far, bytes({4, 0, 0, 0, 0, 0x03, 0x0D, 0x40}) + payload, 5000);
        CountingBudget budget(uint64_t{1} << 40);
        FrameAssembler frames;
        frames.growing(grow);
        frames.budget(&budget);
        const std::unique_ptr<char[]> got = wholeFrame(frames, f.sock, f.hdr, true);
        writer.join();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(f.hdr.length, length);
        EXPECT_EQ(std::string(got.get(), static_cast<size_t>(length)), payload);
        EXPECT_EQ(got[static_cast<size_t>(length)], '\0');
        EXPECT_EQ(budget.held, static_cast<uint64_t>(length) + 1);
        if (grow) {
            EXPECT_GT(budget.takes, 5);
            // Never more than the buffer and the one it grows from at once.
            EXPECT_LT(budget.peak, uint64_t{2} * (length + 1));
        } else {
            EXPECT_EQ(budget.takes, 1);
        }
    }
}

// A frame that stops half way holds what has come of it and at most a piece of 1 MiB
// beyond it, not its announced length, whether its buffer grows or is whole at once: 8 MiB
// announced and 5 MiB sent hold between 5 and 6 MiB of the budget.
TEST(FramedSocket, AFrameThatStopsHalfWayHoldsWhatHasCome) {
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "growing" : "at once");
        Framed f;
        f.sock.setnonblocking();
        const uint64_t sent = uint64_t{5} << 20;
        std::atomic<bool> written{false};
        std::thread writer([&] {
            sendAll(f.pair.far, bytes({4, 0, 0, 0, 0, 0x80, 0, 0}) + std::string(static_cast<size_t>(sent), 'h'))
                .join();
            written = true;
        });
        CountingBudget budget(uint64_t{1} << 40);
        FrameAssembler frames;
        frames.growing(grow);
        frames.budget(&budget);
        bool done = false;
        while (!written) {
            EXPECT_EQ(frames.read(f.sock, &f.hdr, false, done), nullptr);
            ASSERT_FALSE(done);
        }
        writer.join();
        EXPECT_EQ(frames.read(f.sock, &f.hdr, false, done), nullptr);  // what is left in the pair
        EXPECT_FALSE(done);
        EXPECT_GE(budget.held, sent);
        EXPECT_LE(budget.held, sent + (uint64_t{1} << 20) + 1);
        frames.clear();
        EXPECT_EQ(budget.held, 0u);
    }
}

// A budget that answers the first frame's header as asked and lets the others in: what it
// was told, and what the frame had taken of it then.
struct AnnouncedBudget : CountingBudget {
    explicit AnnouncedBudget(bool let) : CountingBudget(uint64_t{1} << 40), let(let) {}
    bool announce(int type, uint64_t length) override {
        told.push_back({type, length, held});
        return let || told.size() > 1;  // the first frame as asked, the others let in
    }
    struct Told {
        int type;
        uint64_t length;
        uint64_t heldThen;
    };
    bool let;
    std::vector<Told> told;
};

// The budget is told each frame's type and length before any of its payload is read: a
// frame it lets in is read whole; one it refuses is read to its end and dropped (with
// skipLonger), saying why, and the next frame is read.
TEST(FramedSocket, TheBudgetIsToldAFramesLengthBeforeItsPayloadIsRead) {
    for (const bool let : {true, false}) {
        SCOPED_TRACE(let ? "let in" : "refused");
        Framed f;
        std::thread writer = sendAll(f.pair.far, bytes({5, 0, 0, 0, 0, 0x04, 0x93, 0xE0}) + std::string(300000, 'z') +
                                                     bytes({4, 0, 0, 0, 0, 0, 0, 4}) + "next");
        AnnouncedBudget budget(let);
        FrameAssembler frames;
        frames.growing(true);
        frames.skipLonger(true);
        frames.budget(&budget);
        const std::unique_ptr<char[]> first = wholeFrame(frames, f.sock, f.hdr, true);
        ASSERT_GE(budget.told.size(), 1u);
        EXPECT_EQ(budget.told[0].type, 5);
        EXPECT_EQ(budget.told[0].length, 300000u);
        EXPECT_EQ(budget.told[0].heldThen, 0u);
        EXPECT_EQ(first != nullptr, let);
        EXPECT_EQ(frames.overBudget(), !let);
        EXPECT_EQ(frames.refused(), let ? "" : "Frame of 300000 bytes refused: no turn for it came");
        const std::unique_ptr<char[]> second = wholeFrame(frames, f.sock, f.hdr, true);
        writer.join();
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(second.get(), "next");
        ASSERT_EQ(budget.told.size(), 2u);
        EXPECT_EQ(budget.told[1].length, 4u);
    }
}

// A frame whose buffer the budget refuses: with skipLonger it is read to its end and
// dropped (overBudget, refused() telling why) and the next frame is read, blocking or
// gathering alike, the refused frame's partial buffer given back; without it the frame
// breaks the connection.
TEST(FramedSocket, AFrameTheBudgetRefusesIsDroppedWhenAskedAndTheNextIsRead) {
    for (const bool block : {true, false}) {
        SCOPED_TRACE(block ? "blocking" : "gathering");
        Framed f;
        std::thread writer = sendAll(f.pair.far, bytes({4, 0, 0, 0, 0, 0x04, 0x93, 0xE0}) + std::string(300000, 'z') +
                                                     bytes({4, 0, 0, 0, 0, 0, 0, 4}) + "next");
        if (!block) f.sock.setnonblocking();
        CountingBudget budget(100000);
        FrameAssembler frames;
        frames.growing(true);
        frames.skipLonger(true);
        frames.budget(&budget);
        EXPECT_EQ(wholeFrame(frames, f.sock, f.hdr, block), nullptr);
        EXPECT_EQ(f.hdr.signedType(), 4);
        EXPECT_EQ(f.hdr.length, 300000);
        EXPECT_TRUE(frames.overBudget());
        EXPECT_EQ(frames.refused(), "Frame of 300000 bytes refused: no more may be held now");
        EXPECT_EQ(budget.held, 0u);
        EXPECT_GE(f.sock.fd, 0);
        const std::unique_ptr<char[]> second = wholeFrame(frames, f.sock, f.hdr, block);
        writer.join();
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(second.get(), "next");
        EXPECT_FALSE(frames.overBudget());
        EXPECT_EQ(frames.refused(), "");
        EXPECT_EQ(budget.held, 5u);
    }
    Framed g;
    g.pair.send(bytes({4, 0, 0, 0, 0, 0, 0x10, 0}) + std::string(4096, 'z'));
    CountingBudget none(0);
    FrameAssembler frames;
    frames.budget(&none);
    bool done = false;
    tvtest::captureStderr();
    EXPECT_EQ(frames.read(g.sock, &g.hdr, true, done), nullptr);
    const std::string err = tvtest::capturedStderr();
    EXPECT_NE(err.find("Frame of 4096 bytes refused: no more may be held now - closing"), std::string::npos) << err;
    EXPECT_EQ(frames.broken(), "Frame of 4096 bytes refused: no more may be held now");
    EXPECT_GE(g.sock.fd, 0);
}

// Gathered frames break after the frame time-out from their first byte unless the caller
// times them: then a stalled frame stays, with the time of its first byte, until it is
// whole.
TEST(FramedSocket, AFrameTheCallerTimesIsNotBrokenByTheFrameTimeout) {
    const int old = SocketSettings::frameTimeout();
    SocketSettings::frameTimeout(50);
    for (const bool caller : {false, true}) {
        SCOPED_TRACE(caller ? "timed by the caller" : "frame time-out");
        Framed f;
        f.sock.setnonblocking();
        f.pair.send(bytes({4, 0, 0, 0, 0, 0, 0, 3}) + "ab");
        FrameAssembler frames;
        frames.timedByCaller(caller);
        bool done = false;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(frames.read(f.sock, &f.hdr, false, done), nullptr);
        EXPECT_FALSE(done);
        EXPECT_GE(frames.begun(), before);
        EXPECT_EQ(frames.remaining() < 0, caller);
        // Read on until the frame breaks, or well past the frame time-out.
        tvtest::captureStderr();
        while (!done && std::chrono::steady_clock::now() - before < std::chrono::milliseconds(caller ? 300 : 20000)) {
            EXPECT_EQ(frames.read(f.sock, &f.hdr, false, done), nullptr);
            ::poll(nullptr, 0, 5);
        }
        tvtest::capturedStderr();
        EXPECT_EQ(done, !caller);
        if (!caller) {
            EXPECT_EQ(frames.broken(), "Frame incomplete");
            continue;
        }
        f.pair.send("c");
        const std::unique_ptr<char[]> got = wholeFrame(frames, f.sock, f.hdr, false);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got.get(), "abc");
    }
    SocketSettings::frameTimeout(old);
}

TEST(FramedSocket, FrameArrivingInPiecesIsReadWhole) {
    Framed f;
    std::thread writer([&] {
        const std::string frame = bytes({4, 0, 0, 0, 0, 0, 0, 6}) + "pieces";
        for (char c : frame) {
            f.pair.send(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::unique_ptr<char[]> payload(f.sock.getmsg(&f.hdr));
    writer.join();
    ASSERT_NE(payload, nullptr);
    EXPECT_STREQ(payload.get(), "pieces");
}

TEST(FramedSocket, WritingToAPeerThatWentAwayFailsWithoutSignal) {
    // SIGPIPE would end this test program.
    Framed f;
    f.pair.closeFar();
    const Messagehdr h(4);
    EXPECT_EQ(f.sock.putmsg(&h, "abc", 3), -1);
    EXPECT_EQ(f.sock.write("abc", 3), -1);
    ClientSocket none;
    EXPECT_EQ(none.putmsg(&h, "abc", 3), -1);
    EXPECT_EQ(none.write("abc", 3), -1);
    EXPECT_EQ(none.read(nullptr, 3), -1);
    EXPECT_EQ(f.sock.write("", 0), 0);
}

TEST(FramedSocket, NonBlockingReadReturnsWhatIsThere) {
    Framed f;
    f.pair.send("abcd");
    f.sock.setnonblocking();
    char buf[10];
    EXPECT_EQ(f.sock.read(buf, 10), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(f.sock.read(buf, 10), 0);
}

TEST(SocketBase, PortsAndHosts) {
    struct Case {
        const char* service;
        int port;
    };
    for (const Case& c :
         {Case{"0", 0}, Case{"4711", 4711}, Case{"4711x", 4711}, Case{"ftp", 21},
          Case{"no-such-service", -1}, Case{"", -1}, Case{"65536", -1}, Case{"-5", -1}})
        EXPECT_EQ(SocketBase::getport(c.service), c.port) << c.service;
    sockaddr_in a{};
    EXPECT_EQ(SocketBase::gethost("127.0.0.1", a), 0);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
    EXPECT_EQ(SocketBase::gethost("bad host!", a), -1);
    EXPECT_EQ(SocketBase::gethost("1:2:3:4", a), -1);
    EXPECT_EQ(SocketBase::inet_addr("1:2:3:4"), 10u);
    EXPECT_EQ(SocketBase::inet_addr("1.2.3.4"), ~0u);
    EXPECT_EQ(SocketBase::inet_ntoa(0x0A010203ul), "10.1.2.3");
    EXPECT_EQ(CV_sockaddr_in(htonl(0x0A010203u), htons(80)).addressAsString(), "10.1.2.3");
}

TEST(SocketBase, RemoteEndClosedAndSelect) {
    Framed f;
    EXPECT_EQ(f.sock.remoteEndClosed(), 0);
    EXPECT_EQ(f.sock.select(0ul), 0);
    f.pair.send("x");
    EXPECT_EQ(f.sock.select(CVTimeVal(10, 0)), 1);
    EXPECT_EQ(f.sock.remoteEndClosed(), 0);  // data, not the end
    f.pair.closeFar();
    char c;
    ASSERT_EQ(f.sock.read(&c, 1), 1);
    EXPECT_EQ(f.sock.remoteEndClosed(), 1);
    EXPECT_EQ(SocketBase::remoteEndClosed(-1), 1);
    EXPECT_EQ(SocketBase::select(-1, CVTimeVal(0, 0)), -1);
}

TEST(SocketBase, DescriptorsAboveTheSelectLimitAreServed) {
    Framed f;
    const int high = ::fcntl(f.sock.fd, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1024);
    ClientSocket sock(high);
    f.pair.send(bytes({4, 0, 0, 0, 0, 0, 0, 2}) + "hi");
    EXPECT_EQ(sock.select(10000ul), 1);
    Messagehdr h;
    std::unique_ptr<char[]> payload(sock.getmsg(&h));
    ASSERT_NE(payload, nullptr);
    EXPECT_STREQ(payload.get(), "hi");
}

class SetupErrors : public ::testing::Test {
  protected:
    void SetUp() override { SocketSettings::bindAddress("127.0.0.1"); }
    void TearDown() override { SocketSettings::bindAddress(""); }
};

TEST_F(SetupErrors, ServerSetupCodesAndTexts) {
    ServerSocket first;
    first.fd = first.setup("0", 0);
    ASSERT_GE(first.fd, 0);
    EXPECT_EQ(first.getErrorMessage(), nullptr);
    EXPECT_GT(first.port, 0);
    EXPECT_EQ(first.portChanged, 0);

    ServerSocket busy;
    tvtest::captureStderr();
    busy.fd = busy.setup(std::to_string(first.port).c_str(), 0);
    EXPECT_EQ(tvtest::capturedStderr(),
              "ServerSocket::setup() Bind failed. Address already in use\n");
    EXPECT_EQ(busy.fd, -4);
    EXPECT_STREQ(busy.getErrorMessage(), "Unable to Bind to Socket");

    // With one try more, the next port is taken.
    ServerSocket next;
    next.fd = next.setup(std::to_string(first.port).c_str(), 1);
    if (next.fd >= 0) {  // unless that port happens to be in use too
        EXPECT_EQ(next.port, first.port + 1);
        EXPECT_EQ(next.portChanged, 1);
    }

    ServerSocket unknown;
    tvtest::captureStdout();
    unknown.fd = unknown.setup("no-such-service", 0);
    EXPECT_EQ(tvtest::capturedStdout(), "ServerSocket::setup() getport failed:  port=-1\n");
    EXPECT_EQ(unknown.fd, -3);
    EXPECT_STREQ(unknown.getErrorMessage(), "Unknown Port");

    struct Case {
        int code;
        const char* text;
    };
    for (const Case& c : {Case{-1, "Unknown Error"}, Case{-2, "Unable to Create Socket"},
                          Case{-5, "Unable to to Socket"}, Case{-9, "Unknown Error"}}) {
        ServerSocket s(-1);
        s.fd = c.code;
        EXPECT_STREQ(s.getErrorMessage(), c.text);
        s.fd = -1;
    }
}

TEST_F(SetupErrors, ClientSetupCodesAndTexts) {
    ClientSocket c;
    c.fd = c.setup("no-such-service", "127.0.0.1");
    EXPECT_EQ(c.fd, -1);
    EXPECT_STREQ(c.getErrorMessage(), "Unknown Port");
    c.fd = c.setup("4711", "bad host!");
    EXPECT_EQ(c.fd, -2);
    EXPECT_STREQ(c.getErrorMessage(), "Unknown Host");

    tvtest::DeadPort dead;
    tvtest::captureStderr();
    c.fd = c.setup(dead.text().c_str(), "127.0.0.1");
    EXPECT_EQ(tvtest::capturedStderr(),
              "Error: ClientSocket::setup(...) connecting Connection refused\n");
    EXPECT_EQ(c.fd, -4);
    EXPECT_STREQ(c.getErrorMessage(), "Unable to Connect to Socket");
    for (int code : {-3, -5, -7}) {
        c.fd = code;
        EXPECT_STREQ(c.getErrorMessage(), code == -3 ? "Unable to Create Socket" : "Unknown Error");
    }
    c.fd = -1;
}

// While a QuietConnects lives on the thread (nested ones too), a refused connection is not
// written; after the last one, and on another thread meanwhile, it is again.
TEST_F(SetupErrors, AQuietConnectsScopeKeepsTheRefusalOffStandardErrorOnItsThreadOnly) {
    const tvtest::DeadPort dead;
    const std::string refused = "Error: ClientSocket::setup(...) connecting Connection refused\n";
    auto attempt = [&] {
        ClientSocket c;
        c.fd = c.setup(dead.text().c_str(), "127.0.0.1");
        EXPECT_EQ(c.fd, -4);
        c.fd = -1;
    };
    tvtest::captureStderr();
    {
        const QuietConnects quiet;
        attempt();
        {
            const QuietConnects inner;
            attempt();
        }
        EXPECT_TRUE(QuietConnects::active());
        attempt();
        std::thread other(attempt);
        other.join();
    }
    EXPECT_EQ(tvtest::capturedStderr(), refused) << "the other thread's attempt alone";
    EXPECT_FALSE(QuietConnects::active());
    tvtest::captureStderr();
    attempt();
    EXPECT_EQ(tvtest::capturedStderr(), refused);
}

TEST_F(SetupErrors, ConnectionsAreLoopbackBoundAndUndelayed) {
    ServerSocket server;
    server.fd = server.setup("0", 0);
    ASSERT_GE(server.fd, 0);
    EXPECT_EQ(ntohl(tvtest::localAddress(server.fd).sin_addr.s_addr), INADDR_LOOPBACK);

    ClientSocket client;
    client.fd = client.setup(std::to_string(server.port).c_str(), "127.0.0.1");
    ASSERT_GE(client.fd, 0);
    sockaddr_in peer{};
    ClientSocket accepted(server.accept(&peer));
    ASSERT_GE(accepted.fd, 0);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
    for (int fd : {client.fd, accepted.fd}) {
        int on = 0;
        socklen_t n = sizeof on;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &n);
        EXPECT_EQ(on, 1);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    const Messagehdr h(4);
    EXPECT_EQ(client.putmsg(&h, "over tcp", 8), 8);
    Messagehdr got;
    std::unique_ptr<char[]> payload(accepted.getmsg(&got));
    ASSERT_NE(payload, nullptr);
    EXPECT_STREQ(payload.get(), "over tcp");

    ServerSocket none;
    EXPECT_EQ(none.accept(nullptr), -1);
}

TEST(SocketBase, WildcardUnlessABindAddressIsGiven) {
    ServerSocket any;
    any.fd = any.setup("0", 0);
    ASSERT_GE(any.fd, 0);
    EXPECT_EQ(tvtest::localAddress(any.fd).sin_addr.s_addr, htonl(INADDR_ANY));

    ServerSocket bad;
    tvtest::captureStderr();
    bad.fd = bad.setup("0", 0, "bad host!");
    tvtest::capturedStderr();
    EXPECT_EQ(bad.fd, -4);
}

}  // namespace
