#include "gwinputs/packageupdates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "gwinputs/socketinput.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "inputsupport.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "sysutil/directory.h"
#include "sysutil/plainstring.h"
#include "sysutil/socketaddress.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

const CvEnvironment triggerTrace("TRIGGER_TRACE");

constexpr size_t kMaxWord = 255;
constexpr int kNameTries = 100;

// The next blank-separated word from `at` (as scanf's %s reads), cut at 255 characters.
std::string nextWord(const char*& at) {
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\v' || *at == '\f') ++at;
    const char* start = at;
    while (*at && !(*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\v' || *at == '\f')) ++at;
    return std::string(start, std::min(static_cast<size_t>(at - start), kMaxWord));
}

// "AF_TRIGGER=path" kept for the rest of the process: the environment points into it.
void announce(const std::string& path) {
    static auto* kept = new std::deque<std::string>;
    kept->push_back("AF_TRIGGER=" + path);
    putenv(kept->back().data());
}

std::string randomSuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 6; ++i) out += letters[device() % (sizeof letters - 1)];
    return out;
}

}  // namespace

GatewayUpdater::~GatewayUpdater() = default;

// ---------------------------------------------------------------- the processor

PackageUpdateProcessor::PackageUpdateProcessor(GatewayUpdater* updater, Dispatcher& dispatcher, int ioTimeout)
    : EventInputProcessor(dispatcher, ioTimeout), _updater(updater) {
    dispatcher.client(this);
    setupHeartbeatTimeout();
}

PackageUpdateProcessor::~PackageUpdateProcessor() {
    if (selector().client() == this) selector().client(nullptr);
}

void PackageUpdateProcessor::setupHeartbeatTimeout() {
    if (const char* value = std::getenv("HEARTBEAT_TIMEOUT")) {
        const int seconds = rwLeadingInt(value);
        if (seconds < 5)
            gwinputs::outputLine("Error: HEARTBEAT_TIMEOUT must be >= 5 seconds");
        else
            _heartbeatTimeout = seconds;
    }
    if (triggerTrace.intValue() != 0)
        gwinputs::outputLine("TRIGGER_TRACE: HEARTBEAT_TIMEOUT = " + std::to_string(_heartbeatTimeout));
}

void PackageUpdateProcessor::addDevice(EventDevice* device) {
    EventInputProcessor::addDevice(device);
    if (auto* input = dynamic_cast<EventInputDevice*>(device)) input->setHeartbeatTimeout(_heartbeatTimeout);
}

CvEvent* PackageUpdateProcessor::createInfo(char* text) {
    const char* at = text ? text : "";
    std::string package = nextWord(at);
    std::string second = nextWord(at);
    int force = 0;
    std::string extra;
    if (second == "FORCE")
        force = 1;
    else if (second != "NOFORCE")
        extra = second;
    return new PackageUpdateInfo(package.data(), force, extra.data());
}

CvEvent* PackageUpdateProcessor::createInfo(const CvXMLElement*) { return nullptr; }

int PackageUpdateProcessor::checkEvents(RWHashTable& table, RWTPtrOrderedVector<CvEvent>& events) {
    const size_t before = table.entries();
    if (!_updater) return 0;
    CvGateway* gateway = _updater->gateway();
    if (!gateway) return 0;
    for (CvPackage* package : gateway->factoriesToUpdate(events)) {
        std::string name(package->name().data(), package->name().length());
        addInfo(createInfo(name.data()), &table);
    }
    return static_cast<int>(table.entries() - before);
}

void PackageUpdateProcessor::postDispatch(Dispatcher&) {
    if (!_updater || numUpdates() == 0) return;
    RWTPtrOrderedVector<CvEvent> copies;
    RWHashTableIterator pending(pendingInfos());
    while (RWCollectable* c = pending()) copies.insert(new CvEvent(*static_cast<CvEvent*>(c)));
    struct Owned {
        RWTPtrOrderedVector<CvEvent>& events;
        RWESortedVector clones{64};
        ~Owned() {
            for (size_t i = 0; i < events.entries(); ++i) delete events[i];
            clones.clearAndDestroy();
        }
    } owned{copies};
    checkEvents(pendingInfos(), copies);
    getUpdateList(owned.clones);
    RWOrderedIterator updates(owned.clones);
    if (_updater->applyUpdates(updates)) clear();
}

// ---------------------------------------------------------------- the trigger

AfTrigger::AfTrigger(GatewayUpdater* updater, Dispatcher& dispatcher)
    : _dispatcher(&dispatcher), _processor(updater, dispatcher, 10) {}

AfTrigger::~AfTrigger() { AfTrigger::tidy(); }

void AfTrigger::tidy() { _processor.tidy(); }

void AfTrigger::startup() {
    if (std::getenv("AF_TRIGGER"))
        new AfTriggerPipe(1, 1, _processor, std::getenv("NO_AF_TRIGGER_PIPE_HEARTBEATS") ? 0 : 1);
    if (const char* text = std::getenv("AF_TRIGGER_SOCKET")) {
        SocketAddress address(text);
        if (address.isValid()) {
            char service[] = "AF_TRIGGER_SOCKET";
            new EventInputSocket(address, 3, 1, service, 10, _processor, 1);
        } else {
            gwinputs::errorLine("Error: Invalid socket address specified for AF_TRIGGER_SOCKET");
        }
    }
}

void AfTrigger::updatePackage(char* package, int force, int now) {
    std::string line = package ? package : "";
    if (force) line += " FORCE";
    _processor.updateReceived(line.data());
    if (now) doUpdates();
}

void AfTrigger::updatePackages(Stringlist& packages, int force) {
    for (const Olink* link = packages.head(); link; link = Olist::liveAfter(link)) {
        const auto* name = static_cast<const String*>(link->item);
        std::string text = name && name->data() ? name->data() : "";
        updatePackage(text.data(), force, 1);
    }
    doUpdates();
}

void AfTrigger::updateReceived(char* text) { _processor.updateReceived(text); }

void AfTrigger::doUpdates() { _processor.postDispatch(*_dispatcher); }

int AfTrigger::checkConnections() {
    if (!_processor.checkConnections()) {
        if (!_pollingEnabled) {
            gwinputs::errorLine("Warning: Have lost at least one Event Update device.\nEnabling package polling...");
            _pollingEnabled = 1;
        }
        return 0;
    }
    if (_processor.heartbeatsValid()) {
        if (_pollingEnabled) {
            gwinputs::outputLine("All Event Update Devices are valid.\nDisabling package polling...");
            _pollingEnabled = 0;
        }
        return 1;
    }
    if (!_pollingEnabled) {
        gwinputs::errorLine(
            "Warning: Not received heartbeart for at least one Event Update device.\nEnabling package polling...");
        _pollingEnabled = 1;
    }
    return 0;
}

// ---------------------------------------------------------------- the trigger pipe

AfTriggerPipe::AfTriggerPipe(int attempts, int napSeconds, EventInputProcessor& processor, int heartbeatsEnabled)
    : EventInputPipe(attempts, napSeconds, processor, heartbeatsEnabled) {
    if (setup()) openPipe(1);
}

AfTriggerPipe::~AfTriggerPipe() {
    if (_created != 1) return;
    closePipe();
    if (::unlink(path().c_str()) != 0)
        gwinputs::errorLine("Error: Unable to remove AF_TRIGGER pipe " + path() + " (" + std::strerror(errno) + ")");
    else if (triggerTrace.intValue() != 0)
        gwinputs::outputLine("Removed AF_TRIGGER pipe " + path());
}

int AfTriggerPipe::setup() {
    const char* value = std::getenv("AF_TRIGGER");
    const std::string given = value ? value : "";
    if (given.empty()) return 0;
    if (Directory::exists(given.c_str())) {
        const std::string stem = given + (given.back() == '/' ? "" : "/") + "aftr_";
        // A fresh random name made with mkfifo itself: no window between choosing the name
        // and creating it. Owner-only whatever the umask: only this account may trigger.
        for (int attempt = 0; attempt < kNameTries; ++attempt) {
            const std::string name = stem + randomSuffix();
            if (::mkfifo(name.c_str(), 0600) != 0) {
                if (errno == EEXIST) continue;
                const int err = errno;
                path(name);
                gwinputs::outputLine("Error: Unable to create AF_TRIGGER pipe " + name + " (" + std::strerror(err) +
                                     ")");
                return 0;
            }
            ::chmod(name.c_str(), 0600);
            if (triggerTrace.intValue() != 0) gwinputs::outputLine("TRIGGER_TRACE: Setting AF_TRIGGER = " + name);
            path(name);
            announce(name);
            _created = 1;
            return 1;
        }
        gwinputs::errorLine("Error: Unable to create a name for AF_TRIGGER pipe");
        return 0;
    }
    // An existing pipe is used only when it is a pipe of this user: anyone else could
    // otherwise feed it update lines.
    struct stat st {};
    if (::lstat(given.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        gwinputs::errorLine("Error: AF_TRIGGER " + given + " is not a named pipe owned by this user");
        return 0;
    }
    path(given);
    return 1;
}
