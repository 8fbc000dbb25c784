#include <cstdint>
#include <iostream>
#include <sstream>

#include "paramnames.h"
#include "paramsets/logstream.h"
#include "paramtrace.h"
#include "sysutil/formfile.h"

namespace paramsets {

void ClassTrace::write(const char* function, const RWCString& message) {
    CVTrace(function, 0, message, std::cout);
}

RWCString addressText(const void* p) {
    return RWCString(std::to_string(reinterpret_cast<uintptr_t>(p)));
}

const char* qualifierOf(const RWCString& name) {
    const size_t colon = name.last(':');
    return colon == RW_NPOS ? nullptr : name.data() + colon;
}

RWCString entryText(FormFileEntry& entry) {
    std::ostringstream os;
    entry.shallowWrite(os, 4, "  ");
    return RWCString(os.str());
}

RWCString messageWithEntry(const RWCString& head, FormFileEntry& entry) {
    std::string text = head.str() + "\n        " + entryText(entry).str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return RWCString(text);
}

RWCString joinedValues(const FormFileEntry& entry) {
    RWCString text;
    for (int i = 0; i < entry.numberOfStrings(); ++i) {
        if (i) text += ' ';
        text += entry.string(i);
    }
    return text;
}

}  // namespace paramsets
