#include "procmgr/dscheck.h"

#include <cstdlib>

#include "domtree/loggedxml.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "hubclient/refusals.h"
#include "kit/leadingnumber.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "procmgr/dataservermanager.h"
#include "procmgr/pmclock.h"
#include "procmgr/probeconnection.h"
#include "procmgr/processmanager.h"

// ---- CvSystemMonitor ----

CvSystemMonitor::CvSystemMonitor(const RWEString& name, CvProcessManager& pm)
    : RWCollectableString(name.data()), _pm(pm) {}

CvSystemMonitor::~CvSystemMonitor() = default;

void CvSystemMonitor::log(const RWEString& text) {
    _pm.logError((CvProcessManager::preamble() + text).data(), nullptr);
}

// ---- CvDSCheck ----

namespace {

const char* const stateNames[] = {"WaitForStart",    "Idle",           "StartProbe", "WaitForLogin",
                                  "WaitForResponse", "ProcessFailure", "Halted"};

}  // namespace

const char* CvDSCheck::stateName(CvCheckState s) {
    return stateNames[static_cast<int>(s)];
}

CvDSCheck::CvDSCheck(CvProcessManager& pm, RWEString name, RWEString service,
                     CvDSController* controller)
    : CvSystemMonitor(name, pm),
      _service(std::move(service)),
      _controller(controller),
      _isFX(name == "fxCheck") {
    _restarts.reserve(64);
    if (const char* dsCheck = std::getenv("DSCHECK"))
        if (RWEString(dsCheck).contains(name)) _trace = 1;
    if (const char* setting = std::getenv(_isFX ? "FX_ENABLE_PROBE" : "RS_ENABLE_PROBE")) {
        const int value = rwLeadingInt(setting);
        if (value < 30) {
            log(name + ": interval too small. Using 30s.\n");
        } else {
            _interval = value;
            log(name + RWEString::format(": using interval of %ds.\n", value));
        }
    }
}

CvDSCheck::~CvDSCheck() = default;

void CvDSCheck::trace(const RWEString& text) {
    if (_trace) log(text);
}

void CvDSCheck::dropConnection() {
    _connection.reset();
}

void CvDSCheck::setState(CvCheckState s) {
    if (_trace)
        log(RWEString::format("CHANGING STATE: %15s -> %15s\n", stateName(_state), stateName(s)));
    _state = s;
}

int CvDSCheck::check() {
    try {
        pruneRestartTimes();
        probe();
    } catch (const CvException& e) {
        log(name() + ": " + e.asString());
        return 0;
    }
    return 1;
}

int CvDSCheck::timedOut() const {
    return CvPMClock::monotonicSeconds() - _cycleStart > 2.0 * _interval ? 1 : 0;
}

void CvDSCheck::probe() {
    switch (_state) {
        case WaitForStart:
            waitForStart();
            break;
        case Idle:
            if (_cycleBegun && CvPMClock::monotonicSeconds() - _cycleStart <= _interval) break;
            startTheClock();
            setState(StartProbe);
            break;
        case StartProbe:
        case WaitForLogin:
        case WaitForResponse:
            if (timedOut()) {
                logTimeoutMessage();
                setState(ProcessFailure);
            } else if (_state == StartProbe) {
                startProbe();
            } else if (_state == WaitForLogin) {
                checkForLogin();
            } else {
                checkForResponse();
            }
            break;
        case ProcessFailure:
            processFailure();
            break;
        case Halted:
            break;
    }
}

void CvDSCheck::waitForStart() {
    trace(name() + ": waitForStart()\n");
    CvProcessManager& pm = processManager();
    int go = 0;
    if (_isFX)
        go = pm.fxRunning() && pm.runFXCheck();
    else if (_controller)
        go = _controller->dsManager() && _controller->dsManager()->running() && pm.runRSCheck();
    else
        go = pm.rsRunning() && pm.runRSCheck();
    if (!go) return;
    trace(name() + ": DataServer probing started\n");
    setState(Idle);
    _cycleBegun = false;
    _cycleStart = 0.0;
}

void CvDSCheck::startTheClock() {
    trace(name() + ": start of clock cycle\n");
    _cycleStart = CvPMClock::monotonicSeconds();
    _cycleBegun = true;
}

void CvDSCheck::startProbe() {
    trace(name() + ": startProbe()\n");
    dropConnection();
    try {
        _connection = std::make_unique<CvDSConnection>(_service, 1, processManager());
        // Both log in first: a data server that requires its clients' passwords refuses
        // any query of a session that has not logged in.
        trace(name() + (_isFX ? ": startProbe() -- fx: login\n" : ": startProbe() -- rs: login\n"));
        _connection->login();
        setState(WaitForLogin);
    } catch (const CvException& e) {
        dropConnection();
        trace(name() + ": DataServer communication failed: " + e.why() + "\n");
    }
}

void CvDSCheck::checkForLogin() {
    trace(name() + ": waitForLogin...\n");
    try {
        if (!_connection->tryLoginResponse()) return;
        if (_isFX) {
            _connection->sendQuery(
                DSConnection::dataServerQuery(CvDataServerManager::testQuery, 0, nullptr));
        } else {
            trace(name() + ": checkForLogin() -- rs: sending blank query\n");
            _connection->sendQuery("<QUERY Type=\"ADMIN\"/>");
        }
        setState(WaitForResponse);
    } catch (const CvDSRefusal& refused) {
        // A refusal of the log-in is an answer: the data server is alive, and stopping it
        // would end every session it serves. The cycle ends; the next one begins an
        // interval after this one began. Only a refusal for want of a place means a busy
        // server; any other (a wrong password, for one) is the probe's own failure.
        dropConnection();
        const RWEString text = kitext::loggedText(refused.refusal());
        if (hubclient::isPlaceRefusal(refused.refusal().str()))
            log(name() + ": DataServer busy, probe login refused: " + text + "\n");
        else
            log(name() + ": DataServer probe failed, its login refused: " + text + "\n");
        setState(Idle);
    } catch (const CvException&) {
        dropConnection();
        setState(ProcessFailure);
    }
}

void CvDSCheck::checkForResponse() {
    trace(name() + ": checkForResponse...\n");
    try {
        const std::unique_ptr<CvXMLElement> answer(_connection->waitForXML());
        if (!answer) return;
        dropConnection();
        setState(Idle);
        if (_trace) log(loggedElement(answer.get()) + "\n");
    } catch (const CvException&) {
        dropConnection();
        setState(ProcessFailure);
    }
}

void CvDSCheck::processFailure() {
    trace(name() + ": processFailure()\n");
    dropConnection();
    if (okToBounce()) {
        if (_isFX)
            processManager().terminateFX();
        else
            processManager().terminateRS(_controller);
        dropConnection();
        setState(Halted);
        _cycleBegun = false;
        _cycleStart = 0.0;
    } else {
        log(name() + ": WARNING: Cannot restart - failures are too frequent.\n");
        setState(WaitForStart);
    }
}

void CvDSCheck::logTimeoutMessage() {
    log(name() + RWEString::format(": timeout in probe. Waited for %ds.\n", 2 * _interval));
}

void CvDSCheck::haltProbe() {
    dropConnection();
    _cycleBegun = false;
    _cycleStart = 0.0;
    setState(Halted);
}

void CvDSCheck::enableProbe() {
    if (_state != Halted) return;
    trace(name() + ": DataServer probe enabled\n");
    setState(WaitForStart);
}

int CvDSCheck::okToBounce() {
    return _restarts.size() < restartLimit ? 1 : 0;
}

void CvDSCheck::addStartTime() {
    _restarts.push_back({CvPMClock::monotonicSeconds(), RWTime::now()});
}

void CvDSCheck::pruneRestartTimes() {
    // Ages on the monotonic clock: a step of the wall clock neither ages nor rejuvenates
    // an entry.
    const double now = CvPMClock::monotonicSeconds();
    for (size_t i = _restarts.size(); i-- > 0;) {
        if (now - _restarts[i].monotonic <= restartWindow) continue;
        log(name() + ": pruning old restart event from: " +
            RWEString(_restarts[i].wall.asString("%Y-%m-%d %H:%M:%S").data()) + "\n");
        _restarts.erase(_restarts.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// ---- CvServerMonitor ----

CvServerMonitor::CvServerMonitor(RWEString name, CvProcessManager& pm)
    : CvDSCheck(pm, std::move(name), RWEString(), nullptr) {}

int CvServerMonitor::check() {
    try {
        pruneRestartTimes();
    } catch (const CvException& e) {
        log(name() + ": " + e.why() + "\n");
        return 0;
    }
    return 1;
}
