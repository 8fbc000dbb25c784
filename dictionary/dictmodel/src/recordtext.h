// Dictionary records are values joined by "|"; a "|" inside a value is written as DEL (127),
// which every reader of these records turns back into "|".
#pragma once

#include <initializer_list>
#include <vector>

#include "kitext/rwestring.h"

class RWHashTable;

namespace dictrecord {

RWEString value(const RWEString& text);
// The values, each made safe, joined by "|".
RWEString join(std::initializer_list<RWEString> values);
RWEString decimal(long n);

// Records one instance row (id, entity id, parent id, full key, local key) in the table of
// instances by id: a known instance (or placeholder) takes the data, a parent not read yet
// becomes a placeholder. False when the row would make the instance its own ancestor.
bool placeInstance(RWHashTable& instances, const std::vector<RWEString>& row);

}  // namespace dictrecord
