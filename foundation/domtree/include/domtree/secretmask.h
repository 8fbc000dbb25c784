// Masking of secrets in query texts before they are traced.
#pragma once

#include "kitext/rwestring.h"

namespace hubclient {

// The text with the Value of every SET_VALUE element whose Name ends in PASSWORD or
// PASSWD (in any case) replaced by asterisks. A SET_VALUE tag that cannot be read is
// masked whole, up to its ">".
RWEString maskSecrets(const RWEString& text);

}  // namespace hubclient
