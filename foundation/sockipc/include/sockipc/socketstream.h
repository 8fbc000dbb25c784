// Socket streams: one framed connection that a dispatcher can serve. A stream drops
// itself (unregisters, then closes or forgets its descriptor) on a broken connection, a
// disconnect frame or a failed write; its owner sees ok() turn false. Nothing throws.
#pragma once

#include <cstdint>
#include <memory>

#include "kitext/rwestring.h"
#include "sockipc/dispatcher.h"
#include "sockipc/socket.h"

class SocketStream : public Dispatchable {
  public:
    explicit SocketStream(Dispatcher* dispatcher = nullptr);
    // Drops the connection without telling the peer.
    ~SocketStream() override;

    // Receives one frame into text (cut at its first zero byte). Unchanged text after a
    // time-out, a frame without payload or a drop. A frame that a dispatcher's pass has
    // gathered is taken without reading; otherwise the receive blocks until the frame is
    // complete (each piece waits up to the frame time-out).
    SocketStream& operator>>(RWEString& text);
    // Receives one frame and passes its text (maybe empty) to handler().
    void readable() override;
    // One frame's payload (delete[]), or null.
    char* getmsg();

    // Reads what has arrived without blocking: true when a whole frame (or the end of the
    // connection, or a frame broken by its time-out) is there for the next receive.
    bool gather() override;
    // The time left for a partial frame; -1 when none has begun.
    int64_t dueIn() const override;
    // The assembler of received frames: its own payload limit, why its last frame broke.
    FrameAssembler& frames() { return _frame; }

    // Sends the text as one type-4 frame; null text sends nothing.
    SocketStream& operator<<(const char* text);
    // One frame of type 5.
    int putmsg(const char* data, int length);
    int putmsg(const Messagehdr* header, const char* data, int length);
    int putmsg(const char* text, Messagetype type);

    // Raw, unframed transfers.
    int read(char* buffer, int length, int tolerant);
    int write(const char* buffer, int length);
    int remoteEndClosed() const;

    // Sends a disconnect frame when connected, then drops the connection.
    void peerdisconnect();
    void disconnect();

    int fd() const override;
    int select(unsigned long milliseconds) const override;
    // 1 without a descriptor, or after a failed operation unless tolerant.
    virtual int failed() const;

    std::unique_ptr<TqsSocket> sock;
    int status = 0;    // the result of the last operation
    int ownsfd = 0;    // 1: dropping closes the descriptor; 0: it only forgets it
    Messagehdr hdr;    // the header of the last frame received
    int timeout = 0;   // ms a receive waits for data; negative: read at once
    int tolerant = 0;  // a failed raw read or time-out is not a broken connection

  protected:
    void drop();
    // Waits `timeout` ms when it is 0 or more: true when a frame may be read now.
    bool waitForFrame();
    int sendFrame(const Messagehdr& header, const char* data, int length);

  private:
    // One frame into hdr: the gathered one, or one read now. Null without payload.
    char* receive();

    FrameAssembler _frame;   // a frame that has begun to arrive
    bool _gathered = false;  // a whole frame waits in _gatheredHdr/_gatheredPayload
    Messagehdr _gatheredHdr;
    std::unique_ptr<char[]> _gatheredPayload;
};

class ServerSocketStream : public SocketStream {
  public:
    // An accepted connection; registered when fd >= 0.
    ServerSocketStream(int fd, Dispatcher* dispatcher, int ownsfd);
    // A listening socket on the service; registered when the set-up succeeded.
    ServerSocketStream(const char* service, Dispatcher* dispatcher);
};

class ClientSocketStream : public SocketStream {
  public:
    // An existing connection that someone else owns: dropping does not close fd.
    ClientSocketStream(int fd, Dispatcher* dispatcher);
    // Connects with up to connectAttempts attempts, then registers when connected.
    ClientSocketStream(const char* service, const char* host, Dispatcher* dispatcher,
                       int connectAttempts);

    // A new connection unless the stream already has a socket; the descriptor (or the
    // negative set-up code). Does not register.
    virtual int connect(const char* service, const char* host);
    // Drops any old socket, connects again, and registers when asked.
    virtual int reconnect(const char* service, const char* host, int enregister);

    // The wait in microseconds before retry k (from 1) with the random draw r.
    static int64_t retryDelay(unsigned r, int k);
};

class TalkerStream;

// Receives each message of a TalkerStream.
class Talker {
  public:
    virtual ~Talker();
    virtual void talkerMessage(RWEString text, TalkerStream* stream) = 0;
};

class TalkerStream : public ClientSocketStream {
  public:
    TalkerStream(int fd, Dispatcher* dispatcher, Talker& talker);
    TalkerStream(RWEString service, RWEString host, Talker& talker);

    // Passes each frame's text to the talker while the stream stays connected.
    void readable() override;
    // 0 for an empty text or a failed write, else 1.
    virtual int send(RWEString text);

  private:
    Talker& _talker;
};
