// Answer frames of another data server, as the forwarding executor reads them: the input
// is written raw (frame headers included) to one end of a socket pair, closed, and the
// executor runs one request over the other end.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzzinput.h"
#include "hubcore/remotequery.h"
#include "kitext/exception.h"
#include "sockipc/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static const bool limited = [] {
        SocketSettings::maxPayload(1 << 20);
        return true;
    }();
    (void)limited;
    int pair[2];
    if (!fuzz::socketWithInput(data, size, pair)) return 0;
    ::shutdown(pair[1], SHUT_WR);
    {
        RemoteQueryExecutor executor(pair[0], 0);
        try {
            executor.executeQuery("<QUERY Type=\"SYSTEM\"/>");
        } catch (const CvException&) {
        }
    }
    ::close(pair[1]);
    return 0;
}
