// The event input that listens, as a client, to an event server's output socket: it
// introduces itself with a connect request, accepts the server only on a kind-1 answer, then
// takes kind-1 heartbeats and kind-19 events (each payload one update), pings an overdue
// server once and gives it 10 seconds, and reconnects with a bounded number of attempts.
// Frames are read without blocking (a partial one waits for its rest on a later pass), and
// a reconnection is a step per call: one attempt, its handshake answered by a later
// frame, the pause before the next attempt, so the thread serving the other inputs is
// never held by this one.
#pragma once

#include <chrono>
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

    // 0 while disconnected or while a reconnection waits for the server's answer.
    int isValid() override;
    // The stream's read time-out in seconds.
    void setTimeout(int seconds) override;
    // The whole payload is one update.
    void processUpdates(char* payload) override;
    void processUpdates(RWTPtrOrderedVector<CvEvent>& events) override;
    // One step of the reconnection, without blocking: 1 while connected or while an
    // attempt is under way or due, 0 once every attempt failed (reported on standard error).
    int reconnectDevice() override;
    // Also 1 while a reconnection is under way: its attempts bound the wait.
    int heartbeatsValid() override;

    // The frames that have arrived whole, each to handler(), at most a bounded number per
    // call; a partial frame is kept for the next call.
    void readable() override;
    void handler(char* payload) override;

    // A header-only kind-1 frame; 1 when it went out.
    int pingServer();
    void sendMessage(const CvMessage& message);
    // The connect handshake, waiting up to the time-out for the answer; 1 when the server
    // answered with kind 1. The constructor's first connection uses it.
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
    // The connect request; false when it could not be made or sent.
    bool sendConnectRequest();
    // The accepted connection: the connected line, a fresh heartbeat.
    void connected();
    // A failed attempt: 1 when another is still allowed (after the pause), else 0 after
    // the final report.
    int attemptFailed();

    int _attempts;
    int _napSeconds;
    std::string _service;
    SocketAddress _address;
    bool _pingOutstanding = false;
    RWTime _pingTime;
    std::string _hostname;
    std::string _processId;
    bool _awaitingAccept = false;  // a reconnection sent its request, the answer is due
    std::chrono::steady_clock::time_point _acceptDue;
    std::chrono::steady_clock::time_point _retryAt;  // the next attempt, not before
    int _attemptsMade = 0;                            // of the reconnection under way
};
