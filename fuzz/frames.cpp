// Message frames read from a socket pair: the input is what the peer sent before it closed
// its end; every frame is read until the stream ends or a frame is broken.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzzinput.h"
#include "sockipc/socket.h"

namespace {
class Reader : public TqsSocket {
  public:
    explicit Reader(int fd) : TqsSocket(fd, true) {}
    const char* getErrorMessage() const override { return "fuzz"; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;  // fits the socket buffers: the peer writes it all at once
    SocketSettings::maxPayload(1 << 20);
    SocketSettings::frameTimeout(200);
    int fds[2];
    fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    int sndbuf = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fds[1], data + done, size - done);
        fuzz::check(n > 0, "write to the socket pair");
        done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
    Reader reader(fds[0]);
    for (size_t frames = 0; frames <= size / 8 + 1; ++frames) {
        Messagehdr header;
        char* payload = reader.getmsg(&header);
        if (!payload) break;
        fuzz::check(header.length >= 0 && header.length <= (1 << 20), "payload over the limit");
        delete[] payload;
    }
    return 0;
}
