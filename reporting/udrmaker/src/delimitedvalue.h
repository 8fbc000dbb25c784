// How a value is written between delimiters in a report's rows: a value holding the
// delimiter or a line end goes in double quotes with inner double quotes doubled, so that it
// stays one value.
#pragma once

#include <string>

namespace udrout {

inline bool needsQuotes(const std::string& value, const std::string& delimiter) {
    return value.find_first_of("\r\n") != std::string::npos ||
           (!delimiter.empty() && value.find(delimiter) != std::string::npos);
}

inline void appendQuoted(std::string& row, const std::string& value) {
    row += '"';
    for (char c : value) {
        if (c == '"') row += '"';
        row += c;
    }
    row += '"';
}

}  // namespace udrout
