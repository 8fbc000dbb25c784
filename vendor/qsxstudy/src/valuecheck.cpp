#include "qsxstudy/valuecheck.h"

#include <string>

namespace {

bool nameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

bool validName(const std::string& s) {
    if (s.empty() || s == "." || s == ".." || s[0] == '-') return false;
    for (char c : s)
        if (!nameChar(c)) return false;
    return true;
}

}  // namespace

bool qsxValidValue(const RWEString& value, int kind) {
    const std::string s(value.data(), value.length());
    switch (kind) {
        case QSX_DIGITS:
            if (s.empty()) return false;
            for (char c : s)
                if (c < '0' || c > '9') return false;
            return true;
        case QSX_NAME:
            return validName(s);
        case QSX_PATH: {
            // An absolute or relative path of plain segments: no empty, "." or ".." segment.
            size_t start = !s.empty() && s[0] == '/' ? 1 : 0;
            if (start >= s.size()) return false;
            for (;;) {
                const size_t slash = s.find('/', start);
                const std::string segment = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                if (!validName(segment)) return false;
                if (slash == std::string::npos) return true;
                start = slash + 1;
            }
        }
        default:
            return false;
    }
}
