// Helpers shared by the socket classes: bounded waits on one descriptor.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class CVTimeVal;

namespace sockutil {

// Waits until fd reports one of `events` (POLLIN: readable, end of stream or error
// included) for at most `milliseconds` (negative: no limit). Interrupted waits go on
// with the time left. 1 when ready, 0 on time-out, -1 on failure or an invalid fd.
int waitFor(int fd, short events, int64_t milliseconds);
// A time value as whole milliseconds, rounded up; negative values give 0.
int64_t toMilliseconds(const CVTimeVal& t);

}  // namespace sockutil
