// The stream of one client connection and the exception of a closed peer.
#pragma once

#include "kit/sync.h"
#include "kitext/exception.h"
#include "sockipc/socketstream.h"

// A ServerSocketStream over an accepted descriptor, without a dispatcher, that never closes
// the descriptor itself (its owner does), with a read time-out of 1000 ms and the stream
// lock that serialises reading a request with writing answers. A frame longer than its
// assembler's limit, or one its budget refuses, is read to its end and dropped
// (frames().refused() tells), so that the client can be answered and the connection goes
// on. A frame's buffer grows as its bytes arrive; its reader bounds its time.
class MTServerSocketStream : public ServerSocketStream {
  public:
    explicit MTServerSocketStream(int fd);
    ~MTServerSocketStream() override;

    RWMutexLock& streamLock() { return _lock; }

  private:
    RWMutexLock _lock;
};

// Thrown by reading when the peer has closed the connection.
class DSSocketClosed : public CvException {
  public:
    DSSocketClosed() : CvException("Socket Closed") {}
    ~DSSocketClosed() override;
    void raise() const override { throw *this; }
    RWTHRxmsg* clone() const override { return new DSSocketClosed(*this); }
};

// A request that did not arrive whole within its time limit: the client is answered with
// the error and the connection is closed (what else it sends would be taken for requests).
class DSRequestTooSlow : public CvException {
  public:
    explicit DSRequestTooSlow(const RWCString& message) : CvException(message) {}
    ~DSRequestTooSlow() override;
    void raise() const override { throw *this; }
    RWTHRxmsg* clone() const override { return new DSRequestTooSlow(*this); }
};

// A request refused at its frame header, none of it read (a connection that has not logged
// in announced more than it may send): the client is answered with the error and the
// connection is closed, since what follows on it is that payload, not a request.
class DSRequestNotRead : public CvException {
  public:
    explicit DSRequestNotRead(const RWCString& message) : CvException(message) {}
    ~DSRequestNotRead() override;
    void raise() const override { throw *this; }
    RWTHRxmsg* clone() const override { return new DSRequestNotRead(*this); }
};

// The wait for a request, or a query at a cancellation point, gave up because the server
// stops; the connection then ends with "Dataserver Shutdown".
class DSServerStopping : public CvException {
  public:
    DSServerStopping() : CvException("Dataserver Shutdown") {}
    ~DSServerStopping() override;
    void raise() const override { throw *this; }
    RWTHRxmsg* clone() const override { return new DSServerStopping(*this); }
};
