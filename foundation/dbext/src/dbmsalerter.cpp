#include "dbext/dbmsalerter.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

CvEnvironment zoneInitPid("CV_ZONE_INIT_PID");

// The longest channel name the server keeps whole.
constexpr size_t kMaxNameLength = 63;

// Failure lines are written whatever the trace level.
void always(const char* function, const RWCString& message) {
    CvTraceStatic::output(function, message.data());
}

// The channel of an alert name: upper case. Throws for a name the server cannot take.
RWCString channelOf(const char* name) {
    const RWCString channel = toUpper(RWCString(name ? name : ""));
    if (channel.isNull()) throw CvException("an alert needs a name");
    if (channel.length() > kMaxNameLength)
        throw CvException(
            RWEString::format("alert names are limited to %zu bytes", kMaxNameLength));
    return channel;
}

// While waiting for a notification, the alert package is asked this often (seconds).
constexpr double kPackagePollSeconds = 0.25;

// The parent process id that means "adopted by init".
pid_t initProcessId() {
    const RWCString text = zoneInitPid.text();
    return zoneInitPid.isSet() && !text.isNull() ? static_cast<pid_t>(rwLeadingInt(text.data())) : 1;
}

}  // namespace

DBMSAlerterUser::~DBMSAlerterUser() = default;

int DBMSAlerterUser::exitWhenOrphaned() {
    return 0;
}

DBMSAlerter::DBMSAlerter(DBMSAlerterUser& user)
    : _database(std::make_unique<RWDBDatabase>()),
      _connection(std::make_unique<RWDBConnection>()),
      _user(user) {}

DBMSAlerter::~DBMSAlerter() {
    const char* const function = "DBMSAlerter::~DBMSAlerter()";
    try {
        if (connected()) {
            CvDBException::throwOnError(_connection->executeSql("UNLISTEN *").status());
            CvDBException::throwOnError(
                _connection->executeSql("SELECT dbms_alert.removeall()").status());
        }
    } catch (const CvException& e) {
        always(function, "Alert removall failed: " + e.asString());
    } catch (const std::exception& e) {
        always(function, RWCString("Alert removall failed: ") + e.what());
    } catch (...) {
        always(function, "Alert removall failed: unknown exception");
    }
    tidy();
}

int DBMSAlerter::makeConnection(const DbConnectionDef& def, RWCString& error) {
    const char* const function = "DBMSAlerter::makeConnection()";
    try {
        *_database = RWEDBManager::unmanagedDB(def);
        *_connection = _database->connection(RWDBConnection::Synchronous);
    } catch (const CvException& e) {
        error = e.asString();
        always(function, error);
        tidy();
    } catch (const RWxmsg& e) {
        error = e.why();
        always(function, error);
        tidy();
    }
    return isValid();
}

int DBMSAlerter::makeConnection(const char* sid, const char* username, const char* password,
                                RWCString& error) {
    try {
        return makeConnection(DbConnectionDef(sid, username, password), error);
    } catch (const CvException& e) {  // no password for the definition
        error = e.asString();
        always("DBMSAlerter::makeConnection()", error);
        tidy();
        return 0;
    }
}

int DBMSAlerter::isValid() const {
    return _connection && _connection->isValid() ? 1 : 0;
}

int DBMSAlerter::connected() const {
    return isValid();
}

int DBMSAlerter::registerAlert(const char* name) {
    return registerName(name, true);
}

int DBMSAlerter::listenAlert(const char* name) {
    return registerName(name, false);
}

int DBMSAlerter::registerName(const char* name, bool package) {
    try {
        const RWCString channel = channelOf(name);
        if (!connected()) throw CvException("DBMSAlerter is not connected");
        const RWCString quoted = _connection->quoteIdentifier(channel);
        CvDBException::throwOnError(_connection->executeSql("LISTEN " + quoted).status());
        if (package) {
            RWDBStoredProc proc = registerProc();
            proc << channel;
            CvDBException::throwOnError(proc.execute(*_connection).status());
        }
        return 1;
    } catch (const CvException& e) {
        always("DBMSAlerter::registerAlert()",
               RWCString("ERROR: Register alert failed for Alert='") + (name ? name : "") + "' " +
                   e.asString());
        tidy();
        return 0;
    }
}

int DBMSAlerter::signalAlert(const char* name) {
    try {
        const RWCString channel = channelOf(name);
        if (!connected()) throw CvException("DBMSAlerter is not connected");
        // The empty message is bound as NULL, which the server sends as an empty payload.
        const RWDBResult r = _connection->executeSql("SELECT pg_catalog.pg_notify($1, $2)",
                                                     {RWDBValue(channel), RWDBValue("")});
        CvDBException::throwOnError(r.status());
        return 1;
    } catch (const CvException& e) {
        always("DBMSAlerter::signalAlert()", RWCString("ERROR: Signal alert failed for Alert = '") +
                                                 (name ? name : "") + "'  " + e.asString());
        tidy();
        return 0;
    }
}

int DBMSAlerter::doWait() {
    try {
        const pid_t initPid = initProcessId();
        if (_user.terminateRequested()) return 0;
        if (!connected()) throw CvException("DBMSAlerter is not connected");
        int waits = 0;
        bool goOn = true;
        while (goOn) {
            RWCString name;
            RWCString message;  // read, not passed on
            const int status = waitOnce(name, message);
            if (status < 0) {
                CvDBException::throwOnError(_connection->status());
                throw CvException("waiting for an alert failed");
            }
            const bool alerted = status == 0;
            goOn = _user.terminateRequested() == 0;
            if (alerted && goOn) goOn = _user.DBMSAlert(*this, name.data()) != 0;
            // A session inside a transaction receives no alerts.
            if (++waits == 3) {
                waits = 0;
                if (_connection->inTransaction()) _connection->commitTransaction();
            }
            if (_user.exitWhenOrphaned() && getppid() == initPid)
                throw CvException("DBMSAlert wait canceled - process now inherited by init.");
        }
    } catch (const CvException& e) {
        always("DBMSAlerter::doWait()",
               "Error: DBMS_ALERT waiting returned abnormally:" + e.asString());
        tidy();
    }
    return 0;
}

RWDBStoredProc DBMSAlerter::procedure(const char* name) {
    if (!connected()) throw CvException("DBMSAlerter is not connected");
    // The catalog must know the procedure; its row is not used further.
    RWDBTable catalog = _database->dbStoredProcedures(*_connection, name);
    CvDBException::throwOnError(catalog.status());
    RWDBReader row = catalog.reader();
    if (!row()) throw CvException(RWCString("no stored procedure ") + name + " in the database");
    RWDBStoredProc proc = _database->storedProc(name, *_connection);
    CvDBException::throwOnError(proc.status());
    return proc;
}

RWDBStoredProc DBMSAlerter::registerProc() {
    return procedure("DBMS_ALERT.REGISTER");
}

RWDBStoredProc DBMSAlerter::waitProc() {
    return procedure("DBMS_ALERT.WAITANY");
}

int DBMSAlerter::waitOnce(RWCString& name, RWCString& message) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(waitSeconds);
    RWDBStoredProc packageWait = waitProc();
    for (;;) {
        // An alert of the package: asked without waiting, so that notifications are not
        // held up behind it.
        int status = 1;
        packageWait << &name << &message << &status << 0.0;
        CvDBException::throwOnError(packageWait.execute(*_connection).status());
        CvDBException::throwOnError(packageWait.fetchReturnParams());
        if (status == 0) return 0;
        const double left = std::chrono::duration<double>(end - Clock::now()).count();
        if (left <= 0) return 1;
        const int notified =
            _connection->waitForNotification(name, message, std::min(left, kPackagePollSeconds));
        if (notified != 1) return notified;
    }
}

void DBMSAlerter::tidy() {
    _connection->setErrorHandler(nullptr);
    _database->setErrorHandler(nullptr);
    *_connection = RWDBConnection();
    *_database = RWDBDatabase();
}
