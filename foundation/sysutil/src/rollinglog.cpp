#include "sysutil/rollinglog.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <iostream>

#include "kitext/exception.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"

// A log file: an append-mode, close-on-exec descriptor under an output stream.
struct RollingLog::LogFile {
    explicit LogFile(int fd) : buf(fd, std::ios::out | std::ios::app), os(&buf) {}
    __gnu_cxx::stdio_filebuf<char> buf;  // closes the descriptor
    std::ostream os;
};

RollingLog* RollingLog::_rollingLog = nullptr;

namespace {

const std::string kRule(80, '=');
const char* const kBlanks13 = "             ";

void banner(std::ostream& os, bool emptyLineFirst, const RWCString& message) {
    if (emptyLineFirst) os << '\n';
    os << kRule << '\n' << std::flush;
    os << message << '\n' << std::flush;
    os << kRule << '\n' << std::flush;
    os.flush();
}

bool good(const std::ostream& os) {
    return !(os.rdstate() & (std::ios::badbit | std::ios::failbit));
}

}  // namespace

std::ostream* RollingLog_get_log_stream() {
    RollingLog* log = RollingLog::_rollingLog;
    return log && log->isValid() ? &log->errorStream() : &std::cerr;
}

RollingLog::RollingLog(RWEString title, RWEString basePath)
    : _date(RWDate::now()), _basePath(std::move(basePath)), _title(std::move(title)) {
    create_stream(_date);  // proves the file can be written; closed again at once
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    _rollingLog = this;
    CvLogStream::setCreateFunc(RollingLog_get_log_stream);
    CvLogStream(CvLogStream::init(&std::cerr)).assign(nullptr);
}

RollingLog::~RollingLog() {
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        CvLogStream::setCreateFunc(nullptr);
        if (_rollingLog == this) _rollingLog = nullptr;
    }
    destroy_stream();
}

RWEString RollingLog::filenameForToday() const {
    return filenameForToday(_date);
}

RWEString RollingLog::filenameForToday(const RWDate& date) const {
    return _basePath + date.asString(".%Y.%m.%d");
}

std::unique_ptr<RollingLog::LogFile> RollingLog::create_stream(const RWDate& date) const {
    const RWEString name = filenameForToday(date);
    const int fd = ::open(name.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    std::unique_ptr<LogFile> file;
    if (fd >= 0) file = std::make_unique<LogFile>(fd);
    if (!file || !good(file->os) || !file->buf.is_open())
        throw CvException(RWEString("unable to open log file for writing: ") + name);
    return file;
}

int RollingLog::create_rollover_stream(const RWDate& date) {
    std::unique_ptr<LogFile> fresh = create_stream(date);  // nothing changes if this throws
    _previous = std::move(_current);
    _current = std::move(fresh);
    announce_start(_current->os);
    return 1;
}

void RollingLog::rollover(const RWDate& date) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    CvLogStream handle(CvLogStream::init(&std::cerr));
    try {
        create_rollover_stream(date);
        // The day counts as rolled over only once its file is open, so that a failed
        // roll-over is tried again.
        _date = date;
        if (_previous) announce_end(_previous->os, filenameForToday(date));
        _lowSpaceWarned = 0;
        handle.assign(&_current->os);
        _previous.reset();
    } catch (...) {
        if (_current) announce_fail(_current->os);
        throw;
    }
}

void RollingLog::checkForTomorrow() {
    const RWDate today = RWDate::now();
    if (today > _date || !_current) rollover(today);
}

void RollingLog::rolloverLogs(const RWDate& date) {
    rollover(date);
}

void RollingLog::checkLogs() {
    const RWDate today = RWDate::now();
    if (today > _date || !_current) {
        rollover(today);
        return;
    }
    if (check_free_blocks() >= 1000) {
        restartLogs();
        return;
    }
    if (_lowSpaceWarned) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    CvLogStream handle(CvLogStream::init(&std::cerr));
    _lowSpaceWarned = 1;
    if (_current) announce_lowspace(_current->os);
}

void RollingLog::restartLogs() {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    if (_current && good(_current->os)) return;
    CvLogStream handle(CvLogStream::init(&std::cerr));
    _previous = std::move(_current);
    try {
        std::unique_ptr<LogFile> fresh = create_stream(_date);
        announce_nospace(fresh->os);
        if (good(fresh->os)) {
            _lowSpaceWarned = 0;
            _current = std::move(fresh);
            handle.assign(&_current->os);
        }
    } catch (const std::exception&) {
        // The old stream stays; the next check tries again.
    }
    if (!_current) _current = std::move(_previous);  // still installed: keep it alive
    _previous.reset();
}

void RollingLog::destroy_stream() {
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        CvLogStream(CvLogStream::init(&std::cerr)).reset();
    }
    if (_current) {
        announce_terminate(_current->os);
        _current.reset();
    }
}

std::ostream& RollingLog::errorStream() {
    return _current ? _current->os : std::cerr;
}

int RollingLog::isValid() const {
    return _current && good(_current->os) && !_current->os.eof() ? 1 : 0;
}

unsigned long RollingLog::check_free_blocks() const {
    return freeBlocksOf(filenameForToday(RWDate::now()));
}

unsigned long RollingLog::freeBlocksOf(const RWEString& path) const {
    struct statvfs vfs {};
    if (statvfs(path.data(), &vfs) != 0) return 0;
    return vfs.f_bavail;
}

void RollingLog::announce_start(std::ostream& os) const {
    banner(os, false,
           RWCString("              <<< ") + _title + ": LOGGING STARTED AT " +
               RWTime::now().asString("%Y.%m.%d %H:%M:%S") + " >>> ");
}

void RollingLog::announce_end(std::ostream& os, const RWEString& newFile) const {
    banner(
        os, false,
        RWCString(kBlanks13) + "<<< " + _title + ": LOGFILE ROLLED OVER TO " + newFile + " >>> ");
}

void RollingLog::announce_fail(std::ostream& os) const {
    banner(os, true, RWCString(kBlanks13) + "<<< " + _title + ": LOGFILE ROLL OVER FAILED. >>>");
}

void RollingLog::announce_nospace(std::ostream& os) const {
    banner(os, true,
           RWCString(kBlanks13) + "<<< " + _title + ": LOGGING FAILED. NO SPACE ON DEVICE? >>> ");
}

void RollingLog::announce_lowspace(std::ostream& os) const {
    banner(os, true, RWCString(kBlanks13) + "<<< WARNNG:  LOW SPACE ON LOG DEVICE. >>>");
}

void RollingLog::announce_terminate(std::ostream& os) const {
    banner(os, true, RWCString(kBlanks13) + "<<< " + _title + ": LOGFILE TERMINATED. >>> ");
}

// ---- RollingLogListener ----

RollingLogListener::RollingLogListener(RollingLog* log)
    : _log(log), _daily(0, 0, 1, 1, this, 1), _minute(60.0, 1, this, 1) {}

RollingLogListener::~RollingLogListener() {
    // Stop both timers before anything of this object goes.
    _daily.deRegisterSelf();
    _minute.deRegisterSelf();
}

void RollingLogListener::expired(Timer&) {
    if (_log) _log->checkLogs();
}
