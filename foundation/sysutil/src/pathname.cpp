#include "sysutil/pathname.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "childsupport.h"
#include "sysutil/directory.h"
#include "tracelog/output.h"

namespace {

// The first reference "${...}" in s: its position and length.
bool findReference(const std::string& s, size_t& pos, size_t& len) {
    const size_t open = s.find("${");
    if (open == std::string::npos) return false;
    const size_t close = s.find('}', open + 2);
    if (close == std::string::npos) return false;
    pos = open;
    len = close - open + 1;
    return true;
}

void expandHome(std::string& s) {
    if (s.compare(0, 2, "~/") == 0) s.replace(0, 1, "${HOME}");
}

// The working directory, empty when it cannot be read.
std::string workingDirectory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// More top-level references than any real path holds: the expansion stops there.
constexpr int kMaxReferences = 4096;

}  // namespace

Pathname::Pathname(const char* dir, const char* name) : _path(dir ? dir : "") {
    *this += name;
}

Pathname::~Pathname() = default;

Pathname& Pathname::operator+=(const char* s) {
    if (s && s[0] == '/') {
        _path = s;
        return *this;
    }
    if (!_path.isNull() && _path[_path.length() - 1] != '/') _path += "/";
    if (s) _path += s;
    return *this;
}

RWEString Pathname::dirname(int expand) const {
    const size_t slash = _path.last('/');
    const RWEString dir = slash == RW_NPOS ? _path : RWEString(_path.data(), slash + 1);
    return expand ? expandEnvVars(dir.data()) : dir;
}

RWEString Pathname::basename(int expand) const {
    const size_t slash = _path.last('/');
    const RWEString base = slash == RW_NPOS ? RWEString() : RWEString(_path.data() + slash + 1);
    return expand ? expandEnvVars(base.data()) : base;
}

Pathname& Pathname::chop() {
    _path = dirname(0);
    return *this;
}

RWEString Pathname::expandEnvVars(const char* text) {
    if (!text || !*text) return RWEString();
    std::string str = text;
    for (int round = 0; round < kMaxReferences; ++round) {
        expandHome(str);
        size_t pos, len;
        if (!findReference(str, pos, len)) return RWEString(str);
        std::string token = str.substr(pos, len);
        std::set<std::string> seen;
        bool recursive = false;
        size_t rpos, rlen;
        while (findReference(token, rpos, rlen)) {
            const std::string ref = token.substr(rpos, rlen);
            if (!seen.insert(ref).second) {
                cvWriteLine(std::cout, RWEString("Error: Pathname::expandEnvVars(): \"") + ref +
                                           "\" is recursively defined.");
                recursive = true;
                break;
            }
            const char* value = std::getenv(ref.substr(2, rlen - 3).c_str());
            token.replace(rpos, rlen, value ? value : "");
            expandHome(token);
        }
        str.replace(pos, len, token);
        if (recursive) break;
    }
    return RWEString(str);
}

RWEString Pathname::absolutePath() const {
    const RWEString p = pathname();
    if (p.isNull() || p[0] == '/') return p;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) {
        cvWriteLine(std::cerr, RWEString("getcwd: ") + std::strerror(errno));
        return p;
    }
    return RWEString(cwd.get()) + "/" + p;
}

RWEString Pathname::ntPath() const {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return RWEString();
    return RWEString("\\\\~") + host + absolutePath().transpose('/', '\\');
}

int Pathname::isdir() const {
    return Directory::exists(pathname().data());
}

RWEString Pathname::getRelativePath(const char* target) {
    const std::string to = target ? target : "";
    const std::vector<std::string> here = components(workingDirectory());
    const std::vector<std::string> there = components(to);
    if (there.empty() || (!here.empty() && here[0] != there[0])) return RWEString(to);
    size_t common = 0;
    while (common < here.size() && common < there.size() && here[common] == there[common]) ++common;
    std::string result;
    if (common == here.size()) {
        result = ".";
    } else {
        for (size_t i = common; i < here.size(); ++i) result += i == common ? ".." : "/..";
    }
    for (size_t i = common; i < there.size(); ++i) result += "/" + there[i];
    return RWEString(result);
}

RWEString Pathname::prependDotDot(const char* p, RWEString& s) {
    for (const char* c = p; c && *c; ++c)
        if (*c == '/') s.prepend("../");
    return s;
}

int Pathname::createFile(int mode) {
    const int fd =
        ::open(_path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

int Pathname::permissionStatus(int mode) const {
    struct stat st {};
    return ::stat(_path.data(), &st) == 0 && st.st_mode == static_cast<mode_t>(mode) ? 1 : 0;
}

int Pathname::exists() const {
    errno = 0;
    struct stat st {};
    return ::stat(_path.data(), &st) == 0 ? 1 : 0;
}

int Pathname::ensureStatus(int mode) {
    errno = 0;
    struct stat st {};
    if (::stat(_path.data(), &st) != 0 && !createFile(mode)) return 0;
    return permissionStatus(mode);
}

int Pathname::changePermission(int mode) const {
    return ::chmod(_path.data(), static_cast<mode_t>(mode)) == 0 ? 1 : 0;
}
