#include "gwinputs/socketinput.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

#include "gwinputs/eventinputprocessor.h"
#include "gwinputs/messagefactory.h"
#include "gwmessages/message.h"
#include "gwmessages/messagekinds.h"
#include "inputsupport.h"
#include "kitext/rwestring.h"
#include "paramsets/parameternotify.h"
#include "sockipc/socket.h"

namespace {

int TRACEFLAG = 0;
IntParameterNotify traceNotify(TRACEFLAG, "Trace.All", "Trace.EventInputSocket");

constexpr unsigned long kPingGraceSeconds = 10;

// Seconds from `since` to now, unsigned; 0 when the clock reads 0.
unsigned long secondsSince(const RWTime& since) {
    const unsigned long current = RWTime().seconds();
    return current == 0 ? 0 : current - since.seconds();
}

}  // namespace

const char* const EventInputSocket::UNKNOWN_STRING = "<UNKNOWN>";

EventInputSocket::EventInputSocket(SocketAddress& address, int attempts, int napSeconds, char* service,
                                   int timeoutSeconds, EventInputProcessor& processor, int)
    : EventInputDevice(processor),
      ClientSocketStream(address.service().data(), address.host().data(), &processor.selector(), 1),
      _attempts(attempts),
      _napSeconds(napSeconds),
      _address(address) {
    initialiseService(service);
    _pingTime = RWTime();
    EventInputSocket::setTimeout(timeoutSeconds);
    initialiseHostname();
    initialiseProcessid();
    format(static_cast<DataContent::Format>(0));
    if (!failed()) {
        checkConnection();
    } else {
        gwinputs::errorLine("Error: Unable to open connection to " + addressText() + "\n" +
                            (sock ? sock->getErrorMessage() : std::strerror(errno)));
    }
}

EventInputSocket::~EventInputSocket() {
    if (TRACEFLAG != 0) CvTraceStatic::output("EventInputSocket::~EventInputSocket(..)", "");
}

void EventInputSocket::initialiseHostname() {
    struct utsname name {};
    _hostname = uname(&name) == 0 && name.nodename[0] ? name.nodename : UNKNOWN_STRING;
}

void EventInputSocket::initialiseService(const char* service) {
    _service = service && *service ? service : UNKNOWN_STRING;
}

void EventInputSocket::initialiseProcessid() { _processId = RWEString(static_cast<int>(getpid()), RWEString::formatInt).data(); }

std::string EventInputSocket::addressText() const { return _address.address().data(); }

int EventInputSocket::isValid() { return failed() ? 0 : 1; }

void EventInputSocket::setTimeout(int seconds) { timeout = seconds * 1000; }

void EventInputSocket::processUpdates(char* payload) { processor().updateReceived(payload); }

void EventInputSocket::processUpdates(RWTPtrOrderedVector<CvEvent>& events) {
    EventInputDevice::processUpdates(events);
}

void EventInputSocket::readable() {
    // The first frame is there (the dispatcher found it); further ones only when waiting.
    do {
        SocketStream::readable();
    } while (isValid() && SocketStream::select(0) > 0);
}

void EventInputSocket::handler(char* payload) {
    if (failed()) return;
    const int kind = hdr.signedType();
    if (kind == 19) {
        processUpdates(payload ? payload : const_cast<char*>(""));
    } else if (kind == 1) {
        if (gwinputs::serverTracing())
            gwinputs::outputLine(std::string("Received Heartbeat from ") + (payload ? payload : ""));
        heartbeatReceived();
        _pingOutstanding = false;
    }
}

void EventInputSocket::sendMessage(const CvMessage& message) {
    RWEString text;
    message.asString(text, format());
    putmsg(&message.getMessageHeader(), text.data(), static_cast<int>(text.length()));
}

int EventInputSocket::checkConnection() {
    std::unique_ptr<CvMessage> request(CvMessageFactory::makeConnectRequestMessage(
        _hostname.c_str(), _processId.c_str(), _service.c_str()));
    if (!request) {
        if (TRACEFLAG != 0)
            CvTraceStatic::output("EventInputSocket::checkConnection(..)", "ERROR: Failed to create CvConnectRequest",
                                  std::cerr);
        return 0;
    }
    sendMessage(*request);
    if (failed()) return 0;
    // Only the frame read now counts, never one of an earlier connection.
    hdr.reset();
    RWEString answer;
    *this >> answer;
    if (hdr.signedType() != 1) {
        disconnect();
        return 0;
    }
    if (failed()) return 0;
    std::unique_ptr<CvMessage> reply(CvMessageFactory::resolveMessage(hdr, answer.data()));
    char when[64];
    const std::time_t t = std::time(nullptr);
    std::tm local {};
    localtime_r(&t, &local);
    std::strftime(when, sizeof when, " at %Y/%m/%d %H:%M:%S.", &local);
    gwinputs::outputLine("Info: Connected to server " + addressText() + when);
    heartbeatReceived();
    return 1;
}

int EventInputSocket::pingServer() {
    const Messagehdr ping(static_cast<char>(1));
    putmsg(&ping, nullptr, 0);
    int result = 0;
    if (!failed()) {
        _pingOutstanding = true;
        _pingTime = RWTime();
        result = 1;
    }
    if (gwinputs::serverTracing())
        gwinputs::outputLine("Pinged server " + addressText() + " = " + std::to_string(result));
    return result;
}

int EventInputSocket::heartbeatsValid() {
    if (secondsSince(lastHeartbeat()) < static_cast<unsigned long>(static_cast<unsigned>(heartbeatTimeout())))
        return 1;
    if (_pingOutstanding) {
        if (secondsSince(_pingTime) < kPingGraceSeconds) return 1;
    } else if (pingServer()) {
        return 1;
    }
    gwinputs::errorLine(gwinputs::now() + "  Error: No heartbeats received from server " + addressText() +
                        " in over " + std::to_string(heartbeatTimeout()) + " seconds.");
    return 0;
}

int EventInputSocket::reconnectDevice() {
    if (!_address.isValid()) return 0;
    const int tries = _attempts > 0 ? _attempts : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) gwinputs::nap(_napSeconds);
        const int fd = reconnect(_address.service().data(), _address.host().data(), 1);
        if (fd >= 0) {
            if (checkConnection()) return 1;
            gwinputs::errorLine(gwinputs::now() + "  Error: Unable to connect to server " + addressText());
        } else {
            gwinputs::errorLine(gwinputs::now() + "  Error: Unable to connect to server " + addressText() + " (" +
                                (sock ? sock->getErrorMessage() : std::strerror(errno)) + ")");
        }
    }
    gwinputs::errorLine("Error: Failed to connect to server " + addressText() + " after " +
                        std::to_string(_attempts) + " attempts.");
    return 0;
}
