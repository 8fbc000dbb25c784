// The "Date" group: calendar parts of a DATE or TIME argument, the first day of a month,
// the previous and next weekday, and dates and times to and from text. A TIME argument
// is read as the date on which it falls in the kit's local zone.
#pragma once

#include "formula/functionnode.h"

// Base of the functions whose first argument is a DATE or a TIME.
class CvExpDateBaseFunctionNode : public CvExpFunctionNode {
  public:
    CvExpDateBaseFunctionNode(const char* name, int minArgs, int optionalArgs,
                              AttributeType returnType)
        : CvExpFunctionNode(name, minArgs, optionalArgs, returnType) {}
    // Refuses a first argument that is neither DATE nor TIME, with its own message.
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    // The date of argument `index`; invalid for a null value.
    RWDate getDateArg(Filterable* object, CvExpState* state, int index);
    // getInt of argument `index`; 0 when it is absent or null.
    int getArgAsInt(Filterable* object, CvExpState* state, int index);

  protected:
    // The date of a value of the first argument's type; invalid for null.
    RWDate dateOf(const CvValue& value) const;

    AttributeType _argType = UNKNOWN;
};

// "dayOfYear", "dayOfMonth", "isLeapYear", "month", "monthName", "validDate",
// "weekDayName", "weekDay" (1 Monday .. 7 Sunday), "year", "getTimeFromDate".
class CvExpDateFunctionsNode : public CvExpDateBaseFunctionNode {
  public:
    enum DateFunction {
        DayOfYear = 0,
        DayOfMonth = 1,
        IsLeapYear = 2,
        Month = 3,
        MonthName = 4,
        ValidDate = 5,
        WeekDayName = 6,
        WeekDay = 7,
        Year = 8,
        GetTimeFromDate = 9
    };
    CvExpDateFunctionsNode(const char* name, DateFunction function)
        : CvExpDateBaseFunctionNode(name, 1, 0, UNKNOWN), _function(function) {}
    RWClassID isA() const override { return 641; }
    CvExpNode* clone() const override { return new CvExpDateFunctionsNode(*this); }
    // Also sets the result type from the selector.
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    DateFunction _function;
};

// "firstDayOfMonth"(D [, M]): the day of the year on which month M (D's month by
// default) of D's year begins.
class CvExpFirstDayOfMonthNode : public CvExpDateBaseFunctionNode {
  public:
    explicit CvExpFirstDayOfMonthNode(const char* name)
        : CvExpDateBaseFunctionNode(name, 1, 1, INT) {}
    CvExpNode* clone() const override { return new CvExpFirstDayOfMonthNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "previousDate"(D, W) and "nextDate"(D, W): the nearest date strictly before or after D
// that falls on weekday W (1 Monday .. 7 Sunday).
class CvExpDateOffsetNode : public CvExpDateBaseFunctionNode {
  public:
    enum FunctionDirection { Previous = 0, Next = 1 };
    CvExpDateOffsetNode(const char* name, FunctionDirection direction)
        : CvExpDateBaseFunctionNode(name, 2, 0, DATE), _direction(direction) {}
    RWClassID isA() const override { return 643; }
    CvExpNode* clone() const override { return new CvExpDateOffsetNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    FunctionDirection _direction;
};

// "stringToDate"(S [, F]) (kind DATE) and "stringToTime"(S [, F]) (kind TIME): S read by
// GetDate, with the strptime format F when given; null when it cannot be read.
class CvExpStringToDateFunctionNode : public CvExpFunctionNode {
  public:
    CvExpStringToDateFunctionNode(const char* name, AttributeType kind)
        : CvExpFunctionNode(name, 1, 1, UNKNOWN), _kind(kind) {
        _strictArgs = 1;
    }
    CvExpNode* clone() const override { return new CvExpStringToDateFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    AttributeType _kind;
};

// "dateToString"(D [, F]) (kind DATE) and "timeToString"(T [, F]) (kind TIME): the text
// in the kit's global locale and local zone, by the strftime format F or by the locale's
// own forms ("%x"; "%x %X" for a time). An empty text gives null.
class CvExpDateTimeToStringFunctionNode : public CvExpDateBaseFunctionNode {
  public:
    CvExpDateTimeToStringFunctionNode(const char* name, AttributeType kind)
        : CvExpDateBaseFunctionNode(name, 1, 1, STRING), _kind(kind) {
        _strictArgs = 1;
    }
    RWClassID isA() const override { return 642; }
    CvExpNode* clone() const override { return new CvExpDateTimeToStringFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    AttributeType _kind;
};
