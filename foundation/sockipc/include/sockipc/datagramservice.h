// The two ends of datagram discovery. A DatagramResponder answers each new valid request
// on its service port with the current stock response, and ignores repeats it still
// remembers. A DatagramCollector sends one request to a list of ports several times and
// collects every distinct reply.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "sockipc/datagram.h"
#include "sysutil/timeval.h"

class DatagramResponder : public UDPSocket {
  public:
    // Bound to the service's port (blocking); remembers the last cacheSize requests
    // (at least 1).
    DatagramResponder(const char* service, int cacheSize);
    ~DatagramResponder() override;

    // Not owned; must stay alive while go() runs.
    virtual void setStockResponse(DatagramPacket* response);
    // Serves until waiting on the socket fails or stop() is called.
    virtual void go();
    virtual int isValid(const DatagramPacket& request) const;
    // Called just before each reply; the result is not used.
    virtual int updateStock();
    // 1 when an equal request (payload, address and port) is remembered; otherwise
    // remembers it, replacing the oldest when full, and returns 0.
    int checkCache(const DatagramPacket& request);

    // Ends go() from any thread: it returns at its next pass, at once when it waits.
    void stop();

  private:
    std::vector<DatagramPacket> _cache;
    int _next = 0;
    int _cacheSize;
    DatagramPacket* _stock = nullptr;
    std::atomic<bool> _stopping{false};
    int _wake[2] = {-1, -1};  // a pipe that wakes go() from its wait
};

class DatagramCollector : public UDPSocket {
  public:
    // A socket on a port the system chooses; each pass waits up to `timeout` for every
    // next reply, and a pass never lasts longer than ten time-outs.
    DatagramCollector(CVTimeVal timeout, int repeats);
    ~DatagramCollector() override;

    void addPort(unsigned short port);
    // 0 and nothing added for a name or number that is no port.
    int addPort(const char* service);
    // Where requests go, as a number whose most significant byte is the first octet;
    // 255.255.255.255 (the limited broadcast address) unless changed.
    void destination(unsigned address) { _destination = address; }
    // The longest a pass may last, however many datagrams keep arriving.
    void passLimit(CVTimeVal limit) { _passLimit = limit; }

    // Sends the request to every port, repeat-count times, collecting distinct replies
    // after each round. Always 1.
    int go(const DatagramPacket& request);
    int packetCount() const { return static_cast<int>(_packets.size()); }
    // Throws RWBoundsErr outside 0..packetCount()-1.
    const DatagramPacket& packet(int index) const;
    void clearPackets();

  private:
    CVTimeVal _timeout;
    CVTimeVal _passLimit;
    int _repeats;
    unsigned _destination = 0xFFFFFFFFu;
    std::vector<unsigned short> _ports;
    std::vector<std::unique_ptr<DatagramPacket>> _packets;
};
