#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "hubcore/userrepositories.h"
#include "hubtrace.h"
#include "kitext/exception.h"
#include "passwordhash.h"
#include "sysutil/formfile.h"

namespace {

const char* const constructorOrigin = "FileUserRepository::FileUserRepository()";

bool readAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
    }
}

bool writeAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The folder of a path, for syncing the rename.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileUserRepository::FileUserRepository(FormFileEntry& entry, int passwordsRequired)
    : UserRepository(entry), _passwordsRequired(passwordsRequired) {
    try {
        const bool haveFile = entry.getvalue(_idFile, 0, "IDFILE") != 0 && !_idFile.isNull();
        valid(isValid() && !directory().isNull() && haveFile ? 1 : 0);
        if (haveFile) protectFile(_idFile);
        if (isValid()) readFile();
    } catch (CvException& e) {
        hubcore::trace(constructorOrigin, std::string(e.why()));
        valid(0);
    }
}

FileUserRepository::~FileUserRepository() = default;

std::vector<DSUser> FileUserRepository::usersFromText(const RWEString& text, bool* whole) {
    std::vector<DSUser> users;
    FormFileEntry top;
    // Read from text: include directives and sub-file references in a user file are
    // plain text, never files to read. A damaged file keeps what was read before the
    // damage (the reader reports it to the configuration error handler).
    const bool read = top.readFromString(text.data()) == 1;
    if (whole) *whole = read;
    // A damaged read ends inside its last entry: that user is incomplete (a password cut
    // off would read as empty) and is left out.
    const int complete = read ? top.numberOfNodes() : top.numberOfNodes() - 1;
    for (int i = 0; i < complete; ++i) {
        FormFileEntry* child = top.entry(i);
        if (child && child->name() == "CLIENT") {
            std::unique_ptr<DSUser> user(makeUser(*child));
            users.push_back(*user);
        }
    }
    return users;
}

void FileUserRepository::readFile() {
    RWMutexLock::LockGuard guard(monitor());
    const int fd = ::open(_idFile.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string content;
    const bool complete = readAll(fd, content);
    ::close(fd);
    if (!complete) return;
    _users.clear();
    // A password kept in clear is hashed now and the file rewritten, so that no clear
    // password stays on disk until that user's next login. A damaged file is left as it
    // is for its owner to mend.
    bool hashed = false, whole = false;
    for (DSUser& user : usersFromText(RWEString(std::move(content)), &whole)) {
        const RWEString password = user.getValue("Password");
        if (!password.isNull() && !hubcore::isPasswordHash(password)) {
            user.setValue("Password", hubcore::hashPassword(password));
            hashed = true;
        }
        _users.push_back(std::make_unique<DSUser>(std::move(user)));
    }
    if (!hashed) return;
    if (!whole) {
        hubcore::trace("FileUserRepository::readFile()", "damaged user file: clear passwords kept in it");
        return;
    }
    try {
        writeFile();
    } catch (CvException& e) {
        hubcore::trace("FileUserRepository::readFile()", std::string("clear passwords kept in the file: ") + e.why());
    }
}

DSUser* FileUserRepository::makeUser(FormFileEntry& entry) {
    auto user = std::make_unique<DSUser>();
    RWEString name;
    if (entry.numberOfStrings() > 0) name = RWEString(entry.string(0));
    user->username(name);
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry* attribute = entry.entry(i);
        if (!attribute) continue;
        RWEString value;
        if (attribute->numberOfStrings() > 0) value = RWEString(attribute->string(0));
        user->setValue(RWEString(attribute->name()), value);
    }
    return user.release();
}

FormFileEntry* FileUserRepository::makeFFE(const DSUser& user) {
    auto entry = std::make_unique<FormFileEntry>("CLIENT", 1, user.valueCount());
    entry->addvalue(user.username());
    for (int i = 0; i < user.valueCount(); ++i) entry->newentry(user.name(i).data(), user.value(i).data());
    return entry.release();
}

void FileUserRepository::writeFile() {
    FormFileEntry top("CLIENTS", 0, static_cast<int>(_users.size()) + 1);
    for (const auto& user : _users) top.newentry(makeFFE(*user), -1);
    top.generateDigest(1, nullptr, "DIGEST");
    const RWEString text = top.writeToString("  ");

    const RWEString failure = "User Configuration - couldn't write file: " + _idFile;
    // A new file beside the user file, complete and synced before it takes the user
    // file's name: a rewrite that fails or is cut off leaves the previous file whole.
    std::string temporary = _idFile.str() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw CvException(failure);
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text.data(), text.length()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), _idFile.data()) != 0) ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        throw CvException(failure);
    }
    const int dir = ::open(folderOf(_idFile.str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

DSUser* FileUserRepository::find(const RWEString& name) const {
    for (const auto& user : _users)
        if (user->username() == name) return user.get();
    return nullptr;
}

FileUserRepository::Users FileUserRepository::copyOf(const Users& users) {
    Users copy;
    copy.reserve(users.size());
    for (const auto& user : users) copy.push_back(std::make_unique<DSUser>(*user));
    return copy;
}

void FileUserRepository::commit(Users& previous) {
    try {
        writeFile();
    } catch (...) {
        _users.swap(previous);
        throw;
    }
}

DSUser FileUserRepository::withHashedPassword(const DSUser& user) {
    DSUser stored(user);
    const RWEString password = user.getValue("Password");
    if (!password.isNull()) stored.setValue("Password", hubcore::hashPassword(password));
    return stored;
}

DSUser FileUserRepository::getUser(DataServerContext&, RWEString name) const {
    RWMutexLock::LockGuard guard(monitor());
    const DSUser* user = find(name);
    if (!user) throw CvException("User not found: " + name);
    return *user;
}

DSUser FileUserRepository::createUser(DataServerContext&, const DSUser& user) {
    RWMutexLock::LockGuard guard(monitor());
    if (find(user.username())) throw CvException("Creation failure.  User already exists: " + user.username());
    Users previous = copyOf(_users);
    _users.push_back(std::make_unique<DSUser>(withHashedPassword(user)));
    commit(previous);
    return *_users.back();
}

void FileUserRepository::modifyUser(DataServerContext&, const DSUser& user) {
    RWMutexLock::LockGuard guard(monitor());
    DSUser* stored = find(user.username());
    if (!stored) throw CvException("Modification failure.  User doesn't exist: " + user.username());
    Users previous = copyOf(_users);
    *stored = withHashedPassword(user);
    commit(previous);
}

void FileUserRepository::deleteUser(DataServerContext&, const DSUser& user) {
    RWMutexLock::LockGuard guard(monitor());
    for (auto it = _users.begin(); it != _users.end(); ++it) {
        if ((*it)->username() != user.username()) continue;
        Users previous = copyOf(_users);
        _users.erase(it);
        commit(previous);
        return;
    }
    throw CvException("Deletion failure.  User doesn't exist: " + user.username());
}

RWTPtrOrderedVector<RWEString> FileUserRepository::getIdList(DataServerContext&) const {
    RWMutexLock::LockGuard guard(monitor());
    RWTPtrOrderedVector<RWEString> names;
    for (const auto& user : _users) names.insert(new RWEString(user->username()));
    return names;
}
