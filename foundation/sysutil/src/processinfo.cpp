#include "sysutil/processinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tracelog/trace.h"
#include "username.h"

namespace {

// The image and resident size in pages from a statm record.
struct Pages {
    unsigned long long size = 0;
    unsigned long long resident = 0;
};

// Reads the statm record at `path`: 1 when read whole, 0 when unreadable, -1 when it
// could not be opened; `err` holds the error number of a failure.
int readStatm(const char* path, Pages& pages, int& err) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    char buf[256];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    err = n < 0 ? errno : 0;
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    return std::sscanf(buf, "%llu %llu", &pages.size, &pages.resident) == 2 ? 1 : 0;
}

uint64_t pagesToKb(unsigned long long pages) {
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(ProcessInfo::SYS_PAGE_SIZE) / 1024;
}

}  // namespace

const long ProcessInfo::PHY_PAGE_COUNT = ::sysconf(_SC_PHYS_PAGES);
const long ProcessInfo::SYS_PAGE_SIZE = ::sysconf(_SC_PAGESIZE);

ProcessInfo::ProcessInfo() : _processId(-1) {
    refresh();
}

ProcessInfo::ProcessInfo(int pid) : _processId(pid) {
    refresh();
}

long ProcessInfo::pid() const {
    return _processId >= 0 ? _processId : static_cast<long>(::getpid());
}

void ProcessInfo::refresh() {
    LockGuard guard(monitor());
    setImageSize_Unsafe(0);
    setResidentSize_Unsafe(0);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/statm", pid());
    Pages pages;
    int err = 0;
    const int read = readStatm(path, pages, err);
    if (read < 0) {
        const RWEString text =
            RWEString("Error: Failed to open process file (") + path + "). " + std::strerror(err);
        CvTraceStatic::output("ProcessInfo::update()", text.data());
        return;
    }
    if (read == 0) {
        const RWEString text = RWEString("Error: Failed to obtain ps info. ") +
                               (err ? std::strerror(err) : "unreadable record");
        CvTraceStatic::output("ProcessInfo::update()", text.data());
        return;
    }
    setImageSize_Unsafe(pagesToKb(pages.size));
    setResidentSize_Unsafe(pagesToKb(pages.resident));
    const unsigned long long total = PHY_PAGE_COUNT > 0 ? PHY_PAGE_COUNT : 1;
    const unsigned long long share = pages.resident * 0x8000ULL / total;
    setMemoryUsedPct_Unsafe(static_cast<unsigned short>(share > 0x8000 ? 0x8000 : share));
}

double ProcessInfo::getProcessSize() const {
    LockGuard guard(monitor());
    return static_cast<double>(_imageSize) * 1024.0;
}

double ProcessInfo::getResidentSize() const {
    LockGuard guard(monitor());
    return static_cast<double>(_residentSize) * 1024.0;
}

float ProcessInfo::getPhysicalMemoryUsedPct() const {
    LockGuard guard(monitor());
    return static_cast<float>(_memoryUsedPct) * 100.0f / 32768.0f;
}

double ProcessInfo::totalPhysicalMemoryKb() {
    return static_cast<double>(PHY_PAGE_COUNT) * static_cast<double>(SYS_PAGE_SIZE) / 1024.0;
}

void CvProcFS::refresh() {
    Pages pages;
    int err = 0;
    const int read = readStatm("/proc/self/statm", pages, err);
    if (read < 0)
        _processBytes = 0;
    else if (read > 0)
        _processBytes = pagesToKb(pages.size) << 10;
}

RWEString CvUsername::getLoginUsername() {
    return sysutil::effectiveUserName();
}

RWEString CvUsername::getRealUsername() {
    return sysutil::userName(::getuid());
}

RWEString CvUsername::getEffectiveUsername() {
    return sysutil::effectiveUserName();
}

CvUsername::CvUsername()
    : loginName(getLoginUsername()),
      realName(getRealUsername()),
      effectiveName(getEffectiveUsername()),
      realUid(::getuid()),
      effectiveUid(::geteuid()) {}
