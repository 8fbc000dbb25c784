#include "tracelog/logstream.h"

#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <iostream>
#include <string>

#include "tracelog/trace.h"

std::streambuf* CvOutputStreambuf::_coutbuf = nullptr;
std::streambuf* CvOutputStreambuf::_cerrbuf = nullptr;
std::streambuf* CvOutputStreambuf::_clogbuf = nullptr;

namespace {

// Declared for the stream-buffer traces of the programs; nothing here reads it.
[[maybe_unused]] CvEnvironment traceStreambuf("CV_TRACE_STREAMBUF");

struct Standard {
    int bit;
    std::ostream* stream;
    std::streambuf** own;
};

const Standard kStandard[] = {
    {1, &std::cout, &CvOutputStreambuf::_coutbuf},
    {2, &std::cerr, &CvOutputStreambuf::_cerrbuf},
    {4, &std::clog, &CvOutputStreambuf::_clogbuf},
};

bool isStandard(const std::ostream* s) {
    return s == &std::cout || s == &std::cerr || s == &std::clog;
}

int assignOne(const Standard& st, std::streambuf* sb) {
    if (!*st.own) *st.own = st.stream->rdbuf();
    if (st.stream->rdbuf() != *st.own) return 0;
    st.stream->rdbuf(sb);
    st.stream->clear();
    return 1;
}

int restoreOne(const Standard& st) {
    if (!*st.own || st.stream->rdbuf() == *st.own) return 0;
    st.stream->rdbuf(*st.own);
    st.stream->clear();
    return 1;
}

}  // namespace

int CvOutputStreambuf::flags(std::streambuf* sb) {
    int mask = 0;
    for (const auto& st : kStandard)
        if (st.stream->rdbuf() == sb) mask |= st.bit;
    return mask;
}

int CvOutputStreambuf::reassign(int which, std::ostream& target) {
    if (isStandard(&target) || !target.rdbuf()) return 0;
    int mask = 0;
    for (const auto& st : kStandard)
        if ((which & st.bit) && assignOne(st, target.rdbuf())) mask |= st.bit;
    return mask;
}

int CvOutputStreambuf::restore(int which) {
    int mask = 0;
    for (const auto& st : kStandard)
        if ((which & st.bit) && restoreOne(st)) mask |= st.bit;
    return mask;
}

int CvOutputStreambuf::restore(std::ostream& s) {
    const int which = s.rdbuf() ? flags(s.rdbuf()) : 0;
    return which ? restore(which) : 0;
}

int CvOutputStreambuf::assign_coutbuf(std::streambuf* sb) {
    return assignOne(kStandard[0], sb);
}
int CvOutputStreambuf::assign_cerrbuf(std::streambuf* sb) {
    return assignOne(kStandard[1], sb);
}
int CvOutputStreambuf::assign_clogbuf(std::streambuf* sb) {
    return assignOne(kStandard[2], sb);
}
int CvOutputStreambuf::restore_coutbuf() {
    return restoreOne(kStandard[0]);
}
int CvOutputStreambuf::restore_cerrbuf() {
    return restoreOne(kStandard[1]);
}
int CvOutputStreambuf::restore_clogbuf() {
    return restoreOne(kStandard[2]);
}

std::ostream* CvLogStream_return_cerr() {
    return &std::cerr;
}

std::ostream* CvLogStream::_ostream = nullptr;
CvLogStream::CreateFunc CvLogStream::_create_func = CvLogStream_return_cerr;

CvLogStream::CvLogStream(std::ostream* s) : _stream(s ? s : &std::cerr) {}

namespace {

void uninstall() {
    if (CvLogStream::_ostream) {
        CvOutputStreambuf::restore(*CvLogStream::_ostream);
        CvLogStream::_ostream = nullptr;
    }
}

void install(std::ostream* s) {
    CvLogStream::_ostream = s;
    CvOutputStreambuf::reassign(3, *s);
}

}  // namespace

std::ostream* CvLogStream::init(std::ostream* fallback) {
    if (_ostream) return _ostream;
    std::ostream* made = _create_func ? _create_func() : nullptr;
    if (!made || isStandard(made)) return fallback;
    install(made);
    return made;
}

int CvLogStream::setstream(std::ostream* s) {
    uninstall();
    if (!s || isStandard(s)) return 0;
    install(s);
    return 1;
}

void CvLogStream::setCreateFunc(CreateFunc f) {
    _create_func = f ? f : CvLogStream_return_cerr;
}

void CvLogStream::assign(std::ostream* s) {
    setstream(s);
    _stream = _ostream ? _ostream : &std::cerr;
}

void CvLogStream::reset() {
    uninstall();
    _stream = &std::cerr;
}

// The log file: a close-on-exec descriptor in append mode, so that children started by
// the program do not inherit it.
struct CvLogEnv::LogFile {
    explicit LogFile(int fd) : buf(fd, std::ios::out | std::ios::app), os(&buf) {}
    __gnu_cxx::stdio_filebuf<char> buf;  // closes the descriptor
    std::ostream os;
};

CvLogEnv::CvLogEnv() = default;
CvLogEnv::~CvLogEnv() {
    closeLog();
}

bool CvLogEnv::openLog(const char* path, bool install) {
    const int fd = path ? ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666) : -1;
    if (fd < 0) {
        std::string msg = "Error! Unable to open log file for writing: ";
        msg += path ? path : "";
        CvTraceStatic::output("openLog()", msg.c_str());
        return false;
    }
    auto file = std::make_unique<LogFile>(fd);

    const bool wasInstalled = static_cast<bool>(_logStream);
    if (wasInstalled) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        CvLogStream(CvLogStream::init(&std::cerr)).reset();
    }
    _logStream.reset();
    _file = std::move(file);
    if (install || wasInstalled) {
        _logStream = std::make_unique<CvLogStream>(&_file->os);
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        _logStream->assign(&_file->os);
    }
    return true;
}

std::ostream* CvLogEnv::fileStream() const {
    return _file ? &_file->os : nullptr;
}

bool CvLogEnv::closeLog() {
    const bool wasInstalled = static_cast<bool>(_logStream);
    if (wasInstalled) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        // Only take the log stream down when it is still ours.
        if (CvLogStream::_ostream == &_file->os) CvLogStream(CvLogStream::init(&std::cerr)).reset();
    }
    _logStream.reset();
    _file.reset();
    return wasInstalled;
}
