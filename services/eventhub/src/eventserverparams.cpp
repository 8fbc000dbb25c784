#include "eventhub/eventserverparams.h"

#include <ostream>

#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "tracelog/trace.h"

const RWEString EventServerParams::CONFIG_KEY_TIMEOUT("Events.timeout");
const RWEString EventServerParams::CONFIG_KEY_IOTIMEOUT("Events.ioTimeout");
const RWEString EventServerParams::CONFIG_KEY_NAPTIME("Events.napTime");
const RWEString EventServerParams::CONFIG_KEY_CONNECT_ATTEMPTS("Events.connectAttempts");
const RWEString EventServerParams::CONFIG_KEY_HEARTBEAT("Events.heartbeat");
const RWEString EventServerParams::CONFIG_KEY_HEARTBEAT_TIMEOUT("Events.heartbeatTimeout");
const RWEString EventServerParams::CONFIG_KEY_UPDATE_COUNT_THRESHOLD("Events.updateCountThreshold");
const RWEString EventServerParams::CONFIG_KEY_INTER_UPDATE_DELAY("Events.interUpdateDelay");
const RWEString EventServerParams::CONFIG_KEY_MAX_CLIENTS("Events.maxClients");

// A bounded integer setting: its key, its lower bound and the tail of its error message.
struct EventServerParams::Setting {
    const RWEString& key;
    int lowerBound;
    const char* tail;
};

namespace {

using Setting = EventServerParams::Setting;
const char* const kSecondsAtLeast1 = " seconds must be >= 1";
const char* const kSecondsAtLeast0 = " seconds must be >= 0";

const Setting kTimeout{EventServerParams::CONFIG_KEY_TIMEOUT, 0, kSecondsAtLeast0};
const Setting kIoTimeout{EventServerParams::CONFIG_KEY_IOTIMEOUT, 1, kSecondsAtLeast1};
const Setting kNapTime{EventServerParams::CONFIG_KEY_NAPTIME, 1, kSecondsAtLeast1};
const Setting kConnectAttempts{EventServerParams::CONFIG_KEY_CONNECT_ATTEMPTS, 0, " must be >= 0"};
const Setting kHeartbeat{EventServerParams::CONFIG_KEY_HEARTBEAT, 1, " must be >= 1"};
const Setting kHeartbeatTimeout{EventServerParams::CONFIG_KEY_HEARTBEAT_TIMEOUT, 1, kSecondsAtLeast1};
const Setting kUpdateCountThreshold{EventServerParams::CONFIG_KEY_UPDATE_COUNT_THRESHOLD, 1,
                                    kSecondsAtLeast1};
const Setting kInterUpdateDelay{EventServerParams::CONFIG_KEY_INTER_UPDATE_DELAY, 0, kSecondsAtLeast0};
const Setting kMaxClients{EventServerParams::CONFIG_KEY_MAX_CLIENTS, 1, " must be >= 1"};

}  // namespace

EventServerParams::EventServerParams() {
    setConfigValues();
}

EventServerParams::~EventServerParams() = default;

bool EventServerParams::setChecked(int EventServerParams::*member, const Setting& setting, int value) {
    if (value < setting.lowerBound) return false;
    this->*member = value;
    return true;
}

void EventServerParams::setFromParameter(int EventServerParams::*member, const Setting& setting,
                                         Parameter* p) {
    if (!p) return;
    RWReadersWriterLock::WriteLockGuard guard(_lock);
    if (!setChecked(member, setting, p->valueAsInt()))
        throw CvException(RWCString("Error: ") + setting.key + setting.tail);
}

#define EVENTHUB_INT_SETTING(Name, member, setting)                         \
    int EventServerParams::get##Name() const {                              \
        RWReadersWriterLock::ReadLockGuard guard(_lock);                    \
        return member;                                                      \
    }                                                                       \
    bool EventServerParams::set##Name(int value) {                          \
        RWReadersWriterLock::WriteLockGuard guard(_lock);                   \
        return setChecked(&EventServerParams::member, setting, value);      \
    }                                                                       \
    void EventServerParams::set##Name(Parameter* p) {                       \
        setFromParameter(&EventServerParams::member, setting, p);           \
    }

EVENTHUB_INT_SETTING(Timeout, _timeout, kTimeout)
EVENTHUB_INT_SETTING(IoTimeout, _ioTimeout, kIoTimeout)
EVENTHUB_INT_SETTING(NapTime, _napTime, kNapTime)
EVENTHUB_INT_SETTING(ConnectAttempts, _connectAttempts, kConnectAttempts)
EVENTHUB_INT_SETTING(Heartbeat, _heartbeat, kHeartbeat)
EVENTHUB_INT_SETTING(HeartbeatTimeout, _heartbeatTimeout, kHeartbeatTimeout)
EVENTHUB_INT_SETTING(UpdateCountThreshold, _updateCountThreshold, kUpdateCountThreshold)
EVENTHUB_INT_SETTING(InterUpdateDelay, _interUpdateDelay, kInterUpdateDelay)
EVENTHUB_INT_SETTING(MaxClients, _maxClients, kMaxClients)
#undef EVENTHUB_INT_SETTING

#define EVENTHUB_TEXT_SETTING(Name, member)                  \
    RWEString EventServerParams::get##Name() const {         \
        RWReadersWriterLock::ReadLockGuard guard(_lock);     \
        return member;                                       \
    }                                                        \
    void EventServerParams::set##Name(const RWEString& v) {  \
        RWReadersWriterLock::WriteLockGuard guard(_lock);    \
        member = v;                                          \
    }

EVENTHUB_TEXT_SETTING(InputFile, _inputFile)
EVENTHUB_TEXT_SETTING(InputPipe, _inputPipe)
EVENTHUB_TEXT_SETTING(InputSockets, _inputSockets)
EVENTHUB_TEXT_SETTING(OutputPort, _outputPort)
EVENTHUB_TEXT_SETTING(PipeDirectory, _pipeDirectory)
#undef EVENTHUB_TEXT_SETTING

RWEString EventServerParams::getLogFile() const {
    RWReadersWriterLock::ReadLockGuard guard(_lock);
    return _logFile;
}

void EventServerParams::setLogFile(const RWEString& file) {
    RWReadersWriterLock::WriteLockGuard guard(_lock);
    _logFile = file;
    _useLogFile = true;
}

bool EventServerParams::useLogFile() const {
    RWReadersWriterLock::ReadLockGuard guard(_lock);
    return _useLogFile;
}

bool EventServerParams::isReadOnly() const {
    RWReadersWriterLock::ReadLockGuard guard(_lock);
    return _readOnly;
}

void EventServerParams::setReadOnly(bool readOnly) {
    RWReadersWriterLock::WriteLockGuard guard(_lock);
    _readOnly = readOnly;
}

void EventServerParams::setConfigValues() {
    CVConfiguration* config = GlobalCurrentConfig;
    if (!config) return;
    auto lookUp = [config](const RWEString& key) { return config->parameter(key, 0, 1); };
    setTimeout(lookUp(CONFIG_KEY_TIMEOUT));
    setIoTimeout(lookUp(CONFIG_KEY_IOTIMEOUT));
    setHeartbeatTimeout(lookUp(CONFIG_KEY_HEARTBEAT_TIMEOUT));
    setHeartbeat(lookUp(CONFIG_KEY_HEARTBEAT));
    setConnectAttempts(lookUp(CONFIG_KEY_CONNECT_ATTEMPTS));
    setNapTime(lookUp(CONFIG_KEY_NAPTIME));
    setUpdateCountThreshold(lookUp(CONFIG_KEY_UPDATE_COUNT_THRESHOLD));
    setInterUpdateDelay(lookUp(CONFIG_KEY_INTER_UPDATE_DELAY));
    setMaxClients(lookUp(CONFIG_KEY_MAX_CLIENTS));
}

std::ostream& operator<<(std::ostream& os, const EventServerParams& params) {
    // Read before the output lock is taken, so that no other lock is ever waited for under it.
    const int timeout = params.getTimeout();
    const int updateCount = params.getUpdateCountThreshold();
    const int interUpdateDelay = params.getInterUpdateDelay();
    const int ioTimeout = params.getIoTimeout();
    const int connectAttempts = params.getConnectAttempts();
    const int napTime = params.getNapTime();
    const int heartbeat = params.getHeartbeat();
    const int heartbeatTimeout = params.getHeartbeatTimeout();
    const bool readOnly = params.isReadOnly();
    const RWEString logFile = params.getLogFile();

    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    os << std::endl;
    os << "EventServer Parameter Summary:" << std::endl;
    os << "\tEvent Timeout                 : " << timeout << std::endl;
    os << "\tUpdate Count Threshold        : " << updateCount << std::endl;
    os << "\tInterUpdateDelay                  : " << interUpdateDelay << std::endl;
    os << "\tSocket Timeout                : " << ioTimeout << std::endl;
    os << "\tServer Connect Attempts       : " << connectAttempts << std::endl;
    os << "\tTime Between Connect Attempts : " << napTime << std::endl;
    os << "\tHeartbeat                     : " << heartbeat << std::endl;
    os << "\tHeartbeat Timeout             : " << heartbeatTimeout << std::endl;
    os << "\tRead Only                     : " << (readOnly ? "TRUE" : "FALSE") << std::endl;
    os << "\tLog File                      : " << logFile.data() << std::endl;
    os << std::endl;
    return os;
}
