// The event input that listens, as a client, to an event server's output socket: it
// introduces itself with a connect request, accepts the server only on a kind-1 answer, then
// takes kind-1 heartbeats and kind-19 events (each payload one update), pings an overdue
// server once and gives it 10 seconds, and reconnects with a bounded number of attempts.
#pragma once

#include <string>

#include "gwinputs/eventdevices.h"
#include "kit/time.h"
#include "sockipc/socketstream.h"
#include "sysutil/socketaddress.h"

class CvMessage;

class EventInputSocket : public EventInputDevice, public ClientSocketStream {
  public:
    // Connects once and, when connected, performs the handshake. The last argument is not
    // read (callers pass 1).
    EventInputSocket(SocketAddress& address, int attempts, int napSeconds, char* service, int timeoutSeconds,
                     EventInputProcessor& processor, int);
    ~EventInputSocket() override;

    static const char* const UNKNOWN_STRING;

    int isValid() override;
    // The stream's read time-out in seconds.
    void setTimeout(int seconds) override;
    // The whole payload is one update.
    void processUpdates(char* payload) override;
    void processUpdates(RWTPtrOrderedVector<CvEvent>& events) override;
    int reconnectDevice() override;
    int heartbeatsValid() override;

    // Every frame already waiting, each to handler().
    void readable() override;
    void handler(char* payload) override;

    // A header-only kind-1 frame; 1 when it went out.
    int pingServer();
    void sendMessage(const CvMessage& message);
    // The connect handshake; 1 when the server answered with kind 1.
    int checkConnection();

    const std::string& hostname() const { return _hostname; }
    const std::string& processId() const { return _processId; }
    const std::string& service() const { return _service; }
    bool pingOutstanding() const { return _pingOutstanding; }
    // When the last ping went out.
    RWTime& pingTime() { return _pingTime; }

  protected:
    void initialiseHostname();
    void initialiseService(const char* service);
    void initialiseProcessid();

  private:
    std::string addressText() const;

    int _attempts;
    int _napSeconds;
    std::string _service;
    SocketAddress _address;
    bool _pingOutstanding = false;
    RWTime _pingTime;
    std::string _hostname;
    std::string _processId;
};
