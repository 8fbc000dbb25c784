#include "qsxstudy/qsxconnection.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "qsxstudy/processrunner.h"
#include "qsxstudy/remotecommand.h"

namespace {

constexpr int kRefused = 1;

// The largest number of seconds a setting takes: a week.
constexpr long kMostSeconds = 7L * 24 * 3600;

// Whole seconds from 1 to a week, as decimal digits and nothing else (leading zeros read as
// decimal: "08" is 8); unset or empty, the default. Any other value is refused, said on
// standard error (the task log once it is redirected), and the default taken.
int positiveSetting(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    long n = 0;
    bool whole = true;
    for (const char* c = v; *c && whole; ++c) {
        whole = *c >= '0' && *c <= '9';
        if (whole && n <= kMostSeconds) n = n * 10 + (*c - '0');
    }
    if (whole && n >= 1 && n <= kMostSeconds) return static_cast<int>(n);
    std::cerr << "qsx: " << name << "=\"" << v << "\" refused (not a whole number of seconds from 1 to "
              << kMostSeconds << "); using " << fallback << "\n";
    std::cerr.flush();
    return fallback;
}

QSXConnectionSettings fromEnvironment() {
    QSXConnectionSettings s;
    s.noCompression = std::getenv("CV_QSX_NO_COMPRESSION") != nullptr;
    if (const char* flag = std::getenv("COMPRESSION_FLAG")) {
        s.hasCompressionFlag = true;
        s.compressionFlag = flag;
    }
    s.connectTimeout = positiveSetting("CV_QSX_CONNECT_TIMEOUT", 30);
    s.commandTimeout = positiveSetting("CV_QSX_COMMAND_TIMEOUT", 3600);
    s.aliveInterval = positiveSetting("CV_QSX_ALIVE_INTERVAL", 15);
    s.terminateStopWait = positiveSetting("CV_QSX_TERMINATE_STOP_WAIT", 120);
    const char* rsh = std::getenv("CV_QSX_ALLOW_RSH");
    s.allowRsh = rsh && *rsh && std::string(rsh) != "0";
    return s;
}

QSXConnectionSettings& current() {
    static auto* s = new QSXConnectionSettings(fromEnvironment());
    return *s;
}

// The ssh and scp options every connection runs with: batch mode, the connect time-out and
// the keep-alive probes that end a command whose host stopped answering.
std::vector<std::string> sshOptions(const QSXConnectionSettings& s) {
    std::vector<std::string> out;
    for (const std::string& o :
         {std::string("BatchMode=yes"), "ConnectTimeout=" + std::to_string(s.connectTimeout),
          "ServerAliveInterval=" + std::to_string(s.aliveInterval),
          "ServerAliveCountMax=" + std::to_string(QSXConnectionSettings::kAliveCount)}) {
        out.emplace_back("-o");
        out.push_back(o);
    }
    return out;
}

// The remote-shell program for a connection type: only the exact "rsh", and only when it
// is allowed, runs rsh; every other type runs ssh. Empty when nothing may run.
std::string shellProgram(const RWEString& type) {
    if (type == "rsh") return current().allowRsh ? "rsh" : "";
    return "ssh";
}

}  // namespace

QSXCommands::QSXCommands(const RWEString& copyProgram) : _copyProgram(copyProgram) {}

QSXCommands::~QSXCommands() = default;

RWEString QSXCommands::copyCommand() const {
    return _copyProgram;
}

QSXConnection::QSXConnection(const RWEString& serviceKey, const RWEString& connectionType,
                             const RWEString& host)
    : RWCollectableString(serviceKey), _connectionType(connectionType), _hostName(host) {}

QSXConnection::~QSXConnection() {
    delete _commands;
}

RWEString QSXConnection::shellType() const {
    return _connectionType;
}

RWEString QSXConnection::hostName() const {
    return _hostName;
}

QSXCommands* QSXConnection::commandSet() const {
    return _commands;
}

const QSXConnectionSettings& QSXConnection::settings() {
    return current();
}

void QSXConnection::readEnvironment() {
    current() = fromEnvironment();
}

QSXShellConnection::QSXShellConnection(const RWEString& serviceKey,
                                       const RWEString& connectionType, const RWEString& host)
    : QSXConnection(serviceKey, connectionType, host) {
    const QSXConnectionSettings& s = current();
    if (connectionType == "ssh" && !s.noCompression)
        _compression = s.hasCompressionFlag ? s.compressionFlag : RWEString("-C");
}

QSXShellConnection::~QSXShellConnection() = default;

void QSXShellConnection::commands(QSXCommands* commands) {
    if (commands == _commands) return;
    delete _commands;
    _commands = commands;
}

int QSXShellConnection::runQuery(const RWEString& command) {
    _lastRunEnded = false;
    const int status = runRemote(command, true, false);
    // A refused command ran nothing and ended too.
    _lastRunEnded = !_lastRunBackground;
    return status;
}

int QSXShellConnection::runTestCmd(const RWEString& command) {
    return runRemote(command, false, true);
}

int QSXShellConnection::runRemote(const RWEString& command, bool compress, bool test) {
    const QSXConnectionSettings& s = current();
    _lastRunBackground = false;
    const std::string host = _hostName.str();
    const std::string program = shellProgram(_connectionType);
    if (program.empty() || !qsxremote::isValidHost(host)) return kRefused;

    qsxremote::RemoteCommand remote = qsxremote::parseRemoteCommand(command.str(), test);
    _lastRunBackground = remote.background;
    if (remote.text.empty()) return kRefused;

    QSXRunOptions options;
    options.limitSeconds = test ? 2 * s.connectTimeout : s.commandTimeout;
    options.discardOutput = remote.discardOutput;
    options.joinErrorToOutput = remote.joinError;
    options.background = remote.background;
    if (remote.text.size() >= qsxremote::kStdinThreshold) {
        options.hasInput = true;
        options.input = std::move(remote.text);
        remote.text = "sh -s";
        remote.noStdin = false;  // the program comes on standard input
    }

    std::vector<std::string> argv{program};
    if (program == "ssh") {
        if (compress)
            for (std::string& w : qsxremote::optionWords(_compression.str())) argv.push_back(w);
        for (std::string& o : sshOptions(s)) argv.push_back(std::move(o));
        if (remote.noStdin) argv.emplace_back("-n");
        argv.emplace_back("--");
    } else if (remote.noStdin) {
        argv.emplace_back("-n");
    }
    argv.push_back(host);
    argv.push_back(remote.text);
    return QSXProcessRunner::run(argv, options);
}

int QSXShellConnection::runCopy(const RWEString& argument) {
    const QSXConnectionSettings& s = current();
    const std::string host = _hostName.str();
    if (!_commands || !qsxremote::isValidHost(host)) return kRefused;
    const RWEString copy = _commands->copyCommand();
    std::string program;
    if (copy == "scp") program = "scp";
    else if (copy == "rcp" && s.allowRsh) program = "rcp";
    else return kRefused;

    std::string remotePath, localPath;
    if (!qsxremote::parseCopyArgument(argument.str(), remotePath, localPath)) return kRefused;

    std::vector<std::string> argv{program};
    if (program == "scp") {
        for (std::string& o : sshOptions(s)) argv.push_back(std::move(o));
        argv.emplace_back("--");
    }
    argv.push_back(host + ":" + remotePath);
    argv.push_back(localPath);
    QSXRunOptions options;
    options.limitSeconds = s.commandTimeout;
    return QSXProcessRunner::run(argv, options);
}
