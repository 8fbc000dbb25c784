#include "snmpwrap/snmp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "library.h"
#include "sysutil/socketaddress.h"

// The library is set up once per process: its transports, and no configuration files,
// persistent state or MIB files (the traps carry numeric OIDs), so nothing is read from or
// written to the installation's folders; values are printed numerically in the short form.
void snmpwrap_detail::initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT, NETSNMP_OID_OUTPUT_NUMERIC);
        netsnmp_session probe;
        snmp_sess_init(&probe);  // the library's own start-up, with its transports
    });
}

namespace {
using snmpwrap_detail::initLibrary;

using snmpwrap_detail::kSnmpTrapOid;
using snmpwrap_detail::kSysUpTime;

std::vector<oid> toOids(const Oid& o) {
    return std::vector<oid>(o.ids().begin(), o.ids().end());
}

bool addBinding(netsnmp_pdu* pdu, const Vb& vb) {
    const std::vector<oid> name = toOids(vb.get_oid());
    if (name.empty()) return false;
    switch (vb.syntax()) {
        case Vb::Syntax::Integer32: {
            const long value = vb.integer();
            return snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &value, sizeof value);
        }
        case Vb::Syntax::Gauge32: {
            const u_long value = vb.gauge();
            return snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_GAUGE, &value, sizeof value);
        }
        case Vb::Syntax::OctetString:
            return snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR, vb.text().data(),
                                         vb.text().size());
        case Vb::Syntax::Null:
            return snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_NULL, nullptr, 0);
    }
    return false;
}

// A Net-SNMP PDU of the target's version, or null.
netsnmp_pdu* buildPdu(const Pdu& pdu, SnmpTarget::Version version) {
    if (!pdu.get_notify_id().valid()) return nullptr;
    const u_long uptime = static_cast<u_long>(get_uptime());
    netsnmp_pdu* out = nullptr;
    if (version == SnmpTarget::Version::v1) {
        if (!pdu.get_notify_enterprise().valid()) return nullptr;
        out = snmp_pdu_create(SNMP_MSG_TRAP);
        if (!out) return nullptr;
        const std::vector<oid> enterprise = toOids(pdu.get_notify_enterprise());
        out->enterprise = static_cast<oid*>(std::malloc(enterprise.size() * sizeof(oid)));
        if (!out->enterprise) {
            snmp_free_pdu(out);
            return nullptr;
        }
        std::memcpy(out->enterprise, enterprise.data(), enterprise.size() * sizeof(oid));
        out->enterprise_length = enterprise.size();
        out->trap_type = SNMP_TRAP_ENTERPRISESPECIFIC;
        out->specific_type = static_cast<long>(pdu.get_notify_id().last());
        out->time = uptime;
        const in_addr_t self = htonl(INADDR_LOOPBACK);
        std::memcpy(out->agent_addr, &self, sizeof self);
    } else {
        out = snmp_pdu_create(SNMP_MSG_TRAP2);
        if (!out) return nullptr;
        const std::vector<oid> trapOid = toOids(pdu.get_notify_id());
        if (!snmp_pdu_add_variable(out, kSysUpTime, OID_LENGTH(kSysUpTime), ASN_TIMETICKS, &uptime,
                                   sizeof uptime) ||
            !snmp_pdu_add_variable(out, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID, trapOid.data(),
                                   trapOid.size() * sizeof(oid))) {
            snmp_free_pdu(out);
            return nullptr;
        }
    }
    for (const Vb& vb : pdu.vbs()) {
        if (!addBinding(out, vb)) {
            snmp_free_pdu(out);
            return nullptr;
        }
    }
    return out;
}

}  // namespace

// ---- Oid

Oid::Oid(const char* dotted) {
    if (!dotted) return;
    const char* p = dotted;
    if (*p == '.') ++p;
    std::vector<uint32_t> ids;
    while (*p) {
        if (*p < '0' || *p > '9') return;
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            if (value > UINT32_MAX) return;
            ++p;
        }
        ids.push_back(static_cast<uint32_t>(value));
        if (*p == '.') {
            ++p;
            if (!*p) return;  // a trailing dot
        } else if (*p) {
            return;
        }
    }
    if (ids.size() >= 2) _ids = std::move(ids);
}

Oid snmpwrap_detail::oidOf(const unsigned long* ids, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (ids[i] > UINT32_MAX) return Oid();
        if (i) text += '.';
        text += std::to_string(ids[i]);
    }
    return Oid(text.c_str());
}

RWEString Oid::get_printable() const {
    std::string text;
    for (size_t i = 0; i < _ids.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(_ids[i]);
    }
    return RWEString(text.c_str());
}

// ---- Vb

void Vb::set_value(int value) {
    set_value(static_cast<long>(value));
}

void Vb::set_value(long value) {
    _syntax = Syntax::Integer32;
    _integer = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value) & 0xffffffffUL));
}

void Vb::set_value(unsigned long value) {
    _syntax = Syntax::Gauge32;
    _gauge = value & 0xffffffffUL;
}

void Vb::set_value(const char* text) {
    _syntax = Syntax::OctetString;
    _text = text ? text : "";
}

void Vb::set_value(const RWEString& text) {
    _syntax = Syntax::OctetString;
    _text = text.str();
}

const char* Vb::get_printable_oid() const {
    _printableOid = _oid.get_printable().str();
    return _printableOid.c_str();
}

const char* Vb::get_printable_value() const {
    if (_received) return _printableValue.c_str();
    switch (_syntax) {
        case Syntax::Integer32: _printableValue = std::to_string(_integer); break;
        case Syntax::Gauge32: _printableValue = std::to_string(_gauge); break;
        case Syntax::OctetString: _printableValue = _text; break;
        case Syntax::Null: return nullptr;
    }
    return _printableValue.c_str();
}

void Vb::set_printable_value(const std::string& text) {
    _received = true;
    _printableValue = text;
}

// ---- Pdu

bool Pdu::get_vb(Vb& vb, int i) const {
    if (i < 0 || i >= get_vb_count()) return false;
    vb = _vbs[static_cast<size_t>(i)];
    return true;
}

// ---- CvSnmpTargetBuilder

SnmpTarget* CvSnmpTargetBuilder::createTarget(const SocketAddress& address, const RWEString& version,
                                              const RWEString& community) {
    if (!address.isValid()) return nullptr;
    SnmpTarget::Version v;
    if (version == "1") {
        v = SnmpTarget::Version::v1;
    } else if (version == "2") {
        v = SnmpTarget::Version::v2c;
    } else {
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host().data(), address.service().data(), &hints, &found) != 0 || !found) return nullptr;
    char host[INET6_ADDRSTRLEN] = {};
    unsigned port = 0;
    std::string peer;
    if (found->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        peer = std::string("udp:") + host + ":" + std::to_string(port);
    } else if (found->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        peer = std::string("udp6:[") + host + "]:" + std::to_string(port);
    }
    freeaddrinfo(found);
    if (peer.empty() || port == 0) return nullptr;
    return new SnmpTarget(peer, v, community.str());
}

// ---- CvSnmp

struct CvSnmp::Session {
    void* handle = nullptr;
    std::string peer;
    SnmpTarget::Version version = SnmpTarget::Version::v2c;
    std::string community;

    ~Session() { close(); }
    void close() {
        if (handle) snmp_sess_close(handle);
        handle = nullptr;
    }
    bool serves(const SnmpTarget& t) const {
        return handle && peer == t.peer() && version == t.version() && community == t.community();
    }
    bool open(const SnmpTarget& t) {
        close();
        netsnmp_session settings;
        snmp_sess_init(&settings);
        std::string name = t.peer();
        std::string secret = t.community();
        settings.peername = name.data();
        settings.version = t.version() == SnmpTarget::Version::v1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
        settings.community = reinterpret_cast<u_char*>(secret.data());
        settings.community_len = secret.size();
        handle = snmp_sess_open(&settings);  // copies what it keeps
        if (!handle) return false;
        peer = t.peer();
        version = t.version();
        community = t.community();
        return true;
    }
};

CvSnmp::CvSnmp() : _session(std::make_unique<Session>()) {
    initLibrary();
}

CvSnmp::~CvSnmp() {
    snmpwrap_detail::unregisterListener(this);
}

int CvSnmp::trap(const Pdu& pdu, const SnmpTarget& target) {
    if (!_session->serves(target) && !_session->open(target)) return -1;
    netsnmp_pdu* out = buildPdu(pdu, target.version());
    if (!out) return -1;
    if (snmp_sess_send(_session->handle, out) == 0) {
        snmp_free_pdu(out);
        return -1;
    }
    return 0;
}

int CvSnmp::inform(const Pdu& pdu, const SnmpTarget& target, int timeoutMillis, int retries) {
    if (target.version() != SnmpTarget::Version::v2c) return -1;
    if (!_session->serves(target) && !_session->open(target)) return -1;
    netsnmp_pdu* out = buildPdu(pdu, target.version());
    if (!out) return -1;
    out->command = SNMP_MSG_INFORM;
    netsnmp_session* settings = snmp_sess_session(_session->handle);
    settings->timeout = static_cast<long>(timeoutMillis > 0 ? timeoutMillis : 1) * 1000L;
    settings->retries = retries > 0 ? retries : 0;
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(_session->handle, out, &response);  // takes `out`
    const bool acknowledged =
        status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR;
    if (response) snmp_free_pdu(response);
    return acknowledged ? 0 : -1;
}
