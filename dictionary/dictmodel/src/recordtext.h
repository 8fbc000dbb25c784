// Dictionary records are values joined by "|"; a "|" inside a value is written as DEL (127),
// which every reader of these records turns back into "|".
#pragma once

#include <initializer_list>

#include "kitext/rwestring.h"

namespace dictrecord {

RWEString value(const RWEString& text);
// The values, each made safe, joined by "|".
RWEString join(std::initializer_list<RWEString> values);
RWEString decimal(long n);

}  // namespace dictrecord
