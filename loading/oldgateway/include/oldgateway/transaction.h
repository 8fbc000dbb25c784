// Transaction: writes changed objects of database packages back as one unit.
//
// The caller locks the objects it wants to write (the package must be writable, the row is
// locked in the database without waiting, and the row must still hold what the object
// held), writes them, and commits or rolls back. Packages on one database share one
// repository, so one connection and one commit: they cannot commit half. Across databases
// the commits go one by one and the first failure names the packages already committed.
// Destruction rolls back whatever was not committed.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "oldgateway/attdictionary.h"

class AttributeFactory;
class RWDBDatabase;
class RWIterator;
class Repository;

class Transaction {
  public:
    // Lock flag bits: the row could not be locked; the row has changed in the database.
    enum LockFlag : int { changedInDatabase = 2, notLocked = 4 };

    Transaction();
    virtual ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // True when the object is now locked and registered; flag bits are added to *flags.
    virtual bool lock(AttributeDictionary* object, int* flags);
    // Each object in turn, up to the first failure.
    virtual bool lock(RWIterator& objects, int* flags);
    virtual bool isRegistered(AttributeDictionary* object) const;
    // Writes every locked object; the sum of the objects' write results.
    virtual int writeDictionaries();
    virtual bool commit();
    virtual bool rollback();
    // The package's repository, opened on first use (shared by packages of one database).
    virtual Repository* getRepository(AttributeFactory* package);
    virtual int touchDictionary(AttributeDictionary* object, Repository& repository);
    virtual bool validateDictionary(AttributeDictionary* object);
    bool checkDictionaryWritable(AttributeFactory* package);

    size_t entries() const { return _locked.size(); }
    // Repositories (database connections) opened.
    size_t repositories() const { return _opened.size(); }

  private:
    std::vector<DictionaryRef> _locked;  // ordered by id
    std::map<AttributeFactory*, Repository*> _repositories;
    std::map<const RWDBDatabase*, Repository*> _byDatabase;
    std::vector<std::unique_ptr<Repository>> _opened;  // in opening order
    std::vector<std::vector<AttributeFactory*>> _packagesOf;  // per opened repository
};
