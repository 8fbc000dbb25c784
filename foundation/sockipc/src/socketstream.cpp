#include "sockipc/socketstream.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

#include "sockutil.h"
#include "tracelog/output.h"

// ---- SocketStream ----

SocketStream::SocketStream(Dispatcher* dispatcher) : Dispatchable(dispatcher) {
    hdr.reset();
}

SocketStream::~SocketStream() {
    disconnect();
    sock.reset();
    unregister();
}

void SocketStream::drop() {
    unregister();
    _frame.clear();
    _gathered = false;
    _gatheredPayload.reset();
    if (!sock) return;
    if (ownsfd)
        sock->close();
    else
        sock->reset();
}

int SocketStream::fd() const {
    return sock ? sock->fd : -1;
}

int SocketStream::select(unsigned long milliseconds) const {
    return sock ? sock->select(milliseconds) : -1;
}

int SocketStream::failed() const {
    if (fd() < 0) return 1;
    return status < 0 && !tolerant ? 1 : 0;
}

bool SocketStream::waitForFrame() {
    if (timeout < 0) return true;
    const int r = select(static_cast<unsigned long>(timeout));
    status = r;
    if (r < 0) drop();
    return r > 0;
}

bool SocketStream::gather() {
    if (_gathered || !sock || sock->fd < 0) return true;
    bool done = false;
    char* payload = _frame.read(*sock, &_gatheredHdr, false, done);
    if (!done) return false;
    _gatheredPayload.reset(payload);
    _gathered = true;
    return true;
}

int64_t SocketStream::dueIn() const {
    return _gathered ? 0 : _frame.remaining();
}

char* SocketStream::receive() {
    char* payload = nullptr;
    if (_gathered) {
        _gathered = false;
        hdr = _gatheredHdr;
        payload = _gatheredPayload.release();
    } else {
        bool done = false;
        payload = _frame.read(*sock, &hdr, true, done);
    }
    // A broken frame ends the connection; the descriptor is closed only when the stream
    // owns it.
    if (!_frame.broken().empty()) drop();
    return payload;
}

SocketStream& SocketStream::operator>>(RWEString& text) {
    if (!_gathered && (failed() || !waitForFrame())) return *this;
    std::unique_ptr<char[]> payload(receive());
    if (payload) text = payload.get();
    if (hdr.signedType() < 0 || hdr.signedType() == MT_DISCONNECT) drop();
    return *this;
}

void SocketStream::readable() {
    RWEString text;
    *this >> text;
    handler(text.str().data());
}

char* SocketStream::getmsg() {
    if (!_gathered) {
        if (failed()) return nullptr;
        status = 0;
        if (!waitForFrame()) return nullptr;
    }
    char* payload = receive();
    if (hdr.signedType() < 0 || hdr.signedType() == MT_DISCONNECT) drop();
    return payload;
}

int SocketStream::sendFrame(const Messagehdr& header, const char* data, int length) {
    if (failed()) return -1;
    status = sock->putmsg(&header, data, length);
    if (status < 0) drop();
    return status;
}

SocketStream& SocketStream::operator<<(const char* text) {
    if (text && !failed())
        sendFrame(Messagehdr(static_cast<char>(MT_TEXT)), text,
                  static_cast<int>(std::strlen(text)));
    return *this;
}

int SocketStream::putmsg(const char* data, int length) {
    return sendFrame(Messagehdr(static_cast<char>(MT_COMPRESSED)), data, length);
}

int SocketStream::putmsg(const Messagehdr* header, const char* data, int length) {
    return sendFrame(Messagehdr(header->type), data, length);
}

int SocketStream::putmsg(const char* text, Messagetype type) {
    return sendFrame(Messagehdr(static_cast<char>(type)), text,
                     text ? static_cast<int>(std::strlen(text)) : 0);
}

int SocketStream::read(char* buffer, int length, int tolerantRead) {
    if (tolerantRead) tolerant = tolerantRead;
    if (failed()) return -1;
    if (timeout >= 0) {
        const int r = select(static_cast<unsigned long>(timeout));
        status = r;
        if (r <= 0 && !tolerant) return r;
    }
    sock->setnonblocking();
    const int r = sock->read(buffer, length);
    status = r;
    sock->setblocking();
    if (r >= 0) return r;
    if (tolerant)
        status = 0;
    else
        drop();
    return r;
}

int SocketStream::write(const char* buffer, int length) {
    if (failed()) return -1;
    status = sock->write(buffer, length);
    if (status < 0) drop();
    return status;
}

int SocketStream::remoteEndClosed() const {
    return sock ? sock->remoteEndClosed() : 1;
}

void SocketStream::peerdisconnect() {
    if (ok()) {
        const Messagehdr bye(static_cast<char>(MT_DISCONNECT));
        status = sock->putmsg(&bye, nullptr, 0);
    }
    drop();
}

void SocketStream::disconnect() {
    drop();
}

// ---- ServerSocketStream ----

ServerSocketStream::ServerSocketStream(int fd, Dispatcher* dispatcher, int owns)
    : SocketStream(dispatcher) {
    sock = std::make_unique<ServerSocket>(fd);
    ownsfd = owns;
    enregister();
}

ServerSocketStream::ServerSocketStream(const char* service, Dispatcher* dispatcher)
    : SocketStream(dispatcher) {
    auto server = std::make_unique<ServerSocket>();
    server->fd = server->setup(service, 0);
    SocketBase::closeOnExec(server->fd);
    sock = std::move(server);
    ownsfd = 1;
    enregister();
}

// ---- ClientSocketStream ----

ClientSocketStream::ClientSocketStream(int fd, Dispatcher* dispatcher) : SocketStream(dispatcher) {
    sock = std::make_unique<ClientSocket>(fd);
    ownsfd = 0;
    enregister();
}

ClientSocketStream::ClientSocketStream(const char* service, const char* host,
                                       Dispatcher* dispatcher, int connectAttempts)
    : SocketStream(dispatcher) {
    connect(service, host);
    auto seed = static_cast<unsigned>(std::time(nullptr)) ^
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    for (int k = 1; !ok() && k < connectAttempts; ++k) {
        const auto r = static_cast<unsigned>(rand_r(&seed)) & 0x7FFF;
        const int64_t seconds = retryDelay(r, k) / 1000000;
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
        reconnect(service, host, 0);
    }
    enregister();
}

int64_t ClientSocketStream::retryDelay(unsigned r, int k) {
    if (k < 1) k = 1;
    return 500000 + (int64_t{r & 0x7FFF} * 50000) % (int64_t{500000} * k);
}

int ClientSocketStream::connect(const char* service, const char* host) {
    if (sock) {
        cvWriteLine(std::cerr, "Error. ClientSocketStream::connect() called more than once!");
        return fd();
    }
    auto client = std::make_unique<ClientSocket>();
    client->fd = client->setup(service, host);
    SocketBase::closeOnExec(client->fd);
    sock = std::move(client);
    ownsfd = 1;
    return fd();
}

int ClientSocketStream::reconnect(const char* service, const char* host, int enregisterNow) {
    if (sock) {
        drop();
        sock.reset();
        status = 0;
        ownsfd = 0;
    }
    connect(service, host);
    if (enregisterNow) enregister();
    return fd();
}

// ---- TalkerStream ----

Talker::~Talker() = default;

TalkerStream::TalkerStream(int fd, Dispatcher* dispatcher, Talker& talker)
    : ClientSocketStream(fd, dispatcher), _talker(talker) {}

TalkerStream::TalkerStream(RWEString service, RWEString host, Talker& talker)
    : ClientSocketStream(service.data(), host.data(), nullptr, 1), _talker(talker) {}

void TalkerStream::readable() {
    RWEString text;
    *this >> text;
    if (ok()) _talker.talkerMessage(RWEString(text), this);
}

int TalkerStream::send(RWEString text) {
    if (text.isNull()) return 0;
    const Messagehdr text4(static_cast<char>(MT_TEXT));
    return putmsg(&text4, text.data(), static_cast<int>(text.length())) < 0 ? 0 : 1;
}
