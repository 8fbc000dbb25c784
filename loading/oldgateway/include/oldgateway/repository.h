// Repositories of the old gateway: where a package's objects are read from and written to.
//
// Repository is a handle that owns one RepositoryImp and forwards every operation to it;
// packages, objects, definitions and values only ever see a Repository&. RepositoryImp
// gives every operation a default, so that any kind can be driven through one protocol:
//
//   reading:  preRead(package); while isReadable(): preRead(object), one read per stored
//             value, postRead(object); postRead(package).
//   writing:  preWrite(package); per object preWrite(object), one write (or writeNull) per
//             written value, postWrite(object) (its result: fields written, 0 stops the
//             package writer); postWrite(package).
//
// A repository records its own failures in itself (it is a Status, level ERROR, place =
// the failing operation) and never throws.
//
// RepositoryDefinition is one entry of a gateway's repository file.
#pragma once

#include <iosfwd>
#include <memory>

#include "kit/collectable.h"
#include "kit/db.h"
#include "kitext/rwestring.h"
#include "sysutil/status.h"

class AttDate;
class AttDouble;
class AttInt;
class AttRelationMany;
class AttRelationOne;
class AttString;
class AttTime;
class AttributeDef;
class AttributeDictionary;
class AttributeFactory;
class DatabaseDescriptors;
class FormFileEntry;
class RWOrdered;

class RepositoryImp : public Status {
  public:
    RepositoryImp() = default;
    RepositoryImp(const RepositoryImp&) = delete;
    RepositoryImp& operator=(const RepositoryImp&) = delete;
    virtual ~RepositoryImp();

    virtual int isReadable() = 0;
    virtual void read(AttributeDef& def, AttDate& value) = 0;
    virtual void read(AttributeDef& def, AttTime& value) = 0;
    virtual void read(AttributeDef& def, AttDouble& value) = 0;
    virtual void read(AttributeDef& def, AttInt& value) = 0;
    virtual void read(AttributeDef& def, AttString& value) = 0;
    virtual void read(AttributeDef& def, AttRelationMany& value) = 0;
    virtual void read(AttributeDef& def, AttRelationOne& value) = 0;
    virtual int isWriteable() = 0;
    virtual void write(AttributeDef& def, AttDate& value) = 0;
    virtual void write(AttributeDef& def, AttTime& value) = 0;
    virtual void write(AttributeDef& def, AttDouble& value) = 0;
    virtual void write(AttributeDef& def, AttInt& value) = 0;
    virtual void write(AttributeDef& def, AttString& value) = 0;
    virtual void write(AttributeDef& def, AttRelationMany& value) = 0;
    virtual void write(AttributeDef& def, AttRelationOne& value) = 0;
    virtual int remove(AttributeFactory& package) = 0;
    virtual int remove(AttributeDictionary& object) = 0;
    virtual void dictionaryHeader(const char* prefix);
    virtual void dictionaryTerminator(char terminator);
    virtual int preRead(AttributeFactory& package);
    // Sets the package's load time to now.
    virtual int postRead(AttributeFactory& package);
    virtual int preRead(std::istream* in);
    virtual int postRead();
    virtual int preRead(AttributeDictionary& object);
    virtual int postRead(AttributeDictionary& object);
    virtual int preWrite(AttributeFactory& package);
    virtual int postWrite(AttributeFactory& package);
    virtual int preWrite(std::ostream* out);
    virtual int postWrite();
    virtual int preWrite(AttributeDictionary& object);
    virtual int postWrite(AttributeDictionary& object);
    virtual int lockDictionaryForWrite(AttributeDictionary& object);
    virtual int startTransaction();
    virtual int commitTransaction();
    virtual int rollbackTransaction();
    virtual int writeNull();
    // The repository's database status: not initialised until a database kind sets it.
    virtual RWDBStatus* rwdbStatus() { return &_dbStatus; }
    virtual int rowCount();
    virtual int hasDeleteList();
    // Whether the last read failed as a whole (no input, a refused input, a failed
    // command), so that what it gave is no picture of the package: an update keeps the
    // objects it holds. By default: the repository recorded an error.
    virtual int readFailed();
    virtual FormFileEntry* header();
    virtual void serverRepository(int on);
    virtual int runPreLoadActions(RWOrdered& actions);
    virtual int runSQLString(RWEString sql, int noFail);

  protected:
    // "<what> called for inappropriate repository" on standard output.
    static void inappropriate(const char* what);

  private:
    RWDBStatus _dbStatus;
};

class Repository : public RWCollectable {
  public:
    // The stream repository: IOStreamRepository(header, header). Repository(0) is the
    // plain data file repository of every package.
    explicit Repository(int header);
    // Takes an implementation of any kind (the database and command kinds come this way).
    explicit Repository(std::unique_ptr<RepositoryImp> imp);
    // The database repository (DbToolsRepository) over the database.
    explicit Repository(const RWDBDatabase& db);
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;
    ~Repository() override;

    // The implementation as its status (the level of its last failure); null without one.
    Status* status() { return _imp.get(); }
    RepositoryImp* implementation() const { return _imp.get(); }

    int isReadable() { return _imp->isReadable(); }
    template <class V>
    void read(AttributeDef& def, V& value) {
        _imp->read(def, value);
    }
    int isWriteable() { return _imp->isWriteable(); }
    template <class V>
    void write(AttributeDef& def, V& value) {
        _imp->write(def, value);
    }
    int remove(AttributeFactory& package) { return _imp->remove(package); }
    int remove(AttributeDictionary& object) { return _imp->remove(object); }
    virtual void dictionaryHeader(const char* prefix) { _imp->dictionaryHeader(prefix); }
    virtual void dictionaryTerminator(char terminator) { _imp->dictionaryTerminator(terminator); }
    virtual int runSQLString(RWEString sql, int noFail) { return _imp->runSQLString(sql, noFail); }
    int preRead(AttributeFactory& package) { return _imp->preRead(package); }
    int postRead(AttributeFactory& package) { return _imp->postRead(package); }
    int preRead(std::istream* in) { return _imp->preRead(in); }
    int postRead() { return _imp->postRead(); }
    int preRead(AttributeDictionary& object) { return _imp->preRead(object); }
    int postRead(AttributeDictionary& object) { return _imp->postRead(object); }
    int preWrite(AttributeFactory& package) { return _imp->preWrite(package); }
    int postWrite(AttributeFactory& package) { return _imp->postWrite(package); }
    int preWrite(std::ostream* out) { return _imp->preWrite(out); }
    int postWrite() { return _imp->postWrite(); }
    int preWrite(AttributeDictionary& object) { return _imp->preWrite(object); }
    int postWrite(AttributeDictionary& object) { return _imp->postWrite(object); }
    int lockDictionaryForWrite(AttributeDictionary* object) {
        return object ? _imp->lockDictionaryForWrite(*object) : 0;
    }
    int startTransaction() { return _imp->startTransaction(); }
    int commitTransaction() { return _imp->commitTransaction(); }
    int rollbackTransaction() { return _imp->rollbackTransaction(); }
    int writeNull() { return _imp->writeNull(); }
    RWDBStatus* rwdbStatus() { return _imp->rwdbStatus(); }
    int rowCount() { return _imp->rowCount(); }
    int hasDeleteList() { return _imp->hasDeleteList(); }
    int readFailed() { return _imp->readFailed(); }
    FormFileEntry* header() { return _imp->header(); }
    void serverRepository(int on) { _imp->serverRepository(on); }
    int runPreLoadActions(RWOrdered& actions) { return _imp->runPreLoadActions(actions); }

  private:
    std::unique_ptr<RepositoryImp> _imp;
};

// The kind of a repository file entry, by its keyword.
enum RepositoryDefinitionType : int {
    REPOSITORY_DATABASE = 1,
    REPOSITORY_ASCII = 2,
    REPOSITORY_NO_READ = 4,
    REPOSITORY_COMMAND = 8,
    REPOSITORY_GATEWAYSERVER = 128
};

class RepositoryDefinition : public RWCollectable {
    RWDECLARE_COLLECTABLE(RepositoryDefinition)

  public:
    RepositoryDefinition();
    // Null texts are empty; `errors` is where the entry's status reports.
    RepositoryDefinition(RepositoryDefinitionType type, const char* packageName, const char* path,
                         std::ostream& errors);
    RepositoryDefinition(const RepositoryDefinition& other) = default;
    RepositoryDefinition& operator=(const RepositoryDefinition& other) = default;
    ~RepositoryDefinition() override;

    // DATABASE: the label must be one of the descriptors. ASCII: the path must name a
    // regular file, as given or joined to `definitionDirectory` (then `path` becomes the
    // joined one). Other kinds are valid unchecked. Stores and returns valid.
    int validatePath(const DatabaseDescriptors& descriptors, const RWEString& definitionDirectory);

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

    RepositoryDefinitionType type() const { return _type; }
    const RWEString& packageName() const { return _packageName; }
    const RWEString& path() const { return _path; }
    int valid() const { return _valid; }
    int replayOnly() const { return _replayOnly; }
    void replayOnly(int on) { _replayOnly = on ? 1 : 0; }
    Status& status() { return _status; }

  private:
    RepositoryDefinitionType _type = REPOSITORY_ASCII;
    RWEString _packageName;
    RWEString _path;
    int _valid = 0;
    Status _status;
    int _replayOnly = 0;
    const std::ostream* _errors = nullptr;
};
