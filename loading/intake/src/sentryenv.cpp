#include "intake/sentryenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "formula/functionnode.h"
#include "kitext/exception.h"
#include "loader/controlaccess.h"
#include "sysutil/version.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "sysutil/args.h"
#include "sysutil/directory.h"
#include "sysutil/rollinglog.h"

SentryEnv::SentryEnv(MonitorClock* clock)
    : PerformEnv("sentry"), DirectoryMonitor(clock),
      _telvoraTrace(std::getenv("TELVORATRACE") != nullptr) {}

SentryEnv::~SentryEnv() {
    resign();
    CvExpFunctionTable::tidy();
    _link.reset();
    _rollingLog.reset();
}

const char* SentryEnv::usage() {
    return "Usage: sentry -def {gatewayDefFile} -ld {logFileDirectory} -configSet {1.3 or 1.4} "
           "[-sort [ start [ len ] ] ] [ -regexp {re} ... ] \n";
}

// Runs on the signal thread just before the process ends, while the main thread may still
// be loading the gateway: the link and the process-wide function table stay as they are
// (emptying the table here freed entries the main thread was reading).
void SentryEnv::tidyUp() {
    PerformEnv::tidyUp();
}

int SentryEnv::parseArg(Arg* arg) {
    const RWEString& name = arg->name();
    if (name == "-cp") {
        _commanderProgram = arg->value();
        return 1;
    }
    if (name == "-version") {
        std::cerr << versionString("sentry", "%Y/%m/%d %H:%M:%S").data() << std::endl;
        std::exit(0);
    }
    if (name == "-ld") {
        _logDirectory = arg->value();
        return 1;
    }
    if (PerformEnv::parseArg(arg) || DirectoryMonitor::parseArg(arg)) return 1;
    PerformEnv::logError(
        RWEString::format("Error. Unrecognised argument: %s %s\n", name.data(), arg->value().data()).data(),
        nullptr);
    return 0;
}

int SentryEnv::validateArgs() {
    int ok = 1;
    if (_logDirectory.isNull()) {
        PerformEnv::logError("Error. Missing -ld argument for log-directory.\n", nullptr);
        ok = 0;
    }
    if (!PerformEnv::validateArgs()) ok = 0;
    if (!DirectoryMonitor::validateArgs()) ok = 0;
    return ok;
}

void SentryEnv::log(const char* message, VerbosityLevel level) { PerformEnv::log(message, level); }

std::ostream& SentryEnv::errorStream() {
    if (_rollingLog && _rollingLog->isValid()) return _rollingLog->errorStream();
    return std::cerr;
}

int SentryEnv::startLogFile() {
    Directory directory(_logDirectory);
    if (!Directory::exists(_logDirectory.data()) || !directory.isWriteable()) {
        PerformEnv::logError(RWEString::format("Error. Log directory does not exist or is not writeable: %s\n",
                                               _logDirectory.data())
                                 .data(),
                             nullptr);
        return 0;
    }
    RWEString path = _logDirectory;
    path += "/";
    path += logFileName().isNull() ? RWEString("sentry") : logFileName();
    setLogFileName(path);
    try {
        _rollingLog = std::make_unique<RollingLog>("sentry", path);
        _rollingLog->checkForTomorrow();
    } catch (const CvException& e) {
        PerformEnv::logError(e.why(), nullptr);
        _rollingLog.reset();
        return 0;
    }
    if (!_rollingLog->isValid()) return 0;
    routeIntoDayFile();
    return 1;
}

void SentryEnv::routeIntoDayFile() {
    if (!_rollingLog) return;
    const RWEString file = _rollingLog->filenameForToday();
    if (file == _routedFile) return;
    const int fd = ::open(file.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::cout.flush();
    std::cerr.flush();
    // dup2 leaves the new descriptors inheritable: the commanders write into the log too.
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    _routedFile = file;
}

int SentryEnv::startup() {
    if (!PerformEnv::startup()) return 0;
    const RWEString& address = processManagerName();
    if (!address.isNull()) {
        auto link = std::make_unique<SentryPMLink>(address);
        try {
            link->connect();
        } catch (const CvException& e) {
            std::cerr << "sentry connect to cvpm failed: " << e.why() << std::endl;
            return 0;
        }
        std::cout << "sentry connected to cvpm: " << address.data() << std::endl;
        _link = std::move(link);
        processManagerAddress(address);
    }
    createMonitorActions();
    return 1;
}

void SentryEnv::createMonitorActions() {
    ModelFactory* factory = sentryFactory();
    if (!factory) return;
    SentryAccess access(*factory);
    for (AttributeDictionary* object : factory->objects()) {
        auto* row = dynamic_cast<ModelDictionary*>(object);
        if (!row) continue;
        const RWEString dir = access.directory(row);
        WatchedDirectory* watched = addDirectory(dir);
        if (!watched) continue;
        const RWEString pattern = access.filePattern(row);
        if (watched->actionForPattern(pattern)) continue;
        if (pattern.isNull()) {
            PerformEnv::logError(RWEString::format("Error! Null file pattern for directory %s.\n", dir.data()).data(),
                                 nullptr);
            continue;
        }
        // A list of arguments, so that a directory holding a blank stays one argument.
        RWEString quoted = "'";
        quoted += pattern;
        quoted += "'";
        std::vector<RWEString> words{"-directory", dir,
                                     "-pattern", quoted,
                                     "-filename", "%f",
                                     "-commanderId", access.commanderId(row),
                                     "-ld", access.logDirectory(row),
                                     "-def", gatewayDefFile(),
                                     "-v", RWEString(verbosity())};
        watched->addAction(pattern, _commanderProgram, std::move(words), *this);
    }
}

int SentryEnv::childHasDied(Bus* bus, int pid, int status) {
    holdSignals();
    processFinished(pid);
    if (_telvoraTrace)
        std::cout << "=> MonitorEnv::childHasDied(...) " << static_cast<const void*>(bus) << " " << pid << " "
                  << status << std::endl;
    releaseSignals();
    return 0;
}

void SentryEnv::waitForChildren() {
    if (_rollingLog) {
        _rollingLog->checkForTomorrow();
        routeIntoDayFile();
    }
    Errorhandler::waitForChildren();
}
