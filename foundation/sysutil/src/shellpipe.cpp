#include "shellpipe.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "childsupport.h"

namespace sysutil {

namespace {

ssize_t cookieRead(void* cookie, char* buf, size_t size) {
    const int fd = *static_cast<int*>(cookie);
    ssize_t n;
    do n = ::read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t cookieWrite(void* cookie, const char* buf, size_t size) {
    // Fewer bytes than asked marks the stream as failed; errno tells why.
    return static_cast<ssize_t>(writeAllNoSignal(*static_cast<int*>(cookie), buf, size));
}

int cookieClose(void*) {
    return 0;  // the descriptor belongs to the ShellPipe
}

}  // namespace

ShellPipe::~ShellPipe() {
    close();
}

bool ShellPipe::open(const char* command, const char* mode) {
    close();
    if (!command || !mode || (mode[0] != 'r' && mode[0] != 'w') ||
        std::strspn(mode + 1, "e") != std::strlen(mode + 1)) {
        errno = EINVAL;
        return false;
    }
    _reading = mode[0] == 'r';
    int p[2];
    if (makePipe(p) != 0) return false;
    const int childEnd = _reading ? p[1] : p[0];
    const int target = _reading ? STDOUT_FILENO : STDIN_FILENO;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The command starts without a SIGCHLD hold of the calling thread.
        sigset_t childSignal;
        sigemptyset(&childSignal);
        sigaddset(&childSignal, SIGCHLD);
        ::sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        ::dup2(liftAbove(childEnd, 2), target);
        ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const int err = errno;
    ::close(childEnd);
    _fd = _reading ? p[0] : p[1];
    if (pid < 0) {
        closeFd(_fd);
        errno = err;
        return false;
    }
    _pid = pid;
    return true;
}

FILE* ShellPipe::stream() {
    if (!_file && _fd != -1) {
        const cookie_io_functions_t io{cookieRead, cookieWrite, nullptr, cookieClose};
        _file = ::fopencookie(&_fd, _reading ? "r" : "w", io);
    }
    return _file;
}

int ShellPipe::close() {
    if (_fd == -1) return -1;
    if (_file) {
        std::fclose(_file);
        _file = nullptr;
    }
    closeFd(_fd);
    int status = 0;
    const bool reaped = waitRetry(_pid, &status, 0) == _pid;
    _pid = -1;
    return reaped ? status : -1;
}

// ---- FdStreamBuf ----

FdStreamBuf::~FdStreamBuf() {
    flushOut();
}

FdStreamBuf::int_type FdStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do n = ::read(_fd, _in, sizeof _in);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(_in, _in, _in + n);
    return traits_type::to_int_type(*gptr());
}

bool FdStreamBuf::flushOut() {
    if (!_outSet) return true;
    const size_t n = static_cast<size_t>(pptr() - pbase());
    const size_t done = writeAllNoSignal(_fd, _out, n);
    setp(_out, _out + sizeof _out);
    return done == n;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c) {
    if (!_outSet) {
        setp(_out, _out + sizeof _out);
        _outSet = true;
    } else if (!flushOut()) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int FdStreamBuf::sync() {
    return flushOut() ? 0 : -1;
}

}  // namespace sysutil
