#include "taskagent/dstimeout.h"

#include <climits>
#include <cstdlib>

#include "kit/leadingnumber.h"

int taskDataServerTimeoutMillis(long long seconds) {
    if (seconds <= 0) {
        seconds = 600;
        const RWLeadingInteger env = rwLeadingInteger(std::getenv("PM_DS_TIMEOUT"), LLONG_MIN, LLONG_MAX);
        if (env.value > 0) seconds = env.value;
    }
    if (seconds > INT_MAX / 1000) return INT_MAX;
    return static_cast<int>(seconds * 1000);
}
