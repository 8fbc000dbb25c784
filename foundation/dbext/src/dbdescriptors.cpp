#include "dbext/dbdescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbcookies.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment descriptorTrace("TRACE_DBD");
CvEnvironment twoTask("TWO_TASK");
CvEnvironment oracleSid("ORACLE_SID");

// Serialises the tests and settings of TWO_TASK and ORACLE_SID.
RWMutexLock& twotaskMutex() {
    static auto* m = new RWMutexLock;
    return *m;
}

constexpr size_t kMaxLine = 1023;

// Fields separated by runs of tabs and line ends; leading separators are skipped.
std::vector<RWEString> fieldsOf(const RWEString& line) {
    std::vector<RWEString> fields;
    const std::string& s = line.str();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == '\t' || s[i] == '\n')) ++i;
        if (i == s.size()) break;
        const size_t start = i;
        while (i < s.size() && s[i] != '\t' && s[i] != '\n') ++i;
        fields.emplace_back(s.substr(start, i - start));
    }
    return fields;
}

// The lines as one piece: no other thread's line comes between them.
void traceLines(std::ostream& os, std::initializer_list<RWCString> lines) {
    std::string text;
    for (const RWCString& l : lines) text += (text.empty() ? "" : "\n") + l.str();
    cvWriteLine(os, text);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Reads one line of at most kMaxLine characters, without its line end. False at the end of
// the file, at a read error and for a longer line.
bool readLine(FILE* f, std::string& line) {
    line.clear();
    int c = std::getc(f);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(f)) {
        if (line.size() == kMaxLine) return false;
        line.push_back(static_cast<char>(c));
    }
    return !std::ferror(f);
}

}  // namespace

// ---- DatabaseDescriptor

DatabaseDescriptor::DatabaseDescriptor(const char* owner) : ownerName(owner ? owner : "") {
    cookies();
}

DatabaseDescriptor::~DatabaseDescriptor() {
    if (descriptorTrace.intValue()) {
        traceLines(std::cout, {"DatabaseDescriptor: DatabaseDescriptor::~DatabaseDescriptor() " +
                                   databaseLabel,
                               RWEString::format("DatabaseDescriptor: _database=%p",
                                                 static_cast<void*>(_database.get()))});
    }
    _database.reset();
    if (descriptorTrace.intValue())
        traceLines(std::cout, {"DatabaseDescriptor: deleted _database"});
}

DatabaseCookies& DatabaseDescriptor::cookies() {
    static auto* store = new DatabaseCookies(13);
    return *store;
}

int DatabaseDescriptor::read(const RWEString& line) {
    const std::vector<RWEString> fields = fieldsOf(line);
    if (descriptorTrace.intValue()) {
        // The password (the fifth field) never reaches a trace.
        RWEString shown;
        for (size_t i = 0; i < fields.size() && i < 4; ++i) {
            if (i) shown += '\t';
            shown += fields[i];
        }
        traceLines(std::cout, {"DatabaseDescriptor: DatabaseDescriptor::read( " + shown + " )"});
    }
    int result = 0;
    if (!fields.empty()) {
        databaseLabel = fields[0];
        RWEString* const targets[] = {&serverName, &databaseName, &userName, &passWord};
        for (size_t i = 1; i < fields.size() && i <= std::size(targets); ++i)
            *targets[i - 1] = fields[i] == " " ? RWEString() : fields[i];
        updateFromCookie();
        result = 1;
    }
    if (descriptorTrace.intValue()) trace(std::cout);
    return result;
}

RWDBDatabase DatabaseDescriptor::openDatabase() {
    currentUserName = userName;
    currentPassWord = passWord;
    {
        RWMutexLock::LockGuard guard(twotaskMutex());
        if (!oracleSid.isSet()) oracleSid.putEnv(serverName.data());
        if (!twoTask.isSet()) twoTask.putEnv(serverName.data());
    }
    DbConnectionDef def(serverName, userName, passWord);
    def.dbname(databaseName);
    RWDBDatabase db = RWEDBManager::rawDB(def);
    if (descriptorTrace.intValue()) {
        traceLines(std::cout, {"DatabaseDescriptor: openDatabase " + serverName + ", " + userName +
                               ", " + databaseName + " isValid=" + (db.isValid() ? "1" : "0")});
    }
    return db;
}

const RWDBDatabase* DatabaseDescriptor::database() {
    if (_database && userName == currentUserName && passWord == currentPassWord)
        return _database.get();
    _database.reset();
    _database = std::make_unique<RWDBDatabase>(openDatabase());
    return _database.get();
}

void DatabaseDescriptor::closeDatabase() {
    _database.reset();
}

void DatabaseDescriptor::trace(std::ostream& os) const {
    traceLines(os,
               {"DatabaseDescriptor: DatabaseDescriptor", "databaseLabel=" + databaseLabel,
                "serverName=" + serverName, "databaseName=" + databaseName, "userName=" + userName,
                "currentUserName=" + currentUserName, _database ? "database open" : "no database"});
}

void DatabaseDescriptor::updateFromCookie() {
    cookies().load(this);
}

void DatabaseDescriptor::updateCookie() {
    cookies().save(this);
}

int DatabaseDescriptor::hasCookie() {
    return cookies().cookieExists(this);
}

int DatabaseDescriptor::failedConnection() {
    return cookies().failedConnection(this);
}

void DatabaseDescriptor::failedConnection(int flag) {
    cookies().failedConnection(this, flag);
}

// ---- DatabaseDescriptors

DatabaseDescriptors::DatabaseDescriptors(RWEString ownerName) : _ownerName(std::move(ownerName)) {}

DatabaseDescriptors::~DatabaseDescriptors() {
    _descriptors.clearAndDestroy();
}

int DatabaseDescriptors::read(const RWEString& fileName) {
    const char* const origin = "DatabaseDescriptors::read()";
    const RWEString notValid = "Database descriptors file, " + fileName + ", is not a valid file.";
    struct stat st {};
    if (::stat(fileName.data(), &st) != 0 || !S_ISREG(st.st_mode)) {
        _status.error(Status::ERROR, notValid.data(), origin);
        return 0;
    }
    const int fd = ::open(fileName.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    std::unique_ptr<FILE, FileCloser> file(fd >= 0 ? ::fdopen(fd, "r") : nullptr);
    if (!file) {
        if (fd >= 0) ::close(fd);
        _status.error(Status::ERROR,
                      ("Failed to open database descriptors file, " + fileName + ".").data(),
                      origin);
        return 0;
    }
    // What was opened is what counts: the name may have been replaced since the stat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        _status.error(Status::ERROR, notValid.data(), origin);
        return 0;
    }
    // The file holds passwords in the clear: like libpq's password file, it must not be
    // open to group or others.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        _status.error(Status::ERROR,
                      ("Database descriptors file, " + fileName +
                       ", has group or world access; permissions should be u=rw (0600) or less.")
                          .data(),
                      origin);
        return 0;
    }
    std::string line;
    while (readLine(file.get(), line)) {
        if (line.empty() || line[0] == '#') continue;
        createAndInsert(RWEString(line));
    }
    return 1;
}

DatabaseDescriptor* DatabaseDescriptors::createAndInsert(const RWEString line) {
    auto descriptor = std::make_unique<DatabaseDescriptor>(_ownerName.data());
    if (!descriptor->read(line)) return nullptr;
    return insert(descriptor.release());
}

DatabaseDescriptor* DatabaseDescriptors::insert(DatabaseDescriptor* descriptor) {
    _descriptors.append(descriptor);
    return descriptor;
}

DatabaseDescriptor* DatabaseDescriptors::find(const RWEString& label) const {
    for (RWCollectable* item : _descriptors) {
        auto* d = static_cast<DatabaseDescriptor*>(item);
        if (d->databaseLabel == label) return d;
    }
    return nullptr;
}

void DatabaseDescriptors::closeAllDatabases() {
    for (RWCollectable* item : _descriptors)
        static_cast<DatabaseDescriptor*>(item)->closeDatabase();
}

int DatabaseDescriptors::hasCookies() {
    for (RWCollectable* item : _descriptors)
        if (!static_cast<DatabaseDescriptor*>(item)->hasCookie()) return 0;
    return 1;
}

int DatabaseDescriptors::hasFailedConnections() {
    int flags = 0;
    for (RWCollectable* item : _descriptors)
        flags |= static_cast<DatabaseDescriptor*>(item)->failedConnection();
    return flags;
}
