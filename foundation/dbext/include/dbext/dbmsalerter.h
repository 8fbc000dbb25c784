// DBMSAlerter: waits for named database alerts on a session of its own and signals them.
// An alert is raised either as the server's notification (pg_notify, NOTIFY; what
// signalAlert sends) or through the database's alert package (dbms_alert.signal, the form
// of database code): the alerter registers each name both ways and waits for either. A
// signal reaches the sessions that registered its name when the signalling transaction
// commits. Names are registered in upper case; notifications are matched in any letter case,
// the package's alerts as the package compares them (an upper-case name).
//
// The wait loop waits 15 seconds at a time, calls the user back for every alert, asks the user
// after every wait whether to stop, and optionally stops once the process has been orphaned
// (its parent is the init process: pid 1, or CV_ZONE_INIT_PID when set). Failures are written
// as one trace line and drop the session; no exception of the system leaves the alerter.
#pragma once

#include <memory>

class DbConnectionDef;
class DBMSAlerter;
class RWCString;
class RWDBConnection;
class RWDBDatabase;
class RWDBStoredProc;

class DBMSAlerterUser {
  public:
    virtual ~DBMSAlerterUser();
    // An alert arrived; not 0 to go on waiting.
    virtual int DBMSAlert(DBMSAlerter& alerter, const char* name) = 0;
    // Not 0 when the wait loop must end.
    virtual int terminateRequested() = 0;
    // Not 0 when the wait loop must end once the process is orphaned; 0 by default.
    virtual int exitWhenOrphaned();
};

class DBMSAlerter {
  public:
    // The seconds of one wait.
    static constexpr int waitSeconds = 15;

    explicit DBMSAlerter(DBMSAlerterUser& user);
    // Removes the session's registrations when connected; never throws.
    virtual ~DBMSAlerter();
    DBMSAlerter(const DBMSAlerter&) = delete;
    DBMSAlerter& operator=(const DBMSAlerter&) = delete;

    // Opens a session outside the pool: 1 when it is valid, else 0 with the reason in error.
    int makeConnection(const DbConnectionDef& def, RWCString& error);
    // The same for a definition from three texts (the password is the collector's).
    int makeConnection(const char* sid, const char* username, const char* password,
                       RWCString& error);
    int isValid() const;
    int connected() const;

    // 1 when done, 0 after a failure (the session is then dropped).
    int registerAlert(const char* name);
    // The same for the server's notifications only: for a name that only signalAlert raises
    // (a process's own wake-up). It takes no entry of the alert package, whose few entries
    // the whole server shares and whose entries of a killed session are never freed.
    int listenAlert(const char* name);
    // Signals the alert with an empty message; no commit of its own.
    int signalAlert(const char* name);
    // The wait loop; returns 0 when the user ends it or after a failure.
    int doWait();
    // The database's stored procedures DBMS_ALERT.REGISTER (one argument: the name) and
    // DBMS_ALERT.WAITANY (name, message and status out, time-out in seconds in), on the
    // alerter's session; CvException when not connected or unknown to the database.
    RWDBStoredProc registerProc();
    RWDBStoredProc waitProc();
    // Drops the session.
    void tidy();

  private:
    int registerName(const char* name, bool package);
    RWDBStoredProc procedure(const char* name);
    // One wait of up to waitSeconds for either kind of alert: 0 with the name and message,
    // 1 after the time-out, -1 when the session failed.
    int waitOnce(RWCString& name, RWCString& message);

    std::unique_ptr<RWDBDatabase> _database;
    std::unique_ptr<RWDBConnection> _connection;
    DBMSAlerterUser& _user;
};
