#include "gwmessages/message.h"

#include <atomic>
#include <climits>
#include <iostream>
#include <memory>
#include <string_view>

#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "messagetrace.h"
#include "paramsets/parameternotify.h"
#include "tracelog/trace.h"

namespace gwmessages {

void traceError(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data(), std::cerr);
}

void traceDetail(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

}  // namespace gwmessages

using gwmessages::traceDetail;
using gwmessages::traceError;

const RWEString CvMessage::UNKNOWN_STRING("UNKNOWN");
int CvMessage::TRACEFLAG = 0;

namespace {

IntParameterNotify traceNotify(CvMessage::TRACEFLAG, "Trace.All", "Trace.CvMessage");

// Constant-initialised and trivially destroyed, so messages made or destroyed while the
// process starts or exits still count.
std::atomic<std::uint64_t> masterSequenceCounter{0};

RWEString addressText(const void* p) {
    return RWEString::format("0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
}

}  // namespace

RWDEFINE_COLLECTABLE(CvMessage, CvMessageClassId)

CvMessage::CvMessage() : CvMessage(UNKNOWN_STRING) {}

CvMessage::CvMessage(const RWEString& tag)
    : masterSequence(nextMasterSequence()),
      updateTime(RWTime::now()),
      instances(1),
      messageObject(nullptr, tag),
      messageTag(tag),
      header(static_cast<char>(MT_NONE)) {}

CvMessage::CvMessage(const CvMessage& other)
    : RWTMonitor<RWMutexLock>(other),
      RWCollectable(other),
      masterSequence(other.masterSequence),
      updateTime(0UL),
      instances(0),
      messageObject(other.messageObject),
      messageTag(other.messageTag) {
    LockGuard guard(other.monitor());
    updateTime = other.updateTime;
    instances = other.instances;
    header = other.header;
}

CvMessage::~CvMessage() = default;

std::uint64_t CvMessage::nextMasterSequence() {
    return masterSequenceCounter.fetch_add(1, std::memory_order_relaxed);
}

bool CvMessage::operator==(const CvMessage& other) const {
    return isEqual(&other);
}

unsigned CvMessage::hash() const {
    return messageObject.getHashValue();
}

int CvMessage::compareTo(const RWCollectable* other) const {
    const auto* m = dynamic_cast<const CvMessage*>(other);
    if (!m) return RWCollectable::compareTo(other);
    if (masterSequence < m->masterSequence) return -1;
    return masterSequence > m->masterSequence ? 1 : 0;
}

bool CvMessage::isEqual(const RWCollectable* other) const {
    if (other == this) return true;
    const auto* m = dynamic_cast<const CvMessage*>(other);
    if (!m) return false;
    return messageObject.deepCompare(m->messageObject) && header == m->header;
}

bool CvMessage::isValid() const {
    LockGuard guard(monitor());
    return _isValid();
}

bool CvMessage::_isValid() const {
    return messageTag.compareTo(messageObject.getNodeName(), RWCString::ignoreCase) == 0 &&
           header.isValid();
}

const Messagehdr& CvMessage::getMessageHeader() const {
    LockGuard guard(monitor());
    return header;
}

Messagetype CvMessage::getMessageType() const {
    LockGuard guard(monitor());
    return static_cast<Messagetype>(header.signedType());
}

int CvMessage::getRevision() const {
    LockGuard guard(monitor());
    return static_cast<signed char>(header.reserved[0]);
}

unsigned char CvMessage::getChecksum() const {
    LockGuard guard(monitor());
    return static_cast<unsigned char>(header.reserved[2]);
}

int CvMessage::setMessageType(int type) {
    if ((type < -1 || type > 19) && (type < 100 || type > 102))
        throw CvException(
            RWEString(type, "CvMessage::setMessageType(..),ERROR: unrecognized message type - %d"));
    header.type = static_cast<char>(type);
    return 1;
}

int CvMessage::setRevision(char revision) {
    if (revision != 0)
        throw CvException(
            RWEString(static_cast<int>(revision),
                      "CvMessage::setRevision(..),ERROR: unrecognized revision - %d"));
    header.reserved[0] = revision;
    return 1;
}

int CvMessage::setChecksum(unsigned char checksum) {
    // The 16-bit field in wire order: high byte, then low byte.
    header.reserved[1] = 0;
    header.reserved[2] = static_cast<char>(checksum);
    return 1;
}

CvMessage* CvMessage::clone() const {
    return new CvMessage(*this);
}

int CvMessage::getInstances() const {
    return instances;
}

void CvMessage::setInstances(int n) {
    LockGuard guard(monitor());
    instances = n;
}

void CvMessage::updated(int n) {
    LockGuard guard(monitor());
    // A count that reaches the int range stays at its end rather than wrapping.
    const long long sum = static_cast<long long>(instances) + n;
    instances = sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : static_cast<int>(sum);
    updateTime = RWTime::now();
    if (TRACEFLAG >= 2)
        traceDetail("CvMessage::updated(..)", "Message=" + addressText(this) + ";" +
                                                  RWEString::format("Instances=%d", instances));
}

RWTime CvMessage::getUpdateTime() const {
    LockGuard guard(monitor());
    return updateTime;
}

int CvMessage::setMessageObject(const CvXMLElement& element) {
    if (&element == &messageObject) return 0;
    messageObject = element;
    return 1;
}

RWEString CvMessage::getAttributeValue(const RWEString& name) const {
    return messageObject.getAttribute(name);
}

bool CvMessage::checkAttribute(const RWEString& name) const {
    const CvXMLAttr* attr = messageObject.getAttributeNode(name);
    if (!attr) {
        if (TRACEFLAG >= 1)
            traceError("CvMessage::checkAttribute(..)", "Attribute not found - " + name);
        return false;
    }
    if (attr->value().isNull()) {
        const RWEString text = "ERROR: Invalid value for Attribute - " + name;
        if (TRACEFLAG >= 1) traceError("CvMessage::checkAttribute(..)", text);
        if (TRACEFLAG >= 2)
            traceDetail("CvMessage::checkAttribute(..)",
                        text + ";This Message - " + addressText(this));
        return false;
    }
    return true;
}

void CvMessage::setAttribute(const RWEString& name, const RWEString& value, bool replace) {
    messageObject.setAttribute(name, value, replace ? 1 : 0);
}

RWEString CvMessage::writeToString() const {
    return CvXMLio::writeToString(&messageObject);
}

int CvMessage::asString(RWEString& out, DataContent::Format format) const {
    if (format == DataContent::XML) return asXMLString(out);
    if (format == CvLegacyFormat) return asLegacyString(out);
    if (TRACEFLAG >= 1)
        traceError("CvMessage::asString(..)", "ERROR: unsupported data output format");
    return 0;
}

int CvMessage::asXMLString(RWEString& out) const {
    LockGuard guard(monitor());
    if (!_isValid()) return 0;
    out = writeToString();
    return 1;
}

int CvMessage::asLegacyString(RWEString&) const {
    if (TRACEFLAG >= 1)
        traceError("CvMessage::asLegacyString(..)",
                   "ERROR: This object does not support legacy format");
    return 0;
}

DataContent::Format CvMessage::decipherFormat(const RWEString& text) {
    const size_t first =
        std::string_view(text.data(), text.length()).find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) return CvLegacyFormat;
    if (text[first] == '<') return DataContent::XML;
    if (text[first] == '(') return DataContent::FFE;
    return CvLegacyFormat;
}

CvXMLElement* CvMessage::extractMessageObject(const RWEString& text) {
    RWEString error;
    CvXMLElement* element = CvXMLio::elementFromString(text, &error);
    if (!element && TRACEFLAG >= 1)
        traceError("CvMessage::extractMessageObject(..)", "XML parse error: " + error);
    return element;
}

CvMessage* cvRestoreMessage(RWvistream& s) {
    RWCollectable* restored = nullptr;
    s >> restored;
    if (!restored) return nullptr;
    if (auto* message = dynamic_cast<CvMessage*>(restored)) return message->self();
    delete restored;
    return nullptr;
}
