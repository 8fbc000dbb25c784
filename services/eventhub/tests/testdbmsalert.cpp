#include "testdbmsalert.h"

#include <time.h>

#include <algorithm>
#include <cctype>

#include "dbext/dbconnectiondef.h"
#include "eventhub/eventinputmonitor.h"
#include "eventhub/eventserverhooks.h"
#include "kit/cstring.h"
#include "sysutil/formfile.h"

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string firstValue(FormFileEntry& entry, const char* child) {
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry* e = entry.entry(i);
        if (e->name() == child && e->numberOfStrings() > 0) return e->string(0).data();
    }
    return "";
}

}  // namespace

TestDBMSAlertInput::TestDBMSAlertInput(int descriptor, EventInputProcessor& processor)
    : ThreadedEventInput(descriptor, processor), _alerter(std::make_unique<DBMSAlerter>(*this)) {
    processor.selector().enregister(static_cast<Dispatchable*>(this));
}

TestDBMSAlertInput::~TestDBMSAlertInput() {
    unregister();
    requestTerminate();
    awaitTermination();
    _alerter.reset();
}

int TestDBMSAlertInput::readEntry(FormFileEntry& entry) {
    std::string database;
    std::string user;
    std::string password;
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry* child = entry.entry(i);
        if (child->name() == "DB") {
            database = firstValue(*child, "DATABASE");
            user = firstValue(*child, "USER");
            password = firstValue(*child, "PASSWORD");
        } else if (child->name() == "ALERT") {
            std::vector<std::string> texts;
            for (int j = 0; j < child->numberOfNodes(); ++j) {
                FormFileEntry* send = child->entry(j);
                if (send->name() == "SEND" && send->numberOfStrings() > 0) texts.emplace_back(send->string(0).data());
            }
            for (int j = 0; j < child->numberOfStrings(); ++j) {
                auto& list = _sends[upper(child->string(j).data())];
                list.insert(list.end(), texts.begin(), texts.end());
            }
        }
    }
    if (_sends.empty()) return 0;
    RWCString error;
    // The session logs in as the tests' other sessions do (libpq's environment); the
    // PASSWORD text is not used.
    (void)password;
    DbConnectionDef def;
    def.sid(RWEString(database.c_str()));
    def.username(RWEString(user.c_str()));
    if (!_alerter->makeConnection(def, error)) return 0;
    for (const auto& alert : _sends)
        if (!_alerter->registerAlert(alert.first.c_str())) return 0;
    _running = true;
    _thread = RWThreadFunction::make([this] {
        _alerter->doWait();
        _running = false;
    });
    _thread.start();
    return 1;
}

int TestDBMSAlertInput::isValid() { return _running.load() ? 1 : 0; }

int TestDBMSAlertInput::DBMSAlert(DBMSAlerter&, const char* name) {
    {
        std::lock_guard<std::mutex> lock(_pendingLock);
        _pending.insert(upper(name ? name : ""));
    }
    ++_received;
    return 1;
}

int TestDBMSAlertInput::select(unsigned long milliseconds) const {
    {
        std::lock_guard<std::mutex> lock(_pendingLock);
        if (!_pending.empty() || milliseconds == 0) return _pending.empty() ? 0 : 1;
    }
    timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
    std::lock_guard<std::mutex> lock(_pendingLock);
    return _pending.empty() ? 0 : 1;
}

void TestDBMSAlertInput::readable() {
    std::set<std::string> names;
    {
        std::lock_guard<std::mutex> lock(_pendingLock);
        names.swap(_pending);
    }
    for (const std::string& name : names) {
        const auto it = _sends.find(name);
        if (it == _sends.end()) continue;
        for (const std::string& text : it->second) {
            std::string line = text + "\n";
            processUpdates(line.data());
        }
    }
}

void TestDBMSAlertInput::registerFactory() {
    EventServerHooks::registerInputFactory(EventInputMonitor::DBMS_ALERT_INPUT_IDENTIFIER,
                                           [](int descriptor, DSEventInputProcessor& processor) -> ThreadedEventInput* {
                                               return new TestDBMSAlertInput(descriptor, processor);
                                           });
}
