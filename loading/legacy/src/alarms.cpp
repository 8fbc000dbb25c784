// The alarm store over alarm-display day logs and the "Links" chain heads.
#include "legacy/alarms.h"

#include "clock.h"
#include "dayfiles.h"
#include "internal.h"
#include "legacy/support.h"
#include "legacy/timezone.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int alr_errno = 0;

namespace {

using legacy::DayFiles;

const char* const kExtensions[3] = {".Log", ".I1", ".I2"};
constexpr int kLevels = 100, kLineSize = 49, kHeaderSize = 133, kAnnHeaderSize = 84;
constexpr int kBlockSize = 27;

struct Ref {
    long day = 0, off = 0;
    bool empty() const { return day == 0; }
    bool operator==(const Ref& o) const { return day == o.day && off == o.off; }
    bool operator<(const Ref& o) const { return day != o.day ? day < o.day : off < o.off; }
};

struct Line {
    int link = 0;
    Ref head, tail;
    long count = 0;
};
using Links = std::vector<Line>;

// "Links" of one display directory, shared by every handle of the process on it, so that
// closing one handle never drops the lock another relies on.
struct LinksFile {
    pid_t owner = getpid();  // a forked child opens its own: the lock belongs to the parent
    std::string path;
    bool readOnly = false;
    int fd = -1;  // closed when descriptors run short, opened again on use
    int depth = 0;  // lock holders in this process
    ~LinksFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

struct alr_display {
    std::string name, fullName, dir;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0600;
    bool readOnly = false;
    std::shared_ptr<LinksFile> links;
    bool callerLock = false;
    std::string user, node;
    DayFiles files;
    struct tm day{};
    unsigned long lastUse = 0;  // for closing the least recently used display's files
    long lastUseTime = 0;       // system time of the last operation
    long previousUseTime = 0;   // ... and of the one before
    long seenSize = -1;         // log size seen by the last change test
    bool noneReported = false;  // the change test answered 1 for missing logs
};

namespace {

using Display = alr_display;

std::vector<std::unique_ptr<Display>> displays;
unsigned long useCounter = 0;
std::map<std::string, std::weak_ptr<LinksFile>> linksFiles;
alr_ref refResult;

Display* display(int handle) {
    if (handle < 0 || handle >= static_cast<int>(displays.size())) return nullptr;
    Display* d = displays[static_cast<size_t>(handle)].get();
    if (d) {
        d->lastUse = ++useCounter;
        // Compared with the files' modification times, so taken from the clock that stamps
        // them: time() may still show the second before the one a file was just stamped in.
        d->previousUseTime = d->lastUseTime;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        d->lastUseTime = static_cast<long>(now.tv_sec);
    }
    return d;
}

bool outOfDescriptors() { return errno == EMFILE || errno == ENFILE; }

// Closes the files of the least recently used other display; false when none has any.
bool freeDescriptors(const Display& self) {
    Display* victim = nullptr;
    for (auto& p : displays) {
        Display* o = p.get();
        if (!o || o == &self) continue;
        bool links = o->links && o->links != self.links && o->links->fd >= 0 &&
                     o->links->depth == 0;
        if (!o->files.isOpen() && !links) continue;
        if (!victim || o->lastUse < victim->lastUse) victim = o;
    }
    if (!victim) return false;
    victim->files.close();
    if (victim->links != self.links && victim->links->depth == 0 && victim->links->fd >= 0) {
        ::close(victim->links->fd);
        victim->links->fd = -1;
    }
    return true;
}

// Opens "Links" again when its descriptor was given up.
bool ensureLinks(Display& d) {
    LinksFile& l = *d.links;
    while (l.fd < 0) {
        l.fd = ::open(l.path.c_str(), (l.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (l.fd < 0 && !(outOfDescriptors() && freeDescriptors(d))) {
            alr_errno += outOfDescriptors() ? 8000 : 30000;
            return false;
        }
    }
    return true;
}

long hex(const char* p) { return htoln(p, 8); }

// A value as its 8 hexadecimal digits hold it (the fields are fixed-width).
unsigned long h8(long v) { return v < 0 ? 0UL : std::min(static_cast<unsigned long>(v), 0xffffffffUL); }

// ---------------------------------------------------------------- "Links" and its lock

int lockLinks(Display& d) {
    if (d.links->depth > 0) {
        ++d.links->depth;
        return 0;
    }
    if (!ensureLinks(d)) {
        alr_errno += 40000 + 90;
        return -1;
    }
    ++d.links->depth;
    // A read-only display can only read-lock; that still waits for every writer.
    struct flock fl{};
    fl.l_type = d.links->readOnly ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(d.links->fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno == EINTR) continue;
        --d.links->depth;
        alr_errno += 60000 + 91;
        return -1;
    }
    return 0;
}

void unlockLinks(Display& d) {
    if (d.links->depth == 0 || --d.links->depth > 0) return;
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    (void)::fcntl(d.links->fd, F_OFD_SETLK, &fl);
}

struct LockGuard {
    Display& d;
    bool ok;
    explicit LockGuard(Display& disp) : d(disp), ok(lockLinks(disp) == 0) {}
    ~LockGuard() {
        if (ok) unlockLinks(d);
    }
};

bool readLinks(Display& d, Links* out) {
    out->assign(kLevels, Line{});
    if (!ensureLinks(d)) return false;
    std::string text(kLevels * kLineSize, '0');
    ssize_t n = ::pread(d.links->fd, text.data(), text.size(), 0);
    if (n < 0) return false;
    for (int p = 0; p < kLevels && (p + 1) * kLineSize <= n; ++p) {
        const char* l = text.data() + p * kLineSize;
        Line& line = (*out)[static_cast<size_t>(p)];
        line.link = (l[0] - '0') * 10 + (l[1] - '0');
        if (line.link < 0 || line.link >= kLevels) line.link = 0;
        line.head = {hex(l + 3), hex(l + 12)};
        line.tail = {hex(l + 21), hex(l + 30)};
        line.count = hex(l + 39);
    }
    return true;
}

std::string formatLine(const Line& l) {
    char text[256];
    std::snprintf(text, sizeof text, "%02d %08lX %08lX %08lX %08lX %08lX \n", l.link % 100,
                  h8(l.head.day), h8(l.head.off), h8(l.tail.day), h8(l.tail.off), h8(l.count));
    return text;
}

// The link and head fields of the levels: an empty acknowledged level names the next
// level in use and its first alarm; level 0 names the first acknowledged level in use.
void relink(Links& lines) {
    int nextLink = 0;
    Ref nextHead;
    for (int p = kLevels - 1; p >= 1; --p) {
        Line& l = lines[static_cast<size_t>(p)];
        if (l.count > 0) {
            l.link = p;
            nextLink = p;
            nextHead = l.head;
        } else {
            l = Line{nextLink, nextHead, {}, 0};
        }
    }
    lines[0].link = nextLink;
    if (lines[0].count == 0) lines[0].head = lines[0].tail = {};
}

bool writeLinks(Display& d, Links& lines) {
    relink(lines);
    std::string text;
    for (const Line& l : lines) text += formatLine(l);
    return legacy::writeAt(d.links->fd, text.data(), text.size(), 0);
}

// ---------------------------------------------------------------- day files

// The files of the local day of `t`; created only when `create`.
bool openDay(Display& d, long t, bool create) {
    struct tm date;
    if (!legacy::localDate(t, d.fullName.c_str(), &date)) return false;
    if (d.files.isOpen() && legacy::sameDate(date, d.day)) return true;
    d.files.close();
    std::string stem = d.dir + legacy::dayName(date);
    struct stat st;
    if (::stat((stem + kExtensions[0]).c_str(), &st) != 0 ||
        ::stat((stem + kExtensions[1]).c_str(), &st) != 0 ||
        ::stat((stem + kExtensions[2]).c_str(), &st) != 0) {
        if (!create || d.readOnly) {
            alr_errno += 1000;
            return false;
        }
        int made;
        while ((made = legacy::createDayFiles(stem, kExtensions, d.mode, d.uid, d.gid)) != 0 &&
               outOfDescriptors() && freeDescriptors(d)) {
        }
        if (made != 0) {
            alr_errno += 80000;
            return false;
        }
    }
    int opened;
    while ((opened = legacy::openDayFiles(stem, kExtensions, &d.files, !d.readOnly)) != 0 &&
           outOfDescriptors() && freeDescriptors(d)) {
    }
    if (opened != 0) {
        alr_errno += outOfDescriptors() ? 7000 : 4000;
        return false;
    }
    d.day = date;
    return true;
}

// Appends a record with `body` to the log of the day of `now` (the time the body holds);
// the reference of the body, or an empty one.
Ref append(Display& d, const std::string& body, long now) {
    if (!openDay(d, now, true)) return {};
    char head[1200];
    int n = std::snprintf(head, sizeof head, "%c%10s %s %s %s %d\n", legacy::kMarker, "",
                          d.name.c_str(), d.user.c_str(), d.node.c_str(),
                          static_cast<int>(getpid()));
    std::string record = std::string(head, static_cast<size_t>(n)) + body;
    if (legacy::lockWhole(d.files.log) != 0) return {};
    long offset = 0;
    int r = legacy::appendRecord(d.files, record, nullptr, &offset);
    legacy::unlockWhole(d.files.log);
    if (r != 0) return {};
    return {now, offset + n};
}

bool readBytes(Display& d, const Ref& ref, void* out, size_t size, long at) {
    if (ref.empty() || !openDay(d, ref.day, false)) return false;
    return legacy::readAt(d.files.log, out, size, ref.off + at);
}

bool writeBytes(Display& d, const Ref& ref, const void* data, size_t size, long at) {
    if (ref.empty() || d.readOnly || !openDay(d, ref.day, false)) return false;
    return legacy::writeAt(d.files.log, data, size, ref.off + at);
}

// ---------------------------------------------------------------- alarm headers

struct Alarm {
    alr_hdr h{};
    Ref prev() const { return {h.prevday, h.prevoff}; }
    Ref next() const { return {h.nextday, h.nextoff}; }
};

std::string formatHeader(const alr_hdr& h) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "M%c%c%02d %08lX %08lX %08lX %08lX %08lX %-8.8s %-8.8s %08lX %08lX %08lX "
                  "%08lX %08lX %08lX %08lX \n",
                  h.state, h.annotate ? '1' : '0', h.priority % 100, h8(h.day), h8(h.text2),
                  h8(h.annblock), h8(h.text3), h8(h.length), h.ackuser, h.deluser, h8(h.acktime),
                  h8(h.deltime), h8(h.posttime), h8(h.prevday), h8(h.prevoff), h8(h.nextday),
                  h8(h.nextoff));
    return text;
}

void copyName(char out[9], const char* p) {
    std::memcpy(out, p, 8);
    out[8] = '\0';
    for (int i = 7; i >= 0 && out[i] == ' '; --i) out[i] = '\0';
}

bool loadAlarm(Display& d, const Ref& ref, Alarm* a) {
    char t[kHeaderSize];
    if (!readBytes(d, ref, t, sizeof t, 0)) {
        alr_errno += 9100;
        return false;
    }
    if (t[0] != 'M' || t[kHeaderSize - 1] != '\n' || !std::strchr("AKD", t[1]) || t[1] == '\0') {
        alr_errno += 9200;
        return false;
    }
    alr_hdr& h = a->h;
    h.state = t[1];
    h.annotate = t[2] == '1';
    h.priority = (t[3] - '0') * 10 + (t[4] - '0');
    h.day = hex(t + 6);
    h.text2 = hex(t + 15);
    h.annblock = hex(t + 24);
    h.text3 = hex(t + 33);
    h.length = hex(t + 42);
    copyName(h.ackuser, t + 51);
    copyName(h.deluser, t + 60);
    h.acktime = hex(t + 69);
    h.deltime = hex(t + 78);
    h.posttime = hex(t + 87);
    h.prevday = hex(t + 96);
    h.prevoff = hex(t + 105);
    h.nextday = hex(t + 114);
    h.nextoff = hex(t + 123);
    // The offsets must describe the record's own layout.
    if (h.day != ref.day || h.priority < 1 || h.priority > 99 || h.text2 < 138 ||
        h.annblock < h.text2 + 5 || h.text3 != h.annblock + 32 ||
        h.length < h.text3 - kHeaderSize) {
        alr_errno += 9300;
        return false;
    }
    return true;
}

bool storeAlarm(Display& d, const Ref& ref, const Alarm& a) {
    std::string text = formatHeader(a.h);
    return writeBytes(d, ref, text.data(), text.size(), 0);
}

// Load, change and store one neighbour's link.
template <class F>
bool relinkAlarm(Display& d, const Ref& ref, F change) {
    Alarm a;
    if (!loadAlarm(d, ref, &a)) return false;
    change(a.h);
    return storeAlarm(d, ref, a);
}

bool appendEvent(Display& d, char letter, int priority, const Ref& ref) {
    char body[32];
    std::snprintf(body, sizeof body, "E%c1%02d %08lX %08lX \n", letter, priority % 100,
                  h8(ref.day), h8(ref.off));
    if (append(d, body, legacy::clockNow()).empty()) {
        alr_errno += 300000;
        return false;
    }
    return true;
}

// Walks the chain from its top and writes every line anew, cutting the chain at the first
// alarm that cannot be read; appends an "F" event.
void rebuild(Display& d) {
    Links old;
    if (!readLinks(d, &old)) return;
    Links lines(kLevels);
    Ref cur = old[0].count > 0 ? old[0].head : old[1].head;
    Ref before;  // the alarm whose previous reference led to cur
    std::set<Ref> seen;
    bool top = true;
    while (!cur.empty()) {
        Alarm a;
        int saved = alr_errno;
        bool ok = !seen.count(cur) && loadAlarm(d, cur, &a) && a.h.state != 'D';
        alr_errno = saved;
        if (!ok) {
            if (!before.empty())
                relinkAlarm(d, before, [](alr_hdr& h) { h.prevday = h.prevoff = 0; });
            break;
        }
        seen.insert(cur);
        if (top) {
            relinkAlarm(d, cur, [](alr_hdr& h) { h.nextday = h.nextoff = 0; });
            top = false;
        }
        Line& l = lines[a.h.state == 'A' ? 0 : static_cast<size_t>(a.h.priority)];
        if (l.count++ == 0) l.head = cur;
        l.tail = cur;
        before = cur;
        cur = a.prev();
    }
    writeLinks(d, lines);
    appendEvent(d, 'F', 0, {});
}

// Takes alarm x out of the chain: its neighbours point at each other (the newer one first,
// so the walk from the top skips it at once) and its level loses it. False when a
// neighbour cannot be rewritten.
bool unlinkAlarm(Display& d, const Ref& x, const Alarm& a, Line& level) {
    const Ref p = a.prev(), n = a.next();
    if (!n.empty() && !relinkAlarm(d, n, [&](alr_hdr& h) {
            h.prevday = p.day;
            h.prevoff = p.off;
        }))
        return false;
    if (!p.empty() && !relinkAlarm(d, p, [&](alr_hdr& h) {
            h.nextday = n.day;
            h.nextoff = n.off;
        }))
        return false;
    --level.count;
    if (level.head == x) level.head = level.count > 0 ? p : Ref{};
    if (level.tail == x) level.tail = level.count > 0 ? n : Ref{};
    if (level.count <= 0) level.count = 0;
    return true;
}

// ---------------------------------------------------------------- annotations

struct Annotation {
    long time = 0, length = 0;
    char user[9] = {};
    Ref alarm, prev, next;
};

std::string formatAnnotation(const Annotation& a) {
    char text[512];
    std::snprintf(text, sizeof text, "N1%08lX %08lX %-8.8s %08lX %08lX %08lX %08lX %08lX %08lX \n",
                  h8(a.time), h8(a.length), a.user, h8(a.alarm.day), h8(a.alarm.off),
                  h8(a.prev.day), h8(a.prev.off), h8(a.next.day), h8(a.next.off));
    return text;
}

bool loadAnnotation(Display& d, const Ref& ref, Annotation* a, std::string* text) {
    char t[kAnnHeaderSize];
    if (!readBytes(d, ref, t, sizeof t, 0)) {
        alr_errno += 8100;
        return false;
    }
    if (t[0] != 'N' || t[1] != '1' || t[kAnnHeaderSize - 1] != '\n') {
        alr_errno += 8200;
        return false;
    }
    a->time = hex(t + 2);
    a->length = hex(t + 11);
    copyName(a->user, t + 20);
    a->alarm = {hex(t + 29), hex(t + 38)};
    a->prev = {hex(t + 47), hex(t + 56)};
    a->next = {hex(t + 65), hex(t + 74)};
    if (a->time != ref.day) {
        alr_errno += 8300;
        return false;
    }
    if (text) {
        struct stat st;
        if (::fstat(d.files.log, &st) != 0 || a->length < 0 ||
            ref.off + kAnnHeaderSize + a->length > st.st_size) {
            alr_errno += 8600;
            return false;
        }
        text->assign(static_cast<size_t>(a->length), '\0');
        if (a->length > 0 && !readBytes(d, ref, text->data(), text->size(), kAnnHeaderSize)) {
            alr_errno += 8600;
            return false;
        }
    }
    return true;
}

// The alarm's own offset and its first annotation.
bool loadBlock(Display& d, const Ref& ref, const Alarm& a, Ref* first) {
    char t[kBlockSize];
    if (!readBytes(d, ref, t, sizeof t, a.h.annblock)) return false;
    *first = {hex(t + 9), hex(t + 18)};
    return true;
}

// Every annotation of an alarm in order (bounded against loops).
bool annotations(Display& d, const Ref& ref, const Alarm& a,
                 std::vector<std::pair<Annotation, std::string>>* out) {
    Ref cur;
    if (!loadBlock(d, ref, a, &cur)) return false;
    std::set<Ref> seen;
    while (!cur.empty() && seen.insert(cur).second) {
        Annotation ann;
        std::string text;
        if (!loadAnnotation(d, cur, &ann, &text)) return false;
        out->emplace_back(ann, text);
        cur = ann.next;
    }
    return true;
}

// The user database is a file too: when descriptors run out, other displays give theirs up.
std::string realUser(const Display& self) {
    for (;;) {
        errno = 0;
        if (struct passwd* pw = ::getpwuid(getuid())) return pw->pw_name;
        if (!(outOfDescriptors() && freeDescriptors(self))) return "";
    }
}

bool hasMarker(const char* text) {
    return text && std::strchr(text, static_cast<char>(legacy::kMarker)) != nullptr;
}

alr_ref* result(int handle, const Ref& ref, char state) {
    refResult = {handle, ref.day, ref.off, state};
    return &refResult;
}

std::string formatAnn(const Display& d, const Annotation& a, const std::string& text) {
    long t = a.time;
    struct tm local{};
    if (struct tm* p = cvcsyslocaltime(&t, d.fullName.c_str())) local = *p;
    char head[64];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d on %02d/%02d\n", local.tm_hour,
                  local.tm_min, local.tm_sec, local.tm_mon + 1, local.tm_mday);
    return std::string("Annotated by ") + a.user + " at " + head + text + "\n";
}

}  // namespace

// ---------------------------------------------------------------- opening

int alr_open(const char* name) {
    alr_errno = 0;
    if (!name || !*name) return -3;
    std::string full = name;
    std::string shortName = full.substr(0, full.find('@'));
    if (!legacy::safeName(shortName.c_str())) return -3;
    std::string root = legacy::root();
    if (root.empty()) return -1;
    auto d = std::make_unique<Display>();
    d->name = shortName;
    d->fullName = full;
    d->dir = root + "/alarms/displays/" + shortName;
    struct stat st;
    if (::stat(d->dir.c_str(), &st) != 0) {
        alr_errno += 20000 + 61;
        return -1;
    }
    if (!S_ISDIR(st.st_mode) || ::access(d->dir.c_str(), X_OK) != 0) {
        alr_errno += 61;
        return -1;
    }
    d->readOnly = ::access(d->dir.c_str(), W_OK) != 0;
    d->uid = st.st_uid;
    d->gid = st.st_gid;
    d->mode = st.st_mode & 0666;
    d->user = realUser(*d);
    if (d->user.empty()) {
        alr_errno += 62;
        return -1;
    }
    d->user = d->user.substr(0, 8);
    d->node = legacy::shortNodeName();

    const std::string links = d->dir + "/Links";
    std::shared_ptr<LinksFile> shared;
    if (auto it = linksFiles.find(links); it != linksFiles.end()) shared = it->second.lock();
    if (shared && shared->owner != getpid()) shared.reset();
    if (!shared) {
        shared = std::make_shared<LinksFile>();
        shared->path = links;
        shared->readOnly = d->readOnly;
        if (!d->readOnly) {
            // Made with its final mode in one step, all zeros.
            int fd;
            while ((fd = legacy::createExclusive(links, d->mode, d->uid, d->gid)) < 0 &&
                   outOfDescriptors() && freeDescriptors(*d)) {
            }
            if (fd >= 0) {
                std::string zeros;
                for (int p = 0; p < kLevels; ++p) zeros += formatLine(Line{});
                bool ok = legacy::writeAt(fd, zeros.data(), zeros.size(), 0);
                ::close(fd);
                if (!ok) {
                    alr_errno += 10000 + 63;
                    return -1;
                }
            } else if (errno != EEXIST) {
                alr_errno += (errno == EMFILE || errno == ENFILE ? 8000 : 10000) + 63;
                return -1;
            }
        }
        d->links = shared;
        if (!ensureLinks(*d)) {
            alr_errno += 64;
            return -1;
        }
        linksFiles[links] = shared;
    }
    d->links = shared;
    d->lastUse = ++useCounter;
    for (size_t i = 0; i < displays.size(); ++i)
        if (!displays[i]) {
            displays[i] = std::move(d);
            return static_cast<int>(i);
        }
    displays.push_back(std::move(d));
    return static_cast<int>(displays.size() - 1);
}

int cvc_alr_open(const char* name) {
    int h = alr_open(name);
    if (h >= 0 || !name) return h;
    if (std::strcmp(name, "cvc") == 0) return alr_open("qmv");
    if (std::strcmp(name, "qmv") == 0) return alr_open("cvc");
    return h;
}

int alr_close(int handle) {
    Display* d = display(handle);
    if (!d) return -1;
    if (d->callerLock && d->links->owner == getpid()) unlockLinks(*d);
    if (d->links.use_count() == 1) linksFiles.erase(d->links->path);
    displays[static_cast<size_t>(handle)].reset();
    return 0;
}

void alr_close_all() {
    for (size_t i = 0; i < displays.size(); ++i) alr_close(static_cast<int>(i));
}

int alr_lock(int handle) {
    alr_errno = 0;
    Display* d = display(handle);
    if (!d) return -1;
    if (d->callerLock) return 0;
    if (lockLinks(*d) != 0) return -1;
    d->callerLock = true;
    return 0;
}

int alr_unlock(int handle) {
    Display* d = display(handle);
    if (!d) return -1;
    if (d->callerLock) {
        d->callerLock = false;
        ::fsync(d->links->fd);
        unlockLinks(*d);
    }
    return 0;
}

const char* alr_dispname(int handle) {
    Display* d = display(handle);
    return d ? d->name.c_str() : nullptr;
}

const char* alr_dispfullname(int handle) {
    Display* d = display(handle);
    return d ? d->fullName.c_str() : nullptr;
}

// ---------------------------------------------------------------- changes

alr_ref* alr_post(int handle, const char* text1, const char* text2, const char* text3,
                  int priority) {
    alr_errno = 0;
    Display* d = display(handle);
    if (!d) return nullptr;
    if (priority < 1 || priority > 99) {
        alr_errno += 70;
        return nullptr;
    }
    if (d->readOnly) {
        errno = EACCES;
        alr_errno += 74;
        return nullptr;
    }
    if (hasMarker(text1) || hasMarker(text2) || hasMarker(text3)) {
        errno = EINVAL;
        alr_errno += 75;
        return nullptr;
    }
    const std::string t1 = text1 ? text1 : "", t2 = text2 ? text2 : "", t3 = text3 ? text3 : "";
    LockGuard lock(*d);
    Links lines;
    if (!lock.ok || !readLinks(*d, &lines)) {
        alr_errno += 71;
        return nullptr;
    }
    const long now = legacy::clockNow();
    const Ref older = lines[0].count > 0 ? lines[0].head : lines[1].head;
    alr_hdr h{};
    h.state = 'A';
    h.annotate = 1;
    h.priority = priority;
    h.day = now;
    const long l1 = static_cast<long>(t1.size()), l2 = static_cast<long>(t2.size()),
               l3 = static_cast<long>(t3.size());
    h.text2 = l1 + 138;
    h.annblock = l1 + l2 + 143;
    h.text3 = l1 + l2 + 175;
    h.length = l1 + l2 + l3 + 42;
    h.posttime = now;
    h.prevday = older.day;
    h.prevoff = older.off;
    std::snprintf(h.ackuser, sizeof h.ackuser, "%s", "");
    std::snprintf(h.deluser, sizeof h.deluser, "%s", "");
    std::string body = formatHeader(h) + t1 + "*EOS*" + t2 + "*EOA*";
    char block[64];
    std::snprintf(block, sizeof block, "%08X %08X %08X ", 0u, 0u, 0u);
    body += block;
    body += "*EOE*" + t3;
    Ref ref = append(*d, body, now);
    if (ref.empty()) {
        alr_errno += 72;
        return nullptr;
    }
    // The own offset in the annotation block.
    std::snprintf(block, sizeof block, "%08lX ", h8(ref.off));
    writeBytes(*d, ref, block, 9, h.annblock);
    // The chain is walkable from the top once "Links" names the new alarm.
    Line& active = lines[0];
    if (active.count == 0) active.tail = ref;
    active.head = ref;
    ++active.count;
    if (!writeLinks(*d, lines)) {
        alr_errno += 73;
        return nullptr;
    }
    if (!older.empty())
        relinkAlarm(*d, older, [&](alr_hdr& n) {
            n.nextday = ref.day;
            n.nextoff = ref.off;
        });
    return result(handle, ref, 'A');
}

int alr_ack(const alr_ref* alarm) {
    alr_errno = 0;
    // The step that failed joins alr_errno with the answer.
    auto fail = [](int step, int answer) {
        alr_errno += step;
        return answer;
    };
    Display* d = alarm ? display(alarm->disp) : nullptr;
    if (!d) return fail(2, -1);
    if (d->readOnly) {
        errno = EACCES;
        return fail(3, -1);
    }
    LockGuard lock(*d);
    if (!lock.ok) return fail(4, -2);
    const Ref x{alarm->day, alarm->offset};
    Alarm a;
    if (!loadAlarm(*d, x, &a)) {
        alr_errno += 1;
        rebuild(*d);
        return -3;
    }
    if (a.h.state != 'A') return fail(5, -4);
    Links lines;
    if (!readLinks(*d, &lines)) return fail(6, -6);
    Line& active = lines[0];
    if (!unlinkAlarm(*d, x, a, active)) {
        alr_errno += 7;
        rebuild(*d);
        return -3;
    }

    // Into the acknowledged chain at its priority, by (day, offset).
    const int prio = a.h.priority;
    Ref t;  // toward the top
    for (int q = prio - 1; q >= 1 && t.empty(); --q)
        if (lines[static_cast<size_t>(q)].count > 0) t = lines[static_cast<size_t>(q)].tail;
    if (t.empty() && active.count > 0) t = active.tail;
    Line& level = lines[static_cast<size_t>(prio)];
    Ref b = level.head;  // toward the bottom; for an empty level the next level's first
    bool first = true, last = true;
    std::set<Ref> walked;
    for (long i = 0; i < level.count && !b.empty(); ++i) {
        if (!walked.insert(b).second) {  // a loop in the chain
            alr_errno += 8;
            rebuild(*d);
            return -3;
        }
        if (!(b < x)) {
            last = false;
            break;
        }
        Alarm c;
        if (!loadAlarm(*d, b, &c)) {
            alr_errno += 9;
            rebuild(*d);
            return -3;
        }
        t = b;
        first = false;
        b = c.prev();
    }
    a.h.state = 'K';
    a.h.acktime = legacy::clockNow();
    std::snprintf(a.h.ackuser, sizeof a.h.ackuser, "%s", d->user.c_str());
    a.h.prevday = b.day;
    a.h.prevoff = b.off;
    a.h.nextday = t.day;
    a.h.nextoff = t.off;
    if (!storeAlarm(*d, x, a)) return fail(10, -5);
    if (!t.empty() && !relinkAlarm(*d, t, [&](alr_hdr& h) { h.prevday = x.day; h.prevoff = x.off; }))
        return fail(11, -5);
    if (!b.empty() && !relinkAlarm(*d, b, [&](alr_hdr& h) { h.nextday = x.day; h.nextoff = x.off; }))
        return fail(12, -5);
    if (first) level.head = x;
    if (last) level.tail = x;
    ++level.count;
    if (!writeLinks(*d, lines)) return fail(13, -7);
    if (!appendEvent(*d, 'K', prio, x)) return fail(14, -8);
    return 0;
}

int alr_del(const alr_ref* alarm) {
    alr_errno = 0;
    auto fail = [](int step, int answer) {
        alr_errno += step;
        return answer;
    };
    Display* d = alarm ? display(alarm->disp) : nullptr;
    if (!d) return fail(30, -1);
    if (d->readOnly) {
        errno = EACCES;
        return fail(31, -1);
    }
    LockGuard lock(*d);
    if (!lock.ok) return fail(32, -1);
    const Ref x{alarm->day, alarm->offset};
    Alarm a;
    if (!loadAlarm(*d, x, &a)) return fail(33, -2);
    if (a.h.state == 'D') return fail(34, -4);
    if (a.h.state != 'K') return fail(35, -2);
    Links lines;
    if (!readLinks(*d, &lines)) return fail(36, -1);
    Line& level = lines[static_cast<size_t>(a.h.priority)];
    if (!unlinkAlarm(*d, x, a, level)) {
        alr_errno += 37;
        rebuild(*d);
        return -3;
    }
    if (level.count == 0) level = Line{};
    a.h.state = 'D';
    a.h.deltime = legacy::clockNow();
    std::snprintf(a.h.deluser, sizeof a.h.deluser, "%s", d->user.c_str());
    if (!storeAlarm(*d, x, a)) return fail(38, -1);
    if (!writeLinks(*d, lines)) return fail(39, -1);
    return appendEvent(*d, 'D', a.h.priority, x) ? 0 : fail(40, -1);
}

int alr_checkann(const alr_ref* alarm) {
    alr_errno = 0;
    Display* d = alarm ? display(alarm->disp) : nullptr;
    Alarm a;
    if (!d || !loadAlarm(*d, {alarm->day, alarm->offset}, &a)) return -1;
    return a.h.annotate ? 0 : -2;
}

int alr_ann(const alr_ref* alarm, const char* text) {
    int check = alr_checkann(alarm);
    if (check != 0) return check;
    Display* d = display(alarm->disp);
    if (d->readOnly || hasMarker(text)) {
        errno = d->readOnly ? EACCES : EINVAL;
        return -1;
    }
    LockGuard lock(*d);
    if (!lock.ok) return -1;
    const Ref x{alarm->day, alarm->offset};
    Alarm a;
    Ref last;
    if (!loadAlarm(*d, x, &a) || !loadBlock(*d, x, a, &last)) return -1;
    std::set<Ref> seen;
    for (Ref cur = last; !cur.empty() && seen.insert(cur).second;) {  // the last annotation
        Annotation ann;
        if (!loadAnnotation(*d, cur, &ann, nullptr)) return -1;
        last = cur;
        cur = ann.next;
    }
    Annotation ann;
    ann.time = legacy::clockNow();
    ann.length = static_cast<long>(std::strlen(text ? text : ""));
    std::snprintf(ann.user, sizeof ann.user, "%s", d->user.c_str());
    ann.alarm = x;
    ann.prev = last;
    Ref ref = append(*d, formatAnnotation(ann) + (text ? text : ""), ann.time);
    if (ref.empty()) return -1;
    if (!last.empty()) {
        Annotation before;
        if (!loadAnnotation(*d, last, &before, nullptr)) return -1;
        before.next = ref;
        std::string head = formatAnnotation(before);
        return writeBytes(*d, last, head.data(), head.size(), 0) ? 0 : -1;
    }
    char block[64];
    std::snprintf(block, sizeof block, "%08lX %08lX %08lX ", h8(x.off), h8(ref.day), h8(ref.off));
    return writeBytes(*d, x, block, kBlockSize, a.h.annblock) ? 0 : -1;
}

// ---------------------------------------------------------------- reading

namespace {

char* annotationAt(Display& d, const Ref& ref, alr_anncur* cursor, int handle) {
    Annotation a;
    std::string text;
    if (ref.empty() || !loadAnnotation(d, ref, &a, &text)) return nullptr;
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *cursor = {handle, ref.day, ref.off, a.time, a.length, {}, a.prev.day, a.prev.off,
               a.next.day, a.next.off};
    std::memcpy(cursor->user, a.user, sizeof cursor->user);
    return out;
}

void copyText(char* out, int size, const std::string& text) {
    if (!out || size <= 0) return;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The three texts of a loaded alarm.
bool texts(Display& d, const Ref& ref, const Alarm& a, std::string t[3]) {
    const long bounds[3][2] = {{kHeaderSize, a.h.text2 - 5},
                               {a.h.text2, a.h.annblock - 5},
                               {a.h.text3, kHeaderSize + a.h.length}};
    struct stat st;
    if (::fstat(d.files.log, &st) != 0) return false;
    for (int i = 0; i < 3; ++i) {
        long from = bounds[i][0], to = bounds[i][1];
        if (to < from || ref.off + to > st.st_size) return false;
        t[i].assign(static_cast<size_t>(to - from), '\0');
        if (to > from && !readBytes(d, ref, t[i].data(), t[i].size(), from)) return false;
    }
    return true;
}

}  // namespace

char* alr_firstann(const alr_ref* alarm, alr_anncur* cursor) {
    alr_errno = 0;
    Display* d = alarm ? display(alarm->disp) : nullptr;
    Alarm a;
    Ref first;
    const Ref x{alarm ? alarm->day : 0, alarm ? alarm->offset : 0};
    if (!d || !cursor || !loadAlarm(*d, x, &a) || !loadBlock(*d, x, a, &first)) return nullptr;
    return annotationAt(*d, first, cursor, alarm->disp);
}

char* alr_nextann(alr_anncur* cursor) {
    Display* d = cursor ? display(cursor->disp) : nullptr;
    return d ? annotationAt(*d, {cursor->nextday, cursor->nextoff}, cursor, cursor->disp) : nullptr;
}

char* alr_prevann(alr_anncur* cursor) {
    Display* d = cursor ? display(cursor->disp) : nullptr;
    return d ? annotationAt(*d, {cursor->prevday, cursor->prevoff}, cursor, cursor->disp) : nullptr;
}

int alr_read(int handle, const alr_ref* alarm, alr_hdr* header, char* text1, int size1,
             char* text2, int size2, char* text3, int size3, const char* mode,
             char* annotationsOut, int size4) {
    alr_errno = 0;
    Display* d = display(handle);
    if (!d || !alarm) return -1;
    const Ref x{alarm->day, alarm->offset};
    Alarm a;
    std::string t[3];
    if (!loadAlarm(*d, x, &a) || !texts(*d, x, a, t)) return -1;
    if (header) *header = a.h;
    copyText(text1, size1, t[0]);
    copyText(text2, size2, t[1]);
    copyText(text3, size3, t[2]);
    if (mode && std::strcmp(mode, "+") == 0 && annotationsOut && size4 > 0) {
        std::vector<std::pair<Annotation, std::string>> all;
        annotations(*d, x, a, &all);
        std::string out;
        for (const auto& [ann, text] : all) {
            std::string one = formatAnn(*d, ann, text);
            if (out.size() + one.size() >= static_cast<size_t>(size4)) break;
            out += one;
        }
        copyText(annotationsOut, size4, out);
    }
    return 0;
}

long alr_msglen(const alr_ref* alarm, alr_hdr* header, int which) {
    alr_errno = 0;
    Display* d = alarm ? display(alarm->disp) : nullptr;
    if (!d) return -3;
    const Ref x{alarm->day, alarm->offset};
    Alarm a;
    if (!loadAlarm(*d, x, &a)) return -2;
    if (header) *header = a.h;
    switch (which) {
        case 1: return a.h.text2 - 5 - kHeaderSize;
        case 2: return a.h.annblock - 5 - a.h.text2;
        case 3: return kHeaderSize + a.h.length - a.h.text3;
        case 4: {
            std::vector<std::pair<Annotation, std::string>> all;
            if (!annotations(*d, x, a, &all)) return -2;
            long total = 0;
            for (const auto& one : all) total += one.first.length + 46;
            return total;
        }
        default: return -1;
    }
}

alr_ref* alr_top(int handle) {
    alr_errno = 0;
    Display* d = display(handle);
    Links lines;
    if (!d || !readLinks(*d, &lines)) return nullptr;
    if (lines[0].count > 0) return result(handle, lines[0].head, 'A');
    if (!lines[1].head.empty()) return result(handle, lines[1].head, 'K');
    return nullptr;
}

alr_ref* alr_first(int handle) {
    alr_errno = 0;
    Display* d = display(handle);
    Links lines;
    if (!d) {
        alr_errno += 88;
        return nullptr;
    }
    if (!readLinks(*d, &lines)) {
        alr_errno += 89;
        return nullptr;
    }
    for (int p = kLevels - 1; p >= 0; --p)
        if (lines[static_cast<size_t>(p)].count > 0)
            return result(handle, lines[static_cast<size_t>(p)].tail, p == 0 ? 'A' : 'K');
    return nullptr;
}

namespace {
alr_ref* neighbour(const alr_ref* alarm, bool previous) {
    alr_errno = 0;
    Display* d = alarm ? display(alarm->disp) : nullptr;
    Alarm a, b;
    if (!d || !loadAlarm(*d, {alarm->day, alarm->offset}, &a)) return nullptr;
    const Ref r = previous ? a.prev() : a.next();
    if (r.empty() || !loadAlarm(*d, r, &b)) return nullptr;
    return result(alarm->disp, r, b.h.state);
}
}  // namespace

alr_ref* alr_pred(const alr_ref* alarm) { return neighbour(alarm, true); }
alr_ref* alr_succ(const alr_ref* alarm) { return neighbour(alarm, false); }

int alr_count(int handle) {
    alr_errno = 0;
    Display* d = display(handle);
    if (!d) return -1;
    LockGuard lock(*d);
    if (!lock.ok) return -2;
    Links lines;
    if (!readLinks(*d, &lines)) return -3;
    long total = lines[0].count;
    for (int p = 1; p < kLevels; ++p)
        if (lines[static_cast<size_t>(p)].link == p) total += lines[static_cast<size_t>(p)].count;
    return static_cast<int>(total);
}

// ---------------------------------------------------------------- following the logs

namespace {

// The local midnight that begins the day after the day of `t`.
long nextDayStart(const Display& d, long t) {
    struct tm date;
    if (!legacy::localDate(t, d.fullName.c_str(), &date)) return t + 86400;
    long midnight = cvcmaketime(date.tm_mon + 1, date.tm_mday, date.tm_year + 1900, 0, 0, 0,
                                nullptr, d.fullName.c_str());
    return midnight < 0 ? t + 86400 : nextday(midnight, d.fullName.c_str());
}

// The offset of the first marker at or after `from`, or the log's size.
long nextMarker(int fd, long from) {
    char buf[4096];
    for (long at = from;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) return at;
        if (const void* hit = std::memchr(buf, legacy::kMarker, static_cast<size_t>(n)))
            return at + (static_cast<const char*>(hit) - buf);
        at += n;
    }
}

alr_seqrec seqResult;
alr_pos posResult;

}  // namespace

alr_seqrec* alr_seq(alr_pos* position, int handle) {
    alr_errno = 0;
    Display* d = display(handle);
    if (!d || !position) return nullptr;
    const long today = legacy::clockNow();
    for (int days = 0; days < 400 && position->day <= today; ++days) {
        int saved = alr_errno;
        if (openDay(*d, position->day, false)) {
            const int fd = d->files.log;
            for (;;) {
                long at = nextMarker(fd, position->offset);
                char buf[1400];
                ssize_t n = ::pread(fd, buf, sizeof buf - 1, at);
                if (n <= 0) break;
                buf[n] = '\0';
                const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
                position->offset = nextMarker(fd, at + 1);
                if (!nl) continue;
                const char* b = nl + 1;
                const long left = n - (b - buf);
                alr_seqrec r{};
                r.type = left > 0 ? *b : '\0';
                r.day = htoln(buf + 1, 8);
                r.offset = at + (b - buf);
                if (r.type == 'M' && left >= kHeaderSize) {
                    r.state = b[1];
                    r.priority = (b[3] - '0') * 10 + (b[4] - '0');
                    r.day = hex(b + 6);
                } else if (r.type == 'E' && left >= 24) {
                    r.state = b[1];
                    r.priority = (b[3] - '0') * 10 + (b[4] - '0');
                    r.refday = hex(b + 6);
                    r.refoffset = hex(b + 15);
                } else if (r.type == 'N' && left >= kAnnHeaderSize) {
                    r.day = hex(b + 2);
                    r.refday = hex(b + 29);
                    r.refoffset = hex(b + 38);
                } else {
                    continue;  // no record of the store
                }
                seqResult = r;
                return &seqResult;
            }
        }
        alr_errno = saved;
        const long next = nextDayStart(*d, position->day);
        if (next > today) break;
        *position = {next, 0};
    }
    return nullptr;
}

alr_pos* alr_end(int handle) {
    alr_errno = 0;
    Display* d = display(handle);
    if (!d) {
        alr_errno += 50;
        return nullptr;
    }
    const long now = legacy::clockNow();
    posResult = {now, 0};
    int saved = alr_errno;
    struct stat st;
    // Without a log of today the end is its start; the step stays on record.
    if (!openDay(*d, now, false))
        saved += 51;
    else if (::fstat(d->files.log, &st) != 0)
        saved += 52;
    else
        posResult.offset = static_cast<long>(st.st_size);
    alr_errno = saved;
    return &posResult;
}

int alr_anychg(int handle) {
    alr_errno = 0;
    Display* d = display(handle);
    if (!d) return -2;
    const long now = legacy::clockNow();
    struct stat st;
    bool found = false;
    for (long t : {now, now - 86400}) {
        struct tm date;
        if (!legacy::localDate(t, d->fullName.c_str(), &date)) {
            alr_errno += 85;
            return -1;
        }
        std::string path = d->dir + legacy::dayName(date) + kExtensions[0];
        if (::stat(path.c_str(), &st) == 0) {
            found = true;
            break;
        }
        if (errno != ENOENT) {
            alr_errno += 86;
            return -1;
        }
    }
    if (!found) {
        if (d->noneReported) return 0;
        d->noneReported = true;
        return 1;
    }
    d->noneReported = false;
    const long size = static_cast<long>(st.st_size);
    const bool changed = st.st_mtime > d->previousUseTime || size != d->seenSize;
    d->seenSize = size;
    return changed ? 1 : 0;
}

const alr_display* a_getdisp(int handle) {
    if (handle < 0 || handle >= static_cast<int>(displays.size())) return nullptr;
    return displays[static_cast<size_t>(handle)].get();
}
