// The login name of the process's effective user, from the password database.
#pragma once

#include "kitext/rwestring.h"

namespace sysutil {

// Empty when the user has no entry.
RWEString effectiveUserName();

}  // namespace sysutil
