#include "reportcore/reportenginedatabasedetails.h"

#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"

ReportEngineDatabaseDetails::ReportEngineDatabaseDetails() = default;

ReportEngineDatabaseDetails::~ReportEngineDatabaseDetails() = default;

void ReportEngineDatabaseDetails::setDatabase(const RWEString& sid, const RWEString& user,
                                              const RWEString& password) {
    this->sid(sid);
    username(user);
    if (!password.isNull()) this->password(password);
}

void ReportEngineDatabaseDetails::setDatabase(DbConnectionDef& def) {
    DbConnectionDef::operator=(def);
}

LocalXMLQueryConnection& ReportEngineDatabaseDetails::queryConnection() {
    if (!_query) {
        const DbConnectionDef definition(*this);
        // The engine's queries on a session the run keeps for the next (a kept connection).
        _query = std::make_unique<LocalXMLQueryConnection>(definition, "ReportEngine", RWEDBManager::keptSession);
    }
    return *_query;
}

LocalXMLQueryConnection& ReportEngineDatabaseDetails::openQueryConnection() {
    LocalXMLQueryConnection& query = queryConnection();
    // Opens the database connection unless a query did already.
    query.intNewConnection();
    return query;
}

XMLQueryInterface* ReportEngineDatabaseDetails::xmlQueryInterface() {
    return &queryConnection();
}

RWDBConnection& ReportEngineDatabaseDetails::getConnection() {
    return openQueryConnection().getConnection();
}

RWDBDatabase& ReportEngineDatabaseDetails::getDatabase() {
    return openQueryConnection().getDatabase();
}
