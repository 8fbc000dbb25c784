#include "commandsupport.h"

#include <chrono>
#include <memory>
#include <sstream>

#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sockipc/socketstream.h"
#include "sysutil/formfile.h"

namespace gwcommand {

RWEString joinedValues(const FormFileEntry& entry) {
    RWEString text;
    for (int i = 0; i < entry.numberOfStrings(); ++i) {
        if (i) text += " ";
        text += static_cast<const RWCString&>(entry.string(i));
    }
    return text;
}

RWEString messageWithEntry(const RWEString& head, FormFileEntry& entry) {
    std::ostringstream os;
    entry.shallowWrite(os, 4, "  ");
    std::string text = head.str() + "\n        " + os.str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return RWEString(text.c_str());
}

Parameter* currentParameter(const RWEString& name) {
    return GlobalCurrentConfig ? GlobalCurrentConfig->parameter(name, 0, 0) : nullptr;
}

RWEString currentValue(const RWEString& name) {
    Parameter* p = currentParameter(name);
    return p ? p->valueAsString(nullptr) : RWEString();
}

bool startsWith(const RWEString& text, const RWEString& prefix) {
    return text.length() >= prefix.length() && std::string_view(text.data(), prefix.length()) ==
                                                    std::string_view(prefix.data(), prefix.length());
}

int readMessage(SocketStream& stream, int timeoutSeconds, int& type, RWEString& text) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds < 0 ? 0 : timeoutSeconds);
    stream.timeout = 1000;
    for (;;) {
        if (!stream.ok()) return 0;
        stream.hdr.reset();
        std::unique_ptr<char[]> payload(stream.getmsg());
        if (!stream.ok()) return 0;
        if (payload || stream.hdr.signedType() != MT_NONE) {
            type = stream.hdr.signedType();
            if (stream.hdr.length < 0) {
                // No frame has a negative size: the peer is out of step or broken.
                text = RWEString::format("%d", stream.hdr.length);
                stream.disconnect();
                return -2;
            }
            const int length = payload && stream.hdr.length > 0 ? stream.hdr.length : 0;
            text = RWEString(payload.get() ? payload.get() : "", static_cast<size_t>(length));
            return 1;
        }
        if (Clock::now() >= deadline) {
            stream.disconnect();
            return -1;
        }
    }
}

}  // namespace gwcommand
