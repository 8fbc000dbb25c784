// Who is at the other end of an accepted TCP connection, as a server counts its clients: a
// remote host by its address, a client on this machine by the user that owns its socket
// (the kernel's socket table knows the owner of both ends of a loopback connection). Servers
// share their places among such peers, so that one peer cannot take them all.
#pragma once

#include <string>

struct sockaddr;

namespace sockipc {

struct PeerIdentity {
    // kitext::peerKey: "uid N" for a loopback client whose socket's owner the kernel gave,
    // "loopback" for any other loopback client, else "address A".
    std::string key;
    // The peer's address as text ("127.0.0.1", "::1"); empty when the socket has none.
    std::string address;
    // The owner of the peer's socket, -1 when not known (a remote peer, a peer gone).
    long uid = -1;
    // Whether the peer is on a loopback address.
    bool loopback = false;
};

// The identity of the peer of the connected TCP socket `fd`. Never throws: a remote socket
// is known by its address; a loopback one whose owner the kernel does not give (the client
// has closed it) is of the one peer of all such.
PeerIdentity peerIdentity(int fd);

// The owner of the local TCP socket bound to `local` and connected to `remote` (the
// kernel's socket diagnostics: one exact look-up, no scan of the tables), -1 when the
// kernel knows no such socket or no process holds it any more (a client that has closed
// it). The addresses are sockaddr_in or sockaddr_in6.
long tcpSocketOwner(const ::sockaddr* local, const ::sockaddr* remote);

}  // namespace sockipc
