// Name look-ups shared by the socket classes: TCP service names and IPv4 host names,
// both through the re-entrant library calls.
#pragma once

#include <cstdint>

namespace netlookup {

// The port of a TCP service name, or -1 when there is no such service.
int tcpService(const char* name);
// The first IPv4 address of a host name or dotted address, in network byte order;
// 0 on success, -1 when the host does not resolve.
int ipv4Address(const char* host, uint32_t& networkOrder);

}  // namespace netlookup
