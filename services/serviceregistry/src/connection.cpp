#include "serviceregistry/connection.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/exceptions.h"
#include "kit/ignorecase.h"
#include "kit/time.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "registrytrace.h"
#include "serviceregistry/monitor.h"
#include "serviceregistry/service.h"

namespace {
const char registrationFunction[] = "CvServiceRegistration::processMessage()";

void trace(const RWEString& text) {
    if (serviceregistry::traceLevel() != 0)
        CvTraceStatic::output(registrationFunction, text.data());
}

bool sameNoCase(const RWEString& a, const char* b) {
    return rwEqualIgnoreCase(a.view(), b);
}

std::unique_ptr<CvXMLElement> element(const char* tag) {
    return std::make_unique<CvXMLElement>(nullptr, tag);
}

// The beginning of a text for one log line: control bytes shown as dots, and a long text
// cut off with its length.
RWEString shortForm(const RWEString& text, size_t keep) {
    std::string shown(text.data(), std::min(text.length(), keep));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = '.';
    RWEString out(shown.c_str());
    if (text.length() > keep) out.appendFormat("... (%zu bytes)", text.length());
    return out;
}
}  // namespace

// ---- CvServiceAction ----

CvServiceAction::CvServiceAction(CvServiceConnection& connection)
    : _lastUsed(rwClockMicros() / 1000), _connection(connection) {}

CvServiceAction::~CvServiceAction() = default;

void CvServiceAction::processMessage(CvXMLElement*) {}
CvService* CvServiceAction::service() {
    return nullptr;
}
int CvServiceAction::load() const {
    return 0;
}
RWEString CvServiceAction::identity() const {
    return RWEString();
}
CvXMLElement* CvServiceAction::createXML() {
    return nullptr;
}
bool CvServiceAction::ok() {
    return !pendingTermination() && _connection.checkConnection() != 0;
}
void CvServiceAction::addPotentialLoad() {}
int CvServiceAction::potentialLoad() const {
    return 0;
}

int CvServiceAction::compareTo(const CvServiceAction& other) const {
    const RWEString a = identity();
    const RWEString b = other.identity();
    const size_t n = std::min(a.length(), b.length());
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
    return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

unsigned CvServiceAction::hash() const {
    const RWEString id = identity();
    return static_cast<unsigned>(std::hash<std::string_view>()(std::string_view(id.data(), id.length())));
}

bool CvServiceAction::pendingTermination() {
    RWMutexLock::LockGuard guard(_lock);
    return _pendingTermination;
}

void CvServiceAction::pendingTermination(bool flag) {
    RWMutexLock::LockGuard guard(_lock);
    _pendingTermination = flag;
}

std::shared_ptr<CvServiceTask> CvServiceAction::getTask(const RWEString& name) const {
    for (const auto& t : _tasks)
        if (t->name() == name) return t;
    return nullptr;
}

void CvServiceAction::setTask(std::shared_ptr<CvServiceTask> task) {
    _tasks.push_back(std::move(task));
}

// ---- CvServiceRegistration ----

CvServiceRegistration::CvServiceRegistration(CvServiceConnection& connection)
    : CvServiceAction(connection) {}

CvServiceRegistration::~CvServiceRegistration() {
    removeProvider();
    // Whatever identity-based removal took, this object itself is never left listed.
    if (_service) _service->leave(this);
}

void CvServiceRegistration::removeProvider() {
    if (_service) _service->removeProvider(this);
}

bool CvServiceRegistration::okToTerminate() {
    return connection().okToTerminate();
}

CvXMLElement* CvServiceRegistration::createXML() {
    auto e = element("SERVICE");
    if (_service) {
        e->setAttribute("Name", _service->name(), 1);
        e->setAttribute("Identity", _identity, 1);
        e->setAttribute("Load", RWEString(_load), 1);
    } else {
        e->setAttribute("ErrorMessage", "This connection not yet associated with a service", 1);
    }
    return e.release();
}

void CvServiceRegistration::processMessage(CvXMLElement* message) {
    const RWEString& tag = message->getNodeName();
    if (tag == "REGISTER") {
        CvService* next = connection().establishService(message->getAttribute("Name"));
        // A registration under another name leaves the service it joined before, so that
        // no service keeps this object once its connection has gone.
        if (_service && _service != next) _service->leave(this);
        _identity = message->getAttribute("Identity");
        _version = message->getAttribute("Version");
        _service = next;
        _service->addProvider(this);
        trace("Registering service: " + kitext::loggedText(_identity));
        connection().send(RWEString("<DONE/>"));
    } else if (tag == "RESOURCE") {
        const RWEString mode = message->getAttribute("Mode");
        if (sameNoCase(mode, "allocate")) {
            ++_load;
            _potentialLoad = 0;
        } else if (sameNoCase(mode, "free")) {
            --_load;
        }
        trace("Updating load for " + kitext::loggedText(_identity) + RWEString::format(" to %d", _load));
        auto done = element("DONE");
        done->setAttribute("Load", RWEString(_load), 1);
        connection().send(*done);
    } else if (tag == "SUSPEND") {
        if (_service) _service->removeProvider(this);
        trace("Suspending service: " + kitext::loggedText(_identity));
        connection().send(*element("DONE"));
    } else if (tag == "RESUME") {
        if (_service) _service->addProvider(this);
        trace("Resuming service: " + kitext::loggedText(_identity));
        connection().send(*element("DONE"));
    } else if (tag == "REQUEST_TERMINATE") {
        RWMutexLock::LockGuard guard(lock());
        const bool granted = okToTerminate();
        const RWEString answer = granted ? "PROCEED" : "HOLD";
        trace(kitext::loggedText(_identity) + " requesting to termininate. Response is " + answer);
        auto done = element("DONE");
        done->appendText(answer);
        connection().send(*done);
        if (granted) {
            // The flag's own lock is this one: set it directly rather than re-taking it.
            RWMutexLock::UnlockGuard unlock(lock());
            pendingTermination(true);
        }
    } else if (tag == "TASK") {
        const RWEString syncId = message->getAttribute("SyncId");
        const bool permitted =
            !syncId.isNull() && _service && _service->getPermissionForTask(syncId, _identity) == 1;
        const RWEString answer = permitted ? "SUCCEEDED" : "FAILED";
        trace("Task " + kitext::loggedText(syncId) + " on " + kitext::loggedText(_identity) + " requesting permission. Response is " +
              answer);
        auto done = element("DONE");
        done->setAttribute("Permit", answer, 1);
        connection().send(*done);
    }
}

// ---- CvServiceQuery ----

void CvServiceQuery::processMessage(CvXMLElement* message) {
    if (message->getNodeName() != "QUERY") return;
    const RWEString name = message->getAttribute("Name");
    if (name.isNull()) {
        std::unique_ptr<CvXMLElement> list(connection().listServices());
        if (list) {
            connection().send(*list);
        } else {
            auto e = element("SERVICE");
            e->setAttribute("ErrorMessage", "List services - internal error", 1);
            connection().send(*e);
        }
        return;
    }
    std::unique_ptr<CvXMLElement> found(connection().findProvider(name));
    if (found) {
        connection().send(*found);
    } else {
        auto e = element("SERVICE");
        e->setAttribute("Name", name, 1);
        e->setAttribute("ErrorMessage", "Service not registered", 1);
        connection().send(*e);
    }
}

// ---- CvServiceConnection ----

CvServiceConnection::CvServiceConnection(int descriptor, Dispatcher* dispatcher,
                                         CvServiceMonitor& monitor)
    : ServerSocketStream(descriptor, dispatcher, 1),
      _monitor(monitor),
      _openedAt(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count()) {
    frames().maxPayload(maxText);
}

CvServiceConnection::~CvServiceConnection() {
    // The action leaves its service while the connection still answers its questions.
    _action.reset();
}

void CvServiceConnection::readable() {
    try {
        std::unique_ptr<char[]> payload(getmsg());
        if (!payload) {
            // A frame refused for its size or its stall has closed the connection.
            if (!frames().broken().empty())
                throw CvException(RWCString(frames().broken().c_str()));
            return;
        }
        RWEString text;
        if (hdr.type == MT_COMPRESSED) {
            text = kitext::inflatedText(payload.get(), static_cast<unsigned>(hdr.length), maxText);
        } else if (hdr.type == MT_TEXT) {
            text = RWEString(payload.get());
        }
        payload.reset();
        std::unique_ptr<CvXMLElement> message(
            CvXMLio::elementFromString(text, nullptr, kitext::kPmCommandNodes));
        if (!message) {
            // Once per connection, and short: a peer sending junk cannot fill the log.
            if (!_junkLogged)
                _monitor.timedLog("Error parsing XML cmd: " + shortForm(text, loggedTextLength) +
                                  "\n");
            _junkLogged = true;
            return;
        }
        if (_action)
            _action->processMessage(message.get());
        else
            processMessage(message.get());
    } catch (const RWxmsg& e) {
        _monitor.timedLog(RWEString("Forcing connection to close: ") + e.why() + "\n");
        disconnect();
    }
}

void CvServiceConnection::processMessage(CvXMLElement* message) {
    const RWEString& tag = message->getNodeName();
    if (tag == "REGISTER") {
        _action = std::make_unique<CvServiceRegistration>(*this);
    } else if (tag == "QUERY") {
        _action = std::make_unique<CvServiceQuery>(*this);
    } else {
        throw CvException(RWCString("unrecognized command received from client: " +
                                    CvXMLio::writeToString(message)));
    }
    _action->processMessage(message);
}

CvService* CvServiceConnection::establishService(const RWEString& name) {
    return _monitor.createService(name);
}

CvXMLElement* CvServiceConnection::findProvider(const RWEString& name) {
    CvService* service = _monitor.findService(name);
    if (!service) return nullptr;
    CvServiceAction* best = service->bestResource();
    return best ? best->createXML() : nullptr;
}

CvXMLElement* CvServiceConnection::listServices() {
    return _monitor.listServices();
}

int CvServiceConnection::checkConnection() {
    if (remoteEndClosed()) return 0;
    return ok() ? 1 : 0;
}

bool CvServiceConnection::okToTerminate() {
    return _monitor.okToTerminate();
}

void CvServiceConnection::send(const RWEString& text) {
    *this << text.data();
}

void CvServiceConnection::send(const CvXMLElement& message) {
    send(CvXMLio::writeToString(&message));
}
