#include "sysutil/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "sysutil/formfile.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"
#include "username.h"

namespace {

// The login name of the process's user, or empty.
RWEString loginName() {
    char name[256];
    if (::getlogin_r(name, sizeof name) == 0 && name[0]) return RWEString(name);
    return sysutil::effectiveUserName();
}

void printLine(const RWEString& line) {
    cvWriteLine(std::cout, line);
}

}  // namespace

MakeBackupFile::MakeBackupFile(FormFileEntry* entry, const RWEString& fileName,
                               const RWEString& shortName)
    : _entry(entry), _fileName(fileName), _shortName(shortName) {}

MakeBackupFile::~MakeBackupFile() = default;

int MakeBackupFile::saveFile() {
    if (!_entry || _fileName.isNull()) return 0;
    const RWEString backupName = _fileName + _backupExtension;
    const RWEString olderName = backupName + _extensionNumber;

    if (::access(backupName.data(), F_OK) == 0 && ::access(backupName.data(), W_OK) == 0) {
        if (::rename(backupName.data(), olderName.data()) == 0) {
            writeMessage(olderName, backupName);
        } else {
            const char* why = std::strerror(errno);
            RWEString line = "Error: ";
            if (why && *why) line += RWEString(why) + " in ";
            printLine(line + "trying to rename " + backupName + " to " + olderName);
        }
    }

    if (saveFile(backupName)) {
        writeMessage(backupName, RWEString());
        return 1;
    }
    if (_shortName.isNull()) return 0;

    RWEString user = loginName();
    if (user.isNull()) user = "MyName";
    const RWEString personal = _directory + _shortName + "." + user;
    if (saveFile(personal)) {
        writeMessage(personal, RWEString());
        return 1;
    }

    std::string unique = (_directory + _shortName + ".XXXXXX").str();
    const int fd = ::mkostemp(unique.data(), O_CLOEXEC);
    if (fd < 0) return 0;
    if (!writeTo(fd)) {
        ::unlink(unique.c_str());
        return 0;
    }
    writeMessage(RWEString(unique), RWEString());
    return 1;
}

int MakeBackupFile::saveFile(const RWEString& path) {
    if (!_entry) return 0;
    const int fd = ::open(path.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    if (!writeTo(fd)) {
        ::unlink(path.data());
        return 0;
    }
    return 1;
}

// Gives the new file the mode of the file it backs up (0600 when that cannot be read),
// writes the tree with the editor footer and closes the descriptor.
int MakeBackupFile::writeTo(int fd) const {
    struct stat st {};
    const mode_t mode = ::stat(_fileName.data(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    std::ostringstream text;
    _entry->write(text, "  ", 1);
    const std::string content = text.str();
    bool ok = ::fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n >= 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = (::close(fd) == 0) && ok;
    return ok ? 1 : 0;
}

RWEString MakeBackupFile::warning() const {
    return "All attempts trying to create a backup file for " + _fileName +
           " have failed.\nPlease manually create a backup copy.\n";
}

void MakeBackupFile::writeMessage(const RWEString& savedIn, const RWEString& copyOf) const {
    printLine("Backup copy of " + (copyOf.isNull() ? _fileName : copyOf) + " saved in " + savedIn);
}

void MakeBackupFile::setDirectory(const RWEString& directory) {
    RWEString d = directory;
    if (!d.isNull() && d[d.length() - 1] == '/') d.remove(d.length() - 1);
    _directory = d + "/";
}

void MakeBackupFile::setBackupExtension(const RWEString& extension) {
    _backupExtension = "." + extension;
}
