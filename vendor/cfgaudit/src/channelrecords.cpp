#include "cfgaudit/channelrecords.h"

#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"

namespace {

// atol / atoi's reading, saturated at the int limits instead of wrapping.
int number(const RWEStringCollection& values, int i) {
    return rwLeadingInt(values.getString(i).data());
}

}  // namespace

ChanUse::ChanUse(RWEStringCollection& values) {
    const int count = static_cast<int>(values.entries());
    if (count != 16)
        throw CvException(RWEString::format("Invalid field count for ChanUse%d", count));
    systemId = number(values, 0);
    ecp = number(values, 1);
    cell = number(values, 2);
    antenna = number(values, 3);
    sg = number(values, 4);
    rowLabel = values.getString(5);
    rowNumber = number(values, 6);
    planChannel = number(values, 7);
    channel = number(values, 8);
    satCode = number(values, 9);
    dvccCode = number(values, 10);
    transmitAnt = number(values, 11);
    radioType = values.getString(12);
    radioStatus = values.getString(13);
    dcaActive = values.getString(14);
    mpc = number(values, 15);
}

ChanUse::~ChanUse() = default;

ChanRec::ChanRec(RWEStringCollection& values) {
    const int count = static_cast<int>(values.entries());
    if (count != 10)
        throw CvException(RWEString::format("Invalid field count for ChanRec: %d", count));
    planChannel = number(values, 0);
    channel = number(values, 1);
    satCode = number(values, 2);
    dvccCode = number(values, 3);
    transmitAnt = number(values, 4);
    radioType = values.getString(5);
    radioStatus = values.getString(6);
    dcaFirst = number(values, 7);
    dcaSecond = number(values, 8);
    mpc = number(values, 9);
}

ChanRec::~ChanRec() = default;
