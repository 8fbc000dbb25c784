// One client's database connection for one connection definition, kept in the client's
// context: opened on first use (or after loss), counted by its users, given back to the
// pool when the last one goes, carrying the client's transaction, and taking part in the
// core's termination of a client that has gone.
//
// The references are the live ConnectionHandles plus one while a transaction is open;
// when they drop to 0 outside a transaction the item holds no connection. Every field is
// read and written under the item's monitor; the pool's lock is the only one taken inside.
#pragma once

#include <vector>

#include "dbext/dbconnectiondef.h"
#include "hubcore/dscontext.h"
#include "kit/sync.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class RWDBConnection;
class RWDBDatabase;

// Raised when a client whose termination was requested starts or ends a transaction.
class TerminationPendingException : public CvException {
  public:
    TerminationPendingException();
    explicit TerminationPendingException(const RWEString& message);
    TerminationPendingException(const TerminationPendingException& other);
    ~TerminationPendingException() override;
};

class ConnectionContextItem : public ContextItem, private RWTMonitor<RWMutexLock> {
  public:
    // A scoped use of the item's connection: one reference from construction (or copy)
    // to destruction.
    class ConnectionHandle {
      public:
        explicit ConnectionHandle(ConnectionContextItem& item);
        ConnectionHandle(const ConnectionHandle& other);
        ConnectionHandle& operator=(const ConnectionHandle&) = delete;
        ~ConnectionHandle();

        RWDBConnection& connection();
        RWDBDatabase& database();

      private:
        ConnectionContextItem* _item;
    };

    // `freshConnection` 1 asks the pool for a newly opened connection at every open.
    ConnectionContextItem(const DbConnectionDef& definition, int freshConnection);
    // Rolls back an open transaction.
    ~ConnectionContextItem() override;
    ConnectionContextItem(const ConnectionContextItem&) = delete;
    ConnectionContextItem& operator=(const ConnectionContextItem&) = delete;

    // "ConnectionContextItem" followed by the sid and the user name.
    static RWEString staticId(const DbConnectionDef& definition);
    RWEString id() const override;

    // The context's item for the definition, made (and added) when there is none. An item
    // found under the name that belongs to another definition (the name has no separator:
    // sid "ORC" with user "Lscott" meets sid "ORCL" with user "scott") raises CvException
    // instead of being shared.
    static ConnectionContextItem* findOrAdd(DataServerContext& context, const DbConnectionDef& definition,
                                            int freshConnection);

    ConnectionHandle connectionHandle();
    // The connection and its database, opened when there is none or it is no longer valid.
    RWDBConnection& connection();
    RWDBDatabase& database();

    void beginTransaction();
    void commitTransaction();
    // Allowed after termination was requested.
    void rollbackTransaction();
    int inTransaction() const;

    void addConnectionReference();
    // One reference less; at 0 the connection goes back to the pool.
    void removeConnectionReference();
    int connectionReferences() const;
    // Whether the item holds a connection now.
    int hasConnection() const;

    void requestTermination() override;
    int terminationRequested() const;
    // The only way to clear a requested termination.
    void terminationRequested(int flag);
    int terminationRequested_unsafe() const { return _terminationRequested; }
    // Not in a transaction and no references.
    bool canBeTerminated() override;
    // Raises TerminationPendingException while the item is in use; otherwise ends the
    // session of the connection it holds and drops it.
    void terminate() override;
    // Cancels the statement running on the connection while a handle is out (the
    // connection is then no longer valid and is not handed out again).
    void cancelRunning() override;

    const DbConnectionDef& definition() const { return _definition; }
    int freshConnection() const { return _freshConnection; }

    // For callers that hold the item's monitor.
    void getDatabaseConnection();
    void rollbackTransaction_unsafe();

  private:
    // Lets go of the connection and the database (kept aside while references remain,
    // so that a caller's reference to the old connection stays good).
    void releaseConnection_unsafe();
    // Commits or rolls back; the transaction's reference goes whatever the outcome.
    void endTransaction_unsafe(bool commit);

    DbConnectionDef _definition;
    SmartPtr<RWDBConnection> _connection;
    SmartPtr<RWDBDatabase> _database;
    // Connections replaced while handles were out; freed when the references reach 0.
    std::vector<SmartPtr<RWDBConnection>> _retired;
    std::vector<SmartPtr<RWDBDatabase>> _retiredDatabases;
    int _terminationRequested = 0;
    int _inTransaction = 0;
    int _connectionReferences = 0;
    int _freshConnection;
};
