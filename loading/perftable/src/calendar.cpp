#include "perftable/calendar.h"

#include <cctype>

#include "kitext/exception.h"

namespace {

// Formats by frequency code: the time's text and the database's format of that text.
struct Formats {
    const char* time;
    const char* database;
};
constexpr Formats kFormats[18] = {
    {"%Y-%m-%d %H:%M:%S", "YYYY-MM-DD HH24:MI:SS"},  // 0
    {"%Y-%m-%d %H:%M", "YYYY-MM-DD HH24:MI:00"},     // 1
    {"%Y-%m-%d %H", "YYYY-MM-DD HH24"},              // 2
    {"%Y-%m-%d", "YYYY-MM-DD"},                      // 3
    {"%Y-%m-%d", "YYYY-MM-DD"},                      // 4
    {"%Y-%m-01", "YYYY-MM-01"},                      // 5
    {"%Y-%m-01", "YYYY-MM-01"},                      // 6
    {"%Y-01-01", "YYYY-01-01"},                      // 7
    {"", ""},                                        // 8
    {"%Y-%m-%d", "YYYY-MM-DD"},                      // 9
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"", ""},
    {"%Y-%m-%d", "YYYY-MM-DD"},  // 15
    {"", ""},
    {"%Y-%m-01", "YYYY-MM-01"},  // 17
};

const Formats& formats(int code) {
    static constexpr Formats none{"", ""};
    return code >= 0 && code < 18 ? kFormats[code] : none;
}

bool isIdentifier(const char* p, const char* end) {
    if (p == end || !(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) return false;
    for (++p; p != end; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '$')) return false;
    return true;
}

// A table name goes into the statement as it is: only a plain identifier, optionally
// qualified by a schema, is taken.
const RWEString& checkedTable(const RWEString& table) {
    const char* begin = table.data();
    const char* end = begin + table.length();
    const size_t dot = table.index(".");
    const bool plain = dot == RW_NPOS
                           ? isIdentifier(begin, end)
                           : isIdentifier(begin, begin + dot) && isIdentifier(begin + dot + 1, end);
    if (!plain) throw CvException("TSCalendar: \"" + table + "\" is not a plain table name");
    return table;
}

RWEString quoted(const RWEString& text) {
    RWEString out("'");
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] == '\'') out.append('\'');
        out.append(text[i]);
    }
    out.append('\'');
    return out;
}

}  // namespace

TSCalendar::TSCalendar(RWEString name, Frequency frequency, RWTime anchor, RWTime minimum,
                       RWTime maximum, RWBitVec pattern)
    : RWCollectableString(name),
      _frequency(frequency),
      _pattern(std::move(pattern)),
      _anchor(anchor),
      _minimum(minimum),
      _maximum(maximum) {}

void TSCalendar::growPattern(int i) {
    if (i >= 0 && _pattern.length() < static_cast<size_t>(i) + 1)
        _pattern.resize(static_cast<size_t>(i) + 1);
}

void TSCalendar::patternOn(int i) {
    if (i < 0) return;
    growPattern(i);
    _pattern.setBit(static_cast<size_t>(i));
}

void TSCalendar::patternOff(int i) {
    if (i < 0) return;
    growPattern(i);
    _pattern.clearBit(static_cast<size_t>(i));
}

RWEString TSCalendar::timeFormat() const {
    return formats(_frequency).time;
}

RWEString TSCalendar::oracleFormat() const {
    return formats(_frequency).database;
}

RWEString TSCalendar::toDate(const RWTime& time) const {
    const char* format = formats(_frequency).time;
    const RWEString text = *format ? RWEString(time.asString(format)) : RWEString();
    return "to_date('" + text + "', '" + oracleFormat() + "')";
}

RWEString TSCalendar::createCalTableString(RWEString table) const {
    return "CREATE TABLE " + checkedTable(table) +
           " OF cvts.calendar (name WITH OPTIONS CONSTRAINT calkey PRIMARY KEY)";
}

RWEString TSCalendar::creationString(RWEString table) const {
    RWEString sql = "INSERT INTO " + checkedTable(table) + " VALUES (0, " + quoted(name()) + ", " +
                    RWEString(static_cast<int>(_frequency), RWEString::formatInt) + ", '{";
    for (size_t i = 0; i < _pattern.length(); ++i) {
        if (i > 0) sql.append(", ");
        sql.append(_pattern.testBit(i) ? '1' : '0');
    }
    sql.append("}', ");
    sql.append(toDate(_anchor));
    for (const RWTime* limit : {&_minimum, &_maximum}) {
        sql.append(", ");
        sql.append(limit->seconds() == 0 ? RWEString("NULL") : toDate(*limit));
    }
    for (const std::vector<RWTime>* list : {&_offExceptions, &_onExceptions}) {
        sql.append(", ");
        if (list->empty()) {
            sql.append("NULL");
            continue;
        }
        sql.append("ARRAY[");
        for (size_t i = 0; i < list->size(); ++i) {
            if (i > 0) sql.append(", ");
            sql.append(toDate((*list)[i]));
        }
        sql.append("]");
    }
    sql.append(")");
    return sql;
}
