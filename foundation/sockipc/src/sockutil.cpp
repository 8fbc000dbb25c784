#include "sockutil.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ostream>

#include "kit/sync.h"
#include "sysutil/timeval.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace sockutil {

int waitFor(int fd, short events, int64_t milliseconds) {
    if (fd < 0) return -1;
    // About 115 days: far beyond any real wait, and safe from clock arithmetic overflow.
    constexpr int64_t kLongest = 10'000'000'000;
    if (milliseconds > kLongest) milliseconds = kLongest;
    using clock = std::chrono::steady_clock;
    const auto deadline =
        clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        int64_t left = -1;
        if (milliseconds >= 0) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now())
                       .count();
            if (left < 0) left = 0;
            if (left > INT_MAX) left = INT_MAX;
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int64_t toMilliseconds(const CVTimeVal& t) {
    if (t.seconds() < 0 || (t.seconds() == 0 && t.microseconds() <= 0)) return 0;
    if (t.seconds() > INT64_MAX / 1000 - 1) return INT64_MAX / 2;
    return t.seconds() * 1000 + (t.microseconds() + 999) / 1000;
}
}  // namespace sockutil
