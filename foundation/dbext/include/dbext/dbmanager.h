// RWEDBManager: the process-wide pool of databases and connections.
//
// A connection is asked for by a DbConnectionDef and handed out as a counted handle; the
// pool keeps its own copy, so a connection whose callers have all dropped their handles
// (reference count 1) is idle and is given to the next request of the same user on the
// same server. A repeating purge timer (90 seconds unless changed) moves idle connections
// to the idle list and closes them at the following tick. Before an idle connection is
// handed out again it is checked with a round trip when it has been idle for longer than the
// idle check (1 second unless changed; a dead session is replaced), whatever transaction it
// was left in is rolled back, and DBMS_OUTPUT is disabled (sent without waiting for the
// answer, so that a connection used moments ago is handed out without a round trip). A
// session that died within the idle check fails its next statement with the reason and
// leaves the pool at the next request.
//
// Every database the pool opens has CvDBException::throwOnError as its error handler, which
// its connections inherit. One non-recursive monitor guards the lists, the databases, the
// stored-procedure cache and the purge tick.
//
// A kept connection (policy keptSession) serves work that wants a session of its own, such as
// a report run's: the pool keeps it when its callers drop it and hands it only to the next
// request for a kept connection of the same user and server, after a round trip that
// renews the session as a new one would be (cvcompat.session_reset: the rows of its
// temporary tables gone, its settings back to the session's start; the tables themselves,
// made once a session, stay). A session that the server has ended fails that round trip and
// is replaced by a new one. Idle kept connections are purged as pooled ones are.
//
// RWEConnectionIdClient: hands the session identity of a new connection to a subclass.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "dbext/dbconnectiondef.h"
#include "dbext/schemacache.h"
#include "kit/db.h"
#include "kit/sync.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "sysutil/timer.h"

class IntervalTimer;

class RWEDBManager : public RWTMonitor<RWMutexLock>, public TimerListener {
  public:
    struct ConnectionObj {
        SmartPtr<RWDBConnection> connection;
        SmartPtr<RWDBDatabase> database;
        DbConnectionDef definition;
        // The statement that ends this connection's session, run on another connection
        // with the session's identity bound to $1 and $2.
        RWEString killString;
        int sessionId = 0;  // the server process of the session
        int serial = 0;     // the session's start, which tells a reused process id apart
        bool kept = false;  // handed only to requests for a kept connection

        // The same connection (the same counted body).
        bool operator==(const ConnectionObj& o) const {
            return connection.get() == o.connection.get();
        }
    };
    using ConnectionList = RWTValOrderedVector<ConnectionObj>;

    ~RWEDBManager() override;
    RWEDBManager(const RWEDBManager&) = delete;
    RWEDBManager& operator=(const RWEDBManager&) = delete;

    // Creates the manager unless it exists (thread-safe).
    static void initialize();
    // Destroys the manager; the next use creates a new one. Connections that callers still
    // hold stay open until they drop them.
    static void tidy();
    static RWEDBManager& impl();

    // The connection policies: pooled, dedicated (a new connection the pool does not keep)
    // and kept (above).
    static constexpr int pooledSession = 0;
    static constexpr int dedicatedSession = 1;
    static constexpr int keptSession = 2;

    // dedicated 0: a pooled connection; 2: a kept one; otherwise a new one the pool does not
    // keep.
    static SmartPtr<RWDBConnection> connection(const DbConnectionDef& def, int dedicated);
    // As connection, also handing out the managed database; 1 when an idle connection was
    // reused, 0 when a new one was opened.
    static int databaseAndConnection(const DbConnectionDef& def, SmartPtr<RWDBDatabase>& db,
                                     SmartPtr<RWDBConnection>& conn, int dedicated);
    static SmartPtr<RWDBDatabase> database(const DbConnectionDef& def);

    // A database through the kit's access module chosen by CV_ORACLEVERSION; not checked.
    static RWDBDatabase rawDB(const DbConnectionDef& def);
    // rawDB without default connections, checked (throws CvDBException) and with
    // throwOnError as its handler; not kept by the pool.
    static RWDBDatabase unmanagedDB(const DbConnectionDef& def);
    // The access-module name for a version text ("UNKNOWN", with a trace line, for a text
    // outside Oracle9, Oracle9i, Oracle10, Oracle10g in any letter case).
    static const char* OracleLibrary(const char* version);
    static const char* OracleLibrary();

    // Replaces the purge timer when seconds is above 0; waits for a running tick.
    static void setPurgeInterval(int seconds);
    // Connections idle for at least this many seconds are checked with a round trip before
    // they are handed out again (CV_DBPOOL_IDLE_CHECK, 1 second unless set; 0 checks every
    // time). Negative values change nothing.
    static void setIdleCheck(double seconds);
    static double idleCheckSeconds();

    // Ends the session of a pooled connection and drops it from the pool; never throws.
    static void terminateConnection(SmartPtr<RWDBConnection> conn);
    // Runs obj's kill statement on another pooled connection; never throws.
    static void terminateConnection(ConnectionObj& obj);
    // Reads conn's session identity into sessionId and serial and returns the statement
    // that ends that session when run elsewhere with both bound.
    static RWEString getKillString(RWDBConnection& conn, int& sessionId, int& serial);
    // The first idle entry (reference count 1) of the list for def's user and server, among
    // the kept entries or the others.
    static int findDBInList(ConnectionList& list, const DbConnectionDef& def, ConnectionObj& out,
                            bool kept = false);

    // The stored procedure of that name on the connection, its parameters looked up in the
    // catalog once per name and cached.
    static RWDBStoredProc storedProc(const RWEString& name, RWDBConnection& conn);

    // Member operations: the caller holds the monitor (except storedProcImpl and expired).
    int database_unsafe(const DbConnectionDef& def, SmartPtr<RWDBDatabase>& out);
    int connection_unsafe(const DbConnectionDef& def, int dedicated, SmartPtr<RWDBConnection>& conn,
                          SmartPtr<RWDBDatabase>& db);
    void purgeInvalid();
    void newlyIdle(ConnectionList& from, ConnectionList& to);
    void clean_unsafe();
    RWDBStoredProc storedProcImpl(const RWEString& name, RWDBConnection& conn);
    // The purge tick, on the timer server's thread.
    void expired(Timer& timer) override;

  private:
    // Makes sure a timer server runs, then starts the 90-second purge timer.
    RWEDBManager();
    // Whether an idle entry may be handed out again: a live session, no open transaction.
    // A kept entry is not pinged here: its renewal is the round trip.
    static bool readyForReuse(ConnectionObj& obj);
    // Renews a kept session for its next use; false when the session is gone.
    static bool renewSession(RWDBConnection& conn, const DbConnectionDef& def);
    // Drops the entry of that connection from the lists.
    void forget_unsafe(const SmartPtr<RWDBConnection>& conn);
    static void disableOutput(ConnectionObj& obj);

    std::mutex _timerLock;  // guards purgeTimer (never taken by the tick)
    std::unique_ptr<IntervalTimer> purgeTimer;
    RWESchemaCache schemaCache;
    // What the schema cache leaves out: each cached procedure's return column and whether
    // it returns a set, so that a cached procedure behaves as a looked-up one.
    struct ProcShape {
        RWDBColumn returnColumn;
        bool returnsSet = false;
    };
    std::map<RWEString, ProcShape> procShapes;
    RWTValOrderedVector<SmartPtr<RWDBDatabase>> databases;
    ConnectionList currentList;
    ConnectionList idleList;
};

class RWEConnectionIdClient {
  public:
    virtual ~RWEConnectionIdClient();
    virtual void connectionId(int sid, int serial) = 0;
    // Opens a connection of db and calls connectionId with its session identity; an
    // invalid connection is reported on the error stream instead.
    void getConnectionId(RWDBDatabase db);
};
