// Answer frames of an external query program, as the stdio message forker reads them:
// the input is written raw (frame headers included) to one end of a socket pair, closed,
// and frames are read from the other end until one is refused or the input ends. A read
// message must render again as text.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzzinput.h"
#include "gwmessages/message.h"
#include "hubcore/stdiomessageforker.h"
#include "sockipc/socket.h"
#include "sysutil/doublevalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static const bool limited = [] {
        SocketSettings::maxPayload(1 << 20);
        return true;
    }();
    (void)limited;
    int pair[2];
    if (!fuzz::socketWithInput(data, size, pair)) return 0;
    ::close(pair[1]);
    for (int i = 0; i < 64; ++i) {
        CvMessage* raw = nullptr;
        const int r = StdioMessageForker::readFrame(pair[0], 100, raw);
        std::unique_ptr<CvMessage> message(raw);
        if (r != 1) {
            if (message) __builtin_trap();  // a message only with a good frame
            break;
        }
        if (!message) __builtin_trap();
        RWEString text;
        message->asString(text, DataContent::XML);
    }
    ::close(pair[0]);
    return 0;
}
