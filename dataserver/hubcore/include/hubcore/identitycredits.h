// The credits that ration the identity service's answers. A request names its sender's
// address itself and its answer is some 80 times its size, so each sender address (whatever
// its port) gets at most a few answers a second, and all senders together at most
// kAllAnswersPerSecond: the service cannot be turned on another host as a reflector,
// neither from one address nor from many.
//
// The senders are remembered in a table of fixed size; a sender new to it starts with
// little credit (a sender pushed out of a full table by others comes back as new), and only
// an answered one takes a place: that of the one heard from longest ago when the table is
// full. New senders together get at most the new senders' share. Each known sender's own
// rate is its part of what the new senders leave, for at most kKnownSenders of them.
//
// A sender becomes known when it is answered at a quiet moment (the new senders' credit is
// full, so a flood of new addresses makes none of them known), as often as the promotions'
// credit allows: while one of the known places is free, or, with all held, once it has
// earned kEarnedStanding and more standing than the weakest known sender, which then counts
// as new again. Its standing is the number of its answers at quiet moments, one at most every
// kStandingSeconds: a sender that keeps asking overtakes addresses that asked once, however
// early they came, while a few asks displace nobody. A sender that has not asked for
// kLapseSeconds is new again, with no standing.
//
// The time is the caller's: the service passes the steady clock's, a test a clock of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>

class IdentityCredits {
  public:
    using Clock = std::chrono::steady_clock;

    // Answers to one address: a credit of at most kAnswerBurst, refilled at
    // kAnswersPerSecond, kNewSenderCredit for an address not in the table; kSenders
    // addresses remembered. Answers to all addresses together: a credit of at most
    // kAllAnswerBurst (full at the start), refilled at kAllAnswersPerSecond. Of these, new
    // senders together get at most a credit of kNewAnswerBurst, refilled at
    // kNewAnswersPerSecond.
    static constexpr int kAnswerBurst = 4;
    static constexpr double kAnswersPerSecond = 2.0;
    static constexpr double kNewSenderCredit = 1.0;
    static constexpr size_t kSenders = 256;
    static constexpr int kAllAnswerBurst = 32;
    static constexpr double kAllAnswersPerSecond = 32.0;
    static constexpr int kNewAnswerBurst = 16;
    static constexpr double kNewAnswersPerSecond = 16.0;
    // Promotion: at a quiet moment only, at most kPromotionBurst at once, then one every
    // 1 / kPromotionsPerSecond seconds. Standing: one more quiet answer counts at most every
    // kStandingSeconds; kEarnedStanding of them earn a place held by a sender of less. A known
    // place and a standing lapse after kLapseSeconds without an ask.
    static constexpr int kPromotionBurst = 4;
    static constexpr double kPromotionsPerSecond = 1.0 / 30;
    static constexpr double kStandingSeconds = 30.0;
    static constexpr int kEarnedStanding = 3;
    static constexpr double kLapseSeconds = 3600.0;
    // The known places: as many as the rate the new senders leave holds at each one's own
    // rate, so that the known senders together never take more than that.
    static constexpr size_t kKnownSenders =
        static_cast<size_t>((kAllAnswersPerSecond - kNewAnswersPerSecond) / kAnswersPerSecond);
    static_assert(kKnownSenders >= 1 && kKnownSenders < kSenders);

    explicit IdentityCredits(Clock::time_point start);

    // Takes one answer to `address` at `now` from the address's credit and the overall
    // credit, and for a sender not known from the new senders' credit; false (and none
    // taken) when one has none left. A time earlier than one seen before counts as that one.
    bool admit(unsigned address, Clock::time_point now);
    // Whether the address holds a known place, and how many are held, as of the last admit.
    bool known(unsigned address) const;
    size_t knownCount() const;

  private:
    struct Sender {
        unsigned address = 0;
        double credit = 0;
        Clock::time_point heard{};
        bool used = false;
        bool settled = false;  // known; else new, answered from the new senders' share
        int standing = 0;      // answers at quiet moments, kStandingSeconds apart
        Clock::time_point stood{};  // when the last of them counted
    };
    mutable std::mutex _lock;
    std::array<Sender, kSenders> _senders{};
    size_t _known = 0;
    double _allCredit = kAllAnswerBurst;
    double _newCredit = kNewAnswerBurst;
    double _promotionCredit = kPromotionBurst;
    Clock::time_point _allHeard;
};
