// ONC RPC clients of the legacy services: host look-up, the port of a (program, version,
// protocol) and client handles with the services' time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <string>
#include <vector>

namespace legacy {

// Every call of the legacy protocols waits at most this long.
constexpr int kRpcWaitSeconds = 7;
inline timeval rpcWait() { return timeval{kRpcWaitSeconds, 0}; }

// The coding of no data (xdr_void's own type does not cast to xdrproc_t cleanly).
inline bool_t xdrNothing(XDR*, void*) { return TRUE; }

// The IPv4 address of a host name or dotted address; false when unknown.
bool resolveHost(const char* host, sockaddr_in* out);
// The port of (program, version, protocol) on `addr`: CVC_RPC_PORTS first, then the host's
// port mapper; 0 when neither knows it.
unsigned short rpcPort(const sockaddr_in& addr, unsigned long program, unsigned long version,
                       bool tcp);
// A client on `port` (0: resolved by rpcPort) with the services' time-out; null with the
// RPC library's creation error text in `error`.
CLIENT* rpcClient(sockaddr_in addr, unsigned long program, unsigned long version, bool tcp,
                  unsigned short port, std::string* error);
// The text of a call's result ("RPC: ...").
std::string rpcText(enum clnt_stat status);

// The datagram of a call of procedure 0 (no arguments, no credentials) with `xid`.
std::vector<unsigned char> nullCall(uint32_t xid, unsigned long program, unsigned long version);
// Whether the `size` bytes at `reply` are a successful answer to the call `xid`: accepted,
// any verifier (at most 400 bytes), status success.
bool nullAnswered(const unsigned char* reply, size_t size, uint32_t xid);

// A query to the name servers with fail-over: false (after the once-only warnings) when
// none answers or the node is in no domain.
bool queryNameServers(unsigned long proc, xdrproc_t xargs, void* args, xdrproc_t xresult,
                      void* result, size_t resultSize, const char* operation);
// An update to the update targets; false (after message 4) when none answers.
bool updateNameServers(unsigned long proc, xdrproc_t xargs, void* args, const char* operation);

}  // namespace legacy

// The child helpers of the log-reader client: a TCP handle to a fresh per-client child of
// the service on `host`, and one handle per slot kept while the host stays the same.
CLIENT* clntChild_create(const char* host, unsigned long program, unsigned long version);
CLIENT* clientManage(const char* host, unsigned long program, unsigned long version, int slot);
