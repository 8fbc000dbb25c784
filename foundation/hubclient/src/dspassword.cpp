#include "hubclient/dspassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kitext/exception.h"

bool dataServerPassword(RWEString& password) {
    password = RWEString();
    if (const char* value = std::getenv("CV_DS_PASSWORD")) {
        password = RWEString(value);
        return true;
    }
    const char* file = std::getenv("CV_DS_PASSWORD_FILE");
    if (!file || !*file) return false;
    const RWEString name(file);
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw CvException("Data server password file cannot be read: " + name);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        ::close(fd);
        throw CvException("Data server password file must be a regular file that group and others cannot read: " +
                          name);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw CvException("Data server password file cannot be read: " + name);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 65536) {
            ::close(fd);
            throw CvException("Data server password file is too long: " + name);
        }
    }
    ::close(fd);
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.erase(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    password = RWEString(std::move(text));
    return true;
}
