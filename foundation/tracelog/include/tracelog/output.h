// The one way to write a message line: whole, under the process-wide output lock
// (CvOutputStreamLock), so that lines of different threads never interleave.
#pragma once

#include <iosfwd>
#include <string_view>

// Writes `text` and a line end to `os` as one piece under the output lock, and flushes.
// A text of several lines stays together.
void cvWriteLine(std::ostream& os, std::string_view text);
void cvWriteLine(std::ostream& os, const char* text);
// Writes `text` as it stands (the caller's line ends, or none) the same way.
void cvWriteText(std::ostream& os, std::string_view text);

// The system's text for an error number ("No such file or directory"), "Unknown error"
// for a number without one. It allocates nothing and keeps no state, so a forked child
// and a signal handler may call it.
const char* cvErrnoText(int err);
