// The one comparison of byte strings without regard to case: ASCII folding and unsigned
// bytes, as RWCString::compareTo(..., RWCString::ignoreCase) compares. Whole views are
// compared, embedded NUL bytes included.
#pragma once

#include <string_view>

// Negative, 0 or positive.
int rwCompareIgnoreCase(std::string_view a, std::string_view b);

inline bool rwEqualIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && rwCompareIgnoreCase(a, b) == 0;
}

// `text` ends with `suffix`, without regard to case.
inline bool rwEndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && rwEqualIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}
