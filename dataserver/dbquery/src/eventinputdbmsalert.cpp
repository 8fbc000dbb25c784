#include "dbquery/eventinputdbmsalert.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "eventhub/eventinputmonitor.h"
#include "eventhub/eventserverhooks.h"
#include "kit/cstring.h"
#include "kitext/exception.h"
#include "paramsets/tracelevel.h"
#include "paramsets/paramrefs.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

#include "entrytext.h"

namespace {

using dbquery::firstChild;
using dbquery::wipe;

ParameterTraceSwitch alertTrace("Trace.Events", "Trace.DBMSAlert");

void trace(const char* function, const RWCString& message) {
    CvTraceStatic::output(function, message.data());
}

// The text of an expanded entry: its values and its STRING, PARAMETER and FILE items.
RWEString built(FormFileEntry& entry) {
    CU::expandParameters(entry, 1, "STRING");
    return CU::constructString(entry, 1, nullptr);
}

RWEString builtChild(FormFileEntry& parent, const char* name) {
    FormFileEntry* child = firstChild(parent, name);
    return child ? CU::constructString(*child, 1, nullptr) : RWEString();
}

}  // namespace

EventInputDBMSAlert::EventInputDBMSAlert(int descriptor, EventInputProcessor& processor)
    : ThreadedEventInput(descriptor, processor),
      _alerter(*this),
      _cancelName(RWEString::format("DSAlertCancel%ld", static_cast<long>(::getpid()))) {
    _sends.reserve(1024);
    processor.selector().enregister(static_cast<Dispatchable*>(this));
}

EventInputDBMSAlert::~EventInputDBMSAlert() {
    if (alertTrace.on()) trace("EventInputDBMSAlert::~EventInputDBMSAlert()", "");
    unregister();
    if (_thread.isValid()) {
        // Woken by the cancel alert, the thread ends now instead of after its current wait.
        requestTerminate();
        _thread.join();
    }
    {
        RWMutexLock::LockGuard guard(_pendingLock);
        _pending.clear();
    }
    _sends.clear();
}

int EventInputDBMSAlert::readEntry(FormFileEntry& entry) {
    const char* const function = "EventInputDBMSAlert::readEntry(..)";
    int connected = 0;
    FormFileEntry* db = firstChild(entry, "DB");
    if (db) {
        for (int i = 0; i < db->numberOfNodes(); ++i) CU::expandParameters(*db->entry(i), 1, "STRING");
        const RWEString database = builtChild(*db, "DATABASE");
        const RWEString user = builtChild(*db, "USER");
        // Built (its FILE items read) only to see that one is given; never kept.
        RWEString password = builtChild(*db, "PASSWORD");
        const bool passwordGiven = !password.isNull();
        wipe(password);
        RWCString error;
        if (database.isNull() || user.isNull() || !passwordGiven) {
            error = "the DB entry needs DATABASE, USER and PASSWORD";
        } else {
            try {
                _definition = DbConnectionDef(database, user, RWEString());
                if (alertTrace.on()) trace(function, "Connecting to DB " + _definition.asString(0));
                connected = _alerter.makeConnection(_definition, error);
            } catch (const CvException& e) {  // the password collector's failure
                error = e.why();
            }
        }
        if (!connected) trace(function, "ERROR: DBMS Alert Event Input database connect failed:\t" + error);
        delete entry.removeentry(db);
    } else {
        trace(function, "ERROR: DBMS Alert Event Input database connect failed:\tno DB entry");
    }

    std::vector<FormFileEntry*> alerts;
    for (int i = 0; i < entry.numberOfNodes(); ++i)
        if (entry.entry(i)->name() == "ALERT") alerts.push_back(entry.entry(i));
    if (!connected) {
        if (alertTrace.on()) trace(function, "exiting");
        return 0;
    }

    for (FormFileEntry* alert : alerts) {
        const RWCString written = alert->numberOfStrings() > 0 ? RWCString(alert->string(0)) : RWCString();
        const RWEString name = toUpper(built(*alert));
        if (alertTrace.on()) trace(function, name);
        const int registered = _alerter.registerAlert(name.data());
        if (!registered) trace(function, "ERROR: failed to register for alert: " + written);
        std::vector<RWEString>& lines = _sends[name.str()];
        for (int i = 0; i < alert->numberOfNodes(); ++i) {
            FormFileEntry* send = alert->entry(i);
            if (send->name() != "SEND") continue;
            const RWEString text = built(*send);
            if (alertTrace.on()) trace("EventInputDBMSAlert::readEntry()", "adding send string " + text);
            lines.push_back(text + "\n");
        }
        if (!registered) return 0;
    }

    // The wake-up is only ever raised by signalCancel: a notification, no package entry.
    _alerter.listenAlert(_cancelName.data());
    if (alertTrace.on()) trace(function, _cancelName + " registered");
    _waiting = 1;
    _thread = RWThreadFunction::make([this] {
        // A lost session (a database restart, an idle-session kill) is opened again.
        while (!terminateRequested()) {
            _alerter.doWait();
            if (terminateRequested() || !reconnect()) break;
        }
        _waiting = 0;
    });
    _thread.start();
    if (alertTrace.on()) trace(function, "exiting");
    return 1;
}

int EventInputDBMSAlert::reconnect() {
    const char* const function = "EventInputDBMSAlert::reconnect()";
    int delayMillis = kFirstRetryMillis;
    for (int attempt = 1; !terminateRequested(); ++attempt) {
        // The wait, in steps that look at a termination request.
        for (int waited = 0; waited < delayMillis && !terminateRequested(); waited += 100) ::usleep(100000);
        if (terminateRequested()) break;
        trace(function, RWCString("database alert session lost: reconnecting, attempt ") +
                            RWCString(std::to_string(attempt).c_str()));
        RWCString error;
        _alerter.tidy();
        bool ok = _alerter.makeConnection(_definition, error) != 0;
        for (auto it = _sends.begin(); ok && it != _sends.end(); ++it) ok = _alerter.registerAlert(it->first.c_str()) != 0;
        if (ok) ok = _alerter.listenAlert(_cancelName.data()) != 0;
        if (ok) {
            trace(function, "database alert session open again");
            // An alert signalled while the session was lost never arrives: each one's
            // lines are handed on once, so that nothing it would have reloaded is missed.
            RWMutexLock::LockGuard guard(_pendingLock);
            for (const auto& alert : _sends)
                if (!alert.second.empty() &&
                    std::find(_pending.begin(), _pending.end(), alert.first) == _pending.end())
                    _pending.push_back(alert.first);
            return 1;
        }
        trace(function, "reconnecting failed: " + error);
        delayMillis = std::min(delayMillis * 2, kLastRetryMillis);
    }
    return 0;
}

int EventInputDBMSAlert::isValid() {
    // Once the thread waits, only it touches the alerter's session.
    if (_thread.isValid()) return _waiting.load();
    return _alerter.isValid();
}

int EventInputDBMSAlert::terminateRequested() {
    return ThreadedEventInput::terminateRequested();
}

RWThread EventInputDBMSAlert::thread() {
    return _thread;
}

int EventInputDBMSAlert::DBMSAlert(DBMSAlerter&, const char* name) {
    const char* const function = "EventInputDBMSAlert::DBMSAlert(...)";
    const RWCString alert = toUpper(RWCString(name ? name : ""));
    RWMutexLock::LockGuard guard(_pendingLock);
    if (terminateRequested()) {
        if (alertTrace.on()) trace(function, "terminate is requested...");
        return 0;
    }
    if (alertTrace.on()) trace(function, alert);
    if (_sends.count(alert.str())) {
        if (std::find(_pending.begin(), _pending.end(), alert.str()) == _pending.end()) _pending.push_back(alert.str());
    } else if (alertTrace.on()) {
        trace(function, "ERROR - no send definition for alert..." + alert);
    }
    return 1;
}

int EventInputDBMSAlert::select(unsigned long) const {
    RWMutexLock::LockGuard guard(_pendingLock);
    return _pending.empty() ? 0 : 1;
}

void EventInputDBMSAlert::readable() {
    const char* const function = "EventInputDBMSAlert::readable()";
    RWMutexLock::LockGuard guard(_pendingLock);
    if (_pending.empty()) return;
    if (alertTrace.on()) trace(function, "sending strings");
    for (const std::string& name : _pending) {
        const auto it = _sends.find(name);
        if (it == _sends.end()) {
            if (alertTrace.on()) trace(function, "Error: alert string not recorded...");
            continue;
        }
        for (const RWEString& line : it->second) {
            std::string copy = line.str();
            processUpdates(copy.data());
        }
    }
    _pending.clear();
}

void EventInputDBMSAlert::requestTerminate() {
    const char* const function = "EventInputDBMSAlert::requestTerminate()";
    ThreadedEventInput::requestTerminate();
    if (isValid()) {
        if (alertTrace.on()) trace(function, "generating termination alert");
        signalCancel();
    }
    if (alertTrace.on()) trace(function, "exiting");
}

void EventInputDBMSAlert::signalCancel() {
    DBMSAlerter temporary(*this);
    RWCString error;
    if (temporary.makeConnection(_definition, error))
        temporary.signalAlert(_cancelName.data());
    else if (alertTrace.on())
        trace("EventInputDBMSAlert::requestTerminate()", "DBMSAlert Event Input database connect failed: " + error);
}

void registerDbmsAlertInput() {
    EventServerHooks::registerInputFactory(EventInputMonitor::DBMS_ALERT_INPUT_IDENTIFIER,
                                           [](int descriptor, DSEventInputProcessor& processor) -> ThreadedEventInput* {
                                               return new EventInputDBMSAlert(descriptor, processor);
                                           });
}
