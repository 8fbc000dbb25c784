#include "uniquefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sysutil {

RWEString temporaryDirectory(const RWEString& directory) {
    if (!directory.isNull()) return directory;
    const char* env = std::getenv("TMPDIR");
    struct stat st {};
    if (env && *env && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode) &&
        ::access(env, W_OK | X_OK) == 0)
        return RWEString(env);
    return RWEString("/tmp");
}

RWEString createUniqueFile(const RWEString& directory, const RWEString& prefix) {
    std::string name = directory.str();
    if (name.empty() || name.back() != '/') name += '/';
    size_t used = 0;
    for (char c : prefix.str()) {
        if (used == 5) break;
        if (c == '/') continue;
        name += c;
        ++used;
    }
    name += "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return RWEString();
    ::close(fd);
    return RWEString(name);
}

}  // namespace sysutil
