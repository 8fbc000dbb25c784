// Day log files: selection, names, creation, opening and the locked append of a record.
#include "dayfiles.h"

#include "clock.h"
#include "internal.h"
#include "legacy/support.h"
#include "legacy/timezone.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace legacy {

namespace {

long systemClock() { return static_cast<long>(std::time(nullptr)); }
ClockFunction installedClock = systemClock;

const char* const kSubdirectory[2] = {"systems", "alarms/displays"};

// One try of creating the three files: 0, -1 (an index) or -2 (the log).
int createOnce(const std::string paths[3], mode_t mode, uid_t uid, gid_t gid) {
    int log = createExclusive(paths[0], mode, uid, gid);
    if (log < 0 && errno != EEXIST) return -2;
    // A new log stays locked until its index files exist.
    if (log >= 0) (void)lockWhole(log);
    int result = 0;
    for (int i = 1; i < 3 && result == 0; ++i) {
        int fd = createExclusive(paths[i], mode, uid, gid);
        if (fd >= 0) ::close(fd);
        else if (errno != EEXIST) result = -1;
    }
    if (log >= 0) ::close(log);  // closing releases the lock
    return result;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The repair step after the log could not be made: 0, -1 or -2.
int repair(const std::string paths[3], mode_t mode, uid_t uid, gid_t gid) {
    int log = ::open(paths[0].c_str(), O_WRONLY | O_CLOEXEC);
    if (log < 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int result = 0;
    if (lockWhole(log) != 0) result = -1;
    bool writable = result == 0;
    for (int i = 0; i < 3 && writable; ++i) writable = ::access(paths[i].c_str(), W_OK) == 0;
    if (result == 0 && !writable) {
        bool all = exists(paths[1]) && exists(paths[2]);
        if (all) {
            for (int i = 0; i < 3 && result == 0; ++i)
                if (::chmod(paths[i].c_str(), mode) != 0 ||
                    ::chown(paths[i].c_str(), uid, gid) != 0)
                    result = -1;
        } else {
            struct stat st;
            if (::fstat(log, &st) == 0 && st.st_size == 0) {
                for (int i = 0; i < 3; ++i) (void)::unlink(paths[i].c_str());
                result = -1;  // the next try makes them anew
            } else {
                result = -2;
            }
        }
    }
    ::close(log);
    return result;
}

}  // namespace

long clockNow() { return installedClock(); }

ClockFunction setClock(ClockFunction clock) {
    ClockFunction old = installedClock;
    installedClock = clock ? clock : systemClock;
    return old;
}

std::string shortNodeName() {
    struct utsname u;
    if (::uname(&u) != 0) return "";
    return std::string(u.nodename).substr(0, 8);
}

int selectLogDirectory(const char* name, const char* ident, int kind, bool write,
                       LogDirectory* out) {
    std::string root = legacy::root();
    if (root.empty() || !safeName(name)) return -2;
    const char* sub = kSubdirectory[kind == 2 ? 1 : 0];
    size_t length = std::strlen(name);
    if (length > 512 || root.size() + std::strlen(sub) + length + 13 > 1024) return -2;
    LogDirectory d;
    d.name = name;
    d.path = root + "/" + sub + "/" + name;
    struct stat st;
    if (::stat(d.path.c_str(), &st) != 0) return -1;
    d.uid = st.st_uid;
    d.gid = st.st_gid;
    d.ident = ident && *ident ? std::string(ident).substr(0, 8) : "unknown";
    d.node = shortNodeName();
    if (!S_ISDIR(st.st_mode) ||
        (geteuid() != 0 && ::access(d.path.c_str(), (write ? W_OK : R_OK) | X_OK) != 0)) {
        errno = EACCES;
        return -1;
    }
    d.mode = modeFromDirectory(st.st_mode);
    *out = std::move(d);
    return 0;
}

std::string dayName(const struct tm& local) {
    char name[32];
    std::snprintf(name, sizeof name, "/%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday);
    return name;
}

bool localDate(long t, const char* zoneKey, struct tm* out) {
    struct tm* local = cvcsyslocaltime(&t, zoneKey);
    if (!local) return false;
    *out = *local;
    return true;
}

bool sameDate(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

int createExclusive(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    (void)::fchmod(fd, mode);  // the creation mask may only have narrowed it
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_uid != uid || st.st_gid != gid))
        (void)::fchown(fd, uid, gid);
    return fd;
}

int DayFiles::close() {
    int result = 0;
    if (log >= 0) result = ::close(log);
    if (i1 >= 0) ::close(i1);
    if (i2 >= 0) ::close(i2);
    log = i1 = i2 = -1;
    return result;
}

int createDayFiles(const std::string& stem, const char* const ext[3], mode_t mode, uid_t uid,
                   gid_t gid) {
    const std::string paths[3] = {stem + ext[0], stem + ext[1], stem + ext[2]};
    int result = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = createOnce(paths, mode, uid, gid);
        if (result == -2) result = repair(paths, mode, uid, gid);
        if (result == 0) break;
    }
    return result;
}

int openDayFiles(const std::string& stem, const char* const ext[3], DayFiles* files,
                 bool write) {
    files->close();
    const int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    files->log = ::open((stem + ext[0]).c_str(), flags);
    if (files->log < 0) return -1;
    files->i1 = ::open((stem + ext[1]).c_str(), flags);
    if (files->i1 >= 0) files->i2 = ::open((stem + ext[2]).c_str(), flags);
    if (files->i2 >= 0) return 0;
    int saved = errno;
    files->close();
    errno = saved;
    return saved == ENOENT ? -4 : -1;
}

int lockWhole(int fd) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd, F_SETLKW, &fl) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

void unlockWhole(int fd) {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    (void)::fcntl(fd, F_SETLK, &fl);
}

long fileSizeLimit() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
        rl.rlim_cur > static_cast<rlim_t>(LONG_MAX))
        return LONG_MAX;
    return static_cast<long>(rl.rlim_cur);
}

bool writeAt(int fd, const void* data, size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

bool readAt(int fd, void* data, size_t size, off_t offset) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

int appendRecord(const DayFiles& files, std::string& record, char* entry, long* offset) {
    struct stat ls, s1, s2;
    if (::fstat(files.log, &ls) != 0 || ::fstat(files.i1, &s1) != 0 ||
        ::fstat(files.i2, &s2) != 0)
        return errno;
    const off_t entries = s1.st_size / kEntrySize;

    // The key: never before the last key's second; 256 records share one second at most.
    long t = clockNow();
    int sequence = 0;
    if (entries > 0) {
        char last[kEntrySize];
        if (!readAt(files.i1, last, sizeof last, (entries - 1) * kEntrySize)) return errno ? errno : EIO;
        long lastTime = htoln(last, 8);
        int lastSequence = static_cast<int>(htoln(last + 8, 2));
        if (t <= lastTime) {
            t = lastTime;
            sequence = lastSequence + 1;
        }
        if (sequence > 0xff) {
            // Wait (still holding the lock) for the clock to leave that second.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
            while (clockNow() <= lastTime && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            t = std::max(clockNow(), lastTime + 1);
            sequence = 0;
        }
    }
    char key[kKeySize + 1];
    std::snprintf(key, sizeof key, "%08lx%02x", static_cast<unsigned long>(t) & 0xffffffffUL,
                  sequence);
    std::memcpy(&record[1], key, kKeySize);

    if (ls.st_size + static_cast<off_t>(record.size()) > fileSizeLimit()) {
        errno = EFBIG;
        return EFBIG;
    }
    char newEntry[kEntrySize + 1];
    std::snprintf(newEntry, sizeof newEntry, "%s%010lx", key,
                  static_cast<unsigned long>(ls.st_size));
    bool ok = writeAt(files.log, record.data(), record.size(), ls.st_size) &&
              writeAt(files.i1, newEntry, kEntrySize, entries * kEntrySize) &&
              (entries % (kSparseEvery / kEntrySize) != 0 ||
               writeAt(files.i2, key, kKeySize, entries / (kSparseEvery / kEntrySize) * kKeySize));
    if (!ok) {
        int saved = errno ? errno : EIO;
        (void)::ftruncate(files.log, ls.st_size);
        (void)::ftruncate(files.i1, s1.st_size);
        (void)::ftruncate(files.i2, s2.st_size);
        errno = saved;
        return saved;
    }
    if (entry) std::memcpy(entry, newEntry, kEntrySize);
    if (offset) *offset = static_cast<long>(ls.st_size);
    return 0;
}

}  // namespace legacy
