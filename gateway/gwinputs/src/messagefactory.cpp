#include "gwinputs/messagefactory.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>
#include <vector>

#include "gwmessages/messagekinds.h"
#include "gwmodel/events.h"
#include "paramsets/parameternotify.h"
#include "sockipc/socket.h"
#include "sysutil/xdrutil.h"
#include "tracelog/trace.h"

int CvMessageFactory::TRACEFLAG = 0;

namespace {

IntParameterNotify traceNotify(CvMessageFactory::TRACEFLAG, "Trace.All", "Trace.CvMessageFactory");

void traceError(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data(), std::cerr);
}

void traceDetail(const char* function, const RWEString& message) { CvTraceStatic::output(function, message.data()); }

RWEString format(const char* pattern, long value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Waits until the descriptor is ready for `events`; an interrupted wait just returns.
void awaitReady(int fd, short events) {
    pollfd p{fd, events, 0};
    ::poll(&p, 1, -1);
}

// `made` or a trace of the maker's failure.
template <class M>
M* made(M* message, const char* function, const char* failure) {
    if (!message && CvMessageFactory::TRACEFLAG >= 1) traceError(function, failure);
    return message;
}

}  // namespace

CvMessageFactory::~CvMessageFactory() = default;

unsigned CvMessageFactory::readn(int fd, char* buffer, unsigned n) {
    unsigned got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer + got, n - got);
        if (r > 0) {
            got += static_cast<unsigned>(r);
        } else if (r == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            awaitReady(fd, POLLIN);
        } else {
            if (TRACEFLAG >= 1) traceError("CvMessageFactory::readn(..)", format("Failed read - errno=%d", errno));
            return static_cast<unsigned>(-1);
        }
    }
    return got;
}

unsigned CvMessageFactory::writen(int fd, const char* buffer, unsigned n) {
    unsigned put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd, buffer + put, n - put);
        if (w >= 0) {
            put += static_cast<unsigned>(w);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            awaitReady(fd, POLLOUT);
        } else {
            return static_cast<unsigned>(-1);
        }
    }
    return put;
}

int CvMessageFactory::writeMessage(int fd, const Messagehdr& header, const RWEString& text) {
    char head[8];
    head[0] = header.type;
    head[1] = header.reserved[0];
    head[2] = header.reserved[1];
    head[3] = header.reserved[2];
    const int length = static_cast<int>(text.length());
    XDRUtil::inttoxdr(&length, head + MSGLEN);
    if (fd < 0) return 0;
    if (writen(fd, head, sizeof head) != sizeof head) {
        if (TRACEFLAG >= 1)
            traceError("CvMessageFactory::writeMessage(..)", format("ERROR: Failed to write message header to fd - %d", fd));
        if (TRACEFLAG >= 2)
            traceDetail("CvMessageFactory::writeMessage(..)",
                        format("Number of bytes written = %d, ", -1) + format("Number of bytes to be written = %d", 8));
        return 0;
    }
    if (length < 1) return 0;
    return writen(fd, text.data(), static_cast<unsigned>(length)) == static_cast<unsigned>(length) ? 1 : 0;
}

int CvMessageFactory::sendMessage(int fd, const CvMessage& m, DataContent::Format f) {
    RWEString text;
    if (!m.asString(text, f)) {
        if (TRACEFLAG >= 1) traceError("CvMessageFactory::sendMessage(..)", "ERROR: Failed to get string based message");
        return 0;
    }
    const int sent = writeMessage(fd, m.getMessageHeader(), text);
    if (!sent && TRACEFLAG >= 1) traceError("CvMessageFactory::sendMessage(...)", "ERROR: Failed to send Message");
    return sent;
}

CvMessage* CvMessageFactory::receiveMessage(int fd) {
    if (fd < 0) return nullptr;
    char head[8];
    if (readn(fd, head, sizeof head) != sizeof head) return nullptr;
    Messagehdr header;
    header.type = head[0];
    header.reserved[0] = head[1];
    header.reserved[1] = head[2];
    header.reserved[2] = head[3];
    int length = 0;
    XDRUtil::xdrtoint(&length, head + MSGLEN);
    header.length = length;
    // A length beyond what any frame may carry is refused like a bad header, before
    // anything is allocated.
    if (!header.isValid() || length > SocketSettings::maxPayload()) {
        if (TRACEFLAG >= 1) traceError("CvMessageFactory::receiveMessage(..)", "ERROR: Invalid input received");
        return nullptr;
    }
    if (length < 1) return nullptr;
    std::vector<char> payload(static_cast<size_t>(length) + 1, '\0');
    const unsigned got = readn(fd, payload.data(), static_cast<unsigned>(length));
    CvMessage* message = nullptr;
    if (got != static_cast<unsigned>(length)) {
        if (TRACEFLAG >= 1)
            traceError("CvMessageFactory::receiveMessage(..)",
                       format("ERROR: Attempt to read %d bytes", length) +
                           format(", %d bytes read", got == static_cast<unsigned>(-1) ? -1L : static_cast<long>(got)));
    } else {
        message = resolveMessage(header, payload.data());
    }
    if (TRACEFLAG >= 2)
        traceDetail(format("TRACE: read %d bytes.", got == static_cast<unsigned>(-1) ? -1L : static_cast<long>(got)).data(),
                    RWEString("TRACE: msg ") + payload.data());
    return message;
}

CvMessage* CvMessageFactory::resolveMessage(const Messagehdr& header, const char* text) {
    const RWEString t(text ? text : "");
    switch (header.signedType()) {
        case 0: return CvMessageError::buildMessage(t);
        case 1: return resolveMsgAlive(t);
        case 2: return CvConnectRequest::buildMessage(t);
        case 7: return CvMessageLog::buildMessage(t);
        case 100: return CvQueryRequest::buildMessage(t);
        case 101: return CvQueryResponse::buildMessage(t);
        case 102: return CvQueryError::buildMessage(t);
        default: return nullptr;
    }
}

CvMessage* CvMessageFactory::resolveMsgAlive(const RWEString& text) {
    if (CvMessage* heartbeat = CvHeartbeat::buildMessage(text)) return heartbeat;
    return CvConnectAccept::buildMessage(text);
}

CvConnectRequest* CvMessageFactory::makeConnectRequestMessage(const RWEString& hostname, const RWEString& processid,
                                                              const RWEString& service) {
    auto* request = new (std::nothrow) CvConnectRequest;
    if (request) {
        request->setHostname(hostname);
        request->setProcessId(processid);
        request->setService(service);
    }
    return made(request,
                "CvMessageFactory::makeConnectRequestMessage(const RWEString& hostname, const RWEString& processid, "
                "const RWEString& service)",
                "ERROR: Failed to created CvConnectRequest message");
}

CvConnectAccept* CvMessageFactory::makeConnectAcceptMessage(const RWEString& eventOutputId) {
    auto* accept = new (std::nothrow) CvConnectAccept;
    if (accept) accept->setEventOutputId(eventOutputId);
    return made(accept, "CvMessageFactory::makeConnectAcceptMessage(const RWEString& eventOutputId)",
                "ERROR: Failed to created CvConnectAccept message");
}

CvHeartbeat* CvMessageFactory::makeHeartbeatMessage(const RWEString& service, const RWEString& host) {
    auto* heartbeat = new (std::nothrow) CvHeartbeat;
    if (heartbeat) {
        heartbeat->setService(service);
        heartbeat->setHostname(host);
    }
    return made(heartbeat, "CvMessageFactory::makeHeartbeatMessage(const RWEString& service, const RWEString& host)",
                "ERROR: Failed to create CvHeartbeat");
}

CvHeartbeat* CvMessageFactory::makeHeartbeatMessage() {
    return made(new (std::nothrow) CvHeartbeat, "CvMessageFactory::makeHeartbeatMessage()",
                "ERROR: Failed to create CvHeartbeat");
}

CvEvent* CvMessageFactory::makeEventMessage(const RWEString& text) { return CvEvent::buildMessage(text); }

CvEvent* CvMessageFactory::makeEventMessage(const CvXMLElement& element) { return new CvEvent(element); }

CvQueryRequest* CvMessageFactory::makeQueryRequest(const RWEString& text) { return CvQueryRequest::buildMessage(text); }
