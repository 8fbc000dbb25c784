// The command actions: the base, shell commands and socket conversations.
#include "oldgateway/commandaction.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "commandsupport.h"
#include "kitext/clienttext.h"
#include "kitext/zlib.h"
#include "oldgateway/gwcommands.h"
#include "paramsets/paramrefs.h"
#include "sysutil/formfile.h"
#include "sysutil/stdioforker.h"

namespace {

const bool commandTrace = std::getenv("TRACE") != nullptr || std::getenv("TRACE_COMMANDS") != nullptr;
const bool timeTrace = std::getenv("TIME_TRACE") != nullptr;

// A setting in whole seconds: the variable when it holds a positive number, else `dflt`.
int secondsSetting(const char* variable, int dflt) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return dflt;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value > 0 && value <= 1000000 ? static_cast<int>(value) : dflt;
}

int& commandTimeoutSetting() {
    static int seconds = secondsSetting("GW_COMMAND_TIMEOUT", 1200);
    return seconds;
}

int& receiveTimeoutSetting() {
    static int seconds = secondsSetting("GW_COMMAND_RECEIVE_TIMEOUT", commandTimeoutSetting());
    return seconds;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The first direct child of that name, or null.
FormFileEntry* child(FormFileEntry& entry, const char* name) {
    for (int i = 0; i < entry.numberOfNodes(); ++i)
        if (entry.entry(i)->name() == name) return entry.entry(i);
    return nullptr;
}

// A copy of the entry with its parameter references split out.
std::unique_ptr<FormFileEntry> expandedCopy(const FormFileEntry& entry) {
    auto copy = std::make_unique<FormFileEntry>(entry);
    CU::expandParameters(*copy, 1, "STRING");
    return copy;
}

RWEString textOf(FormFileEntry& entry) {
    return CU::constructString(entry, 1, nullptr);
}

}  // namespace

// --- CommandAction --------------------------------------------------------------------------

CommandAction::CommandAction(GWCommand* parent) : _parent(parent) {}

CommandAction::~CommandAction() = default;

int CommandAction::readEntry(FormFileEntry& entry) {
    _type = entry.name();
    _name = gwcommand::joinedValues(entry);
    return 1;
}

std::ostream& CommandAction::errorStream() {
    return _parent ? _parent->errorStream() : std::cerr;
}

std::ostream& CommandAction::logStream() {
    return _parent ? _parent->logStream() : std::cout;
}

AppGateWay* CommandAction::gateway() const {
    return _parent ? _parent->gateway() : nullptr;
}

int CommandAction::commandTimeout() {
    return commandTimeoutSetting();
}

void CommandAction::commandTimeout(int seconds) {
    if (seconds > 0) commandTimeoutSetting() = seconds;
}

int CommandAction::receiveTimeout() {
    return receiveTimeoutSetting();
}

void CommandAction::receiveTimeout(int seconds) {
    if (seconds > 0) receiveTimeoutSetting() = seconds;
}

// --- SystemAction ---------------------------------------------------------------------------

SystemAction::~SystemAction() = default;

int SystemAction::readEntry(FormFileEntry& entry) {
    CommandAction::readEntry(entry);
    if (FormFileEntry* command = child(entry, "COMMAND")) _command = expandedCopy(*command);
    FormFileEntry* package = child(entry, "RECEIVE_PACKAGE");
    if (package && package->numberOfStrings() > 0) _package = std::make_unique<FormFileEntry>(*package);
    return 1;
}

RWEString SystemAction::factoryFilled() const {
    return _package ? RWEString(static_cast<const RWCString&>(_package->string(0))) : RWEString();
}

int SystemAction::parametersUsed(RWOrdered& names) {
    return _command ? CU::parametersInEntry(names, *_command, nullptr) : 0;
}

int SystemAction::execute() {
    if (!_command) return 0;
    const RWEString text = textOf(*_command);
    if (commandTrace) logStream() << "Info: executing <" << text << ">." << std::endl;
    const int timeout = commandTimeout();
    StdioStringForker forker(timeout);
    // The command ends with its own process: what it leaves running in the background
    // does not hold the action, and its process group is ended with it on a time-out.
    forker.endWithChild(true);
    std::string shell = "ksh", option = "-c", command = text.str();
    char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
    if (!forker.fork("/usr/bin/ksh", argv, StdioForker::NO_STDIN | StdioForker::NO_OTHER | StdioForker::OWN_GROUP,
                     nullptr)) {
        errorStream() << "ERROR: couldn't execute command" << std::endl;
        return 0;
    }
    const auto start = Clock::now();
    int succeeded = forker.go();
    if (succeeded) {
        // The child has ended (or its output has and it is about to): reaped for its status.
        if (!forker.waitForExit(2000)) forker.terminate();
        const int status = forker.exitStatus();
        if (status > 0) {
            // A command that failed delivered no package, whatever it printed.
            succeeded = 0;
            errorStream() << "Command Action failed ("
                          << (status > 128 ? "ended by signal " + std::to_string(status - 128)
                                           : "exit status " + std::to_string(status))
                          << ")";
            if (!forker.stderrString().isNull()) errorStream() << ", error output:\n" << forker.stderrString();
            errorStream() << std::endl;
        } else {
            if (_package && _parent) _parent->result(forker.stdoutString());
            if (forker.stdoutString().isNull() && !forker.stderrString().isNull())
                errorStream() << "Command Action produced no stdout, but this to stderr:\n"
                              << forker.stderrString() << std::endl;
        }
    } else {
        forker.terminate();
        errorStream() << "Command Action timed out (no response for " << timeout << " seconds" << std::endl;
    }
    if (timeTrace)
        logStream() << "TIME_TRACE: Command action data receive took " << secondsSince(start) << " seconds."
                    << std::endl;
    return succeeded;
}

// --- SocketActionStream ---------------------------------------------------------------------

SocketActionStream::SocketActionStream(SocketAction& owner, const char* service, const char* host)
    : ClientSocketStream(service, host, nullptr, 1), _owner(owner) {
    timeout = 1000;
}

std::ostream& SocketActionStream::errorStream() {
    return _owner.errorStream();
}

std::ostream& SocketActionStream::logStream() {
    return _owner.logStream();
}

bool SocketActionStream::nextData(char*& text) {
    text = nullptr;
    if (!nextData(MT_TEXT, true, true)) return false;
    text = const_cast<char*>(_lastMessage.data());
    return true;
}

bool SocketActionStream::nextData(int wantedType, bool decompress, bool skipMarker) {
    const int limit = CommandAction::receiveTimeout();
    auto receive = [&](int& type, RWEString& text) {
        const int got = gwcommand::readMessage(*this, limit, type, text);
        if (got > 0) return true;
        if (got == -2)
            errorStream() << "ERROR: invalid frame (length " << text << ") received from server "
                          << _owner.address().address() << std::endl;
        else if (got < 0)
            errorStream() << "ERROR: no response from server " << _owner.address().address() << " for " << limit
                          << " seconds" << std::endl;
        else
            errorStream() << "ERROR: socket to server broken" << std::endl;
        return false;
    };
    bool markerSkipped = false;
    for (;;) {
        int type = MT_NONE;
        RWEString text;
        if (!receive(type, text)) return false;
        if (skipMarker && type == 8) {
            markerSkipped = true;
            if (!receive(type, text)) return false;
        }
        if (decompress && type == MT_COMPRESSED) {
            bool ok = false;
            text = ZLIB::decompressRaw(text.data(), static_cast<unsigned>(text.length()), 0, &ok);
            if (!ok) {
                errorStream() << "ERROR: cannot decompress the message received from server "
                              << _owner.address().address() << std::endl;
                return false;
            }
            type = MT_TEXT;
        }
        bool done = false;
        if (type == 0) {
            errorStream() << text << std::endl;
            return false;
        } else if (type == 6) {
        } else if (type == 7) {
            logStream() << text << std::endl;
        } else if (type == wantedType) {
            _lastMessage = text;
            done = true;
        } else if (type == 8) {
            return false;
        } else {
            errorStream() << "ERROR: unexpected or unrecognised message <" << (text.isNull() ? "NULL" : text.data())
                          << "> received from server." << std::endl;
            return false;
        }
        if (markerSkipped) {
            // The message after the data that a marker announced is dropped.
            markerSkipped = false;
            int dropType = MT_NONE;
            RWEString dropped;
            gwcommand::readMessage(*this, limit, dropType, dropped);
        }
        if (done) return true;
    }
}

// --- SocketAction ---------------------------------------------------------------------------

SocketAction::~SocketAction() = default;

int SocketAction::readEntry(FormFileEntry& entry) {
    CommandAction::readEntry(entry);
    if (FormFileEntry* connect = child(entry, "CONNECT")) {
        _connect = expandedCopy(*connect);
    } else if (entry.numberOfStrings() > 0) {
        FormFileEntry connectEntry("CONNECT", entry.numberOfStrings(), 0);
        for (int i = 0; i < entry.numberOfStrings(); ++i) connectEntry.addvalue(entry.string(i));
        _connect = expandedCopy(connectEntry);
    }
    // Transfers are read whatever the address gives now: it is built again at each run.
    const int addressOk = getService();
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry& sub = *entry.entry(i);
        if (sub.name() == "SEND" || sub.name() == "RECEIVE")
            _transfers.push_back(expandedCopy(sub));
        else if (sub.name() == "RECEIVE_PACKAGE" && sub.numberOfStrings() > 0)
            _transfers.push_back(std::make_unique<FormFileEntry>(sub));
    }
    return addressOk;
}

int SocketAction::getService() {
    _address = SocketAddress();
    if (!_connect) {
        errorStream() << "ERROR: SERVER action must specify service name (CONNECT entry) in command \""
                      << (_parent ? _parent->name() : RWEString()) << "\"." << std::endl;
        return 0;
    }
    const RWEString text = textOf(*_connect);
    if (text.isNull()) return 0;
    _address.address(text);
    return _address.isValid() && !_address.service().isNull() && !_address.host().isNull();
}

FormFileEntry* SocketAction::transferEntry(int i) const {
    return i >= 0 && i < transferEntryCount() ? _transfers[static_cast<size_t>(i)].get() : nullptr;
}

RWEString SocketAction::factoryFilled() const {
    RWEString filled;
    int count = 0;
    for (const auto& t : _transfers)
        if (t->name() == "RECEIVE_PACKAGE") {
            filled = static_cast<const RWCString&>(t->string(0));
            ++count;
        }
    return count == 1 ? filled : RWEString();
}

int SocketAction::parametersUsed(RWOrdered& names) {
    int added = _connect ? CU::parametersInEntry(names, *_connect, nullptr) : 0;
    for (const auto& t : _transfers) added += CU::parametersInEntry(names, *t, nullptr);
    return added;
}

int SocketAction::execute() {
    const int addressOk = getService();
    if (!addressOk) {
        errorStream() << "ERROR: Couldn't open socket " << _address.address() << std::endl;
        return 0;
    }
    SocketActionStream stream(*this, _address.service().data(), _address.host().data());
    if (!stream.ok()) {
        errorStream() << "ERROR: Couldn't open socket " << _address.address() << std::endl;
        return 0;
    }
    for (const auto& t : _transfers) {
        if (!stream.ok() || !doTransfer(stream, *t)) return 0;
    }
    return 1;
}

int SocketAction::doTransfer(SocketActionStream& stream, FormFileEntry& entry) {
    if (entry.name() == "SEND") return doSend(stream, entry);
    if (entry.name() == "RECEIVE") return doReceive(stream, entry);
    if (entry.name() == "RECEIVE_PACKAGE") return doReceivePackage(stream, entry);
    return 0;
}

int SocketAction::doSend(SocketActionStream& stream, FormFileEntry& entry) {
    const RWEString text = textOf(entry);
    stream.putmsg(text.data(), MT_TEXT);
    return stream.ok() ? 1 : 0;
}

int SocketAction::doReceive(SocketActionStream& stream, FormFileEntry& entry) {
    bool ok = stream.nextData(MT_TEXT, true, true);
    if (ok && (entry.numberOfStrings() > 0 || entry.numberOfNodes() > 0)) {
        const RWEString expected = textOf(entry);
        if (stream.lastMessage() != expected) {
            errorStream() << "ERROR - failed to receive <" << expected << ">, and got <"
                          << kitext::loggedText(stream.lastMessage()) << ">." << std::endl;
            ok = false;
        }
    }
    if (ok)
        logStream() << "Received: " << kitext::loggedText(stream.lastMessage()) << std::endl;
    else
        errorStream() << "ERROR: RECEIVE failed" << std::endl;
    return ok ? 1 : 0;
}

int SocketAction::doReceivePackage(SocketActionStream& stream, FormFileEntry&) {
    stream.putmsg("SEND_DATA", MT_TEXT);
    const auto start = Clock::now();
    if (stream.nextData(MT_TEXT, true, true) && _parent) _parent->result(stream.lastMessage());
    if (timeTrace)
        logStream() << "TIME_TRACE: Data Receive took " << secondsSince(start) << " seconds." << std::endl;
    if (!stream.ok()) {
        errorStream() << "ERROR: connection to server failed" << std::endl;
        return 0;
    }
    return 1;
}
