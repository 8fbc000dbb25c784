// The result streamers writing to a real socket whose other end is an independent Python
// reader that records every frame: answers, markers, notices, error answers, lists.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "hubcore/cachedata.h"
#include "hubcore/dscontext.h"
#include "hubcore/resultstreamer.h"
#include "hubcore/serverstream.h"
#include "kitext/exception.h"
#include "sockipc/socket.h"
#include "testing/peer.h"

namespace {

struct Frame {
    int type;
    long length;
    std::string payload;
};

// A recorder peer and the stream connected to it.
struct Recorder {
    Recorder() : peer(FRAME_RECORDER) {
        const std::string port = peer.awaitPort();
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        stream = std::make_unique<MTServerSocketStream>(fd);
    }
    ~Recorder() {
        if (fd >= 0) ::close(fd);
    }
    // Closes the connection and gives what the peer recorded.
    std::vector<Frame> frames() {
        stream.reset();
        ::close(fd);
        fd = -1;
        std::string out;
        peer.finish(30, &out);
        std::vector<Frame> list;
        size_t at = 0;
        while ((at = out.find("FRAME ", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at + 6, end - at - 6);
            const size_t a = line.find(' '), b = line.find(' ', a + 1);
            Frame f{std::stoi(line.substr(0, a)), std::stol(line.substr(a + 1, b - a - 1)), ""};
            // The payload as JSON: only plain texts and \" \n \\ escapes come here.
            const std::string json = line.substr(b + 2, line.size() - b - 3);
            for (size_t i = 0; i < json.size(); ++i) {
                if (json[i] == '\\' && i + 1 < json.size()) {
                    const char c = json[++i];
                    f.payload += c == 'n' ? '\n' : c;
                } else {
                    f.payload += json[i];
                }
            }
            list.push_back(f);
            at = end;
        }
        EXPECT_NE(out.find("END"), std::string::npos) << out;
        return list;
    }
    tvtest::PythonPeer peer;
    int fd = -1;
    std::unique_ptr<MTServerSocketStream> stream;
};

CacheData result(const std::string& text, CacheData::DataStatus status = CacheData::Complete) {
    CacheData d("r", CacheData::Executing, 0, nullptr);
    d.append(text);
    d.status(status);
    return d;
}

TEST(ResultStreamer, OneResultIsItsOwnAnswerBetweenMarkers) {
    Recorder r;
    QueryResultSocketStreamer streamer(r.stream.get());
    CacheData one = result("<RESPONSE>a</RESPONSE>");
    streamer.returnData(one, 1);
    RWTValOrderedVector<CacheData> none;
    streamer.returnData(none, 0);
    const auto f = r.frames();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].type, 8);
    EXPECT_EQ(f[0].payload, "PACKAGE START");
    EXPECT_EQ(f[1].type, 4);
    EXPECT_EQ(f[1].payload, "<RESPONSE>a</RESPONSE>");
    EXPECT_EQ(f[1].length, 22);
    EXPECT_EQ(f[2].payload, "PACKAGE END");
    EXPECT_EQ(f[3].type, 4);
    EXPECT_EQ(f[3].length, 0);
}

TEST(ResultStreamer, SeveralResultsGoInOneResponseWithTheRightLength) {
    Recorder r;
    QueryResultSocketStreamer streamer(r.stream.get());
    RWTValOrderedVector<CacheData> two;
    two.insert(result("<RESPONSE>1</RESPONSE>"));
    CacheData packed = result(std::string(5000, 'z'));
    packed.compress(10, 0.9f, 6);
    ASSERT_TRUE(packed.isCompressed());
    two.insert(packed);
    streamer.returnData(two, 0);
    const auto f = r.frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].type, 4);
    EXPECT_EQ(f[0].payload.rfind("<RESPONSE Completed=\"", 0), 0u);
    EXPECT_NE(
        f[0].payload.find("\"><RESPONSE>1</RESPONSE>" + std::string(5000, 'z') + "</RESPONSE>"),
        std::string::npos);
    EXPECT_EQ(f[0].length, static_cast<long>(f[0].payload.size()));
}

TEST(ResultStreamer, AFailedResultGivesXmlClientsAnErrorAnswerAndTheOlderFormTheNotice) {
    const struct {
        DataContent::Format format;
        std::vector<std::pair<int, std::string>> expected;
    } cases[] = {
        {DataContent::XML,
         {{4, "<RESPONSE Status=\"Error\">\n  <ERROR Message=\"query execution failed.\""}}},
        {DataContent::FFE, {{0, "ERROR: query execution failed."}, {4, "partial"}}},
    };
    for (const auto& c : cases) {
        Recorder r;
        QueryResultSocketStreamer streamer(r.stream.get(), c.format);
        CacheData failed = result("partial", CacheData::Error);
        streamer.returnData(failed, 0);
        const auto f = r.frames();
        ASSERT_EQ(f.size(), c.expected.size()) << c.format;
        for (size_t i = 0; i < f.size(); ++i) {
            EXPECT_EQ(f[i].type, c.expected[i].first);
            EXPECT_EQ(f[i].payload.rfind(c.expected[i].second, 0), 0u) << f[i].payload;
        }
    }
}

TEST(ResultStreamer, ErrorsFollowTheClientsFormat) {
    Recorder r;
    QueryResultSocketStreamer streamer(r.stream.get());
    DataServerContext xml(nullptr, nullptr, DataContent::XML, 1);
    DataServerContext ffe(nullptr, nullptr, DataContent::FFE, 1);
    CvException boom("boom");
    streamer.sendError(xml, boom);
    streamer.sendError(ffe, boom);
    const auto f = r.frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].type, 4);
    EXPECT_EQ(f[0].payload.rfind("<RESPONSE Status=\"Error\">\n  <ERROR Message=\"boom\"", 0), 0u)
        << f[0].payload;
    EXPECT_EQ(f[1].type, 0);
    EXPECT_EQ(f[1].payload, "ERROR: execution failed: boom");
}

TEST(ResultStreamer, AResultAboveThePayloadLimitIsRefused) {
    const int64_t saved = SocketSettings::maxPayload();
    SocketSettings::maxPayload(100);
    Recorder r;
    QueryResultSocketStreamer streamer(r.stream.get());
    CacheData big = result(std::string(101, 'b'));
    streamer.returnData(big, 1);
    SocketSettings::maxPayload(saved);
    const auto f = r.frames();
    ASSERT_EQ(f.size(), 2u);  // the start marker, then the error; no end marker
    EXPECT_EQ(f[0].payload, "PACKAGE START");
    EXPECT_NE(f[1].payload.find("Result too large to send: 101 bytes"), std::string::npos)
        << f[1].payload;
}

TEST(ResultStreamer, TheListStreamerGathersOneResultList) {
    Recorder r;
    QueryResultListSocketStreamer list(r.stream.get());
    CacheData a = result("A");
    list.returnData(a, 1);
    RWTValOrderedVector<CacheData> two;
    two.insert(result("B", CacheData::Error));
    two.insert(result("C"));
    list.returnData(two, 0);
    DataServerContext ffe(nullptr, nullptr, DataContent::FFE, 1);
    CvException boom("boom");
    list.sendError(ffe, boom);
    list.send();
    list.send();
    const auto f = r.frames();
    ASSERT_EQ(f.size(), 2u);
    const std::string& text = f[0].payload;
    EXPECT_EQ(text.rfind("<RESULTLIST>A<RESPONSE Completed=\"", 0), 0u) << text;
    EXPECT_NE(
        text.find(
            "\"><ERROR>Query execution failed. </ERROR></RESPONSE><RESPONSE Status=\"Error\">"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("C"), text.find("Completed") + 0);  // C only in "Completed"
    EXPECT_EQ(text.substr(text.size() - 13), "</RESULTLIST>");
    EXPECT_EQ(f[1].payload, text);  // the closing tag once

    Recorder empty;
    QueryResultListSocketStreamer nothing(empty.stream.get());
    nothing.send();
    const auto g = empty.frames();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].payload, "<RESULTLIST></RESULTLIST>");
}

}  // namespace
