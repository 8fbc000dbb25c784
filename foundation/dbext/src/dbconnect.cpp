#include "dbext/dbconnect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kitext/exception.h"

namespace {

[[noreturn]] void refuse(const RWEString& path, const std::string& why) {
    throw CvException(RWEString("Database login file ") + path + ": " + why.c_str());
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string trimmed(const std::string& line) {
    size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    size_t last = line.size();
    while (last > first && blank(line[last - 1])) --last;
    return line.substr(first, last - first);
}

// Descriptor closed on every path out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void CvDBConnect::read(const RWEString& path) {
    Descriptor file{::open(path.data(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) refuse(path, std::string("cannot be opened: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        refuse(path, std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) refuse(path, "is not a regular file");
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        refuse(path, "may be read or written by group or others (mode must be 0600 or 0400)");
    // A login file is one short line; anything large is not one.
    constexpr off_t limit = 64 * 1024;
    if (info.st_size > limit) refuse(path, "is too large for a login file");
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            refuse(path, std::string("cannot be read: ") + std::strerror(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(limit)) refuse(path, "is too large for a login file");
    }
    parse(RWEString(RWCString(text)), path);
}

void CvDBConnect::parse(const RWEString& text, const RWEString& path) {
    const std::string all(text.data(), text.length());
    std::string login;
    int lines = 0;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = trimmed(all.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        ++lines;
        login = line;
    }
    if (lines == 0) refuse(path, "holds no login line (user@sid)");
    if (lines > 1) refuse(path, "holds more than one login line");
    const size_t at = login.find('@');
    if (at == std::string::npos || login.find('@', at + 1) != std::string::npos)
        refuse(path, "login line is not of the form user@sid");
    std::string user = login.substr(0, at);
    const size_t slash = user.find('/');
    if (slash != std::string::npos) user.erase(slash);
    const std::string sid = login.substr(at + 1);
    if (user.empty() || sid.empty()) refuse(path, "login line is not of the form user@sid");
    for (const char c : user + sid)
        if (blank(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            refuse(path, "login line holds blanks or control characters");
    _username = RWEString(RWCString(user));
    _sid = RWEString(RWCString(sid));
    _password = RWEString();
}
