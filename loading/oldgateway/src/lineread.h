// Reading one record line of a data file or stream, bounded in length.
#pragma once

#include <istream>
#include <string>

namespace oldgw {

enum class LineRead {
    line,     // a whole line, its terminator consumed
    tooLong,  // a line beyond the limit, consumed whole up to its terminator
    partial,  // text without a terminator at the end of the input
    end       // nothing left
};

// Reads up to `terminator` into `out` (terminator not kept); keeps at most `limit`
// characters of a longer line and discards the rest of it.
inline LineRead readLine(std::istream& in, char terminator, size_t limit, std::string& out) {
    out.clear();
    std::streambuf* sb = in.rdbuf();
    if (!sb || !in.good()) return LineRead::end;
    bool any = false;
    bool tooLong = false;
    for (;;) {
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any ? LineRead::partial : LineRead::end;
        }
        any = true;
        if (static_cast<char>(c) == terminator) return tooLong ? LineRead::tooLong : LineRead::line;
        if (out.size() < limit)
            out.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
}

// A line of a text file written with CR LF line ends loses its CR: "\r\n" ends a line too.
inline void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

inline bool isAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace oldgw
