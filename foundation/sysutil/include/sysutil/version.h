// The version banner of the system's programs (and of the perform-table report factory).
#pragma once

#include "kit/cstring.h"

// "Corvane <program> for Telvora 8.0.7.10.01 (built <system> <release>, <host> <time>)",
// the build time written with `timeFormat` in the local zone; an empty program name
// leaves a single blank in place of " <program> for ".
// The build time is the program's own (setProgramBuildTime), else this library's.
RWCString versionString(RWCString program, RWCString timeFormat);

// Records the program's build time as the compiler stamps it: a date "Mmm dd yyyy" (the
// day padded by a blank) and a time "hh:mm:ss". Every program target compiles a small
// source that calls it before main (cmake: telvora_program).
void setProgramBuildTime(const char* date, const char* time);
