// Message frames read from a socket pair: the input is what the peer sent before it closed
// its end; every frame is read until the stream ends or a frame is broken. Then the same
// again, gathered without blocking by an assembler whose buffers grow from a small budget
// (frames the budget refuses, or longer than its limit, are read on and dropped): every
// byte it took is given back. And once more by one that ends a longer frame at its header,
// unread: nothing of it is taken.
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

class Budget : public FrameBudget {
  public:
    bool take(uint64_t bytes) override {
        if (held + bytes > 16384) return false;
        held += bytes;
        return true;
    }
    void give(uint64_t bytes) override {
        fuzz::check(bytes <= held, "more given back than taken");
        held -= bytes;
    }
    uint64_t held = 0;
};

// The input on the near end of a new socket pair whose far end is closed.
int sent(const uint8_t* data, size_t size) {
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
    return fds[0];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;  // fits the socket buffers: the peer writes it all at once
    SocketSettings::maxPayload(1 << 20);
    SocketSettings::frameTimeout(200);
    Reader reader(sent(data, size));
    for (size_t frames = 0; frames <= size / 8 + 1; ++frames) {
        Messagehdr header;
        char* payload = reader.getmsg(&header);
        if (!payload) break;
        fuzz::check(header.length >= 0 && header.length <= (1 << 20), "payload over the limit");
        delete[] payload;
    }

    for (const bool stop : {false, true}) {
        Reader gathered(sent(data, size));
        gathered.setnonblocking();
        Budget budget;
        {
            FrameAssembler frames;
            frames.growing(true);
            frames.skipLonger(true);
            frames.stopAtLonger(stop);
            frames.maxPayload(4096);
            frames.budget(&budget);
            for (size_t count = 0; count <= size / 8 + 1 && gathered.fd >= 0; ++count) {
                Messagehdr header;
                bool done = false;
                char* payload = frames.read(gathered, &header, false, done);
                if (!done) break;  // cannot happen: the peer has closed, the rest is there
                if (!frames.broken().empty()) break;  // the connection has ended
                if (!payload) {
                    if (frames.unread()) {
                        fuzz::check(stop && header.length > 4096, "a frame within the limit ended unread");
                        fuzz::check(budget.held == 0, "an unread frame took of the budget");
                        break;  // what follows is its payload
                    }
                    if (header.signedType() == -1) break;
                    continue;
                }
                fuzz::check(header.length > 0 && header.length <= 4096, "payload over the limit");
                fuzz::check(payload[header.length] == '\0', "no zero after the payload");
                fuzz::check(budget.held >= static_cast<uint64_t>(header.length) + 1, "payload not charged");
                budget.give(static_cast<uint64_t>(header.length) + 1);
                delete[] payload;
            }
        }
        fuzz::check(budget.held == 0, "a frame kept what it took of the budget");
    }
    return 0;
}
