#include "spoolfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qsxspool {

namespace {

// The "Umask:" line of /proc/self/status; false when the kernel does not give it.
bool maskFromStatus(mode_t& mask) {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "Umask:", 6) != 0) continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(line + 6, &end, 8);
        found = end != line + 6 && value <= 0777;
        if (found) mask = static_cast<mode_t>(value);
        break;
    }
    std::fclose(status);
    return found;
}

// The process's file-creation mask.
mode_t creationMask() {
    mode_t mask = 0;
    if (maskFromStatus(mask)) return mask;
    // Without it the mask can only be read by setting it: narrowest for the moment, then
    // restored, one caller at a time.
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    mask = ::umask(077);
    ::umask(mask);
    return mask;
}

bool giveMode(int fd) {
    return ::fchmod(fd, 0666 & ~creationMask()) == 0;
}

}  // namespace

int openForWriting(const RWEString& name) {
    if (name.isNull()) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do fd = ::open(name.data(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (!giveMode(fd)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool settleWritten(const RWEString& name) {
    if (name.isNull()) return false;
    int fd;
    do fd = ::open(name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    const bool settled = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && giveMode(fd);
    ::close(fd);
    return settled;
}

}  // namespace qsxspool
