// The groups of the kit's value kinds that parameters and result sets are made by.
#pragma once

#include "kit/db.h"

enum class KindGroup {
    narrowInteger,  // char, short and int kinds: they fit an int
    wideInteger,    // unsigned int, long and unsigned long
    floating,       // float, double, decimal
    date,
    dateTime,
    duration,
    string,  // string, wide and multibyte string
    blob,
    other  // no type, tiny kinds, long long kinds, long double, user-defined
};

inline KindGroup groupOf(int kind) {
    switch (kind) {
        case RWDBValue::Char:
        case RWDBValue::UnsignedChar:
        case RWDBValue::Short:
        case RWDBValue::UnsignedShort:
        case RWDBValue::Int:
            return KindGroup::narrowInteger;
        case RWDBValue::UnsignedInt:
        case RWDBValue::Long:
        case RWDBValue::UnsignedLong:
            return KindGroup::wideInteger;
        case RWDBValue::Float:
        case RWDBValue::Double:
        case RWDBValue::Decimal:
            return KindGroup::floating;
        case RWDBValue::Date:
            return KindGroup::date;
        case RWDBValue::DateTime:
            return KindGroup::dateTime;
        case RWDBValue::Duration:
            return KindGroup::duration;
        case RWDBValue::String:
        case RWDBValue::WString:
        case RWDBValue::MBString:
            return KindGroup::string;
        case RWDBValue::Blob:
            return KindGroup::blob;
        default:
            return KindGroup::other;
    }
}
