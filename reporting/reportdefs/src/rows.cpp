#include "reportdefs/reportdefs.h"

RWEString rowValue(const RWEString& text, char separator) {
    RWEString value = text;
    for (size_t i = 0; i < value.length(); ++i)
        if (value[i] == separator) value[i] = '\x7f';
    return value;
}

bool rowFlag(const RWEString& text) {
    if (text.isNull()) return false;
    switch (text[0]) {
        case 'Y': case 'y': case 'T': case 't': case '1': return true;
        default: return false;
    }
}
