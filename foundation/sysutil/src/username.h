// User names from the password database, read with the reentrant look-up.
#pragma once

#include <sys/types.h>

#include "kitext/rwestring.h"

namespace sysutil {

// The login name of a user id; empty when it has no entry.
RWEString userName(uid_t uid);

// The name of the effective user; empty when it has no entry.
RWEString effectiveUserName();

}  // namespace sysutil
