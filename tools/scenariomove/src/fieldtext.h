// Field values in the data server's rows: a separator inside a value travels as DEL (127).
#pragma once

#include "kitext/rwestring.h"

namespace scenariomove {

// The value as sent: every `separator` turned into DEL.
inline RWEString escaped(const RWEString& field, char separator = '|') {
    RWEString out(field);
    for (size_t i = 0; i < out.length(); ++i)
        if (out[i] == separator) out(i) = '\177';
    return out;
}

// The value as meant: every DEL turned back into `separator`.
inline RWEString unescaped(const RWEString& field, char separator = '|') {
    RWEString out(field);
    for (size_t i = 0; i < out.length(); ++i)
        if (out[i] == '\177') out(i) = separator;
    return out;
}

}  // namespace scenariomove
