// The bounds on what a server writes into its log for sources it does not trust yet: each
// source (a peer, a client) so many bytes a second after a burst, and all sources together
// so many, so that many sources at once write no more than a few would.
#pragma once

#include <cstddef>

namespace kitext {

struct LogBound {
    size_t bytesPerSecond;       // each source
    size_t burstBytes;
    size_t totalBytesPerSecond;  // all sources together
    size_t totalBurstBytes;
};

// What the data server logs for the connections of one peer that have not logged in.
inline constexpr LogBound kLinesBeforeLogin{size_t{16} << 10, size_t{64} << 10, size_t{64} << 10,
                                            size_t{256} << 10};
// What the event server logs for one peer's connections: their refusals, acceptances,
// closings and losses.
inline constexpr LogBound kEventConnectionLines{4096, 16384, 16384, 65536};
// What the process manager logs for one client's requests.
inline constexpr LogBound kProcessClientLines{size_t{16} << 10, size_t{64} << 10, size_t{64} << 10,
                                              size_t{256} << 10};

}  // namespace kitext
