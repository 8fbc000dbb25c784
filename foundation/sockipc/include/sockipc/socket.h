// The message frame and the framed socket classes.
//
// A frame is an 8-byte header (a type byte, three zero bytes, the payload length as a
// big-endian signed 32-bit integer) followed by exactly that many payload bytes.
// SocketBase owns one descriptor (-1: none; a failed set-up keeps its negative code
// there); TqsSocket reads and writes exact lengths and whole frames; ServerSocket listens
// and accepts, ClientSocket connects. Failures are return values: nothing here throws.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kitext/rwestring.h"

class CVTimeVal;

// Frame types used by this layer; other layers carry kinds of their own in the same byte.
enum Messagetype : int {
    MT_NONE = -1,  // a cleared header (255 on the wire)
    MT_PING = 1,
    MT_DISCONNECT = 3,
    MT_TEXT = 4,
    MT_COMPRESSED = 5,
    MT_FORK_ADMIN = 10,
    MT_FORK_REQUEST = 11,
    MT_FORK_REPORT = 12,
    MT_PID = 13,
};

// The frame header as it sits in memory; length is the payload length (after a read,
// the bytes actually read).
class Messagehdr {
  public:
    explicit Messagehdr(char type = static_cast<char>(MT_NONE));
    Messagehdr(const Messagehdr& other) = default;
    Messagehdr& operator=(const Messagehdr& other) = default;

    // Type 255, reserved bytes 0, length 0.
    void reset();
    bool operator==(const Messagehdr& other) const;
    // True exactly when the three reserved bytes are zero.
    bool isValid() const { return !reserved[0] && !reserved[1] && !reserved[2]; }
    // The type byte read as signed: 128..255 count as negative.
    int signedType() const { return static_cast<signed char>(type); }

    char type;
    char reserved[3];
    int length;
};

// Process-wide settings of the socket layer, read whenever a socket needs them.
class SocketSettings {
  public:
    // The largest payload a received frame may announce; a longer frame is broken.
    // 256 MiB unless changed.
    static int64_t maxPayload();
    static void maxPayload(int64_t bytes);
    // Once a frame has begun to arrive, how long (ms) to wait for each further piece of
    // it before the frame counts as broken; also how long a write waits on a socket that
    // takes no more for now. 0 or less waits for ever. 30000 unless changed.
    static int frameTimeout();
    static void frameTimeout(int milliseconds);
    // The listen backlog of server set-ups: the system's usual one (SOMAXCONN) unless
    // changed, so that clients connecting at once are not left to retransmit their SYN.
    static int listenBacklog();
    static void listenBacklog(int backlog);
    // The local address that server and datagram sockets bind; empty (the default) binds
    // the wildcard address.
    static RWEString bindAddress();
    static void bindAddress(const RWEString& host);
    // Where the system's own services listen: CV_BIND_ADDRESS when set and not empty,
    // else the loopback address "127.0.0.1".
    static RWEString serviceAddress();
};

class SocketBase {
  public:
    SocketBase() = default;
    explicit SocketBase(int descriptor) : fd(descriptor) {}
    SocketBase(const SocketBase&) = delete;
    SocketBase& operator=(const SocketBase&) = delete;
    virtual ~SocketBase();

    // Closes a descriptor of 0 or more; fd becomes -1. Always 1.
    virtual int close();
    // Forgets the descriptor without closing it.
    virtual void reset();

    int setFlag(int flag, int on);
    int setnonblocking();
    int setblocking();
    int setSockOpt(int option, int value);
    static int setSockOpt(int fd, int option, int value);

    // Waits at most the given time for the descriptor to become readable: 1 when it is,
    // 0 on time-out, -1 on failure or without a descriptor.
    int select(unsigned long milliseconds) const;
    int select(CVTimeVal timeout) const;
    static int select(int fd, CVTimeVal timeout);

    // 1 without a descriptor or when the peer has closed its end.
    int remoteEndClosed() const;
    static int remoteEndClosed(int fd);

    // The port of a TCP service name or decimal text; -1 for neither, and for a number
    // outside 0..65535. "0" asks for any free port.
    static int getport(const char* service);
    // Fills the family and IPv4 address of host; 0 on success, -1 otherwise.
    static int gethost(const char* host, sockaddr_in& address);
    static void closeOnExec(int fd);
    // Four decimal numbers separated by colons, added together; all bits set otherwise.
    static unsigned inet_addr(const char* text);
    static RWEString inet_ntoa(unsigned long address);

    // The descriptor, or -1, or the negative code of a failed set-up.
    int fd = -1;
};

class TqsSocket : public SocketBase {
  public:
    TqsSocket() = default;
    TqsSocket(int descriptor, bool closeOnExec);
    ~TqsSocket() override;

    // Exact-length transfers: length, fewer at the end of the stream (or of the data
    // available on a non-blocking socket), 0 for length <= 0, -1 on failure.
    virtual int read(char* buffer, int length) const;
    virtual int write(const char* buffer, int length) const;
    virtual const char* getErrorMessage() const = 0;

    // Reads one frame into *header; the payload in a new array (delete[]) with a zero
    // byte after it, or null. A broken frame clears the header and closes the socket.
    char* getmsg(Messagehdr* header);
    // Writes the header's type and reserved bytes, `length`, and the payload as one
    // write. -1 when the header could not be written, 0 for length <= 0, else the payload
    // write's result.
    int putmsg(const Messagehdr* header, const char* payload, int length) const;
    // The same, but never blocked in the system call: a socket that takes no more is
    // waited for in poll() at most `waitMillis` each time (1 or more), whatever the
    // socket's mode, so that a peer that stops reading fails the write in bounded time.
    int putmsgWithin(const Messagehdr* header, const char* payload, int length,
                     int waitMillis) const;

    // Every write begun after the call (write, putmsg, putmsgWithin) ends by `at`: a socket
    // that takes no more is waited for only until then, and once it has passed a write goes
    // only as far as the socket takes it at once (a write already begun keeps its own end).
    // clearWriteDeadline: no such end (the default). Safe to call while another thread writes.
    void writeDeadline(std::chrono::steady_clock::time_point at);
    void clearWriteDeadline();

  private:
    int putFrame(const Messagehdr* header, const char* payload, int length, int waitMs,
                 int flags) const;

    // The write deadline as steady-clock ticks; 0: none.
    std::atomic<std::chrono::steady_clock::rep> _writeBy{0};
};

// What a FrameAssembler asks before a frame's payload is read and as its bytes arrive,
// and tells when it frees a buffer it took. The bytes of a whole frame handed to the caller
// stay taken: the caller gives them back (its announced length + 1) when it frees the
// payload.
class FrameBudget {
  public:
    virtual ~FrameBudget();
    // Once a frame's header has come, before any of its payload is read (the default:
    // true); false refuses the frame. It may wait: the payload stays unread meanwhile.
    virtual bool announce(int type, uint64_t length);
    // Whether `bytes` more may be held now; false refuses them.
    virtual bool take(uint64_t bytes) = 0;
    virtual void give(uint64_t bytes) = 0;
};

// One frame gathered over as many reads as it takes. Blocking, it waits for the first
// byte without limit and for each further piece up to the frame time-out (the framed
// read of TqsSocket::getmsg). Non-blocking, it takes only what has arrived and keeps the
// partial header and payload for the next call, so that a loop serving many connections
// never waits on one slow peer; such a frame breaks when it is not complete within the
// frame time-out counted from its first byte (unless the caller times it, timedByCaller).
class FrameAssembler {
  public:
    FrameAssembler() = default;
    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;
    // Gives a partial frame's buffer back to the budget.
    ~FrameAssembler();

    // Reads towards the end of the current frame. `done` tells whether the frame is over:
    // then *header holds its header (cleared when the connection ended or the frame broke)
    // and the result is its payload (delete[], a zero byte after it) or null. Not done:
    // null, and the bytes so far are kept. A broken frame (broken() says why) ends the
    // connection, but the socket is left open: whoever owns its descriptor closes it, once
    // nothing else may still use the number.
    char* read(TqsSocket& socket, Messagehdr* header, bool block, bool& done);
    // True once a frame has begun to arrive and is not complete yet.
    bool started() const { return _headGot > 0; }
    // When the started frame's first byte arrived.
    std::chrono::steady_clock::time_point begun() const { return _begun; }
    // Milliseconds left before the started frame breaks; -1 when none is timed.
    int64_t remaining() const;
    // Forgets any partial frame.
    void clear();
    // The largest payload this assembler takes; 0 (the default) or less: the process-wide
    // limit (SocketSettings::maxPayload).
    void maxPayload(int64_t bytes) { _limit = bytes; }
    // With `skip`, a frame longer than this assembler's limit but within the process-wide
    // one (SocketSettings::maxPayload) does not break the connection: it is read to its end
    // into a small buffer and dropped, and ends without payload, the header holding its type
    // and announced length, refused() telling why. A longer one still breaks it. The same
    // holds for a frame whose buffer the budget refuses. Off by default.
    void skipLonger(bool skip) { _skipLonger = skip; }
    // With `stop` (before skipLonger), a frame longer than this assembler's limit ends at
    // its header: none of its payload is read, and it ends without payload, the header
    // holding its type and announced length, refused() telling why and unread() true. What
    // follows on the socket is that payload, not a frame. Off by default.
    void stopAtLonger(bool stop) { _stopAtLonger = stop; }
    // Whether the last frame ended at its header (stopAtLonger).
    bool unread() const { return _unread; }
    // With `grow`, a frame's buffer starts small and grows (at most doubling) as its bytes
    // arrive, instead of taking the announced length at once. Off by default. Either way
    // the budget holds what has arrived and a piece of at most 1 MiB beyond it.
    void growing(bool grow) { _growing = grow; }
    // Where each buffer is taken from (set between frames; null, the default: no budget).
    // A frame whose buffer it refuses is dropped with skipLonger, else it breaks.
    void budget(FrameBudget* budget) { _budget = budget; }
    // With `caller`, a frame gathered without blocking never breaks by time: the caller
    // bounds it (begun()). Off by default.
    void timedByCaller(bool caller) { _timedByCaller = caller; }
    // Why the last frame was dropped unread (skipLonger); empty when it was not.
    const std::string& refused() const { return _refused; }
    // Whether the last frame was dropped because the budget refused its buffer.
    bool overBudget() const { return _overBudget; }
    // Why the last frame broke (too long, incomplete in time, not allocatable); empty
    // when the last frame ended otherwise.
    const std::string& broken() const { return _broken; }
    // What had arrived of the last frame that broke or was cut off by the end of the
    // connection (its length so far and first bytes); empty after a whole frame.
    const std::string& arrived() const { return _arrived; }

  private:
    enum class Room { made, refused, none };
    char* finish(Messagehdr* header, bool& done, const char* why);
    // Ends a frame that was read to its end and dropped.
    char* finishDropped(Messagehdr* header, bool& done);
    // A bigger buffer for the payload (the whole of it unless growing), the bytes so far
    // moved into it, the budget asked first.
    Room makeRoom();
    // Takes of the budget up to `bytes` of the buffer (at most its size); false when it
    // refuses them.
    bool chargeTo(uint64_t bytes);
    // Frees the payload buffer and gives it back to the budget.
    void freePayload();
    // From now on the frame's bytes are read and dropped, refused() telling `why`.
    void startDropping(std::string why);
    // With the frame trace on, how much of the announced payload came.
    void traceShortPayload() const;
    // What a frame that stopped arriving is called.
    const char* stallText() const;
    std::string describeArrived() const;

    char _head[8] = {};
    int _headGot = 0;
    std::unique_ptr<char[]> _payload;
    int _length = 0;
    int _got = 0;
    size_t _capacity = 0;                 // the size of _payload
    uint64_t _charged = 0;                // what _payload holds of the budget: its first bytes
    std::chrono::steady_clock::time_point _begun;
    int64_t _limit = 0;
    bool _skipLonger = false;
    bool _stopAtLonger = false;
    bool _unread = false;                 // the last frame ended at its header
    bool _growing = false;
    bool _timedByCaller = false;
    FrameBudget* _budget = nullptr;
    bool _dropping = false;               // the current frame is read and dropped
    bool _overBudget = false;
    std::unique_ptr<char[]> _scratch;     // where a dropped frame's bytes go
    std::string _dropWhy;
    std::string _refused;
    std::string _broken;
    std::string _arrived;
};

class ServerSocket : public TqsSocket {
  public:
    explicit ServerSocket(int descriptor = -1);
    ~ServerSocket() override;

    // A listening socket bound to the process's bind address (SocketSettings); the
    // descriptor, or -2 (no socket), -3 (unknown port), -4 (bind failed), -5 (listen failed).
    int setup(const char* service, int tries);
    // The same on the given local address (null or empty: the wildcard address).
    int setup(const char* service, int tries, const char* bindAddress);
    // An accepted connection (close-on-exec, no Nagle delay), or -1.
    int accept(sockaddr_in* peer) const;
    const char* getErrorMessage() const override;

    int port = -1;        // the port bound by setup
    int portChanged = 0;  // 1 when setup had to take a later port than the first
};

class ClientSocket : public TqsSocket {
  public:
    explicit ClientSocket(int descriptor = -1);
    ~ClientSocket() override;

    // A connected socket, or -1 (unknown port), -2 (unknown host), -3 (no socket),
    // -4 (connection failed; written to standard error unless a QuietConnects lives on
    // the calling thread).
    int setup(const char* service, const char* host);
    const char* getErrorMessage() const override;
};

// While one lives on a thread, a connection that ClientSocket::setup on that thread cannot
// make is not written to standard error: for attempts whose failure is expected (waiting
// for a server to come up, checking that nothing listens yet), which the caller judges
// itself.
class QuietConnects {
  public:
    QuietConnects();
    ~QuietConnects();
    QuietConnects(const QuietConnects&) = delete;
    QuietConnects& operator=(const QuietConnects&) = delete;
    static bool active();

  private:
    bool _before;
};
