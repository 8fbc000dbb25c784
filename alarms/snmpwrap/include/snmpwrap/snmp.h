// SNMP traps over Net-SNMP: object identifiers (Oid), variable bindings (Vb), trap PDUs
// (Pdu), the manager a trap goes to (SnmpTarget, made by CvSnmpTargetBuilder) and the
// sending session (CvSnmp). Net-SNMP's own types stay inside the library.
//
//   CvSnmp session;
//   std::unique_ptr<SnmpTarget> target(CvSnmpTargetBuilder::createTarget(address, "2", community));
//   Pdu pdu; pdu.set_notify_enterprise(Oid("1.3.6.1.4.1.32473"));
//   pdu.set_notify_id(Oid("1.3.6.1.4.1.32473.2.1.1.7.5.2"));
//   Vb vb; vb.set_oid(Oid("1.3.6.1.4.1.32473.2.1.1.7.5.1.1")); vb.set_value(2); pdu += vb;
//   if (target) session.trap(pdu, *target);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class SocketAddress;

// An object identifier read from dotted text ("1.3.6.1", a leading "." allowed). Text that
// is not at least two numbers of 32 bits each separated by single dots gives an invalid
// (empty) Oid.
class Oid {
  public:
    Oid() = default;
    explicit Oid(const char* dotted);
    explicit Oid(const RWEString& dotted) : Oid(dotted.data()) {}

    bool valid() const { return !_ids.empty(); }
    const std::vector<uint32_t>& ids() const { return _ids; }
    size_t len() const { return _ids.size(); }
    // The last sub-identifier (0 for an invalid Oid).
    uint32_t last() const { return _ids.empty() ? 0 : _ids.back(); }
    RWEString get_printable() const;

  private:
    std::vector<uint32_t> _ids;
};

// One variable binding: an OID and a typed value.
class Vb {
  public:
    enum class Syntax { Null, Integer32, Gauge32, OctetString };

    void set_oid(const Oid& oid) { _oid = oid; }
    // int and long: Integer32 (the value's low 32 bits); unsigned long: Gauge32 (its low 32
    // bits); text: OCTET STRING.
    void set_value(int value);
    void set_value(long value);
    void set_value(unsigned long value);
    void set_value(const char* text);
    void set_value(const RWEString& text);

    const Oid& get_oid() const { return _oid; }
    Syntax syntax() const { return _syntax; }
    long integer() const { return _integer; }
    unsigned long gauge() const { return _gauge; }
    const std::string& text() const { return _text; }

    // The printable forms: the OID dotted without a leading dot; the value as received
    // (set_printable_value) or made from the value set; null for a binding without value.
    const char* get_printable_oid() const;
    const char* get_printable_value() const;
    // The value's printable form as the receiver read it.
    void set_printable_value(const std::string& text);

  private:
    Oid _oid;
    mutable std::string _printableOid;
    mutable std::string _printableValue;
    bool _received = false;
    Syntax _syntax = Syntax::Null;
    long _integer = 0;
    unsigned long _gauge = 0;
    std::string _text;
};

// A trap PDU: the notify enterprise and notify id (the trap OID) and the bindings in order.
// Sent as SNMPv2c, it starts with sysUpTime.0 and snmpTrapOID.0; as SNMPv1, it carries the
// enterprise, generic trap 6 (enterprise specific) and the notify id's last
// sub-identifier as specific trap.
class Pdu {
  public:
    void set_notify_enterprise(const Oid& enterprise) { _enterprise = enterprise; }
    void set_notify_id(const Oid& id) { _notifyId = id; }
    Pdu& operator+=(const Vb& vb) {
        _vbs.push_back(vb);
        return *this;
    }

    const Oid& get_notify_enterprise() const { return _enterprise; }
    const Oid& get_notify_id() const { return _notifyId; }
    void get_notify_enterprise(Oid& enterprise) const { enterprise = _enterprise; }
    void get_notify_id(Oid& id) const { id = _notifyId; }
    const std::vector<Vb>& vbs() const { return _vbs; }
    int get_vb_count() const { return static_cast<int>(_vbs.size()); }
    // Binding i into vb; false (vb unchanged) for an index outside the bindings.
    bool get_vb(Vb& vb, int i) const;

    // Of a received PDU: its tag (164 SNMPv1 trap, 167 SNMPv2 trap, 166 inform) and its
    // error status (0 for a sent one).
    unsigned short get_type() const { return _type; }
    void set_type(unsigned short type) { _type = type; }
    int get_error_status() const { return _errorStatus; }
    void set_error_status(int status) { _errorStatus = status; }

  private:
    Oid _enterprise;
    Oid _notifyId;
    std::vector<Vb> _vbs;
    unsigned short _type = 0;
    int _errorStatus = 0;
};

// A network address in printable form ("a.b.c.d/port" for a UDP end point); empty when
// none was set.
class GenAddress {
  public:
    GenAddress() = default;
    explicit GenAddress(std::string printable) : _printable(std::move(printable)) {}
    const char* get_printable() const { return _printable.c_str(); }
    bool valid() const { return !_printable.empty(); }

  private:
    std::string _printable;
};

// A UDP end point made from a general address.
class UdpAddress {
  public:
    explicit UdpAddress(const GenAddress& address) : _address(address) {}
    const char* get_printable() const { return _address.get_printable(); }

  private:
    GenAddress _address;
};

// Where traps go, or where a received one came from: a UDP end point, the protocol
// version and the community.
class SnmpTarget {
  public:
    enum class Version { v1, v2c };

    SnmpTarget(std::string peer, Version version, std::string community)
        : _peer(std::move(peer)), _version(version), _community(std::move(community)) {}
    SnmpTarget(std::string peer, Version version, std::string community, GenAddress address)
        : _peer(std::move(peer)), _version(version), _community(std::move(community)),
          _address(std::move(address)) {}
    virtual ~SnmpTarget() = default;
    SnmpTarget(const SnmpTarget&) = default;
    SnmpTarget& operator=(const SnmpTarget&) = default;

    // The end point's address (empty for a target built for sending); true when set.
    virtual bool get_address(GenAddress& address) const {
        address = _address;
        return _address.valid();
    }

    // "udp:HOST:PORT" (an IPv6 host in brackets), as Net-SNMP names the end point.
    const std::string& peer() const { return _peer; }
    Version version() const { return _version; }
    const std::string& community() const { return _community; }

  private:
    std::string _peer;
    Version _version;
    std::string _community;
    GenAddress _address;
};

class CvSnmpTargetBuilder {
  public:
    // A new target for the address's host and UDP port (a number from 1 to 65535) with
    // version "1" (SNMPv1) or "2" (SNMPv2c), owned by the caller; null for an invalid
    // address, a host that does not resolve, another port or version text.
    static SnmpTarget* createTarget(const SocketAddress& address, const RWEString& version,
                                    const RWEString& community);
};

// A list of values a notification listener may be restricted to.
template <class T>
class SnmpCollection : public std::vector<T> {};

class CvSnmp;

// Receives the notifications (traps and informs) of the event loop: snmpNotify is called
// once per notification, on the event loop's thread, one at a time.
class CvSnmpNotifyListener : public RWCollectable {
  public:
    virtual void snmpNotify(CvSnmp& snmp, Pdu& pdu, SnmpTarget& target) = 0;
};

// A sending session: opened when constructed, closed when destroyed. The Net-SNMP session
// is made for a target when the first trap goes to it and kept for later traps to the
// same target.
class CvSnmp {
  public:
    CvSnmp();
    CvSnmp(const CvSnmp&) = delete;
    CvSnmp& operator=(const CvSnmp&) = delete;
    virtual ~CvSnmp();

    // Sends the PDU as a trap to the target: 0 when it was handed to the network, -1
    // otherwise (a PDU without a valid notify id or enterprise, a session that cannot be
    // opened, a send that fails). Nothing is retried and no answer is awaited.
    virtual int trap(const Pdu& pdu, const SnmpTarget& target);
    // Sends the PDU as an SNMPv2c INFORM and waits for the manager's acknowledgement,
    // sending it again up to `retries` times when none came within `timeoutMillis`: 0 when
    // acknowledged, -1 otherwise (also for an SNMPv1 target, which has no informs).
    virtual int inform(const Pdu& pdu, const SnmpTarget& target, int timeoutMillis, int retries);

    // Registers the listener for the notifications that the event loop receives (replacing
    // an earlier one of this object); null collections mean no filter. A non-null
    // collection passes only notifications whose trap OID, sender address (printable
    // form) or sender is among its values. The collections are copied; the listener is
    // not owned and stays registered until the object is destroyed or null is given.
    void setNotifyListener(CvSnmpNotifyListener* listener, SnmpCollection<Oid>* oids,
                           SnmpCollection<SnmpTarget>* targets, SnmpCollection<GenAddress>* addresses);

  private:
    struct Session;
    std::unique_ptr<Session> _session;
};

// The process's one receiving event loop. setEventPort chooses the UDP port;
// processAllEvents opens it on every local IPv4 address (a CvException when it cannot),
// dispatches each notification received to the registered listeners and answers each
// inform with a response; it returns when stop() is called (from any thread or a signal
// handler: stop only writes to a pipe). A stop() before the loop runs ends it at once.
class CvSnmpEventManager {
  public:
    static void setEventPort(int port);
    static int eventPort();
    static void processAllEvents();
    static void stop();
};

class CvSnmpException {
  public:
    // The text of an SNMP error status (Net-SNMP's texts).
    static const char* message(int status);
};

// Reads the bytes of one SNMPv1 or SNMPv2c datagram into a notification as the event loop
// would (trap OID, enterprise, type, error status, bindings without sysUpTime.0,
// snmpTrapOID.0 and snmpTrapEnterprise.0); false for anything that is not a well-formed
// trap, SNMPv2 trap or inform.
bool snmpDecodeNotification(const unsigned char* data, size_t size, Pdu& pdu);
