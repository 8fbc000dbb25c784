#include "gwquery/gatewaycontroller.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>

#include "dbrepo/dbrepositoryfactory.h"
#include "domtree/ffetranslator.h"
#include "domtree/xmlelement.h"
#include "eventhub/eventgroup.h"
#include "gwmodel/events.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/updaters.h"
#include "gwquery/gatewayquery.h"
#include "gwquery/gatewayupdate.h"
#include "gwthreads/thrloader.h"
#include "gwtrace.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/exceptions.h"
#include "kit/regexp.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "statusinfo/queryinformers.h"
#include "templstore/querystore.h"
#include "tracelog/trace.h"

using gwquery::controllerTrace;
using gwquery::trace;

namespace {

int loaderThreadCount();

}  // namespace

int DSGatewayHandlerImp::threadCountOf(const RWCString& text) {
    const char* s = text.data();
    if (!s || !*s) return 1;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (errno || !end || *end || n <= 0 || n > INT_MAX) return 1;
    return static_cast<int>(n);
}

namespace {

int loaderThreadCount() {
    static const int count = DSGatewayHandlerImp::threadCountOf(CvEnvironment("CV_THREADPOOL_SIZE").text());
    return count;
}

SmartPtr<CvGatewayLoaderFactory>& loaderFactory() {
    static SmartPtr<CvGatewayLoaderFactory> factory(
        new CvThrGatewayLoaderFactory(loaderThreadCount(), nullptr));
    return factory;
}

SmartPtr<CvPackageFactory>& packageFactory() {
    static SmartPtr<CvPackageFactory> factory(new CvTimedPackageFactory(nullptr));
    return factory;
}

// The parenthesised form's rules. SORT items keep their expression in "_text" and
// CURRENT_IDS their ids in "_ids" until moveIntoClass places them.
const char* const gatewayRules =
    "(ENTRY .* QUERY\n"
    "  (SUBENTRIES\n"
    "    (ENTRY ID QueryId)\n"
    "    (ENTRY SET_VALUE SET_VALUE (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Value all)))\n"
    "    (ENTRY LASTRUN LASTRUN (STRINGS (ATTRIBUTE Date all)))\n"
    "    (ENTRY PACKAGE CLASS (STRINGS (ATTRIBUTE Name all)))\n"
    "    (ENTRY CURRENT_IDS CURRENT_IDS (STRINGS (ATTRIBUTE _ids all)))\n"
    "    (ENTRY FILTER FILTER)\n"
    "    (ENTRY SORT SORT (SUBENTRIES (ENTRY ITEM SORT (STRINGS (ATTRIBUTE _text) (ATTRIBUTE Order all)))))\n"
    "    (ENTRY ITEMS ITEMS (SUBENTRIES (ENTRY ITEM DATAMEMBER (STRINGS (ATTRIBUTE Name all)) (SUBENTRIES CDATA_LITERAL))))))\n";

// The translated request in the XML form: the class's filter, ids, sort keys and items
// ("down" from PACKAGE, the wrappers SORT and ITEMS taken "up") go into the first CLASS.
void moveIntoClass(CvXMLElement& query) {
    int index = 0;
    CvXMLElement* cls = query.getElement(index, "CLASS");
    if (!cls) return;
    std::vector<CvXMLElement*> moving;
    index = 0;
    while (CvXMLElement* e = query.getElement(index)) {
        const RWEString& name = e->getNodeName();
        if (name == "FILTER" || name == "CURRENT_IDS" || name == "SORT" || name == "ITEMS")
            moving.push_back(e);
    }
    for (CvXMLElement* e : moving) {
        query.removeChild(e);
        const RWEString name = e->getNodeName();
        if (name == "SORT" || name == "ITEMS") {
            while (e->getChildCount() > 0) {
                auto* child = static_cast<CvXMLNode*>(e->getChildNode(0));
                e->removeChild(child);
                if (auto* item = dynamic_cast<CvXMLElement*>(child)) {
                    if (CvXMLAttr* text = item->removeAttribute("_text")) {
                        item->appendCharacterData(text->value());
                        delete text;
                    }
                }
                cls->appendChild(child);
            }
            delete e;
        } else {
            if (CvXMLAttr* ids = e->removeAttribute("_ids")) {
                RWEString joined = ids->value();
                std::string text = joined.str();
                for (char& c : text)
                    if (c == ' ') c = '\t';
                e->appendCharacterData(RWEString(text.c_str()));
                delete ids;
            }
            cls->appendChild(e);
        }
    }
}

// A pattern of the event matchers' basic dialect that matches exactly the name.
RWEString literalPattern(const RWEString& name) {
    std::string out;
    for (char c : name.str()) {
        if (std::strchr(".[]*+?^$\\", c)) out += '\\';
        out += c;
    }
    return RWEString(out.c_str());
}

}  // namespace

// --- DSGatewayHandlerImp ----------------------------------------------------------------

DSGatewayHandlerImp::DSGatewayHandlerImp(const char* file, int alwaysVirgin,
                                         const RWEString& updaterType)
    : CvGatewayHandlerImp(CvRepositoryFactory(new CvDbRepositoryFactory(1024, nullptr,
                                                                        alwaysVirgin, nullptr)),
                          loaderFactory(), packageFactory(), nullptr, updaterType) {
    keepFile(file ? file : "");
}

void DSGatewayHandlerImp::startup() {
    LockGuard hold(monitor());
    if (_started) return;
    buildFromXML(xlate(file()), file());
    _started = true;
}

int DSGatewayHandlerImp::loaderThreads() {
    return loaderThreadCount();
}

// --- GatewayQueryController -------------------------------------------------------------

GatewayQueryController::GatewayQueryController(FormFileEntry& entry)
    : QueryController(entry.name()),
      _updaterType(CvPackageUpdaterFactory::_REPLACE),
      _scenarioManager(new ScenarioQueryManager) {
    static const char* const where = "GatewayQueryController::GatewayQueryController()";
    queueLock();
    if (CVConfiguration* config = GlobalCurrentConfig) {
        if (Parameter* p = config->parameter(_type + ".AlwaysUseVirginConnections", 0, 0))
            _alwaysVirgin = p->valueAsInt() > 0 ? 1 : 0;
        if (Parameter* p = config->parameter(_type + ".PackageUpdaterType", 0, 0))
            _updaterType = p->valueAsString(nullptr);
    }
    if (controllerTrace())
        trace(where, (_type + " using package updater of type: " + _updaterType).str());
    _file = entry.numberOfStrings() > 0 ? RWEString(entry.string(0)) : RWEString("def.txt");
    _handler = CvGatewayHandler(new DSGatewayHandlerImp(_file.data(), _alwaysVirgin, _updaterType));
    translationRules().clear();
    setTranslationRules(gatewayRules);
    try {
        _handler.startup();
    } catch (const CvException& e) {
        _initialised = false;
        gwquery::printLine(("Error: " + _type + " startup failed: " + e.asString()).str(), false);
    }
    std::vector<RWEString> names;
    CvGateway& gw = gateway();
    for (int i = 0; i < gw.nPackages(); ++i) names.push_back(gw.package(i)->name());
    queueLock().setResources(names);
    setupPredefinedQueries(entry);
}

GatewayQueryController::~GatewayQueryController() {
    try {
        // The load thread first: it may still hold the load guard.
        if (_loadThread.isValid()) {
            _loadThread.requestCancellation();
            _loadThread.join();
        }
        cancelThreads(true);
        releaseLoadGuard();
        // Every query and update still holding part of the lock is done once this is granted.
        delete queueLock().lockGuard(1, 0);
        _informer.reset();
        _scenarioManager.reset();
        _handler = CvGatewayHandler();
    } catch (...) {
        trace("GatewayQueryController::~GatewayQueryController()", "Unknown exception");
    }
}

void GatewayQueryController::setupPredefinedQueries(FormFileEntry& entry) {
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry* sub = entry.entry(i);
        if (!sub || sub->name() != "QUERIES") continue;
        if (sub->numberOfStrings() == 0) {
            _initialised = false;
            if (controllerTrace())
                gwquery::printLine("ERROR: Query filename not specified.\nFailed to process query file - ",
                                   true);
            return;
        }
        RWEString file;
        for (int k = 0; k < sub->numberOfStrings(); ++k) {
            if (k) file += " ";
            file += RWEString(sub->string(k));
        }
        if (!QueryStore::getInstance().processQueryFile(file, _type)) {
            _initialised = false;
            if (controllerTrace())
                gwquery::printLine(("ERROR: Failed to process query file -" + file).str(), true);
            return;
        }
    }
}

void GatewayQueryController::contributeSyntax(FormFileEntry& syntax) {
    FormFileEntry rule;
    rule.readFromString("(GATEWAY.* 1 1 0 -1 (.*))");
    syntax.newentry(rule.clone(), -1);
}

void GatewayQueryController::initializeConfig() {
    if (CVConfiguration* config = GlobalCurrentConfig) {
        // Made before the base's, so that a gateway's QueryForceRerun defaults to "NO".
        static const char* const defaults[][2] = {{"QueryForceRerun", "NO"},
                                                  {"UseCharAsNull", "NO"},
                                                  {"SpecialMembers", "NO"},
                                                  {"AutoDatamembers", "YES"}};
        for (const auto& d : defaults)
            ensureParameterExists(*config, "STRING", (_type + "." + d[0]).data(), d[1]);
    }
    QueryController::initializeConfig();
}

void GatewayQueryController::init(bool registerAll) {
    QueryController::init(false);
    if (registerAll) registerEvents();
    {
        std::lock_guard<std::mutex> hold(_loadGuardLock);
        _loadGuard.reset(queueLock().lockGuard(1, 0));
    }
    _loadThread = RWThreadFunction::make([this] { loadGateWay(); });
    _loadThread.start();
    addThread(_loadThread);
    if (controllerTrace())
        trace("GatewayQueryController::init()", (_type + " - starting async load").str());
}

void GatewayQueryController::releaseLoadGuard() {
    std::unique_ptr<QueueLockGuard<QueueLock>> guard;
    {
        std::lock_guard<std::mutex> hold(_loadGuardLock);
        guard = std::move(_loadGuard);
    }
}

void GatewayQueryController::loadGateWay() {
    static const char* const where = "GatewayQueryController::loadGateWay()";
    try {
        _handler.load();
        releaseLoadGuard();
        if (controllerTrace()) trace(where, ("finished " + _file).str());
    } catch (const CvException& e) {
        trace(where, e.asString().str());
        releaseLoadGuard();
    } catch (const RWxmsg& e) {
        trace(where, e.why());
        releaseLoadGuard();
    } catch (const RWCancellation&) {
        trace(where, "THREAD CANCELING");
        releaseLoadGuard();
        throw;
    } catch (...) {
        trace(where, "unknown exception");
        releaseLoadGuard();
    }
}

void GatewayQueryController::waitForLoad() {
    delete queueLock().lockGuard(0, 0);
}

FiFoRWMultiLock& GatewayQueryController::queueLock() {
    std::call_once(_lockOnce, [this] { _queueLock = std::make_unique<FiFoRWMultiLock>(); });
    return *_queueLock;
}

QueueLockGuard<QueueLock>* GatewayQueryController::queryLockGuard(DataServerContext& context,
                                                                  DataQuery* query, int write,
                                                                  int mode) {
    if (!query) return nullptr;
    RWTPtrOrderedVector<DataQuery> one;
    one.insert(query);
    QueueLockGuard<QueueLock>* guard = queryLockGuard(context, one, write, mode);
    if (auto* q = dynamic_cast<GatewayQueryBase*>(query)) q->locked(true);
    return guard;
}

void GatewayQueryController::run(DataQuery* query, DataServerContext& context) {
    auto* q = dynamic_cast<GatewayQuery*>(query);
    std::unique_ptr<QueueLockGuard<QueueLock>> guard;
    if (q && !q->locked()) {
        // The lock is taken here for reading only after the query's packages are known
        // (which builds its scenario query); a failure there is the query's failure.
        try {
            guard.reset(queryLockGuard(context, query, 0, 0));
        } catch (const CvException&) {
            guard.reset();
        }
    }
    QueryController::run(query, context);
}

QueueLockGuard<QueueLock>* GatewayQueryController::queryLockGuard(
    DataServerContext& context, const RWTPtrOrderedVector<DataQuery>& queries, int write,
    int mode) {
    static const char* const where = "GatewayQueryController::queryLockGuard()";
    std::vector<RWEString> names;
    for (size_t i = 0; i < queries.entries(); ++i) {
        auto* q = dynamic_cast<GatewayQueryBase*>(queries[i]);
        if (!q) continue;
        std::vector<RWEString> used;
        q->packagesUsed(context, used);
        for (const RWEString& n : used)
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    if (controllerTrace()) trace(where, write ? "write" : "read");
    QueueLockGuard<QueueLock>* guard = queueLock().lockGuard(names, write, mode);
    if (controllerTrace()) trace(where, "obtained");
    return guard;
}

ConfigInformer* GatewayQueryController::getInformer() {
    std::call_once(_informerOnce, [this] { _informer = std::make_unique<GatewayQueryInformer>(*this); });
    return _informer.get();
}

DataQuery* GatewayQueryController::newQuery() {
    return new GatewayQuery(*this, _type);
}

void GatewayQueryController::registerEvents() {
    CvGateway& gw = gateway();
    for (int i = 0; i < gw.nPackages(); ++i) {
        const RWEString& name = gw.package(i)->name();
        if (!name.isNull()) registerEvent(literalPattern(name));
    }
    registerEvent(literalPattern(_handler.name()));
}

CvXMLElement* GatewayQueryController::translateQuery(FormFileEntry& entry, int markFormat) {
    CvXMLElement* e = QueryController::translateQuery(entry, markFormat);
    if (e) moveIntoClass(*e);
    return e;
}

RWTPtrOrderedVector<DataQuery> GatewayQueryController::makeQueries(
    const RWTPtrOrderedVector<CvEvent>& events, const RWBitVec& selection) {
    static const char* const where = "GatewayQueryController::makeQueries()";
    RWTPtrOrderedVector<DataQuery> out;
    std::unique_ptr<GatewayUpdateQuery> update;
    const std::vector<CvPackage*> packages = gateway().factoriesToUpdate(events, selection);
    if (!packages.empty()) {
        update = std::make_unique<GatewayUpdateQuery>(*this);
        for (CvPackage* p : packages) update->addPackage(p);
    }
    const RWEString handlerName = _handler.name();
    for (size_t i = 0; i < events.entries(); ++i) {
        if (i >= selection.length() || !selection.testBit(i)) continue;
        CvEvent* event = events[i];
        if (!event || event->getId() != handlerName) continue;
        int index = 0;
        CvXMLElement* dataset = event->getMessageObject().getElement(index, "DATASET");
        if (!dataset) {
            trace(where, "Warning - event element contains no DATASET");
            continue;
        }
        if (!update) update = std::make_unique<GatewayUpdateQuery>(*this);
        update->addXMLUpdate(*dataset);
    }
    if (update) {
        if (controllerTrace()) trace(where, "query created");
        out.insert(update.release());
    } else if (controllerTrace()) {
        trace(where, "no query created");
    }
    return out;
}

int GatewayQueryController::doHandleUpdateList(EventGroup* group, const RWBitVec& selection) {
    int result = 1;
    try {
        result = QueryController::doHandleUpdateList(group, selection);
    } catch (...) {
        _scenarioManager->evaluateScenarioQueries(queueLock(), gateway());
        throw;
    }
    _scenarioManager->evaluateScenarioQueries(queueLock(), gateway());
    return result;
}

// --- configuration ----------------------------------------------------------------------

int addGatewayControllers(FormFileEntry& configuration, QueryControllerManager& manager) {
    RWCRegexp pattern("^GATEWAY.*");
    int added = 0;
    for (int i = 0; i < configuration.numberOfNodes(); ++i) {
        FormFileEntry* entry = configuration.entry(i);
        if (!entry) continue;
        size_t length = 0;
        if (pattern.index(entry->name(), &length) != 0 || length != entry->name().length()) continue;
        manager.newController(new GatewayQueryController(*entry));
        ++added;
    }
    return added;
}
