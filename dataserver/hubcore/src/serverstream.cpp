#include "hubcore/serverstream.h"

MTServerSocketStream::MTServerSocketStream(int fd) : ServerSocketStream(fd, nullptr, 0) {
    timeout = 1000;
    frames().skipLonger(true);
    // Requests are gathered as they arrive, their buffers charged to the request's bounds
    // as they grow and their time bounded by the reader (DataServer::getMessage).
    frames().growing(true);
    frames().timedByCaller(true);
}

MTServerSocketStream::~MTServerSocketStream() = default;

DSSocketClosed::~DSSocketClosed() = default;

DSServerStopping::~DSServerStopping() = default;

DSRequestTooSlow::~DSRequestTooSlow() = default;

DSRequestNotRead::~DSRequestNotRead() = default;
