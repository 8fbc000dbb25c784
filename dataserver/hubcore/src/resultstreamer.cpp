#include "hubcore/resultstreamer.h"

#include <string>

#include "domtree/exceptionerror.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubcore/dscontext.h"
#include "hubcore/serverstream.h"
#include "hubtrace.h"
#include "kit/time.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "sockipc/socket.h"
#include "sysutil/xdrutil.h"

namespace {

// "Trace.All", "Trace.QueryExecutor", "Trace.DataServer".
hubcore::TraceLevel& executorTrace() {
    static hubcore::TraceLevel level("Trace.QueryExecutor", "Trace.DataServer");
    return level;
}

constexpr Messagetype kNotice = static_cast<Messagetype>(0);
constexpr Messagetype kMarker = static_cast<Messagetype>(8);
const char* const kFailedEntry = "<ERROR>Query execution failed. </ERROR>";

RWEString now() {
    return RWEString(RWTime::now().asString("%Y/%m/%d %H:%M:%S"));
}

RWEString responseHeader() {
    return "<RESPONSE Completed=\"" + now() + "\">";
}

void traceSent(const char* where, const RWEString& text) {
    if (executorTrace().level() >= 2)
        hubcore::trace(where, ("\n============ DATA SENT: ================\n" + text +
                               "\n========================================")
                                  .str());
}

// The XML error answer: RESPONSE Status="Error" holding the exception's ERROR element.
RWEString errorAnswer(CvException& error) {
    CvXMLElement response(nullptr, "RESPONSE");
    response.setAttribute("Status", "Error", 1);
    response.appendChild(ExceptionError::generateExceptionXML(error));
    return CvXMLio::writeToString(&response);
}

}  // namespace

QueryResultStreamer::~QueryResultStreamer() = default;
void QueryResultStreamer::returnData(CacheData&, int) {}
void QueryResultStreamer::returnData(RWTValOrderedVector<CacheData>&, int) {}
void QueryResultStreamer::sendError(DataServerContext&, CvException&) {}

QueryResultSocketStreamer::QueryResultSocketStreamer(MTServerSocketStream* socket,
                                                     DataContent::Format format)
    : _socket(socket), _format(format) {}

void QueryResultSocketStreamer::returnData(CacheData& result, int packageMarkers) {
    RWTValOrderedVector<CacheData> one;
    one.insert(result);
    returnData(one, packageMarkers);
}

void QueryResultSocketStreamer::returnData(RWTValOrderedVector<CacheData>& results,
                                           int packageMarkers) {
    static const char* const where = "QueryResultSocketStreamer::returnData(.)";
    if (executorTrace().level() >= 2) hubcore::trace(where, "");
    const bool several = results.entries() >= 2;
    const RWEString header = several ? responseHeader() : RWEString();
    const RWEString footer = several ? RWEString("</RESPONSE>") : RWEString();
    uint64_t length = header.length() + footer.length();
    bool failed = false, compressed = false;
    for (size_t i = 0; i < results.entries(); ++i) {
        CacheData& r = results[i];
        if (!r.isValid()) {
            failed = true;
            continue;
        }
        r.returnWhenComplete();
        length += r.size();
        if (r.status() == CacheData::Error) failed = true;
        if (r.isCompressed()) compressed = true;
    }
    if (!_socket) return;
    RWMutexLock::LockGuard hold(_socket->streamLock());
    if (!_socket->ok()) {
        if (executorTrace().level() >= 1) hubcore::trace(where, "connection dropped by client");
        return;
    }
    if (failed) {
        if (executorTrace().level() >= 1) hubcore::trace(where, "data in error");
        // An XML client gets an error answer instead of the partial text; the older form
        // keeps the notice before the answer.
        if (_format != DataContent::FFE) {
            CvException e("query execution failed.");
            sendErrorUnlocked(DataContent::XML, e);
            return;
        }
        _socket->putmsg("ERROR: query execution failed.", kNotice);
    }
    if (packageMarkers) _socket->putmsg("PACKAGE START", kMarker);
    bool sent;
    if (compressed) {
        sent = streamCompressedData(results, header, footer);
    } else if (length > static_cast<uint64_t>(SocketSettings::maxPayload())) {
        // The frame's length field cannot announce it, and no reader would take it.
        CvException e(RWEString("Result too large to send: " + std::to_string(length) + " bytes"));
        sendErrorUnlocked(_format, e);
        sent = false;
    } else {
        sent = streamData(results, static_cast<int>(length), header, footer);
    }
    if (sent && packageMarkers) _socket->putmsg("PACKAGE END", kMarker);
    if (executorTrace().level() >= 1) hubcore::trace(where, ("complete: " + now()).str());
}

bool QueryResultSocketStreamer::streamData(RWTValOrderedVector<CacheData>& results, int length,
                                           const RWEString& header, const RWEString& footer) {
    static const char* const where = "QueryResultSocketStreamer::streamData()";
    if (!_socket->ok()) {
        if (executorTrace().level() >= 1) hubcore::trace(where, "connection dropped by client");
        return false;
    }
    if (executorTrace().level() >= 1)
        hubcore::trace(where, "sending data, size = " + std::to_string(length));
    char frame[8] = {static_cast<char>(MT_TEXT), 0, 0, 0, 0, 0, 0, 0};
    XDRUtil::inttoxdr(&length, frame + 4);
    if (_socket->write(frame, 8) == -1) return false;
    if (!header.isNull() && _socket->write(header.data(), static_cast<int>(header.length())) == -1)
        return false;
    for (size_t i = 0; i < results.entries() && _socket->ok(); ++i)
        if (results[i].isValid()) results[i].writeToStream(*_socket);
    if (!_socket->ok()) return false;
    if (!footer.isNull() && _socket->write(footer.data(), static_cast<int>(footer.length())) == -1)
        return false;
    if (executorTrace().level() >= 2) {
        RWEString text = header;
        for (size_t i = 0; i < results.entries(); ++i) {
            RWEString piece;
            if (results[i].isValid()) results[i].writeToString(piece);
            text += piece;
        }
        traceSent(where, text + footer);
    }
    return true;
}

bool QueryResultSocketStreamer::streamCompressedData(RWTValOrderedVector<CacheData>& results,
                                                     const RWEString& header,
                                                     const RWEString& footer) {
    static const char* const where = "QueryResultSocketStreamer::streamCompressedData()";
    if (!_socket->ok()) {
        if (executorTrace().level() >= 1) hubcore::trace(where, "connection dropped by client");
        return false;
    }
    RWEString payload = header;
    for (size_t i = 0; i < results.entries(); ++i) {
        RWEString piece;
        if (results[i].isValid()) results[i].writeToString(piece);
        payload += piece;
    }
    payload += footer;
    if (payload.length() > static_cast<size_t>(SocketSettings::maxPayload())) {
        CvException e(
            RWEString("Result too large to send: " + std::to_string(payload.length()) + " bytes"));
        sendErrorUnlocked(_format, e);
        return false;
    }
    if (executorTrace().level() >= 1)
        hubcore::trace(where, "sending data, size = " + std::to_string(payload.length()));
    Messagehdr head(static_cast<char>(MT_TEXT));
    const int ok = _socket->putmsg(&head, payload.data(), static_cast<int>(payload.length()));
    traceSent(where, payload);
    return ok >= 0 && _socket->ok();
}

void QueryResultSocketStreamer::sendErrorUnlocked(DataContent::Format format, CvException& error) {
    if (format != DataContent::FFE) {
        const RWEString answer = errorAnswer(error);
        _socket->putmsg(answer.data(), MT_TEXT);
    } else {
        _socket->putmsg((RWEString("ERROR: execution failed: ") + error.why()).data(), kNotice);
    }
}

std::string errorFrame(DataContent::Format format, CvException& error) {
    const bool xml = format != DataContent::FFE;
    const RWEString text = xml ? errorAnswer(error) : RWEString("ERROR: execution failed: ") + error.why();
    const int length = static_cast<int>(text.length());
    std::string frame(8, '\0');
    frame[0] = static_cast<char>(xml ? MT_TEXT : kNotice);
    XDRUtil::inttoxdr(&length, frame.data() + 4);
    frame.append(text.data(), text.length());
    return frame;
}

void QueryResultSocketStreamer::sendError(DataServerContext& context, CvException& error) {
    if (executorTrace().level() >= 1)
        hubcore::trace("QueryResultSocketStreamer::sendError(.)",
                       "Exception: " + kitext::loggedText(error.asString()).str());
    if (!_socket) return;
    RWMutexLock::LockGuard hold(_socket->streamLock());
    sendErrorUnlocked(context.format(), error);
}

QueryResultListSocketStreamer::QueryResultListSocketStreamer(MTServerSocketStream* socket)
    : _socket(socket) {}

void QueryResultListSocketStreamer::append(const RWEString& text) {
    if (!_socket) {
        _buffer += text;
        return;
    }
    RWMutexLock::LockGuard hold(_socket->streamLock());
    _buffer += text;
}

void QueryResultListSocketStreamer::returnData(CacheData& result, int) {
    static const char* const where = "QueryResultListSocketStreamer::returnData(&)";
    if (executorTrace().level() >= 2) hubcore::trace(where, "");
    if (!result.isValid()) {
        if (executorTrace().level() >= 1) hubcore::trace(where, "invalid data");
        append(kFailedEntry);
        return;
    }
    result.returnWhenComplete();
    if (result.status() == CacheData::Error) {
        if (executorTrace().level() >= 1) hubcore::trace(where, "data in error");
        append(kFailedEntry);
        return;
    }
    RWEString text;
    result.writeToString(text);
    append(text);
}

void QueryResultListSocketStreamer::returnData(RWTValOrderedVector<CacheData>& results, int) {
    static const char* const where = "QueryResultListSocketStreamer::returnData(&)";
    RWEString joined;
    for (size_t i = 0; i < results.entries(); ++i) {
        CacheData& r = results[i];
        if (r.isValid()) r.returnWhenComplete();
        if (!r.isValid() || r.status() == CacheData::Error) {
            if (executorTrace().level() >= 1)
                hubcore::trace(where, r.isValid() ? "data in error" : "invalid data");
            joined += kFailedEntry;
            break;
        }
        RWEString text;
        r.writeToString(text);
        joined += text;
    }
    if (results.entries() >= 2) joined = responseHeader() + joined + "</RESPONSE>";
    append(joined);
}

void QueryResultListSocketStreamer::sendError(DataServerContext&, CvException& error) {
    if (executorTrace().level() >= 1)
        hubcore::trace("QueryResultListSocketStreamer::sendError(.)",
                       "Exception: " + kitext::loggedText(error.asString()).str());
    append(errorAnswer(error));
}

void QueryResultListSocketStreamer::setDone() {
    if (_done) return;
    _buffer += "</RESULTLIST>";
    _done = 1;
}

void QueryResultListSocketStreamer::send() {
    static const char* const where = "QueryResultListSocketStreamer::send()";
    if (executorTrace().level() >= 1) hubcore::trace(where, "Transmitting...");
    setDone();
    if (!_socket) return;
    RWMutexLock::LockGuard hold(_socket->streamLock());
    if (!_socket->ok()) {
        if (executorTrace().level() >= 1) hubcore::trace(where, "Connection dropped by client");
        return;
    }
    traceSent(where, _buffer);
    if (_buffer.length() > static_cast<size_t>(SocketSettings::maxPayload())) {
        CvException e(
            RWEString("Result too large to send: " + std::to_string(_buffer.length()) + " bytes"));
        const RWEString answer = errorAnswer(e);
        _socket->putmsg(answer.data(), MT_TEXT);
    } else {
        Messagehdr head(static_cast<char>(MT_TEXT));
        _socket->putmsg(&head, _buffer.data(), static_cast<int>(_buffer.length()));
    }
    if (executorTrace().level() >= 1) hubcore::trace(where, ("Complete: " + now()).str());
}
