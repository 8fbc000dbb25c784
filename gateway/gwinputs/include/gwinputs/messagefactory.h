// Gateway messages over file descriptors: one message per frame (kind, two zero reserved
// fields, the big-endian payload length, the text), read back into the class of its kind,
// and the makers of the messages that servers and inputs send. Nothing here throws: every
// failure answers 0 or null after its trace.
#pragma once

#include "gwmessages/message.h"

class CvConnectAccept;
class CvConnectRequest;
class CvEvent;
class CvHeartbeat;
class CvQueryRequest;

class CvMessageFactory {
  public:
    static constexpr int MSGLEN = 4;  // header bytes copied into each frame
    // The larger of "Trace.All" and "Trace.CvMessageFactory".
    static int TRACEFLAG;

    virtual ~CvMessageFactory();

    // Renders m in format f and writes it as one frame; 1 when all of it was written.
    static int sendMessage(int fd, const CvMessage& m, DataContent::Format f);
    // 1 when header and text were written in full; an empty text writes the header (length
    // 0) and answers 0; a negative descriptor answers 0.
    static int writeMessage(int fd, const Messagehdr& header, const RWEString& text);
    // One frame as a new message the caller owns, or null: end of file, a short frame, a
    // header with non-zero reserved bytes (its payload stays unread), a length above the
    // socket layer's maximum payload (unread too), a kind without builder, a refused text.
    static CvMessage* receiveMessage(int fd);
    static CvMessage* resolveMessage(const Messagehdr& header, const char* text);
    // A heartbeat, else a connect accept, else null.
    static CvMessage* resolveMsgAlive(const RWEString& text);
    // n bytes, fewer at end of file, or (unsigned)-1 on a read error. A descriptor that
    // has nothing yet (EAGAIN) is waited for in poll(); EINTR is retried.
    static unsigned readn(int fd, char* buffer, unsigned n);
    static unsigned writen(int fd, const char* buffer, unsigned n);

    static CvConnectRequest* makeConnectRequestMessage(const RWEString& hostname, const RWEString& processid,
                                                       const RWEString& service);
    static CvConnectAccept* makeConnectAcceptMessage(const RWEString& eventOutputId);
    static CvHeartbeat* makeHeartbeatMessage(const RWEString& service, const RWEString& host);
    static CvHeartbeat* makeHeartbeatMessage();
    static CvEvent* makeEventMessage(const RWEString& text);
    static CvEvent* makeEventMessage(const CvXMLElement& element);
    static CvQueryRequest* makeQueryRequest(const RWEString& text);
};
