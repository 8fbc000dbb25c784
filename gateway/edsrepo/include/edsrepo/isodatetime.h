// ISO 8601 date-times as the external-data-source files and traces write them.
#pragma once

#include "kit/cstring.h"
#include "kit/time.h"

// Reads "YYYY-MM-DD", optionally followed by "T" or a blank and "hh:mm", ":ss" and a
// fraction of a second, and optionally by "Z" or an offset "+hh", "+hh:mm" or "+hhmm" (or
// "-"). Without an offset the time is local in `zone`. Anything else, or a field out of
// range, gives an invalid date-time.
RWDateTime cvParseIso8601(const RWCString& text, const RWZone& zone = RWZone::local());

// "YYYY-MM-DDThh:mm:ss" in `zone`.
RWCString cvIso8601(const RWDateTime& value, const RWZone& zone = RWZone::local());
