// How a value is written between delimiters in a report's rows: a value holding the
// delimiter, a double quote or a line end goes in double quotes with inner double quotes
// doubled (the usual CSV form), so that a spreadsheet or CSV reader reads it back as it was;
// a code with a leading zero may go in the spreadsheet form ="0...".
#pragma once

#include <string>

namespace udrout {

inline bool needsQuotes(const std::string& value, const std::string& delimiter) {
    return value.find_first_of("\"\r\n") != std::string::npos ||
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

// The spreadsheet form's test: two or more characters, a leading 0, and not "0." with more
// after it.
inline bool spreadsheetForm(const std::string& value) {
    return value.size() >= 2 && value[0] == '0' && !(value[1] == '.' && value.size() > 2);
}

// The value quoted when it must be, else in the spreadsheet form when `wrap`, else as it is.
inline void appendValue(std::string& row, const std::string& value, const std::string& delimiter, bool wrap) {
    if (needsQuotes(value, delimiter)) {
        appendQuoted(row, value);
    } else if (wrap) {
        // Keeps a code's leading zeros when the file is opened as a spreadsheet.
        row += "=\"";
        row += value;
        row += '"';
    } else {
        row += value;
    }
}

}  // namespace udrout
