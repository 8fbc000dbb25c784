#include "sockipc/socket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "kit/leadingnumber.h"
#include "kit/sync.h"
#include "sockutil.h"
#include "sysutil/netlookup.h"
#include "sysutil/timeval.h"
#include "sysutil/xdrutil.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment traceTqs("CV_TQSSOCKET_TRACE");
CvEnvironment traceSocketBase("CV_TRACE_SOCKETBASE");
CvEnvironment traceUdp("TRACE_UDP");

bool baseTraced() {
    return traceSocketBase || traceUdp;
}

std::atomic<int64_t> maxPayloadBytes{int64_t{256} * 1024 * 1024};
std::atomic<int> frameTimeoutMs{30000};
std::atomic<int> backlog{SOMAXCONN};

RWMutexLock& bindLock() {
    static RWMutexLock* lock = new RWMutexLock;  // never destroyed: used by any thread
    return *lock;
}

RWEString& bindHost() {
    static RWEString* host = new RWEString;
    return *host;
}

void setNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Some bytes into p without blocking when dontwait is set; -1 with errno EAGAIN when
// nothing is there. Descriptors that are not sockets are read after a zero-time poll.
ssize_t readSome(int fd, char* p, size_t n, bool dontwait) {
    const ssize_t r = ::recv(fd, p, n, dontwait ? MSG_DONTWAIT : 0);
    if (r >= 0 || errno != ENOTSOCK) return r;
    if (dontwait && sockutil::waitFor(fd, POLLIN, 0) == 0) {
        errno = EAGAIN;
        return -1;
    }
    return ::read(fd, p, n);
}

// Writes every byte of the pieces, as few system calls as the socket allows. A socket
// that cannot take more waits (up to `waitMs` each time, for ever when 0 or less), and
// never past `writeBy` (steady-clock ticks; 0: no end): after it, what the socket takes
// at once is all that is written. The count of bytes written; *failed is set when it
// stopped short. `flags` are added to each send (MSG_DONTWAIT makes a blocking socket wait
// in poll() instead of in send()).
int64_t writeAll(int fd, iovec* iov, int count, bool* failed, int waitMs, int flags,
                 std::chrono::steady_clock::rep writeBy) {
    using Clock = std::chrono::steady_clock;
    int64_t sent = 0;
    *failed = false;
    while (count > 0) {
        if (iov->iov_len == 0) {
            ++iov;
            --count;
            continue;
        }
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<size_t>(count);
        // With a wait or an end given the send never blocks, so that they bound a peer
        // that stops reading even on a blocking socket.
        ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL | flags | (waitMs > 0 || writeBy != 0 ? MSG_DONTWAIT : 0));
        if (n < 0 && errno == ENOTSOCK) n = ::writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                int64_t wait = waitMs > 0 ? waitMs : -1;
                if (writeBy != 0) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Clock::duration(writeBy) - Clock::now().time_since_epoch())
                                          .count();
                    // Past the end: no wait at all.
                    wait = left <= 0 ? 0 : wait < 0 ? left : std::min<int64_t>(wait, left);
                }
                if (wait != 0 && sockutil::waitFor(fd, POLLOUT, static_cast<int>(std::min<int64_t>(wait, INT_MAX))) == 1)
                    continue;
            }
            *failed = true;
            return sent;
        }
        sent += n;
        auto left = static_cast<size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return sent;
}

// A new close-on-exec IPv4 stream socket, or -1 with errno set.
int newStreamSocket() {
    int s;
    do {
        s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    } while (s < 0 && errno == EINTR);
    return s;
}

std::string payloadText(const char* payload, int length) {
    return length > 0 ? std::string(payload, static_cast<size_t>(length)) : std::string();
}

}  // namespace

// ---- Messagehdr ----

Messagehdr::Messagehdr(char t) : type(t), reserved{0, 0, 0}, length(0) {}

void Messagehdr::reset() {
    type = static_cast<char>(MT_NONE);
    reserved[0] = reserved[1] = reserved[2] = 0;
    length = 0;
}

bool Messagehdr::operator==(const Messagehdr& o) const {
    return type == o.type && reserved[0] == o.reserved[0] && reserved[1] == o.reserved[1] &&
           reserved[2] == o.reserved[2] && length == o.length;
}

// ---- SocketSettings ----

int64_t SocketSettings::maxPayload() {
    return maxPayloadBytes.load();
}
void SocketSettings::maxPayload(int64_t bytes) {
    maxPayloadBytes.store(bytes);
}
int SocketSettings::frameTimeout() {
    return frameTimeoutMs.load();
}
void SocketSettings::frameTimeout(int milliseconds) {
    frameTimeoutMs.store(milliseconds);
}
int SocketSettings::listenBacklog() {
    return backlog.load();
}
void SocketSettings::listenBacklog(int n) {
    backlog.store(n);
}

RWEString SocketSettings::bindAddress() {
    RWMutexLock::LockGuard guard(bindLock());
    return bindHost();
}

void SocketSettings::bindAddress(const RWEString& host) {
    RWMutexLock::LockGuard guard(bindLock());
    bindHost() = host;
}

RWEString SocketSettings::serviceAddress() {
    const char* text = std::getenv("CV_BIND_ADDRESS");
    return text && *text ? RWEString(text) : RWEString("127.0.0.1");
}

// ---- SocketBase ----

SocketBase::~SocketBase() {
    SocketBase::close();
}

int SocketBase::close() {
    if (baseTraced())
        CvTraceStatic::output("SocketBase::close", RWEString::format("Closing: %d", fd).data());
    if (fd >= 0 && ::close(fd) != 0) {
        const int err = errno;
        CvTraceStatic::output("SocketBase::close()",
                              (std::string("Error: ") + cvErrnoText(err)).c_str());
    }
    fd = -1;
    return 1;
}

void SocketBase::reset() {
    fd = -1;
}

int SocketBase::setFlag(int flag, int on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        const int err = errno;
        CvTraceStatic::output("SocketBase::setFlag()",
                              (std::string("F_GETFL failure: ") + cvErrnoText(err)).c_str());
        return -1;
    }
    const int wanted = on ? (flags | flag) : (flags & ~flag);
    const int r = ::fcntl(fd, F_SETFL, wanted);
    if (r < 0) {
        const int err = errno;
        CvTraceStatic::output(
            "SocketBase::setFlag()",
            RWEString::format("F_SETFL failure (%d) %s", wanted, cvErrnoText(err)).data());
    }
    return r;
}

int SocketBase::setnonblocking() {
    return setFlag(O_NONBLOCK, 1);
}
int SocketBase::setblocking() {
    return setFlag(O_NONBLOCK, 0);
}

int SocketBase::setSockOpt(int option, int value) {
    return setSockOpt(fd, option, value);
}

int SocketBase::setSockOpt(int descriptor, int option, int value) {
    return ::setsockopt(descriptor, SOL_SOCKET, option, &value, sizeof value);
}

int SocketBase::select(unsigned long milliseconds) const {
    return select(fd, CVTimeVal(static_cast<int64_t>(milliseconds / 1000),
                                static_cast<int64_t>(milliseconds % 1000) * 1000));
}

int SocketBase::select(CVTimeVal timeout) const {
    return select(fd, timeout);
}

int SocketBase::select(int descriptor, CVTimeVal timeout) {
    if (descriptor < 0) return -1;
    const bool traced = baseTraced();
    if (traced)
        CvTraceStatic::output("SocketBase::select(...)",
                              RWEString::format("%d", descriptor).data());
    const int r = sockutil::waitFor(descriptor, POLLIN, sockutil::toMilliseconds(timeout));
    if (traced && r >= 0)
        CvTraceStatic::output(
            "SocketBase::select(...)",
            RWEString::format("NFDS=%d %s", r, r ? "fd set" : "fd not set").data());
    return r;
}

int SocketBase::remoteEndClosed() const {
    return remoteEndClosed(fd);
}

int SocketBase::remoteEndClosed(int descriptor) {
    if (descriptor < 0) return 1;
    if (select(descriptor, CVTimeVal(0, 0)) <= 0) return 0;
    char c;
    ssize_t n;
    do {
        n = ::recv(descriptor, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n <= 0 ? 1 : 0;
}

int SocketBase::getport(const char* service) {
    if (!service) return -1;
    const int known = netlookup::tcpService(service);
    if (known >= 0) return known;
    if (baseTraced())
        CvTraceStatic::output("SocketBase::getport(..)",
                              (std::string("getservbyname NULL, service = ") + service).c_str());
    const long n = rwLeadingLong(service);
    if (n == 0 && std::strcmp(service, "0") != 0) return -1;
    return n >= 0 && n <= 65535 ? static_cast<int>(n) : -1;
}

int SocketBase::gethost(const char* host, sockaddr_in& address) {
    if (!host) return -1;
    // Four colon-separated numbers are a form of their own that names no host.
    if (inet_addr(host) != ~0u) return -1;
    uint32_t a = 0;
    if (netlookup::ipv4Address(host, a) != 0) return -1;
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = a;
    return 0;
}

void SocketBase::closeOnExec(int descriptor) {
    if (descriptor < 0) return;
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0) {
        if (baseTraced())
            CvTraceStatic::output("SocketBase::closeOnExec(fd)", "error getting flags");
        return;
    }
    if (::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) < 0 && baseTraced())
        CvTraceStatic::output("SocketBase::closeOnExec(fd)", "error setting flags");
}

unsigned SocketBase::inet_addr(const char* text) {
    unsigned n[4];
    if (!text || std::sscanf(text, "%u:%u:%u:%u", &n[0], &n[1], &n[2], &n[3]) != 4) return ~0u;
    return n[0] + n[1] + n[2] + n[3];
}

RWEString SocketBase::inet_ntoa(unsigned long address) {
    return RWEString::format("%lu.%lu.%lu.%lu", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                             (address >> 8) & 0xFF, address & 0xFF);
}

// ---- TqsSocket ----

TqsSocket::TqsSocket(int descriptor, bool coe) : SocketBase(descriptor) {
    if (coe) closeOnExec(descriptor);
}

TqsSocket::~TqsSocket() = default;

void TqsSocket::writeDeadline(std::chrono::steady_clock::time_point at) {
    // A deadline that falls on the clock's epoch still ends writes.
    _writeBy.store(std::max<std::chrono::steady_clock::rep>(at.time_since_epoch().count(), 1));
}

void TqsSocket::clearWriteDeadline() {
    _writeBy.store(0);
}

int TqsSocket::read(char* buffer, int length) const {
    if (fd < 0) return -1;
    if (length <= 0) return 0;
    int got = 0;
    while (got < length) {
        errno = 0;
        const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(length - got));
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0) {
            return got;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return got;  // a non-blocking socket has no more for now
        } else {
            return -1;
        }
    }
    return length;
}

int TqsSocket::write(const char* buffer, int length) const {
    if (fd < 0) return -1;
    if (length <= 0) return length;
    iovec iov{const_cast<char*>(buffer), static_cast<size_t>(length)};
    bool failed = false;
    writeAll(fd, &iov, 1, &failed, SocketSettings::frameTimeout(), 0, _writeBy.load());
    return failed ? -1 : length;
}

char* TqsSocket::getmsg(Messagehdr* header) {
    FrameAssembler frame;
    bool done = false;
    char* payload = frame.read(*this, header, true, done);
    // A broken frame ends the connection: the socket owns its descriptor.
    if (!frame.broken().empty()) close();
    return payload;
}

int TqsSocket::putmsg(const Messagehdr* header, const char* payload, int length) const {
    return putFrame(header, payload, length, SocketSettings::frameTimeout(), 0);
}

int TqsSocket::putmsgWithin(const Messagehdr* header, const char* payload, int length,
                            int waitMillis) const {
    return putFrame(header, payload, length, waitMillis > 0 ? waitMillis : 1, MSG_DONTWAIT);
}

int TqsSocket::putFrame(const Messagehdr* header, const char* payload, int length, int waitMs,
                        int flags) const {
    char head[8];
    std::memcpy(head, &header->type, 1);
    std::memcpy(head + 1, header->reserved, 3);
    XDRUtil::inttoxdr(&length, head + 4);
    int result = -1;
    int err = 0;
    if (fd >= 0) {
        iovec iov[2] = {
            {head, 8},
            {const_cast<char*>(payload), length > 0 && payload ? static_cast<size_t>(length) : 0}};
        bool failed = false;
        const int64_t sent = writeAll(fd, iov, 2, &failed, waitMs, flags, _writeBy.load());
        err = errno;
        if (sent < 8)
            result = -1;
        else if (length <= 0)
            result = 0;
        else
            result = failed ? -1 : length;
    }
    if (traceTqs) {
        if (result == -1)
            cvWriteLine(std::cout, "TqsSocket::putmsg() Error: Cannot write fd " +
                                       std::to_string(fd) + std::string("\n") + cvErrnoText(err));
        else
            cvWriteLine(std::cout,
                        "TqsSocket::putmsg() write " + std::to_string(result) + " bytes.\n" +
                            "TqsSocket::putmsg() msg=" + payloadText(payload, length) + ".");
    }
    return result;
}

// ---- FrameAssembler ----

FrameBudget::~FrameBudget() = default;

bool FrameBudget::announce(int, uint64_t) {
    return true;
}

namespace {
// A growing frame's first buffer.
constexpr size_t firstPiece = 4096;
// What the budget holds of a buffer beyond the bytes that have arrived in it: a frame that
// stops half way holds what came of it, not what it announced.
constexpr uint64_t aheadPiece = uint64_t{1} << 20;
// A dropped frame goes through this much at a time.
constexpr int scratchBytes = 65536;
}  // namespace

FrameAssembler::~FrameAssembler() {
    freePayload();
}

void FrameAssembler::freePayload() {
    _payload.reset();
    if (_budget && _charged > 0) _budget->give(_charged);
    _charged = 0;
    _capacity = 0;
}

void FrameAssembler::clear() {
    _headGot = 0;
    freePayload();
    _length = 0;
    _got = 0;
    _dropping = false;
}

FrameAssembler::Room FrameAssembler::makeRoom() {
    const size_t full = static_cast<size_t>(_length) + 1;
    size_t size = full;
    if (_growing) {
        size = _capacity == 0 ? firstPiece : 2 * _capacity;
        // When less than half of it would be left to come, the whole at once. So a buffer
        // is never exactly the payload's length: the zero after it always fits.
        if (size >= full || full - size < size / 2) size = full;
    }
    // The new buffer holds what has come and a piece beyond it; the old one is held while
    // the bytes move.
    const uint64_t charge = std::min<uint64_t>(size, static_cast<uint64_t>(_got) + aheadPiece);
    if (_budget && !_budget->take(charge)) return Room::refused;
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[size]);  // not zeroed
    if (!bigger) {
        if (_budget) _budget->give(charge);
        return Room::none;
    }
    if (_got > 0) std::memcpy(bigger.get(), _payload.get(), static_cast<size_t>(_got));
    const uint64_t was = _charged;
    _payload = std::move(bigger);
    if (_budget && was > 0) _budget->give(was);
    _charged = _budget ? charge : 0;
    _capacity = size;
    return Room::made;
}

bool FrameAssembler::chargeTo(uint64_t bytes) {
    bytes = std::min<uint64_t>(bytes, _capacity);
    if (!_budget || bytes <= _charged) return true;
    if (!_budget->take(bytes - _charged)) return false;
    _charged = bytes;
    return true;
}

void FrameAssembler::startDropping(std::string why) {
    freePayload();
    _dropping = true;
    _dropWhy = std::move(why);
    if (!_scratch) _scratch.reset(new char[scratchBytes]);
}

int64_t FrameAssembler::remaining() const {
    const int wait = SocketSettings::frameTimeout();
    if (!started() || wait <= 0 || _timedByCaller) return -1;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - _begun)
                           .count();
    return spent >= wait ? 0 : wait - spent;
}

std::string FrameAssembler::describeArrived() const {
    if (!started()) return "";
    std::string text;
    if (_headGot < 8) {
        text = std::to_string(_headGot) + " of 8 header bytes";
    } else {
        text = "a frame of " + std::to_string(_length) + " bytes announced, " + std::to_string(_got) +
               " of them arrived";
    }
    // The first bytes, printable ones as they are and the rest as \xNN.
    const char* bytes = _headGot < 8 ? _head : _payload.get();
    const int count = std::min(_headGot < 8 ? _headGot : _got, 32);
    if (bytes && count > 0) {
        text += ", beginning \"";
        for (int i = 0; i < count; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"')
                text += static_cast<char>(c);
            else
                text += RWEString::format("\\x%02x", c).data();
        }
        text += '"';
    }
    return text;
}

void FrameAssembler::traceShortPayload() const {
    if (_headGot == 8 && traceTqs)
        cvWriteLine(std::cout, RWEString::format("TqsSocket::getmsg() Error: Attempt to read %d "
                                                 "bytes. %d bytes read.",
                                                 _length, _got)
                                   .data());
}

const char* FrameAssembler::stallText() const {
    return _headGot < 8 ? "Frame header incomplete" : "Frame incomplete";
}

// Ends the current frame: complete when `why` is null, else broken (its reader ends the
// connection; the descriptor is not closed here, as only its owner knows when it may be).
char* FrameAssembler::finishDropped(Messagehdr* header, bool& done) {
    done = true;
    _broken.clear();
    _arrived.clear();
    _refused = _dropWhy;
    header->type = _head[0];
    std::memcpy(header->reserved, _head + 1, 3);
    header->length = _length;
    clear();
    return nullptr;
}

char* FrameAssembler::finish(Messagehdr* header, bool& done, const char* why) {
    done = true;
    _refused.clear();
    _overBudget = false;
    _unread = false;
    _broken = why ? why : "";
    _arrived = why ? describeArrived() : "";
    if (why) {
        traceShortPayload();
        cvWriteLine(std::cerr, std::string("TqsSocket::getmsg() ") + why + " - closing");
        header->reset();
        clear();
        return nullptr;
    }
    header->type = _head[0];
    std::memcpy(header->reserved, _head + 1, 3);
    header->length = _length;
    char* payload = nullptr;
    if (_payload) {
        _payload[static_cast<size_t>(_length)] = '\0';
        // Handed over with what it holds of the budget: the caller gives that back.
        payload = _payload.release();
        _charged = 0;
        _capacity = 0;
        if (traceTqs)
            cvWriteLine(std::cout, "TqsSocket::getmsg(): read " + std::to_string(_got) +
                                       " bytes.\n" + "TqsSocket::getmsg(): msg " + payload);
    }
    clear();
    return payload;
}

char* FrameAssembler::read(TqsSocket& socket, Messagehdr* header, bool block, bool& done) {
    done = false;
    if (socket.fd < 0) {
        clear();
        header->reset();
        done = true;
        return nullptr;
    }
    const int wait = SocketSettings::frameTimeout();
    // A frame the budget refuses is read on and dropped when asked, else it breaks (true).
    const auto refused = [&](const char* why) {
        const RWEString text = RWEString::format("Frame of %d bytes refused: %s", _length, why);
        if (!_skipLonger) {
            finish(header, done, text.data());
            return true;
        }
        startDropping(text.str());
        _overBudget = true;
        return false;
    };
    for (;;) {
        const bool inHeader = _headGot < 8;
        if (!inHeader && _got == _length) {
            if (_dropping) return finishDropped(header, done);
            // Handed over holding its whole buffer (the payload and the zero after it).
            if (!chargeTo(_capacity)) {
                if (refused("no more may be held now")) return nullptr;
                continue;
            }
            return finish(header, done, nullptr);
        }
        if (!inHeader && !_dropping && static_cast<size_t>(_got) == std::min(_capacity, static_cast<size_t>(_length))) {
            // The buffer is full: a bigger one, or the frame is refused.
            const Room room = makeRoom();
            if (room == Room::none)
                return finish(header, done,
                              RWEString::format("Cannot allocate a frame of %d bytes", _length).data());
            if (room == Room::refused && refused("no more may be held now")) return nullptr;
            continue;
        }
        if (!inHeader && !_dropping && _budget && static_cast<uint64_t>(_got) == _charged) {
            // What has come fills what the budget holds: a piece more.
            if (!chargeTo(static_cast<uint64_t>(_got) + aheadPiece) && refused("no more may be held now"))
                return nullptr;
            continue;
        }
        char* at = inHeader ? _head + _headGot : _dropping ? _scratch.get() : _payload.get() + _got;
        size_t room = std::min(_capacity, static_cast<size_t>(_length)) - static_cast<size_t>(_got);
        if (_budget && !inHeader && !_dropping) room = std::min<size_t>(room, _charged - static_cast<uint64_t>(_got));
        const auto want = static_cast<size_t>(
            inHeader ? 8 - _headGot : _dropping ? static_cast<size_t>(std::min(scratchBytes, _length - _got)) : room);
        // Only the first byte of a blocking read may wait without limit.
        const bool first = !started();
        const ssize_t n = readSome(socket.fd, at, want, !(block && first));
        if (n > 0) {
            if (first) {
                _begun = std::chrono::steady_clock::now();
                _overBudget = false;
                _unread = false;
            }
            if (!inHeader) {
                _got += static_cast<int>(n);
                continue;
            }
            _headGot += static_cast<int>(n);
            if (_headGot < 8) continue;
            XDRUtil::xdrtoint(&_length, _head + 4);
            if (_head[1] || _head[2] || _head[3]) {
                cvWriteLine(std::cerr, "TqsSocket::getmsg() Invalid input to socket - closing");
                _refused.clear();
                _overBudget = false;
                _broken = "Invalid frame header";
                _arrived = describeArrived();
                // The header keeps the type and length read; no payload is taken.
                header->type = _head[0];
                std::memcpy(header->reserved, _head + 1, 3);
                header->length = _length;
                clear();
                done = true;
                return nullptr;
            }
            if (traceTqs)
                cvWriteLine(std::cout, "TqsSocket::getmsg(): msglen=" + std::to_string(_length));
            if (_length <= 0) return finish(header, done, nullptr);
            const int64_t limit = _limit > 0 ? _limit : SocketSettings::maxPayload();
            if (_length > limit) {
                const RWEString why = RWEString::format("Frame of %d bytes exceeds the limit of %lld bytes",
                                                        _length, static_cast<long long>(limit));
                if (_stopAtLonger) {
                    _dropWhy = why.str();
                    _unread = true;
                    return finishDropped(header, done);
                }
                if (!_skipLonger || _length > SocketSettings::maxPayload())
                    return finish(header, done, why.data());
                startDropping(why.str());
            }
            if (!_dropping && _budget) {
                // The payload stays unread while the budget decides (it may wait).
                if (!_budget->announce(static_cast<unsigned char>(_head[0]), static_cast<uint64_t>(_length)) &&
                    refused("no turn for it came"))
                    return nullptr;
                // The frame's time runs from when it may be read.
                _begun = std::chrono::steady_clock::now();
            }
            // The buffer is made when its first bytes are due (above).
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const bool nothingYet = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (nothingYet && !block) {
            // Come back when more has arrived, unless the frame has run out of time.
            if (remaining() == 0) return finish(header, done, stallText());
            return nullptr;
        }
        if (nothingYet && started()) {
            const int r = sockutil::waitFor(socket.fd, POLLIN, wait > 0 ? wait : -1);
            if (r == 1) continue;
            if (r == 0) return finish(header, done, stallText());
        }
        // The end of the stream, a failure, or nothing at all on a non-blocking socket.
        _refused.clear();
        _overBudget = false;
        _unread = false;
        _arrived = describeArrived();
        traceShortPayload();
        clear();
        header->reset();
        done = true;
        return nullptr;
    }
}

// ---- ServerSocket ----

ServerSocket::ServerSocket(int descriptor) : TqsSocket(descriptor, descriptor >= 0) {}
ServerSocket::~ServerSocket() = default;

int ServerSocket::setup(const char* service, int tries) {
    const RWEString local = SocketSettings::bindAddress();
    return setup(service, tries, local.data());
}

int ServerSocket::setup(const char* service, int tries, const char* bindAddress) {
    const int s = newStreamSocket();
    if (s < 0) {
        const int err = errno;
        cvWriteLine(std::cerr, std::string("Unable to create socket.") + cvErrnoText(err));
        return -2;
    }
    setSockOpt(s, SO_REUSEADDR, 1);
    const int first = getport(service);
    if (first == -1) {
        cvWriteLine(std::cout, "ServerSocket::setup() getport failed:  port=-1");
        ::close(s);
        return -3;
    }
    if (traceTqs) cvWriteLine(std::cout, "ServerSocket::setup() port=" + std::to_string(first));

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bindAddress && *bindAddress && gethost(bindAddress, a) != 0) {
        cvWriteLine(std::cerr, std::string("ServerSocket::setup() Bind failed. Unknown address ") +
                                   bindAddress);
        ::close(s);
        return -4;
    }
    int i = 0;
    int err = 0;
    bool bound = false;
    for (; i <= tries && first + i <= 65535; ++i) {
        a.sin_port = htons(static_cast<uint16_t>(first + i));
        int r;
        do {
            r = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            bound = true;
            break;
        }
        err = errno;
    }
    if (!bound) {
        cvWriteLine(std::cerr,
                    std::string("ServerSocket::setup() Bind failed. ") + cvErrnoText(err));
        ::close(s);
        return -4;
    }
    // The port actually bound: "0" lets the system choose one.
    sockaddr_in actual{};
    socklen_t len = sizeof actual;
    port = ::getsockname(s, reinterpret_cast<sockaddr*>(&actual), &len) == 0
               ? ntohs(actual.sin_port)
               : first + i;
    portChanged = i > 0 ? 1 : 0;
    int r;
    do {
        r = ::listen(s, SocketSettings::listenBacklog());
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        const int e = errno;
        cvWriteLine(std::cerr,
                    std::string("ServerSocket::setup() Listen failed. ") + cvErrnoText(e));
        ::close(s);
        return -5;
    }
    return s;
}

int ServerSocket::accept(sockaddr_in* peer) const {
    if (fd < 0) return fd;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int s;
    do {
        s = ::accept4(fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) {
        const int err = errno;
        cvWriteLine(std::cerr,
                    std::string("ServerSocket::accept() Error: could not accept client ") +
                        cvErrnoText(err));
        return -1;
    }
    setNoDelay(s);
    if (peer) *peer = a;
    return s;
}

const char* ServerSocket::getErrorMessage() const {
    static const char* const texts[] = {"Unknown Error", "Unable to Create Socket", "Unknown Port",
                                        "Unable to Bind to Socket", "Unable to to Socket"};
    if (fd >= 0) return nullptr;
    return fd < -5 ? texts[0] : texts[-fd - 1];
}

// ---- ClientSocket ----

ClientSocket::ClientSocket(int descriptor) : TqsSocket(descriptor, descriptor >= 0) {}
ClientSocket::~ClientSocket() = default;

int ClientSocket::setup(const char* service, const char* host) {
    const int p = getport(service);
    if (p == -1) return -1;
    sockaddr_in a{};
    if (gethost(host, a) == -1) return -2;
    a.sin_port = htons(static_cast<uint16_t>(p));
    const int s = newStreamSocket();
    if (s < 0) {
        const int err = errno;
        cvWriteLine(std::cerr, std::string("Error: ClientSocket::setup(...) making socket ") +
                                   cvErrnoText(err));
        return -3;
    }
    int r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r < 0 && errno == EINTR) {
        // The connection goes on in the background: wait for it and read its outcome.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (sockutil::waitFor(s, POLLOUT, -1) == 1 &&
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
            r = 0;
        else
            errno = soerr ? soerr : errno;
    }
    if (r < 0) {
        const int err = errno;
        if (!QuietConnects::active())
            cvWriteLine(std::cerr, std::string("Error: ClientSocket::setup(...) connecting ") +
                                       cvErrnoText(err));
        ::close(s);
        return -4;
    }
    setNoDelay(s);
    return s;
}

namespace {
thread_local bool quietConnects = false;
}  // namespace

QuietConnects::QuietConnects() : _before(quietConnects) { quietConnects = true; }
QuietConnects::~QuietConnects() { quietConnects = _before; }
bool QuietConnects::active() { return quietConnects; }

const char* ClientSocket::getErrorMessage() const {
    static const char* const texts[] = {"Unknown Port", "Unknown Host", "Unable to Create Socket",
                                        "Unable to Connect to Socket", "Unknown Error"};
    if (fd >= 0) return nullptr;
    return fd < -4 ? texts[4] : texts[-fd - 1];
}
