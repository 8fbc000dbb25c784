// Bytes from an event client on the output port: a handler reads them as frames (connect
// requests with their host names, ids and filter patterns, heartbeats, anything else),
// then a group passes the client's selection. Input starting with 'F' is sent as it
// stands; any other input is the text of one connect request.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "eventhub/eventdispatcher.h"
#include "eventhub/eventgroup.h"
#include "eventhub/eventoutput.h"
#include "fuzzinput.h"
#include "gwmodel/events.h"
#include "sockipc/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    SocketSettings::maxPayload(1 << 20);
    std::string bytes = fuzz::text(data, size);
    if (!bytes.empty() && bytes[0] == 'F') {
        bytes.erase(0, 1);
    } else {
        const uint32_t n = htonl(static_cast<uint32_t>(bytes.size()));
        bytes = std::string{'\x02', '\0', '\0', '\0'} + std::string(reinterpret_cast<const char*>(&n), 4) + bytes;
    }
    int sv[2];
    fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "no socket pair");
    {
        EventServerDispatcher dispatcher(0);
        EventOutputProcessor processor("", dispatcher, 1, 0);
        Server* client = processor.accept(sv[0]);
        fuzz::check(client != nullptr, "no handler");
        auto* handler = dynamic_cast<EventOutputHandler*>(client);
        fuzz::check(::write(sv[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "short write");
        ::shutdown(sv[1], SHUT_WR);
        // Each pass takes at most one frame; the end of the input ends the connection.
        for (size_t pass = 0; pass <= size / 8 + 2 && handler->ok() && handler->select(0) > 0; ++pass)
            handler->readable();
        if (handler->isConnected())
            fuzz::check(!handler->getOutputId().isNull() && handler->matchMaker().entries() > 0,
                        "connected without an id or a selection");
        EventGroup group;
        for (const char* id : {"LOAD_1", "X", "h"}) group.events().append(CvEvent::buildMessage(id));
        processor.sendUpdatesToClients(group);
        processor.sendHeartbeat();
        processor.purge();
    }
    ::close(sv[1]);
    return 0;
}
