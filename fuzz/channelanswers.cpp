// Channel answers read by ChannelReader through XMLResponse. The first byte picks the
// selection (sort criterion, sequence flags, end of list, manual or not), the rest is the
// answer text. Any text either fails with a CvException or leaves two lists in ascending
// key order whose channels all lie in 1 to 1999, analogue ones in the first list unless
// the reading was manual.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "qsxstudy/channelreader.h"
#include "qsxstudy/networkentities.h"

namespace {

void checkList(const RWSortedVector& list, bool amps, bool manual) {
    for (size_t i = 0; i < list.entries(); ++i) {
        const auto* c = static_cast<const Channel*>(list(i));
        fuzz::check(c->channelNumber() >= 1 && c->channelNumber() <= 1999, "channel out of range");
        if (!manual) fuzz::check((c->technology() == "amps") == amps, "channel in the wrong list");
        if (i > 0) fuzz::check(list(i - 1)->compareTo(c) <= 0, "list out of order");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const unsigned pick = data[0];
    const std::string raw = fuzz::text(data + 1, size - 1);
    static const char* const sortBy[] = {"Channel", "Radio", "Member", "channel"};
    const bool manual = (pick & 0x20) != 0;
    VoiceLAF v("501");
    try {
        ChannelReader reader(v.ampsChannels(), v.tdmaChannels(), 0, v.instanceId(),
                             sortBy[pick & 3], (pick >> 2) & 1, (pick >> 3) & 1,
                             (pick & 0x10) ? "End" : "Start", manual ? "Manual" : "Expand",
                             (pick & 0x40) ? 0 : 1, (pick & 0x80) ? 2000 : 1999);
        XMLResponse(&reader).parse(RWEString(raw.data(), raw.size()), FlatXMLResponse::START);
    } catch (const CvException&) {
        return 0;
    }
    checkList(v.ampsChannels(), true, manual);
    checkList(v.tdmaChannels(), false, manual);
    if (manual) fuzz::check(v.tdmaChannels().isEmpty(), "manual reading filled the second list");
    return 0;
}
