// The talker status files: "systmp" in each system's folder, one line telling who attached
// the system's tty and who holds its talker, changed under a whole-file record lock.
#include "legacy/talkers.h"

#include "internal.h"
#include "legacy/daylog.h"
#include "legacy/support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const cvcmsg_t lockMessages[] = {{1, "%s: Wait failed: %s"},
                                 {2, "%s: Signal %d recieved in child talkAudit"},
                                 {3, "%s: Bad exit from talkAudit %d"},
                                 {4, "%s: Failure in exec: %s"},
                                 {5, "%s: Failure in fork: %s"},
                                 {0, nullptr}};

const char kFreeLine[] = "0 0 null nonode nonode noident                      \n";
constexpr int kSlots = 20;
constexpr int kCreateTries = 5;

struct Slot {
    bool inUse = false;
    int fd = -1;
    std::string system;
} slots[kSlots];

std::string nodeName() {
    struct utsname u;
    if (::uname(&u) != 0) return "nonode";
    return std::string(u.nodename).substr(0, 9);
}

// Creates "systmp" with the free line: a temporary file put in place with link, so the
// file appears whole or not at all and no stale creation lock can block anybody.
int create(const std::string& dir, const std::string& path) {
    struct stat ds;
    if (::stat(dir.c_str(), &ds) != 0) return -2;
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        std::string temp = dir + "/.systmp." + std::to_string(getpid()) + "." + std::to_string(attempt);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno == EACCES || errno == EROFS ? -2 : -1;
        }
        bool ok = ::write(fd, kFreeLine, sizeof kFreeLine - 1) == static_cast<ssize_t>(sizeof kFreeLine - 1);
        (void)::fchmod(fd, 0666);
        if (getuid() == 0) (void)::fchown(fd, ds.st_uid, ds.st_gid);
        ::close(fd);
        int linked = ok ? ::link(temp.c_str(), path.c_str()) : -1;
        int err = errno;
        ::unlink(temp.c_str());
        if (linked == 0 || (ok && err == EEXIST)) return 0;
    }
    return -1;
}

// Opens a system's status file for reading and writing: the descriptor, or -2 (folder not
// usable, errno EACCES) or -1.
int openStatus(const char* system) {
    std::string root = legacy::root();
    if (root.empty() || !legacy::safeName(system)) return -1;
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return -1;
    std::string dir = root + "/systems/" + system;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0) {
        errno = EACCES;
        return -2;
    }
    std::string path = dir + "/systmp";
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (int r = create(dir, path)) return r;
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd < 0 ? -1 : fd;
}

int lockFile(int fd, bool wait) {
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    int r;
    do r = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &l);
    while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    return errno == EACCES || errno == EAGAIN ? -3 : -1;
}

void unlockFile(int fd) {
    struct flock l{};
    l.l_type = F_UNLCK;
    l.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &l);
}

bool readStatus(int fd, st_info* out) {
    char line[1024] = {};
    ssize_t n = ::pread(fd, line, sizeof line - 1, 0);
    *out = st_info{};
    if (n > 0) {
        line[n] = '\0';
        if (std::sscanf(line, "%d %d %512s %14s %14s %40s", &out->attach_pid, &out->hold_pid,
                        out->tty, out->node, out->hold_node, out->ident) == 6)
            return true;
    }
    // A missing or garbled line reads as the free one.
    *out = st_info{0, 0, "null", "nonode", "nonode", "noident"};
    return false;
}

int writeLine(int fd, const std::string& line) {
    if (::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) return -1;
    return ::ftruncate(fd, static_cast<off_t>(line.size())) == 0 ? 0 : -1;
}

std::string format(const st_info& s) {
    char line[700];
    std::snprintf(line, sizeof line, "%d %d %s %s %s %s\n", s.attach_pid, s.hold_pid, s.tty,
                  s.node, s.hold_node, s.ident);
    return line;
}

Slot* slotOf(const char* system) {
    for (Slot& s : slots)
        if (s.inUse && system && s.system == system) return &s;
    return nullptr;
}

Slot* freeSlot() {
    for (Slot& s : slots)
        if (!s.inUse) return &s;
    return nullptr;
}

void release(Slot* s) {
    unlockFile(s->fd);
    ::close(s->fd);
    *s = Slot{};
}

std::string userName(uid_t uid) {
    struct passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

void auditInDayLog(const char* system, const char* identity) {
    char record[700];
    std::snprintf(record, sizeof record, "--- %s %s %s %d ---", userName(getuid()).c_str(), system,
                  identity, static_cast<int>(getpid()));
    if (lf_select(system, identity, 1) != 0) return;
    lf_newmsg();
    lf_puts(record);
    lf_flush(nullptr);
    lf_close();
}

bool audited(const char* identity) {
    return std::strcmp(identity, "talker") == 0 || std::strcmp(identity, "xtalker") == 0;
}

long waitSeconds() {
    const char* text = std::getenv("CVC_TALKAUDIT_WAIT");
    char* end = nullptr;
    long v = text ? std::strtol(text, &end, 10) : 0;
    return text && *text && end && !*end && v > 0 ? v : 15;
}

// Runs the audit program with (system, user, identity): 0, or -5 after its message.
int runAudit(const char* system, const char* identity, int uid) {
    const char* setting = std::getenv("CVC_TALKAUDIT");
    std::string program = setting && *setting ? setting : "/usr/lib/cvc/talkAudit";
    std::string user = userName(static_cast<uid_t>(uid));
    // Never looked up on the search path: only an absolute path runs.
    if (program[0] != '/') {
        cvcprintf("st_lock_r", 4, lockMessages, system, std::strerror(ENOENT));
        return -5;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        cvcprintf("st_lock_r", 5, lockMessages, system, std::strerror(errno));
        return -5;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        cvcprintf("st_lock_r", 5, lockMessages, system, std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        return -5;
    }
    if (pid == 0) {
        ::close(report[0]);
        const char* args[] = {program.c_str(), system, user.c_str(), identity, nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(args));
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        _exit(127);
    }
    ::close(report[1]);
    int execErr = 0;
    ssize_t got = ::read(report[0], &execErr, sizeof execErr);
    ::close(report[0]);
    int status = 0;
    pid_t done = 0;
    timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done != 0 && !(done < 0 && errno == EINTR)) break;
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= waitSeconds()) {
            // Past its time: the program is ended and reaped, not left behind.
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            cvcprintf("st_lock_r", 1, lockMessages, system, std::strerror(ETIMEDOUT));
            return -5;
        }
        ::poll(nullptr, 0, 20);
    }
    if (got == static_cast<ssize_t>(sizeof execErr)) {
        cvcprintf("st_lock_r", 4, lockMessages, system, std::strerror(execErr));
        return -5;
    }
    if (done < 0) {
        cvcprintf("st_lock_r", 1, lockMessages, system, std::strerror(errno));
        return -5;
    }
    if (WIFSIGNALED(status)) {
        cvcprintf("st_lock_r", 2, lockMessages, system, WTERMSIG(status));
        return -5;
    }
    if (WEXITSTATUS(status) != 0) {
        cvcprintf("st_lock_r", 3, lockMessages, system, WEXITSTATUS(status));
        return -5;
    }
    return 0;
}

// Opens and locks one status file, runs `change` on its fields and writes them back.
template <class Change>
int update(const char* system, int wait, Change change) {
    int fd = openStatus(system);
    if (fd < 0) return fd;
    if (int r = lockFile(fd, wait != 0)) {
        ::close(fd);
        return r;
    }
    st_info s;
    readStatus(fd, &s);
    int r = writeLine(fd, change(s));
    unlockFile(fd);
    ::close(fd);
    return r;
}

int lockStatus(const char* system, const char* identity, int wait, bool external, int uid) {
    if (!system || !identity) return -1;
    Slot* slot = freeSlot();
    if (!slot) return -4;
    int fd = openStatus(system);
    if (fd < 0) return fd;
    if (int r = lockFile(fd, wait != 0)) {
        ::close(fd);
        return r;
    }
    slot->inUse = true;
    slot->fd = fd;
    slot->system = system;
    if (audited(identity)) {
        if (!external) {
            auditInDayLog(system, identity);
        } else if (runAudit(system, identity, uid) != 0) {
            release(slot);
            return -5;
        }
    }
    st_info s;
    readStatus(fd, &s);
    s.hold_pid = static_cast<int>(getpid());
    std::snprintf(s.hold_node, sizeof s.hold_node, "%s", nodeName().c_str());
    std::snprintf(s.ident, sizeof s.ident, "%s", identity);
    if (writeLine(fd, format(s)) != 0) {
        release(slot);
        return -1;
    }
    return 0;
}

}  // namespace

int st_add(const char* tty, const char* system, int wait) {
    return update(system, wait, [&](st_info& s) {
        s.attach_pid = static_cast<int>(getpid());
        std::snprintf(s.tty, sizeof s.tty, "%s", tty && *tty ? tty : "null");
        std::snprintf(s.node, sizeof s.node, "%s", nodeName().c_str());
        return format(s);
    });
}

int st_del(const char* system, int wait) {
    return update(system, wait, [](st_info&) { return std::string(kFreeLine); });
}

int st_lock(const char* system, const char* identity, int wait) {
    return lockStatus(system, identity, wait, false, 0);
}

int st_lock_r(const char* system, const char* identity, int wait, int uid) {
    return lockStatus(system, identity, wait, true, uid);
}

int st_unlock(const char* system) {
    Slot* slot = slotOf(system);
    if (!slot) return -1;
    st_info s;
    readStatus(slot->fd, &s);
    char line[700];
    std::snprintf(line, sizeof line, "%d 0 %s %s nonode noident                     \n",
                  s.attach_pid, s.tty, s.node);
    int r = writeLine(slot->fd, line);
    release(slot);
    return r;
}

int st_status(const char* system, st_info* out) {
    st_info s;
    if (Slot* slot = slotOf(system)) {
        readStatus(slot->fd, &s);
    } else {
        if (!freeSlot()) return -1;
        int fd = openStatus(system);
        if (fd < 0) return fd;
        readStatus(fd, &s);
        ::close(fd);
    }
    if (out) *out = s;
    return 0;
}

const char* st_tty(const char* system) {
    static std::string path;
    st_info s;
    if (st_status(system, &s) != 0 || std::strcmp(s.tty, "null") == 0 || !s.tty[0]) return nullptr;
    path = "/dev/";
    path += s.tty;
    if (nodeName() != s.node) path = legacy::root() + path;
    return path.c_str();
}

int st_protocol(const char* system) {
    st_info s;
    if (st_status(system, &s) != 0 || std::strcmp(s.tty, "null") == 0 || !s.tty[0]) return 4;
    std::string tty = std::string("/dev/") + s.tty;
    std::string code = tty.size() >= 8 ? tty.substr(5, 3) : "";
    if (code == "zd_") return 2;
    if (code == "zt_") return 1;
    if (code == "zx_") return 3;
    return 0;
}
