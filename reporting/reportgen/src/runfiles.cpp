#include "reportgen/runfiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kit/ignorecase.h"
#include "kitext/exception.h"

namespace reportgen {

namespace {

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// realpath of an existing path; empty when it cannot be resolved.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::string();
    return buffer;
}

bool within(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The port of "port@host" or of a bare port.
std::string portOf(const std::string& address) {
    return address.substr(0, address.find('@'));
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

RWEString localHostName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return RWEString();
    return RWEString(host);
}

RWEString spoolFolder() {
    const std::string spool = envText("RG_SPOOLDIR");
    return RWEString(spool.empty() ? "/tmp" : spool.c_str());
}

RWEString logFolder() {
    const std::string logs = envText("RG_LOGS");
    return logs.empty() ? spoolFolder() : RWEString(logs.c_str());
}

RWEString confinedPath(const RWEString& name, const RWEString& folder) {
    const std::string text(name.data(), name.length());
    if (text.empty() || text.find('\0') != std::string::npos) return RWEString();
    const std::string base = resolved(std::string(folder.data(), folder.length()));
    if (base.empty()) return RWEString();
    const std::string path = text[0] == '/' ? text : base + "/" + text;
    const size_t slash = path.rfind('/');
    const std::string leaf = path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return RWEString();
    const std::string dir = resolved(slash == 0 ? std::string("/") : path.substr(0, slash));
    if (dir.empty() || !within(dir, base)) return RWEString();
    const std::string full = (dir == "/" ? std::string() : dir) + "/" + leaf;
    // An existing file must be a regular file reached without a link.
    const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) return RWEString();
        struct stat st;
        if (::lstat(full.c_str(), &st) == 0) return RWEString();  // a dangling link
    } else {
        struct stat st;
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (!regular) return RWEString();
    }
    return RWEString(full.c_str());
}

RWEString confineSpoolFile(const RWEString& name) {
    if (name == "-") return name;
    const RWEString path = confinedPath(name, spoolFolder());
    if (path.isNull()) throw CvException("Spool file outside the spool folder: " + name);
    return path;
}

RWEString confineLogFile(const RWEString& name) {
    const RWEString path = confinedPath(name, logFolder());
    if (path.isNull()) throw CvException("Log file outside the log folder: " + name);
    return path;
}

bool allowedAddress(const RWEString& address) {
    const std::string text(address.data(), address.length());
    if (text.empty()) return true;
    const size_t at = text.find('@');
    const std::string port = portOf(text);
    if (!allDigits(port)) return false;
    bool portKnown = false;
    for (const char* name : {"FX_DS_PORT", "RS_DS_PORT", "PM_PORT", "CV_PM_PORT"}) {
        const std::string own = portOf(envText(name));
        if (!own.empty() && own == port) portKnown = true;
    }
    if (!portKnown) return false;
    if (at == std::string::npos) return true;
    const std::string host = text.substr(at + 1);
    if (host.empty()) return false;
    const RWEString local = localHostName();
    const std::string server = envText("CV_SERVER");
    for (const std::string& own : {std::string(local.data(), local.length()), std::string("localhost"),
                                   std::string("127.0.0.1"), server}) {
        if (!own.empty() && rwEqualIgnoreCase(own, host)) return true;
    }
    return false;
}

void checkAddress(const RWEString& address) {
    if (!allowedAddress(address)) throw CvException("Address not allowed: " + address);
}

}  // namespace reportgen
