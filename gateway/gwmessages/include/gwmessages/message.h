// CvMessage: the base of every gateway message (log, error, heartbeat, connect, query and
// event messages) exchanged in message frames between the event server, the data server,
// their children and the event inputs.
//
// A message holds a frame header (kind, revision, checksum), one XML element with its
// content, a process-wide sequence number, an update time and an instance count. It
// renders itself as XML text or as its kind's plain legacy text, parses received text into
// an element, and lives in the kit's collections: equal when the elements are deep-equal
// and the headers equal, hashed by the element, ordered by sequence number.
//
// Each message has its own lock, which is not recursive. The operations that take it are
// isValid, getMessageHeader, getMessageType, getRevision, getChecksum, setInstances,
// updated, asXMLString and getUpdateTime; operations whose names begin with an underscore
// run with it held and never take it again.
#pragma once

#include <concepts>
#include <cstdint>

#include "domtree/xmlelement.h"
#include "kit/collectable.h"
#include "kit/sync.h"
#include "kit/time.h"
#include "kit/vstream.h"
#include "kitext/rwestring.h"
#include "sockipc/socket.h"
#include "sysutil/doublevalue.h"

// Text formats of the messages: DataContent::XML (0) and DataContent::FFE (1, recognised
// and refused by every kind), and the kind's plain legacy text.
inline constexpr DataContent::Format CvLegacyFormat = static_cast<DataContent::Format>(2);

// Class ids of the message family.
inline constexpr RWClassID CvMessageClassId = 0x4000;
inline constexpr RWClassID CvEventClassId = 0x4001;  // the gateway event of the model

class CvMessage : public RWTMonitor<RWMutexLock>, public RWCollectable {
    RWDECLARE_COLLECTABLE(CvMessage)

  public:
    static const RWEString UNKNOWN_STRING;  // "UNKNOWN"
    // Trace level of the class: the larger of "Trace.All" and "Trace.CvMessage".
    static int TRACEFLAG;

    // Tag and element name "UNKNOWN", or `tag`. The next sequence number, the current
    // time, one instance, header type -1 with revision, checksum and length 0.
    CvMessage();
    explicit CvMessage(const RWEString& tag);
    // Copies everything, the sequence number included.
    CvMessage(const CvMessage& other);
    CvMessage& operator=(const CvMessage&) = delete;
    ~CvMessage() override;

    virtual CvMessage* self() { return this; }
    virtual const CvMessage* self() const { return this; }

    // Deep-equal elements and equal headers (type, revision, checksum, length).
    virtual bool operator==(const CvMessage& other) const;
    unsigned hash() const override;
    // By sequence number; objects of other classes by the kit's address order.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

    virtual bool isValid() const;
    virtual Messagetype getMessageType() const;
    virtual int getRevision() const;
    // The low byte of the 16-bit checksum.
    virtual unsigned char getChecksum() const;
    // A new copy of the same class; the caller owns it.
    virtual CvMessage* clone() const;
    // Adds n instances and stamps the update time with now.
    virtual void updated(int n);
    // Format 0: asXMLString; CvLegacyFormat: asLegacyString; any other: 0 and a trace.
    virtual int asString(RWEString& out, DataContent::Format format) const;
    // Tag equals the element's name (letter case ignored) and the header is valid.
    virtual bool _isValid() const;
    virtual int getInstances() const;
    virtual void setInstances(int n);
    // -1 to 19 and 100 to 102 answer 1; any other value raises CvException.
    virtual int setMessageType(int type);
    // Only 0 is accepted (answer 1); any other value raises CvException.
    virtual int setRevision(char revision);
    // The 16-bit checksum becomes `checksum` (high byte 0); answers 1.
    virtual int setChecksum(unsigned char checksum);
    // The attribute exists and is not empty.
    virtual bool checkAttribute(const RWEString& name) const;
    // Empty when the attribute is missing.
    virtual RWEString getAttributeValue(const RWEString& name) const;
    virtual void setAttribute(const RWEString& name, const RWEString& value, bool replace);
    virtual RWEString writeToString() const;
    // When valid, `out` becomes the XML text and the answer is 1; otherwise 0 and `out`
    // is left alone.
    virtual int asXMLString(RWEString& out) const;
    // The base has no legacy form: 0 and a trace.
    virtual int asLegacyString(RWEString& out) const;

    // Takes the lock while it looks up the header.
    const Messagehdr& getMessageHeader() const;
    const CvXMLElement& getMessageObject() const { return messageObject; }
    CvXMLElement& getMessageObject() { return messageObject; }
    // Replaces the element, its name included; 0 when given the message's own element.
    int setMessageObject(const CvXMLElement& element);
    const RWEString& getTagName() const { return messageObject.getNodeName(); }
    const RWEString& getMessageTag() const { return messageTag; }
    std::uint64_t getMasterSequence() const { return masterSequence; }
    RWTime getUpdateTime() const;

    // 0 (XML) when the text starts with "<" after blanks, 1 with "(", else CvLegacyFormat.
    static DataContent::Format decipherFormat(const RWEString& text);
    // A new element the caller owns, or null after a trace of the parser's error.
    static CvXMLElement* extractMessageObject(const RWEString& text);
    // The process-wide counter: answers its value and increments it. 64 bits wide, so it
    // never wraps within a process's life.
    static std::uint64_t nextMasterSequence();

  private:
    std::uint64_t masterSequence;
    RWTime updateTime;
    int instances;
    CvXMLElement messageObject;
    RWEString messageTag;
    Messagehdr header;
};

// Restores one collectable written with the kit's recursive store and yields it as a
// message, or null for a stored nil or an object that is no message (destroyed then).
// Nothing of a message itself is stored: a restored message is a default one of its
// class. Bad input raises the kit's RWxmsg.
CvMessage* cvRestoreMessage(RWvistream& s);

// The stream-extraction operators of every message class: null also when the restored
// message is not of the class asked for.
template <std::derived_from<CvMessage> M>
RWvistream& operator>>(RWvistream& s, M*& message) {
    message = nullptr;
    CvMessage* restored = cvRestoreMessage(s);
    if (!restored) return s;
    message = dynamic_cast<M*>(restored->self());
    if (!message) delete restored;
    return s;
}

template <std::derived_from<CvMessage> M>
RWFile& operator>>(RWFile& f, M*& message) {
    static_cast<RWvistream&>(f) >> message;
    return f;
}
