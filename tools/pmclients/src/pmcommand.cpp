#include "pmclients/pmcommand.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "sockipc/socketstream.h"
#include "sysutil/args.h"

namespace {

constexpr int sliceMs = 1000;

struct SetName {
    const char* given;
    const char* written;
};

// "qc" is another name of the scheduler set "sc".
constexpr SetName setNames[] = {
    {"all", "all"}, {"tm", "tm"}, {"qc", "sc"}, {"sc", "sc"},   {"fx", "fx"},
    {"rs", "rs"},   {"sa", "sa"}, {"sn", "sn"}, {"al", "al"},   {"ag", "ag"},
    {"eh", "eh"},   {"pab", "pab"}, {"pas", "pas"}, {"saext", "saext"},
};

RWEString attribute(const char* name, const RWEString& value) {
    return RWEString(name) + "=\"" + value + "\"";
}

void writeFlushed(std::ostream& os, const RWEString& text) {
    os << text;
    os.flush();
}

}  // namespace

CvPMCommand::CvPMCommand(RWEString process, RWEString service, int immediate)
    : PMLink(process, service, "transient"), immediateFlag(immediate) {}

CvPMCommand::~CvPMCommand() = default;

RWEString CvPMCommand::immediate() const {
    return attribute("Immediate", immediateFlag ? "1" : "0");
}

RWEString CvPMCommand::trace() const {
    return attribute("QCTrace", qcTraceLevel ? "1" : "0");
}

RWEString CvPMCommand::setXML(const RWEString& name) {
    RWEString lower(name);
    lower.toLower();
    for (const SetName& set : setNames)
        if (lower == set.given) return attribute("Set", set.written);
    throw CvException("Unrecognised action: " + name);
}

void CvPMCommand::commandResponse(int ok, RWEString message) {
    if (!ok) {
        exitCode = -1;
        throw CvException("command failed: " + message);
    }
    // The manager's plain acknowledgement of the connection greeting is not an answer
    // to any option.
    if (connecting) return;
    if (clearScreen) writeFlushed(std::cout, "\x1b[H\x1b[J");
    writeFlushed(std::cout, message + "\n");
}

void CvPMCommand::commandDone(RWEString message) {
    writeFlushed(std::cout, "command complete: " + message + "\n");
    done = 1;
}

void CvPMCommand::listenUntilDone() {
    while (!done && isValid()) {
        if (socketStream()->select(sliceMs) > 0) {
            processResponse();
            if (once) {
                done = 1;
                return;
            }
        }
    }
}

void CvPMCommand::notify() {
    listenUntilDone();
}

void CvPMCommand::check() {
    send("<COMMAND " + attribute("Action", "check") + "/>");
    listenUntilDone();
}

void CvPMCommand::watch() {
    send("<COMMAND " + attribute("Action", "status") + "/>");
    // Each table replaces the last on a terminal; into a file or a pipe the tables follow
    // one another without the terminal's codes.
    clearScreen = ::isatty(STDOUT_FILENO) ? 1 : 0;
    // The table's columns are aligned with leading blanks.
    keepBlanks(true);
    listenUntilDone();
}

void CvPMCommand::sendAndListen(const RWEString& command) {
    send(command);
    listenUntilDone();
}

void CvPMCommand::process(Args& args) {
    try {
        connecting = 1;
        connect();
        connecting = 0;
        if (!isValid() || args.entries() == 0) return;
        for (size_t i = 0; i < args.entries(); ++i) {
            const Arg& arg = *args.argAt(i);
            const RWEString& name = arg.name();
            done = 0;
            if (name == "-start") {
                sendAndListen("<COMMAND " + attribute("Action", "start") + " " + setXML(arg.value()) +
                              " " + trace() + "/>");
            } else if (name == "-stop") {
                sendAndListen("<COMMAND " + attribute("Action", "stop") + " " + setXML(arg.value()) +
                              " " + immediate() + "/>");
            } else if (name == "-resume" || name == "-suspend" || name == "-pause") {
                const RWEString action(name.data() + 1);
                sendAndListen("<COMMAND " + attribute("Action", action) + " " + setXML(arg.value()) +
                              "/>");
            } else if (name == "-check") {
                check();
            } else if (name == "-watch") {
                watch();
            } else if (name == "-notify") {
                notify();
            } else if (name == "-status" || name == "-immediate" || name == "-service") {
            } else if (name == "-qcTrace") {
                qcTraceLevel = rwLeadingInt(arg.value().data());
            } else if (name == "-once") {
                once = 1;
            } else {
                throw CvException("Unrecognised argument: " + name);
            }
            if (!isValid()) return;
        }
    } catch (const CvException& failure) {
        connecting = 0;
        std::cerr << failure.why() << std::endl;
        exitCode = -1;
    }
}

RWEString pmlinkProcessName(const Args& args) {
    if (args.arg("-watch")) return "pmtop";
    if (args.arg("-notify")) return "notify";
    return "pmlink";
}

void pmlinkUsage(std::ostream& os, const RWEString& message) {
    if (!message.isNull()) os << "\npmlink: " << message << "\n\n" << std::flush;
    const char* const blanks = "                ";
    os << "Usage: pmlink -service {port@host} \n" << std::flush;
    os << blanks << "[ -start all|tm|sc|sa|fx|rs|ag|eh|pas|pab ] \n" << std::flush;
    os << blanks << "[ -stop  all|tm|sc|sa|fx|rs|ag|eh|pas|pab ]\n" << std::flush;
}
