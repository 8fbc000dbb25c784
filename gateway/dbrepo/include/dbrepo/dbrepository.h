// CvDbRepository: the repository of type 3 ("DATABASE"). It fills one package with one
// SELECT: "select " + the fields' aliases or names (or "*") + " " + the configured
// Condition, which holds the FROM clause and any further clauses (configuration SQL, run as
// written). Rows arrive in blocks of the array size into typed buffers (dbbuffers.h) and go
// cluster by cluster into the package columns' segments, nulls included.
//
// A load (CvRepository::load) runs prepare (a pooled or a "virgin" connection,
// rg_common.initialize, a transaction, the client's prepare), read, and postop (the
// client's postop, commit, release). The status provider is told checkStatus(1) after every
// block. While it reads, the repository registers its connection under the kit's id of the
// reading thread (rwThreadId), so that another thread can end the read with
// cancelThreadQueries: the server cancels the statement and the connection becomes invalid;
// the reader then leaves with CvDBException.
//
// Trace switches: CVG_DB_TRACE, CVG_SQL_TRACE, CV_DEVELOPMENT.
#pragma once

#include <map>
#include <memory>

#include "dbext/dbconnectiondef.h"
#include "gwmodel/repository.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kitext/smartptr.h"

class CvDataSegment;
class CvDbRepository;
class CvObjectAllocation;
class CvStatusProvider;
class RWDBConnection;
class RWDBMultiRow;
class RWDBOSql;

// One declared field: the package column's name, and the SQL expression that selects it
// (empty: the name itself).
class CvDbColumn : public RWCollectableString {
  public:
    CvDbColumn(const RWEString& name, const RWEString& alias);
    ~CvDbColumn() override;
    unsigned binaryStoreSize() const override;

    const RWEString& alias() const { return _alias; }

  private:
    RWEString _alias;
};

// Runs statements of its own on the repository's connection around a load, inside its
// transaction.
class CvDbRepositoryClient {
  public:
    virtual ~CvDbRepositoryClient();
    virtual void prepare(CvDbRepository* repository, CvPackage* package,
                         RWDBConnection& connection) = 0;
    virtual void postop(CvDbRepository* repository, CvPackage* package,
                        RWDBConnection& connection) = 0;
    virtual void postUpload(CvDbRepository* repository, CvPackage* package) = 0;
};

class CvDbRepository : public CvRepository {
  public:
    // connectionPolicy: 1 a new connection of its own ("virgin"), 0 a pooled one, 2 a kept one
    // (RWEDBManager::keptSession).
    CvDbRepository(CvPackage* package, int arraySize, CvDbRepositoryClient* client,
                   int connectionPolicy, CvStatusProvider* statusProvider);
    ~CvDbRepository() override;

    // "SID", "User", "Password", "Condition", "DateTimeFormat", "ConnectionPolicy" ("virgin"
    // or "pooled", any letter case; other words change nothing), after the base's keys.
    void configure(const CvNamedValuePairs& pairs) override;
    // The alias is the last "Alias" attribute (empty when none). A field is checked
    // against the package when the read starts.
    void addField(const RWEString& name, const CvNamedValuePairs& attributes) override;
    // REPOSITORY/CLASS with Type, Name, Comment (only under CV_DEVELOPMENT), SID, User,
    // Password (as configured; "#####" with hidePassword non-zero), DateTimeFormat,
    // Condition, and a DATAMEMBER (Name, Alias) per field.
    void xmlSchema(CvXMLElement* parent, int hidePassword) override;

    void prepare() override;
    // Reads the rows into the object list; answers its entries. A failure tidies the
    // objects read, closes and releases the connection and throws on.
    int read() override;
    void postop() override;
    void postUpload() override;

    RWEString sql() const;
    void connect();
    // Releases the connection; never throws.
    void disconnect();
    // Throws CvException "ERROR: Invalid connection. " without a valid connection.
    void checkValidConnection();
    // Calls rg_common.initialize; a failure is traced and the load goes on.
    void prepareConnection();
    // Sets the session's date format (the session setting cv.nls_date_format, bound).
    void setDateTimeFormat();
    int startTransaction();
    int commitTransaction();
    int rollbackTransaction();

    void readFromDB();
    // Makes the buffers of the fields on the statement; refuses before any row is read a
    // field whose column type has no buffer.
    void initialize(const RWDBOSql& statement);
    void fetch(RWDBOSql& statement);
    void pushData(CvObjectAllocation& allocation);

    // Rows of a read with fields come through COPY (RWDBOSql::readByCopy); off by default.
    void readByCopy(bool on) { _readByCopy = on; }

    int arraySize() const { return _arraySize; }
    int connectionPolicy() const { return _connectionPolicy; }
    const RWEString& condition() const { return _condition; }
    const RWEString& dateTimeFormat() const { return _dateTimeFormat; }
    const DbConnectionDef& connectionDef() const { return _connectionDef; }
    const RWOrdered& columns() const { return _columns; }
    SmartPtr<RWDBConnection> connection() const { return _connection; }

    // The process-wide table of reading threads (by the kit's thread id).
    static SmartPtr<RWDBConnection> getConnection(unsigned threadId);
    static void setConnection(unsigned threadId, SmartPtr<RWDBConnection>& connection);
    static void clearConnection(unsigned threadId);
    // Ends the query the thread is reading with: cancels it on the server and invalidates
    // the connection (the session ends with its last handle). No entry: nothing.
    static void cancelThreadQueries(unsigned threadId);

  private:
    // The buffers (and, unless told otherwise, the statement they are bound to).
    void destroyBuffers(bool statementToo = true);

    int _arraySize;
    int _connectionPolicy;
    bool _readByCopy = false;
    CvDbRepositoryClient* _client;
    CvStatusProvider* _statusProvider;
    RWEString _condition;
    RWEString _dateTimeFormat;
    DbConnectionDef _connectionDef;
    RWEString _password;  // as configured, for the written definition
    RWOrdered _columns;
    RWOrdered _buffers;
    std::unique_ptr<RWDBOSql> _statement;  // of the read in progress
    std::unique_ptr<RWDBMultiRow> _rows;   // the rows of a read without fields
    SmartPtr<RWDBConnection> _connection;

    static std::map<unsigned, SmartPtr<RWDBConnection>> _connectionByThreads;
    static RWMutexLock _mutexLock;
};
