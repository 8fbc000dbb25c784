// The database repository and the SELECT builder of packages.
#include "oldgateway/dbtoolsrepository.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "kit/leadingnumber.h"
#include "oldgateway/attdatetime.h"
#include "oldgateway/attdictionary.h"
#include "oldgateway/attrelation.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributedef.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/sqlcommand.h"

namespace {

bool traceOn() {
    static const bool on = std::getenv("TRACE") != nullptr || std::getenv("DBTREP_TRACE") != nullptr;
    return on;
}

const char* const savepoint = "tv_statement";

bool usesAlias(const AttributeDef& def) { return def.aliasApplies() != 0; }

// The table a definition is stored in: its alias table, else the package's name.
RWEString tableOf(const AttributeDef& def, const AttributeFactory& package) {
    return usesAlias(def) ? def.table() : package.name();
}

// "\n" and seven blanks before the statement, as write failures quote it.
RWEString quoted(const RWCString& sql) { return RWEString("\n       ") + RWEString(sql.data()); }

}  // namespace

// --- FactorySqlBuilder ------------------------------------------------------------------

bool FactorySqlBuilder::isSelected(const AttributeDef& def) {
    return def.type() != ATT_TYPE_VIRTUAL && def.type() != ATT_TYPE_RELATIONMANY &&
           !def.noReadApplies() && !def.transient();
}

bool FactorySqlBuilder::isPlainName(const RWEString& name) {
    const std::string s(name.data(), name.length());
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (const char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

RWEString FactorySqlBuilder::buildSql(AttributeFactory& package, int useReplayCondition,
                                      std::vector<AttributeDef*>* selected) {
    return buildSelect(package, nullptr, useReplayCondition ? package.replayCondition() : package.condition(),
                       selected);
}

RWEString FactorySqlBuilder::buildSelect(AttributeFactory& package, const std::vector<AttributeDef*>* only,
                                         const RWEString& condition, std::vector<AttributeDef*>* selected) {
    std::string sql = "SELECT ";
    std::vector<std::string> tables;
    auto addTable = [&](const RWEString& t) {
        const std::string name(t.data(), t.length());
        for (const auto& known : tables)
            if (known == name) return;
        tables.push_back(name);
    };
    int items = 0;
    for (size_t i = 0; i < package.entries(); ++i) {
        AttributeDef* def = package[i];
        if (!def || !isSelected(*def)) continue;
        if (only && std::find(only->begin(), only->end(), def) == only->end()) continue;
        if (items++ > 0) sql += ", ";
        if (def->aliasStringApplies() && !def->aliasString().isNull()) {
            sql += def->aliasString().data();
        } else if (usesAlias(*def)) {
            sql += std::string(def->table().data()) + "." + def->column().data();
            addTable(def->table());
        } else {
            sql += def->name().data();
            addTable(package.name());
        }
        if (selected) selected->push_back(def);
    }
    if (items == 0) return RWEString();
    if (!condition.isNull()) {
        sql += " ";
        sql += condition.data();
    } else {
        sql += " FROM ";
        for (size_t i = 0; i < tables.size(); ++i) sql += (i ? ", " : "") + tables[i];
    }
    return RWEString(sql.c_str());
}

// --- DbToolsRepository -------------------------------------------------------------------

DbToolsRepository::DbToolsRepository(const RWDBDatabase& db) : _database(db) {
    _connection = _database.connection();
    startTransaction();
}

DbToolsRepository::~DbToolsRepository() {
    _reader = RWDBReader();
    _result = RWDBResult();
}

RWDBConnection& DbToolsRepository::connection(int reopen) {
    if (!_connection.isValid() && reopen) {
        settle();
        reconnect();
    }
    return _connection;
}

void DbToolsRepository::raiseError(const RWDBStatus& status, const RWEString& message,
                                   const char* place) {
    if (status.isValid()) return;
    std::ostringstream text;
    text << message.data() << "\n" << status.message().data() << "\n";
    if (status.errorCode() == RWDBStatus::serverError)
        text << "Error Number:" << status.vendorError1() << "\nServer:" << status.vendorMessage1().data()
             << "\nSeverity:" << status.vendorError2() << "\n";
    Status::error(Status::ERROR, text.str().c_str(), place);
}

void DbToolsRepository::settle() {
    _reader = RWDBReader();
    _result = RWDBResult();
    _readable = 0;
    if (!_selectSavepoint) return;
    _selectSavepoint = false;
    if (!_connection.isValid()) return;
    const std::string release = std::string("RELEASE SAVEPOINT ") + savepoint;
    if (!_connection.executeSql(release.c_str()).isValid()) {
        _connection.executeSql((std::string("ROLLBACK TO SAVEPOINT ") + savepoint).c_str());
        _connection.executeSql(release.c_str());
    }
}

void DbToolsRepository::reconnect() {
    // The session is gone, and an open transaction with it: the new session keeps the
    // transaction state (a transaction when one was open), and the unit cannot commit.
    ++_generation;
    if (_unitOpen) _transactionLost = true;
    _connection = _database.connection();
    if (!_connection.isValid())
        raiseError(_connection.status(), "Database connection invalid.  Cannot create new connection.",
                   "DbToolsRepository::connection");
    else if (_unitOpen)
        _connection.beginTransaction();
}

RWDBResult DbToolsRepository::runStatement(const RWCString& sql, const std::vector<RWDBValue>& params) {
    settle();
    const bool guarded = _connection.inTransaction();
    if (guarded) _connection.executeSql((std::string("SAVEPOINT ") + savepoint).c_str());
    RWDBResult result = params.empty() ? _connection.executeSql(sql) : _connection.executeSql(sql, params);
    if (!result.isValid()) {
        if (!_connection.isValid()) {
            reconnect();
            return result;
        }
        if (guarded) _connection.executeSql((std::string("ROLLBACK TO SAVEPOINT ") + savepoint).c_str());
    }
    if (guarded && _connection.isValid())
        _connection.executeSql((std::string("RELEASE SAVEPOINT ") + savepoint).c_str());
    return result;
}

bool DbToolsRepository::namesArePlain(AttributeFactory& package, RWEString& bad) const {
    for (size_t i = 0; i < package.entries(); ++i) {
        AttributeDef* def = package[i];
        if (!def || def->type() == ATT_TYPE_VIRTUAL || def->type() == ATT_TYPE_RELATIONMANY) continue;
        if (def->aliasStringApplies() && !def->aliasString().isNull()) continue;
        const RWEString names[] = {tableOf(*def, package), usesAlias(*def) ? def->column() : def->name()};
        for (const RWEString& n : names)
            if (!FactorySqlBuilder::isPlainName(n)) {
                bad = n;
                return false;
            }
    }
    return true;
}

int DbToolsRepository::executeSql(const RWCString& statement, const std::vector<RWDBValue>& params) {
    if (!connection(1).isValid()) {
        raiseError(_connection.status(), RWEString("Connection not valid. Cannot execute ") + statement.data(),
                   "DbToolsRepository::executeSql()");
        return 0;
    }
    settle();
    const bool guarded = _connection.inTransaction();
    if (guarded) _connection.executeSql((std::string("SAVEPOINT ") + savepoint).c_str());
    RWDBResult result = params.empty() ? _connection.executeSqlRows(statement)
                                       : _connection.executeSql(statement, params);
    if (result.isValid()) {
        RWDBTable table = result.table();
        if (table.isValid()) {
            _result = result;
            _reader = table.reader();
            _readable = 1;
            _selectSavepoint = guarded;
            if (traceOn()) std::cout << "TRACE: executed " << statement << std::endl;
            return 1;
        }
        result = RWDBResult();
        if (guarded) _connection.executeSql((std::string("RELEASE SAVEPOINT ") + savepoint).c_str());
        raiseError(table.status(), RWEString("Cannot execute ") + statement.data(), "DbToolsRepository::executeSql()");
        return 0;
    }
    const RWDBStatus failed = result.status();
    result = RWDBResult();
    if (!_connection.isValid())
        reconnect();
    else if (guarded) {
        _connection.executeSql((std::string("ROLLBACK TO SAVEPOINT ") + savepoint).c_str());
        _connection.executeSql((std::string("RELEASE SAVEPOINT ") + savepoint).c_str());
    }
    raiseError(failed, RWEString("Cannot execute ") + statement.data(), "DbToolsRepository::executeSql()");
    return 0;
}

// --- Reading ------------------------------------------------------------------------------

int DbToolsRepository::preRead(AttributeFactory& package) {
    const RWEString sql = FactorySqlBuilder::buildSql(package, 0, nullptr);
    if (sql.isNull()) return 0;
    RWEString bad;
    if (!namesArePlain(package, bad)) {
        raiseError(RWDBStatus(RWDBStatus::invalidUsage, RWCString("not a plain table or column name: ") + bad.data()),
                   RWEString("Cannot execute ") + sql, "DbToolsRepository::executeSql()");
        return 0;
    }
    executeSql(sql.data(), {});
    return 0;
}

int DbToolsRepository::preReadOne(AttributeFactory& package, const RWEString& id,
                                  const std::vector<AttributeDef*>* only) {
    AttributeDef* idDef = package.idAttributeDef();
    if (!idDef) return 0;
    const RWEString table = getTableName(package);
    const RWEString column = getColumnName(*idDef);
    const RWEString sql =
        FactorySqlBuilder::buildSelect(package, only, RWEString("FROM ") + table + " WHERE " + column + " = $1", nullptr);
    if (sql.isNull()) return 0;
    RWEString bad;
    if (!FactorySqlBuilder::isPlainName(table) || !FactorySqlBuilder::isPlainName(column) ||
        !namesArePlain(package, bad)) {
        raiseError(RWDBStatus(RWDBStatus::invalidUsage, "not a plain table or column name"),
                   RWEString("Cannot execute ") + sql, "DbToolsRepository::executeSql()");
        return 0;
    }
    return executeSql(sql.data(), {RWDBValue(RWCString(id.data()))});
}

int DbToolsRepository::preRead(std::istream*) {
    inappropriate("DbToolsRepository::preRead( istream* )");
    return 0;
}

int DbToolsRepository::postRead() {
    inappropriate("DbToolsRepository::postRead()");
    return 0;
}

int DbToolsRepository::preRead(AttributeDictionary&) {
    _readable = _readable && _reader.isValid() && _reader() ? 1 : 0;
    return 0;
}

int DbToolsRepository::postRead(AttributeDictionary& object) {
    const RWDBStatus st = _reader.status();
    if (!st.isValid() && st.errorCode() != RWDBStatus::endOfFetch && st.errorCode() != RWDBStatus::notInitialized) {
        std::ostringstream dump;
        object.dump(dump, 0, 1);
        raiseError(st, RWEString("Reader not valid for AttributeDictionary :\n") + dump.str().c_str(),
                   "DbToolsRepository::postRead( AttributeDictionary& )");
    }
    return 0;
}

bool DbToolsRepository::nextColumn(RWDBValue& value) {
    if (!_readable) {
        value = RWDBValue();
        return false;
    }
    _reader >> value;
    return true;
}

template <class V, class Fill, class Default>
void DbToolsRepository::readValue(AttributeDef& def, V& value, Fill fill, Default dflt) {
    RWDBValue column;
    if (!def.noReadApplies()) nextColumn(column);
    if (def.noReadApplies() || column.isNull()) {
        if (def.defaultValueApplies()) return dflt();
        value.isNull(1);
        if (traceOn())
            std::cout << "       Null value in DbToolsRepository and no default value specified for attribute."
                      << std::endl;
        return;
    }
    fill(column);
}

void DbToolsRepository::read(AttributeDef& def, AttDate& value) {
    readValue(
        def, value, [&](const RWDBValue& c) { value.dateVal(def, c.asDateTime().toRWDate()); },
        [&] {
            RWDate d(0UL);
            def.defaultValue(d);
            value.dateVal(def, d);
        });
}

void DbToolsRepository::read(AttributeDef& def, AttTime& value) {
    readValue(
        def, value, [&](const RWDBValue& c) { value.timeVal(def, c.asDateTime().toRWTime()); },
        [&] {
            RWTime t(0UL);
            def.defaultValue(t);
            value.timeVal(def, t);
        });
}

void DbToolsRepository::read(AttributeDef& def, AttDouble& value) {
    readValue(
        def, value, [&](const RWDBValue& c) { value.doubleVal(def, c.asDouble()); },
        [&] {
            double d = 0.0;
            def.defaultValue(d);
            value.doubleVal(def, d);
        });
}

void DbToolsRepository::read(AttributeDef& def, AttInt& value) {
    readValue(
        def, value, [&](const RWDBValue& c) { value.intVal(def, c.asInt()); },
        [&] {
            int n = 0;
            def.defaultValue(n);
            value.intVal(def, n);
        });
}

void DbToolsRepository::read(AttributeDef& def, AttString& value) {
    readValue(
        def, value, [&](const RWDBValue& c) { value.stringVal(def, RWEString(c.asString().data())); },
        [&] {
            RWEString d;
            def.defaultValue(d);
            if (d.isNull()) return value.isNull(1);
            value.stringVal(def, d);
        });
}

void DbToolsRepository::read(AttributeDef&, AttRelationMany&) {
    if (traceOn()) std::cout << "TRACE: DbToolsRepository::read( AttRelationMany& ) - no data read" << std::endl;
}

void DbToolsRepository::read(AttributeDef& def, AttRelationOne& value) {
    readValue(
        def, value,
        [&](const RWDBValue& c) {
            std::string text = c.asString().data();
            // A numeric key column gives "42.000000": the key is "42".
            if (text.find(".000000") != std::string::npos)
                text = std::to_string(rwLeadingLong(text.c_str()));
            value.addRelation(RWEString(text.c_str()));
        },
        [&] {
            RWEString d;
            def.defaultValue(d);
            value.addRelation(d);
        });
}

// --- Writing ------------------------------------------------------------------------------

RWEString DbToolsRepository::getTableName(AttributeFactory& package) {
    AttributeDef* idDef = package.idAttributeDef();
    return idDef && usesAlias(*idDef) ? idDef->table() : package.name();
}

RWEString DbToolsRepository::getTableName(AttributeDictionary& object) {
    if (!object.factory()) {
        std::cerr << "Internal Error: Cannot get Table Name for AttributeDictionary " << object.idValue() << "."
                  << std::endl
                  << "                AttributeDictionary contains a null AttributeFactory." << std::endl;
        return RWEString();
    }
    return getTableName(*object.factory());
}

RWEString DbToolsRepository::getColumnName(AttributeDef& def) {
    return usesAlias(def) ? def.column() : def.name();
}

int DbToolsRepository::checkDatabaseTables(AttributeFactory& package) {
    std::set<std::string> tables;
    for (size_t i = 0; i < package.entries(); ++i) {
        AttributeDef* def = package[i];
        if (!def || def->type() == ATT_TYPE_VIRTUAL || def->type() == ATT_TYPE_RELATIONMANY || def->noWriteApplies())
            continue;
        tables.insert(tableOf(*def, package).data());
    }
    if (tables.empty())
        Status::error(Status::ERROR,
                      (RWEString("No tables or views specified for package, ") + package.name() + ".\n").data(),
                      "DbToolsRepository::checkDatabaseTables");
    else if (tables.size() > 1)
        Status::error(Status::ERROR,
                      (RWEString("More than one table or view specified for package, ") + package.name() + ".\n").data(),
                      "DbToolsRepository::checkDatabaseTables");
    return static_cast<int>(tables.size());
}

int DbToolsRepository::preWrite(AttributeFactory& package) {
    checkDatabaseTables(package);
    _table = getTableName(package);
    _writePackage = &package;
    _rowsWritten = 0;
    return 0;
}

int DbToolsRepository::postWrite(AttributeFactory&) { return 1; }

int DbToolsRepository::preWrite(std::ostream*) {
    inappropriate("DbToolsRepository::preWrite( ostream* )");
    return 0;
}

int DbToolsRepository::postWrite() {
    inappropriate("DbToolsRepository::postWrite()");
    return 0;
}

int DbToolsRepository::preWrite(AttributeDictionary& object) {
    _columns.clear();
    _values.clear();
    _objectName = object.idValue();
    AttributeFactory* package = object.factory();
    if (package) {
        // Packages of one database may share this repository: the object's package decides.
        _writePackage = package;
        _table = getTableName(*package);
    }
    _hasIdCondition = package && package->idAttributeDef();
    if (!_hasIdCondition)
        Status::error(Status::ERROR,
                      (RWEString("Id column not found for attributeFactory ") + (package ? package->name() : RWEString()) +
                       " during DbToolsRepository::preWrite.")
                          .data(),
                      "DbToolsRepository::preWrite( AttributeDictionary& )");
    if (object.isUpdated())
        _updateMode = 1;
    else if (object.isCreated())
        _updateMode = 0;
    else
        std::cerr << "Internal Error: DbToolsRepository::preWrite( AttributeDictionary& )\n"
                  << "                Attempting to write attributeDictionary, " << (package ? package->name() : RWEString())
                  << ", " << object.idValue() << ", that does not have created or updated flag set." << std::endl;
    return 0;
}

void DbToolsRepository::addColumn(AttributeDef& def, const RWDBValue& value) {
    _columns.push_back(getColumnName(def));
    _values.push_back(value);
}

void DbToolsRepository::write(AttributeDef& def, AttDate& value) {
    if (value.valid()) addColumn(def, RWDBDateTime(value.getDate(), 0));
}
void DbToolsRepository::write(AttributeDef& def, AttTime& value) {
    if (value.valid()) addColumn(def, RWDBDateTime(value.getTime()));
}
void DbToolsRepository::write(AttributeDef& def, AttDouble& value) {
    if (value.valid()) addColumn(def, value.getDouble());
}
void DbToolsRepository::write(AttributeDef& def, AttInt& value) {
    if (value.valid()) addColumn(def, value.getInt());
}
void DbToolsRepository::write(AttributeDef& def, AttString& value) {
    if (value.valid()) addColumn(def, RWCString(value.getEString().data(), value.getEString().length()));
}
void DbToolsRepository::write(AttributeDef&, AttRelationMany&) {}
void DbToolsRepository::write(AttributeDef& def, AttRelationOne& value) {
    if (!value.valid() || !usesAlias(def)) return;
    const RWEString id = value.relationId(0);
    if (!id.isNull()) addColumn(def, RWCString(id.data()));
}

int DbToolsRepository::postWrite(AttributeDictionary&) {
    const int rows = _updateMode ? doUpdate() : doInsert();
    if (rows > 0) ++_rowsWritten;
    return rows;
}

int DbToolsRepository::doInsert() {
    std::string sql = std::string("INSERT INTO ") + _table.data();
    bool plain = FactorySqlBuilder::isPlainName(_table);
    if (_columns.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        std::string names, marks;
        for (size_t i = 0; i < _columns.size(); ++i) {
            plain = plain && FactorySqlBuilder::isPlainName(_columns[i]);
            names += (i ? ", " : "") + std::string(_columns[i].data());
            marks += (i ? ", $" : "$") + std::to_string(i + 1);
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    const RWEString text = quoted(sql.c_str());
    if (!plain) {
        raiseError(RWDBStatus(RWDBStatus::invalidUsage, "not a plain table or column name"),
                   RWEString("Cannot execute INSERT, inserter not valid. ") + text, "DbToolsRepository::doInsert()");
        return 0;
    }
    if (!connection(1).isValid()) {
        raiseError(_connection.status(), RWEString("Cannot execute INSERT, inserter not valid. ") + text,
                   "DbToolsRepository::doInsert()");
        return 0;
    }
    const RWDBResult result = runStatement(sql.c_str(), _values);
    _lastStatus = std::make_unique<RWDBStatus>(result.status());
    if (!result.isValid()) {
        raiseError(result.status(), RWEString("Cannot execute INSERT, result not valid. ") + text,
                   "DbToolsRepository::doInsert()");
        return 0;
    }
    const long rows = result.rowCount();
    if (traceOn()) std::cout << "TRACE: executed " << sql << std::endl << "TRACE: Number of rows updated=" << rows << std::endl;
    if (rows < 1)
        Status::error(Status::ERROR, (RWEString("Cannot execute INSERT, no rows updated. ") + text).data(),
                      "DbToolsRepository::doInsert()");
    return static_cast<int>(rows);
}

int DbToolsRepository::doUpdate() {
    std::string sql = std::string("UPDATE ") + _table.data() + " SET ";
    bool plain = FactorySqlBuilder::isPlainName(_table);
    for (size_t i = 0; i < _columns.size(); ++i) {
        plain = plain && FactorySqlBuilder::isPlainName(_columns[i]);
        sql += (i ? ", " : "") + std::string(_columns[i].data()) + " = $" + std::to_string(i + 1);
    }
    std::vector<RWDBValue> values = _values;
    AttributeDef* idDef = _writePackage ? _writePackage->idAttributeDef() : nullptr;
    if (idDef) {
        const RWEString idColumn = getColumnName(*idDef);
        plain = plain && FactorySqlBuilder::isPlainName(idColumn);
        sql += std::string(" WHERE ") + idColumn.data() + " = $" + std::to_string(values.size() + 1);
        values.emplace_back(RWCString(_objectName.data()));
    }
    const RWEString text = quoted(sql.c_str());
    // Without an id condition the update would change every row: it is not run.
    if (!plain || !_hasIdCondition || !idDef || _columns.empty()) {
        raiseError(RWDBStatus(RWDBStatus::invalidUsage, "no id condition, no column or not a plain name"),
                   RWEString("Cannot execute UPDATE, updater not valid. ") + text, "DbToolsRepository::doUpdate()");
        return 0;
    }
    if (!connection(1).isValid()) {
        raiseError(_connection.status(), RWEString("Cannot execute UPDATE, updater not valid. ") + text,
                   "DbToolsRepository::doUpdate()");
        return 0;
    }
    const RWDBResult result = runStatement(sql.c_str(), values);
    if (!result.isValid()) {
        raiseError(result.status(), RWEString("Cannot execute UPDATE, result not valid. ") + text,
                   "DbToolsRepository::doUpdate()");
        return 0;
    }
    const long rows = result.rowCount();
    if (traceOn()) std::cout << "TRACE: executed " << sql << std::endl << "TRACE: Number of rows updated=" << rows << std::endl;
    if (rows < 1)
        Status::error(Status::ERROR, (RWEString("Cannot execute UPDATE, no rows updated. ") + text).data(),
                      "DbToolsRepository::doUpdate()");
    return static_cast<int>(rows);
}

// --- Deleting, locking, transactions --------------------------------------------------------

int DbToolsRepository::remove(AttributeFactory& package) { return doDelete(package, nullptr); }

int DbToolsRepository::remove(AttributeDictionary& object) {
    if (!object.factory()) {
        std::cerr << "Internal Error: DbToolsRepository::remove( AttributeDictionary& )" << std::endl
                  << "                AttributeDictionary " << object.idValue() << " contains a null AttributeFactory."
                  << std::endl;
        return 0;
    }
    return doDelete(*object.factory(), &object);
}

int DbToolsRepository::doDelete(AttributeFactory& package, AttributeDictionary* object) {
    const char* place = "DbToolsRepository::doDelete";
    checkDatabaseTables(package);
    const RWEString table = getTableName(package);
    if (table.isNull()) return 0;
    int errors = 0;
    long rows = 0;
    std::string sql = std::string("DELETE FROM ") + table.data();
    std::vector<RWDBValue> values;
    bool plain = FactorySqlBuilder::isPlainName(table);
    if (object) {
        AttributeDef* idDef = package.idAttributeDef();
        if (!idDef) {
            Status::error(Status::ERROR,
                          (RWEString("Id column not found for attributeFactory ") + package.name() +
                           " during DbToolsRepository::doDelete.")
                              .data(),
                          place);
            errors = 1;
        } else {
            plain = plain && FactorySqlBuilder::isPlainName(getColumnName(*idDef));
            sql += std::string(" WHERE ") + getColumnName(*idDef).data() + " = $1";
            values.emplace_back(RWCString(object->idValue().data()));
        }
    }
    if (!errors) {
        const RWEString text = quoted(sql.c_str());
        if (!plain || !connection(1).isValid()) {
            raiseError(plain ? _connection.status() : RWDBStatus(RWDBStatus::invalidUsage, "not a plain name"),
                       RWEString("Cannot execute DELETE, deleter not valid. ") + text, place);
            errors = 1;
        } else {
            const RWDBResult result = runStatement(sql.c_str(), values);
            if (!result.isValid()) {
                raiseError(result.status(), RWEString("Cannot execute DELETE, result not valid. ") + text, place);
                errors = 1;
            } else {
                rows = result.rowCount();
                if (traceOn())
                    std::cout << "TRACE: executed " << sql << std::endl
                              << "TRACE: Number of rows updated=" << rows << std::endl;
            }
        }
    }
    if (errors || (rows > 0 && _transactionLost)) {
        // Either ends the unit: after a lost session its remainder is not committed either.
        if (!errors)
            raiseError(RWDBStatus(RWDBStatus::notConnected, "the database session was lost: its transaction was rolled back"),
                       "Cannot commit transaction.", place);
        _unitOpen = _transactionLost = false;
        if (_connection.isValid() && _connection.inTransaction()) {
            const RWDBStatus st = _connection.rollbackTransaction();
            raiseError(st, "Cannot rollback transaction.", place);
        }
        return 0;
    }
    if (rows > 0 && _connection.inTransaction()) {
        _unitOpen = false;
        const RWDBStatus st = _connection.commitTransaction();
        raiseError(st, "Cannot commit transaction.", place);
    }
    return static_cast<int>(rows);
}

int DbToolsRepository::idRowQuery(AttributeDictionary& object, const char* suffix, const char* place) {
    AttributeFactory& package = *object.factory();
    const RWEString table = getTableName(package);
    const RWEString column = getColumnName(*package.idAttributeDef());
    const std::string sql =
        std::string("SELECT ") + column.data() + " FROM " + table.data() + " WHERE " + column.data() + " = $1" + suffix;
    if (!FactorySqlBuilder::isPlainName(table) || !FactorySqlBuilder::isPlainName(column)) {
        raiseError(RWDBStatus(RWDBStatus::invalidUsage, "not a plain table or column name"),
                   RWEString("Cannot execute ") + sql.c_str(), place);
        return -1;
    }
    if (!connection(1).isValid()) {
        raiseError(_connection.status(), RWEString("Connection not valid. Cannot execute ") + sql.c_str(), place);
        return -1;
    }
    RWDBResult result = runStatement(sql.c_str(), {RWDBValue(RWCString(object.idValue().data()))});
    if (!result.isValid()) {
        raiseError(result.status(), RWEString("Cannot execute ") + sql.c_str(), place);
        return -1;
    }
    if (traceOn()) std::cout << "TRACE: executed " << sql << std::endl;
    RWDBReader reader = result.table().reader();
    return reader.isValid() && reader() ? 1 : 0;
}

int DbToolsRepository::lockDictionaryForWrite(AttributeDictionary& object) {
    AttributeFactory* package = object.factory();
    if (!package || !package->idAttributeDef()) return 0;
    const int found =
        idRowQuery(object, " FOR UPDATE NOWAIT", "DBToolsRepository::lockDictionaryForWrite(AttributeDictionary* attDic)");
    if (found == 0)
        object.status().error(Status::ERROR,
                              (RWEString("Dictionary <") + object.idValue() + "> in PACKAGE <" + package->name() +
                               "> lock fail.\n       Row Locked by another user or no longer exists?")
                                  .data(),
                              "DbToolsRepository::lockDictionaryForWrite(AttributeDictionary& attDic)");
    return found == 1 ? 1 : 0;
}

int DbToolsRepository::find(AttributeDictionary& object) {
    AttributeFactory* package = object.factory();
    if (!package || !package->idAttributeDef()) {
        std::cerr << "Internal Error: DbToolsRepository::find( AttributeDictionary& )." << std::endl;
        return 0;
    }
    return idRowQuery(object, "", "DbToolsRepository::find( AttributeDictionary& )") == 1 ? 1 : 0;
}

int DbToolsRepository::startTransaction() {
    connection(1);
    settle();
    if (_connection.isValid() && !_connection.inTransaction()) _connection.beginTransaction();
    _unitOpen = _connection.isValid() && _connection.inTransaction();
    return 1;
}

int DbToolsRepository::commitTransaction() {
    settle();
    RWDBStatus st;
    if (_transactionLost) {
        // Part of the unit went with the lost session: what ran since is undone, not committed.
        if (_connection.isValid() && _connection.inTransaction()) _connection.rollbackTransaction();
        st = RWDBStatus(RWDBStatus::notConnected,
                        "the database session was lost: its transaction was rolled back");
    } else if (!_connection.isValid()) {
        st = _connection.status();
    } else if (_connection.inTransaction()) {
        st = _connection.commitTransaction();
    } else {
        st = RWDBStatus(RWDBStatus::ok, "");
    }
    _unitOpen = false;
    _transactionLost = false;
    _lastStatus = std::make_unique<RWDBStatus>(st);
    raiseError(st, "Cannot commit transaction.", "DbToolsRepository::commitTransaction()");
    return st.isValid() ? 1 : 0;
}

int DbToolsRepository::rollbackTransaction() {
    settle();
    _unitOpen = false;
    _transactionLost = false;
    // Nothing to undo once the transaction has ended (after a commit, say).
    if (!_connection.isValid() || !_connection.inTransaction()) return 1;
    const RWDBStatus st = _connection.rollbackTransaction();
    raiseError(st, "Cannot rollback transaction.", "DbToolsRepository::rollbackTransaction()");
    return st.isValid() ? 1 : 0;
}

// --- Load actions ------------------------------------------------------------------------

int DbToolsRepository::runPreLoadActions(RWOrdered& actions) {
    for (size_t i = 0; i < actions.entries(); ++i) {
        auto* command = dynamic_cast<SQLCommand*>(actions.at(i));
        if (command && !command->execute(*this)) return 0;
    }
    return 1;
}

int DbToolsRepository::runSQLString(RWEString statement, int noFail) {
    if (!connection(1).isValid()) {
        raiseError(_connection.status(), RWEString("Connection not valid. Cannot execute ") + statement,
                   "DbToolsRepository::runPreLoadActions()");
        return 0;
    }
    const int generation = _generation;
    const RWDBResult result = runStatement(statement.data(), {});
    if (result.isValid()) {
        if (traceOn()) std::cout << "TRACE: executed " << statement << std::endl;
        return 1;
    }
    // A lost session took the transaction with it: that fails even a NOFAIL statement.
    const bool lost = generation != _generation;
    if (noFail && !lost) {
        if (traceOn())
            std::cout << "TRACE: failure accepted (NOFAIL) for " << statement << ": " << result.status().message()
                      << std::endl;
        return 1;
    }
    raiseError(result.status(), RWEString("Cannot execute ") + statement, "DbToolsRepository::runSQLStringCommand()");
    return 0;
}

// --- The handle ----------------------------------------------------------------------------

Repository::Repository(const RWDBDatabase& db) : _imp(std::make_unique<DbToolsRepository>(db)) {}
