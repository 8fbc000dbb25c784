// Moving a processed file and naming new files without ever replacing one: the first free
// name of "<base>", "<base>.1", "<base>.2" ... is taken. A last path component that would
// pass the file system's name limit with its suffix is shortened at its end first.
#pragma once

#include <sys/types.h>

#include <string>

namespace intake {

// The longest file name (one path component) the intake makes.
constexpr size_t kNameMax = 255;

// `name` cut to at most `room` bytes, never inside a UTF-8 sequence.
std::string fitName(const std::string& name, size_t room);

// Creates the first free name exclusively; the descriptor (close-on-exec) and its path, or
// -1 with errno set.
int createFree(const std::string& base, mode_t mode, std::string& path);

// Copies everything from `from` (read from its start) to the end of `to`, in large blocks.
bool copyAll(int from, int to);

// Moves the file that the descriptor `held` has open, named `source` when it still is, to
// the first free name of `target`: renamed within a file system; copied from `held`,
// synced and `source` unlinked across file systems. When `source` no longer names the
// held file (another file was dropped under it), the held file is moved from the name it
// has now in `source`'s folder, or copied when it has none there, and `source` stays.
// The final path, or "" with the reason in `error`.
std::string moveHeldFile(const std::string& source, int held, const std::string& target, std::string& error);

}  // namespace intake
