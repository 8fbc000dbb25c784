#include "reportgen/generatorenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "tracelog/trace.h"

GeneratorEnv::GeneratorEnv(const RWEString& programName) : LogUserEnv(programName) {}

GeneratorEnv::~GeneratorEnv() = default;

void GeneratorEnv::logReason(const RWEString& reason) {
    _lastReason = reason;
    logError(("REASONTEXT:" + reasonId() + ":" + reason + "\n").data(), nullptr);
}

int GeneratorEnv::openRunLog(const RWEString& path) {
    if (path.isNull()) return 1;
    // The last component is never followed as a link and must be a regular file.
    const int fd = ::open(path.data(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return 0;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return 0;
    return openLog(path.data(), false) ? 1 : 0;
}

void GeneratorEnv::announce(const RWEString& prefix, const RWEString& id) {
    const RWEString line = prefix + id + "\n";
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << line.data();
        std::cerr.flush();
    }
    logError(line.data(), nullptr);
}
