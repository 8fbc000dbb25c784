// CV_sockaddr_in: a resolved IPv4 socket address, laid out exactly as sockaddr_in.
// Address and port are kept in network byte order, as given.
#pragma once

#include <netinet/in.h>

#include "kitext/rwestring.h"

class CV_sockaddr_in : public sockaddr_in {
  public:
    CV_sockaddr_in();
    CV_sockaddr_in(unsigned address, unsigned short port);
    CV_sockaddr_in(sockaddr_in a);  // NOLINT: a copy of the 16 bytes

    void setAddress(unsigned address) { sin_addr.s_addr = address; }
    unsigned getAddress() const { return sin_addr.s_addr; }
    void setPort(unsigned short port) { sin_port = port; }
    unsigned short getPort() const { return sin_port; }
    // The four address bytes in stored order, in decimal, joined by ".".
    RWEString addressAsString() const;
};

static_assert(sizeof(CV_sockaddr_in) == 16, "an IPv4 socket address is 16 bytes");
