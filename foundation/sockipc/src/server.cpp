#include "sockipc/server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>
#include "kit/leadingnumber.h"

// ---- Server ----

Server::Server(int fd, Dispatcher* dispatcher, int owns)
    : ServerSocketStream(fd, dispatcher, owns) {}

Server::~Server() = default;

void Server::sendpid() {
    pid = static_cast<int>(::getpid());
    if (ok()) putmsg(RWEString::format("%d", pid).data(), MT_PID);
}

void Server::kill() {
    if (pid > 0) ::kill(pid, SIGTERM);
}

void Server::readable() {
    RWEString text;
    *this >> text;
    if (hdr.signedType() == MT_NONE)
        connectionBroken();
    else
        handler(text.str().data());
}

void Server::handler(char*) {}
void Server::startup() {}
void Server::connectionBroken() {}

// ---- MultiServer ----

MultiServer::MultiServer(String service, Dispatcher* dispatcher) : MultiServer(service, dispatcher, true) {}

MultiServer::MultiServer(String service, Dispatcher* dispatcher, bool listen) : Dispatchable(dispatcher) {
    if (!listen) return;
    SocketBase::fd = setup(service.data(), 0);
    closeOnExec(SocketBase::fd);
    enregister();
}

MultiServer::~MultiServer() {
    // Unregistered first: the dispatcher must not see a half-destroyed object.
    unregister();
    clients.removeall(1);
    ServerSocket::close();
}

void MultiServer::selected() {
    readable();
}

int MultiServer::select(unsigned long milliseconds) const {
    return SocketBase::select(milliseconds);
}

void MultiServer::readable() {
    const int newfd = ServerSocket::accept(nullptr);
    if (newfd < 0) return;
    Server* s = accept(newfd);
    if (!s) return;
    addclient(s);
    s->startup();
}

void MultiServer::addclient(Server* s) {
    clients.append(s);
}

void MultiServer::kill(Server* s) {
    if (!s) return;
    s->kill();
    clients.remove(s);
    delete s;
}

void MultiServer::killchildren() {
    std::vector<Server*> all;
    for (Olink* l = clients.head(); l; l = Olist::liveAfter(l))
        all.push_back(static_cast<Server*>(l->item));
    for (Server* s : all) kill(s);
}

Server* MultiServer::lookfor(int processId) {
    for (Olink* l = clients.head(); l; l = Olist::liveAfter(l)) {
        auto* s = static_cast<Server*>(l->item);
        if (s && s->pid == processId) return s;
    }
    return nullptr;
}

// ---- NewClient ----

NewClient::NewClient(String& svc, String& hst, Dispatcher* dispatcher, int)
    : ClientSocketStream(svc.data(), hst.data(), dispatcher, 1), service(svc), host(hst) {}

void NewClient::addupdatecallback(void (*callback)(void*), void* arg) {
    _callback = callback;
    _callbackArg = arg;
}

void NewClient::updatecallback() {
    if (_callback && _callbackArg) _callback(_callbackArg);
}

void NewClient::processHasTerminated() {
    updatecallback();
}

void NewClient::readable() {
    RWEString text;
    *this >> text;
    const int type = hdr.signedType();
    if (type == MT_NONE)
        processHasTerminated();
    else if (type == MT_PID)
        pid = rwLeadingInt(text.data());
    else
        handler(text.str().data());
}

void NewClient::handler(char*) {}
