// Masking of secrets in request texts before they are traced.
#pragma once

#include "kitext/rwestring.h"

// The text with secrets replaced by asterisks: the value of every attribute named
// Password or RemotePassword, and the Value of every SET_VALUE element whose Name ends in
// PASSWORD or PASSWD (in any case). A SET_VALUE tag that cannot be read is masked whole,
// up to its ">".
RWEString maskSecrets(const RWEString& text);
