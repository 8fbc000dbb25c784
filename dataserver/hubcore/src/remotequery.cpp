#include "hubcore/remotequery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "domtree/loggedxml.h"
#include "domtree/secretmask.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubtrace.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/zlib.h"
#include "sockipc/socketstream.h"

using hubcore::dataServerTrace;
using hubcore::trace;

namespace {

constexpr int kNotice = 0;
constexpr int kMarker = 8;

bool on() {
    return dataServerTrace().level() >= 1;
}

}  // namespace

RemoteQueryExecutor::RemoteQueryExecutor(const RWEString& host, const RWEString& port, int timeoutSeconds)
    : _socket(std::make_unique<ClientSocketStream>(port.data(), host.data(), nullptr, 1)),
      _timeout(timeoutSeconds * 1000) {
    _socket->timeout = _timeout;
}

RemoteQueryExecutor::RemoteQueryExecutor(int connectedFd, int timeoutSeconds)
    : _socket(std::make_unique<ClientSocketStream>(connectedFd, nullptr)), _timeout(timeoutSeconds * 1000) {
    _socket->ownsfd = 1;
    _socket->timeout = _timeout;
}

RemoteQueryExecutor::~RemoteQueryExecutor() = default;

int RemoteQueryExecutor::connected() const {
    return _socket && _socket->ok() ? 1 : 0;
}

int RemoteQueryExecutor::login(const RWEString& user, const RWEString& password) {
    if (!connected()) throw CvException("RemoteQueryExecutor::login bad dataserver connection");
    const RWEString request = RWEString("<QUERY Type=\"USER\"> <LOGIN Name=\"") + CvXMLio::makeXMLString(user) +
                              "\" Password=\"" + CvXMLio::makeXMLString(password) + "\"/> </QUERY>";
    if (on()) trace("RemoteQueryExecutor::login", ("attempting login as\n" + user).data());
    _socket->putmsg(request.data(), MT_TEXT);
    RWEString answer;
    if (read(answer, 0) <= 0) throw CvException("Unable to log into remote server");
    stringToXML(answer);
    return 1;
}

SmartPtr<CvXMLElement> RemoteQueryExecutor::executeQuery(CvXMLElement& query) {
    if (!connected()) throw CvException("RemoteQueryExecutor::executeQuery, DataServer socket lost!");
    return executeQuery(CvXMLio::writeToString(&query));
}

SmartPtr<CvXMLElement> RemoteQueryExecutor::executeQuery(const RWEString& queryText) {
    if (!connected()) throw CvException("RemoteQueryExecutor::executeQuery, DataServer socket lost!");
    // Passwords of the request never reach the trace.
    if (on()) trace("RemoteQueryExecutor::executeQuery", ("string = " + loggedRequest(queryText).str()).data());
    _socket->putmsg(queryText.data(), MT_TEXT);
    RWEString answer;
    if (read(answer, 0) <= 0)
        throw CvException("RemoteQueryExecutor::executeQuery unable to complete dataserver query");
    return stringToXML(answer);
}

int RemoteQueryExecutor::read(RWEString& answer, int) {
    const char* const function = "RemoteQueryExecutor::read";
    if (!connected()) {
        if (on()) trace(function, "read called on disconnected stream");
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(_timeout);
    // A notice stands in for the answer only when no answer follows it.
    std::optional<RWEString> notice;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // In steps, so that a cancelled request (the server stopping) stops waiting.
        const int ready = _socket->select(static_cast<unsigned long>(std::clamp<long long>(left, 0, 200)));
        if (ready == 0 && left > 200) {
            rwServiceCancellation();
            continue;
        }
        if (ready == 0) {
            if (notice) throw CvException(*notice);
            if (on()) trace(function, "read timeout");
            return 0;
        }
        if (ready < 0) {
            _socket.reset();
            throw CvException("no connection to DataServer");
        }
        std::unique_ptr<char[]> payload(_socket->getmsg());
        if (!payload) {
            if (notice) throw CvException(*notice);
            throw CvException("RemoteQueryServer connection broken");
        }
        const int type = _socket->hdr.signedType();
        const unsigned length = _socket->hdr.length > 0 ? static_cast<unsigned>(_socket->hdr.length) : 0;
        RWEString text;
        if (type == MT_COMPRESSED)
            text = RWEString(ZLIB::decompressRaw(payload.get(), length, 1));
        else
            text = RWEString(payload.get(), ::strnlen(payload.get(), length));
        if (on()) trace(function, maskSecrets(text).data());
        if (type == kMarker) continue;
        if (type == kNotice) {
            notice = text;
            continue;
        }
        answer = text;
        return static_cast<int>(answer.length());
    }
}

SmartPtr<CvXMLElement> RemoteQueryExecutor::stringToXML(const RWEString& text) {
    RWEString error;
    CvXMLElement* element = CvXMLio::elementFromString(text, &error);
    if (!element) {
        if (on()) trace("RemoteQueryExecutor::stringToXML", "unable to decode XML");
        throw CvException(("RemoteQueryExecutor: " + error).data());
    }
    SmartPtr<CvXMLElement> result(element);
    if (CvXMLElement* failure = element->getNamedElement("ERROR"))
        throw CvException(failure->getAttribute("Message").data());
    return result;
}
