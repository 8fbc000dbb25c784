// The eight kinds of gateway message other than the gateway event. Each fixes its kind
// (the header type), its root element name MESSAGE_TAG and its class id, and builds itself
// from a received text with a static buildMessage that never throws: it answers a new
// message the caller owns, or null after a trace at its class's level 1.
//
//   class             kind  tag          id      builder accepts
//   CvMessageError       0  "ERROR"      0x4009  XML
//   CvHeartbeat          1  "HEARTBEAT"  0x4002  XML (root "HEARTBEAT"), legacy
//   CvConnectAccept      1  "CONNECTED"  0x4004  XML (root "CONNECTED")
//   CvConnectRequest     2  "CONNECT"    0x4003  XML, legacy
//   CvMessageLog         7  "LOG"        0x4007  XML
//   CvQueryRequest     100  "QUERY"      0x4005  XML
//   CvQueryResponse    101  "Response"   0x4006  XML
//   CvQueryError       102  "ERROR"      0x4008  XML
//
// Root names are compared without regard to letter case. The other kinds build a message
// from an element of any name; it is then invalid and cannot be sent.
#pragma once

#include "gwmessages/message.h"

// What every kind has: the collectable operations, MESSAGE_TAG, its trace level (the
// larger of "Trace.All" and "Trace.<class name>"), copying and the builder.
#define CVMESSAGE_KIND(Class)            \
    RWDECLARE_COLLECTABLE(Class)         \
  public:                                \
    static const RWEString MESSAGE_TAG;  \
    static int TRACEFLAG;                \
    Class();                             \
    Class(const Class& other);           \
    ~Class() override;                   \
    Class* self() override {             \
        return this;                     \
    }                                    \
    const Class* self() const override { \
        return this;                     \
    }                                    \
    Class* clone() const override;       \
    static Class* buildMessage(const RWEString& text);

class CvMessageLog : public CvMessage {
    CVMESSAGE_KIND(CvMessageLog)
    explicit CvMessageLog(const CvXMLElement& element);
};

class CvMessageError : public CvMessage {
    CVMESSAGE_KIND(CvMessageError)
    explicit CvMessageError(const CvXMLElement& element);
};

// Its service and host name are fields of the object, not of the element: XML leaves them
// empty and the XML rendering carries only the element. Legacy form "service@host".
class CvHeartbeat : public CvMessage {
    CVMESSAGE_KIND(CvHeartbeat)
    explicit CvHeartbeat(const CvXMLElement& element);

    RWEString getHostname() const;
    RWEString getService() const;
    void setHostname(const RWEString& hostname);
    void setService(const RWEString& service);
    bool hostnameIsValid() const;
    bool serviceIsValid() const;
    // Appends "service@host" when valid with both fields set (answer 1); else 0.
    int asLegacyString(RWEString& out) const override;

  private:
    RWEString hostname;
    RWEString service;
};

// Attributes "Hostname", "ProcessId", "Port", "IdFilter" ("Y" or "N") and "Filter".
// Legacy form "host pid port".
class CvConnectRequest : public CvMessage {
    CVMESSAGE_KIND(CvConnectRequest)
    explicit CvConnectRequest(const CvXMLElement& element);

    static const RWEString ATTRIBUTE_TAG_HOSTNAME;
    static const RWEString ATTRIBUTE_TAG_PROCESSID;
    static const RWEString ATTRIBUTE_TAG_SERVICE;
    static const RWEString ATTRIBUTE_TAG_FILTER_ON_ID;
    static const RWEString ATTRIBUTE_TAG_FILTER;

    RWEString getHostname() const;
    RWEString getProcessId() const;
    RWEString getService() const;
    // "IdFilter" begins with "Y" or "y".
    bool getFilterOnId() const;
    RWEString getEventFilter() const;
    void setHostname(const RWEString& hostname);
    void setProcessId(const RWEString& processId);
    void setService(const RWEString& service);
    void setFilterOnId(bool filterOnId);
    void setEventFilter(const RWEString& filter);

    RWEString _getHostname() const;
    RWEString _getProcessId() const;
    RWEString _getService() const;
    bool _getFilterOnId() const;
    RWEString _getEventFilter() const;

    // Also needs a host name.
    bool _isValid() const override;
    // `out` becomes "host pid port" when valid (answer 1); else 0. Takes no lock.
    int asLegacyString(RWEString& out) const override;

  private:
    void setLockedAttribute(const RWEString& name, const RWEString& value);
};

class CvConnectAccept : public CvMessage {
    CVMESSAGE_KIND(CvConnectAccept)
    explicit CvConnectAccept(const CvXMLElement& element);

    static const RWEString ATTRIBUTE_TAG_EVENTOUTPUTID;  // "EventOutputId"

    RWEString getEventOutputId() const;
    void setEventOutputId(const RWEString& id);
    // Also needs an event output id.
    bool _isValid() const override;
};

class CvQueryRequest : public CvMessage {
    CVMESSAGE_KIND(CvQueryRequest)
};

class CvQueryResponse : public CvMessage {
    CVMESSAGE_KIND(CvQueryResponse)
    explicit CvQueryResponse(const CvXMLElement& element);

    static const RWEString COMPLETED_ATTRIBUTE_NAME;  // "Completed"
    static const RWEString COMPLETED_TIME_FORMAT;     // "%Y/%m/%d %H:%M:%S"

    // "Completed" becomes `t` in the local zone and the global locale, replacing an
    // earlier value. Takes no lock.
    virtual void setCompletedTime(const RWTime& t);
};

class CvQueryError : public CvMessage {
    CVMESSAGE_KIND(CvQueryError)
    explicit CvQueryError(const CvXMLElement& element);
};

#undef CVMESSAGE_KIND
