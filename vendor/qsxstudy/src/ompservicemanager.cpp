#include "qsxstudy/ompservicemanager.h"

#include <memory>

#include "qsxstudy/ecp.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxlogstudy.h"
#include "qsxstudy/stopcommand.h"

namespace {

const char* const kTestCommand = "date > /dev/null";

RWEString quoted(const RWEString& host) {
    return RWEString("\"") + host + "\"";
}

// What one list entry (an ECP or a stored stop command) gives the manager: its service
// key, host and connection type.
struct EntryView {
    RWEString key;
    RWEString host;
    RWEString type;
};

EntryView viewOf(RWCollectable* item, bool admin) {
    if (admin) {
        const auto* command = static_cast<const StopCommand*>(item);
        return {command->id(), command->ompHostName, command->ompConnection};
    }
    const auto* ecp = static_cast<const ECP*>(item);
    return {ecp->fullKey(), ecp->ompHostName(), ecp->ompConnection()};
}

void rewriteType(RWCollectable* item, bool admin, const RWEString& type) {
    if (admin)
        static_cast<StopCommand*>(item)->ompConnection = type;
    else
        static_cast<ECP*>(item)->ompConnection(type);
}

}  // namespace

QSXOMPServiceManager::QSXOMPServiceManager(RWEString dataService, int dsTimeout, LogUser& log)
    : _dataService(dataService), _dsTimeout(dsTimeout), _log(log) {}

QSXOMPServiceManager::~QSXOMPServiceManager() {
    _services.clearAndDestroy();
    _testedHosts.clearAndDestroy();
}

int QSXOMPServiceManager::configureOMPServices(RWOrdered& ecps, HostSet& failedHosts) {
    if (ecps.entries() == 0) return 1;
    QSXLogStudy().writeLog(_log, "Configuring OMP Service\n");
    return configure(ecps, failedHosts, false);
}

int QSXOMPServiceManager::configureOMPAdminServices(RWOrdered& stopCommands, HostSet& failedHosts) {
    QSXLogStudy().writeLog(_log, "Configuring OMP Admin Service\n");
    return configure(stopCommands, failedHosts, true);
}

int QSXOMPServiceManager::configure(RWOrdered& entries, HostSet& failedHosts, bool admin) {
    FallbackMap fallbackTypes;
    int result = 0;
    for (size_t i = 0; i < entries.entries(); ++i) {
        RWCollectable* item = entries(i);
        EntryView entry = viewOf(item, admin);
        if (failedHosts.count(entry.host)) continue;
        const auto fallback = fallbackTypes.find(entry.host);
        if (fallback != fallbackTypes.end()) {
            rewriteType(item, admin, fallback->second);
            entry.type = fallback->second;
        }
        const int status = configureConnection(entry.key, entry.type, entry.host, fallbackTypes);
        if (status != 0) {
            failedHosts.insert(entry.host);
            result |= status;
        }
    }
    // A partial failure still lets the study go on with the entries that got a connection.
    for (size_t i = 0; i < entries.entries(); ++i)
        if (!failedHosts.count(viewOf(entries(i), admin).host)) return 0;
    return result;
}

int QSXOMPServiceManager::configureConnection(RWEString serviceKey, RWEString connectionType,
                                              RWEString host, FallbackMap& fallbackTypes) {
    auto connection = std::make_unique<QSXShellConnection>(serviceKey, connectionType, host);
    auto commands = std::make_unique<QSXCommands>(connectionType == "rsh" ? "rcp" : "scp");
    return testConnection(serviceKey, connection.release(), commands.release(), connectionType, host,
                          fallbackTypes);
}

bool QSXOMPServiceManager::tested(const RWEString& host) const {
    for (size_t i = 0; i < _testedHosts.entries(); ++i)
        if (static_cast<const RWCString&>(*static_cast<const RWCollectableString*>(_testedHosts(i))) == host)
            return true;
    return false;
}

int QSXOMPServiceManager::testConnection(RWEString serviceKey, QSXConnection* connectionIn,
                                         QSXCommands* commandsIn, RWEString connectionType,
                                         RWEString host, FallbackMap& fallbackTypes) {
    std::unique_ptr<QSXConnection> connection(connectionIn);
    std::unique_ptr<QSXCommands> commands(commandsIn);
    QSXLogStudy writer;
    if (tested(host)) {
        addService(connection.release(), commands.release());
        return 0;
    }
    if (connection->runTestCmd(kTestCommand) != 0) {
        if (connectionType != "ssh") {
            writer.writeLog(_log, "Unable to connect to RIV-UV " + quoted(host) + " using RSH ...\n");
            return 1;
        }
        // rsh is clear text and trusts the host by name: it is tried only when allowed.
        if (!QSXConnection::settings().allowRsh) {
            writer.writeLog(_log, "Unable to connect to RIV-UV " + quoted(host) + " using SSH ...\n");
            return 1;
        }
        writer.writeLog(_log, "Unable to connect to RIV-UV " + quoted(host) +
                                  " using SSH, trying RSH instead ...\n");
        connection = std::make_unique<QSXShellConnection>(serviceKey, "rsh", host);
        commands = std::make_unique<QSXCommands>("rcp");
        if (connection->runTestCmd(kTestCommand) != 0) {
            writer.writeLog(_log, "Unable to connect to RIV-UV " + quoted(host) + " using RSH ...\n");
            return 1;
        }
        connectionType = "rsh";
        fallbackTypes[host] = "rsh";
    }
    RWEString type = connectionType;
    type.toUpper();
    writer.writeLog(_log, type + " Connection to " + quoted(host) + " tested OK\n");
    _testedHosts.insert(new RWCollectableString(host));
    addService(connection.release(), commands.release());
    return 0;
}

void QSXOMPServiceManager::addService(QSXConnection* connection, QSXCommands* commands) {
    std::unique_ptr<QSXConnection> owned(connection);
    _services.insert(owned.get());
    owned.release()->commands(commands);
}

QSXConnection* QSXOMPServiceManager::findService(RWCollectableString serviceKey) {
    for (size_t i = 0; i < _services.entries(); ++i) {
        auto* connection = static_cast<QSXConnection*>(_services(i));
        if (connection->isEqual(&serviceKey)) return connection;
    }
    return nullptr;
}
