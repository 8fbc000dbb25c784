#include "reportcore/dstimeout.h"

#include <climits>

namespace reportcore {

int dsTimeoutMillis(int seconds) {
    if (seconds <= 0) return seconds;
    if (seconds > INT_MAX / 1000) return INT_MAX;
    return seconds * 1000;
}

}  // namespace reportcore
