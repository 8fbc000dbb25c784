// The seven typed parameters. Type names: "STRING", "REAL", "DATE", "TIME",
// "DATE RANGE", "TIME RANGE" and "TIME SLICE".
//
// Setters marked "changes" tell the observers CHANGED when notify is non-zero and the
// stored value differs afterwards; those marked "notifies" whenever notify is non-zero.
#pragma once

#include "kit/time.h"
#include "paramsets/parameter.h"
#include "sysutil/absreldate.h"

class StringParameter : public Parameter {
  public:
    StringParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    StringParameter(const StringParameter& other) = default;
    ~StringParameter() override;
    StringParameter* copy() const override;

    RWEString editValueAsString() const override;
    RWEString valueAsString(const char* qualifier) const override;
    // `format` must hold exactly one "%s" (flags, width and precision allowed, "%%" for a
    // percent sign); any other format gives the plain value.
    RWEString valueAsString(const char* qualifier, const char* format) const override;
    int valueAsInt() const override;
    double valueAsDouble() const override;
    // 0 for an empty text, "0" and "no" in any letter case; otherwise 1.
    int valueAsBoolean() const override;
    void valueFromString(const RWEString& text, int notify) override;  // changes

    const RWEString& value() const { return value_; }
    void value(const RWEString& v, int notify);  // changes

  private:
    RWEString value_;
};

class RealParameter : public Parameter {
  public:
    RealParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    RealParameter(const RealParameter& other) = default;
    ~RealParameter() override;
    RealParameter* copy() const override;

    // Reads the RANGE bounds first, so the value read is clamped to them.
    int readEntry(FormFileEntry& entry) override;
    FormFileEntry* formFileEntry() const override;
    int isValid() const override;
    RWEString editValueAsString() const override;  // "%g"
    RWEString valueAsString(const char* qualifier) const override;
    // `format` must hold exactly one floating conversion (e, E, f, F, g, G, a or A, with
    // flags, width, precision and an optional "l"); any other format gives "%g".
    RWEString valueAsString(const char* qualifier, const char* format) const override;
    int valueAsInt() const override;  // truncated toward zero, within the int range
    double valueAsDouble() const override { return value_; }
    int valueAsBoolean() const override { return valueAsInt() != 0; }
    // The C library's text-to-double, clamped; changes, then notifies once more.
    void valueFromString(const RWEString& text, int notify) override;

    double value() const { return value_; }
    double rangeLow() const { return rangeLow_; }
    double rangeHigh() const { return rangeHigh_; }
    // Clamped into the range when one applies; changes.
    void value(double v, int notify);
    // Store the bound (changes), then move the value inside the new range.
    void rangeLow(double v, int notify);
    void rangeHigh(double v, int notify);
    int rangeApplies() const;

  private:
    double value_ = 0.0;
    double rangeLow_;
    double rangeHigh_;
};

class DateParameter : public Parameter {
  public:
    DateParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    DateParameter(const DateParameter& other) = default;
    ~DateParameter() override;
    DateParameter* copy() const override;

    int isValid() const override;
    RWEString editValueAsString() const override;
    // ":absrel": the relative text of a relative date; otherwise the default date form.
    RWEString valueAsString(const char* qualifier) const override;
    // `format` is a date format (strftime).
    RWEString valueAsString(const char* qualifier, const char* format) const override;
    void valueFromString(const RWEString& text, int notify) override;  // notifies
    int valueCompareTo(Parameter* other) const override;

    const AbsRelDate& value() const { return value_; }
    int isAbsolute() const { return value_.isAbsolute(); }
    int relativeDate() const { return value_.relativeDate(); }
    void relativeDate(int days, int notify);  // changes
    RWDate absoluteDate() const { return value_.absoluteDate(); }
    void absoluteDate(const RWDate& date, int notify);  // changes

  private:
    AbsRelDate value_;
};

class TimeParameter : public Parameter {
  public:
    TimeParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    TimeParameter(const TimeParameter& other) = default;
    ~TimeParameter() override;
    TimeParameter* copy() const override;

    int isValid() const override;
    RWEString editValueAsString() const override;
    // "%H:%M:%S", or "%Y/%m/%d %H:%M:%S" for a qualifier ending in "date"; a qualifier
    // beginning with ":absrel" gives the relative text.
    RWEString valueAsString(const char* qualifier) const override;
    // The evaluated time with a strftime format, local zone and global locale.
    RWEString valueAsString(const char* qualifier, const char* format) const override;
    void valueFromString(const RWEString& text, int notify) override;  // changes
    int valueCompareTo(Parameter* other) const override;

    const AbsRelDateTime& value() const { return value_; }
    int isAbsolute() const { return value_.isAbsolute(); }
    int relativeDir() const { return value_.relativeDir(); }
    RWTime time() const { return value_.time(); }
    RWTime dateAndTime() const { return value_.dateAndTime(); }
    const AbsRelDate& getAbsRelDate() const { return value_.getAbsRelDate(); }
    static void valuesFromString(const RWEString& text, AbsRelDateTime& value);

  private:
    AbsRelDateTime value_;
};

class DateRangeParameter : public Parameter {
  public:
    DateRangeParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    DateRangeParameter(const DateRangeParameter& other) = default;
    ~DateRangeParameter() override;
    DateRangeParameter* copy() const override;

    int isValid() const override;
    RWEString editValueAsString() const override;  // start " .. " end
    RWEString valueAsString(const char* qualifier) const override;
    // Qualifiers ":start" and ":end" select one date; one containing "absrel" gives the
    // relative texts of relative dates.
    RWEString valueAsString(const char* qualifier, const char* format) const override;
    // Splits at the first " .. "; notifies.
    void valueFromString(const RWEString& text, int notify) override;

    const AbsRelDate& start() const { return start_; }
    const AbsRelDate& end() const { return end_; }
    int isAbsolute() const { return start_.isAbsolute(); }
    int isAbsolute2() const { return end_.isAbsolute(); }
    int relativeDate() const { return start_.relativeDate(); }
    int relativeDate2() const { return end_.relativeDate(); }
    void relativeDate(int days, int notify);   // changes
    void relativeDate2(int days, int notify);  // changes
    RWDate absoluteDate() const { return start_.absoluteDate(); }
    RWDate absoluteDate2() const { return end_.absoluteDate(); }
    void absoluteDate(const RWDate& date, int notify);   // changes
    void absoluteDate2(const RWDate& date, int notify);  // changes

  private:
    AbsRelDate start_;
    AbsRelDate end_;
};

class TimeRangeParameter : public Parameter {
  public:
    TimeRangeParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    TimeRangeParameter(const TimeRangeParameter& other) = default;
    ~TimeRangeParameter() override;
    TimeRangeParameter* copy() const override;

    int isValid() const override;
    RWEString editValueAsString() const override;  // start " .. " end
    RWEString valueAsString(const char* qualifier) const override;
    RWEString valueAsString(const char* qualifier, const char* format) const override;
    void valueFromString(const RWEString& text, int notify) override;  // notifies

    const AbsRelDateTime& start() const { return start_; }
    const AbsRelDateTime& end() const { return end_; }
    int isAbsolute() const { return start_.isAbsolute(); }
    int isAbsolute2() const { return end_.relativeDir() == 0; }
    int relativeDir() const { return start_.relativeDir(); }
    int relativeDir2() const { return end_.relativeDir(); }
    RWTime time() const { return start_.time(); }
    RWTime time2() const { return end_.time(); }
    RWTime startDateAndTime() const { return start_.dateAndTime(); }
    RWTime endDateAndTime() const { return end_.dateAndTime(); }
    const AbsRelDate& startAbsRelDate() const { return start_.getAbsRelDate(); }
    const AbsRelDate& endAbsRelDate() const { return end_.getAbsRelDate(); }

  private:
    AbsRelDateTime start_;
    AbsRelDateTime end_;
};

// Slices of a day: slicesPerDay slices of 86400 / slicesPerDay seconds, numbered from 1.
// The text form is "00:00:00 (1/24) .. 23:59:59 (24/24)"; the times in it are ignored
// when reading.
class TimeSliceParameter : public Parameter {
  public:
    TimeSliceParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    TimeSliceParameter(const TimeSliceParameter& other) = default;
    ~TimeSliceParameter() override;
    TimeSliceParameter* copy() const override;

    int isValid() const override;
    RWEString editValueAsString() const override;
    RWEString valueAsString(const char* qualifier) const override;
    // ":end" the end slice, ":total" the slice count, another qualifier the start slice,
    // none the edit text. The format is not used.
    RWEString valueAsString(const char* qualifier, const char* format) const override;
    // Never notifies. A text that cannot be split is reported and leaves the parameter
    // invalid (slice count 0); an out-of-range one is reported and repaired.
    void valueFromString(const RWEString& text, int notify) override;

    int startSlice() const { return startSlice_; }
    int endSlice() const { return endSlice_; }
    int slicesPerDay() const { return slicesPerDay_; }
    void startSlice(int v, int notify);  // notifies
    void endSlice(int v, int notify);
    void slicesPerDay(int v, int notify);

    // Today's local start (or end) time of a slice. A slice count of 0 or less, or one
    // above 86400, has no times: the result is invalid.
    static RWTime valueAsTime(int slice, int slicesPerDay, int isStart);
    // "HH:MM:SS (slice/count)"; "--:--:--" stands for a time that does not exist.
    static RWEString oneEditValueAsString(int slice, int slicesPerDay, int isStart);
    static RWEString editValueAsString(int startSlice, int endSlice, int slicesPerDay);
    // The slice holding `t`; 0 for a slice count that has no slices.
    static int sliceFromTime(const RWTime& t, int slicesPerDay, int isStart);
    static int nextValidDivisor(int n);
    static int prevValidDivisor(int n);

  private:
    int startSlice_ = 1;
    int endSlice_ = 24;
    int slicesPerDay_ = 24;
};
