// Client: a minimal blocking TCP client of raw bytes, characters, 32-bit integers (most
// significant byte first) and texts (an integer length, then the bytes). The descriptor
// holds the connected socket, or why there is none:
//   -1 bad port (or closed after a failed transfer), -2 unknown host, -3 no socket,
//   -4 connection failed, -5 never connected.
#pragma once

class Client {
  public:
    Client();
    // Note the order: port (number or TCP service name) first, then the host.
    Client(const char* port, const char* host);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    virtual ~Client();

    // A new connection that the caller owns; the object's own descriptor is not changed.
    int conn(const char* port, const char* host);
    // The port of a decimal number or TCP service name; -1 unless it is within 1..65535.
    static int getport(const char* port);
    // 1 when data can be read, 0 after `seconds`, -1 on failure or without connection.
    int sit(long seconds);

    // Exactly `count` bytes; count, 0 for count < 1, or -1 (the connection is then closed).
    int get(void* buffer, int count);
    int put(const void* buffer, int count);
    int put(char c);
    int put(int value);
    // The length (0 for null), then the bytes.
    int put(const char* text);
    char getch();  // 0 after a failed read
    int getint();  // 0 after a failed read
    // A new zero-terminated array (delete[]), or null: no connection, a length below 0 or
    // above maxStringLength() (the connection is then closed), or a short read.
    char* getstring();

    int descriptor() const { return _fd; }

    // The longest text getstring accepts; 256 MiB unless changed.
    static int maxStringLength();
    static void maxStringLength(int bytes);

  private:
    // Moves exactly count bytes in either direction; closes the connection on failure.
    int transfer(char* bytes, int count, bool sending);
    void closeFd();
    int _fd = -5;
};
