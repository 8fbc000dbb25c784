#include "sysutil/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "uniquefile.h"

namespace {

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int unlinkRetry(int dirFd, const char* name, int flags) {
    int r;
    do r = ::unlinkat(dirFd, name, flags);
    while (r != 0 && errno == EINTR);
    return r;
}

// Removes every entry of the open directory `dirFd`, which it takes over and closes.
// The walk goes by descriptors and never follows a symbolic link, so a link or a
// directory renamed meanwhile cannot lead it outside the tree. 1 when all went.
int removeContents(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int ok = 1;
    const int fd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (isDotOrDotDot(name)) continue;
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = 0;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !removeContents(sub) || unlinkRetry(fd, name, AT_REMOVEDIR) != 0) ok = 0;
        } else if (unlinkRetry(fd, name, 0) != 0) {
            ok = 0;
        }
    }
    ::closedir(dir);
    return ok;
}

// deepDelete of a path: refused for a symbolic link and anything but a directory.
int deleteTree(const RWEString& path) {
    std::string p = path.str();
    while (p.size() > 1 && p.back() == '/') p.pop_back();  // a trailing "/" would follow a link
    if (p.empty()) return 0;
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !removeContents(fd)) return 0;
    return ::rmdir(p.c_str()) == 0 ? 1 : 0;
}

}  // namespace

int Directory::exists(const char* path) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0)
        return (!path || errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int Directory::createsingledir(const char* path) {
    return path && ::mkdir(path, 0777) == 0 ? 1 : -1;
}

int Directory::create() {
    if (isNull()) return 0;
    std::string prefix = (*this)[0] == '/' ? "/" : "";
    bool any = false;
    size_t start = 0;
    while (start <= length()) {
        size_t end = first('/', start);
        if (end == RW_NPOS) end = length();
        if (end > start) {
            if (any && prefix.back() != '/') prefix += '/';
            prefix.append(data() + start, end - start);
            any = true;
            int r = exists(prefix.c_str());
            if (r == 0) {
                r = createsingledir(prefix.c_str());
                // Made meanwhile by someone else is as good.
                if (r != 1 && errno == EEXIST && exists(prefix.c_str()) == 1) r = 1;
            }
            if (r != 1) return r;
        }
        start = end + 1;
    }
    return any ? 1 : 0;
}

int Directory::isWriteable() {
    if (isNull()) return 0;
    const RWEString probe = sysutil::createUniqueFile(*this, "__rca");
    if (probe.isNull()) return 0;
    unlinkRetry(AT_FDCWD, probe.data(), 0);
    return 1;
}

int Directory::deepDelete() {
    return deleteTree(*this);
}

int Directory::deepDeleteAt(int dirFd, const char* name) {
    if (!name || !*name || std::strchr(name, '/') || isDotOrDotDot(name)) return 0;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !removeContents(fd)) return 0;
    return unlinkRetry(dirFd, name, AT_REMOVEDIR) == 0 ? 1 : 0;
}

RWEString Directory::uniqueFilename(const RWEString& prefix) {
    if (!isWriteable()) return RWEString();
    return sysutil::createUniqueFile(*this, prefix);
}

int Directory::rmComponents(Directory_iterator& it) {
    return deleteTree(it.path());
}

// ---- Directory_iterator ----

Directory_iterator::Directory_iterator(const RWEString& path, Diriter_file_type type)
    : _type(type), _path(path) {
    open();
}

Directory_iterator::Directory_iterator(Directory& directory, Diriter_file_type type)
    : Directory_iterator(static_cast<const RWEString&>(directory), type) {}

Directory_iterator::~Directory_iterator() {
    closeStream();
}

void Directory_iterator::reset(const RWEString& path, Diriter_file_type type) {
    _type = type;
    _path = path;
    closeStream();
    open();
}

void Directory_iterator::reset(Directory& directory, Diriter_file_type type) {
    reset(static_cast<const RWEString&>(directory), type);
}

void Directory_iterator::open() {
    _dir = ::opendir(_path.data());
}

void Directory_iterator::closeStream() {
    if (_dir) ::closedir(static_cast<DIR*>(_dir));
    _dir = nullptr;
}

RWEString Directory_iterator::operator()() {
    DIR* dir = static_cast<DIR*>(_dir);
    if (!dir) return RWEString();
    while (dirent* entry = ::readdir(dir)) {
        if (_type == Diriter_any) return RWEString(entry->d_name);
        struct stat st {};
        const int flags = _type == Diriter_regular_nolink ? AT_SYMLINK_NOFOLLOW : 0;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, flags) != 0) continue;
        const bool match = ((_type == Diriter_regular || _type == Diriter_regular_nolink) &&
                            S_ISREG(st.st_mode)) ||
                           (_type == Diriter_directory && S_ISDIR(st.st_mode)) ||
                           (_type == Diriter_fifo && S_ISFIFO(st.st_mode));
        if (match) return RWEString(entry->d_name);
    }
    return RWEString();
}
