#include "hubcore/querycontrollermanager.h"

#include <unistd.h>

#include <string>

#include "domtree/xmlelement.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontroller.h"
#include "hubtrace.h"
#include "kit/exceptions.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "serviceregistry/client.h"
#include "threadkit/serverpool.h"
#include "tracelog/trace.h"

namespace {

hubcore::TraceLevel& managerTrace() {
    static hubcore::TraceLevel level("Trace.QueryControllerManager");
    return level;
}

// "CvServiceMonitorPort", read once.
CvEnvironment& monitorPort() {
    static CvEnvironment variable("CvServiceMonitorPort");
    return variable;
}

}  // namespace

QueryControllerManager* QueryControllerManager::_instance = nullptr;
RWMutexLock QueryControllerManager::_instanceLock;

QueryControllerManager& QueryControllerManager::getInstance() {
    RWMutexLock::LockGuard guard(_instanceLock);
    if (!_instance) _instance = new QueryControllerManager();
    return *_instance;
}

void QueryControllerManager::destroyInstance() {
    RWMutexLock::LockGuard guard(_instanceLock);
    delete _instance;
    _instance = nullptr;
}

QueryControllerManager::~QueryControllerManager() {
    destroyControllers();
    _serviceProvider.reset();
}

void QueryControllerManager::attach(QueryController& c) {
    if (_server) c.dataServer(_server);
    if (c.needServiceProvider()) c.setServiceProvider(getServiceProvider());
}

void QueryControllerManager::newController(QueryController* c) {
    attach(*c);
    std::lock_guard<std::mutex> hold(_controllersLock);
    _controllers.insert(c);
}

std::vector<QueryController*> QueryControllerManager::snapshot() const {
    std::lock_guard<std::mutex> hold(_controllersLock);
    return std::vector<QueryController*>(_controllers.begin(), _controllers.end());
}

int QueryControllerManager::controllerCount() const {
    std::lock_guard<std::mutex> hold(_controllersLock);
    return static_cast<int>(_controllers.entries());
}

void QueryControllerManager::setDataServer(DataServer& server) {
    _server = &server;
    for (QueryController* c : snapshot()) attach(*c);
}

bool QueryControllerManager::initialise() {
    for (QueryController* c : snapshot()) {
        c->init(true);
        if (!c->initialised()) {
            hubcore::trace("QueryControllerManager::initialise",
                           ("Initialization failed for controller - " + c->type()).str());
            return false;
        }
    }
    return true;
}

void QueryControllerManager::terminate() {
    for (QueryController* c : snapshot()) c->cancelThreads(false);
    CvServerPoolManager::common().destroy("CvGateway");
}

CvServiceProvider* QueryControllerManager::getServiceProvider() {
    static const char* const where = "QueryControllerManager::getServiceProvider()";
    if (_serviceProvider) return _serviceProvider.get();
    if (!monitorPort().isSet() || !_server) return nullptr;
    RWEString address(monitorPort().text());
    if (address.index("@") == RW_NPOS) address += "@localhost";
    const RWEString identity = RWEString(std::to_string(_server->port())) + "@" + hostname();
    const bool traced = managerTrace().level() != 0;
    if (traced) hubcore::trace(where, ("registering service: " + identity).str());
    try {
        _serviceProvider = std::make_unique<CvServiceProvider>(address, "RS", identity, "");
    } catch (...) {
        if (traced) hubcore::trace(where, "bad service provider");
        _serviceProvider.reset();
        return nullptr;
    }
    return _serviceProvider.get();
}

RWEString QueryControllerManager::getQueryTypes() const {
    RWEString types;
    for (const QueryController* c : snapshot()) {
        if (!types.isNull()) types += " ";
        types += c->type();
    }
    return types;
}

QueryController* QueryControllerManager::controller(const RWEString& type) const {
    const QueryController key(type);  // a bare controller of the type, only compared
    for (QueryController* c : snapshot())
        if (*c == key) return c;
    return nullptr;
}

QueryController* QueryControllerManager::controller(int index) const {
    std::lock_guard<std::mutex> hold(_controllersLock);
    if (index < 0) rwkit::indexError(static_cast<size_t>(index), _controllers.entries());
    return _controllers.at(static_cast<size_t>(index));
}

QueryController* QueryControllerManager::controllerForQuery(CvXMLElement& request,
                                                            DataServerContext& context) {
    for (QueryController* c : snapshot())
        if (c->willAcceptQuery(request, context)) return c;
    throw CvException("query type not configured on server: " + kitext::loggedText(request.getAttribute("Type")));
}

QueryController* QueryControllerManager::controllerForQuery(FormFileEntry& entry) {
    for (QueryController* c : snapshot())
        if (c->willTranslateQuery(entry)) return c;
    return nullptr;
}

void QueryControllerManager::suspendServices() {
    if (_serviceProvider) _serviceProvider->suspend();
}

int QueryControllerManager::serviceLoad() {
    return _serviceProvider ? _serviceProvider->load() : 0;
}

bool QueryControllerManager::mustBeTerminated() {
    return _serviceProvider && !_serviceProvider->isConnectionValid();
}

bool QueryControllerManager::canBeTerminated() {
    return _serviceProvider ? _serviceProvider->canBeTerminated() : true;
}

void QueryControllerManager::cleanupThreads() {
    for (QueryController* c : snapshot()) c->cleanupThreads();
}

int QueryControllerManager::getThreadCount() {
    int n = 0;
    for (QueryController* c : snapshot()) n += c->CvThreadManager::getThreadCount();
    return n;
}

void QueryControllerManager::destroyControllers() {
    std::lock_guard<std::mutex> hold(_controllersLock);
    _controllers.clearAndDestroy();
}

RWEString QueryControllerManager::hostname() const {
    char name[256];
    if (::gethostname(name, sizeof name) != 0) return RWEString();
    name[sizeof name - 1] = '\0';
    return RWEString(name);
}
