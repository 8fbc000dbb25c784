#include "intake/commanderenv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iostream>

#include "filemove.h"
#include "formula/functionnode.h"
#include "intake/fileloadevent.h"
#include "kit/leadingnumber.h"
#include "loader/controlaccess.h"
#include "loader/dbconnection.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "sysutil/args.h"
#include "sysutil/directory.h"
#include "sysutil/passwordcollector.h"
#include "sysutil/timeval.h"
#include "sysutil/uniquename.h"
#include "timefmt.h"

namespace {

// The last path component, taken as it is: a file name never expands into another path.
std::string baseName(const RWEString& path) {
    const std::string p = path.str();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::vector<ModelDictionary*> rows(ModelFactory* factory) {
    std::vector<ModelDictionary*> out;
    if (!factory) return out;
    for (AttributeDictionary* object : factory->objects())
        if (auto* row = dynamic_cast<ModelDictionary*>(object)) out.push_back(row);
    return out;
}

void flushAll() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace

// --- LoaderJob ---------------------------------------------------------------------------------

LoaderJob::LoaderJob(const RWEString& tableLoadId, const RWEString& executableName, const RWEString& loaderId,
                     const RWEString& dataGatewayId, const RWEString& logFile)
    : _tableLoadId(tableLoadId), _executableName(executableName), _loaderId(loaderId),
      _dataGatewayId(dataGatewayId), _logFile(logFile) {}

void LoaderJob::startTrailingJobs(std::vector<LoaderJob*>& into) const {
    into.insert(into.end(), _trailing.begin(), _trailing.end());
}

// --- CommanderEnv: arguments --------------------------------------------------------------------

CommanderEnv::CommanderEnv() : PerformEnv("commander"), _telvoraTrace(std::getenv("TELVORATRACE") != nullptr) {}

CommanderEnv::~CommanderEnv() {
    // No signal operation may run on members that are going.
    resign();
    CvExpFunctionTable::tidy();
    _generator.reset();
    if (_lockFd >= 0) ::close(_lockFd);
}

int CommanderEnv::parseArg(Arg* arg) {
    const RWEString& name = arg->name();
    if (name == "-commanderId") {
        _commanderId = arg->value();
    } else if (name == "-filename") {
        _fileName = arg->value();
    } else if (name == "-pattern") {
        std::string p = arg->value().str();
        const size_t first = p.find_first_not_of('\'');
        const size_t last = p.find_last_not_of('\'');
        _pattern = first == std::string::npos ? std::string() : p.substr(first, last - first + 1);
    } else if (name == "-directory") {
        _directory = arg->value();
    } else if (name == "-version") {
        std::cerr << "commander: Version 7.0" << std::endl;
        std::exit(0);
    } else if (name == "-ld") {
        _logDirectory = arg->value();
    } else if (!PerformEnv::parseArg(arg)) {
        reportBadArgument(arg);
        return 0;
    }
    return 1;
}

int CommanderEnv::validateArgs() {
    int ok = PerformEnv::validateArgs();
    const struct {
        const RWEString& value;
        const char* message;
    } required[] = {{_fileName, "Error! No -filename argument specified.\n"},
                    {_commanderId, "Error! No -commanderId argument specified.\n"},
                    {_logDirectory, "Error. Missing -ld argument for log-directory.\n"},
                    {_pattern, "Error. Missing -pattern argument for pattern match.\n"},
                    {_directory, "Error. Missing -directory argument for dir.\n"}};
    for (const auto& r : required) {
        if (!r.value.isNull()) continue;
        logError(r.message, nullptr);
        ok = 0;
    }
    return ok;
}

void CommanderEnv::doUsage() {
    std::cerr << "Usage:\n"
                 "    commander -filename {filename} \n"
                 "              -commanderId {commanderId}\n"
                 "              -def {performGatewayDefFile}\n"
                 "              -configSet {1.3 or 1.4}\n"
                 "              [ -v {verbosityLevel} ]\n"
                 "\n"
                 "    Arguments:\n"
                 "        -filename         The data file this commander is to process.\n"
                 "        -commanderId      Identifies what control data this commander should\n"
                 "                          read from the control database for its internal\n"
                 "                          configuration.\n"
                 "        -def              Gateway \"def.txt\" file for the gateway\n"
                 "                          containing all the control data.\n"
                 "        -v                Controls how much log information the commander\n"
                 "                          generates. Valid range 1-4, where 1 is quiet\n"
                 "                          (serious errors only) and 4 is verbose. Default\n"
                 "                          value is 2.\n"
                 "\n"
              << std::flush;
}

// --- Start-up ----------------------------------------------------------------------------------

bool CommanderEnv::lockDataFile() {
    // Close-on-exec here; only the loaders get it, in launchAction.
    const int fd = ::open(_fileName.data(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const std::string reason = std::strerror(errno);
        logError(RWEString::format("Error. Unable to open data file %s: %s\n", _fileName.data(), reason.c_str()).data(),
                 nullptr);
        setErrorCode(PerformGeneralFailure, 0);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        logError(RWEString::format("Error. Data file %s is being processed by another commander.\n", _fileName.data())
                     .data(),
                 nullptr);
        setErrorCode(PerformGeneralFailure, 0);
        return false;
    }
    _lockFd = fd;
    return true;
}

int CommanderEnv::startLogFile() {
    Directory directory(_logDirectory);
    if (!Directory::exists(_logDirectory.data()) || !directory.isWriteable()) {
        logError(RWEString::format("Error. Log directory does not exist or is not writeable: %s\n",
                                   _logDirectory.data())
                     .data(),
                 nullptr);
        setErrorCode(PerformBadLogFile, 0);
        return 0;
    }
    // A -l given on the command line is replaced.
    setLogFileName(UniqueFilename(_logDirectory, "cdr").filename());
    return PerformEnv::startLogFile();
}

RWEString CommanderEnv::tempLogFilename() const {
    Directory directory(_logDirectory);
    if (!Directory::exists(_logDirectory.data()) || !directory.isWriteable()) return RWEString();
    return UniqueFilename(_logDirectory, "ldr").filename();
}

int CommanderEnv::startup() {
    if (!lockDataFile()) return 0;
    if (!PerformEnv::startup()) return 0;
    fetchArgumentId();
    if (!fetchCommanderArguments()) return 0;
    // The password goes into the connection and nowhere else.
    RWEString password, other;
    PasswordCollector::getPassword(password, other);
    const char* sid = std::getenv("DBSID");
    const char* user = std::getenv("DBUSER");
    const DBConnection connection(sid ? sid : "", user ? user : "", password);
    _generator = std::make_unique<FileLoadEventGenerator>(*this, connection);
    _generator->stopWhen(&_terminating);
    return 1;
}

ModelDictionary* CommanderEnv::fetchSentryDictionary() const {
    ModelFactory* factory = sentryFactory();
    if (!factory) return nullptr;
    SentryAccess access(*factory);
    ModelDictionary* found = nullptr;
    for (ModelDictionary* row : rows(factory))
        if (access.directory(row) == _directory && access.filePattern(row) == _pattern) found = row;
    return found;
}

void CommanderEnv::fetchArgumentId() {
    if (ModelDictionary* row = fetchSentryDictionary()) _argumentId = SentryAccess(*sentryFactory()).argId(row);
}

bool CommanderEnv::fetchCommanderArguments() {
    if (_argumentId.isNull()) {
        setErrorCode(PerformFailedInConfig, 0);
        return false;
    }
    if (ModelFactory* factory = argumentFactory()) {
        ArgumentAccess access(*factory);
        for (ModelDictionary* row : rows(factory))
            if (access.argumentId(row) == _argumentId && access.type(row) == "Commander")
                processArgument(access.argumentDescriptionId(row), access.value(row));
    }
    return true;
}

// --- Processing ----------------------------------------------------------------------------------

int CommanderEnv::process() {
    PerformEnv::process();
    Stopwatch stopwatch;
    stopwatch.start();
    bool ending = false;
    {
        std::lock_guard<std::recursive_mutex> hold(_lock);
        ending = terminating();
        if (!ending) {
            createJobSequence();
            _sequenceBuilt = true;
        }
    }
    if (ending) awaitTermination();
    mainLoop();
    FileOutcome outcome;
    {
        // Deciding and moving are short; the event and the logs come without the lock,
        // so that a termination never waits for a decode script.
        std::lock_guard<std::recursive_mutex> hold(_lock);
        ending = terminating() || _managed;
        if (!ending) outcome = decideAndMove(&stopwatch);
    }
    if (ending) awaitTermination();
    recordAndCollate(outcome);
    return 0;
}

void CommanderEnv::awaitTermination() {
    // tidy(), on the signal thread, manages the file and ends the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void CommanderEnv::createJobSequence() {
    ModelFactory* actions = commanderActionFactory();
    if (!actions) return;
    CommanderActionAccess access(*actions);
    ModelFactory* loaders = loaderFactory();
    std::unique_ptr<LoaderAccess> loaderAccess;
    if (loaders) loaderAccess = std::make_unique<LoaderAccess>(*loaders);
    for (ModelDictionary* row : rows(actions)) {
        if (access.commanderId(row) != _commanderId) continue;
        const RWEString tableLoadId = access.tableLoadId(row);
        if (_jobs.count(tableLoadId.str())) continue;
        ModelDictionary* loader = loaders ? findDictionary(loaders, access.loaderId(row).data()) : nullptr;
        RWEString program, loaderId, dataGateway;
        if (loader) {
            program = loaderAccess->executableName(loader);
            loaderId = loaderAccess->objectId(loader);
            dataGateway = loaderAccess->dataGatewayId(loader);
        }
        auto job = std::make_unique<LoaderJob>(tableLoadId, program, loaderId, dataGateway, tempLogFilename());
        // A parent is one of the jobs made before; a job is never its own parent.
        const auto parent = _jobs.find(access.parentTableLoadId(row).str());
        LoaderJob* made = job.get();
        _jobs.emplace(tableLoadId.str(), std::move(job));
        _created.push_back(made);
        if (parent != _jobs.end())
            parent->second->addTrailingJob(made);
        else
            _pending.push_back(made);
    }
}

void CommanderEnv::mainLoop() {
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> hold(_lock);
            if (terminating() || _pending.empty()) return;
            holdSignals();
            scheduleActions();
            releaseSignals();
        }
        ::poll(nullptr, 0, _snoozeUnits * 500);
        std::lock_guard<std::recursive_mutex> hold(_lock);
        if (terminating()) return;
        Errorhandler::waitForChildren();
    }
}

int CommanderEnv::scheduleActions() {
    int started = 0;
    std::vector<LoaderJob*> failed;
    for (LoaderJob* job : _pending) {
        if (job->childPID() >= 0) continue;
        if (runJob(*job))
            ++started;
        else
            failed.push_back(job);
    }
    for (LoaderJob* job : failed) std::erase(_pending, job);
    return started;
}

bool CommanderEnv::runJob(LoaderJob& job) {
    std::vector<RWEString> argv{RWEString(),  "-def",        gatewayDefFile(), "-loaderId",  job.loaderId(),
                                "-tableLoadId", job.tableLoadId(), "-dg", job.dataGatewayId(), "-argumentId",
                                _argumentId,   "-filename",  _fileName,        "-l",         job.logFilename()};
    const std::string extra = job.startArguments().str();
    for (size_t at = extra.find_first_not_of(" \t\n"); at != std::string::npos;
         at = extra.find_first_not_of(" \t\n", at)) {
        const size_t end = extra.find_first_of(" \t\n", at);
        argv.emplace_back(extra.substr(at, end - at).c_str());
        at = end;
    }
    // With a process manager the loaders announce their file and run "cvpm" actions.
    if (!processManagerName().isNull()) {
        argv.emplace_back("-cvpm");
        argv.push_back(processManagerName());
    }
    const int pid = launchAction(job.executableName(), argv);
    if (pid < 0) return false;
    job.childPID(pid);
    return true;
}

int CommanderEnv::launchAction(const RWEString& program, const std::vector<RWEString>& argv) {
    std::vector<char*> args;
    for (const RWEString& a : argv) args.push_back(const_cast<char*>(a.data()));
    args.push_back(nullptr);
    // Made before the fork: the child only writes it.
    const std::string failure = "Fatal error. Unable to exec program: " + program.str() + "\n\n";
    flushAll();
    const pid_t pid = ::fork();
    if (pid < 0) {
        logError("System error: fork() failed.\n", nullptr);
        setErrorCode(PerformGeneralFailure, 0);
        tidy();
    }
    if (pid == 0) {
        // The loader inherits the file's lock and, beyond its standard streams, nothing else.
        if (_lockFd > 3) ::close_range(3, static_cast<unsigned>(_lockFd - 1), 0);
        ::close_range(static_cast<unsigned>(_lockFd + 1), ~0U, 0);
        ::fcntl(_lockFd, F_SETFD, 0);
        ::execv(program.data(), args.data());
        (void)!::write(STDERR_FILENO, failure.data(), failure.size());
        ::sleep(2);
        ::_exit(LoaderFailedToExec);
    }
    return pid;
}

int CommanderEnv::childHasDied(Bus* bus, int pid, int status) {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    holdSignals();
    PerformEnv::childHasDied(bus, pid, status);
    const auto it = std::find_if(_pending.begin(), _pending.end(), [pid](LoaderJob* j) { return j->childPID() == pid; });
    if (it != _pending.end()) {
        LoaderJob* job = *it;
        checkLoaderExit(*job, status);
        _pending.erase(it);
        _finished.push_back(job);
        if (!job->majorLoaderFailure()) job->startTrailingJobs(_pending);
    } else if (!terminating()) {
        std::cout << "Gateway preprocessing process " << pid << " done." << std::endl;
    }
    releaseSignals();
    return 0;
}

void CommanderEnv::checkLoaderExit(LoaderJob& job, int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        job.loaderExit(code);
        log(RWEString::format("Commander: Loader %s (%d), exited with status: %s.\n", job.tableLoadId().data(),
                              job.childPID(), loaderReturnCodeText(code).data())
                .data(),
            3);
    } else if (WIFSIGNALED(status)) {
        logError(RWEString::format("Commander: Loader %s (%d), was terminated by signal %d.\n",
                                   job.tableLoadId().data(), job.childPID(), WTERMSIG(status))
                     .data(),
                 nullptr);
        job.loaderExit(PerformKilledBySignal);
    } else {
        logError("System Error. Bad exit status from loader.\n", nullptr);
        tidy();
    }
}

// --- Managing the file -----------------------------------------------------------------------------

CommanderEnv::FileOutcome CommanderEnv::decideAndMove(Stopwatch* stopwatch) {
    _managed = true;
    const int before = exitStatus();
    bool failed = before != 0;
    int failingCode = -1;
    const LoaderJob* failing = nullptr;
    if (!failed) {
        for (const LoaderJob* job : _finished) {
            if (job->exitCode() == 0) continue;
            setErrorCode(job->exitCode(), 0);
            failed = true;
            failingCode = job->exitCode();
            failing = job;
            break;
        }
    }
    if (stopwatch && _telvoraTrace)
        std::cout << "Total file processing time= " << stopwatch->stop() << " seconds." << std::endl;

    // The file's name is shortened where the whole log name, with room for a ".n" of
    // createFree, would pass the name limit: the log is made, and named in the event row.
    std::string tail = ".";
    tail += _commanderId.str();
    tail += ".";
    tail += intake::localTimeText("%Y-%m-%d::%H:%M:%S");
    constexpr size_t suffixRoom = 7;  // ".100000"
    const size_t room = intake::kNameMax > tail.size() + suffixRoom ? intake::kNameMax - tail.size() - suffixRoom : 0;
    std::string collatedBase = _logDirectory.str();
    collatedBase += "/";
    collatedBase += intake::fitName(baseName(_fileName), room);
    collatedBase += tail;

    FileOutcome outcome;
    outcome.failed = failed;
    outcome.performErrorCode = before;
    outcome.loaderReturnCode = failingCode;
    if (!failed || failing) outcome.detail = loaderDetail(failing);
    outcome.newPath = moveFile(failed);
    outcome.fd = intake::createFree(collatedBase, 0666, outcome.collated);
    if (outcome.fd < 0) outcome.collated = collatedBase;
    return outcome;
}

void CommanderEnv::recordAndCollate(const FileOutcome& outcome) {
    generateFileLoadEvent(outcome.newPath, outcome.collated, outcome.failed, outcome.performErrorCode,
                          outcome.loaderReturnCode, outcome.detail);
    collateLogFiles(outcome.fd, outcome.collated);
}

RWEString CommanderEnv::moveFile(bool failed) {
    std::string target;
    if (ModelDictionary* row = fetchSentryDictionary()) {
        SentryAccess access(*sentryFactory());
        target = (failed ? access.failDirectory(row) : access.okDirectory(row)).str();
        target += "/";
        target += baseName(_fileName);
    } else {
        target = _fileName.str();
        target += failed ? "##FAIL" : "##OK";
        log(RWEString::format("Warning. No Sentry object for commander <%s>. Renaming %s to %s.\n",
                              _commanderId.data(), _fileName.data(), target.c_str())
                .data(),
            2);
    }
    std::string error;
    const std::string moved = intake::moveHeldFile(_fileName.str(), _lockFd, target, error);
    if (moved.empty()) {
        logError(RWEString::format("Error. Commander <%s> unable to rename %s to %s.\n", _commanderId.data(),
                                   _fileName.data(), target.c_str())
                     .data(),
                 nullptr);
        // Why, on a line of its own: a missing or unwritable folder, a full disk ...
        std::string reason = "Reason: ";
        reason += error;
        reason += "\n";
        logError(reason.c_str(), nullptr);
        return _fileName;
    }
    log(RWEString::format("Commander <%s> renamed %s to %s.\n", _commanderId.data(), _fileName.data(), moved.c_str())
            .data(),
        2);
    return RWEString(moved.c_str());
}

void CommanderEnv::generateFileLoadEvent(const RWEString& filePath, const std::string& logPath, bool failed,
                                         int performErrorCode, int loaderReturnCode, const std::string& detail) {
    if (!_generator) return;
    _generator->startup();
    const RWEString file(absolute(filePath.str()).c_str());
    const RWEString log(absolute(logPath).c_str());
    const RWEString more(detail.c_str());
    if (failed)
        _generator->generateEvent(file, log, 3, performErrorCode, loaderReturnCode, more);
    else
        _generator->generateEvent(file, log, 2, -1, -1, more);
}

namespace {

// The text after "<name>:: " on the last line of the log's end blocks that carries it
// (the label right-aligned, as the loader writes it); "" when none does.
std::string endBlockValue(const std::string& log, const std::string& name) {
    const std::string label = name + ":: ";
    std::string value;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        size_t text = start;
        while (text < end && log[text] == ' ') ++text;
        if (text > start && log.compare(text, label.size(), label) == 0)
            value = log.substr(text + label.size(), end - text - label.size());
        start = end + 1;
    }
    return value;
}

std::string readLog(const RWEString& path) {
    std::string all;
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        all.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return all;
}

}  // namespace

std::string CommanderEnv::loaderDetail(const LoaderJob* failing) const {
    if (failing) return endBlockValue(readLog(failing->logFilename()), "reason");
    long warnings = 0;
    std::string first;
    for (const LoaderJob* job : _finished) {
        const std::string log = readLog(job->logFilename());
        const long n = rwLeadingLong(endBlockValue(log, "warnings").c_str());
        if (n <= 0) continue;
        if (warnings == 0) first = endBlockValue(log, "warning");
        warnings += n;
    }
    if (warnings == 0) return std::string();
    return "Loaded with " + std::to_string(warnings) + (warnings == 1 ? " warning: " : " warnings, the first: ") + first;
}

void CommanderEnv::collateLogFiles(int fd, const std::string& path) {
    if (fd < 0) {
        logError(RWEString::format("Error! Unable to open collated log-file: %s.\n", path.c_str()).data(), nullptr);
        return;
    }
    std::vector<std::string> logs{logFileName().str()};
    for (const LoaderJob* job : _finished) logs.push_back(job->logFilename().str());
    // Missing logs are named first, so that the message is in the commander's log copied.
    std::vector<bool> present;
    for (const std::string& file : logs) {
        struct stat st {};
        const bool regular = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!regular)
            logError(RWEString::format("log-file: %s not exists.\n", file.c_str()).data(), nullptr);
        present.push_back(regular);
    }
    flushAll();
    errorStream().flush();
    bool ok = true;
    for (size_t i = 0; ok && i < logs.size(); ++i) {
        if (!present[i]) continue;
        const int in = ::open(logs[i].c_str(), O_RDONLY | O_CLOEXEC);
        ok = in >= 0 && intake::copyAll(in, fd);
        if (in >= 0) ::close(in);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(path.c_str());
        logError(RWEString::format("Failed to collate log files. Disk full? <%s>\n", path.c_str()).data(), nullptr);
        return;
    }
    for (size_t i = 0; i < logs.size(); ++i)
        if (present[i]) ::unlink(logs[i].c_str());
    // The empty logs made for jobs that never started.
    for (const LoaderJob* job : _created) {
        struct stat st {};
        if (job->childPID() < 0 && !job->logFilename().isNull() && ::stat(job->logFilename().data(), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_size == 0)
            ::unlink(job->logFilename().data());
    }
}

// --- Termination ---------------------------------------------------------------------------------

void CommanderEnv::terminateLoaders() {
    for (const LoaderJob* job : _pending) {
        if (job->childPID() <= 0) continue;
        if (::kill(job->childPID(), SIGTERM) != 0)
            logError(RWEString::format("Error. Unable to terminate loader %s (%d).\n", job->tableLoadId().data(),
                                       job->childPID())
                         .data(),
                     nullptr);
    }
}

void CommanderEnv::waitForAllLoaders() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR) continue;
        if (pid <= 0) return;
        // Recorded like any other end.
        Errorhandler::childHasDied(pid, status);
    }
}

void CommanderEnv::tidy() {
    _terminating = true;
    {
        // The main thread holds the lock only for short steps (starting jobs, reaping,
        // deciding and moving the file).
        std::lock_guard<std::recursive_mutex> hold(_lock);
        // Decided and moved already: the main thread records the event (a running decode
        // script gets a short grace), collates and ends with that outcome.
        if (_managed) return;
        holdSignals();
        if (_sequenceBuilt) {
            terminateLoaders();
            waitForAllLoaders();
            // A job that never ran leaves the file not wholly loaded; loaders stopped now
            // have recorded their ends. One that had ended by itself counts as it ended.
            if (!_pending.empty()) setErrorCode(PerformKilledBySignal, 0);
            recordAndCollate(decideAndMove(nullptr));
        } else {
            // Nothing was loaded: the file stays where it is.
            setErrorCode(PerformKilledBySignal, 0);
        }
        _pending.clear();
        _finished.clear();
        _created.clear();
        _jobs.clear();
        releaseSignals();
    }
    // The process-wide function table stays as it is: the main thread may still be building
    // the sequence with it, and the process ends right here.
    // The outcome recorded is the exit status: the event, the folder and the status agree.
    tidyUp();
    exitFromSignal(exitStatus());
}
