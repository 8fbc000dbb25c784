#include "recordtext.h"

#include <string>

namespace dictrecord {

RWEString value(const RWEString& text) {
    if (text.index("|") == RW_NPOS) return text;
    RWEString out = text;
    for (size_t i = 0; i < out.length(); ++i)
        if (out[i] == '|') out[i] = '\x7f';
    return out;
}

RWEString join(std::initializer_list<RWEString> values) {
    RWEString out;
    bool first = true;
    for (const RWEString& v : values) {
        if (!first) out += "|";
        out += value(v);
        first = false;
    }
    return out;
}

RWEString decimal(long n) { return RWEString(std::to_string(n).c_str()); }

}  // namespace dictrecord
