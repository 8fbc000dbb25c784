#include "reportdefs/timetruncator.h"

#include "kit/time.h"

TimeTruncator::~TimeTruncator() = default;

RWTime TruncateToPeriod::truncateTime(const RWTime& time) { return _level.truncate(time); }

RWEString TruncateToPeriod::label() {
    const char* desc = _level.aggregationDesc();
    return desc != nullptr ? RWEString(desc) : RWEString();
}

RWTime TruncateToUnity::truncateTime(const RWTime&) {
    // Built on first use, in the local zone of that moment.
    static const RWTime unity(RWDate(1, 1, 1995), 0, 0, 0);
    return unity;
}

RWEString TruncateToUnity::label() { return RWEString("All Times"); }
