#include "hubcore/identitycredits.h"

#include <algorithm>

namespace {

// Seconds from `from` to `to`, 0 when `to` is not later.
double secondsSince(IdentityCredits::Clock::time_point from, IdentityCredits::Clock::time_point to) {
    return to > from ? std::chrono::duration<double>(to - from).count() : 0.0;
}

}  // namespace

IdentityCredits::IdentityCredits(Clock::time_point start)
    : _allHeard(start) {}

bool IdentityCredits::admit(unsigned address, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(_lock);
    if (now < _allHeard) now = _allHeard;
    const double passed = secondsSince(_allHeard, now);
    _allCredit = std::min<double>(_allCredit + passed * kAllAnswersPerSecond, kAllAnswerBurst);
    _newCredit = std::min<double>(_newCredit + passed * kNewAnswersPerSecond, kNewAnswerBurst);
    _promotionCredit = std::min<double>(_promotionCredit + passed * kPromotionsPerSecond, kPromotionBurst);
    _allHeard = now;
    // A moment is quiet when the new senders' credit is full: none of them drew on it for
    // the time it takes to refill, so a flood of new addresses makes none of them known
    // (nor gains standing), while a trickle of them leaves every moment quiet.
    const bool quiet = _newCredit >= kNewAnswerBurst;
    // The address's place; else the place a new sender would take: a free one, else that
    // of the sender heard from longest ago, one still counted as new before a known one.
    // Places and standing lapse here, and the weakest known sender is the one a sender that
    // earned more standing displaces: the least standing, then heard from longest ago.
    Sender* slot = nullptr;
    Sender* place = nullptr;
    Sender* weakest = nullptr;
    const auto before = [](const Sender& a, const Sender& b) {
        if (!a.used || !b.used) return !a.used && b.used;
        if (a.settled != b.settled) return !a.settled;
        return a.heard < b.heard;
    };
    for (Sender& sender : _senders) {
        if (sender.used && secondsSince(sender.heard, now) >= kLapseSeconds) {
            if (sender.settled) --_known;
            sender.settled = false;
            sender.standing = 0;
        }
        if (sender.settled && (!weakest || sender.standing < weakest->standing ||
                               (sender.standing == weakest->standing && sender.heard < weakest->heard)))
            weakest = &sender;
        if (sender.used && sender.address == address)
            slot = &sender;
        else if (!place || before(sender, *place))
            place = &sender;
    }
    const bool known = slot && slot->settled;
    double credit = kNewSenderCredit;
    if (slot) {
        credit = std::min<double>(slot->credit + secondsSince(slot->heard, now) * kAnswersPerSecond, kAnswerBurst);
        slot->credit = credit;
        slot->heard = now;
    }
    if (credit < 1 || _allCredit < 1 || (!known && _newCredit < 1)) return false;
    _allCredit -= 1;
    if (!known) _newCredit -= 1;
    if (!slot) {
        // A new sender answered takes its place. One not answered takes none, so a flood
        // of new senders cannot push out those already known faster than the new senders'
        // credit allows, and those not known go first.
        slot = place;
        if (slot->settled) --_known;
        *slot = Sender{address, 0, now, true};
    }
    if (quiet && (slot->standing == 0 || secondsSince(slot->stood, now) >= kStandingSeconds)) {
        ++slot->standing;
        slot->stood = now;
    }
    if (!known && quiet && _promotionCredit >= 1 &&
        (_known < kKnownSenders ||
         (slot->standing >= kEarnedStanding && weakest && weakest->standing < slot->standing))) {
        if (_known == kKnownSenders) {
            weakest->settled = false;
            --_known;
        }
        _promotionCredit -= 1;
        slot->settled = true;
        ++_known;
    }
    slot->credit = credit - 1;
    return true;
}

bool IdentityCredits::known(unsigned address) const {
    std::lock_guard<std::mutex> hold(_lock);
    for (const Sender& sender : _senders)
        if (sender.used && sender.address == address) return sender.settled;
    return false;
}

size_t IdentityCredits::knownCount() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _known;
}
