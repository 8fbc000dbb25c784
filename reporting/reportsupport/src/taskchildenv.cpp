#include "reportsupport/taskchildenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "kit/time.h"
#include "sysutil/args.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

TaskChildEnv::TaskChildEnv() = default;

TaskChildEnv::~TaskChildEnv() {
    // The error handler may still call tidy() on another thread until it is resigned.
    resign();
    closeLog();
}

// The process log stream is given back before the file stream it points at goes.
void TaskChildEnv::closeLog() {
    if (_registered) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        if (CvLogStream::_ostream == _logFile.get()) CvLogStream(CvLogStream::init(&std::cerr)).reset();
        _registered = false;
    }
    _logFile.reset();
}

void TaskChildEnv::tidy() { closeLog(); }

std::ostream& TaskChildEnv::errorStream() {
    return _logFile ? *_logFile : std::cerr;
}

void TaskChildEnv::log(const char* text, VerbosityLevel level) {
    if (level > _verbosity) return;
    std::ostream& os = errorStream();
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    if (text) os << text;
    os.width(0);
    os.flush();
}

ErrorResponse TaskChildEnv::logError(const char* text, const char*) {
    log(text, 1);
    return ErrorResponse(1, 0);
}

RWEString TaskChildEnv::preamble() {
    return RWEString(RWTime().asString("%Y/%m/%d %H:%M:%S").data()) + ": ";
}

int TaskChildEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    if (name == "-log") {
        _logFileName = arg.value();
    } else if (name == "-sf") {
        _spoolFile = arg.value();
    } else if (name == "-rds") {
        _dataServer = arg.value();
    } else if (name == "-v") {
        _verbosity = rwLeadingInt(arg.value().data());
    } else if (name == "-tt") {
        _trackTimes = 1;
    } else if (name != "-ms") {
        logError(("Error! Unrecognised argument: " + name + " " + arg.value() + "\n").data(), nullptr);
        return 0;
    }
    return 1;
}

int TaskChildEnv::parseArgs(Args& args) {
    int result = 1;
    for (size_t i = 0; i < args.entries(); ++i) {
        result = parseArg(*args.argAt(i));
        if (!result) {
            _exitStatus = -1;
            logError((preamble() + " Cannot start due to bad arguments.\n").data(), nullptr);
            doUsage();
            return 0;
        }
    }
    return result;
}

int TaskChildEnv::startLogFile() {
    if (_logFileName.isNull()) return 1;
    closeLog();
    // Created 0666 less the umask, every write at the end. A name that is not a regular
    // file (a named pipe with no reader would block the open for ever) is refused: the
    // probe opens without blocking and looks at what it opened.
    bool regular = false;
    const int fd = ::open(_logFileName.data(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
        struct stat st {};
        regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
    }
    auto file = regular ? std::make_unique<std::ofstream>(_logFileName.data(), std::ios::out | std::ios::app)
                        : std::make_unique<std::ofstream>();
    if (!file->is_open()) {
        logError(("Error! Unable to open log file for appending: " + _logFileName + "\n").data(), nullptr);
        return 0;
    }
    _logFile = std::move(file);
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    CvLogStream(CvLogStream::init(&std::cerr)).assign(_logFile.get());
    _registered = true;
    return 1;
}

int TaskChildEnv::cvDevelopment() const { return CvEnvironment("CV_DEVELOPMENT").intValue(); }
