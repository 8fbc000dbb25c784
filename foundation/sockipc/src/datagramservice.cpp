#include "sockipc/datagramservice.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "kit/exceptions.h"
#include "sockutil.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment traceUdp("CV_TRACE_UDP");

void trace(const char* function, const char* message) {
    if (traceUdp) CvTraceStatic::output(function, message);
}

CVTimeVal fromMilliseconds(int64_t ms) {
    return CVTimeVal(ms / 1000, (ms % 1000) * 1000);
}

}  // namespace

// ---- DatagramResponder ----

DatagramResponder::DatagramResponder(const char* service, int cacheSize)
    : UDPSocket(RWEString(service ? service : "")), _cacheSize(cacheSize < 1 ? 1 : cacheSize) {
    _cache.reserve(static_cast<size_t>(_cacheSize));
    if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) _wake[0] = _wake[1] = -1;
    trace("DatagramResponder::DatagramResponder(...)", fd >= 0 ? "ok" : "error");
}

DatagramResponder::~DatagramResponder() {
    for (int& w : _wake)
        if (w >= 0) ::close(w);
}

void DatagramResponder::setStockResponse(DatagramPacket* response) {
    _stock = response;
}

int DatagramResponder::isValid(const DatagramPacket& request) const {
    return request.isValid();
}

int DatagramResponder::updateStock() {
    return 1;
}

void DatagramResponder::stop() {
    _stopping = true;
    if (_wake[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(_wake[1], &c, 1);
    }
}

void DatagramResponder::go() {
    for (;;) {
        if (fd < 0) return;
        pollfd waits[2] = {{fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        const int r = ::poll(waits, _wake[0] >= 0 ? 2 : 1, 10000);
        if (r < 0 && errno != EINTR) return;
        if (waits[0].revents & POLLNVAL) return;
        // The point where a stop request ends the loop.
        if (_stopping) return;
        if (r <= 0 || !waits[0].revents) continue;

        DatagramPacket packet = receive();
        trace("DatagramResponder::go()", "message received");
        if (!isValid(packet) || checkCache(packet)) continue;
        trace("DatagramResponder::go()", "sending response");
        updateStock();
        if (!_stock) continue;
        packet.setData(_stock->data().data(), _stock->length());
        send(packet);
    }
}

int DatagramResponder::checkCache(const DatagramPacket& request) {
    for (const DatagramPacket& cached : _cache) {
        if (cached == request) {
            trace("DatagramResponder::checkCache()", "item found in cache");
            return 1;
        }
    }
    if (static_cast<int>(_cache.size()) > _next) {
        _cache[static_cast<size_t>(_next)] = request;
        trace("DatagramResponder::checkCache()", "replacing in cache");
    } else {
        _cache.push_back(request);
        trace("DatagramResponder::checkCache()", "new item in cache");
    }
    _next = (_next + 1) % _cacheSize;
    return 0;
}

// ---- DatagramCollector ----

DatagramCollector::DatagramCollector(CVTimeVal timeout, int repeats)
    : _timeout(timeout),
      _passLimit(fromMilliseconds(sockutil::toMilliseconds(timeout) * 10)),
      _repeats(repeats) {}

DatagramCollector::~DatagramCollector() {
    clearPackets();
    close();
}

void DatagramCollector::addPort(unsigned short port) {
    _ports.push_back(port);
}

int DatagramCollector::addPort(const char* service) {
    const int port = getport(service);
    if (port < 0 || port > 65535) return 0;
    _ports.push_back(static_cast<unsigned short>(port));
    return 1;
}

int DatagramCollector::go(const DatagramPacket& request) {
    using clock = std::chrono::steady_clock;
    DatagramPacket out(request);
    out.setAddress(_destination);
    const int64_t timeoutMs = sockutil::toMilliseconds(_timeout);
    const int64_t limitMs = sockutil::toMilliseconds(_passLimit);
    for (int round = 0; round < _repeats; ++round) {
        for (unsigned short port : _ports) {
            out.setPort(port);
            send(out);
        }
        trace("DatagramCollector::go()", "requests sent");
        const auto deadline = clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now())
                    .count();
            const int64_t wait = left < timeoutMs ? (left < 0 ? 0 : left) : timeoutMs;
            if (sockutil::waitFor(fd, POLLIN, wait) < 1) break;
            DatagramPacket reply = receive();
            bool known = reply.data().empty();
            for (size_t i = 0; !known && i < _packets.size(); ++i) known = *_packets[i] == reply;
            if (known) {
                trace("DatagramCollector::go()", "got invalid or old packet");
            } else {
                trace("DatagramCollector::go()", "got new packet");
                _packets.push_back(std::make_unique<DatagramPacket>(reply));
            }
            if (clock::now() >= deadline) break;
        }
    }
    return 1;
}

const DatagramPacket& DatagramCollector::packet(int index) const {
    if (index < 0 || index >= packetCount())
        throw RWBoundsErr("DatagramCollector::packet(): index " + std::to_string(index) +
                          " out of range");
    return *_packets[static_cast<size_t>(index)];
}

void DatagramCollector::clearPackets() {
    _packets.clear();
}
