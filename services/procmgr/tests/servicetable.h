// The fixture of the service-table tests: the process manager's own table built from the
// switches and RS_DS_PORT, every program a recording stand-in first on PATH (qc, cvtm,
// DSRun, the start scripts, sentry.sh), fx the data-server peer, and one pass of the loop
// at a time.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "pmfixture.h"
#include "procmgr/dscheck.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"

namespace pmtest {

// A client of the tests: keeps every answer it is sent.
class Requester : public CvManagedProcess {
  public:
    explicit Requester(CvProcessManager& pm) : CvManagedProcess("client", pm) {}
    void send(const RWEString& m) override { messages.push_back(m.data()); }
    void sendDone(RWEString m) override { messages.push_back("DONE " + std::string(m.data())); }
    bool heard(const std::string& prefix) const {
        for (const std::string& m : messages)
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> messages;
};

class ServiceTableFixture : public PMFixture {
  protected:
    void SetUp() override {
        PMFixture::SetUp();
        for (const char* name : {"qc", "cvtm", "SARun", "AGRun", "EHRun", "sentry.sh",
                                 "runTelvoraJ.sh", "runTelvoraBridge.sh"})
            standIn(name);
        // fx is the data-server peer (ready once it answers), the report servers sleep;
        // with exit.DSRun each ends at once with the code it holds.
        installDSRun("[ -f " + dir_.file("exit.DSRun") + " ] && exit \"$(cat " +
                     dir_.file("exit.DSRun") + ")\"\n" +
                     std::string("if [ \"$1\" = fx ]; then exec ") + tvtest::python3() + " " +
                     std::string(PEER_DIR) + "/ds_peer.py \"${2%%@*}\" " +
                     "\"${DSRUN_SCENARIO:-healthy}\" " + dir_.file("queries") +
                     "; fi\nexec sleep 1000");
        fxPort_ = std::to_string(freePort());
    }

    // A stand-in: records "name arguments" in argv.<name>; ends with the code in
    // exit.<name> when that file exists, ignores SIGTERM when ignore.<name> exists, else
    // becomes `sleep`.
    void standIn(const std::string& name) {
        const std::string d = dir_.str();
        script("bin/" + name, "n=${0##*/}\nprintf '%s\\n' \"$n $*\" >> " + d + "/argv.$n\n" +
                                  "[ -f " + d + "/exit.$n ] && exit \"$(cat " + d +
                                  "/exit.$n)\"\n" + "if [ -f " + d +
                                  "/ignore.$n ]; then trap '' TERM; " +
                                  "while :; do sleep 0.2; done; fi\nexec sleep 1000");
    }
    void mark(const std::string& what, const std::string& name, const std::string& text = "") {
        std::ofstream(dir_.file(what + "." + name)) << text;
    }
    std::string argvOf(const std::string& name) { return recorded(("argv." + name).c_str()); }
    // The stand-in's record once it holds `lines` starts: a started stand-in writes its line
    // only when its shell gets to it, which under load may come after the start is done.
    std::string argvOf(const std::string& name, long lines) {
        passUntil([&] {
            const std::string text = argvOf(name);
            return std::count(text.begin(), text.end(), '\n') >= lines;
        });
        return argvOf(name);
    }

    // A new process manager (as the fixture makes it), unbuilt.
    void renew() {
        pm_->kill(SIGKILL);
        tvtest::eventually([&] {
            pm_->doWait();
            return pm_->numProcesses() == 0;
        });
        pm_.reset();
        pm_ = std::make_unique<CvProcessManager>();
        std::vector<std::string> words{"cvpm", "-service", "0", "-l", dir_.file("L")};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        pm_->startup(args);
    }
    // The service table and monitors for the switches and port list; the system values
    // are read with `login`, or on a database that does not exist.
    void build(const CvPMSwitches& s, const std::string& rsPorts,
               const DbConnectionDef* login = nullptr) {
        pm_->addNamedArg("FX_DS_PORT", fxPort_.c_str());
        pm_->addNamedArg("RS_DS_PORT", rsPorts.c_str());
        pm_->setSwitches(s);
        DbConnectionDef nowhere;
        nowhere.sid("pm4_no_such_database");
        nowhere.username("nobody");
        pm_->setSystemValuesLogin(login ? *login : nowhere);
        pm_->createMiddlewareManagers();
        pm_->createSystemMonitors();
    }
    static CvPMSwitches quiet() {
        CvPMSwitches s;
        s.purify = true;
        return s;
    }
    static CvPMSwitches everything() {
        CvPMSwitches s;
        s.purify = true;
        s.thresholdWatch = s.aggregator = s.sentry = s.eventHandler = s.appServer = true;
        return s;
    }
    std::vector<std::string> processNames() {
        std::vector<std::string> out;
        for (RWCollectable* p : pm_->managedProcessList().items())
            out.push_back(static_cast<CvManagedProcess*>(p)->name().data());
        return out;
    }
    // Each monitor as name, or name@address for the probes.
    std::vector<std::string> monitorNames() {
        std::vector<std::string> out;
        for (RWCollectable* m : pm_->systemMonitorList().items()) {
            auto* check = dynamic_cast<CvDSCheck*>(m);
            std::string text = static_cast<CvSystemMonitor*>(m)->data();
            if (check && dynamic_cast<CvServerMonitor*>(m) == nullptr)
                text += "=" + std::string(check->service().data());
            out.push_back(text);
        }
        return out;
    }
    CvManagedProcess* service(const char* name) { return pm_->findManagedProcessByName(name); }
    // Passes of the loop until `condition` holds (at most about a minute of them).
    template <class F>
    bool passUntil(F condition, int passes = 1200) {
        for (int i = 0; i < passes; ++i) {
            if (condition()) return true;
            pm_->runPass(50);
        }
        return condition();
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) pm_->runPass(50);
    }
    // The descriptions of "executing next action: " in the log, in order.
    std::vector<std::string> executed() {
        std::vector<std::string> out;
        const std::string text = logText();
        const std::string key = "executing next action: ";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const size_t from = at + key.size();
            out.push_back(text.substr(from, text.find('\n', from) - from));
        }
        return out;
    }
    std::string pf() { return dir_.str() + "/ds/fx/ds.connect"; }

    std::string fxPort_;
};

inline std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace pmtest
