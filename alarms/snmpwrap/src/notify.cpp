// The receiving side: the event loop on one UDP port, the notification listeners, the
// reading of received PDUs into the value classes.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmp_impl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kitext/exception.h"
#include "library.h"
#include "snmpwrap/snmp.h"

static_assert(std::is_same_v<oid, unsigned long>, "Net-SNMP sub-identifiers are unsigned long");

namespace {

using snmpwrap_detail::kSnmpTrapEnterprise;
using snmpwrap_detail::kSnmpTrapOid;
using snmpwrap_detail::kSysUpTime;

template <size_t N>
bool isName(const netsnmp_variable_list* v, const oid (&name)[N]) {
    return snmp_oid_compare(v->name, v->name_length, name, N) == 0;
}

// An OCTET STRING as its text when every byte is printable or white space (a single
// trailing NUL allowed), else as hex bytes "1B 41": the library's quick-print form
// without the quotes.
std::string octetString(const unsigned char* bytes, size_t length) {
    size_t n = length;
    if (n > 0 && bytes[n - 1] == 0) --n;
    bool text = true;
    for (size_t i = 0; i < n && text; ++i) text = std::isprint(bytes[i]) || std::isspace(bytes[i]);
    if (text) return std::string(reinterpret_cast<const char*>(bytes), n);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        if (i) hex += ' ';
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// The value in the library's quick-print form; OIDs without the leading dot.
std::string printable(const netsnmp_variable_list* v) {
    if (v->type == ASN_OCTET_STR) return octetString(v->val.string, v->val_len);
    u_char* buffer = nullptr;
    size_t size = 0;
    size_t used = 0;
    std::string out;
    if (sprint_realloc_value(&buffer, &size, &used, 1, v->name, v->name_length, v) && buffer) {
        out.assign(reinterpret_cast<const char*>(buffer), used);
    } else if (buffer) {
        out.assign(reinterpret_cast<const char*>(buffer), used);  // what fitted
    }
    std::free(buffer);
    if (v->type == ASN_OBJECT_ID && !out.empty() && out[0] == '.') out.erase(0, 1);
    return out;
}

// The Net-SNMP PDU as a notification; false for another kind of PDU.
bool convert(const netsnmp_pdu* in, Pdu& out) {
    if (in->command != SNMP_MSG_TRAP && in->command != SNMP_MSG_TRAP2 && in->command != SNMP_MSG_INFORM)
        return false;
    out = Pdu();
    out.set_type(static_cast<unsigned short>(in->command));
    out.set_error_status(static_cast<int>(in->errstat));
    const bool v1 = in->command == SNMP_MSG_TRAP;
    if (v1) {
        const Oid enterprise = snmpwrap_detail::oidOf(in->enterprise, in->enterprise ? in->enterprise_length : 0);
        out.set_notify_enterprise(enterprise);
        if (in->trap_type >= 0 && in->trap_type <= 5) {
            out.set_notify_id(Oid(("1.3.6.1.6.3.1.1.5." + std::to_string(in->trap_type + 1)).c_str()));
        } else if (in->trap_type == SNMP_TRAP_ENTERPRISESPECIFIC && enterprise.valid() && in->specific_type >= 0 &&
                   in->specific_type <= static_cast<long>(UINT32_MAX)) {
            out.set_notify_id(
                Oid((enterprise.get_printable().str() + ".0." + std::to_string(in->specific_type)).c_str()));
        }
    }
    for (const netsnmp_variable_list* v = in->variables; v; v = v->next_variable) {
        if (!v1) {
            if (isName(v, kSysUpTime)) continue;
            if (isName(v, kSnmpTrapOid) || isName(v, kSnmpTrapEnterprise)) {
                Oid value;
                if (v->type == ASN_OBJECT_ID && v->val.objid)
                    value = snmpwrap_detail::oidOf(v->val.objid, v->val_len / sizeof(oid));
                if (isName(v, kSnmpTrapOid)) {
                    out.set_notify_id(value);
                } else {
                    out.set_notify_enterprise(value);
                }
                continue;
            }
        }
        Vb vb;
        vb.set_oid(snmpwrap_detail::oidOf(v->name, v->name_length));
        vb.set_printable_value(printable(v));
        out += vb;
    }
    return true;
}

// The sender of a received PDU: "a.b.c.d/port" (IPv4), empty when not known.
GenAddress senderOf(const netsnmp_pdu* in, std::string* peer) {
    if (!in->transport_data || in->transport_data_length < static_cast<int>(sizeof(netsnmp_sockaddr_storage)))
        return GenAddress();
    netsnmp_sockaddr_storage from;
    std::memcpy(&from, in->transport_data, sizeof from);
    if (from.sa.sa_family != AF_INET) return GenAddress();
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin.sin_addr, host, sizeof host);
    const std::string port = std::to_string(ntohs(from.sin.sin_port));
    *peer = std::string("udp:") + host + ":" + port;
    return GenAddress(std::string(host) + "/" + port);
}

struct Registration {
    CvSnmp* snmp;
    CvSnmpNotifyListener* listener;
    std::optional<SnmpCollection<Oid>> oids;
    std::optional<SnmpCollection<SnmpTarget>> targets;
    std::optional<SnmpCollection<GenAddress>> addresses;

    bool passes(const Pdu& pdu, const SnmpTarget& target, const GenAddress& from) const {
        if (oids && std::none_of(oids->begin(), oids->end(), [&](const Oid& o) {
                return o.ids() == pdu.get_notify_id().ids();
            }))
            return false;
        if (addresses && std::none_of(addresses->begin(), addresses->end(), [&](const GenAddress& a) {
                return std::strcmp(a.get_printable(), from.get_printable()) == 0;
            }))
            return false;
        if (targets && std::none_of(targets->begin(), targets->end(), [&](const SnmpTarget& t) {
                return t.peer() == target.peer() && t.community() == target.community();
            }))
            return false;
        return true;
    }
};

struct Registry {
    std::mutex mutex;
    std::vector<Registration> listeners;
    int port = -1;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The pipe that stop() writes to: made when the library is loaded, so that stop() only
// writes (safe in a signal handler).
struct StopPipe {
    int fds[2] = {-1, -1};
    StopPipe() {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
    }
    ~StopPipe() {
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void drain() const {
        char bytes[64];
        while (fds[0] >= 0 && ::read(fds[0], bytes, sizeof bytes) > 0) {
        }
    }
};
StopPipe stopPipe;

// One running loop's state, reached from the library's callback.
struct Loop {
    void* handle = nullptr;
    // The last informs answered (sender, community, request id): a sender repeats an
    // inform whose answer it did not see in time, and a repeat is answered again but
    // not delivered twice.
    std::deque<std::tuple<std::string, std::string, long>> recentInforms;
};

constexpr size_t kRecentInforms = 256;

int received(int operation, netsnmp_session*, int, netsnmp_pdu* in, void* magic) {
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !in) return 1;
    auto* loop = static_cast<Loop*>(magic);
    Pdu pdu;
    if (!convert(in, pdu)) return 1;
    std::string peer;
    const GenAddress from = senderOf(in, &peer);
    const std::string community(reinterpret_cast<const char*>(in->community ? in->community : (u_char*)""),
                                in->community ? in->community_len : 0);
    if (in->command == SNMP_MSG_INFORM) {
        // Answered first, so that a slow listener does not make the sender repeat it.
        if (netsnmp_pdu* reply = snmp_clone_pdu(in)) {
            reply->command = SNMP_MSG_RESPONSE;
            reply->errstat = 0;
            reply->errindex = 0;
            if (!snmp_sess_send(loop->handle, reply)) snmp_free_pdu(reply);
        }
        auto key = std::make_tuple(peer, community, in->reqid);
        auto& recent = loop->recentInforms;
        if (std::find(recent.begin(), recent.end(), key) != recent.end()) return 1;
        recent.push_back(std::move(key));
        if (recent.size() > kRecentInforms) recent.pop_front();
    }
    SnmpTarget target(peer, in->version == SNMP_VERSION_1 ? SnmpTarget::Version::v1 : SnmpTarget::Version::v2c,
                      community, from);
    std::vector<Registration> listeners;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        listeners = registry().listeners;
    }
    for (const Registration& r : listeners) {
        if (!r.passes(pdu, target, from)) continue;
        Pdu copy = pdu;
        r.listener->snmpNotify(*r.snmp, copy, target);
    }
    return 1;
}

struct SessionGuard {
    void* handle;
    ~SessionGuard() {
        if (handle) snmp_sess_close(handle);
    }
};

}  // namespace

void snmpwrap_detail::unregisterListener(CvSnmp* snmp) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& l = registry().listeners;
    l.erase(std::remove_if(l.begin(), l.end(), [&](const Registration& r) { return r.snmp == snmp; }), l.end());
}

void CvSnmp::setNotifyListener(CvSnmpNotifyListener* listener, SnmpCollection<Oid>* oids,
                               SnmpCollection<SnmpTarget>* targets, SnmpCollection<GenAddress>* addresses) {
    snmpwrap_detail::unregisterListener(this);
    if (!listener) return;
    Registration r{this, listener, {}, {}, {}};
    if (oids) r.oids = *oids;
    if (targets) r.targets = *targets;
    if (addresses) r.addresses = *addresses;
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().listeners.push_back(std::move(r));
}

void CvSnmpEventManager::setEventPort(int port) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().port = port;
}

int CvSnmpEventManager::eventPort() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().port;
}

void CvSnmpEventManager::stop() {
    if (stopPipe.fds[1] < 0) return;
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe.fds[1], &byte, 1);
    errno = saved;
}

void CvSnmpEventManager::processAllEvents() {
    snmpwrap_detail::initLibrary();
    const int port = eventPort();
    if (port < 1 || port > 65535) throw CvException(("Invalid trap port " + std::to_string(port)).c_str());
    if (stopPipe.fds[0] < 0) throw CvException("Cannot make the event loop's stop pipe");
    const std::string where = "udp:" + std::to_string(port);
    netsnmp_transport* transport = netsnmp_transport_open_server("snmptrap", where.c_str());
    if (!transport) throw CvException(("Cannot receive traps on UDP port " + std::to_string(port)).c_str());

    Loop loop;
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.peername = nullptr;
    settings.version = SNMP_DEFAULT_VERSION;
    settings.community_len = SNMP_DEFAULT_COMMUNITY_LEN;
    settings.retries = SNMP_DEFAULT_RETRIES;
    settings.timeout = SNMP_DEFAULT_TIMEOUT;
    settings.callback = received;
    settings.callback_magic = &loop;
    settings.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
    loop.handle = snmp_sess_add(&settings, transport, nullptr, nullptr);  // takes the transport
    if (!loop.handle) throw CvException(("Cannot receive traps on UDP port " + std::to_string(port)).c_str());
    const SessionGuard guard{loop.handle};

    const int socket = snmp_sess_transport(loop.handle)->sock;
    // Room for a burst of traps while a listener writes (the system's limit applies).
    const int room = 1 << 20;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    for (;;) {
        pollfd fds[2] = {{stopPipe.fds[0], POLLIN, 0}, {socket, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw CvException(("Waiting for traps failed: " + std::string(std::strerror(errno))).c_str());
        }
        if (fds[0].revents) break;
        if (fds[1].revents & (POLLIN | POLLERR)) {
            netsnmp_large_fd_set set;
            netsnmp_large_fd_set_init(&set, socket + 1);
            NETSNMP_LARGE_FD_SET(socket, &set);
            snmp_sess_read2(loop.handle, &set);
            netsnmp_large_fd_set_cleanup(&set);
        }
    }
    stopPipe.drain();
}

const char* CvSnmpException::message(int status) {
    return snmp_errstring(status);
}

bool snmpDecodeNotification(const unsigned char* data, size_t size, Pdu& pdu) {
    snmpwrap_detail::initLibrary();
    std::vector<u_char> bytes(data, data + size);
    u_char community[256];
    size_t communityLength = sizeof community;
    long version = 0;
    size_t length = bytes.size();
    u_char* rest = snmp_comstr_parse(bytes.data(), &length, community, &communityLength, &version);
    if (!rest || (version != SNMP_VERSION_1 && version != SNMP_VERSION_2c)) return false;
    netsnmp_pdu* in = snmp_pdu_create(0);
    if (!in) return false;
    in->version = version;
    bool ok = snmp_pdu_parse(in, rest, &length) == 0;
    // As the library's receiver: an SNMPv1 trap only in SNMPv1, the others only in v2c.
    if (ok) ok = (in->command == SNMP_MSG_TRAP) == (version == SNMP_VERSION_1);
    if (ok) ok = convert(in, pdu);
    snmp_free_pdu(in);
    return ok;
}
