// The reply time-out of the engine's data-server connections. Time-out settings are
// seconds; the data-server client takes milliseconds.
#pragma once

namespace reportcore {

// Seconds to milliseconds, capped at the largest int; zero and negative counts stay as
// they are.
int dsTimeoutMillis(int seconds);

}  // namespace reportcore
