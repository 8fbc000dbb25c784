// New files under names nobody else can have taken: the name is made and the file created
// in one exclusive step, so no file or symbolic link planted beforehand is ever used.
#pragma once

#include "kitext/rwestring.h"

namespace sysutil {

// The directory of the temporary-name rules: `directory` when given; otherwise TMPDIR
// when it names a writable directory, else /tmp.
RWEString temporaryDirectory(const RWEString& directory);

// Creates a new empty file (mode 0600) named directory/prefix followed by six random
// characters. Like the classic temporary-name service, at most five characters of the
// prefix are used, and a "/" in it is dropped so that the file stays in `directory`.
// Returns the path, or an empty string when no file could be created.
RWEString createUniqueFile(const RWEString& directory, const RWEString& prefix);

}  // namespace sysutil
