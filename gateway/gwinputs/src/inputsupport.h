// Helpers shared by the file, pipe and socket inputs: report lines under the output lock,
// the date that leads some of them, the trace switch, and descriptors kept off 0.
#pragma once

#include <string>

#include "kit/sync.h"
#include "kit/time.h"
#include "tracelog/trace.h"

namespace gwinputs {

// EVENT_SERVER_TRACE holds a true value.
bool serverTracing();

// One line on standard error (or output), written whole under the output lock.
void errorLine(const std::string& text);
void outputLine(const std::string& text);

// The current local date and time in the kit's default text form.
std::string now();

// A descriptor of 0 (standard input was closed) is moved above 2, close-on-exec, so that
// the "greater than 0" rule of the inputs holds; other values come back unchanged.
int keepOffStdin(int fd);

// Sleeps whole seconds on the calling thread.
void nap(int seconds);

}  // namespace gwinputs
