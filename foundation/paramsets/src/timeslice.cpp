// The time-slice parameter: a range of slices of a day.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "kitext/tokenizer.h"
#include "paramsets/typedparameters.h"
#include "kit/leadingnumber.h"

namespace {

constexpr int kSecondsPerDay = 86400;

bool hasSlices(int slicesPerDay) {
    return slicesPerDay > 0 && slicesPerDay <= kSecondsPerDay;
}

int toInt(const RWCString& text) {
    return rwLeadingInt(text.data());
}

RWCString token(RWETokenizer& tokens, const char* delimiters) {
    const RWCSubString t = tokens(delimiters);
    return t.isNull() ? RWCString() : RWCString(t.view());
}

}  // namespace

TimeSliceParameter::TimeSliceParameter(CVConfiguration& cfg, const RWCString& fullName,
                                       const RWCString& name)
    : Parameter(cfg, fullName, name) {
    typeName("TIME SLICE");
}

TimeSliceParameter::~TimeSliceParameter() {
    announceDestroying();
}

TimeSliceParameter* TimeSliceParameter::copy() const {
    return new TimeSliceParameter(*this);
}

int TimeSliceParameter::isValid() const {
    return Parameter::isValid() && startSlice_ > 0 && endSlice_ <= slicesPerDay_ &&
           endSlice_ >= startSlice_;
}

RWEString TimeSliceParameter::editValueAsString() const {
    return editValueAsString(startSlice_, endSlice_, slicesPerDay_);
}

RWEString TimeSliceParameter::valueAsString(const char* qualifier) const {
    return valueAsString(qualifier, "%d");
}

RWEString TimeSliceParameter::valueAsString(const char* qualifier, const char*) const {
    if (!qualifier) return editValueAsString();
    if (std::strcmp(qualifier, ":end") == 0) return RWEString(endSlice_);
    if (std::strcmp(qualifier, ":total") == 0) return RWEString(slicesPerDay_);
    return RWEString(startSlice_);
}

void TimeSliceParameter::valueFromString(const RWEString& text, int) {
    slicesPerDay_ = 0;
    RWETokenizer tokens(text);
    if (text.isNull() || text.data()[0] != '(') token(tokens, "(");  // the leading time
    const RWCString start = token(tokens, "(/");
    const RWCString count = token(tokens, "/)");
    token(tokens, "(");  // " .. " and the second time
    const RWCString end = token(tokens, "(/");
    const RWCString endCount = token(tokens, "/)");
    if (start.isNull() || count.isNull() || end.isNull()) {
        std::cerr << "Error: time slice parameter value invalid: " << text << std::endl;
        return;
    }
    if (count != endCount)
        std::cerr << "Warning: time slice parameter is inconsistent: " << text << std::endl;
    // The end's count wins: it is the one the end slice is checked against.
    startSlice_ = toInt(start);
    endSlice_ = toInt(end);
    slicesPerDay_ = toInt(endCount);
    if (isValid()) return;
    std::cerr << "Error: time slice parameter value invalid: " << text << std::endl;
    if (slicesPerDay_ <= 0) slicesPerDay_ = 24;
    if (startSlice_ < 1 || startSlice_ > endSlice_ || startSlice_ > slicesPerDay_) startSlice_ = 1;
    if (endSlice_ > slicesPerDay_ || endSlice_ < startSlice_) endSlice_ = slicesPerDay_;
}

void TimeSliceParameter::startSlice(int v, int notify) {
    startSlice_ = v;
    notifyIf(notify);
}

void TimeSliceParameter::endSlice(int v, int notify) {
    endSlice_ = v;
    notifyIf(notify);
}

void TimeSliceParameter::slicesPerDay(int v, int notify) {
    slicesPerDay_ = v;
    notifyIf(notify);
}

RWTime TimeSliceParameter::valueAsTime(int slice, int slicesPerDay, int isStart) {
    if (!hasSlices(slicesPerDay)) return RWTime(0UL);
    const long length = kSecondsPerDay / slicesPerDay;
    long n = isStart ? static_cast<long>(slice) - 1 : slice;
    if (n < 1) n = slicesPerDay;
    RWTime t = RWTime(RWDate::now()) + n * length;
    if (!isStart) t -= 1;
    return t;
}

RWEString TimeSliceParameter::oneEditValueAsString(int slice, int slicesPerDay, int isStart) {
    const RWTime t = valueAsTime(slice, slicesPerDay, isStart);
    RWEString text = t.isValid() ? RWEString(t.asString("%H:%M:%S")) : RWEString("--:--:--");
    text.appendFormat(" (%d/%d)", slice, slicesPerDay);
    return text;
}

RWEString TimeSliceParameter::editValueAsString(int startSlice, int endSlice, int slicesPerDay) {
    return oneEditValueAsString(startSlice, slicesPerDay, 1) + " .. " +
           oneEditValueAsString(endSlice, slicesPerDay, 0);
}

int TimeSliceParameter::sliceFromTime(const RWTime& t, int slicesPerDay, int isStart) {
    if (!hasSlices(slicesPerDay)) return 0;
    std::tm local{};
    t.extract(&local);
    long seconds = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
    if (!isStart) seconds += 1;
    int slice = static_cast<int>(seconds / (kSecondsPerDay / slicesPerDay));
    if (isStart) slice += 1;
    return slice > slicesPerDay ? 1 : slice;
}

int TimeSliceParameter::nextValidDivisor(int n) {
    for (int d = n < 1 ? 1 : n; d <= kSecondsPerDay; ++d)
        if (kSecondsPerDay % d == 0) return d;
    return 1;
}

int TimeSliceParameter::prevValidDivisor(int n) {
    if (n <= 0) return kSecondsPerDay;
    for (int d = n > kSecondsPerDay ? kSecondsPerDay : n; d >= 1; --d)
        if (kSecondsPerDay % d == 0) return d;
    return kSecondsPerDay;
}
