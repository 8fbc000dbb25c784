// DSUser: the user of a connection, a name with ordered attributes. UserRepository: the
// base of the sources of users, with the user configuration directory (claimed by one
// server process at a time through its lock file ".lock") and the per-user texts in it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hubcore/dscontext.h"
#include "kit/sync.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"
#include "sysutil/filelock.h"

class FormFileEntry;

class DSUser : public ContextItem {
  public:
    explicit DSUser(RWEString name = RWEString()) : _username(std::move(name)) {}
    ~DSUser() override;

    void setValue(RWEString name, RWEString value);
    RWEString getValue(RWEString name) const;
    bool adminUser() const;
    const RWEString& username() const { return _username; }
    void username(const RWEString& name) { _username = name; }
    int valueCount() const { return static_cast<int>(_values.size()); }
    RWEString name(int i) const;   // RWBoundsErr outside 0..valueCount()-1
    RWEString value(int i) const;  // RWBoundsErr outside 0..valueCount()-1
    RWEString id() const override { return staticId(); }
    static RWEString staticId() { return "DSUser"; }
    bool operator==(const DSUser& other) const { return _username == other._username; }

  private:
    std::vector<std::pair<RWEString, RWEString>> _values;
    RWEString _username;
};

class UserRepository {
  public:
    explicit UserRepository(FormFileEntry& entry);
    virtual ~UserRepository();
    UserRepository(const UserRepository&) = delete;
    UserRepository& operator=(const UserRepository&) = delete;

    virtual DSUser getUser(DataServerContext& context, RWEString name) const = 0;
    virtual DSUser createUser(DataServerContext& context, const DSUser& user);
    virtual void modifyUser(DataServerContext& context, const DSUser& user);
    virtual void deleteUser(DataServerContext& context, const DSUser& user);
    virtual void setUserConfig(DataServerContext& context, const DSUser& user, const RWEString& text);
    virtual RWEString getUserConfig(DataServerContext& context, const DSUser& user);
    virtual RWTPtrOrderedVector<RWEString> getIdList(DataServerContext& context) const;

    void valid(int flag) { _valid = flag; }
    int isValid() const { return _valid; }
    const RWEString& directory() const { return _directory; }
    RWEString getPathname(RWEString name) const;
    RWEString lockFileName() const;
    // The path of a user's configuration file: a single file name placed in the
    // directory, or an absolute path that lies inside it; anything else raises
    // CvException "Invalid user configuration name: " and the name. A name that comes
    // to the protected file (the user file) is refused the same way, whatever folders or
    // links lead there.
    RWEString configPathname(const RWEString& name) const;
    // The file no user's configuration may name.
    void protectFile(const RWEString& path);

  protected:
    RWMutexLock& monitor() const { return _monitor; }

  private:
    void claimLock();
    RWEString insideDirectory(const RWEString& name) const;
    bool isProtected(const std::string& path) const;

    mutable RWMutexLock _monitor;
    int _valid = 1;
    RWEString _directory;
    FileDesLocker _lockFile{-1};
    std::string _protected;
};
