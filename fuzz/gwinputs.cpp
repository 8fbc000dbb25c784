// Bytes from a peer: read as gateway message frames until none is left (every frame either
// becomes a message or is refused), and the same bytes fed in two chunks to an event input
// device, whose processor must see each complete non-blank line once; the same lines as
// package update requests each make one info.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzzinput.h"
#include "gwinputs/eventinputprocessor.h"
#include "gwinputs/messagefactory.h"
#include "gwinputs/packageupdates.h"
#include "kit/collections.h"
#include "sockipc/dispatcher.h"
#include "sockipc/socket.h"

namespace {

class Input : public EventInputDevice {
  public:
    using EventInputDevice::EventInputDevice;
    int isValid() override { return 1; }
};

class Counter : public EventInputProcessor {
  public:
    using EventInputProcessor::EventInputProcessor;
    void updateReceived(char* text) override {
        ++lines;
        EventInputProcessor::updateReceived(text);
    }
    size_t lines = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    SocketSettings::maxPayload(1 << 20);
    const std::string raw = fuzz::text(data, size);
    {
        fuzz::MemFile file(raw);
        const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
        fuzz::check(fd >= 0, "memory file did not open");
        for (int frames = 0; frames <= static_cast<int>(size / 8) + 1; ++frames) {
            std::unique_ptr<CvMessage> m(CvMessageFactory::receiveMessage(fd));
            if (!m && ::lseek(fd, 0, SEEK_CUR) >= static_cast<off_t>(size)) break;
        }
        ::close(fd);
    }
    Selector dispatcher;
    Counter processor(dispatcher, 10);
    auto* input = new Input(processor);
    const std::string text = fuzz::cstr(raw);
    const size_t half = text.size() / 2;
    std::string first = text.substr(0, half), second = text.substr(half) + "\n";
    input->processUpdates(first.data());
    input->processUpdates(second.data());
    // The lines the device must deliver: non-blank after stripping, not the heartbeat.
    const std::string whole = first + second;
    size_t expected = 0;
    for (size_t start = 0, end; (end = whole.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = whole.substr(start, end - start);
        const size_t b = line.find_first_not_of(" \t\r\v\f");
        if (b == std::string::npos) continue;
        if (line.substr(b, line.find_last_not_of(" \t\r\v\f") - b + 1) != "_HEARTBEAT_") ++expected;
    }
    fuzz::check(processor.lines == expected, "a complete line was lost or delivered twice");
    fuzz::check(static_cast<size_t>(processor.numUpdates()) <= expected, "more infos than lines");

    // The same lines as package update requests: each makes one info, its words cut to 255.
    Selector triggers;
    PackageUpdateProcessor updates(nullptr, triggers, 10);
    auto* trigger = new Input(updates);
    std::string again = whole;
    trigger->processUpdates(again.data());
    fuzz::check(static_cast<size_t>(updates.numUpdates()) == expected, "an update line made no info");
    RWHashTableIterator infos(const_cast<RWEResizeSet&>(updates.infos()));
    while (RWCollectable* c = infos()) {
        const auto* info = static_cast<const PackageUpdateInfo*>(c);
        fuzz::check(info->getId().length() <= 255 && info->extraText().size() <= 255, "an update word is too long");
    }
    return 0;
}
