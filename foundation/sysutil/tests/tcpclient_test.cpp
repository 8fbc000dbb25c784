#include "sysutil/tcpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// A loopback peer: listens on a free port and runs `serve` on the one connection it
// accepts, in a thread of its own.
class Peer {
  public:
    explicit Peer(std::function<void(int)> serve) {
        _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&a), &len);
        _port = std::to_string(ntohs(a.sin_port));
        _thread = std::thread([this, serve] {
            const int c = ::accept(_listen, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                ::close(c);
            }
        });
    }
    ~Peer() {
        join();
        ::close(_listen);
    }
    void join() {
        if (_thread.joinable()) _thread.join();
    }
    const char* port() const { return _port.c_str(); }

  private:
    int _listen;
    std::string _port;
    std::thread _thread;
};

std::string readAll(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(TcpClient, SendsIntegersTextsAndBytesInTheWireEncoding) {
    std::string received;
    Peer peer([&](int fd) { received = readAll(fd); });
    {
        Client c(peer.port(), "127.0.0.1");
        ASSERT_GE(c.descriptor(), 0);
        EXPECT_EQ(c.put(1), 4);
        EXPECT_EQ(c.put("abc"), 3);
        EXPECT_EQ(c.put(static_cast<const char*>(nullptr)), 0);
        EXPECT_EQ(c.put('z'), 1);
        EXPECT_EQ(c.put(-2), 4);
    }
    peer.join();
    EXPECT_EQ(received, std::string("\0\0\0\1\0\0\0\3abc\0\0\0\0z\xFF\xFF\xFF\xFE", 20));
}

TEST(TcpClient, ReceivesIntegersTextsAndCharacters) {
    Peer peer([](int fd) { writeAll(fd, std::string("\0\0\0\3abc\0\0\0\0q\x80\0\0\0", 16)); });
    Client c(peer.port(), "localhost");
    ASSERT_GE(c.descriptor(), 0);
    EXPECT_EQ(c.sit(10), 1);
    char* text = c.getstring();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    delete[] text;
    char* empty = c.getstring();
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    delete[] empty;
    EXPECT_EQ(c.getch(), 'q');
    EXPECT_EQ(c.getint(), -2147483647 - 1);
}

TEST(TcpClient, ShortReadClosesAndFailsEveryLaterTransfer) {
    Peer peer([](int fd) { writeAll(fd, std::string(40, 'x')); });
    Client c(peer.port(), "127.0.0.1");
    char buf[100];
    EXPECT_EQ(c.get(buf, 100), -1);
    EXPECT_EQ(c.descriptor(), -1);
    EXPECT_EQ(c.get(buf, 1), -1);
    EXPECT_EQ(c.put(buf, 1), -1);
    EXPECT_EQ(c.sit(1), -1);
    EXPECT_EQ(c.getstring(), nullptr);
    EXPECT_EQ(c.get(buf, 0), -1);
}

TEST(TcpClient, RefusesBadLengthsAndHalfTexts) {
    struct Case {
        std::string bytes;
        const char* what;
    };
    for (const Case& k : {Case{std::string("\xFF\xFF\xFF\xFF", 4), "negative length"},
                          Case{std::string("\x7F\xFF\xFF\xFF", 4), "huge length"},
                          Case{std::string("\0\0\0\x0A"
                                           "abc",
                                           7),
                               "text cut short"}}) {
        Peer peer([&](int fd) { writeAll(fd, k.bytes); });
        Client c(peer.port(), "127.0.0.1");
        EXPECT_EQ(c.getstring(), nullptr) << k.what;
        EXPECT_EQ(c.descriptor(), -1) << k.what;
    }
}

TEST(TcpClient, ConnectionFailuresGiveTheirCodes) {
    EXPECT_EQ(Client().descriptor(), -5);
    EXPECT_EQ(Client("no-such-service-here", "127.0.0.1").descriptor(), -1);
    EXPECT_EQ(Client("70000", "127.0.0.1").descriptor(), -1);
    EXPECT_EQ(Client("-5", "127.0.0.1").descriptor(), -1);
    EXPECT_EQ(Client("0", "127.0.0.1").descriptor(), -1);
    // A name no resolver accepts: refused without asking any name server.
    EXPECT_EQ(Client("7000", "bad host!").descriptor(), -2);

    // A bound port without a listener refuses the connection.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(Client(std::to_string(ntohs(a.sin_port)).c_str(), "127.0.0.1").descriptor(), -4);
    ::close(holder);
}

TEST(TcpClient, PortsFromNumbersAndServiceNames) {
    EXPECT_EQ(Client::getport("7000"), 7000);
    EXPECT_EQ(Client::getport("ftp"), 21);
    EXPECT_EQ(Client::getport("65535"), 65535);
    EXPECT_EQ(Client::getport("65536"), -1);
    EXPECT_EQ(Client::getport(""), -1);
    EXPECT_EQ(Client::getport(nullptr), -1);
}

TEST(TcpClient, SitReportsWaitingData) {
    int sent[2];
    ASSERT_EQ(::pipe(sent), 0);
    Peer peer([&](int fd) {
        char go;
        ASSERT_EQ(::read(sent[0], &go, 1), 1);
        writeAll(fd, "x");
    });
    Client c(peer.port(), "127.0.0.1");
    EXPECT_EQ(c.sit(0), 0);
    ASSERT_EQ(::write(sent[1], "g", 1), 1);
    EXPECT_EQ(c.sit(30), 1);
    EXPECT_EQ(c.getch(), 'x');
    peer.join();
    ::close(sent[0]);
    ::close(sent[1]);
}

}  // namespace
