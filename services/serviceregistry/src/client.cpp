#include "serviceregistry/client.h"

#include <chrono>
#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/zlib.h"
#include "registrytrace.h"
#include "sockipc/socketstream.h"
#include "sysutil/socketaddress.h"
#include "kit/leadingnumber.h"

// ---- CvServiceClient ----

CvServiceClient::CvServiceClient(const RWEString& address) : _address(address) {
    connect();
}

CvServiceClient::~CvServiceClient() = default;

void CvServiceClient::connect() {
    SocketAddress where(_address.data());
    // The system's programs reach the monitor on the local host.
    const RWEString host = where.host().isNull() ? RWEString("127.0.0.1") : where.host();
    _stream = std::make_unique<ClientSocketStream>(where.service().data(), host.data(), nullptr, 1);
    if (!_stream->ok()) {
        CvTraceStatic::output("CvServiceClient::connect()", "Unable to connect.");
        _stream.reset();
    }
}

bool CvServiceClient::isConnectionValid() const {
    return _stream && _stream->ok();
}

void CvServiceClient::resynchronise() {
    _stream.reset();
    _lost = true;
    if (_resynchronising) return;  // a failure while restoring: the next request tries again
    connect();
    if (!_stream) return;
    _lost = false;
    _resynchronising = true;
    try {
        reconnected();
    } catch (...) {
        _resynchronising = false;
        _stream.reset();
        _lost = true;
        throw;
    }
    _resynchronising = false;
}

CvXMLElement* CvServiceClient::doQuery(const RWEString& request) {
    // A connection lost before, or closed by the monitor (which closes connections that
    // stay silent), is made again.
    if (!_resynchronising && (_lost || (_stream && (!_stream->ok() || _stream->remoteEndClosed()))))
        resynchronise();
    if (!_stream) throw CvException("CvServiceQuery::doQuery() - no connection");
    if (!_stream->ok()) throw CvException("CvServiceQuery::doQuery() - connection not valid");
    *_stream << request.data();
    return waitForXML();
}

CvXMLElement* CvServiceClient::waitForXML() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - Clock::now())
                              .count();
        const int ready = left > 0 ? _stream->select(static_cast<unsigned long>(left)) : 0;
        if (ready == 0) {
            // The answer may still come, or never: either way this connection owes one.
            // A new connection starts in step.
            const RWCString message("Timed out waiting for response from service monitor: " +
                                    _address);
            resynchronise();
            throw CvException(message);
        }
        if (ready < 0) {
            _stream.reset();
            _lost = true;
            throw CvException(RWCString("Waiting for response. Connection broke to: " + _address));
        }
        _stream->timeout = 0;
        std::unique_ptr<char[]> payload(_stream->getmsg());
        if (!payload) return nullptr;
        RWEString text;
        if (_stream->hdr.type == MT_COMPRESSED)
            text = RWEString(
                ZLIB::decompressRaw(payload.get(), static_cast<unsigned>(_stream->hdr.length), 1)
                    .data());
        else if (_stream->hdr.type == MT_TEXT)
            text = RWEString(payload.get());
        RWEString error;
        CvXMLElement* answer = CvXMLio::elementFromString(text, &error);
        if (!answer) throw CvException(RWCString("DataServer response error: " + error));
        std::unique_ptr<CvXMLElement> owned(answer);
        int index = 0;
        if (CvXMLElement* failure = owned->getElement(index, "ERROR"))
            throw CvException(RWCString(failure->getAttribute("Message")));
        return owned.release();
    }
}

// ---- CvServiceProvider ----

RWEString CvServiceProvider::request(
    const char* tag, std::initializer_list<std::pair<const char*, RWEString>> attributes) {
    CvXMLElement e(nullptr, tag);
    for (const auto& [name, value] : attributes) e.setAttribute(name, value, 1);
    return CvXMLio::writeToString(&e);
}

CvServiceProvider::CvServiceProvider(const RWEString& address, const RWEString& name,
                                     const RWEString& identity, const RWEString& version)
    : CvServiceClient(address), _name(name), _identity(identity), _version(version) {
    std::unique_ptr<CvXMLElement> answer(CvServiceClient::doQuery(
        request("REGISTER", {{"Name", name}, {"Identity", identity}, {"Version", version}})));
}

CvServiceProvider::~CvServiceProvider() = default;

CvXMLElement* CvServiceProvider::doQuery(const RWEString& text) {
    RWMutexLock::LockGuard guard(_lock);
    return CvServiceClient::doQuery(text);
}

int CvServiceProvider::addResource() {
    RWMutexLock::LockGuard guard(_lock);
    _load = resourceUnsafe("allocate");
    return _load;
}

int CvServiceProvider::freeResource() {
    RWMutexLock::LockGuard guard(_lock);
    _load = resourceUnsafe("free");
    return _load;
}

int CvServiceProvider::resourceUnsafe(const RWEString& mode) {
    std::unique_ptr<CvXMLElement> answer(
        CvServiceClient::doQuery(request("RESOURCE", {{"Mode", mode}})));
    if (!answer) throw CvException("CvServiceProvider::resource() - no response");
    if (answer->getNodeName() != "DONE")
        throw CvException(RWCString("CvServiceProvider::resource() - xml error:" +
                                    CvXMLio::writeToString(answer.get())));
    const RWEString value = answer->getAttribute("Load");
    return value.isNull() ? 0 : rwLeadingInt(value.data());
}

int CvServiceProvider::load() {
    RWMutexLock::LockGuard guard(_lock);
    return _load;
}

void CvServiceProvider::suspend() {
    RWMutexLock::LockGuard guard(_lock);
    std::unique_ptr<CvXMLElement> answer(CvServiceClient::doQuery(request("SUSPEND", {})));
    _suspended = true;
}

void CvServiceProvider::resume() {
    RWMutexLock::LockGuard guard(_lock);
    std::unique_ptr<CvXMLElement> answer(CvServiceClient::doQuery(request("RESUME", {})));
    _suspended = false;
}

void CvServiceProvider::reconnected() {
    std::unique_ptr<CvXMLElement> answer(CvServiceClient::doQuery(
        request("REGISTER", {{"Name", _name}, {"Identity", _identity}, {"Version", _version}})));
    for (int i = 0; i < _load; ++i)
        answer.reset(CvServiceClient::doQuery(request("RESOURCE", {{"Mode", "allocate"}})));
    if (_suspended) answer.reset(CvServiceClient::doQuery(request("SUSPEND", {})));
}

bool CvServiceProvider::canBeTerminated() {
    std::unique_ptr<CvXMLElement> answer(doQuery(request("REQUEST_TERMINATE", {})));
    if (!answer) return true;
    return answer->getCharacterDataString() != "HOLD";
}

int CvServiceProvider::requestPermission(const RWEString& syncId) {
    std::unique_ptr<CvXMLElement> answer(doQuery(request("TASK", {{"SyncId", syncId}})));
    if (!answer) throw CvException("CvServiceProvider::resource() - no response");
    const RWEString text = CvXMLio::writeToString(answer.get());
    if (serviceregistry::traceLevel() != 0)
        CvTraceStatic::output("CvServiceProvider::requestPermission(..)", text.data());
    if (answer->getNodeName() != "DONE")
        throw CvException(RWCString("CvServiceProvider::resource() - xml error:" + text));
    return answer->getAttribute("Permit") == "SUCCEEDED" ? 1 : 0;
}

// ---- CvServiceUser ----

CvServiceUser::CvServiceUser(const RWEString& address, const RWEString& serviceName)
    : CvServiceClient(address), _serviceName(serviceName) {}

RWEString CvServiceUser::bestProvider() {
    CvXMLElement e(nullptr, "QUERY");
    e.setAttribute("Name", _serviceName, 1);
    std::unique_ptr<CvXMLElement> answer(doQuery(CvXMLio::writeToString(&e)));
    if (!answer || answer->getNodeName() != "SERVICE") return RWEString();
    return answer->getAttribute("Identity");
}
