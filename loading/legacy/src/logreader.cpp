// The day log reader: a source's records over a time range, numbered across its day files,
// read one by one or positioned by number, time or key; follows growing logs and new days.
#include "legacy/daylog.h"

#include "clock.h"
#include "dayfiles.h"
#include "legacy/support.h"
#include "legacy/timezone.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using legacy::kEntrySize;
using legacy::kKeySize;

const char* const kSystemExt[3] = {".log", ".i1", ".i2"};
const char* const kDisplayExt[3] = {".Log", ".I1", ".I2"};
constexpr long kEntriesPerBlock = legacy::kSparseEvery / kEntrySize;

struct Day {
    long dayStart = 0, dayEnd = 0;
    long firstTime = 0, lastTime = 0;
    long firstEntry = 0, lastEntry = -1;
    long firstNumber = 0, lastNumber = -1;
    std::string stem;  // directory + "/YYMMDD"
};

// Reads the log in windows, so that consecutive records cost no further system calls.
class LogWindow {
  public:
    void reset(int fd) {
        _fd = fd;
        _base = 0;
        _data.clear();
    }
    // The record whose marker lies at `offset`: its bytes after the marker up to the next
    // marker or the end of the file into `out`; false when no marker lies at `offset`.
    bool record(off_t offset, std::string* out) {
        out->clear();
        if (!contains(offset) && !load(offset)) return false;
        if (static_cast<unsigned char>(_data[static_cast<size_t>(offset - _base)]) != legacy::kMarker)
            return false;
        for (off_t at = offset + 1;;) {
            if (!contains(at) && !load(at)) return true;
            const char* begin = _data.data() + (at - _base);
            const char* end = _data.data() + _data.size();
            const void* hit = std::memchr(begin, legacy::kMarker, static_cast<size_t>(end - begin));
            if (hit) {
                out->append(begin, static_cast<const char*>(hit));
                return true;
            }
            out->append(begin, end);
            at = _base + static_cast<off_t>(_data.size());
        }
    }

  private:
    bool contains(off_t at) const {
        return at >= _base && at < _base + static_cast<off_t>(_data.size());
    }
    bool load(off_t at) {
        _data.resize(kWindow);
        ssize_t n;
        do n = ::pread(_fd, _data.data(), kWindow, at);
        while (n < 0 && errno == EINTR);
        _base = at;
        _data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return n > 0;
    }
    static constexpr size_t kWindow = 1 << 16;
    int _fd = -1;
    off_t _base = 0;
    std::string _data;
};

struct Reader {
    bool open = false;
    std::string fullName, source;
    int kind = 1;
    long start = 0, end = 0;
    legacy::LogDirectory dir;
    std::vector<Day> days;
    long newestEnd = 0;
    long lastRecord = -1;
    long current = 0;
    size_t file = 0;   // index of the current day
    long entry = 0;    // entry position of the current record in that day
    long offset = 0;   // just after the marker of the record last read
    legacy::DayFiles files;
    long openFile = -1;  // day whose files are open
    LogWindow window;
    // Entries read ahead from the entry index: [indexBase, indexBase + size / 20).
    long indexBase = 0;
    std::string index;
    std::string record;  // the record last read; its body is answered
    std::string result;  // the name as given, for lr_sysname
};

Reader& reader() {
    static Reader* r = new Reader;  // lives for the whole run
    return *r;
}

const char* const* extensions(const Reader& r) { return r.kind == 2 ? kDisplayExt : kSystemExt; }

long entryCount(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size / kEntrySize) : 0;
}

// Entries [from, from + count) of an entry index into `out` (20 bytes each); false on a
// read failure.
bool readEntries(int fd, long from, long count, std::string* out) {
    out->resize(static_cast<size_t>(count) * kEntrySize);
    return count == 0 || legacy::readAt(fd, out->data(), out->size(), from * kEntrySize);
}

long timeOf(const char* key) { return htoln(key, 8); }

// Opens the files of day `i` unless they are open; 0, -1 or -4.
int openDay(Reader& r, size_t i) {
    if (r.openFile == static_cast<long>(i) && r.files.isOpen()) return 0;
    r.openFile = -1;
    int result = legacy::openDayFiles(r.days[i].stem, extensions(r), &r.files, false);
    if (result != 0) return result;
    r.openFile = static_cast<long>(i);
    r.window.reset(r.files.log);
    r.index.clear();
    return 0;
}

// The last entry whose time is not after the range end, scanning back from the end.
long lastEntryInRange(const Reader& r, int fd, long count) {
    constexpr long kChunk = 512;
    std::string buf;
    for (long hi = count; hi > 0;) {
        long lo = std::max(0L, hi - kChunk);
        if (!readEntries(fd, lo, hi - lo, &buf)) return -1;
        for (long k = hi - 1; k >= lo; --k)
            if (timeOf(buf.data() + (k - lo) * kEntrySize) <= r.end) return k;
        hi = lo;
    }
    return -1;
}

// First and last entries, times and numbers of day `i`, numbered after lastRecord.
int numberDay(Reader& r, size_t i, bool firstToo) {
    int result = openDay(r, i);
    if (result != 0) return result;
    Day& d = r.days[i];
    const long count = entryCount(r.files.i1);
    std::string buf;
    if (firstToo) {
        constexpr long kChunk = 512;
        long first = 0;
        for (bool done = false; first < count && !done;) {
            long n = std::min(kChunk, count - first);
            if (!readEntries(r.files.i1, first, n, &buf)) return -1;
            long k = 0;
            while (k < n && timeOf(buf.data() + k * kEntrySize) < r.start) ++k;
            first += k;
            done = k < n;
        }
        d.firstEntry = first;
        d.firstTime = d.dayStart;
    }
    d.lastEntry = lastEntryInRange(r, r.files.i1, count);
    d.firstNumber = r.lastRecord + 1;
    r.lastRecord += std::max(0L, d.lastEntry - d.firstEntry + 1);
    d.lastNumber = r.lastRecord;
    d.lastTime = std::min(r.end, d.dayEnd);
    if (d.lastNumber >= d.firstNumber) {
        if (readEntries(r.files.i1, d.firstEntry, 1, &buf)) d.firstTime = timeOf(buf.data());
        if (readEntries(r.files.i1, d.lastEntry, 1, &buf))
            d.lastTime = std::min(d.lastTime, timeOf(buf.data()));
    }
    return 0;
}

bool dayFileName(const char* name, const char* ext, int* yy, int* mm, int* dd) {
    for (int i = 0; i < 6; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    if (std::strcmp(name + 6, ext) != 0) return false;
    *yy = (name[0] - '0') * 10 + name[1] - '0';
    *mm = (name[2] - '0') * 10 + name[3] - '0';
    *dd = (name[4] - '0') * 10 + name[5] - '0';
    return true;
}

std::string loginName() {
    struct passwd* pw = ::getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Lists and numbers the day files of the range; 0, -1, -2, -3 or -4.
int build(Reader& r) {
    r.files.close();
    r.openFile = -1;
    r.days.clear();
    r.lastRecord = -1;
    r.newestEnd = 0;
    if (legacy::selectLogDirectory(r.source.c_str(), loginName().c_str(), r.kind, false,
                                   &r.dir) != 0)
        return -2;
    DIR* d = ::opendir(r.dir.path.c_str());
    if (!d) return -1;
    const char* ext = extensions(r)[0];
    while (struct dirent* e = ::readdir(d)) {
        int yy, mm, dd;
        if (!dayFileName(e->d_name, ext, &yy, &mm, &dd)) continue;
        Day day;
        day.dayStart = cvcmaketime(mm, dd, yy, 0, 0, 0, nullptr, r.fullName.c_str());
        if (day.dayStart < 0) continue;
        day.dayEnd = nextday(day.dayStart, r.fullName.c_str()) - 1;
        if (day.dayEnd < r.start || day.dayStart > r.end) continue;
        r.newestEnd = std::max(r.newestEnd, day.dayEnd);
        day.stem = r.dir.path + "/" + std::string(e->d_name, 6);
        auto at = std::upper_bound(r.days.begin(), r.days.end(), day.dayStart,
                                   [](long s, const Day& x) { return s < x.dayStart; });
        r.days.insert(at, std::move(day));
    }
    ::closedir(d);
    for (size_t i = 0; i < r.days.size(); ++i) {
        int result = numberDay(r, i, true);
        if (result != 0) return result;
    }
    return 0;
}

// Looks again at the last day for records appended since; true when it grew.
bool refreshLast(Reader& r) {
    if (r.days.empty()) return false;
    r.index.clear();
    const long before = r.lastRecord;
    Day& last = r.days.back();
    r.lastRecord = last.firstNumber - 1;
    if (numberDay(r, r.days.size() - 1, false) != 0) {
        r.lastRecord = before;
        return false;
    }
    return r.lastRecord > before;
}

// Opening with the remembered parameters: a refresh of the last day while the newest day
// has not ended, else a new listing; the current number stays.
int reopen(Reader& r) {
    if (r.open && legacy::clockNow() <= r.newestEnd) {
        if (r.days.empty()) return 0;
        refreshLast(r);
        return r.files.isOpen() ? 0 : -1;
    }
    int result = build(r);
    r.open = result == 0;
    return result;
}

// Makes the day holding the current number current; false when none holds it.
bool locate(Reader& r) {
    for (size_t i = 0; i < r.days.size(); ++i) {
        const Day& d = r.days[i];
        if (r.current >= d.firstNumber && r.current <= d.lastNumber) {
            if (openDay(r, i) != 0) return false;
            r.file = i;
            r.entry = r.current - d.firstNumber + d.firstEntry;
            return true;
        }
    }
    return false;
}

// Entry `position` of the current day: entries are read ahead in blocks, so that reading in
// order costs one read per block; an entry not yet written is read again when asked.
bool entryAt(Reader& r, long position, char* entry) {
    constexpr long kAhead = 256;
    if (position < 0) return false;
    const long cached = static_cast<long>(r.index.size() / kEntrySize);
    if (position < r.indexBase || position >= r.indexBase + cached) {
        r.index.resize(static_cast<size_t>(kAhead) * kEntrySize);
        ssize_t n;
        do n = ::pread(r.files.i1, r.index.data(), r.index.size(), position * kEntrySize);
        while (n < 0 && errno == EINTR);
        r.indexBase = position;
        r.index.resize(n > 0 ? static_cast<size_t>(n) / kEntrySize * kEntrySize : 0);
        if (r.index.empty()) return false;
    }
    std::memcpy(entry, r.index.data() + (position - r.indexBase) * kEntrySize, kEntrySize);
    return true;
}

// Copies a blank-delimited token of at most `size` - 1 characters.
const char* token(const char* p, const char* end, char* out, size_t size) {
    while (p < end && *p == ' ') ++p;
    size_t n = 0;
    while (p < end && *p != ' ' && *p != '\n') {
        if (n + 1 < size) out[n++] = *p;
        ++p;
    }
    if (out) out[n] = '\0';
    return p;
}

// Reads the record at the current entry; null when it cannot be read.
char* readCurrent(Reader& r, loghdr* header) {
    char entry[kEntrySize];
    if (!entryAt(r, r.entry, entry)) return nullptr;
    const long t = timeOf(entry);
    if (t < r.start || t > r.end) return nullptr;
    const long at = htoln(entry + kKeySize, 10);
    // An offset that names no marker inside the log is no record.
    std::string& rec = r.record;
    if (!r.window.record(at, &rec)) return nullptr;
    r.offset = at + 1;
    const char* p = rec.data();
    const char* end = p + rec.size();
    loghdr h{};
    char skip[2];
    char key[kKeySize + 1];
    p = token(p, end, key, sizeof key);
    std::memcpy(h.key, key, sizeof h.key);
    h.time = static_cast<int32_t>(htoln(key, 8));
    p = token(p, end, skip, sizeof skip);
    p = token(p, end, h.ident, sizeof h.ident);
    p = token(p, end, h.node, sizeof h.node);
    char pid[12];
    p = token(p, end, pid, sizeof pid);
    h.pid = static_cast<int32_t>(std::strtol(pid, nullptr, 10));
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    const size_t bodyStart = nl ? static_cast<size_t>(static_cast<const char*>(nl) - rec.data()) + 1
                                : rec.size();
    if (r.kind == 2) std::replace(rec.begin() + static_cast<long>(bodyStart), rec.end(), '\0', ' ');
    if (header) *header = h;
    ++r.current;
    ++r.entry;
    return rec.data() + bodyStart;
}

}  // namespace

int lr_init(const char* name, int kind, long start, long end) {
    Reader& r = reader();
    if (!name) return -2;
    kind = kind == 2 ? 2 : 1;
    if (r.open && r.fullName == name && r.kind == kind && r.start == start && r.end == end &&
        legacy::clockNow() <= r.newestEnd)
        return reopen(r);
    r.open = false;
    r.fullName = name;
    r.source = r.fullName.substr(0, r.fullName.find('@'));
    r.kind = kind;
    r.start = start;
    r.end = end;
    r.current = 0;
    int result = build(r);
    if (result != 0) return result;
    r.open = true;
    r.file = 0;
    r.entry = r.days.empty() ? 0 : r.days[0].firstEntry;
    r.current = r.days.empty() ? 0 : r.days[0].firstNumber;
    return 0;
}

char* lr_read(loghdr* header) {
    Reader& r = reader();
    if (!r.open) return nullptr;
    const long now = legacy::clockNow();
    bool reopened = false;
    if (r.lastRecord < 0 || (r.current > r.lastRecord && r.end > now && now > r.newestEnd)) {
        const long keep = r.current;
        if (reopen(r) != 0) return nullptr;
        r.current = keep;
        reopened = true;
        if (r.lastRecord < 0 || r.current > r.lastRecord) return nullptr;
    }
    if (!locate(r)) {
        if (reopened || !refreshLast(r) || !locate(r)) return nullptr;
    }
    return readCurrent(r, header);
}

long lr_numlrec() { return reader().lastRecord + 1; }
long lr_curlrec() { return reader().current; }
long lr_cur_offset() { return reader().offset; }
int lr_sysalrm() { return reader().open ? reader().kind : -1; }
const char* lr_sysname() { return reader().open ? reader().fullName.c_str() : ""; }

long lr_rseek(long n, int how) {
    Reader& r = reader();
    if (!r.open) return 0;
    if (how < 0 || how > 2) return -2;
    const long saved = r.current;
    long target = how == 0 ? n : how == 1 ? r.current + n : r.lastRecord - n;
    const long now = legacy::clockNow();
    if ((target > r.lastRecord || how == 2) && now > r.newestEnd) {
        if (reopen(r) != 0 || r.lastRecord < 0 ||
            (how != 2 && legacy::clockNow() > r.newestEnd)) {
            r.current = saved;
            return -1;
        }
        if (how == 2) target = r.lastRecord - n;
    }
    bool found = false;
    if (how != 2) {
        r.current = target;
        found = locate(r);
    }
    if (!found) {
        // Resolved against the last day only.
        if (r.days.empty() || target < r.days.back().firstNumber) {
            r.current = saved;
            return -1;
        }
        refreshLast(r);
        if (how == 2) target = r.lastRecord - n;
        const Day& last = r.days.back();
        if (target < last.firstNumber || target > last.lastNumber ||
            openDay(r, r.days.size() - 1) != 0) {
            r.current = saved;
            return -1;
        }
        r.file = r.days.size() - 1;
        r.current = target;
        r.entry = target - last.firstNumber + last.firstEntry;
    }
    char entry[kEntrySize];
    if (!entryAt(r, r.entry, entry)) return -1;
    return timeOf(entry);
}

namespace {

// Positions by time (key null) or by key; see lr_tseek and lr_sseek.
long seek(Reader& r, long t, const char* key) {
    bool reopened = false;
    if (t > r.newestEnd) {
        reopen(r);
        reopened = true;
    }
    auto pick = [&]() -> long {
        for (size_t i = 0; i < r.days.size(); ++i)
            if (r.days[i].lastTime >= t) return static_cast<long>(i);
        return -1;
    };
    long i = pick();
    if (i < 0 && !reopened) {
        reopen(r);
        i = pick();
    }
    if (i < 0) return 0;
    if (openDay(r, static_cast<size_t>(i)) != 0) return -1;
    const Day& d = r.days[static_cast<size_t>(i)];

    struct stat st;
    if (::fstat(r.files.i2, &st) != 0) return -1;
    std::string sparse(static_cast<size_t>(st.st_size / kKeySize * kKeySize), '\0');
    if (!sparse.empty() && !legacy::readAt(r.files.i2, sparse.data(), sparse.size(), 0)) return -1;
    const long blocks = static_cast<long>(sparse.size() / kKeySize);
    long j = 0;
    for (long k = 0;; ++k) {
        if (k == blocks) {
            j = std::max(0L, k - 1);
            break;
        }
        const char* e = sparse.data() + k * kKeySize;
        const long et = timeOf(e);
        if (et < t) continue;
        bool back = et > t || htoln(e + 8, 2) != 0;
        j = back ? std::max(0L, k - 1) : k;
        break;
    }
    const long count = entryCount(r.files.i1);
    std::string buf;
    long lastRead = 0;
    bool outside = false;
    for (long pos = j * kEntriesPerBlock; pos < count && !outside;) {
        const long n = std::min(kEntriesPerBlock, count - pos);
        if (!readEntries(r.files.i1, pos, n, &buf)) return -1;
        for (long k = 0; k < n; ++k, ++pos) {
            const char* e = buf.data() + k * kEntrySize;
            const long et = timeOf(e);
            lastRead = et;
            if (key ? (et == t && std::memcmp(e, key, kKeySize) == 0) : et >= t) {
                // An entry outside the day's numbered records is none of the range's.
                if (pos < d.firstEntry || pos > d.lastEntry) {
                    if (key) return 0;
                    outside = true;
                    break;
                }
                r.file = static_cast<size_t>(i);
                r.entry = pos;
                r.current = d.firstNumber + pos - d.firstEntry;
                return et;
            }
            if (key && et > t) return 0;
        }
    }
    if (key) return 0;
    // Nothing at or after t among the day's records: after its last entry.
    r.file = static_cast<size_t>(i);
    r.entry = d.lastEntry + 1;
    r.current = d.lastNumber + 1;
    return lastRead;
}

}  // namespace

long lr_tseek(long t) {
    Reader& r = reader();
    if (!r.open || t < r.start || t > r.end) return 0;
    return seek(r, t, nullptr);
}

long lr_sseek(const char* key) {
    Reader& r = reader();
    if (!r.open || !key || std::strlen(key) < kKeySize) return 0;
    return seek(r, htoln(key, 8), key);
}
