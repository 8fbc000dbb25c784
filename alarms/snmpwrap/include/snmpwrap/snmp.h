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

  private:
    Oid _oid;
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
    const std::vector<Vb>& vbs() const { return _vbs; }
    int get_vb_count() const { return static_cast<int>(_vbs.size()); }

  private:
    Oid _enterprise;
    Oid _notifyId;
    std::vector<Vb> _vbs;
};

// Where traps go: a resolved UDP end point, the protocol version and the community.
class SnmpTarget {
  public:
    enum class Version { v1, v2c };

    SnmpTarget(std::string peer, Version version, std::string community)
        : _peer(std::move(peer)), _version(version), _community(std::move(community)) {}

    // "udp:HOST:PORT" (an IPv6 host in brackets), as Net-SNMP names the end point.
    const std::string& peer() const { return _peer; }
    Version version() const { return _version; }
    const std::string& community() const { return _community; }

  private:
    std::string _peer;
    Version _version;
    std::string _community;
};

class CvSnmpTargetBuilder {
  public:
    // A new target for the address's host and UDP port (a number from 1 to 65535) with
    // version "1" (SNMPv1) or "2" (SNMPv2c), owned by the caller; null for an invalid
    // address, a host that does not resolve, another port or version text.
    static SnmpTarget* createTarget(const SocketAddress& address, const RWEString& version,
                                    const RWEString& community);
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

  private:
    struct Session;
    std::unique_ptr<Session> _session;
};
