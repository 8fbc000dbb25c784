// Writing the spool files: their names are made by creating them exclusively, owner-only;
// written, they get the mode a newly created file would have, for the readers of the spool.
#pragma once

#include "kitext/rwestring.h"

namespace qsxspool {

// Opens the named spool file for writing, truncated (created when it is gone), never
// through a symbolic link, and gives it 0666 less the creation mask on the open
// descriptor. The descriptor is close-on-exec; -1 when the file cannot be opened or
// given its mode.
int openForWriting(const RWEString& name);

// The same mode for a spool file another program has written into; false when it is
// gone, a link or not a regular file, or cannot be given the mode.
bool settleWritten(const RWEString& name);

}  // namespace qsxspool
