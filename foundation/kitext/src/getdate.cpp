#include "kitext/getdate.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kitext/exception.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

CvEnvironment traceGetDate("CV_TRACE_GETDATE");
CvEnvironment enableDstRules("CV_ENABLE_DST_RULES");

void trace(const char* function, const RWCString& message) {
    CvTraceStatic::output(function, message.data());
}

// strptime gives a typed year below 1900 as a negative offset: take it as typed, and
// a typed 0 as 2000.
void adjustTypedYear(std::tm& tm) {
    if (tm.tm_year < 0) {
        const int typed = tm.tm_year + 1900;
        tm.tm_year = typed == 0 ? 100 : typed;
    }
}

// A year typed with one or two digits (strptime leaves it below 1900) falls in the window
// 1969..2068; every other year stays as typed. %y has been windowed by strptime already.
void windowTwoDigitYear(std::tm& tm) {
    if (tm.tm_year >= 0) return;
    const int typed = tm.tm_year + 1900;
    if (typed >= 0 && typed < 100) tm.tm_year = typed < 69 ? typed + 100 : typed;
}

const char* getdateReason(int err) {
    switch (err) {
        case 1:
            return "The DATEMSK environment variable is null or undefined.\n";
        case 2:
            return "The template file cannot be opened for reading.\n";
        case 3:
            return "Failed to get file status information.\n";
        case 4:
            return "The template file is not a regular file.\n";
        case 5:
            return "An error is  encountered while reading the template file.\n";
        case 6:
            return "malloc() failed (not enough memory is  available).\n";
        case 7:
            return "There is no line in the template that matches the input.\n";
        case 8:
            return "The input specification is invalid (for example, February 31).\n";
        default:
            return "";
    }
}

// Decimal value of a field text as atoi reads it, kept within int.
// Field values are kept far from the int limits, so that the field arithmetic (year minus
// 1900, month minus 1) cannot overflow; such values are never a real date anyway.
int fieldValue(const RWCString& text) {
    constexpr long limit = 1000000000;
    return static_cast<int>(rwLeadingInteger(text.data(), -limit, limit).value);
}

// The field setter: D, M, Y (two-digit years into 1969..2068), h, m, s.
void setField(std::tm& tm, char which, int value) {
    switch (which) {
        case 'D':
            tm.tm_mday = value;
            break;
        case 'M':
            tm.tm_mon = value - 1;
            break;
        case 'Y':
            if (value >= 0 && value < 100) value += value < 69 ? 2000 : 1900;
            tm.tm_year = value - 1900;
            break;
        case 'h':
            tm.tm_hour = value;
            break;
        case 'm':
            tm.tm_min = value;
            break;
        case 's':
            tm.tm_sec = value;
            break;
        default:
            break;
    }
}

// A month and day that exist, in a year of the kit's date range (1 to 9999): normalising
// 2005-13-45 into 2006 would hide the error, and a larger year overflows the kit's count.
bool realDay(const std::tm& tm) {
    const int year = tm.tm_year + 1900;
    if (year < 1 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1) return false;
    return static_cast<unsigned>(tm.tm_mday) <=
           RWDate::daysInMonthYear(static_cast<unsigned>(tm.tm_mon + 1),
                                   static_cast<unsigned>(year));
}

// The value, or invalid when it lies outside the kit's date range: hours, minutes or
// seconds far beyond their ranges normalise into years no date text can name.
RWDateTime inRange(const RWDateTime& dt) {
    if (!dt.isValid()) return dt;
    std::tm tm{};
    dt.extract(&tm);
    return realDay(tm) ? dt : RWDateTime(RWDateTime::invalid);
}

RWDateTime checked(const RWDateTime& dt, const char* function, const RWEString& text) {
    if (!dt.isValid()) trace(function, text);
    return dt;
}

}  // namespace

// ---- GetDate ----

GetDate::GetDate() : _time(RWTime::now()) {}

// A value keeps its year, as a four-digit year read from text does: only years typed
// with two digits are windowed (by the readers).
GetDate::GetDate(long seconds) : _time(static_cast<unsigned long>(seconds > 0 ? seconds : 0)) {}

GetDate::GetDate(const RWDate& date) : _time(date) {}

GetDate::GetDate(const RWTime& time) : _time(time) {}

GetDate::GetDate(const char* text) : _time(0UL) {
    parseDate(text);
}

GetDate::GetDate(const char* text, const char* format) : _time(0UL) {
    if (format)
        parseDate(text, format);
    else
        parseDate(text);
}

GetDate GetDate::strict(const char* text, const char* format) {
    GetDate out(text, format);
    std::tm tm{};
    if (!out.isValid() || !format || !*format || !strptime(text, format, &tm)) return out;
    windowTwoDigitYear(tm);
    static const int length[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = tm.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (tm.tm_mon >= 0 && tm.tm_mon < 12 && tm.tm_mday > length[tm.tm_mon] + (tm.tm_mon == 1 && leap ? 1 : 0))
        out._time = RWTime(0UL);
    return out;
}

GetDate::GetDate(struct tm* local) : _time(local) {}

GetDate::~GetDate() = default;

long GetDate::mktime() const {
    return static_cast<long>(_time.posix());
}

void GetDate::parseDate(const char* text) {
    if (text && *text) {
        const RWDate date{RWCString(text)};
        if (date.isValid()) {
            _time = RWTime(date);
            return;
        }
        if (traceGetDate)
            trace("GetDate::parseDate()",
                  RWCString("Error: RWTime unable to parse date - ") + text);
    }
    parseDate(text, "");
}

void GetDate::parseDate(const char* text, const char* format) {
    if (!text || !*text) {
        if (traceGetDate)
            trace("GetDate::parseDate()", "WARNING: Attempt to parse null date string");
        return;
    }
    if (!format) format = "";
    if (traceGetDate) trace("GetDate::parseDate()", RWCString(text) + "  <" + format + ">");

    std::tm tm{};
    if (*format) {
        if (!strptime(text, format, &tm)) {
            if (traceGetDate)
                trace("GetDate::parseDate()",
                      RWCString("Error: strptime failed for conversion format - ") + format +
                          "; Date: " + text);
            return;
        }
        windowTwoDigitYear(tm);
        tm.tm_isdst = -1;
        _time = RWTime(&tm);
        return;
    }

    // getdate reads the template file named by DATEMSK; one reader at a time.
    static std::mutex* getdateLock = new std::mutex;
    int err = 0;
    {
        std::lock_guard<std::mutex> guard(*getdateLock);
        err = getdate_r(text, &tm);
    }
    if (err != 0) {
        if (traceGetDate)
            trace("GetDate::parseDate()", RWCString("Error: Failed to parse date: \"") + text +
                                              "\". " + getdateReason(err));
        return;
    }
    windowTwoDigitYear(tm);
    tm.tm_isdst = -1;
    _time = RWTime(&tm);
}

void GetDate::fixYear() {
    if (!_time.isValid()) return;
    std::tm tm{};
    _time.extract(&tm);
    if (tm.tm_year >= 69) return;
    tm.tm_year += 100;
    tm.tm_isdst = -1;
    _time = RWTime(&tm);
}

// ---- CvStringToDate ----

CvEnvironment CvStringToDate::TRACEFLAG("CV_TRACE_DATECONVERT");
CvEnvironment CvStringToDate::USE_BROKEN("CV_USE_BROKEN_DATECONVERT");
CvEnvironment CvStringToDate::DEFAULT_FORMAT("CV_AMBIGUOUS_DATEFORMAT", "M/D/Y");

RWEString CvStringToDate::printTm(struct tm* tm) {
    RWEString s("TM:");
    for (int v : {tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec,
                  tm->tm_yday, tm->tm_wday})
        s.appendFormat(" %d", v);
    return s;
}

void CvStringToDate::setDateFromTm(RWDateTime& dt, struct tm* tm) {
    unsigned ms = 0;
    if (dt.isValid()) {
        std::tm now{};
        dt.extract(&now);
        tm->tm_hour = now.tm_hour;
        tm->tm_min = now.tm_min;
        tm->tm_sec = now.tm_sec;
        ms = dt.milliSecond();
    } else {
        tm->tm_hour = tm->tm_min = tm->tm_sec = 0;
    }
    if (TRACEFLAG) trace("CvStringConvert::setDateFromTm()", printTm(tm));
    tm->tm_isdst = -1;
    dt = inRange(RWDateTime(*tm, ms));
}

void CvStringToDate::setTimeFromTm(RWDateTime& dt, struct tm* tm) {
    if (dt.isValid()) {
        std::tm now{};
        dt.extract(&now);
        tm->tm_mday = now.tm_mday;
        tm->tm_mon = now.tm_mon;
        tm->tm_year = now.tm_year;
    }
    if (TRACEFLAG) trace("CvStringConvert::setTimeFromTm()", printTm(tm));
    tm->tm_isdst = -1;
    dt = inRange(RWDateTime(*tm, 0));
}

bool CvStringToDate::setTime24HR(RWDateTime& dt, const RWEString& text) {
    if (TRACEFLAG) trace("CvStringConvert::setTime24HR()", text);
    RWCTokenizer next(text);
    const RWCString hour = next(": ");
    const RWCString minute = next(": ");
    const RWCString second = next(":. ");
    if (minute.isNull()) return false;
    std::tm tm{};
    setField(tm, 'h', fieldValue(hour));
    setField(tm, 'm', fieldValue(minute));
    if (!second.isNull()) setField(tm, 's', fieldValue(second));
    setTimeFromTm(dt, &tm);
    return true;
}

bool CvStringToDate::setDateYYYYMMDD(RWDateTime& dt, const RWEString& text) {
    if (TRACEFLAG) trace("CvStringConvert::setDateYYYYMMDD()", text);
    RWCTokenizer next(text);
    const RWCString year = next("/- ");
    const RWCString month = next("/- ");
    const RWCString day = next("/- ");
    if (day.isNull()) return false;
    if (year.length() < 4)
        throw CvException(RWCString("setDateYYYYMMDD() Invalid year '") + year + "'");
    std::tm tm{};
    setField(tm, 'Y', fieldValue(year));
    setField(tm, 'M', fieldValue(month));
    setField(tm, 'D', fieldValue(day));
    if (!realDay(tm)) {
        dt = RWDateTime(RWDateTime::invalid);
        return true;
    }
    setDateFromTm(dt, &tm);
    return true;
}

bool CvStringToDate::setDateAll(RWDateTime& dt, const RWEString& text, const char* order) {
    if (TRACEFLAG) trace("CvStringConvert::setDateAll()", text);
    RWCTokenizer next(text);
    const RWCString fields[3] = {next("/- "), next("/- "), next("/- ")};
    if (fields[2].isNull()) return false;

    // The three letters of the order; an order without M, D and Y once each reads as M/D/Y.
    char letters[3] = {0, 0, 0};
    int found = 0;
    if (order && *order) {
        letters[found++] = order[0];
        for (const char* p = order + 1; *p && found < 3; ++p)
            if (*p == 'M' || *p == 'D' || *p == 'Y') letters[found++] = *p;
    }
    const bool complete = found == 3 && std::memchr(letters, 'M', 3) &&
                          std::memchr(letters, 'D', 3) && std::memchr(letters, 'Y', 3);
    if (!complete) {
        letters[0] = 'M';
        letters[1] = 'D';
        letters[2] = 'Y';
    }

    std::tm tm{};
    if (fields[0].length() == 4) {
        setField(tm, 'Y', fieldValue(fields[0]));
        setField(tm, 'M', fieldValue(fields[1]));
        setField(tm, 'D', fieldValue(fields[2]));
    } else {
        for (int i = 0; i < 3; ++i) setField(tm, letters[i], fieldValue(fields[i]));
        if (letters[0] != 'Y')
            trace("CvStringConvert::setDateAll()", RWCString("ERROR: Ambiguous date '") + text +
                                                       "'.  Using format " + (order ? order : ""));
    }
    if (tm.tm_mon >= 12 || tm.tm_mday >= 32)
        throw CvException(RWCString("Date format obviously incorrect for ") + text);
    if (!realDay(tm)) {
        dt = RWDateTime(RWDateTime::invalid);
        return true;
    }
    setDateFromTm(dt, &tm);
    return true;
}

RWDateTime CvStringToDate::cv::date(const RWEString& text) {
    RWDateTime dt(RWDateTime::invalid);
    if (USE_BROKEN)
        setDateAll(dt, text, DEFAULT_FORMAT.text());
    else
        setDateYYYYMMDD(dt, text);
    return checked(dt, "CvStringToDate::cv::date() Error ", text);
}

RWDateTime CvStringToDate::cv::time(const RWEString& text) {
    RWDateTime dt(RWDateTime::invalid);
    setTime24HR(dt, text);
    return checked(dt, "CvStringToDate::cv::time() Error ", text);
}

RWDateTime CvStringToDate::cv::datetime(const RWEString& text) {
    // The date part is the first blank- or tab-separated word; the rest, its separator
    // included, is the time part.
    const char* s = text.data();
    size_t begin = 0;
    while (begin < text.length() && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
    size_t end = begin;
    while (end < text.length() && s[end] != ' ' && s[end] != '\t') ++end;
    const RWEString datePart(s + begin, end - begin);
    const RWEString timePart(s + end, text.length() - end);

    RWDateTime dt(RWDateTime::invalid);
    if (setDateYYYYMMDD(dt, datePart)) {
        // A date that does not exist stays invalid: its time is not put on day zero.
        if (dt.isValid() && timePart.length() > 2) setTime24HR(dt, timePart);
    } else {
        setTime24HR(dt, datePart);
    }
    return checked(dt, "CvStringToDate::cv::datetime() Error ", text);
}

RWDateTime CvStringToDate::rwe::date(const RWEString& text) {
    RWDateTime dt(text, RWDateTime::setDate);
    if (!dt.isValid()) setDateAll(dt, text, DEFAULT_FORMAT.text());
    return checked(dt, "CvStringToDate::rwe::date() Error ", text);
}

RWDateTime CvStringToDate::rwe::time(const RWEString& text) {
    RWDateTime dt(text, RWDateTime::setTime);
    if (!dt.isValid()) setTime24HR(dt, text);
    return checked(dt, "CvStringToDate::rwe::time() Error ", text);
}

RWDateTime CvStringToDate::rwe::datetime(const RWEString& text) {
    const RWDateTime dt(text, RWDateTime::setBoth);
    return dt.isValid() ? dt : cv::datetime(text);
}

// ---- RWETimeIO ----

RWEString RWETimeIO::format("%Y-%m-%d %H:%M:%S");

RWETimeIO::RWETimeIO(const RWTime& time, const RWZone& zone) : _time(time), _zone(zone) {}

RWETimeIO::RWETimeIO(const RWEString& text, const RWZone& zone) : _time(0UL), _zone(zone) {
    std::tm tm{};
    if (!strptime(text.data(), "%Y-%m-%d %H:%M:%S", &tm)) return;
    adjustTypedYear(tm);
    tm.tm_isdst = -1;
    _time = RWTime(&tm, zone);
}

RWETimeIO::operator RWEString() const {
    return _time.asString(format.data(), _zone);
}

// ---- RWEZone ----

RWEZone::RWEZone() {
    if (enableDstRules) return;
    tzset();
    const RWZone& os = RWZone::os();
    std::tm now{};
    os.toLocal(RWTime::now().posix(), now);
    const RWCString name = now.tm_isdst > 0 ? os.altZoneName() : os.timeZoneName();
    _zone = std::make_unique<RWZoneSimple>(-now.tm_gmtoff, name);
    _previousZone = RWZone::local(_zone.get());
}

RWEZone::~RWEZone() {
    if (_zone) RWZone::local(_previousZone);
}
