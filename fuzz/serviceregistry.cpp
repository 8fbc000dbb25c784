// Requests of the service registry as the monitor's connections read them: the input,
// cut at NUL bytes, is sent as frames (type 4, or type 5 for a piece starting with 'Z')
// on two connections of one monitor, each read until its peer is done. Afterwards no
// service may still list a provider of a connection that has gone.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "kitext/zlib.h"
#include "serviceregistry/connection.h"
#include "serviceregistry/monitor.h"
#include "sockipc/socket.h"

namespace {

void sendFrame(int fd, const std::string& piece) {
    std::string payload = piece;
    char type = 4;
    if (!piece.empty() && piece[0] == 'Z') {
        const RWCString packed =
            ZLIB::compressRaw(piece.data() + 1, static_cast<unsigned>(piece.size() - 1), 6, 0);
        payload.assign(packed.data(), packed.length());
        type = 5;
    }
    char head[8] = {type, 0, 0, 0};
    const auto n = static_cast<uint32_t>(payload.size());
    head[4] = static_cast<char>(n >> 24);
    head[5] = static_cast<char>(n >> 16);
    head[6] = static_cast<char>(n >> 8);
    head[7] = static_cast<char>(n);
    const std::string bytes = std::string(head, 8) + payload;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        fuzz::check(w > 0, "write to the socket pair");
        done += static_cast<size_t>(w);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    std::signal(SIGPIPE, SIG_IGN);
    SocketSettings::frameTimeout(200);
    const auto pieces = fuzz::split(fuzz::text(data, size), '\0', 12);
    CvServiceMonitor monitor("0");
    Selector selector;
    std::unique_ptr<CvServiceConnection> connections[2];
    int peers[2];
    for (int c = 0; c < 2; ++c) {
        int fds[2];
        fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
        int buffer = 1 << 20;
        ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        for (size_t i = c; i < pieces.size(); i += 2) sendFrame(fds[1], pieces[i]);
        ::shutdown(fds[1], SHUT_WR);
        peers[c] = fds[1];
        connections[c] = std::make_unique<CvServiceConnection>(fds[0], &selector, monitor);
    }
    for (int pass = 0; pass < 64; ++pass) {
        bool alive = false;
        for (auto& c : connections) alive = alive || c->checkConnection() != 0;
        if (!alive) break;
        selector.dispatch(0);
    }
    for (auto& c : connections) c.reset();
    for (int fd : peers) ::close(fd);
    std::unique_ptr<CvXMLElement> list(monitor.listServices());
    int index = 0;
    while (CvXMLElement* service = list->getElement(index, "SERVICE")) {
        fuzz::check(service->getChildCount() == 0, "a provider outlived its connection");
    }
    return 0;
}
