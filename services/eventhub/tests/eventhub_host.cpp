// eventhub_host: runs the event server as a process, standing in for the data server.
//
//   eventhub_host [-params FILE] [-listen PATTERN] [-listen-delay MS] CONFIG
//
// Makes the parameter-set file's DEFAULT set current, starts the timer server, installs
// the terminate hook and the test DBMS_ALERTS input, reads CONFIG (a form file whose top
// entry holds EVENTS), configures and starts the event server and writes
// "eventhub_host: started". With -listen a listener of the in-process stage writes
// "IN_PROCESS" and the ids it selects as one line, then sleeps MS milliseconds.
// Exit status: 0 after SIGTERM or SIGINT, 2 when the configuration fails, 3 when the
// event server asked for termination; 1 for a bad command line or file.
#include <signal.h>
#include <time.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "eventhub/eventgroup.h"
#include "eventhub/eventregistrar.h"
#include "eventhub/eventserver.h"
#include "eventhub/eventserverhooks.h"
#include "gwmodel/events.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "sysutil/errorhandler.h"
#include "sysutil/formfile.h"
#include "sysutil/timer.h"
#include "testdbmsalert.h"
#include "tracelog/trace.h"

namespace {

// Why the host stops: a signal, or the event server's request.
class Stop {
  public:
    void signalled() { set(1); }
    void requested() { set(2); }
    int await() {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _reason != 0; });
        return _reason;
    }

  private:
    void set(int reason) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_reason == 0) _reason = reason;
        _changed.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    int _reason = 0;
};

Stop& stop() {
    static Stop* s = new Stop;  // used by the signal thread until the process ends
    return *s;
}

// SIGTERM and SIGINT only wake the main thread (on the handler's own thread).
class HostSignals : public Errorhandler {
  public:
    HostSignals() {
        signal(SIGTERM);
        signal(SIGINT);
    }
    ~HostSignals() override { resign(); }
    void tidy() override {}
    void catch_term() override { stop().signalled(); }
    void catch_int() override { stop().signalled(); }
};

// The stand-in of the data server's query controllers.
class InProcessListener : public EventGroupListener {
  public:
    explicit InProcessListener(long delayMillis) : _delayMillis(delayMillis) {}
    void processEventGroup(EventGroup& group, const RWBitVec& selection) override {
        std::string line = "IN_PROCESS";
        for (size_t i = 0; i < group.events().entries() && i < selection.length(); ++i)
            if (selection.testBit(i)) line.append(" ").append(group.events().at(i)->getId().data());
        {
            RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
            std::cout << line << std::endl;
        }
        if (_delayMillis > 0) {
            timespec t{static_cast<time_t>(_delayMillis / 1000), (_delayMillis % 1000) * 1000000L};
            while (nanosleep(&t, &t) != 0) {
            }
        }
    }

  private:
    long _delayMillis;
};

int usage() {
    std::cerr << "usage: eventhub_host [-params FILE] [-listen PATTERN] [-listen-delay MS] CONFIG" << std::endl;
    return 1;
}

void say(const char* line) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    std::string paramsFile;
    std::string listenPattern;
    long listenDelay = 0;
    std::string configFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-params" && i + 1 < argc) {
            paramsFile = argv[++i];
        } else if (arg == "-listen" && i + 1 < argc) {
            listenPattern = argv[++i];
        } else if (arg == "-listen-delay" && i + 1 < argc) {
            char* end = nullptr;
            listenDelay = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || listenDelay < 0) return usage();
        } else if (configFile.empty() && !arg.empty() && arg[0] != '-') {
            configFile = arg;
        } else {
            return usage();
        }
    }
    if (configFile.empty()) return usage();

    ConfigurationManager parameters;
    if (!paramsFile.empty() && !parameters.readFile(paramsFile.c_str(), 1)) {
        std::cerr << "eventhub_host: cannot read parameter sets " << paramsFile << std::endl;
        return 1;
    }
    FormFileEntry config;
    {
        std::ifstream in(configFile, std::ios::binary);
        bool empty = false;
        if (!in || !config.readWhole(in, empty) || empty) {
            std::cerr << "eventhub_host: cannot read configuration " << configFile << std::endl;
            return 1;
        }
    }

    HostSignals signals;
    if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    EventServerHooks::setTerminateHandler([] { stop().requested(); });
    TestDBMSAlertInput::registerFactory();

    int status = 0;
    {
        EventServer server;
        if (!server.readEntry(config)) {
            {
                RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
                std::cerr << "ERROR: Failed to configure event server" << std::endl;
            }
            status = 2;
        } else {
            InProcessListener listener(listenDelay);
            EventRegistrar& registrar = EventRegistrar::getInstance();
            if (!listenPattern.empty()) {
                listener.registerEvent(RWEString(listenPattern.c_str()));
                registrar.registerEventListener(&listener, EventGroup::EVENT_GROUP_STATUS_IN_PROCESS);
            }
            try {
                server.start();
                say("eventhub_host: started");
                status = stop().await() == 1 ? 0 : 3;
            } catch (const CvException& e) {
                RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
                std::cerr << "eventhub_host: " << e.asString().data() << std::endl;
                status = 1;
            }
            server.terminate();
            if (!listenPattern.empty())
                registrar.unregisterEventListener(&listener, EventGroup::EVENT_GROUP_STATUS_IN_PROCESS);
        }
    }
    EventServerHooks::setTerminateHandler(nullptr);
    EventServerHooks::registerInputFactory(RWEString("DBMS_ALERTS"), nullptr);
    TimerServer::deleteTimerServer();
    return status;
}
