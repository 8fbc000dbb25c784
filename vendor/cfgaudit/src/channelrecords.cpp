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
    channelSetName = values.getString(5);
    channelSet = number(values, 6);
    checkChannel = number(values, 7);
    channel = number(values, 8);
    satCode = number(values, 9);
    dvcc = number(values, 10);
    transmitAntenna = number(values, 11);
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
    checkChannel = number(values, 0);
    channel = number(values, 1);
    satCode = number(values, 2);
    dvcc = number(values, 3);
    transmitAntenna = number(values, 4);
    radioType = values.getString(5);
    radioStatus = values.getString(6);
    vrg = number(values, 7);
    vrno = number(values, 8);
    mpc = number(values, 9);
}

ChanRec::~ChanRec() = default;

ChanRecKivarro::ChanRecKivarro(RWEStringCollection& values) {
    const int count = static_cast<int>(values.entries());
    if (count != 16)
        throw CvException(RWEString::format("Invalid field count for ChanRecKivarro: %d", count));
    checkChannel = number(values, 0);
    channel = number(values, 1);
    satCode = number(values, 2);
    transmitAntenna = number(values, 3);
    column5 = number(values, 4);
    column6 = number(values, 5);
    column7 = number(values, 6);
    column8 = number(values, 7);
    radioType = values.getString(8);
    mpc = number(values, 9);
    column11 = number(values, 10);
    column12 = number(values, 11);
    radioStatus = values.getString(12);
    radioTypeCode = values.getString(13);
    dvcc = number(values, 14);
    dcaActive = values.getString(15);
}

ChanRecKivarro::~ChanRecKivarro() = default;
