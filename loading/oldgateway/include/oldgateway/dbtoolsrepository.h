// The database repository: a package's objects in one table of a database.
//
// One connection per repository, with a transaction begun at construction. A package read
// is one SELECT (FactorySqlBuilder) fetched row by row; a write is one INSERT or UPDATE per
// object; deletes, row locks and load-action statements run on the same connection.
//
// Every value is bound as a parameter. Table and column names from templates are emitted
// as written (the server folds them as it folded them before) after a check that they are
// plain names; alias strings and CONDITION texts are installation configuration and are
// used as written. Inside the transaction each statement runs under a savepoint, so a
// failing statement undoes only itself and the row locks taken before it stay.
#pragma once

#include <memory>
#include <vector>

#include "kit/db.h"
#include "oldgateway/repository.h"

class RWOrdered;

class FactorySqlBuilder {
  public:
    // The package's SELECT, or empty when no attribute is selected; appends each selected
    // definition to `selected` when given.
    static RWEString buildSql(AttributeFactory& package, int useReplayCondition,
                              std::vector<AttributeDef*>* selected);
    // The same over only the listed definitions (all when null), with `condition` in place
    // of the package's.
    static RWEString buildSelect(AttributeFactory& package, const std::vector<AttributeDef*>* only,
                                 const RWEString& condition, std::vector<AttributeDef*>* selected);
    // Whether a definition is read from a column (not virtual, relation-many, NOREAD or
    // transient).
    static bool isSelected(const AttributeDef& def);
    // A plain SQL name: a letter or "_", then letters, digits, "_" or "$".
    static bool isPlainName(const RWEString& name);
};

class DbToolsRepository : public RepositoryImp {
  public:
    explicit DbToolsRepository(const RWDBDatabase& db);
    ~DbToolsRepository() override;

    // The connection; an invalid one is replaced when reopen is non-zero.
    RWDBConnection& connection(int reopen);
    const RWDBDatabase& database() const { return _database; }

    int isReadable() override { return _readable; }
    int isWriteable() override { return _database.status().isValid() ? 1 : 0; }
    void read(AttributeDef& def, AttDate& value) override;
    void read(AttributeDef& def, AttTime& value) override;
    void read(AttributeDef& def, AttDouble& value) override;
    void read(AttributeDef& def, AttInt& value) override;
    void read(AttributeDef& def, AttString& value) override;
    void read(AttributeDef& def, AttRelationMany& value) override;
    void read(AttributeDef& def, AttRelationOne& value) override;
    void write(AttributeDef& def, AttDate& value) override;
    void write(AttributeDef& def, AttTime& value) override;
    void write(AttributeDef& def, AttDouble& value) override;
    void write(AttributeDef& def, AttInt& value) override;
    void write(AttributeDef& def, AttString& value) override;
    void write(AttributeDef& def, AttRelationMany& value) override;
    void write(AttributeDef& def, AttRelationOne& value) override;
    int remove(AttributeFactory& package) override;
    int remove(AttributeDictionary& object) override;

    int preRead(AttributeFactory& package) override;
    int preRead(std::istream* in) override;
    int postRead() override;
    int preRead(AttributeDictionary& object) override;
    int postRead(AttributeDictionary& object) override;
    int preWrite(AttributeFactory& package) override;
    int postWrite(AttributeFactory& package) override;
    int preWrite(std::ostream* out) override;
    int postWrite() override;
    int preWrite(AttributeDictionary& object) override;
    int postWrite(AttributeDictionary& object) override;
    int lockDictionaryForWrite(AttributeDictionary& object) override;
    int startTransaction() override;
    int commitTransaction() override;
    int rollbackTransaction() override;
    RWDBStatus* rwdbStatus() override { return _lastStatus.get(); }
    int rowCount() override { return _rowsWritten; }
    int runPreLoadActions(RWOrdered& actions) override;
    int runSQLString(RWEString statement, int noFail) override;

    // Reads the one row of the package's id column equal to `id` (the id bound as a
    // value): the listed columns (all when null) with "FROM table WHERE idcolumn = $1".
    int preReadOne(AttributeFactory& package, const RWEString& id, const std::vector<AttributeDef*>* only);
    // Whether the package's table has a row for the object.
    int find(AttributeDictionary& object);

    // Runs one statement on the connection under a savepoint (inside the transaction): a
    // failure undoes only this statement. A broken connection is replaced and the
    // statement fails, since its transaction is gone; the next commit then fails too and
    // rolls back what ran on the new session, so the unit never commits half.
    RWDBResult runStatement(const RWCString& sql, const std::vector<RWDBValue>& params);

    // The table of the package: the id definition's alias table, else the package name.
    static RWEString getTableName(AttributeFactory& package);
    // The table of the object's package; empty (with an internal error) without one.
    static RWEString getTableName(AttributeDictionary& object);
    // The alias column, else the attribute name.
    static RWEString getColumnName(AttributeDef& def);

  private:
    void raiseError(const RWDBStatus& status, const RWEString& message, const char* place);
    int executeSql(const RWCString& statement, const std::vector<RWDBValue>& params);
    int checkDatabaseTables(AttributeFactory& package);
    int doInsert();
    int doUpdate();
    int doDelete(AttributeFactory& package, AttributeDictionary* object);
    // Ends the last SELECT: drops its rows and its savepoint.
    void settle();
    // The next column of the current row; null when the row has no more.
    bool nextColumn(RWDBValue& value);
    template <class V, class Fill, class Default>
    void readValue(AttributeDef& def, V& value, Fill fill, Default dflt);
    void addColumn(AttributeDef& def, const RWDBValue& value);
    void reconnect();
    // "SELECT id FROM table WHERE id = $1" + suffix for the object: 1 with a row, 0 without,
    // -1 on failure (recorded with `place`).
    int idRowQuery(AttributeDictionary& object, const char* suffix, const char* place);
    bool namesArePlain(AttributeFactory& package, RWEString& bad) const;

    RWDBDatabase _database;
    RWDBConnection _connection;
    RWDBResult _result;
    RWDBReader _reader;
    int _readable = 0;
    bool _selectSavepoint = false;
    std::unique_ptr<RWDBStatus> _lastStatus;
    int _rowsWritten = 0;
    int _updateMode = 0;
    // The write being prepared.
    RWEString _table;
    AttributeFactory* _writePackage = nullptr;
    RWEString _objectName;
    std::vector<RWEString> _columns;
    std::vector<RWDBValue> _values;
    bool _hasIdCondition = false;
    int _generation = 0;  // sessions replaced after a loss
    bool _unitOpen = false;         // a transaction begun by startTransaction is open
    bool _transactionLost = false;  // the session holding it was lost: it cannot commit
};
