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
#include "paramsets/tracelevel.h"
#include "sockipc/socket.h"

namespace {

ParameterTraceLevel socketTrace("Trace.EventInputSocket");

constexpr unsigned long kPingGraceSeconds = 10;
// Frames one call of readable() takes at most, so that one busy peer leaves the others
// their turn.
constexpr int kFramesPerPass = 64;

using SteadyClock = std::chrono::steady_clock;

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
    if (socketTrace.on()) CvTraceStatic::output("EventInputSocket::~EventInputSocket(..)", "");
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

int EventInputSocket::isValid() { return failed() || _awaitingAccept ? 0 : 1; }

void EventInputSocket::setTimeout(int seconds) { timeout = seconds * 1000; }

void EventInputSocket::processUpdates(char* payload) { processor().updateReceived(payload); }

void EventInputSocket::processUpdates(RWTPtrOrderedVector<CvEvent>& events) {
    EventInputDevice::processUpdates(events);
}

void EventInputSocket::readable() {
    for (int i = 0; i < kFramesPerPass; ++i) {
        // What has arrived is taken without waiting; half a frame waits for a later call
        // (and breaks the connection when the rest does not come within the frame time-out).
        if (!gather()) return;
        SocketStream::readable();
        if (failed() || SocketStream::select(0) <= 0) return;
    }
}

void EventInputSocket::handler(char* payload) {
    if (failed()) return;
    const int kind = hdr.signedType();
    if (_awaitingAccept) {
        // The answer to a reconnection's request: kind 1 accepts, anything else refuses.
        if (kind == 1) {
            _awaitingAccept = false;
            _attemptsMade = 0;
            connected();
        } else {
            disconnect();
        }
        return;
    }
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

bool EventInputSocket::sendConnectRequest() {
    std::unique_ptr<CvMessage> request(CvMessageFactory::makeConnectRequestMessage(
        _hostname.c_str(), _processId.c_str(), _service.c_str()));
    if (!request) {
        if (socketTrace.on())
            CvTraceStatic::output("EventInputSocket::checkConnection(..)", "ERROR: Failed to create CvConnectRequest",
                                  std::cerr);
        return false;
    }
    sendMessage(*request);
    return !failed();
}

int EventInputSocket::checkConnection() {
    if (!sendConnectRequest()) return 0;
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
    connected();
    return 1;
}

void EventInputSocket::connected() {
    char when[64];
    const std::time_t t = std::time(nullptr);
    std::tm local {};
    localtime_r(&t, &local);
    std::strftime(when, sizeof when, " at %Y/%m/%d %H:%M:%S.", &local);
    gwinputs::outputLine("Info: Connected to server " + addressText() + when);
    heartbeatReceived();
    _pingOutstanding = false;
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
    if (failed() || _awaitingAccept) return 1;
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

int EventInputSocket::attemptFailed() {
    const int tries = _attempts > 0 ? _attempts : 1;
    if (_attemptsMade < tries) {
        _retryAt = SteadyClock::now() + std::chrono::seconds(_napSeconds > 0 ? _napSeconds : 0);
        return 1;
    }
    _attemptsMade = 0;
    gwinputs::errorLine("Error: Failed to connect to server " + addressText() + " after " +
                        std::to_string(_attempts) + " attempts.");
    return 0;
}

int EventInputSocket::reconnectDevice() {
    if (!_address.isValid()) return 0;
    const SteadyClock::time_point now = SteadyClock::now();
    if (_awaitingAccept) {
        // The answer arrives through readable(); this step only watches its time.
        if (!failed() && now < _acceptDue) return 1;
        _awaitingAccept = false;
        disconnect();
        gwinputs::errorLine(gwinputs::now() + "  Error: Unable to connect to server " + addressText());
        if (!attemptFailed()) return 0;
    }
    if (!failed()) return 1;
    if (_attemptsMade > 0 && now < _retryAt) return 1;
    ++_attemptsMade;
    const int fd = reconnect(_address.service().data(), _address.host().data(), 1);
    if (fd >= 0 && sendConnectRequest()) {
        hdr.reset();
        _awaitingAccept = true;
        _acceptDue = now + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
        return 1;
    }
    if (fd >= 0)
        gwinputs::errorLine(gwinputs::now() + "  Error: Unable to connect to server " + addressText());
    else
        gwinputs::errorLine(gwinputs::now() + "  Error: Unable to connect to server " + addressText() + " (" +
                            (sock ? sock->getErrorMessage() : std::strerror(errno)) + ")");
    return attemptFailed();
}
