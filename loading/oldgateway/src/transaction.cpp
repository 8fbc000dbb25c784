// Transactions over database packages.
#include "oldgateway/transaction.h"

#include <algorithm>

#include "kit/collections.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/repository.h"

Transaction::Transaction() { _locked.reserve(64); }

Transaction::~Transaction() {
    rollback();
    _repositories.clear();
    _byDatabase.clear();
    _opened.clear();
}

bool Transaction::checkDictionaryWritable(AttributeFactory* package) {
    if (package->dictionaryWritability()) return true;
    package->status().error(Status::ERROR,
                            (RWEString("Factory <") + package->name() + "> unusable for writing Dictionaries").data(),
                            "Transaction::checkDictionaryWritable(AttributeDictionary* attDic)");
    return false;
}

Repository* Transaction::getRepository(AttributeFactory* package) {
    if (!package) return nullptr;
    const auto known = _repositories.find(package);
    if (known != _repositories.end()) return known->second;
    const RWDBDatabase* db = package->getDatabase(1);
    if (!db) {
        package->status().error(Status::ERROR,
                                (RWEString("Cannot obtain database for factory named <") + package->name() + ">").data(),
                                "Transaction::getRepository(AttributeFactory* attFactory)");
        return nullptr;
    }
    Repository*& shared = _byDatabase[db];
    if (!shared) {
        _opened.push_back(std::make_unique<Repository>(*db));
        _packagesOf.emplace_back();
        shared = _opened.back().get();
    }
    for (size_t i = 0; i < _opened.size(); ++i)
        if (_opened[i].get() == shared) _packagesOf[i].push_back(package);
    _repositories[package] = shared;
    return shared;
}

int Transaction::touchDictionary(AttributeDictionary* object, Repository& repository) {
    return object->lockForWrite(repository);
}

bool Transaction::validateDictionary(AttributeDictionary* object) {
    if (object->isUnchanged()) return true;
    object->status().error(Status::WARNING,
                           (RWEString("Dictionary <") + object->idValue() + "> in PACKAGE <" + object->factory()->name() +
                            "> has changed in the database.")
                               .data(),
                           "Transaction::validateDictionary(AttributeDictionary* attDic)");
    return false;
}

bool Transaction::lock(AttributeDictionary* object, int* flags) {
    if (!object) return false;
    AttributeFactory* package = object->factory();
    if (!package) {
        object->status().error(Status::ERROR, "Dictionary has no factory", "Transaction::lock(AttributeDictionary* attDic)");
        return false;
    }
    const bool writable = checkDictionaryWritable(package);
    Repository* repository = getRepository(package);
    if (!writable || !repository) return false;
    object->setUpdated(true);
    if (!touchDictionary(object, *repository)) {
        if (flags) *flags |= notLocked;
        return false;
    }
    if (!validateDictionary(object)) {
        if (flags) *flags |= changedInDatabase;
        return false;
    }
    if (isRegistered(object)) return true;
    const auto at = std::lower_bound(_locked.begin(), _locked.end(), object, [](const DictionaryRef& held, AttributeDictionary* o) {
        return held->compareTo(o) < 0;
    });
    _locked.insert(at, DictionaryRef(object));
    return true;
}

bool Transaction::lock(RWIterator& objects, int* flags) {
    while (RWCollectable* item = objects())
        if (!lock(dynamic_cast<AttributeDictionary*>(item), flags)) return false;
    return true;
}

bool Transaction::isRegistered(AttributeDictionary* object) const {
    return std::any_of(_locked.begin(), _locked.end(), [&](const DictionaryRef& held) { return held.get() == object; });
}

int Transaction::writeDictionaries() {
    int sum = 0;
    for (const DictionaryRef& object : _locked) {
        AttributeFactory* package = object->factory();
        Repository* repository = getRepository(package);
        if (!repository) continue;
        repository->preWrite(*package);
        sum += object->valuesIntoRepository(*repository, 0);
    }
    return sum;
}

bool Transaction::commit() {
    std::vector<RWEString> committed;
    for (size_t i = 0; i < _opened.size(); ++i) {
        if (_opened[i]->commitTransaction()) {
            for (AttributeFactory* p : _packagesOf[i]) committed.push_back(p->name());
            continue;
        }
        RWEString done;
        for (const RWEString& name : committed) done += (done.isNull() ? "" : ", ") + name;
        for (AttributeFactory* p : _packagesOf[i])
            p->status().error(Status::ERROR,
                              (RWEString("Commit failed; packages already committed: <") + done + ">").data(),
                              "Transaction::commit()");
        return false;
    }
    return true;
}

bool Transaction::rollback() {
    bool all = true;
    for (const auto& repository : _opened) all = repository->rollbackTransaction() && all;
    return all;
}
