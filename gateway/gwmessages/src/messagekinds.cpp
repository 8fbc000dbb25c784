#include "gwmessages/messagekinds.h"

#include <memory>

#include "kitext/tokenizer.h"
#include "messagetrace.h"
#include "paramsets/parameternotify.h"

using gwmessages::traceError;

namespace {

// How one kind builds itself from a received text.
struct BuildRule {
    const char* function;       // the trace label, "CvMessageLog::buildMessage(..)"
    const char* xmlFailure;     // traced when no message is made from a parsed element
    const char* root;           // the only root name accepted (letter case ignored), or null
    const char* legacyFailure;  // traced when no message is made from legacy text
};

// The kind made from a parsed element: a copy of it, its name included.
template <class K>
K* fromElement(const CvXMLElement& element) {
    return new K(element);
}

template <>
CvQueryRequest* fromElement<CvQueryRequest>(const CvXMLElement& element) {
    auto message = std::make_unique<CvQueryRequest>();
    message->setMessageObject(element);
    return message.release();
}

// Never throws: null after the rule's trace at the kind's level 1. `fromLegacy` (null: the
// kind refuses legacy text) makes the kind from a legacy text.
template <class K>
K* build(const RWEString& text, const BuildRule& rule,
         K* (*fromLegacy)(const RWEString&) = nullptr) {
    const char* failure = rule.xmlFailure;
    try {
        const DataContent::Format format = CvMessage::decipherFormat(text);
        if (format == DataContent::XML) {
            std::unique_ptr<CvXMLElement> element(CvMessage::extractMessageObject(text));
            if (!element) return nullptr;
            if (!rule.root ||
                element->getNodeName().compareTo(rule.root, RWCString::ignoreCase) == 0)
                return fromElement<K>(*element);
        } else if (format == CvLegacyFormat && fromLegacy) {
            failure = rule.legacyFailure;
            return fromLegacy(text);
        } else {
            failure = "ERROR: unsupported data format encountered";
        }
    } catch (...) {
        // Out of memory or a kit error: no message, traced below.
    }
    if (K::TRACEFLAG >= 1) traceError(rule.function, failure);
    return nullptr;
}

// "service@host": the text before the first "@" is the service, the rest the host name.
// Without "@" both stay empty.
CvHeartbeat* heartbeatFromLegacy(const RWEString& text) {
    auto heartbeat = std::make_unique<CvHeartbeat>();
    const size_t at = text.first('@');
    if (at != RW_NPOS) {
        heartbeat->setService(RWEString(text.data(), at));
        if (at + 1 < text.length())
            heartbeat->setHostname(RWEString(text.data() + at + 1, text.length() - at - 1));
    }
    return heartbeat.release();
}

// "host pid port": the first three words; a missing one gives an empty attribute.
CvConnectRequest* connectRequestFromLegacy(const RWEString& text) {
    auto request = std::make_unique<CvConnectRequest>();
    RWETokenizer next(text);
    const RWEString host(next()), pid(next()), port(next());
    request->setHostname(host);
    request->setProcessId(pid);
    request->setService(port);
    return request.release();
}

}  // namespace

// The collectable registration, tag, trace level and copying that every kind has.
#define CVMESSAGE_KIND_DEFINE(Class, Id, Tag, Type)                                               \
    RWDEFINE_COLLECTABLE(Class, Id)                                                               \
    const RWEString Class::MESSAGE_TAG(Tag);                                                      \
    int Class::TRACEFLAG = 0;                                                                     \
    static IntParameterNotify traceNotify##Class(Class::TRACEFLAG, "Trace.All", "Trace." #Class); \
    Class::Class() : CvMessage(MESSAGE_TAG) {                                                     \
        setMessageType(Type);                                                                     \
    }                                                                                             \
    Class::~Class() = default;                                                                    \
    Class* Class::clone() const {                                                                 \
        return new Class(*this);                                                                  \
    }

// A kind without fields of its own, made from an element as a copy of it.
#define CVMESSAGE_PLAIN_KIND_DEFINE(Class, Id, Tag, Type)  \
    CVMESSAGE_KIND_DEFINE(Class, Id, Tag, Type)            \
    Class::Class(const Class& other) : CvMessage(other) {} \
    Class::Class(const CvXMLElement& element) : Class() {  \
        setMessageObject(element);                         \
    }

CVMESSAGE_PLAIN_KIND_DEFINE(CvMessageLog, 0x4007, "LOG", 7)
CvMessageLog* CvMessageLog::buildMessage(const RWEString& text) {
    return build<CvMessageLog>(
        text, {"CvMessageLog::buildMessage(..)", "ERROR: Failed to create xml message log object",
               nullptr, nullptr});
}

CVMESSAGE_PLAIN_KIND_DEFINE(CvMessageError, 0x4009, "ERROR", 0)
CvMessageError* CvMessageError::buildMessage(const RWEString& text) {
    return build<CvMessageError>(
        text, {"CvMessageError::buildMessage(..)",
               "ERROR: Failed to create xml message error object", nullptr, nullptr});
}

CVMESSAGE_PLAIN_KIND_DEFINE(CvQueryError, 0x4008, "ERROR", 102)
CvQueryError* CvQueryError::buildMessage(const RWEString& text) {
    return build<CvQueryError>(
        text, {"CvQueryError::buildMessage(..)",
               "ERROR: Failed to create xml query error message object", nullptr, nullptr});
}

// CvQueryRequest: no constructor from an element.
CVMESSAGE_KIND_DEFINE(CvQueryRequest, 0x4005, "QUERY", 100)
CvQueryRequest::CvQueryRequest(const CvQueryRequest& other) : CvMessage(other) {}
CvQueryRequest* CvQueryRequest::buildMessage(const RWEString& text) {
    return build<CvQueryRequest>(
        text, {"CvQueryRequest::buildMessage(..)",
               "ERROR: Failed to create xml query request message object", nullptr, nullptr});
}

// CvQueryResponse
CVMESSAGE_PLAIN_KIND_DEFINE(CvQueryResponse, 0x4006, "Response", 101)
const RWEString CvQueryResponse::COMPLETED_ATTRIBUTE_NAME("Completed");
const RWEString CvQueryResponse::COMPLETED_TIME_FORMAT("%Y/%m/%d %H:%M:%S");

CvQueryResponse* CvQueryResponse::buildMessage(const RWEString& text) {
    return build<CvQueryResponse>(
        text, {"CvQueryResponse::buildMessage(..)",
               "ERROR: Failed to create xml query response message object", nullptr, nullptr});
}

void CvQueryResponse::setCompletedTime(const RWTime& t) {
    setAttribute(COMPLETED_ATTRIBUTE_NAME,
                 t.asString(COMPLETED_TIME_FORMAT.data(), RWZone::local(), RWLocale::global()),
                 true);
}

// CvHeartbeat
CVMESSAGE_KIND_DEFINE(CvHeartbeat, 0x4002, "HEARTBEAT", 1)

CvHeartbeat::CvHeartbeat(const CvHeartbeat& other) : CvMessage(other) {
    LockGuard guard(other.monitor());
    hostname = other.hostname;
    service = other.service;
}

CvHeartbeat::CvHeartbeat(const CvXMLElement& element) : CvHeartbeat() {
    setMessageObject(element);
}

CvHeartbeat* CvHeartbeat::buildMessage(const RWEString& text) {
    return build<CvHeartbeat>(
        text,
        {"CvHeartbeat::buildMessage(..)", "ERROR: Failed to create XML heartbeat message object",
         "HEARTBEAT", "ERROR: Failed to create legacy heartbeat message object"},
        heartbeatFromLegacy);
}

RWEString CvHeartbeat::getHostname() const {
    LockGuard guard(monitor());
    return hostname;
}

RWEString CvHeartbeat::getService() const {
    LockGuard guard(monitor());
    return service;
}

void CvHeartbeat::setHostname(const RWEString& name) {
    LockGuard guard(monitor());
    hostname = name;
}

void CvHeartbeat::setService(const RWEString& name) {
    LockGuard guard(monitor());
    service = name;
}

bool CvHeartbeat::hostnameIsValid() const {
    return !hostname.isNull();
}

bool CvHeartbeat::serviceIsValid() const {
    return !service.isNull();
}

int CvHeartbeat::asLegacyString(RWEString& out) const {
    LockGuard guard(monitor());
    if (!_isValid() || !serviceIsValid() || !hostnameIsValid()) return 0;
    out += service;
    out += "@";
    out += hostname;
    return 1;
}

// CvConnectRequest
CVMESSAGE_KIND_DEFINE(CvConnectRequest, 0x4003, "CONNECT", 2)
const RWEString CvConnectRequest::ATTRIBUTE_TAG_HOSTNAME("Hostname");
const RWEString CvConnectRequest::ATTRIBUTE_TAG_PROCESSID("ProcessId");
const RWEString CvConnectRequest::ATTRIBUTE_TAG_SERVICE("Port");
const RWEString CvConnectRequest::ATTRIBUTE_TAG_FILTER_ON_ID("IdFilter");
const RWEString CvConnectRequest::ATTRIBUTE_TAG_FILTER("Filter");

CvConnectRequest::CvConnectRequest(const CvConnectRequest& other) : CvMessage(other) {}

CvConnectRequest::CvConnectRequest(const CvXMLElement& element) : CvConnectRequest() {
    setMessageObject(element);
}

CvConnectRequest* CvConnectRequest::buildMessage(const RWEString& text) {
    return build<CvConnectRequest>(
        text,
        {"CvConnectRequest::buildMessage(..)",
         "ERROR: Failed to create xml connect request message object", nullptr,
         "ERROR: Failed to create legacy connect request message object"},
        connectRequestFromLegacy);
}

void CvConnectRequest::setLockedAttribute(const RWEString& name, const RWEString& value) {
    LockGuard guard(monitor());
    setAttribute(name, value, true);
}

RWEString CvConnectRequest::getHostname() const {
    LockGuard guard(monitor());
    return _getHostname();
}
RWEString CvConnectRequest::getProcessId() const {
    LockGuard guard(monitor());
    return _getProcessId();
}
RWEString CvConnectRequest::getService() const {
    LockGuard guard(monitor());
    return _getService();
}
RWEString CvConnectRequest::getEventFilter() const {
    LockGuard guard(monitor());
    return _getEventFilter();
}
bool CvConnectRequest::getFilterOnId() const {
    LockGuard guard(monitor());
    return _getFilterOnId();
}

RWEString CvConnectRequest::_getHostname() const {
    return getAttributeValue(ATTRIBUTE_TAG_HOSTNAME);
}
RWEString CvConnectRequest::_getProcessId() const {
    return getAttributeValue(ATTRIBUTE_TAG_PROCESSID);
}
RWEString CvConnectRequest::_getService() const {
    return getAttributeValue(ATTRIBUTE_TAG_SERVICE);
}
RWEString CvConnectRequest::_getEventFilter() const {
    return getAttributeValue(ATTRIBUTE_TAG_FILTER);
}
bool CvConnectRequest::_getFilterOnId() const {
    const RWEString value = getAttributeValue(ATTRIBUTE_TAG_FILTER_ON_ID);
    return !value.isNull() && (value[0] == 'Y' || value[0] == 'y');
}

void CvConnectRequest::setHostname(const RWEString& hostname) {
    setLockedAttribute(ATTRIBUTE_TAG_HOSTNAME, hostname);
}
void CvConnectRequest::setProcessId(const RWEString& processId) {
    setLockedAttribute(ATTRIBUTE_TAG_PROCESSID, processId);
}
void CvConnectRequest::setService(const RWEString& service) {
    setLockedAttribute(ATTRIBUTE_TAG_SERVICE, service);
}
void CvConnectRequest::setEventFilter(const RWEString& filter) {
    setLockedAttribute(ATTRIBUTE_TAG_FILTER, filter);
}
void CvConnectRequest::setFilterOnId(bool filterOnId) {
    setLockedAttribute(ATTRIBUTE_TAG_FILTER_ON_ID, filterOnId ? "Y" : "N");
}

bool CvConnectRequest::_isValid() const {
    return CvMessage::_isValid() && checkAttribute(ATTRIBUTE_TAG_HOSTNAME);
}

int CvConnectRequest::asLegacyString(RWEString& out) const {
    if (!_isValid()) return 0;
    out = _getHostname() + " " + _getProcessId() + " " + _getService();
    return 1;
}

// CvConnectAccept
CVMESSAGE_KIND_DEFINE(CvConnectAccept, 0x4004, "CONNECTED", 1)
const RWEString CvConnectAccept::ATTRIBUTE_TAG_EVENTOUTPUTID("EventOutputId");

CvConnectAccept::CvConnectAccept(const CvConnectAccept& other) : CvMessage(other) {}

CvConnectAccept::CvConnectAccept(const CvXMLElement& element) : CvConnectAccept() {
    setMessageObject(element);
}

CvConnectAccept* CvConnectAccept::buildMessage(const RWEString& text) {
    return build<CvConnectAccept>(
        text, {"CvConnectAccept::buildMessage(..)",
               "ERROR: Failed to create xml connect accept message object", "CONNECTED", nullptr});
}

RWEString CvConnectAccept::getEventOutputId() const {
    LockGuard guard(monitor());
    return getAttributeValue(ATTRIBUTE_TAG_EVENTOUTPUTID);
}

void CvConnectAccept::setEventOutputId(const RWEString& id) {
    LockGuard guard(monitor());
    setAttribute(ATTRIBUTE_TAG_EVENTOUTPUTID, id, true);
}

bool CvConnectAccept::_isValid() const {
    return CvMessage::_isValid() && checkAttribute(ATTRIBUTE_TAG_EVENTOUTPUTID);
}
