// Texts of configuration entries shared by the database side's readers.
#pragma once

#include <algorithm>
#include <string>

#include "kitext/rwestring.h"
#include "paramsets/paramrefs.h"
#include "sysutil/formfile.h"

namespace dbquery {

// The first child of that name, or null.
inline FormFileEntry* firstChild(FormFileEntry& entry, const char* name) {
    for (int i = 0; i < entry.numberOfNodes(); ++i)
        if (entry.entry(i)->name() == name) return entry.entry(i);
    return nullptr;
}

// The text of the first child of that name, built on a copy of it (its values and its
// STRING, PARAMETER and FILE items, with the current set); empty without such a child.
inline RWEString childText(FormFileEntry& parent, const char* name) {
    FormFileEntry* child = firstChild(parent, name);
    if (!child) return RWEString();
    FormFileEntry copy(*child);
    CU::expandParameters(copy, 1, "STRING");
    return CU::constructString(copy, 1, nullptr);
}

// Overwrites a text that must not stay in memory.
inline void wipe(RWEString& text) {
    std::string& s = text.str();
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

}  // namespace dbquery
