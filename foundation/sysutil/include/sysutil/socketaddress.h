// SocketAddress: an end point as configured, the service, "@", then the host. The
// service ends at the first "@"; everything after it is the host.
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"

class SocketAddress {
  public:
    SocketAddress() = default;
    explicit SocketAddress(const char* text);  // null counts as empty
    SocketAddress(const char* service, const char* host);
    SocketAddress(const SocketAddress& other);
    SocketAddress& operator=(const SocketAddress& other);
    virtual ~SocketAddress();

    RWEString address() const { return _address; }
    // Takes a new address from its text; returns whether it is valid. An empty text makes
    // it invalid and changes nothing else; "service@" keeps the old host.
    int address(RWEString text);
    const RWEString& service() const { return _service; }
    const RWEString& host() const { return _host; }
    int service(RWEString s);
    int host(RWEString h);

    virtual int isValid() const { return _valid; }
    virtual int validateAddress();
    virtual int buildAddress();

  private:
    RWEString _service;
    RWEString _host;
    RWEString _address;
    int _valid = 0;
};

std::ostream& operator<<(std::ostream& os, const SocketAddress& a);
