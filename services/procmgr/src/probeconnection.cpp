#include "procmgr/probeconnection.h"

#include <fcntl.h>

#include "domtree/secretmask.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dspassword.h"
#include "kitext/exception.h"
#include "kitext/zlib.h"
#include "sockipc/socketstream.h"
#include "sysutil/loguser.h"
#include "sysutil/processinfo.h"
#include "sysutil/socketaddress.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment dataTrace("DS_DATATRACE");
CvEnvironment queryTrace("DS_QUERYTRACE");

const char separator[] = "\n==========================================\n";

}  // namespace

CvDSRefusal::CvDSRefusal(const RWEString& message)
    : CvException("DataServer error message : " + message), _refusal(message) {}

CvDSConnection::CvDSConnection(RWEString address, int pollMillis, LogUser& log)
    : _address(std::move(address)), _pollMillis(pollMillis), _log(log) {
    connectToDataServer();
}

CvDSConnection::~CvDSConnection() = default;

void CvDSConnection::trace(const char* function, const RWEString& text) {
    if (dataTrace.isSet() || queryTrace.isSet())
        CvTraceStatic::output(function, maskSecrets(text).data(), _log.errorStream());
}

int CvDSConnection::ok() const {
    return _stream && _stream->ok() ? 1 : 0;
}

void CvDSConnection::clearConnection() {
    _stream.reset();
}

void CvDSConnection::connectToDataServer() {
    if (ok()) return;
    _stream.reset();
    trace("CvDSConnection::connectToDataServer()", _address);
    const SocketAddress where(_address.data());
    _stream = std::make_unique<ClientSocketStream>(where.service().data(), where.host().data(),
                                                   nullptr, 1);
    if (!_stream->ok()) {
        _stream.reset();
        throw CvException("Cannot connect to DataServer: " + _address);
    }
    closeOnExec(_stream->fd());
}

void CvDSConnection::closeOnExec(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFD, 0);
    if (flags < 0) throw CvException("CvDSConnection::closeOnExec(fd): error getting flags");
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1)
        throw CvException("CvDSConnection::closeOnExec(fd): error setting flags");
}

void CvDSConnection::transmit(const RWEString& request) {
    ++_sendCount;
    if (!ok()) throw CvException("no connection to DataServer: " + _address);
    trace("CvDSConnection::sendQuery()", separator + request + separator);
    const Messagehdr header(static_cast<char>(MT_TEXT));
    _stream->putmsg(&header, request.data(), static_cast<int>(request.length()));
}

void CvDSConnection::sendQuery(const RWEString& request) {
    transmit(request);
}

RWEString CvDSConnection::username() const {
    return _loginName.isNull() ? CvUsername::getEffectiveUsername() : _loginName;
}

void CvDSConnection::login() {
    if (!ok()) throw CvException("no connection to DataServer: " + _address);
    RWEString password;
    const bool withPassword = dataServerPassword(password);
    const RWEString head =
        "<QUERY Type=\"USER\"><LOGIN Name=\"" + CvXMLio::makeXMLString(username());
    const RWEString tail = "\"/></QUERY>";
    const RWEString request =
        head + (withPassword ? "\" Password=\"" + CvXMLio::makeXMLString(password) : RWEString()) +
        tail;
    // The trace masks the password.
    trace("CvDSConnection::login()", request);
    transmit(request);
}

CvXMLElement* CvDSConnection::waitForXML() {
    if (!ok()) {
        _stream.reset();
        throw CvException("no connection to DataServer: " + _address);
    }
    const int ready =
        _stream->select(static_cast<unsigned long>(_pollMillis < 0 ? 0 : _pollMillis));
    if (ready < 0)
        throw CvException("Waiting for response (#" + RWEString(_sendCount) +
                          "). Connection broke to DataServer: " + _address);
    if (ready == 0) return nullptr;
    // Only what has arrived is read; the rest of a partial frame is awaited by later polls.
    if (!_stream->gather()) return nullptr;
    const std::unique_ptr<char[]> payload(_stream->getmsg());
    if (!payload) throw CvException("No response from DataServer.");
    const unsigned length = static_cast<unsigned>(_stream->hdr.length);
    const RWEString text = _stream->hdr.signedType() == MT_COMPRESSED
                               ? RWEString(ZLIB::decompressRaw(payload.get(), length, 0))
                               : RWEString(payload.get(), length);
    RWEString error;
    std::unique_ptr<CvXMLElement> element(CvXMLio::elementFromString(text, &error));
    if (!element) throw CvException("DataServer response error: " + error);
    const CvXMLElement* failure =
        element->getNodeName() == "ERROR" ? element.get() : element->getNamedElement("ERROR");
    if (failure) throw CvDSRefusal(failure->getAttribute("Message"));
    return element.release();
}

int CvDSConnection::tryLoginResponse() {
    const std::unique_ptr<CvXMLElement> answer(waitForXML());
    if (!answer) return 0;
    if (answer->getNodeName() != "RESPONSE")
        throw CvException(
            "CvDSConnection::CvDSConnection(). Expected RESPONSE as main element in xml from "
            "DataServer.");
    const CvXMLElement* done = answer->getNamedElement("DONE");
    if (!done)
        throw CvException(
            "CvDSConnection::CvDSConnection(). Expected DONE element in response from "
            "DataServer.");
    _sessionId = done->getAttribute("SessionId");
    return 1;
}

bool CvDSConnection::operator==(const CvDSConnection& other) const {
    return _address == other._address && _loginName == other._loginName;
}
