#include "hubcore/serverstream.h"

MTServerSocketStream::MTServerSocketStream(int fd) : ServerSocketStream(fd, nullptr, 0) {
    timeout = 1000;
    frames().skipLonger(true);
}

MTServerSocketStream::~MTServerSocketStream() = default;

DSSocketClosed::~DSSocketClosed() = default;

DSServerStopping::~DSServerStopping() = default;

DSRequestTooSlow::~DSRequestTooSlow() = default;
