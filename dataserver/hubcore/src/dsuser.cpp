#include "hubcore/dsuser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "hubtrace.h"
#include "kit/exceptions.h"
#include "kit/ignorecase.h"
#include "kitext/exception.h"
#include "sysutil/formfile.h"

// ---- DSUser ----

DSUser::~DSUser() = default;

void DSUser::setValue(RWEString name, RWEString value) {
    for (auto& pair : _values)
        if (pair.first == name) {
            pair.second = std::move(value);
            return;
        }
    _values.emplace_back(std::move(name), std::move(value));
}

RWEString DSUser::getValue(RWEString name) const {
    for (const auto& pair : _values)
        if (pair.first == name) return pair.second;
    return RWEString();
}

bool DSUser::adminUser() const {
    return rwEqualIgnoreCase(getValue("UserType").view(), "admin");
}

RWEString DSUser::name(int i) const {
    if (i < 0 || i >= valueCount())
        throw RWBoundsErr("DSUser: attribute index " + std::to_string(i) + " out of range");
    return _values[static_cast<size_t>(i)].first;
}

RWEString DSUser::value(int i) const {
    if (i < 0 || i >= valueCount())
        throw RWBoundsErr("DSUser: attribute index " + std::to_string(i) + " out of range");
    return _values[static_cast<size_t>(i)].second;
}

// ---- UserRepository ----

namespace {

const char* const lockMessage =
    "User config directory lock file locked by another DataServer, or cannot be created";

bool sameFile(int fd, const char* path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The folder and base name of a path, the folder resolved (empty when it does not exist).
std::pair<std::string, std::string> resolvedParts(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {resolved("."), std::string(path)};
    return {resolved(std::string(path.substr(0, slash == 0 ? 1 : slash))), std::string(path.substr(slash + 1))};
}

bool plainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name != ".lock" &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

UserRepository::UserRepository(FormFileEntry& entry) {
    if (!entry.getvalue(_directory, 0, "DIRECTORY")) return;
    claimLock();
}

void UserRepository::claimLock() {
    const RWEString path = lockFileName();
    int fd = -1;
    // Another server may remove the file between our open and our lock; then the lock we
    // got is on a file no longer at the path, and we try again.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(path.data(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) break;
        _lockFile.fd(fd);
        if (!_lockFile.getLock(F_WRLCK)) {
            _lockFile.fd(-1);
            ::close(fd);
            fd = -1;
            break;
        }
        if (!sameFile(fd, path.data())) {
            _lockFile.fd(-1);
            ::close(fd);
            fd = -1;
        }
    }
    _valid = fd >= 0 ? 1 : 0;
    if (!_valid) hubcore::trace("UserRepository::UserRepository()", lockMessage);
}

UserRepository::~UserRepository() {
    const int fd = _lockFile.fd();
    if (fd < 0) return;
    // Removed while the lock is still held, and only when the path is still our file, so
    // that no other server can have claimed the directory in between.
    const RWEString path = lockFileName();
    if (sameFile(fd, path.data())) ::unlink(path.data());
    _lockFile.fd(-1);
    ::close(fd);
}

DSUser UserRepository::createUser(DataServerContext&, const DSUser&) {
    throw CvException("User creation not implemented");
}

void UserRepository::modifyUser(DataServerContext&, const DSUser&) {
    throw CvException("User modification not implemented");
}

void UserRepository::deleteUser(DataServerContext&, const DSUser&) {
    throw CvException("User deletion not implemented");
}

RWTPtrOrderedVector<RWEString> UserRepository::getIdList(DataServerContext&) const {
    throw CvException("Obtaining list of users not implemented");
}

RWEString UserRepository::getPathname(RWEString name) const {
    if (name.isNull() || name.data()[0] == '/') return name;
    return _directory + "/" + name;
}

RWEString UserRepository::lockFileName() const {
    return getPathname(".lock");
}

void UserRepository::protectFile(const RWEString& path) {
    _protected = path.str();
}

bool UserRepository::isProtected(const std::string& path) const {
    if (_protected.empty()) return false;
    const auto [folder, base] = resolvedParts(path);
    const auto [protectedFolder, protectedBase] = resolvedParts(_protected);
    // The file itself, and the new files its rewrite makes beside it.
    if (!folder.empty() && folder == protectedFolder &&
        (base == protectedBase || base.compare(0, protectedBase.size() + 1, protectedBase + ".") == 0))
        return true;
    // Another name of the same file (a link).
    struct stat a {}, b {};
    return ::stat(path.c_str(), &a) == 0 && ::stat(_protected.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

RWEString UserRepository::configPathname(const RWEString& name) const {
    const RWEString path = insideDirectory(name);
    if (isProtected(path.str())) throw CvException("Invalid user configuration name: " + name);
    return path;
}

RWEString UserRepository::insideDirectory(const RWEString& name) const {
    const std::string_view text = name.view();
    if (plainComponent(text)) return _directory + "/" + name;
    if (!text.empty() && text[0] == '/' && text.find('\0') == std::string_view::npos) {
        const size_t slash = text.rfind('/');
        const std::string parent(text.substr(0, slash == 0 ? 1 : slash));
        const std::string_view base = text.substr(slash + 1);
        const std::string dir = resolved(_directory.str());
        const std::string where = resolved(parent);
        if (plainComponent(base) && !dir.empty() && !where.empty() &&
            (where == dir || where.compare(0, dir.size() + 1, dir + "/") == 0))
            return name;
    }
    throw CvException("Invalid user configuration name: " + name);
}

void UserRepository::setUserConfig(DataServerContext&, const DSUser& user, const RWEString& text) {
    if (_directory.isNull()) throw CvException("Not configured for user configuration storage");
    RWEString file = user.getValue("CONFIG");
    if (file.isNull()) file = user.username();
    const RWEString path = configPathname(file);
    RWMutexLock::LockGuard guard(_monitor);
    // Written to a file of its own beside the target and renamed over it once complete, so
    // a failed write leaves the previous text as it was.
    std::string temporary = path.str() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        const char* p = text.data();
        size_t left = text.length();
        while (ok && left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else {
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        if (::close(fd) != 0) ok = false;
        if (ok && ::rename(temporary.c_str(), path.data()) != 0) ok = false;
        if (!ok) ::unlink(temporary.c_str());
    }
    if (!ok) throw CvException("Couldn't open config file: " + path);
}

RWEString UserRepository::getUserConfig(DataServerContext&, const DSUser& user) {
    if (_directory.isNull()) throw CvException("Not configured for user configuration retrieval");
    RWEString file = user.getValue("ConfigFile");
    if (file.isNull()) file = user.username();
    const RWEString path = configPathname(file);
    RWMutexLock::LockGuard guard(_monitor);
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return RWEString();
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return RWEString(std::move(content));
}
