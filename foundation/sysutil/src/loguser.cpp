#include "sysutil/loguser.h"

#include <iostream>
#include <string>

#include "kit/time.h"
#include "kitext/exception.h"
#include "sysutil/args.h"
#include "tracelog/trace.h"

LogUserEnv::LogUserEnv(const RWEString& programName) : _programName(programName) {}

LogUserEnv::~LogUserEnv() = default;

void LogUserEnv::log(const char* text, VerbosityLevel level) {
    if (level > _verbosity) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::ostream& os = errorStream();
    if (text) os << text;
    os.flush();
}

ErrorResponse LogUserEnv::logError(const char* text, const char* /*detail*/) {
    log(text, 1);
    return ErrorResponse(1, 0);
}

std::ostream& LogUserEnv::errorStream() {
    std::ostream* file = fileStream();
    return file ? *file : std::cerr;
}

int LogUserEnv::parseArgs(Args& args) {
    int accepted = 1;
    for (size_t i = 0; i < args.entries(); ++i)
        if (!parseArg(*args.argAt(i))) accepted = 0;
    return accepted;
}

int LogUserEnv::parseArg(Arg& arg) {
    RWEString text = preamble();
    text += "Unrecognized argument - ";
    text += arg.name();
    text += "(";
    text += arg.value();
    text += ")";
    throw CvException(text);
}

void LogUserEnv::startLogFile(const RWEString& name) {
    _logFileName = name;
    if (name.isNull()) return;
    if (!openLog(name.data(), true)) {
        throw CvException(preamble() + "Error! Unable to open log file for writing: " + name);
    }
    const std::string rule(80, '=');
    std::ostream& os = errorStream();
    os << rule << '\n' << preamble() << "started\n" << rule << '\n';
    os.flush();
}

RWEString LogUserEnv::preamble() const {
    return _programName + ": " + RWTime::now().asString("%Y-%m-%d %H:%M:%S") + ": ";
}

void LogUserEnv::timedLog(const RWEString& text) {
    log((preamble() + text).data(), 2);
}
