#include "procmgr/clientmanagers.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "domtree/loggedxml.h"
#include "domtree/xmlelement.h"
#include "kit/collectable.h"
#include "kitext/clienttext.h"
#include "kitext/tokenizer.h"
#include "procmgr/processmanager.h"
#include "sockipc/socket.h"

// ---- CvStatusManager ----

CvStatusManager::CvStatusManager(RWEString name, CvProcessManager& pm)
    : CvManagedProcess(name, pm) {}

RWEString CvStatusManager::name() {
    const RWEString full = CvManagedProcess::name();
    Tokenizer fields(full, 0);
    return fields.next('|');
}

void CvStatusManager::processMessage(SmartPtr<CvXMLElement> message) {
    CvXMLElement* element = message.get();
    if (!element) return;
    if (element->getNodeName() == "COMMAND") {
        const RWEString action = element->getAttribute("Action");
        if (action == "status") {
            _action = "status";
            processManager().changeState();
        } else {
            log("Invalid action: " + kitext::loggedText(action) + "\n");
        }
    } else {
        log("unrecognized command format: " + loggedElement(element) + "\n");
    }
}

RWEString CvStatusManager::xmlResponse(int code, RWEString text) {
    // Without indentation: the table is the character data exactly, from its first blank.
    return resultResponse(code, text);
}

void CvStatusManager::send(const RWEString& text) {
    enqueue(xmlResponse(1, text));
}

void CvStatusManager::sendFailure(const RWEString& text) {
    enqueue(xmlResponse(0, text));
}

void CvStatusManager::sendDone(RWEString text) {
    enqueue(xmlResponse(2, text));
}

void CvStatusManager::enqueue(const RWEString& text) {
    if (!_connection || !_connection->ok()) {
        _queue.clear();
        _sent = 0;
        return;
    }
    // The whole frame (type 4, three zero bytes, the length in network order, the text)
    // joins the queue, so that the bytes on the wire are only ever whole frames in order.
    char head[8] = {static_cast<char>(MT_TEXT), 0, 0, 0};
    const uint32_t length = htonl(static_cast<uint32_t>(text.length()));
    std::memcpy(head + 4, &length, 4);
    _queue.append(head, sizeof head);
    _queue.append(text.data(), text.length());
    drain();
    if (_connection && queuedBytes() > kMaxQueued) {
        processManager().timedLog("Forcing connection to close: status viewer is not reading\n");
        _connection->disconnect();
        _queue.clear();
        _sent = 0;
    }
}

void CvStatusManager::drain() {
    if (!_connection || !_connection->ok()) {
        _queue.clear();
        _sent = 0;
        return;
    }
    const int fd = _connection->fd();
    while (_sent < _queue.size()) {
        const ssize_t n = ::send(fd, _queue.data() + _sent, _queue.size() - _sent,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            _sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The viewer has gone: its connection is dropped like any broken one.
        _connection->disconnect();
        _queue.clear();
        _sent = 0;
        return;
    }
    if (_sent == _queue.size()) {
        _queue.clear();
        _sent = 0;
    } else if (_sent > _queue.size() / 2) {
        _queue.erase(0, _sent);
        _sent = 0;
    }
}

// ---- CvSentryManager ----

CvSentryManager::CvSentryManager(RWEString name, CvProcessManager& pm)
    : CvManagedChildProcess(std::move(name), pm) {}

int CvSentryManager::start() {
    if (running()) return 0;
    RWOrdered arguments;
    arguments.append(new RWCollectableString("sentry.sh"));
    arguments.append(new RWCollectableString("-exitWhenOrphaned"));
    try {
        fork(arguments);
    } catch (...) {
        arguments.clearAndDestroy();
        throw;
    }
    arguments.clearAndDestroy();
    logStart();
    return 1;
}

int CvSentryManager::command(const char* text, int suspendedAfter) {
    if (!_connection || !_connection->ok()) return 0;
    *_connection << text;
    _suspended = suspendedAfter;
    return 1;
}

int CvSentryManager::suspend() {
    return command("<COMMAND Action=\"suspend\"/>", 1);
}

int CvSentryManager::halt() {
    return command("<COMMAND Action=\"halt\"/>", 1);
}

int CvSentryManager::resume() {
    return command("<COMMAND Action=\"resume\"/>", 0);
}

// ---- CvActivityManager ----

CvActivityManager::CvActivityManager(RWEString name, CvProcessManager& pm, RWEString processName,
                                     RWEString programLabel)
    : CvManagedProcess(name, pm),
      _processName(std::move(processName)),
      _programLabel(std::move(programLabel)) {}

void CvActivityManager::processMessage(SmartPtr<CvXMLElement> message) {
    CvXMLElement* element = message.get();
    if (!element || element->getNodeName() != "COMMAND") return;
    const RWEString type = element->getAttribute("Type");
    if (type == "Name") {
        _activity = element->getAttribute("Activity");
        processManager().changeState();
    } else {
        log("unrecognized command from " + program() + ": Type = \"" + kitext::loggedText(type) + "\"\n");
    }
}
