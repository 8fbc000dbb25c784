// Reading dates and times from text, and the process's local-time policy.
//
// GetDate reads free text (the locale's date reader, then getdate templates) or a text
// with a strptime format into a kit time. CvStringToDate holds strict numeric readers
// that produce date-times. RWETimeIO is a time tied to a zone with one text form.
// RWEZone, made first thing in main, fixes the local offset for the whole run unless
// CV_ENABLE_DST_RULES is on.
#pragma once

#include <ctime>
#include <memory>

#include "kit/time.h"
#include "kitext/rwestring.h"
#include "tracelog/trace.h"

class GetDate {
  public:
    GetDate();                       // now
    explicit GetDate(long seconds);  // kit seconds, not time_t
    explicit GetDate(const RWDate& date);
    explicit GetDate(const RWTime& time);
    explicit GetDate(const char* text);
    GetDate(const char* text, const char* format);
    // As GetDate(text, format), except that a day beyond its month's length (the C
    // library's reading takes "2004/02/30" as 1 March) leaves the value invalid.
    static GetDate strict(const char* text, const char* format);
    explicit GetDate(struct tm* local);
    GetDate(const GetDate&) = default;
    GetDate& operator=(const GetDate&) = default;
    virtual ~GetDate();

    RWTime time() const { return _time; }
    RWDate date() const { return RWDate(_time); }
    int isValid() const { return _time.isValid() ? 1 : 0; }
    long mktime() const;  // as time_t

    void parseDate(const char* text);
    void parseDate(const char* text, const char* format);
    // Moves a valid value before 1969 (local year) on by 100 years, for callers that know
    // their year came from two digits. No constructor applies it: a value and a year read
    // with four digits keep their year; the text readers window two-digit years.
    void fixYear();

  private:
    RWTime _time;
};

class CvStringToDate {
  public:
    static RWEString printTm(struct tm* tm);
    static void setDateFromTm(RWDateTime& dt, struct tm* tm);
    static void setTimeFromTm(RWDateTime& dt, struct tm* tm);
    static bool setTime24HR(RWDateTime& dt, const RWEString& text);
    static bool setDateYYYYMMDD(RWDateTime& dt, const RWEString& text);
    static bool setDateAll(RWDateTime& dt, const RWEString& text, const char* order);

    // The system's own field splitting.
    struct cv {
        static RWDateTime date(const RWEString& text);
        static RWDateTime time(const RWEString& text);
        static RWDateTime datetime(const RWEString& text);
    };
    // The kit's locale readers first, the system's splitting as fall-back.
    struct rwe {
        static RWDateTime date(const RWEString& text);
        static RWDateTime time(const RWEString& text);
        static RWDateTime datetime(const RWEString& text);
    };

    // Switches read when the library is loaded: traces of the readers; day/month/year in
    // the ambiguous order for cv::date; that order ("M/D/Y" unless set).
    static CvEnvironment TRACEFLAG;       // CV_TRACE_DATECONVERT
    static CvEnvironment USE_BROKEN;      // CV_USE_BROKEN_DATECONVERT
    static CvEnvironment DEFAULT_FORMAT;  // CV_AMBIGUOUS_DATEFORMAT
};

class RWETimeIO {
  public:
    RWETimeIO(const RWTime& time, const RWZone& zone);
    // Reads "%Y-%m-%d %H:%M:%S"; a text it cannot read leaves the value invalid.
    RWETimeIO(const RWEString& text, const RWZone& zone);

    operator RWEString() const;  // NOLINT: the text form, in the zone
    RWTime time() const { return _time; }

    // The process-wide output format, initially "%Y-%m-%d %H:%M:%S".
    static RWEString format;

  private:
    RWTime _time;
    const RWZone& _zone;
};

class RWEZone {
  public:
    RWEZone();
    ~RWEZone();
    RWEZone(const RWEZone&) = delete;
    RWEZone& operator=(const RWEZone&) = delete;

  private:
    std::unique_ptr<RWZoneSimple> _zone;    // the fixed zone installed, if any
    const RWZone* _previousZone = nullptr;  // reinstalled at the end
};
