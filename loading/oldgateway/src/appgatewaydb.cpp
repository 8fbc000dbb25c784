// The gateway's database work: DATABASE repositories, loads, exports, removals and the
// current transaction.
#include <iostream>
#include <sstream>

#include "dbext/dbdescriptors.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/dbtoolsrepository.h"
#include "oldgateway/transaction.h"
#include "settings.h"

void AppGateWay::databaseProblem(const char* lead, const RWEString& package, const char* middle,
                                 const RWEString& database, const RWDBDatabase* db, const char* place) {
    std::ostringstream text;
    text << lead << package << middle << database;
    if (db) {
        const RWDBStatus st = db->status();
        text << "\n" << st.message();
        if (st.errorCode() == RWDBStatus::serverError)
            text << "\nError Number:" << st.vendorError1() << "\nServer:" << st.vendorMessage1()
                 << "\nSeverity:" << st.vendorError2() << "\n";
    }
    _status.error(Status::ERROR, text.str().c_str(), place);
}

std::unique_ptr<Repository> AppGateWay::databaseRepository(AttributeFactory& package, const RWEString& name) {
    DatabaseDescriptor* d = _descriptors ? _descriptors->find(name) : nullptr;
    if (!d) return nullptr;
    const RWDBDatabase* db = d->database();
    if (db && db->isValid()) {
        if (_connectionIdClient) _connectionIdClient->getConnectionId(*db);
        d->failedConnection(0);
        return std::make_unique<Repository>(*db);
    }
    d->failedConnection(1);
    databaseProblem("Problem reading data for package, ", package.name(), ", from database.\n       Cannot open database, ",
                    name, db, "AppGateWay::factoryRepository");
    return nullptr;
}

void AppGateWay::endDatabaseWork(Repository& repository) {
    if (dynamic_cast<DbToolsRepository*>(repository.implementation())) repository.commitTransaction();
}

void AppGateWay::loadDbAttributeDictionary(AttributeFactory* package) {
    if (!package) return;
    if (auto repository = factoryRepository(*package, REPOSITORY_DATABASE, package->databaseName())) {
        loadAttributeDictionary(*package, *repository, 1);
        endDatabaseWork(*repository);
    }
}

const RWDBDatabase* AppGateWay::databaseFor(AttributeFactory& package, const char* lead, const char* middle,
                                            const char* place) {
    const RWEString name = package.databaseName();
    DatabaseDescriptor* d = _descriptors ? _descriptors->find(name) : nullptr;
    if (!d) {
        const std::string noDescriptor = std::string(middle) + "\n       Cannot find databaseDescriptor for database, ";
        databaseProblem(lead, package.name(), noDescriptor.c_str(), name, nullptr, place);
        return nullptr;
    }
    const RWDBDatabase* db = d->database();
    if (db && db->isValid()) return db;
    const std::string cannotOpen = std::string(middle) + "\n       Cannot open database, ";
    databaseProblem(lead, package.name(), cannotOpen.c_str(), name, db, place);
    return nullptr;
}

int AppGateWay::exportDbAttributeDictionary(AttributeFactory* package) {
    if (!package) return 1;
    const RWDBDatabase* db =
        databaseFor(*package, "Problem writing data for package, ", ", to database.", "AppGateWay::exportDbAttributeDictionary");
    if (!db) return 1;
    Repository repository(*db);
    exportAttributeDictionary(*package, repository);
    // A unit never commits half: a failed write (which also ends the walk over the
    // objects) undoes the package's whole export.
    const Status* rs = repository.status();
    if (rs && rs->code() >= Status::ERROR) {
        repository.rollbackTransaction();
        return 1;
    }
    endDatabaseWork(repository);
    return rs && rs->code() >= Status::ERROR ? 1 : 0;
}

int AppGateWay::removeFromDatabase(AttributeDictionary& object) {
    AttributeFactory* package = object.factory();
    if (!package) return -1;
    const RWDBDatabase* db = databaseFor(*package, "Problem removing data for package, ", ", from database.",
                                         "AppGateWay::removeFromDatabase( AttributeDictionary& )");
    if (!db) return -1;
    Repository repository(*db);
    return repository.remove(object);
}

int AppGateWay::removeFromDatabase(AttributeFactory& package) {
    if (gatewaySettings().trace) gatewayTrace("AppGateWay::removeFromDatabase()", package.name());
    const RWDBDatabase* db = databaseFor(package, "Problem removing data for package, ", ", from database.",
                                         "AppGateWay::removeFromDatabase( AttributeFactory& )");
    if (!db) return -1;
    Repository repository(*db);
    return repository.remove(package);
}

Transaction* AppGateWay::newTransaction() {
    _transaction = std::make_unique<Transaction>();
    return _transaction.get();
}

void AppGateWay::deleteTransaction() { _transaction.reset(); }
