#include "gwmodel/events.h"

#include <iostream>
#include <memory>

#include "gwmodel/package.h"
#include "paramsets/parameternotify.h"
#include "tracelog/trace.h"

RWDEFINE_COLLECTABLE(CvEvent, CvEventClassId)

const RWEString CvEvent::MESSAGE_TAG("Event");
const RWEString CvEvent::ATTRIBUTE_TAG_ID("Id");
int CvEvent::TRACEFLAG = 0;

namespace {

IntParameterNotify eventTraceNotify(CvEvent::TRACEFLAG, "Trace.All", "Trace.CvEvent");

void traceError(const char* function, const RWEString& message) {
    if (CvEvent::TRACEFLAG != 0) CvTraceStatic::output(function, message.data(), std::cerr);
}

}  // namespace

CvEvent::CvEvent() : CvMessage(MESSAGE_TAG) {
    setMessageType(MESSAGE_TYPE);
}

CvEvent::CvEvent(const CvXMLElement& element) : CvEvent() {
    setMessageObject(element);
}

CvEvent::CvEvent(const CvEvent& other) : CvMessage(other) {}

CvEvent::~CvEvent() = default;

CvEvent* CvEvent::clone() const {
    return new CvEvent(*this);
}

void CvEvent::setId(const RWEString& id) {
    RWMutexLock::LockGuard guard(monitor());
    setAttribute(ATTRIBUTE_TAG_ID, id, true);
}

RWEString CvEvent::getId() const {
    RWMutexLock::LockGuard guard(monitor());
    return _getId();
}

RWEString CvEvent::_getId() const {
    if (!getMessageObject().getAttributeNode(ATTRIBUTE_TAG_ID)) {
        traceError("CvEvent::_getId(..)",
                   "ERROR: Attribute - " + ATTRIBUTE_TAG_ID +
                       " : was not found in the event message object");
        return RWEString();
    }
    return getMessageObject().getAttribute(ATTRIBUTE_TAG_ID);
}

bool CvEvent::_isValid() const {
    return CvMessage::_isValid() && getMessageObject().getAttributeNode(ATTRIBUTE_TAG_ID);
}

int CvEvent::asLegacyString(RWEString& out) const {
    RWMutexLock::LockGuard guard(monitor());
    if (!_isValid()) return 0;
    out = getMessageObject().getAttribute(ATTRIBUTE_TAG_ID);
    return 1;
}

CvEvent* CvEvent::buildMessage(const RWEString& text) {
    const char* const function = "CvEvent::buildMessage(..)";
    const DataContent::Format format = CvMessage::decipherFormat(text);
    if (format == DataContent::XML) {
        std::unique_ptr<CvXMLElement> element(CvMessage::extractMessageObject(text));
        if (!element) return nullptr;
        try {
            return new CvEvent(*element);
        } catch (...) {
            traceError(function, "ERROR: Failed to create xml event message object");
            return nullptr;
        }
    }
    if (format == CvLegacyFormat) {
        try {
            auto event = std::make_unique<CvEvent>();
            event->setId(text);
            return event.release();
        } catch (...) {
            traceError(function, "ERROR: Failed to create legacy event message object");
            return nullptr;
        }
    }
    traceError(function, "ERROR: unsupported data format encountered");
    return nullptr;
}

CvGatewayEvent::~CvGatewayEvent() = default;

CvPackageUpdateEvent::CvPackageUpdateEvent(CvPackage& package, const CvObjectList& packageObjects,
                                           const CvObjectList& freeListObjects,
                                           const CvObjectList& addedObjects,
                                           const CvObjectList& removedObjects)
    : package_(package), packageObjects_(packageObjects), freeListObjects_(freeListObjects),
      addedObjects_(addedObjects), removedObjects_(removedObjects) {}

CvPackageUpdateEvent::~CvPackageUpdateEvent() = default;

RWEString CvPackageUpdateEvent::traceMessage() const {
    return package_.collectionName() +
           RWEString::format(": Added/Changed=%d, Removed=%d, Freed=%d, Current=%d",
                             addedObjects_.entries(), removedObjects_.entries(),
                             freeListObjects_.entries(), packageObjects_.entries());
}
