// The identity datagrams: on the UDP port of the server's own number, every new valid
// key/value request gets one record: 1 process id, 2 load, 3 query types, 4 seconds up,
// 5 user, 6 working folder, 7 configuration file, 8 host, 9 version (3, 7 and 9 only once
// set). A repeat of one of the last 5 requests from the same sender is not answered.
//
// A request names its sender's address itself, and the answer is some 80 times its size:
// each sender address (whatever its port) gets at most a few answers a second, and all
// senders together at most kAllAnswersPerSecond, so the service cannot be turned on another
// host as a reflector, neither from one address nor from many. The senders are remembered
// in a table of fixed size; a sender new to it starts with little credit (a sender pushed
// out of a full table by others comes back as new), and only an answered one takes a place:
// that of the one heard from longest ago when the table is full.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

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
    // Every answer leaves through here: it is sent (1) while its destination address and
    // the service as a whole have credit left, else dropped (0).
    int send(const DatagramPacket& answer) const override;

    // Answers to one address: a credit of at most kAnswerBurst, refilled at
    // kAnswersPerSecond, kNewSenderCredit for an address not in the table; kSenders
    // addresses remembered. Answers to all addresses together: a credit of at most
    // kAllAnswerBurst (full at construction), refilled at kAllAnswersPerSecond. Of these,
    // new senders together get at most a credit of kNewAnswerBurst, refilled at
    // kNewAnswersPerSecond, so that the rest stays for the senders the table knows. A sender
    // stays new, and gives its place first, until it is answered at a quiet moment (below).
    static constexpr int kAnswerBurst = 4;
    static constexpr double kAnswersPerSecond = 2.0;
    static constexpr double kNewSenderCredit = 1.0;
    static constexpr size_t kSenders = 256;
    static constexpr int kAllAnswerBurst = 32;
    static constexpr double kAllAnswersPerSecond = 32.0;
    static constexpr int kNewAnswerBurst = 16;
    static constexpr double kNewAnswersPerSecond = 16.0;
    // A sender becomes known only when answered at a quiet moment: no sender that was not
    // known has asked for kQuietSeconds; and at most kPromotionBurst such senders at once,
    // then one every 1 / kPromotionsPerSecond seconds.
    static constexpr double kQuietSeconds = 5.0;
    static constexpr int kPromotionBurst = 4;
    static constexpr double kPromotionsPerSecond = 1.0 / 30;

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
    // Takes one answer from the address's credit and from the overall credit, and for a
    // new sender from the new senders' credit; false (and none taken) when one has none
    // left.
    bool admit(unsigned address) const;

    struct Sender {
        unsigned address = 0;
        double credit = 0;
        std::chrono::steady_clock::time_point heard{};
        bool used = false;
        bool settled = false;  // known; else new, answered from the new senders' share
    };

    mutable RWMutexLock _lock;
    unsigned long _startTime;
    CVDatagram _stock;
    RWThread _thread;
    int16_t _load = 0;
    RWEString _queryTypes, _configFile, _version;
    bool _queryTypesPending = false, _configFilePending = false, _versionPending = false;
    mutable std::mutex _sendersLock;
    mutable std::array<Sender, kSenders> _senders{};
    mutable double _allCredit = kAllAnswerBurst;
    mutable double _newCredit = kNewAnswerBurst;
    mutable double _promotionCredit = kPromotionBurst;
    mutable std::chrono::steady_clock::time_point _allHeard = std::chrono::steady_clock::now();
    // When a sender not known last asked; long before the start, so the first moment is quiet.
    mutable std::chrono::steady_clock::time_point _lastNewAsk =
        std::chrono::steady_clock::now() - std::chrono::hours(1);
};
