// A small echo server for the end-to-end tests: a Selector loop and a MultiServer whose
// servers send every text frame (type 4) straight back. It listens on 127.0.0.1 on a
// port the system chooses, prints "PORT <n>" once ready, and ends on SIGTERM.
//
//   sockipc_echo_server [--max-payload BYTES] [--frame-timeout MS]
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "sockipc/dispatcher.h"
#include "sockipc/server.h"
#include "sockipc/socket.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void onTerm(int) {
    stopRequested = 1;
}

class EchoServer : public Server {
  public:
    EchoServer(int fd, Dispatcher* d) : Server(fd, d, 1) {}
    void handler(char* message) override {
        // Pings, disconnects and other kinds are not echoed.
        if (hdr.signedType() == MT_TEXT) putmsg(message, MT_TEXT);
    }
};

class EchoListener : public MultiServer {
  public:
    EchoListener(Dispatcher* d) : MultiServer(String("0"), d) {}
    Server* accept(int fd) override { return new EchoServer(fd, dispatcher()); }
    // Destroys the servers whose connection has ended (outside their own readable()).
    void sweep() {
        std::vector<Server*> ended;
        for (Olink* l = clients.head(); l; l = Olist::liveAfter(l)) {
            auto* s = static_cast<Server*>(l->item);
            if (!s->ok()) ended.push_back(s);
        }
        for (Server* s : ended) kill(s);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--max-payload"))
            SocketSettings::maxPayload(std::atoll(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--frame-timeout"))
            SocketSettings::frameTimeout(std::atoi(argv[i + 1]));
    }
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);

    SocketSettings::bindAddress("127.0.0.1");
    Selector selector;
    EchoListener listener(&selector);
    if (!listener.ok()) {
        std::cerr << "echo server: " << listener.getErrorMessage() << std::endl;
        return 2;
    }
    std::cout << "PORT " << listener.port << std::endl;
    while (!stopRequested) {
        selector.dispatch(500);
        listener.sweep();
    }
    listener.killchildren();
    return 0;
}
