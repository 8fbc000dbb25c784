// One reply row of the LAF channel reports, cut at '|' as the reports' answer reader cuts
// it, read as a ChanUse, a ChanRec and a ChanRecKivarro. Each either reads the row (16, 10
// or 16 values) or refuses it with its count message; nothing else escapes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cfgaudit/channelrecords.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RWEStringCollection values;
    values.split(fuzz::cstr(fuzz::text(data, size)).c_str(), RWEStringCollection::noStrip, '|');
    const int count = values.entries();
    try {
        const ChanUse use(values);
        fuzz::check(count == 16, "ChanUse read a row that is not 16 values");
        fuzz::check(use.radioType == values.getString(12), "ChanUse changed a text");
    } catch (const CvException& e) {
        fuzz::check(count != 16 && e.why() == "Invalid field count for ChanUse" +
                                                   std::to_string(count),
                    "ChanUse refused with another message");
    }
    try {
        const ChanRec rec(values);
        fuzz::check(count == 10, "ChanRec read a row that is not 10 values");
        fuzz::check(static_cast<double>(static_cast<int>(rec.checkChannel)) == rec.checkChannel,
                    "ChanRec index 0 is not an integer");
    } catch (const CvException& e) {
        fuzz::check(count != 10 && e.why() == "Invalid field count for ChanRec: " +
                                                   std::to_string(count),
                    "ChanRec refused with another message");
    }
    try {
        const ChanRecKivarro rec(values);
        fuzz::check(count == 16, "ChanRecKivarro read a row that is not 16 values");
        fuzz::check(rec.dcaActive == values.getString(15), "ChanRecKivarro changed a text");
    } catch (const CvException& e) {
        fuzz::check(count != 16 && e.why() == "Invalid field count for ChanRecKivarro: " +
                                                   std::to_string(count),
                    "ChanRecKivarro refused with another message");
    }
    return 0;
}
