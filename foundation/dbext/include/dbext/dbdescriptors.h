// Database descriptors: the databases a program may open, each under a short label, read
// from a descriptors file with one tab-separated line per database:
//     label  server  database  user  password
// Lines that are empty or start with "#" are skipped; a field of one blank is empty. The
// file holds passwords, so one that group or others may access is refused.
//
// A descriptor opens its database on first use (outside the pool) and reopens it when its
// user name or password has changed; its cookie carries credentials from one reading of
// the file to the next. Nothing here is locked: a program that uses descriptors from
// several threads serialises those uses.
#pragma once

#include <iosfwd>
#include <memory>

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sysutil/status.h"

class RWDBDatabase;
class DatabaseCookies;

class DatabaseDescriptor : public RWCollectable {
  public:
    explicit DatabaseDescriptor(const char* ownerName);
    ~DatabaseDescriptor() override;
    DatabaseDescriptor(const DatabaseDescriptor&) = delete;
    DatabaseDescriptor& operator=(const DatabaseDescriptor&) = delete;

    // Parses one descriptor line; 1 when it had a label, 0 otherwise.
    int read(const RWEString& line);
    // A new database handle for the descriptor (valid or not: the caller checks).
    RWDBDatabase openDatabase();
    // The open database, opened or reopened when needed.
    const RWDBDatabase* database();
    void closeDatabase();
    // The fields, never the passwords.
    void trace(std::ostream& os) const;

    void updateFromCookie();
    void updateCookie();
    int hasCookie();
    int failedConnection();
    void failedConnection(int flag);

    // The one cookie store of the process, created on first use and never destroyed.
    static DatabaseCookies& cookies();

    RWEString ownerName;
    RWEString databaseLabel;
    RWEString serverName;
    RWEString databaseName;
    RWEString userName = "/";
    RWEString passWord;
    RWEString currentUserName;
    RWEString currentPassWord;

  private:
    std::unique_ptr<RWDBDatabase> _database;
};

class DatabaseDescriptors {
  public:
    explicit DatabaseDescriptors(RWEString ownerName);
    ~DatabaseDescriptors();
    DatabaseDescriptors(const DatabaseDescriptors&) = delete;
    DatabaseDescriptors& operator=(const DatabaseDescriptors&) = delete;

    // Adds a descriptor per descriptor line of the file; 1, or 0 after recording a file
    // error in status(). Reading stops at a line of more than 1023 characters.
    int read(const RWEString& fileName);
    // The descriptor of the line, appended, or null (and nothing kept) without a label.
    DatabaseDescriptor* createAndInsert(const RWEString line);
    // Takes ownership.
    DatabaseDescriptor* insert(DatabaseDescriptor* descriptor);
    // The first descriptor with exactly that label, or null.
    DatabaseDescriptor* find(const RWEString& label) const;
    const RWOrdered& databaseDescriptors() const { return _descriptors; }
    Status& status() { return _status; }

    void closeAllDatabases();
    // 1 when every descriptor has a cookie (also when there are none).
    int hasCookies();
    // The bitwise OR of the failed-connection flags.
    int hasFailedConnections();

  private:
    RWOrdered _descriptors;
    Status _status;
    RWEString _ownerName;
};
