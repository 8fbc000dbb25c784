#include "functions/datefunctions.h"

#include <vector>

#include "argumenttypes.h"
#include "builtinfunctions.h"
#include "formula/literals.h"
#include "kitext/getdate.h"

namespace {

CvValue integer(int v) {
    return CvValue(new CvExpIntAttr(v));
}

CvValue textOrNull(const RWCString& s) {
    return s.isNull() ? CvValue() : CvValue(new CvExpStringAttr(RWEString(s)));
}

}  // namespace

// --- the date base -------------------------------------------------------------------------

int CvExpDateBaseFunctionNode::preeval(RWEString& error, CvExpState* state,
                                       FilterableCollection* collection, RWOrdered* used,
                                       int options) {
    const int result = CvExpFunctionNode::preeval(error, state, collection, used, options);
    if (!result || entries() == 0) return result;
    _argType = arg(0)->returnType();
    if (_argType == DATE || _argType == TIME) return 1;
    error =
        cvExpFirstArgMismatch(*this, CvValue::toString(DATE) + " or " + CvValue::toString(TIME));
    return 0;
}

RWDate CvExpDateBaseFunctionNode::dateOf(const CvValue& value) const {
    if (value.isNull()) return RWDate(0UL);
    if (_argType == DATE) return value.getDate();
    if (_argType == TIME) return RWDate(value.getTime());
    return RWDate(0UL);
}

RWDate CvExpDateBaseFunctionNode::getDateArg(Filterable* object, CvExpState* state, int index) {
    return dateOf(evaluateArg(index, object, state));
}

int CvExpDateBaseFunctionNode::getArgAsInt(Filterable* object, CvExpState* state, int index) {
    if (index >= entries()) return 0;
    const CvValue v = evaluateArg(index, object, state);
    return v.isNull() ? 0 : v.getInt();
}

// --- calendar parts ------------------------------------------------------------------------

int CvExpDateFunctionsNode::preeval(RWEString& error, CvExpState* state,
                                    FilterableCollection* collection, RWOrdered* used,
                                    int options) {
    const int result = CvExpDateBaseFunctionNode::preeval(error, state, collection, used, options);
    switch (_function) {
        case MonthName:
        case WeekDayName:
            _returnType = STRING;
            break;
        case GetTimeFromDate:
            _returnType = TIME;
            break;
        default:
            _returnType = INT;
    }
    return result;
}

CvValue CvExpDateFunctionsNode::evaluateCall(const CvValue*, Filterable* object,
                                             CvExpState* state) {
    const RWDate d = getDateArg(object, state, 0);
    if (!d.isValid()) return _function == ValidDate ? integer(0) : CvValue();
    switch (_function) {
        case DayOfYear:
            return integer(static_cast<int>(d.day()));
        case DayOfMonth:
            return integer(static_cast<int>(d.dayOfMonth()));
        case IsLeapYear:
            return integer(RWDate::leapYear(d.year()) ? 1 : 0);
        case Month:
            return integer(static_cast<int>(d.month()));
        case MonthName:
            return textOrNull(d.asString("%B"));
        case ValidDate:
            return integer(1);
        case WeekDayName:
            return textOrNull(d.asString("%A"));
        case WeekDay:
            return integer(static_cast<int>(d.weekDay()));
        case Year:
            return integer(static_cast<int>(d.year()));
        case GetTimeFromDate:
            return CvValue(new CvExpTimeAttr(RWTime(d)));
    }
    return CvValue();
}

CV_EXP_TYPED_PREEVAL(CvExpFirstDayOfMonthNode, CvExpDateBaseFunctionNode, 1, INT)

CvValue CvExpFirstDayOfMonthNode::evaluateCall(const CvValue*, Filterable* object,
                                               CvExpState* state) {
    const RWDate d = getDateArg(object, state, 0);
    if (!d.isValid()) return CvValue();
    const int month = entries() > 1 ? getArgAsInt(object, state, 1) : static_cast<int>(d.month());
    if (month < 1 || month > 12) return CvValue();
    return integer(static_cast<int>(RWDate(1, static_cast<unsigned>(month), d.year()).day()));
}

CV_EXP_TYPED_PREEVAL(CvExpDateOffsetNode, CvExpDateBaseFunctionNode, 1, INT)

CvValue CvExpDateOffsetNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    const RWDate d = getDateArg(object, state, 0);
    if (!d.isValid()) return CvValue();
    const int w = getArgAsInt(object, state, 1);
    if (w < 1 || w > 7) return CvValue();
    const int today = static_cast<int>(d.weekDay());
    const long step = _direction == Previous ? -((today - w + 6) % 7 + 1) : (w - today + 6) % 7 + 1;
    return CvValue(new CvExpDateAttr(d + step));
}

// --- text conversion -------------------------------------------------------------------------

int CvExpStringToDateFunctionNode::preeval(RWEString& error, CvExpState* state,
                                           FilterableCollection* collection, RWOrdered* used,
                                           int options) {
    const int result = CvExpFunctionNode::preeval(error, state, collection, used, options) &&
                       cvExpCheckArgTypes(*this, error, 0, {STRING, STRING});
    _returnType = _kind;
    return result;
}

CvValue CvExpStringToDateFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                                    CvExpState* state) {
    const CvValue& s = args[0];
    const RWEString text = s.getString();
    RWTime read(0UL);
    if (entries() < 2) {
        read = GetDate(text.data()).time();
    } else {
        const CvValue f = evaluateArg(1, object, state);
        if (f.isNull()) return CvValue();
        read = GetDate(text.data(), f.getString().data()).time();
    }
    if (!read.isValid()) return CvValue();
    if (_kind == DATE) return CvValue(new CvExpDateAttr(RWDate(read)));
    return CvValue(new CvExpTimeAttr(read));
}

CV_EXP_TYPED_PREEVAL(CvExpDateTimeToStringFunctionNode, CvExpDateBaseFunctionNode, 1, STRING)

CvValue CvExpDateTimeToStringFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                                        CvExpState* state) {
    const CvValue& v = args[0];
    RWEString format;
    const bool formatted = entries() > 1;
    if (formatted) {
        const CvValue f = evaluateArg(1, object, state);
        if (f.isNull()) return CvValue();
        format = f.getString();
    }
    if (_kind == DATE) {
        const RWDate d = dateOf(v);
        return textOrNull(formatted ? d.asString(format.data()) : d.asString('x'));
    }
    const RWTime t = v.getTime();
    return textOrNull(formatted ? t.asString(format.data()) : t.asString(static_cast<char>(0)));
}

// --- registration --------------------------------------------------------------------------

void cvExpDateFunctions(std::vector<CvExpBuiltinFunction>& out) {
    using F = CvExpDateFunctionsNode;
    const char* g = "Date";
    out.push_back({new F("dayOfYear", F::DayOfYear), g, "INT dayOfYear(DATE|TIME D)",
                   "the day of the year of D, 1 to 366"});
    out.push_back({new F("dayOfMonth", F::DayOfMonth), g, "INT dayOfMonth(DATE|TIME D)",
                   "the day of the month of D, 1 to 31"});
    out.push_back({new F("isLeapYear", F::IsLeapYear), g, "INT isLeapYear(DATE|TIME D)",
                   "1 when the year of D is a leap year, else 0"});
    out.push_back(
        {new F("month", F::Month), g, "INT month(DATE|TIME D)", "the month of D, 1 to 12"});
    out.push_back({new F("monthName", F::MonthName), g, "STRING monthName(DATE|TIME D)",
                   "the name of the month of D"});
    out.push_back({new F("weekDayName", F::WeekDayName), g, "STRING weekDayName(DATE|TIME D)",
                   "the name of the weekday of D"});
    out.push_back({new F("weekDay", F::WeekDay), g, "INT weekDay(DATE|TIME D)",
                   "the weekday of D, 1 (Monday) to 7 (Sunday)"});
    out.push_back({new F("year", F::Year), g, "INT year(DATE|TIME D)", "the year of D"});
    out.push_back({new F("validDate", F::ValidDate), g, "INT validDate(DATE D)",
                   "1 when D is a valid date, else 0"});
    out.push_back({new F("getTimeFromDate", F::GetTimeFromDate), g, "TIME getTimeFromDate(DATE D)",
                   "the time of midnight at the start of D"});
    out.push_back({new CvExpFirstDayOfMonthNode("firstDayOfMonth"), g,
                   "INT firstDayOfMonth(DATE|TIME D[, INT M])",
                   "the day of the year on which month M of the year of D begins"});
    out.push_back({new CvExpDateOffsetNode("previousDate", CvExpDateOffsetNode::Previous), g,
                   "DATE|TIME previousDate(DATE|TIME D, INT W)",
                   "the last date before D that falls on weekday W"});
    out.push_back({new CvExpDateOffsetNode("nextDate", CvExpDateOffsetNode::Next), g,
                   "DATE|TIME nextDate(DATE|TIME D, INT W)",
                   "the first date after D that falls on weekday W"});
    out.push_back({new CvExpStringToDateFunctionNode("stringToDate", DATE), g,
                   "DATE stringToDate(STRING S [, STRING F])", "the date read from S by format F"});
    out.push_back({new CvExpDateTimeToStringFunctionNode("dateToString", DATE), g,
                   "STRING dateToString(DATE|TIME D [,STRING F])", "D as text by format F"});
}
