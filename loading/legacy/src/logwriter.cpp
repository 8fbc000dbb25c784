// The day log writer: one selected log per process, one record built at a time.
#include "legacy/daylog.h"

#include "clock.h"
#include "dayfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kExtensions[3] = {".log", ".i1", ".i2"};
constexpr size_t kKeptBuffer = 10000;

struct Writer {
    bool selected = false;
    legacy::LogDirectory dir;
    std::string buffer;  // the record being built
    legacy::DayFiles files;
    struct tm day{};     // local date of the open files
};

Writer& writer() {
    static Writer* w = new Writer;  // lives for the whole run
    return *w;
}

bool present(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Opens (creating when needed) the files of a local date; 0 or -1.
int openDay(Writer& w, const struct tm& date) {
    w.files.close();
    std::string stem = w.dir.path + legacy::dayName(date);
    bool missing = false;
    for (const char* ext : kExtensions) missing = missing || !present(stem + ext);
    if (missing &&
        legacy::createDayFiles(stem, kExtensions, w.dir.mode, w.dir.uid, w.dir.gid) != 0)
        return -1;
    if (legacy::openDayFiles(stem, kExtensions, &w.files) != 0) return -1;
    w.day = date;
    return 0;
}

void dropRecord(Writer& w) {
    if (w.buffer.size() > kKeptBuffer) std::string().swap(w.buffer);
    else w.buffer.clear();
}

int startRecord(Writer& w) {
    if (w.buffer.capacity() < kKeptBuffer) w.buffer.reserve(kKeptBuffer);
    char header[1200];
    std::snprintf(header, sizeof header, "%c%10s %s %s %s %d\n", legacy::kMarker, "",
                  w.dir.name.c_str(), w.dir.ident.c_str(), w.dir.node.c_str(),
                  static_cast<int>(getpid()));
    w.buffer = header;
    return 0;
}

}  // namespace

int lf_select(const char* name, const char* ident, int kind) {
    Writer& w = writer();
    legacy::LogDirectory d;
    int r = legacy::selectLogDirectory(name, ident, kind, true, &d);
    if (r != 0) return r;
    w.files.close();
    w.buffer.clear();
    w.dir = std::move(d);
    w.selected = true;
    return 0;
}

const char* lf_dir() {
    Writer& w = writer();
    return w.selected ? w.dir.path.c_str() : nullptr;
}

int lf_newmsg() {
    Writer& w = writer();
    if (!w.selected) return -2;
    return startRecord(w);
}

int lf_putc(int ch) {
    Writer& w = writer();
    if (!w.selected) return -2;
    if (static_cast<unsigned char>(ch) == legacy::kMarker) {
        errno = EINVAL;
        return -1;
    }
    if (w.buffer.empty()) startRecord(w);
    w.buffer += static_cast<char>(ch);
    return 0;
}

int lf_puts(const char* text) {
    Writer& w = writer();
    if (!w.selected) return -2;
    if (!text || !*text) return 0;
    if (std::strchr(text, static_cast<char>(legacy::kMarker))) {
        errno = EINVAL;
        return -1;
    }
    if (w.buffer.empty()) startRecord(w);
    w.buffer += text;
    return 0;
}

int lf_msg(const char* text) {
    int r = lf_newmsg();
    if (r == 0) r = lf_puts(text);
    if (r == 0) r = lf_flush(nullptr);
    return r;
}

int lf_flush(char* entry) {
    Writer& w = writer();
    if (!w.selected) return -2;
    if (w.buffer.empty()) return 0;
    struct tm date;
    if (!legacy::localDate(legacy::clockNow(), w.dir.name.c_str(), &date)) return -1;
    // The whole date is compared: a month without writes lands on the same day of month.
    if ((!w.files.isOpen() || !legacy::sameDate(date, w.day)) && openDay(w, date) != 0)
        return -1;
    int r = legacy::lockWhole(w.files.log);
    if (r != 0) {
        dropRecord(w);
        return r;
    }
    // The day may have changed while waiting for the lock.
    if (legacy::localDate(legacy::clockNow(), w.dir.name.c_str(), &date) &&
        !legacy::sameDate(date, w.day)) {
        legacy::unlockWhole(w.files.log);
        if (openDay(w, date) != 0) return -1;
        r = legacy::lockWhole(w.files.log);
        if (r != 0) {
            dropRecord(w);
            return r;
        }
    }
    r = legacy::appendRecord(w.files, w.buffer, entry, nullptr);
    legacy::unlockWhole(w.files.log);
    dropRecord(w);
    return r;
}

int lf_close() {
    Writer& w = writer();
    return w.files.close();
}
