// The two kinds of user repository: FileUserRepository keeps the users in a form file
// (the IDFILE user file), loaded once and rewritten whole after every change;
// DbUserRepository reads one user per login from a table or view of the database through
// the client's own pooled connection, and changes nothing.
//
// Passwords are stored as SHA-512 crypt hashes: createUser and modifyUser hash the
// "Password" attribute they are given, and readFile the ones a user file holds in clear; a login checks a presented password against the
// stored text with passwordMatches (a hash by hashing, a text in clear in constant time).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "hubcore/dsuser.h"

class ConnectionContextItem;

class FileUserRepository : public UserRepository {
  public:
    // The CLIENTS entry: DIRECTORY (required, with its lock) and IDFILE.
    FileUserRepository(FormFileEntry& entry, int passwordsRequired);
    ~FileUserRepository() override;

    DSUser getUser(DataServerContext& context, RWEString name) const override;
    DSUser createUser(DataServerContext& context, const DSUser& user) override;
    void modifyUser(DataServerContext& context, const DSUser& user) override;
    void deleteUser(DataServerContext& context, const DSUser& user) override;
    RWTPtrOrderedVector<RWEString> getIdList(DataServerContext& context) const override;

    // Loads the users; passwords found in clear are hashed and the file rewritten (a
    // failed rewrite is traced, the users in memory keep the hashes).
    void readFile();
    // Writes the users to a new file beside the user file (0600, synced) and renames it
    // over the user file. CvException "User Configuration - couldn't write file: " and
    // the path when any step fails; the user file is then as it was.
    void writeFile();

    static DSUser* makeUser(FormFileEntry& entry);
    static FormFileEntry* makeFFE(const DSUser& user);
    // The users of a user file's text, in file order: the CLIENT entries of its first
    // entry (those before any damage); `whole` (when given) tells whether the text was
    // read without damage.
    static std::vector<DSUser> usersFromText(const RWEString& text, bool* whole = nullptr);

    const RWEString& idFile() const { return _idFile; }
    int passwordsRequired() const { return _passwordsRequired; }

  private:
    using Users = std::vector<std::unique_ptr<DSUser>>;
    DSUser* find(const RWEString& name) const;
    // writeFile; on failure the list goes back to `previous` before the failure passes on.
    void commit(Users& previous);
    static Users copyOf(const Users& users);
    static DSUser withHashedPassword(const DSUser& user);

    RWEString _idFile;
    int _passwordsRequired;
    Users _users;
};

class DbUserRepository : public UserRepository {
  public:
    // The CLIENTS entry: DB with DATABASE, USER, PASSWORD (required, its value not used:
    // the password collector supplies the login's password) and TABLE with its FIELD
    // mapping, one of whose attribute names is "userid".
    explicit DbUserRepository(FormFileEntry& entry);
    ~DbUserRepository() override;

    DSUser getUser(DataServerContext& context, RWEString name) const override;
    ConnectionContextItem& getConnectionContext(DataServerContext& context) const;
    // "<userid column>, <column>, ... FROM <table>", for traces.
    RWEString selectSQL() const;

    const DbConnectionDef& connectionDef() const { return _connectionDef; }
    const RWEString& table() const { return _table; }
    const RWEString& userIdColumn() const { return _userIdColumn; }
    const std::vector<std::pair<RWEString, RWEString>>& fields() const { return _fields; }

  private:
    void configure(FormFileEntry& entry);

    DbConnectionDef _connectionDef;
    RWEString _table;
    RWEString _userIdColumn;
    std::vector<std::pair<RWEString, RWEString>> _fields;
};
