#include "formula/timefunctions.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "argumenttypes.h"
#include "builtinfunctions.h"
#include "formula/literals.h"
#include "functions/datefunctions.h"

namespace {

int64_t clampToInt(int64_t v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
}

// One "%d" of sscanf: blanks, a sign and decimal digits, held within int. Null when no
// number is there.
const char* readInt(const char* p, int64_t& value) {
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p) return nullptr;
    value = clampToInt(v);
    return end;
}

}  // namespace

// --- the time base -------------------------------------------------------------------------

int CvExpTimeBaseFunctionNode::preeval(RWEString& error, CvExpState* state,
                                       FilterableCollection* collection, RWOrdered* used,
                                       int options) {
    const int result = CvExpFunctionNode::preeval(error, state, collection, used, options);
    if (!result || entries() == 0) return result;
    if (arg(0)->returnType() == TIME) return 1;
    error = cvExpFirstArgMismatch(*this, CvValue::toString(TIME));
    return 0;
}

RWTime CvExpTimeBaseFunctionNode::getTimeArg(Filterable* object, CvExpState* state, int index) {
    const CvValue v = evaluateArg(index, object, state);
    return v.isNull() ? RWTime(0UL) : v.getTime();
}

CvValue CvExpTimeFunctionsNode::evaluateCall(const CvValue*, Filterable* object,
                                             CvExpState* state) {
    const RWTime t = getTimeArg(object, state, 0);
    if (!t.isValid()) return _function == ValidTime ? CvValue(new CvExpIntAttr(0)) : CvValue();
    unsigned v = 1;
    switch (_function) {
        case Hour:
            v = t.hour();
            break;
        case HourGMT:
            v = t.hour(RWZone::utc());
            break;
        case Minute:
            v = t.minute();
            break;
        case MinuteGMT:
            v = t.minute(RWZone::utc());
            break;
        case Second:
            v = t.second();
            break;
        case ValidTime:
            break;
    }
    return CvValue(new CvExpIntAttr(static_cast<int>(v)));
}

CvValue CvExpTimeSecondsFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                   CvExpState* state) {
    const RWTime t = getTimeArg(object, state, 0);
    if (!t.isValid()) return CvValue();
    return CvValue(new CvExpDoubleAttr(static_cast<double>(t.seconds())));
}

CvValue CvExpTimeToDateFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                  CvExpState* state) {
    const RWTime t = getTimeArg(object, state, 0);
    if (!t.isValid()) return CvValue();
    return CvValue(new CvExpDateAttr(RWDate(t)));
}

// --- truncTime -----------------------------------------------------------------------------

CvExpTruncTimeFunctionNode::TimeTruncType CvExpTruncTimeFunctionNode::getTruncType(
    Filterable* object, CvExpState* state) {
    if (entries() < 2) return Day;
    const CvValue period = evaluateArg(1, object, state);
    if (period.isNull()) return Day;
    RWEString text;
    period.valueAsString(text);
    text.toUpper();
    static const struct {
        const char* keyword;
        TimeTruncType type;
    } keywords[] = {{"HH", Hour},  {"DD", Day},  {"D", WeekFromSunday},    {"IW", WeekFromMonday},
                    {"MM", Month}, {"YY", Year}, {"IY", FirstMondayOfYear}};
    for (const auto& k : keywords)
        if (text.str() == k.keyword) return k.type;
    return Day;
}

CvValue CvExpTruncTimeFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                 CvExpState* state) {
    const RWTime t = getTimeArg(object, state, 0);
    if (!t.isValid()) return CvValue();
    RWDate date(t);
    unsigned hour = 0;
    switch (getTruncType(object, state)) {
        case Hour:
            hour = t.hour();
            break;
        case Day:
            break;
        case WeekFromSunday:
            while (date.weekDay() != 7) --date;
            break;
        case WeekFromMonday:
            while (date.weekDay() != 1) --date;
            break;
        case Month:
            date = RWDate(1, date.month(), date.year());
            break;
        case Year:
            date = RWDate(1, 1, date.year());
            break;
        case FirstMondayOfYear:
            date = RWDate(1, 1, date.year());
            while (date.weekDay() != 1) ++date;
            break;
    }
    const RWTime truncated(date, hour);
    if (_returnType == TIME) return CvValue(new CvExpTimeAttr(truncated));
    if (_returnType == DATE) return CvValue(new CvExpDateAttr(RWDate(truncated)));
    return CvValue();
}

// --- differences ---------------------------------------------------------------------------

int CvExpTimeStrDiffFunctionNode::getSecs(RWEString& text) {
    int64_t h = 0, m = 0, s = 0;
    const char* p = readInt(text.data(), h);
    if (!p || *p != ':' || !(p = readInt(p + 1, m)) || *p != ':' || !readInt(p + 1, s)) return -1;
    return static_cast<int>(clampToInt(h * 3600 + m * 60 + s));
}

CV_EXP_TYPED_PREEVAL(CvExpTimeStrDiffFunctionNode, CvExpFunctionNode, 0, STRING, STRING)

CvValue CvExpTimeStrDiffFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                                   CvExpState* state) {
    const CvValue& sv = args[0];
    RWEString text = sv.getString();
    const int64_t start = getSecs(text);
    if (start < 0) return CvValue();
    const CvValue ev = evaluateArg(1, object, state);
    if (ev.isNull()) return CvValue();
    text = ev.getString();
    int64_t end = getSecs(text);
    if (end < 0) return CvValue();
    return CvValue(new CvExpIntAttr(static_cast<int>(clampToInt(wrappedDiff(start, end)))));
}

int CvExpTimeStrDiffFunctionNode::timeDiff(RWEString a, RWEString b) {
    const int64_t start = getSecs(a);
    const int64_t end = getSecs(b);
    if (end < 0) return start < 0 ? 0 : static_cast<int>(clampToInt(86399 - start));
    return static_cast<int>(clampToInt(wrappedDiff(start, end)));
}

CV_EXP_TYPED_PREEVAL(CvExpCDMATimeDiffFunctionNode, CvExpFunctionNode, 0, INT, INT)

CvValue CvExpCDMATimeDiffFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                                    CvExpState* state) {
    const CvValue& sv = args[0];
    const CvValue& ev = args[1];
    int64_t offset = 0;
    if (entries() > 2) {
        const CvValue ov = evaluateArg(2, object, state);
        if (!ov.isNull() && ov.getInt() > 0) offset = ov.getInt();
    }
    // 64 bits hold every sum and difference of 32-bit counters.
    int64_t s = sv.getInt();
    const int64_t e = ev.getInt();
    if (e > s + offset) s += 65535;
    return CvValue(new CvExpDoubleAttr(static_cast<double>(s - e) * 0.2));
}

// --- registration --------------------------------------------------------------------------

void cvExpTimeFunctions(std::vector<CvExpBuiltinFunction>& out) {
    using F = CvExpTimeFunctionsNode;
    const char* g = "Time";
    out.push_back({new F("hour", F::Hour), g, "INT hour(TIME T)", "the local hour of T"});
    out.push_back({new F("minute", F::Minute), g, "INT minute(TIME T)", "the local minute of T"});
    out.push_back({new F("hourGMT", F::HourGMT), g, "INT hourGMT(TIME T)", "the UTC hour of T"});
    out.push_back(
        {new F("minuteGMT", F::MinuteGMT), g, "INT minuteGMT(TIME T)", "the UTC minute of T"});
    out.push_back({new F("second", F::Second), g, "INT second(TIME T)", "the second of T"});
    out.push_back({new F("validTime", F::ValidTime), g, "INT validTime(TIME T)",
                   "1 when T is a valid time, else 0"});
    out.push_back({new CvExpTimeSecondsFunctionNode("seconds"), g, "FLOAT seconds(TIME T)",
                   "the seconds of T since 1901-01-01 00:00:00 UTC"});
    out.push_back({new CvExpTimeToDateFunctionNode("getDateFromTime"), g,
                   "DATE getDateFromTime(TIME T)", "the local date of T"});
    out.push_back({new CvExpStringToDateFunctionNode("stringToTime", TIME), g,
                   "TIME stringToTime(STRING S [, STRING F])", "the time read from S by format F"});
    out.push_back({new CvExpDateTimeToStringFunctionNode("timeToString", TIME), g,
                   "STRING timeToString(TIME T [,STRING F])", "T as text by format F"});
    out.push_back({new CvExpTruncTimeFunctionNode("truncTime", TIME), g,
                   "TIME truncTime(TIME T [,STRING PERIOD])", "T cut to the start of PERIOD"});
    out.push_back({new CvExpTimeStrDiffFunctionNode("utcTimeDifference"), g,
                   "INT utcTimeDifference(STRING S, STRING E)",
                   "the seconds from clock time S to clock time E"});
    out.push_back({new CvExpCDMATimeDiffFunctionNode("motCDMATimeDifference"), g,
                   "FLOAT cdmaTimeDifference(INT S, INT E [,INT O])",
                   "return the CDMA time difference between S and E, which are both in the "
                   "range 0-65535"});
}
