#include <memory>
#include <string>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "hubcore/connectioncontextitem.h"
#include "hubcore/userrepositories.h"
#include "hubtrace.h"
#include "kit/db.h"
#include "kit/dbselector.h"
#include "kit/ignorecase.h"
#include "kitext/exception.h"
#include "paramsets/paramrefs.h"
#include "sysutil/formfile.h"

namespace {

const char* const origin = "DbUserRepository::DbUserRepository";

// The final text of a login entry, its parameter references replaced. A missing entry
// fails: it is never read.
RWEString loginValue(FormFileEntry& db, const char* name) {
    FormFileEntry* entry = db.namedentry(name, 0);
    if (!entry || entry->numberOfStrings() < 1)
        throw CvException(RWEString("Client Configuration - DB.") + name + " is missing");
    FormFileEntry copy(*entry);
    CU::expandParameters(copy, 1, "STRING");
    return CU::constructString(copy, 1, nullptr);
}

RWDBTable tableOf(RWDBResult result) {
    if (!result.isValid()) CvDBException::throwOnError(result.status());
    RWDBTable rows = result.table();
    if (!rows.isValid()) CvDBException::throwOnError(rows.status());
    return rows;
}

}  // namespace

DbUserRepository::DbUserRepository(FormFileEntry& entry) : UserRepository(entry) {
    // Valid only by the settings below, whatever the directory's lock gave.
    valid(0);
    try {
        configure(entry);
    } catch (CvException& e) {
        hubcore::trace(origin, ("Client Configuration Oracle Connection (" + _connectionDef.asString(0) +
                                ") failed - \n" + e.asString())
                                   .str());
        valid(0);
    }
}

DbUserRepository::~DbUserRepository() = default;

void DbUserRepository::configure(FormFileEntry& entry) {
    FormFileEntry* db = entry.namedentry("DB", 0);
    if (!db) throw CvException("Client Configuration - no DB entry");
    const RWEString database = loginValue(*db, "DATABASE");
    const RWEString user = loginValue(*db, "USER");
    // The syntax asks for a password; its value is never read (shipped configurations
    // hold a mask there): the password collector supplies the login's password.
    FormFileEntry* password = db->namedentry("PASSWORD", 0);
    if (!password || password->numberOfStrings() < 1)
        throw CvException("Client Configuration - DB.PASSWORD is missing");
    _connectionDef = DbConnectionDef(database, user, RWEString());
    // The pool gets an entry for this login now; a login that cannot open fails here.
    SmartPtr<RWDBDatabase> handle = RWEDBManager::database(_connectionDef);
    if (!handle || !handle->isValid()) throw CvException("database " + _connectionDef.asString(0) + " cannot be opened");

    if (!db->getvalue(_table, 0, "TABLE") || _table.isNull())
        throw CvException("Client Configuration - DB.TABLE is missing");
    RWOrdered mapping;
    db->namedentries(mapping, "TABLE.FIELD");
    for (RWCollectable* item : mapping) {
        auto* field = static_cast<FormFileEntry*>(item);
        if (field->numberOfStrings() < 2) continue;
        const RWEString attribute(field->string(0));
        const RWEString column(field->string(1));
        if (rwEqualIgnoreCase(attribute.view(), "userid"))
            _userIdColumn = column;
        else
            _fields.emplace_back(attribute, column);
    }
    if (_userIdColumn.isNull()) {
        hubcore::trace(origin, "Client Configuration Oracle Connection - Must specify a 'userid' field");
        return;
    }
    valid(1);
}

RWEString DbUserRepository::selectSQL() const {
    RWEString text = _userIdColumn;
    for (const auto& field : _fields) text += ", " + field.second;
    return text + " FROM " + _table;
}

ConnectionContextItem& DbUserRepository::getConnectionContext(DataServerContext& context) const {
    return *ConnectionContextItem::findOrAdd(context, _connectionDef, 0);
}

DSUser DbUserRepository::getUser(DataServerContext& context, RWEString name) const {
    ConnectionContextItem& item = getConnectionContext(context);
    ConnectionContextItem::ConnectionHandle handle = item.connectionHandle();
    // The table and columns are looked up in the catalog and quoted by the selector; the
    // name goes to the database as a bound value.
    RWDBTable table = handle.database().table(_table);
    RWDBSelector select(handle.database());
    select << table[_userIdColumn];
    for (const auto& field : _fields) select << table[field.second];
    select.where(table[_userIdColumn] == RWDBValue(name));
    const RWDBTable rows = tableOf(select.execute(handle.connection()));
    if (rows.numberOfColumns() != _fields.size() + 1)
        throw CvException("SQL error - incorrect number of columns selected");
    RWDBReader reader = rows.reader();
    if (!reader.isValid()) CvDBException::throwOnError(reader.status());
    if (!reader()) throw CvException("User not found: " + name);
    RWCString id;
    reader >> id;
    DSUser user{RWEString(id)};
    for (const auto& field : _fields) {
        RWCString value;
        reader >> value;
        user.setValue(field.first, RWEString(value));
    }
    return user;
}
