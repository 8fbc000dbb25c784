#include "cfgauditbase/sheettext.h"

#include <algorithm>
#include <cstdio>

RWEString sheetField(const RWEString& value) {
    std::string text = value.str();
    bool changed = false;
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') {
            c = ' ';
            changed = true;
        }
    return changed ? RWEString(text.data(), text.size()) : value;
}

RWEString formatCut(size_t limit, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[1024];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return RWEString();
    }
    std::string full;
    if (static_cast<size_t>(n) < sizeof small) {
        full.assign(small, static_cast<size_t>(n));
    } else {
        full.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(full.data(), full.size(), format, again);
        full.resize(static_cast<size_t>(n));
    }
    va_end(again);
    if (full.size() <= limit) return RWEString(full.data(), full.size());
    // Keep as much of the front as leaves room for the line ends of the part cut away.
    size_t keep = limit;
    for (;;) {
        const size_t ends = static_cast<size_t>(
            std::count(full.begin() + static_cast<std::ptrdiff_t>(keep), full.end(), '\n'));
        if (keep + ends <= limit || keep == 0) {
            std::string cut = full.substr(0, keep);
            cut.append(ends, '\n');
            return RWEString(cut.data(), cut.size());
        }
        keep = ends >= limit ? 0 : limit - ends;
    }
}
