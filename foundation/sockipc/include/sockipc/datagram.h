// UDP datagrams. DatagramPacket: payload bytes and the peer's IPv4 address (network
// byte order). UDPSocket: a bound UDP socket. CVDatagram: a packet whose payload is a
// small keyed record: a 2-byte big-endian total length, then items of a key byte, a
// length byte and that many value bytes. Each CVDatagram carries its own lock.
#pragma once

#include <string>

#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "sockipc/sockaddr.h"
#include "sockipc/socket.h"

struct sockaddr;

class DatagramPacket {
  public:
    DatagramPacket();
    DatagramPacket(const DatagramPacket& other) = default;
    DatagramPacket& operator=(const DatagramPacket& other) = default;
    virtual ~DatagramPacket();

    // Same payload length, port, family, address and payload bytes.
    virtual bool operator==(const DatagramPacket& other) const;
    virtual int isValid() const { return 1; }

    void setData(const char* bytes, int length);  // null gives an empty payload
    void setData(const RWEString& text);
    const std::string& data() const { return _payload; }
    int length() const { return static_cast<int>(_payload.size()); }

    // A host name or dotted address; an unknown host leaves the address unchanged.
    void setAddress(RWEString host);
    // The address as a number whose most significant byte is the first octet.
    void setAddress(unsigned address);
    unsigned getAddress() const;
    RWEString addressAsString() const;
    // A service name or decimal port; an unknown service leaves the port unchanged.
    void setPort(RWEString service);
    void setPort(unsigned short port);
    unsigned short getPort() const;
    sockaddr* sockAddrPtr();
    const sockaddr* sockAddrPtr() const;
    unsigned sockAddrSize() const { return sizeof(CV_sockaddr_in); }

  protected:
    std::string _payload;
    CV_sockaddr_in _peer;
};

class UDPSocket : public SocketBase {
  public:
    // Bound to a port the system chooses, non-blocking.
    UDPSocket();
    // Bound to the service's port, blocking; no socket when the port is below 1.
    explicit UDPSocket(const RWEString& service);
    ~UDPSocket() override;

    // Creates, marks close-on-exec, allows broadcast and binds (the process's bind
    // address, SocketSettings); the descriptor, or -1.
    int setup(unsigned short port);
    // One datagram of at most 4096 bytes; an empty packet after an error.
    virtual DatagramPacket receive() const;
    // 1 when the whole payload went out, else 0.
    virtual int send(const DatagramPacket& packet) const;
};

class CVDatagram : public RWTMonitor<RWMutexLock>, public DatagramPacket {
  public:
    // The empty record: the two bytes 00 02.
    CVDatagram();
    // The packet's payload and address as they are; callers test isValid().
    explicit CVDatagram(const DatagramPacket& packet);
    CVDatagram(const CVDatagram& other);
    CVDatagram& operator=(const CVDatagram& other);
    ~CVDatagram() override;

    // At least 2 bytes and the header equals the payload length.
    int isValid() const override;
    // Sets or rewrites the key's item in place. 0 ("data too long" on standard error)
    // for a value above 255 bytes or a record that would exceed 65535 bytes.
    int setValue(unsigned char key, const void* bytes, unsigned length);
    int setValue(unsigned char key, const RWEString& text);
    // A pointer into the payload (valid until the next change) and the length.
    int getValue(unsigned char key, const void*& bytes, unsigned& length) const;
    int getValueNoLock(unsigned char key, const void*& bytes, unsigned& length) const;
    int getValue(unsigned char key, unsigned char& value) const;  // exactly 1 byte
    int getValue(unsigned char key, int& value) const;            // exactly 4 bytes, big-endian
    int getValue(unsigned char key, RWEString& value) const;
    int removeValue(unsigned char key);
    // Writes the payload length into the header.
    void setValid();

  private:
    void refreshHeader();
    int find(unsigned char key, size_t& at, unsigned& length) const;
};
