// The database repository: one SELECT per load, read in blocks into typed buffers.
#include "dbrepo/dbrepository.h"

#include <optional>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "dbrepo/dbbuffers.h"
#include "domtree/xmlelement.h"
#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/db.h"
#include "kit/dbosql.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment TRACEFLAG("CVG_DB_TRACE");
CvEnvironment SQLTRACEFLAG("CVG_SQL_TRACE");
CvEnvironment DEVELOPMENT("CV_DEVELOPMENT");

constexpr int kProgressRows = 100000;
const char* const kTimeFormat = "%Y/%m/%d %H:%M:%S";

// Whether the rows of a column of that type can be read into a buffer.
bool hasBuffer(AttributeType type) {
    switch (type) {
        case INT:
        case FLOAT:
        case DOUBLE:
        case TIME:
        case STRING:
        case UINT:
            return true;
        default:
            return false;
    }
}

CvDbBuffer* makeBuffer(AttributeType type, const RWDBOSql& statement, int entries) {
    switch (type) {
        case INT:
            return new CvDbIntBuffer(statement, entries, CvDbIntBuffer::_DefaultFormat);
        case FLOAT:
            return new CvDbFloatBuffer(statement, entries, CvDbFloatBuffer::_DefaultFormat);
        case DOUBLE:
            return new CvDbDoubleBuffer(statement, entries, CvDbDoubleBuffer::_DefaultFormat);
        case TIME:
            return new CvDbTimeBuffer(statement, entries, kTimeFormat);
        case STRING:
            return new CvDbStringBuffer(statement, entries, 0);
        case UINT:
            return new CvDbUnsignedIntBuffer(statement, entries);
        default:
            return nullptr;
    }
}

}  // namespace

// ---- fields and clients

CvDbColumn::CvDbColumn(const RWEString& name, const RWEString& alias)
    : RWCollectableString(name), _alias(alias) {}

CvDbColumn::~CvDbColumn() = default;

unsigned CvDbColumn::binaryStoreSize() const {
    return static_cast<unsigned>(length()) + 4;
}

CvDbRepositoryClient::~CvDbRepositoryClient() = default;

// ---- the repository

std::map<unsigned, SmartPtr<RWDBConnection>> CvDbRepository::_connectionByThreads;
RWMutexLock CvDbRepository::_mutexLock;

CvDbRepository::CvDbRepository(CvPackage* package, int arraySize, CvDbRepositoryClient* client,
                               int connectionPolicy, CvStatusProvider* statusProvider)
    : CvRepository(package),
      _arraySize(arraySize),
      _connectionPolicy(connectionPolicy),
      _client(client),
      _statusProvider(statusProvider),
      _dateTimeFormat("YYYY-MM-DD HH24:MI:SS") {}

CvDbRepository::~CvDbRepository() {
    destroyBuffers();
    _columns.clearAndDestroy();
    disconnect();
}

void CvDbRepository::configure(const CvNamedValuePairs& pairs) {
    CvRepository::configure(pairs);
    for (int i = 0; i < pairs.entries(); ++i) {
        const RWEString& key = pairs.nameAt(i);
        const RWEString& value = pairs.valueAt(i);
        if (key == "SID") {
            _connectionDef.sid(value);
        } else if (key == "User") {
            _connectionDef.username(value);
        } else if (key == "Password") {
            _connectionDef.password(value);
            _password = value;
        } else if (key == "Condition") {
            _condition = value;
        } else if (key == "DateTimeFormat") {
            _dateTimeFormat = value;
        } else if (key == "ConnectionPolicy") {
            if (value.compareTo("virgin", RWCString::ignoreCase) == 0)
                _connectionPolicy = 1;
            else if (value.compareTo("pooled", RWCString::ignoreCase) == 0)
                _connectionPolicy = 0;
        }
    }
}

void CvDbRepository::addField(const RWEString& name, const CvNamedValuePairs& attributes) {
    RWEString alias;
    for (int i = 0; i < attributes.entries(); ++i)
        if (attributes.nameAt(i) == "Alias") alias = attributes.valueAt(i);
    _columns.append(new CvDbColumn(name, alias));
}

RWEString CvDbRepository::sql() const {
    RWEString text = "select ";
    for (size_t i = 0; i < _columns.entries(); ++i) {
        const auto* column = static_cast<const CvDbColumn*>(_columns.at(i));
        if (i) text += ", ";
        text += column->alias().isNull() ? RWEString(*column) : column->alias();
    }
    if (_columns.entries() == 0) text += "*";
    text += " ";
    text += _condition;
    return text;
}

void CvDbRepository::xmlSchema(CvXMLElement* parent, int hidePassword) {
    auto* repository = new CvXMLElement(parent, "REPOSITORY");
    parent->appendChild(repository);
    auto* definition = new CvXMLElement(repository, "CLASS");
    repository->appendChild(definition);
    definition->setAttribute("Type", getTypeString(DATABASE), 0);
    definition->setAttribute("Name", package()->collectionName(), 0);
    if (DEVELOPMENT) definition->setAttribute("Comment", comment(), 0);
    definition->setAttribute("SID", _connectionDef.sid(), 0);
    definition->setAttribute("User", _connectionDef.username(), 0);
    // The password as configured: never the process's own password that the log-in uses.
    definition->setAttribute("Password", hidePassword ? RWEString("#####") : _password, 0);
    definition->setAttribute("DateTimeFormat", _dateTimeFormat, 0);
    definition->setAttribute("Condition", _condition, 0);
    for (size_t i = 0; i < _columns.entries(); ++i) {
        const auto* column = static_cast<const CvDbColumn*>(_columns.at(i));
        auto* member = new CvXMLElement(definition, "DATAMEMBER");
        definition->appendChild(member);
        member->setAttribute("Name", RWEString(*column), 0);
        member->setAttribute("Alias", column->alias(), 0);
    }
}

// ---- connection and transaction

void CvDbRepository::connect() {
    try {
        _connection = RWEDBManager::connection(_connectionDef, _connectionPolicy);
        checkValidConnection();
    } catch (CvException& e) {
        e.context("CvDbRepository::connect - Connecting to " + _connectionDef.asString(0));
        throw;
    }
}

void CvDbRepository::disconnect() {
    try {
        _connection = SmartPtr<RWDBConnection>();
    } catch (...) {  // NOLINT(bugprone-empty-catch): releasing must not fail the caller
    }
}

void CvDbRepository::checkValidConnection() {
    if (!_connection || !_connection->isValid()) throw CvException("ERROR: Invalid connection. ");
}

void CvDbRepository::prepareConnection() {
    try {
        RWDBStoredProc proc = RWEDBManager::storedProc("rg_common.initialize", *_connection);
        proc.execute(*_connection);
    } catch (CvException&) {
        trace("CvDbRepository::prepareConnection()", "Failed with an exception.");
    }
}

void CvDbRepository::setDateTimeFormat() {
    // The format is a bound value, never part of the statement text.
    const RWEString statement = "select set_config('cv.nls_date_format', $1, false)";
    if (TRACEFLAG)
        trace("CvDbRepository::setDateTimeFormat()", statement + " [" + _dateTimeFormat + "]");
    checkValidConnection();
    const RWDBResult result = _connection->executeSql(statement, {RWDBValue(_dateTimeFormat)});
    CvDBException::throwOnError(result.status());
}

int CvDbRepository::startTransaction() {
    try {
        checkValidConnection();
        _connection->beginTransaction(RWCString());
    } catch (CvException& e) {
        trace("CvDbRepository::startTransaction()", e.asString());
        if (_connection) _connection->close();
        _connection = SmartPtr<RWDBConnection>();
        e.context("CvDbRepository::startTransaction");
        throw;
    }
    return 1;
}

int CvDbRepository::commitTransaction() {
    checkValidConnection();
    if (!_connection->commitTransaction(RWCString()).isValid())
        throw CvException("Cannot commit transaction.");
    return 1;
}

int CvDbRepository::rollbackTransaction() {
    checkValidConnection();
    if (!_connection->rollbackTransaction(RWCString()).isValid())
        throw CvException("Cannot rollback transaction.");
    return 1;
}

// ---- the load

void CvDbRepository::prepare() {
    CvRepository::prepare();
    try {
        if (!_connection || !_connection->isValid()) connect();
        prepareConnection();
        startTransaction();
        if (_client) _client->prepare(this, package(), *_connection);
    } catch (...) {
        // A connection left inside a begun transaction would carry it into the next load.
        if (_connection) _connection->close();
        disconnect();
        throw;
    }
}

int CvDbRepository::read() {
    try {
        readFromDB();
    } catch (CvException& e) {
        trace("CvDbRepository::read()", e.asString());
        tidy();
        if (_connection) _connection->close();  // before the statement drops its rows
        destroyBuffers();
        _connection = SmartPtr<RWDBConnection>();
        e.context("CvDbRepository::read");
        throw;
    } catch (...) {
        destroyBuffers();
        throw;
    }
    destroyBuffers();
    return objectList().entries();
}

void CvDbRepository::postop() {
    if (_client) {
        RWDBConnection none;
        _client->postop(this, package(), _connection ? *_connection : none);
    }
    if (_connection && _connection->isValid()) commitTransaction();
    disconnect();
    CvRepository::postop();
}

void CvDbRepository::postUpload() {
    if (_client) _client->postUpload(this, package());
}

void CvDbRepository::readFromDB() {
    const char* const function = "CvDbRepository::readFromDB()";
    const RWEString text = sql();
    try {
        checkValidConnection();
    } catch (CvException& e) {
        disconnect();
        e.context("Cannot execute \"" + text + "\"");
        throw;
    }
    if (SQLTRACEFLAG || TRACEFLAG) trace(function, text + "\n");

    _statement = std::make_unique<RWDBOSql>(text, RWDBOSql::Query);
    _statement->setErrorHandler(CvDBException::throwOnError);
    _statement->readByCopy(_readByCopy && _columns.entries() > 0);
    const unsigned threadId = rwThreadId();
    setConnection(threadId, _connection);
    try {
        rwServiceCancellation();
        const RWDBConnection connection = *_connection;
        _statement->execute(connection);
        rwServiceCancellation();
        if (!_statement->isValid()) throw CvException("Invalid query.");
        if (!_statement->hasResult()) throw CvException("No result rows for SQL.");
        rwServiceCancellation();
        trace(function, "Initializing the query");
        initialize(*_statement);
        rwServiceCancellation();
        trace(function, "Fetching the query result");
        fetch(*_statement);
        clearConnection(threadId);
    } catch (const RWCancellation&) {
        clearConnection(threadId);
        trace(function, "Terminating the query on request.\n");
        throw;
    } catch (CvException& e) {
        clearConnection(threadId);
        e.context("CvDbRepository: Executing SQL: \n" + text + "\n\nTerminating the query.\n");
        throw;
    } catch (...) {
        clearConnection(threadId);
        throw;
    }
}

void CvDbRepository::initialize(const RWDBOSql& statement) {
    if (!_connection || !_connection->isValid())
        throw CvException("ERROR: attempt to use Invalid connection");
    RWOrderedIterator names(_columns);
    const RWOrdered columns = package()->fetchColumnList(names);
    // Buffers pair with result columns and package columns by position: a field without a
    // buffer would shift every later field onto its neighbour's values.
    for (size_t i = 0; i < columns.entries(); ++i) {
        const auto* column = static_cast<const CvColumn*>(columns.at(i));
        if (!hasBuffer(column->declaredType()))
            throw CvException("Field " + column->name() + " of package " +
                              package()->collectionName() + " has the type " +
                              CvValue::toString(column->declaredType()) +
                              ", which cannot be read from the database");
    }
    destroyBuffers(false);
    for (size_t i = 0; i < columns.entries(); ++i) {
        const auto* column = static_cast<const CvColumn*>(columns.at(i));
        _buffers.append(makeBuffer(column->declaredType(), statement, _arraySize));
    }
    if (columns.entries() == 0) {
        // No fields: the rows still make objects, without values.
        _rows = std::make_unique<RWDBMultiRow>(statement.schema(), static_cast<size_t>(_arraySize));
        RWDBOSql bound = statement;
        bound[0] >> *_rows;
    }
}

void CvDbRepository::fetch(RWDBOSql& statement) {
    const char* const function = "CvDbRepository::fetch()";
    long total = 0;
    long reported = 0;
    statement.fetch();
    long n = statement.rowsFetched();
    while (n > 0) {
        rwServiceCancellation();
        {
            CvObjectAllocation allocation = package()->allocate(static_cast<int>(n));
            allocation.handObjectsTo(objectList());
            pushData(allocation);
        }
        total += n;
        if (TRACEFLAG || total > reported + kProgressRows) {
            trace(function, RWEString::format("Rows read =  %ld", total));
            reported = total;
        }
        if (_statusProvider) _statusProvider->checkStatus(1);
        statement.fetch();
        n = statement.rowsFetched();
    }
    if (TRACEFLAG || SQLTRACEFLAG || DEVELOPMENT)
        trace(function, RWEString::format("Total rows = %ld", total));
}

void CvDbRepository::pushData(CvObjectAllocation& allocation) {
    RWOrderedIterator names(_columns);
    const RWOrdered columns = package()->fetchColumnList(names);
    int offset = 0;
    for (int c = 0; c < allocation.entries(); ++c) {
        const CvObjectCluster* cluster = allocation.cluster(c);
        for (size_t b = 0; b < _buffers.entries() && b < columns.entries(); ++b) {
            auto* buffer = static_cast<CvDbBuffer*>(_buffers.at(b));
            const auto* column = static_cast<const CvColumn*>(columns.at(b));
            buffer->write(column->segment(cluster->segment()), offset, cluster->start(),
                          cluster->length());
        }
        offset += cluster->length();
    }
}

void CvDbRepository::destroyBuffers(bool statementToo) {
    _buffers.clearAndDestroy();
    _rows.reset();
    if (statementToo) _statement.reset();
}

// ---- the table of reading threads

SmartPtr<RWDBConnection> CvDbRepository::getConnection(unsigned threadId) {
    RWMutexLock::LockGuard guard(_mutexLock);
    const auto at = _connectionByThreads.find(threadId);
    return at == _connectionByThreads.end() ? SmartPtr<RWDBConnection>() : at->second;
}

void CvDbRepository::setConnection(unsigned threadId, SmartPtr<RWDBConnection>& connection) {
    SmartPtr<RWDBConnection> replaced;  // dropped after the lock
    RWMutexLock::LockGuard guard(_mutexLock);
    SmartPtr<RWDBConnection>& entry = _connectionByThreads[threadId];
    replaced = entry;
    entry = connection;
}

void CvDbRepository::clearConnection(unsigned threadId) {
    SmartPtr<RWDBConnection> released;  // dropped after the lock
    RWMutexLock::LockGuard guard(_mutexLock);
    const auto at = _connectionByThreads.find(threadId);
    if (at == _connectionByThreads.end()) return;
    released = at->second;
    _connectionByThreads.erase(at);
}

void CvDbRepository::cancelThreadQueries(unsigned threadId) {
    const SmartPtr<RWDBConnection> connection = getConnection(threadId);  // lock not held now
    if (!connection) return;
    try {
        connection->close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the reader fails on its own
    }
}
