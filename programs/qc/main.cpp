// qc -q <function> -pf <login file> -l <log> [-e] [-sleep s] [-logTable t]
//
// Logs in with the login file's user and service (the password comes from the password
// collector), then calls the function every -sleep seconds (default 10), each call in a
// transaction of its own. A failure is logged and the next interval tries again, opening a
// new session when the old one was lost. SIGTERM or SIGINT ends the program within a
// fraction of a second. The function's notices are written to the log. -logTable is
// accepted for the external-alarm listener and passed to nobody: the function writes its
// own log table. With CV_QC_EXIT_WHEN_ORPHANED set to anything but "" or 0, the program
// ends (status 1) within a fraction of a second of its parent's end, so that no monitor
// runs on beside the next process manager.
#include <signal.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "dbext/dbconnect.h"
#include "dbext/dbconnectiondef.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "sysutil/orphan.h"

namespace {

std::atomic<int> stopRequested{0};

// Set when the parent has gone and the program was told to end then.
bool orphanedStop = false;

extern "C" void onStop(int) { stopRequested = 1; }

void usage(const std::string& message) {
    if (!message.empty()) std::cerr << "qc: " << message << "\n";
    std::cerr << "Usage: qc -q <function> -pf <login file> -l <log> [-e] [-sleep s] "
                 "[-logTable t]\n";
}

// A schema-qualified or plain name of letters, digits and underscores: the only text of
// the command line that enters the SQL.
bool isFunctionName(const std::string& name) {
    if (name.empty()) return false;
    int parts = 0;
    size_t at = 0;
    while (at <= name.size()) {
        const size_t end = name.find('.', at);
        const std::string part = name.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0]))) return false;
        for (char c : part)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        ++parts;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return parts <= 2;
}

class QcLog {
  public:
    explicit QcLog(const std::string& path) : _out(path, std::ios::app) {}
    bool ok() const { return static_cast<bool>(_out); }
    void line(const std::string& text) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        _out << stamp << ": " << text << "\n";
        _out.flush();
    }

  private:
    std::ofstream _out;
};

// Whether to end once the parent has gone: CV_QC_EXIT_WHEN_ORPHANED, any value but "" or 0.
bool exitWhenOrphanedSet() {
    const char* v = std::getenv("CV_QC_EXIT_WHEN_ORPHANED");
    return v && *v && std::string(v) != "0";
}

struct OrphanCheck {
    bool on = false;
    pid_t startParent = 0;
    pid_t adopter = 1;
    bool parentGone() const { return on && parentHasEnded(startParent, adopter); }
};

// Sleeps `seconds` in short steps; false once a stop was asked for or the parent has gone.
bool pause(double seconds, const OrphanCheck& orphan) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (stopRequested) return false;
        if (orphan.parentGone()) {
            orphanedStop = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !stopRequested;
}

std::string statusText(const RWDBStatus& status) { return std::string(status.message().data()); }

}  // namespace

int main(int argc, char** argv) {
    const OrphanCheck orphan{exitWhenOrphanedSet(), ::getppid(), orphanAdopter()};
    std::string function, loginFile, logPath, logTable;
    bool trace = false;
    double interval = 10.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= argc) {
                usage(std::string(option) + " needs a value");
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-q") function = value("-q");
        else if (a == "-pf") loginFile = value("-pf");
        else if (a == "-l") logPath = value("-l");
        else if (a == "-e") trace = true;
        else if (a == "-logTable") logTable = value("-logTable");
        else if (a == "-sleep") {
            const std::string text = value("-sleep");
            char* end = nullptr;
            const double s = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || !(s > 0.0) || s > 86400.0) {
                usage("-sleep needs a number of seconds from 0 to 86400: " + text);
                return 2;
            }
            interval = s;
        } else {
            usage("unknown option " + a);
            return 2;
        }
    }
    if (function.empty() || loginFile.empty() || logPath.empty()) {
        usage("-q, -pf and -l are required");
        return 2;
    }
    if (!isFunctionName(function)) {
        usage("not a function name: " + function);
        return 2;
    }
    QcLog log(logPath);
    if (!log.ok()) {
        usage("cannot open the log " + logPath);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    DbConnectionDef def;
    try {
        CvDBConnect login;
        login.read(loginFile.c_str());
        def = DbConnectionDef(login.sid(), login.username(), RWEString());
    } catch (const RWxmsg& e) {
        log.line(std::string("qc: ") + e.why());
        std::cerr << "qc: " << e.why() << "\n";
        return 1;
    }
    log.line("qc started: " + function + " every " + std::to_string(interval) + " s as " +
             std::string(def.asString(0).data()));
    const std::string call = "SELECT " + function + "()";
    DefaultDbConnectionProvider provider(1);
    SmartPtr<RWDBConnection> session;
    // Ends the failed call's transaction so the next interval starts clean; a session that
    // cannot roll back is given up and a new one is opened next time.
    auto rollBack = [&session] {
        if (!session) return;
        try {
            if (session->isValid() && session->executeSql("ROLLBACK").isValid()) return;
        } catch (...) {
        }
        session = SmartPtr<RWDBConnection>();
    };
    while (!stopRequested) {
        try {
            if (!session || !session->isValid()) session = provider.connection(def);
            RWDBResult begin = session->executeSql("BEGIN");
            if (!begin.isValid()) throw CvException(("BEGIN: " + statusText(begin.status())).c_str());
            RWDBResult r = session->executeSql(call.c_str());
            if (!r.isValid()) throw CvException(statusText(r.status()).c_str());
            RWDBResult commit = session->executeSql("COMMIT");
            if (!commit.isValid())
                throw CvException(("COMMIT: " + statusText(commit.status())).c_str());
            if (trace) log.line(function + " done");
        } catch (const RWxmsg& e) {
            log.line(function + " failed: " + e.why());
            rollBack();
        } catch (const std::exception& e) {
            log.line(function + " failed: " + e.what());
            rollBack();
        }
        // What the function told as notices (RAISE NOTICE) goes into the log.
        if (session) {
            RWCString notice;
            while (session->nextNotice(notice)) log.line(function + ": " + notice.data());
        }
        if (!pause(interval, orphan)) break;
    }
    if (orphanedStop) {
        log.line("qc ended: its parent process has gone");
        return 1;
    }
    log.line("qc ended");
    return 0;
}
