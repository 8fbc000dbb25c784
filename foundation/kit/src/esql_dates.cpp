#include "esql_dates.h"

#include <cctype>
#include <ctime>

#include "kit/ignorecase.h"

namespace esql {

namespace {

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kMonthNames[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                   "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

bool startsWithNoCase(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && rwEqualIgnoreCase(s.substr(0, p.size()), p);
}

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

bool valid(const DateFields& d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= daysIn(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
           d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

// Up to `most` digits at `at`, after blanks; false when there is none.
bool number(std::string_view s, size_t& at, size_t most, int& value, size_t* digits = nullptr) {
    while (at < s.size() && s[at] == ' ') ++at;
    size_t n = 0;
    value = 0;
    while (at < s.size() && n < most && std::isdigit(static_cast<unsigned char>(s[at]))) {
        value = value * 10 + (s[at++] - '0');
        ++n;
    }
    if (digits) *digits = n;
    return n > 0;
}

// The value in at least `width` decimal digits (values here are never negative).
void digits(std::string& out, int value, int width) {
    char buf[12];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 11);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += buf[--n];
}

}  // namespace

int roundYear(int twoDigits, int currentYear) {
    const int century = currentYear / 100 * 100;
    const int current = currentYear % 100;
    if (current < 50) return twoDigits < 50 ? century + twoDigits : century - 100 + twoDigits;
    return twoDigits < 50 ? century + 100 + twoDigits : century + twoDigits;
}

int currentYear() {
    // Asked for every date bound: the zone conversion runs once a second at most.
    thread_local std::time_t at = 0;
    thread_local int year = 0;
    const std::time_t now = std::time(nullptr);
    if (now != at) {
        std::tm tm{};
        localtime_r(&now, &tm);
        year = tm.tm_year + 1900;
        at = now;
    }
    return year;
}

bool DateFormat::parse(std::string_view f) {
    struct Token {
        const char* text;
        Item item;
    };
    // Longer elements first, so that "HH24" is not read as "HH".
    static const Token kTokens[] = {
        {"YYYY", Item::Year4},   {"RRRR", Item::Year4},     {"HH24", Item::Hour24},
        {"HH12", Item::Hour12},  {"MONTH", Item::MonthFull}, {"MON", Item::MonthName},
        {"YY", Item::Year2},     {"RR", Item::RoundYear2},   {"MM", Item::Month},
        {"DD", Item::Day},       {"HH", Item::Hour12},       {"MI", Item::Minute},
        {"SS", Item::Second},    {"AM", Item::Meridian},     {"PM", Item::Meridian},
    };
    _elements.clear();
    size_t at = 0;
    while (at < f.size()) {
        const char ch = f[at];
        if (ch == '"') {
            const size_t end = f.find('"', at + 1);
            if (end == std::string_view::npos) return false;
            if (end > at + 1)
                _elements.push_back({Item::Literal, std::string(f.substr(at + 1, end - at - 1))});
            at = end + 1;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            _elements.push_back({Item::Literal, std::string(1, ch)});
            ++at;
            continue;
        }
        bool found = false;
        for (const Token& t : kTokens) {
            if (startsWithNoCase(f.substr(at), t.text)) {
                _elements.push_back({t.item, {}});
                at += std::char_traits<char>::length(t.text);
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return !_elements.empty();
}

bool DateFormat::read(std::string_view s, int currentYear, DateFields& d) const {
    d = DateFields();
    d.year = currentYear;
    bool pm = false;
    bool meridian = false;
    size_t at = 0;
    for (size_t k = 0; k < _elements.size(); ++k) {
        const Element& e = _elements[k];
        // A two-digit year takes a full year only where no digit can follow straight on.
        bool numberFollows = false;
        if (k + 1 < _elements.size()) {
            const Element& next = _elements[k + 1];
            numberFollows = next.item == Item::Literal
                                ? std::isdigit(static_cast<unsigned char>(next.literal[0])) != 0
                                : next.item != Item::Meridian && next.item != Item::MonthName &&
                                      next.item != Item::MonthFull;
        }
        const size_t yearDigits = numberFollows ? 2 : 4;
        // Oracle lets the text end early: the fields left keep their defaults.
        while (at < s.size() && s[at] == ' ' && e.item != Item::Literal) ++at;
        if (at >= s.size()) break;
        int v = 0;
        size_t n = 0;
        switch (e.item) {
            case Item::Literal:
                // The literal itself, or any one punctuation or blank in its place.
                if (s.substr(at, e.literal.size()) == e.literal)
                    at += e.literal.size();
                else if (!std::isalnum(static_cast<unsigned char>(s[at])))
                    ++at;
                break;
            case Item::Year4:
                if (!number(s, at, 4, v, &n)) return false;
                d.year = n <= 2 ? roundYear(v, currentYear) : v;
                break;
            case Item::Year2:
                if (!number(s, at, yearDigits, v, &n)) return false;
                d.year = n <= 2 ? currentYear / 100 * 100 + v : v;
                break;
            case Item::RoundYear2:
                if (!number(s, at, yearDigits, v, &n)) return false;
                d.year = n <= 2 ? roundYear(v, currentYear) : v;
                break;
            case Item::Month:
                if (!number(s, at, 2, d.month)) return false;
                break;
            case Item::MonthName:
            case Item::MonthFull: {
                // MONTH takes the full name or the abbreviation, MON the abbreviation.
                bool named = false;
                for (int m = 0; m < 12 && !named; ++m) {
                    const char* full = kMonthNames[m];
                    if (e.item == Item::MonthFull && startsWithNoCase(s.substr(at), full)) {
                        at += std::char_traits<char>::length(full);
                    } else if (startsWithNoCase(s.substr(at), kMonths[m])) {
                        at += 3;
                    } else {
                        continue;
                    }
                    d.month = m + 1;
                    named = true;
                }
                if (!named) return false;
                break;
            }
            case Item::Day:
                if (!number(s, at, 2, d.day)) return false;
                break;
            case Item::Hour24:
                if (!number(s, at, 2, d.hour)) return false;
                break;
            case Item::Hour12:
                if (!number(s, at, 2, d.hour) || d.hour < 1 || d.hour > 12) return false;
                meridian = true;
                break;
            case Item::Minute:
                if (!number(s, at, 2, d.minute)) return false;
                break;
            case Item::Second:
                if (!number(s, at, 2, d.second)) return false;
                break;
            case Item::Meridian:
                if (startsWithNoCase(s.substr(at), "PM")) pm = true;
                else if (!startsWithNoCase(s.substr(at), "AM")) return false;
                at += 2;
                meridian = true;
                break;
        }
    }
    while (at < s.size() && s[at] == ' ') ++at;
    if (at != s.size()) return false;
    if (meridian) d.hour = d.hour % 12 + (pm ? 12 : 0);
    return valid(d);
}

std::string DateFormat::write(const DateFields& d) const {
    std::string out;
    for (const Element& e : _elements) {
        switch (e.item) {
            case Item::Literal: out += e.literal; break;
            case Item::Year4: digits(out, d.year, 4); break;
            case Item::Year2:
            case Item::RoundYear2: digits(out, d.year % 100, 2); break;
            case Item::Month: digits(out, d.month, 2); break;
            case Item::MonthName: out += kMonths[d.month - 1]; break;
            case Item::MonthFull: out += kMonthNames[d.month - 1]; break;
            case Item::Day: digits(out, d.day, 2); break;
            case Item::Hour24: digits(out, d.hour, 2); break;
            case Item::Hour12: digits(out, d.hour % 12 == 0 ? 12 : d.hour % 12, 2); break;
            case Item::Minute: digits(out, d.minute, 2); break;
            case Item::Second: digits(out, d.second, 2); break;
            case Item::Meridian: out += d.hour < 12 ? "AM" : "PM"; break;
        }
    }
    return out;
}

bool readIso(std::string_view s, DateFields& d) {
    d = DateFields();
    size_t at = 0;
    size_t n = 0;
    if (!number(s, at, 4, d.year, &n) || n != 4 || at >= s.size() || s[at++] != '-') return false;
    if (!number(s, at, 2, d.month) || at >= s.size() || s[at++] != '-') return false;
    if (!number(s, at, 2, d.day)) return false;
    if (at < s.size()) {
        if (s[at++] != ' ') return false;
        if (!number(s, at, 2, d.hour) || at >= s.size() || s[at++] != ':') return false;
        if (!number(s, at, 2, d.minute) || at >= s.size() || s[at++] != ':') return false;
        if (!number(s, at, 2, d.second)) return false;
        // Fractions and an offset are beyond what the session format shows.
    }
    return valid(d);
}

std::string writeIso(const DateFields& d) {
    std::string out;
    out.reserve(19);
    digits(out, d.year, 4);
    out += '-';
    digits(out, d.month, 2);
    out += '-';
    digits(out, d.day, 2);
    out += ' ';
    digits(out, d.hour, 2);
    out += ':';
    digits(out, d.minute, 2);
    out += ':';
    digits(out, d.second, 2);
    return out;
}

}  // namespace esql
