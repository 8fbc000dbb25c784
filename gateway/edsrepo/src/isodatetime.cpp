// A strict reader of the extended ISO 8601 form; every field is range-checked.
#include "edsrepo/isodatetime.h"

#include <cstdio>
#include <ctime>

namespace {

// Reads exactly n digits at p; false when fewer are there.
bool digits(const char*& p, const char* end, int n, int& out) {
    if (end - p < n) return false;
    out = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        out = out * 10 + (*p - '0');
    }
    return true;
}

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysIn(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

RWDateTime cvParseIso8601(const RWCString& text, const RWZone& zone) {
    const RWDateTime invalid(RWDateTime::invalid);
    const char* p = text.data();
    const char* const end = p + text.length();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    if (!digits(p, end, 4, year) || p == end || *p++ != '-' || !digits(p, end, 2, month) ||
        p == end || *p++ != '-' || !digits(p, end, 2, day))
        return invalid;
    if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return invalid;
    if (p < end && (*p == 'T' || *p == ' ')) {
        ++p;
        if (!digits(p, end, 2, hour) || p == end || *p++ != ':' || !digits(p, end, 2, minute))
            return invalid;
        if (p < end && *p == ':') {
            ++p;
            if (!digits(p, end, 2, second)) return invalid;
            if (p < end && (*p == '.' || *p == ',')) {
                ++p;
                int scale = 100, n = 0;
                while (p < end && *p >= '0' && *p <= '9') {
                    ms += (*p++ - '0') * scale;
                    scale /= 10;
                    ++n;
                }
                if (n == 0) return invalid;
            }
        }
        if (hour > 23 || minute > 59 || second > 59) return invalid;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    if (p == end) return RWDateTime(tm, static_cast<unsigned>(ms), zone);
    // An offset from UTC: the time is read in UTC and moved by it.
    int sign = 0, oh = 0, om = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        sign = *p++ == '+' ? 1 : -1;
        if (!digits(p, end, 2, oh)) return invalid;
        if (p < end && *p == ':') ++p;
        if (p < end && !digits(p, end, 2, om)) return invalid;
        if (oh > 23 || om > 59) return invalid;
    } else {
        return invalid;
    }
    if (p != end) return invalid;
    tm.tm_min -= sign * (oh * 60 + om);
    tm.tm_isdst = 0;
    return RWDateTime(tm, static_cast<unsigned>(ms), RWZone::utc());
}

RWCString cvIso8601(const RWDateTime& value, const RWZone& zone) {
    if (!value.isValid()) return RWCString();
    // Four year digits, as the reader takes them ("%Y" writes the year 702 as "702").
    std::tm tm{};
    value.extract(&tm, zone);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return RWCString(text);
}
