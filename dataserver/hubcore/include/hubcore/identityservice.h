// The identity datagrams: on the UDP port of the server's own number, every new valid
// key/value request gets one record: 1 process id, 2 load, 3 query types, 4 seconds up,
// 5 user, 6 working folder, 7 configuration file, 8 host, 9 version (3, 7 and 9 only once
// set). A repeat of one of the last 5 requests from the same sender is not answered.
//
// A request names its sender's address itself, and the answer is some 80 times its size:
// every answer is rationed by the service's credits (hubcore/identitycredits.h).
#pragma once

#include <cstdint>

#include "hubcore/identitycredits.h"
#include "kit/sync.h"
#include "kit/thread.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "sockipc/datagram.h"
#include "sockipc/datagramservice.h"

class DSIdentityService : public DatagramResponder {
  public:
    // Binds the port (decimal text); the descriptor stays negative when it cannot.
    explicit DSIdentityService(const char* port);
    ~DSIdentityService() override;
    DSIdentityService(const DSIdentityService&) = delete;
    DSIdentityService& operator=(const DSIdentityService&) = delete;

    int close() override;
    // Starts the answering thread and returns.
    void go() override;
    // The answering thread's body.
    void doGo();
    // Nonzero for a well-formed key/value datagram, whatever it holds.
    int isValid(const DatagramPacket& request) const override;
    // Keys 2 and 4 (and texts set since the thread started) into the stock answer; 1.
    int updateStock() override;
    // Stops the answering thread, waits for it, then closes the socket.
    virtual void terminate();
    // Every answer leaves through here: it is sent (1) while the credits admit it at the
    // steady clock's time, else dropped (0).
    int send(const DatagramPacket& answer) const override;

    // Clamped to the 2-byte item: -32768..32767.
    void setLoad(int load);
    int16_t getLoad() const;
    void setQueryTypes(const RWEString& types);
    RWEString getQueryTypes() const;
    void setConfigFile(const RWEString& file);
    RWEString getConfigFile() const;
    void setVersion(const RWEString& version);
    RWEString getVersion() const;

  private:
    // A text item: applied to the stock answer at once before the thread runs, else by
    // the answering thread before its next answer.
    void setText(unsigned char key, RWEString& field, bool& pending, const RWEString& value);
    void applyPending();

    mutable RWMutexLock _lock;
    unsigned long _startTime;
    CVDatagram _stock;
    RWThread _thread;
    int16_t _load = 0;
    RWEString _queryTypes, _configFile, _version;
    bool _queryTypesPending = false, _configFilePending = false, _versionPending = false;
    mutable IdentityCredits _credits{IdentityCredits::Clock::now()};
};
