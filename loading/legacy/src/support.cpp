// Environment, text and record readers, the status log, directory walk, creation locks,
// group tests and argument vectors.
#include "legacy/support.h"

#include "internal.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

const char* cvc_getenv(const char* name) {
    if (!name || std::strlen(name) > 1023) return nullptr;
    if (const char* v = std::getenv(name)) return v;
    std::string other = name;
    if (other.size() < 3) return nullptr;
    if (other.compare(0, 3, "CVC") == 0)
        other.replace(0, 3, "QMV");
    else if (other.compare(0, 3, "QMV") == 0)
        other.replace(0, 3, "CVC");
    else
        return nullptr;
    return std::getenv(other.c_str());
}

long htoln(const char* text, int n) {
    long value = 0;
    for (int i = 0; text && i < n; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = value * 16 + digit;
    }
    return value;
}

char* get_record(char* buffer, int size, FILE* file) {
    if (!buffer || size < 1 || !file) return nullptr;
    for (;;) {
        int len = 0;
        bool comment = false, any = false, cut = false;
        int c;
        while ((c = std::getc(file)) != EOF) {
            any = true;
            if (c == '\n') break;
            if (comment) continue;
            if (c == '#') {
                comment = true;
                continue;
            }
            if (c == '\\') {
                int d = std::getc(file);
                if (d == '\n') continue;  // joined with the next line
                if (len < size - 1) buffer[len++] = '\\';
                else cut = true;
                if (d == EOF) break;
                c = d;
            }
            if (len < size - 1) buffer[len++] = static_cast<char>(c);
            else cut = true;
            if (cut) {
                // The record is full: the rest of this line is skipped.
                while ((c = std::getc(file)) != EOF && c != '\n') {
                }
                break;
            }
        }
        if (!any) return nullptr;
        buffer[len] = '\0';
        if (len > 0) return buffer;
        if (c == EOF) return nullptr;
    }
}

namespace {
constexpr size_t kTokenBuffer = 2052;
char tokenBuffer[kTokenBuffer];
}  // namespace

char* midstr(const char* text, int n) {
    if (!text || n < 1) return nullptr;
    const char* p = text;
    for (int i = 1;; ++i) {
        while (*p == ' ') ++p;
        if (!*p) return nullptr;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        if (i == n) {
            size_t len = static_cast<size_t>(end - p);
            if (len >= kTokenBuffer) return nullptr;
            std::memcpy(tokenBuffer, p, len);
            tokenBuffer[len] = '\0';
            return tokenBuffer;
        }
        p = end;
    }
}

char* mid(const char* text, int skip, int count) {
    if (!text || skip < 0 || count < 0 || std::strlen(text) < static_cast<size_t>(skip))
        return nullptr;
    const char* p = text + skip;
    size_t len = 0;
    while (len < static_cast<size_t>(count) && p[len] && p[len] != ' ' && p[len] != '\n') ++len;
    if (len >= kTokenBuffer) return nullptr;
    std::memcpy(tokenBuffer, p, len);
    tokenBuffer[len] = '\0';
    return tokenBuffer;
}

const char* pathtail(const char* path) {
    if (!path || !*path) return nullptr;
    const char* slash = std::strrchr(path, '/');
    const char* tail = slash ? slash + 1 : path;
    return *tail ? tail : nullptr;
}

namespace {
int toTerminal = 1;
std::string logDirectory;  // set by the directory form of cvcprintf

std::string nodeName() {
    struct utsname u;
    if (uname(&u) != 0 || !u.nodename[0]) return "NODE???";
    return std::string(u.nodename).substr(0, 8);
}

int writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

std::string formatMessage(int number, const cvcmsg_t* table, va_list args) {
    const char* format = nullptr;
    for (const cvcmsg_t* m = table; m && m->format; ++m)
        if (m->number == number) {
            format = m->format;
            break;
        }
    if (!format) return "unknown message";
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return "";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}
}  // namespace

void set_default_cvcprintf_stderr(int flag) { toTerminal = flag; }
int get_default_cvcprintf_stderr() { return toTerminal; }

int vcvcprintf(const char* identity, int number, const cvcmsg_t* table, va_list args) {
    std::string message = formatMessage(number, table, args);
    if (toTerminal && isatty(2)) return writeAll(2, message + "\n");

    std::string dir = logDirectory.empty() ? legacy::root() : logDirectory;
    if (dir.empty()) return -2;
    struct stat ds;
    if (::stat(dir.c_str(), &ds) != 0) return -1;
    if (!S_ISDIR(ds.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    struct tm now{};
    legacy::selectedLocalTime(static_cast<long>(std::time(nullptr)), &now);
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "%05d %05d %s %02d/%02d/%02d %02d:%02d:%02d  ",
                  static_cast<int>(getpid()), static_cast<int>(getppid()), nodeName().c_str(),
                  now.tm_mon + 1, now.tm_mday, now.tm_year % 100, now.tm_hour, now.tm_min,
                  now.tm_sec);
    std::string entry = prefix;
    entry += identity ? identity : "";
    entry += "\n";
    entry += message;
    entry += "\x05\n";

    std::string path = dir + "/statlog";
    mode_t mode = legacy::modeFromDirectory(ds.st_mode);
    // Created with its final mode (the creation mask may only narrow it, so it is set again).
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    bool created = fd >= 0;
    if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return -1;
    if (created) (void)::fchmod(fd, mode);
    struct stat fs;
    if (::fstat(fd, &fs) == 0 && (fs.st_uid != ds.st_uid || fs.st_gid != ds.st_gid))
        (void)::fchown(fd, ds.st_uid, ds.st_gid);
    int n = writeAll(fd, entry);
    ::close(fd);
    return n;
}

int cvcprintf(const char* identity, int number, const cvcmsg_t* table, ...) {
    va_list args;
    va_start(args, table);
    int n = vcvcprintf(identity, number, table, args);
    va_end(args);
    return n;
}

int cvcprintf(std::nullptr_t, const char* directory, const char* identity, int number,
              const cvcmsg_t* table, ...) {
    if (directory) logDirectory = directory;
    va_list args;
    va_start(args, table);
    int n = vcvcprintf(identity, number, table, args);
    va_end(args);
    return n;
}

int ftw_nv(const char* directory, ftw_nv_visit visit, int /*depth*/) {
    if (!directory || !visit) return -1;
    DIR* d = ::opendir(directory);
    if (!d) return -1;
    int result = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string path = std::string(directory) + "/" + e->d_name;
        struct stat st{};
        int kind;
        if (::stat(path.c_str(), &st) != 0)
            kind = 3;
        else if (S_ISDIR(st.st_mode))
            kind = ::access(path.c_str(), R_OK | X_OK) == 0 ? 1 : 2;
        else
            kind = 0;
        result = visit(path.c_str(), &st, kind);
        if (result != 0) break;
    }
    ::closedir(d);
    return result;
}

FILE* pd_flock(const char* path, const char* mode) {
    if (!path) return nullptr;
    int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0444);
    if (fd < 0) return nullptr;
    (void)::fchmod(fd, 0444);  // exactly 0444 whatever the creation mask
    FILE* f = ::fdopen(fd, mode ? mode : "w");
    if (!f) ::close(fd);
    return f;
}

int dogroupsmatch(gid_t group) {
    if (group == getegid()) return 1;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return 0;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = ::getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == group) return 1;
    return 0;
}

namespace {
int argvCount = 0;
int argvError = 0;
std::string quoteChars = "\"'";
}  // namespace

int argv_num() { return argvCount; }
int argv_error() { return argvError; }

int argv_delim(const char* quotes) {
    if (!quotes) return -1;
    quoteChars = quotes;
    return 0;
}

char** argv_make(const char* text, ...) {
    argvCount = 0;
    argvError = 0;
    std::vector<std::string> words;
    va_list args;
    va_start(args, text);
    for (const char* t = text; t; t = va_arg(args, const char*)) {
        const char* p = t;
        for (;;) {
            while (*p == ' ' || *p == '\t') ++p;
            if (!*p) break;
            std::string word;
            if (std::strchr(quoteChars.c_str(), *p)) {
                char q = *p++;
                while (*p && *p != q) word += *p++;
                if (*p) ++p;
            } else {
                while (*p && *p != ' ' && *p != '\t') word += *p++;
            }
            words.push_back(std::move(word));
        }
    }
    va_end(args);
    size_t bytes = (words.size() + 1) * sizeof(char*);
    for (const auto& w : words) bytes += w.size() + 1;
    char** vec = static_cast<char**>(std::malloc(bytes));
    if (!vec) {
        argvError = -2;
        return nullptr;
    }
    char* store = reinterpret_cast<char*>(vec + words.size() + 1);
    for (size_t i = 0; i < words.size(); ++i) {
        vec[i] = store;
        std::memcpy(store, words[i].c_str(), words[i].size() + 1);
        store += words[i].size() + 1;
    }
    vec[words.size()] = nullptr;
    argvCount = static_cast<int>(words.size());
    return vec;
}

namespace legacy {
std::string root() {
    const char* r = cvc_getenv("CVC");
    return r ? r : "";
}
mode_t modeFromDirectory(mode_t dir) {
    mode_t m = (dir & 0010) ? 0640 : 0600;
    if (dir & 0001) m |= 0004;
    if (dir & 0020) m |= 0020;
    if (dir & 0002) m |= 0002;
    return m;
}
bool safeName(const char* name) {
    return name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           !std::strchr(name, '/');
}
}  // namespace legacy
