// The three kinds of event that meet in the gateway: CvEvent (a message of kind 19 that
// names, by its id, something changed outside the process), CvGatewayEvent (the listener
// interface of hosts) and CvPackageUpdateEvent (an updater's replacement of a package's
// object lists in one step).
#pragma once

#include "gwmessages/message.h"
#include "gwmodel/objects.h"
#include "kit/collectable.h"

class CvPackage;
class CvPackageManager;

// Element "Event" with the id in the attribute "Id"; legacy form: the bare id. Every
// access to the id holds the message's lock.
class CvEvent : public CvMessage {
    RWDECLARE_COLLECTABLE(CvEvent)

  public:
    static const RWEString MESSAGE_TAG;       // "Event"
    static const RWEString ATTRIBUTE_TAG_ID;  // "Id"
    static constexpr int MESSAGE_TYPE = 19;
    // The larger of the parameters "Trace.All" and "Trace.CvEvent".
    static int TRACEFLAG;

    CvEvent();
    // A copy of the element becomes the event's element (its name included).
    explicit CvEvent(const CvXMLElement& element);
    CvEvent(const CvEvent& other);
    ~CvEvent() override;

    CvEvent* self() override { return this; }
    const CvEvent* self() const override { return this; }
    CvEvent* clone() const override;

    void setId(const RWEString& id);
    RWEString getId() const;
    // With the lock held: the id, or the empty text (traced) without one.
    RWEString _getId() const;
    // A valid message whose element carries "Id".
    bool _isValid() const override;
    // When valid, `out` becomes the id (answer 1); else 0 and `out` is left alone.
    int asLegacyString(RWEString& out) const override;

    // XML: an event of the parsed element (null when it does not parse); plain text: an
    // event whose id is the whole text; "(..." form: null. Never throws.
    static CvEvent* buildMessage(const RWEString& text);
};

// Callbacks of a host; every default does nothing.
class CvGatewayEvent : public RWCollectable {
  public:
    ~CvGatewayEvent() override;
    virtual void gatewayLoadEvent(CvPackageManager*) {}
    virtual void gatewayDeleteEvent(CvPackageManager*) {}
    virtual void packageLoadEvent(CvPackage*) {}
    virtual void packageDeleteEvent(CvPackage*) {}
    virtual void packageUpdateEvent(CvPackage*) {}
    virtual void packageClearEvent(CvPackage*) {}
    virtual void packagePreClearEvent(CvPackage*) {}
    virtual void packagePreChangeEvent(CvPackage*) {}
    virtual void packagePostChangeEvent(CvPackage*) {}
};

// The four lists of one update, borrowed from the caller for the event's life.
class CvPackageUpdateEvent {
  public:
    CvPackageUpdateEvent(CvPackage& package, const CvObjectList& packageObjects,
                         const CvObjectList& freeListObjects, const CvObjectList& addedObjects,
                         const CvObjectList& removedObjects);
    CvPackageUpdateEvent(const CvPackageUpdateEvent&) = delete;
    CvPackageUpdateEvent& operator=(const CvPackageUpdateEvent&) = delete;
    ~CvPackageUpdateEvent();

    CvPackage& getPackage() const { return package_; }
    const CvObjectList& getPackageObjects() const { return packageObjects_; }
    const CvObjectList& getFreeListObjects() const { return freeListObjects_; }
    const CvObjectList& getAddedObjects() const { return addedObjects_; }
    const CvObjectList& getRemovedObjects() const { return removedObjects_; }
    // "<package>: Added/Changed=a, Removed=r, Freed=f, Current=c".
    RWEString traceMessage() const;

  private:
    // Not copied: a copy took and released a reference on every object of each list at
    // every upload.
    CvPackage& package_;
    const CvObjectList& packageObjects_;
    const CvObjectList& freeListObjects_;
    const CvObjectList& addedObjects_;
    const CvObjectList& removedObjects_;
};
