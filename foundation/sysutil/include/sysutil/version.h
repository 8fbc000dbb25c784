// The version banner of the system's programs (and of the perform-table report factory).
#pragma once

#include "kit/cstring.h"

// "Corvane <program> for Telvora 8.0.7.10.01 (built <system> <release>, <host> <time>)",
// the build time written with `timeFormat` in the local zone; an empty program name
// leaves a single blank in place of " <program> for ".
RWCString versionString(RWCString program, RWCString timeFormat);
