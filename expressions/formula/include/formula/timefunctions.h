// The "Time" group: clock parts of a TIME argument, its seconds and date, truncation to
// a period, and differences of clock texts and of wrapping counters. Local readings use
// the kit's local zone.
#pragma once

#include "formula/functionnode.h"

// Base of the functions whose first argument must be a TIME.
class CvExpTimeBaseFunctionNode : public CvExpFunctionNode {
  public:
    CvExpTimeBaseFunctionNode(const char* name, int minArgs, int optionalArgs,
                              AttributeType returnType)
        : CvExpFunctionNode(name, minArgs, optionalArgs, returnType) {}
    // Refuses a first argument that is not a TIME, with its own message.
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    // The time of argument `index`; invalid (0) for a null value.
    RWTime getTimeArg(Filterable* object, CvExpState* state, int index);
};

// "hour", "hourGMT", "minute", "minuteGMT", "second" and "validTime".
class CvExpTimeFunctionsNode : public CvExpTimeBaseFunctionNode {
  public:
    enum TimeFunction {
        Hour = 0,
        HourGMT = 1,
        Minute = 2,
        MinuteGMT = 3,
        Second = 4,
        ValidTime = 5
    };
    CvExpTimeFunctionsNode(const char* name, TimeFunction function)
        : CvExpTimeBaseFunctionNode(name, 1, 0, INT), _function(function) {}
    RWClassID isA() const override { return 638; }
    CvExpNode* clone() const override { return new CvExpTimeFunctionsNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    TimeFunction _function;
};

// "seconds"(T): T's count of seconds since 1901-01-01 00:00:00 UTC.
class CvExpTimeSecondsFunctionNode : public CvExpTimeBaseFunctionNode {
  public:
    explicit CvExpTimeSecondsFunctionNode(const char* name)
        : CvExpTimeBaseFunctionNode(name, 1, 0, DOUBLE) {}
    RWClassID isA() const override { return 639; }
    CvExpNode* clone() const override { return new CvExpTimeSecondsFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "getDateFromTime"(T): the local date of T.
class CvExpTimeToDateFunctionNode : public CvExpTimeBaseFunctionNode {
  public:
    explicit CvExpTimeToDateFunctionNode(const char* name)
        : CvExpTimeBaseFunctionNode(name, 1, 0, DATE) {}
    RWClassID isA() const override { return 640; }
    CvExpNode* clone() const override { return new CvExpTimeToDateFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "truncTime"(T [, PERIOD]): T cut to the start of its hour ("HH"), day ("DD", the
// default), week from Sunday ("D") or Monday ("IW"), month ("MM"), year ("YY"), or moved
// to the first Monday of its year ("IY").
class CvExpTruncTimeFunctionNode : public CvExpTimeBaseFunctionNode {
  public:
    enum TimeTruncType {
        Hour = 0,
        Day = 1,
        WeekFromSunday = 2,
        WeekFromMonday = 3,
        Month = 4,
        Year = 5,
        FirstMondayOfYear = 6
    };
    CvExpTruncTimeFunctionNode(const char* name, AttributeType returnType)
        : CvExpTimeBaseFunctionNode(name, 1, 1, returnType) {}
    CvExpNode* clone() const override { return new CvExpTruncTimeFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    TimeTruncType getTruncType(Filterable* object, CvExpState* state);
};

// "utcTimeDifference"(S, E): seconds from clock text S ("h:m:s") to E, E on the next
// day when it is earlier.
class CvExpTimeStrDiffFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpTimeStrDiffFunctionNode(const char* name) : CvExpFunctionNode(name, 2, 0, INT) {
        _strictArgs = 1;
    }
    RWClassID isA() const override { return 644; }
    CvExpNode* clone() const override { return new CvExpTimeStrDiffFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    // hours * 3600 + minutes * 60 + seconds of "h:m:s" (held within int), or -1 when
    // fewer than three numbers are read.
    static int getSecs(RWEString& text);
    // Seconds from clock text `a` to `b`, `b` on the next day when it is earlier. An
    // unreadable `a` counts as -1 seconds; an unreadable `b` gives 86399 less the seconds
    // of `a`, or 0 when neither is readable.
    static int timeDiff(RWEString a, RWEString b);
    // end - start of two readable clock texts' seconds, wrapping into the next day.
    static int64_t wrappedDiff(int64_t start, int64_t end) {
        return end < start ? end + 86400 - start : end - start;
    }
};

// "motCDMATimeDifference"(S, E [, O]): (S - E) * 0.2 of a 16-bit counter that wrapped
// when E exceeds S + O.
class CvExpCDMATimeDiffFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpCDMATimeDiffFunctionNode(const char* name)
        : CvExpFunctionNode(name, 2, 1, DOUBLE) {
        _strictArgs = 2;
    }
    RWClassID isA() const override { return 645; }
    CvExpNode* clone() const override { return new CvExpCDMATimeDiffFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};
