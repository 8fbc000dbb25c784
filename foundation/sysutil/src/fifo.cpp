#include "sysutil/fifo.h"
#include "tracelog/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>

#include "tracelog/trace.h"

namespace {

void report(const RWCString& line) {
    cvWriteLine(std::cerr, line);
}

}  // namespace

Fifo::Fifo() = default;

Fifo::Fifo(const char* path, int openFlags, int report, int permissions) {
    open(path, openFlags, report, permissions);
}

Fifo::~Fifo() {
    close();
}

int Fifo::open(const char* path, int openFlags, int reportErrors, int permissions) {
    _name = path ? path : "";
    const int fd = ::open(_name.data(), openFlags | O_CLOEXEC, permissions);
    if (fd < 0) {
        const int err = errno;
        if (reportErrors)
            report(RWCString("Error: Cannot open pipe file ") + _name + " (" +
                   (err == ENXIO ? "Pipe has no reader process" : std::strerror(err)) + ")");
        return _fd >= 0 ? 1 : 0;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        if (reportErrors)
            report(RWCString("Error: Cannot stat pipe file ") + _name + " (" + std::strerror(err) +
                   ")");
        ::close(fd);
    } else if (!S_ISFIFO(st.st_mode)) {
        if (reportErrors) report(RWCString("Error: Pipe file ") + _name + " must be a named pipe");
        ::close(fd);
    } else {
        _fd = fd;
    }
    return _fd >= 0 ? 1 : 0;
}

void Fifo::close() {
    if (_fd > 0) {
        ::close(_fd);
        _fd = -1;
    }
}

int Fifo::select(unsigned long milliseconds) const {
    if (_fd < 0) return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{_fd, POLLIN, 0};
        const int n = ::poll(&p, 1,
                             static_cast<int>(left < 0         ? 0
                                              : left > INT_MAX ? INT_MAX
                                                               : left));
        if (n > 0) return (p.revents & (POLLIN | POLLHUP)) ? 1 : -1;
        if (n == 0) {
            if (left <= INT_MAX) return 0;
            continue;
        }
        if (errno != EINTR) return -1;
    }
}

void Fifo::attach(int descriptor, const char* path) {
    _fd = descriptor;
    _name = path ? path : "";
}
