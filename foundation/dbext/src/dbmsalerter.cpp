#include "dbext/dbmsalerter.h"

#include <unistd.h>

#include <cstdlib>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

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

// The parent process id that means "adopted by init".
pid_t initProcessId() {
    const RWCString text = zoneInitPid.text();
    return zoneInitPid.isSet() && !text.isNull() ? static_cast<pid_t>(std::atoi(text.data())) : 1;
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
        if (connected()) _connection->executeSql("UNLISTEN *");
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
    try {
        const RWCString channel = channelOf(name);
        if (!connected()) throw CvException("DBMSAlerter is not connected");
        const RWCString quoted = _connection->quoteIdentifier(channel);
        CvDBException::throwOnError(_connection->executeSql("LISTEN " + quoted).status());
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
            const int status = _connection->waitForNotification(name, message, waitSeconds);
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

void DBMSAlerter::tidy() {
    _connection->setErrorHandler(nullptr);
    _database->setErrorHandler(nullptr);
    *_connection = RWDBConnection();
    *_database = RWDBDatabase();
}
