// Replacing a file whole, so that a crash or a full disk never leaves it half written.
#pragma once

#include <string>

namespace formfile {

// Replaces the file at `path` by `content`: a new file beside it (the old file's mode,
// or the process's default for a new one), synced, then renamed over it. A symbolic
// link is followed to the file it names. False, with nothing changed, on any failure.
bool replaceFile(const char* path, const std::string& content);

}  // namespace formfile
