// The one clock of the day logs and the alarm store. Tests replace it to make same-second
// sequences, day changes and follow mode happen without waiting.
#pragma once

namespace legacy {

using ClockFunction = long (*)();

// Seconds since 1970 UTC from the installed clock (the system clock by default).
long clockNow();
// Installs `clock` (null: the system clock again); answers the one installed before.
ClockFunction setClock(ClockFunction clock);

}  // namespace legacy
