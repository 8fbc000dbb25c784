#include "formfile_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <istream>

#include "sysutil/configerror.h"

namespace formfile {

namespace {

thread_local ReadContext* current = nullptr;
std::atomic<unsigned> nextReadId{1};

}  // namespace

ReadScope::ReadScope(bool fresh, bool filesAllowed) : outer_(current) {
    if (outer_ && !fresh) {
        ctx_ = outer_;
        return;
    }
    own_.id = nextReadId.fetch_add(1, std::memory_order_relaxed);
    if (own_.id == 0) own_.id = nextReadId.fetch_add(1, std::memory_order_relaxed);
    own_.filesAllowed = filesAllowed;
    ctx_ = &own_;
    current = ctx_;
}

ReadScope::~ReadScope() {
    current = outer_;
}

struct InputFile::Buffers {
    explicit Buffers(int fd) : buf(fd, std::ios::in), is(&buf) {}
    __gnu_cxx::stdio_filebuf<char> buf;  // closes the descriptor
    std::istream is;
};

InputFile::InputFile(const char* path) {
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) id_ = {st.st_dev, st.st_ino};
    buf_ = std::make_unique<Buffers>(fd);
    stream_ = &buf_->is;
}

InputFile::~InputFile() = default;

namespace {

bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool replaceFile(const char* path, const std::string& content) {
    if (!path || !*path) return false;
    std::string target = path;
    struct stat st {};
    const bool exists = ::lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path, resolved)) return false;
        target = resolved;
        if (::stat(resolved, &st) != 0) return false;
    }

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(::getpid()) + "." +
               std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && writeAll(fd, content) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

void report(const RWCString& message) {
    configenverrorhandler(message.data());
}

}  // namespace formfile
