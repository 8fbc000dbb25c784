#include "filemove.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace intake {

namespace {

// "<base>" or "<base>.n", its last component shortened to fit kNameMax with the suffix.
std::string candidate(const std::string& base, int n) {
    std::string suffix;
    if (n != 0) {
        suffix = ".";
        suffix += std::to_string(n);
    }
    const size_t slash = base.rfind('/');
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    std::string path = base.substr(0, leaf);
    path += fitName(base.substr(leaf), kNameMax - suffix.size());
    path += suffix;
    return path;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool names(const std::string& path, const struct stat& held) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && sameFile(st, held);
}

// Renames without replacing; where the file system cannot say "no replace", link and unlink.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

std::string copyHeld(int held, mode_t mode, const std::string& target, std::string& error) {
    std::string path;
    const int out = createFree(target, mode, path);
    if (out < 0) {
        error = std::strerror(errno);
        return "";
    }
    const bool ok = copyAll(held, out) && ::fsync(out) == 0;
    const int saved = errno;
    if (::close(out) != 0 || !ok) {
        error = std::strerror(ok ? errno : saved);
        ::unlink(path.c_str());
        return "";
    }
    return path;
}

// The name in `source`'s folder that the held file has now (renamed there during its
// load), or "".
std::string renamedInFolder(const std::string& source, const struct stat& held) {
    if (held.st_nlink == 0) return "";
    const size_t slash = source.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : source.substr(0, slash == 0 ? 1 : slash);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return "";
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            sameFile(st, held)) {
            found = folder;
            found += "/";
            found += entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string fitName(const std::string& name, size_t room) {
    if (name.size() <= room) return name;
    size_t end = room;
    // Back to the first byte of a sequence: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

int createFree(const std::string& base, mode_t mode, std::string& path) {
    for (int n = 0;; ++n) {
        path = candidate(base, n);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST || n == 100000) return -1;
    }
}

bool copyAll(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        at += n;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

std::string moveHeldFile(const std::string& source, int held, const std::string& target, std::string& error) {
    struct stat mine {};
    if (::fstat(held, &mine) != 0) {
        error = std::strerror(errno);
        return "";
    }
    const mode_t mode = mine.st_mode & 07777;
    std::string from = source;
    if (!names(from, mine)) {
        // Renamed within its folder during the load: it goes from there, so that the loaded
        // file does not stay behind to be loaded again.
        from = renamedInFolder(source, mine);
        if (from.empty()) return copyHeld(held, mode, target, error);
    }
    for (int n = 0;; ++n) {
        const std::string to = candidate(target, n);
        if (renameNoReplace(from, to) == 0) {
            if (names(to, mine)) return to;
            // Another file was dropped under the name between the look and the rename: it
            // goes back, and the held file is copied.
            renameNoReplace(to, from);
            return copyHeld(held, mode, target, error);
        }
        if (errno == EEXIST && n < 100000) continue;
        if (errno != EXDEV) {
            error = std::strerror(errno);
            return "";
        }
        const std::string copied = copyHeld(held, mode, target, error);
        if (!copied.empty() && names(from, mine)) ::unlink(from.c_str());
        return copied;
    }
}

}  // namespace intake
