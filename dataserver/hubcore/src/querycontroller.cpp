#include "hubcore/querycontroller.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "domtree/ffetranslator.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/events.h"
#include "hubcore/dataquery.h"
#include "hubcore/dscontext.h"
#include "hubtrace.h"
#include "kit/collectable.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sysutil/doublevalue.h"
#include "templstore/querystore.h"
#include "templstore/querytemplate.h"
#include "tracelog/trace.h"

namespace {

// "XMLFFETRANSLATE" set: every translation of a parenthesised request is traced.
bool translateTrace() {
    static const bool set = [] {
        CvEnvironment variable("XMLFFETRANSLATE");
        return variable.isSet();
    }();
    return set;
}

void trace(const char* function, const std::string& message) {
    hubcore::trace(function, message);
}

// Types match without regard to case.
bool sameType(const RWCString& a, const RWCString& b) {
    return a.length() == b.length() && ::strncasecmp(a.data(), b.data(), a.length()) == 0;
}

bool traceOn() {
    return hubcore::controllerTrace().level() != 0;
}

bool detailOn() {
    return hubcore::controllerTrace().level() >= 2;
}

}  // namespace

QueryController::QueryController(const RWEString& type)
    : CvThreadManager(type), _type(type), _queryStore(&QueryStore::getInstance()) {}

QueryController::~QueryController() {
    EventRegistrar::getInstance().unregisterEventListener(this, 1);
}

bool QueryController::operator==(const QueryController& other) const {
    return sameType(_type, other._type);
}

void QueryController::setTranslationRules(const char* rules) {
    _translationRules.readFromString(rules);
}

int QueryController::readElement(CvXMLElement& definition) {
    static const char* const where = "QueryController::readElement()";
    if (traceOn()) trace(where, "reading query");
    std::unique_ptr<DataQuery> q(newQuery());
    try {
        q->readEntry(definition);
    } catch (const CvException& e) {
        trace(where, e.asString().str());
        return 0;
    }
    if (traceOn()) trace(where, (_type + " " + q->specifier() + " ...query created").str());
    return 1;
}

void QueryController::contributeSyntax(FormFileEntry&) {}

void QueryController::init(bool registerEventsToo) {
    int limit = defaultConcurrency();
    if (GlobalCurrentConfig) {
        initializeConfig();
        RWEString text = GlobalCurrentConfig->parameterValueAsString(_type + ".Concurrency");
        int value = std::atoi(text.data());
        if (value >= 1) limit = value;
    }
    setConcurrency(limit);
    if (registerEventsToo) registerEvents();
    if (!EventRegistrar::getInstance().registerEventListener(this, 1)) {
        char line[64];
        std::snprintf(line, sizeof line, "WARNING: Failed to register events for 0x%lx",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
        trace("QueryController::init()", line);
        _initialised = false;
    }
}

Parameter* QueryController::ensureParameterExists(CVConfiguration& configuration, const char* type,
                                                  const char* name, const char* defaultValue) {
    const RWEString fullName(name ? name : "");
    Parameter* p = configuration.parameter(fullName, 0, 1);
    if (p) return p;
    p = configuration.createParameter(RWEString(type ? type : ""), fullName, 1);
    if (p && defaultValue) p->valueFromString(defaultValue, 1);
    return p;
}

void QueryController::initializeConfig() {
    if (traceOn()) trace("QueryController::initializeConfig()", "");
    if (!GlobalCurrentConfig) return;
    static const char* const keys[][2] = {
        {"QueryNoCache", "NO"},        {"QueryForceRerun", "YES"},      {"QueryLockInCache", "NO"},
        {"QueryExecuteOnStartup", "NO"}, {"DataSeparator", "\t"},         {"SubstituteParameters", "YES"},
        {"CDATAWrap", "YES"},          {"Content", nullptr},
    };
    for (const auto& key : keys) {
        RWEString name = _type + "." + key[0];
        ensureParameterExists(*GlobalCurrentConfig, "STRING", name.data(), key[1]);
    }
}

int QueryController::willAcceptQuery(CvXMLElement& request, DataServerContext& context) {
    if (!sameType(request.getAttribute("Type"), _type)) return 0;
    if (!context.authorized()) throw CvException("Not authorized for query");
    return 1;
}

int QueryController::willTranslateQuery(FormFileEntry& entry) {
    return entry.name() == _type ? 1 : 0;
}

CvXMLElement* QueryController::translateQuery(FormFileEntry& entry, int markFormat) {
    CvXMLElement* e = CvXMLFFETranslator::translate(entry, &_translationRules);
    if (e) e->setAttribute("Type", _type, 1);
    if (translateTrace() && e) trace("QueryController::translateQuery(ffe)", CvXMLio::writeToString(e).str());
    if (e && markFormat) e->setAttribute("Format", DataContent::stringFromFormat(DataContent::FFE), 1);
    return e;
}

FormFileEntry* QueryController::handleMetaRequest(FormFileEntry&) {
    CvException e("No Meta Requests available for this Controller");
    e.originator("DataServer");
    throw e;
}

DataQuery* QueryController::newQuery() {
    trace("QueryController::newQuery()", "FATAL INTERNAL ERROR.");
    std::abort();
}

DataQuery* QueryController::makeQuery(CvXMLElement& request) {
    std::unique_ptr<DataQuery> q(newQuery());
    if (!q->readEntry(request)) return nullptr;
    if (traceOn()) trace("QueryController::makeQuery(..)", "finished");
    return q.release();
}

DataQuery* QueryController::makeQuery(const RWEString& id) {
    static const char* const where = "QueryController::makeQuery()";
    if (detailOn()) trace(where, id.str());
    DataQuery* q = query(id);
    if (!q && detailOn()) trace(where, ("no query \"" + id + "\" for controller " + _type).str());
    return q;
}

DataQuery* QueryController::query(const RWEString& id) {
    static const char* const where = "QueryController::query()";
    CvQueryTemplateList templates;
    int found = 0;
    {
        CvXMLElement request(nullptr, QueryDefinition::QUERY_NODE_NAME);
        request.setAttribute(QueryDefinition::QUERY_ID_NAME, id, 1);
        try {
            found = _queryStore->getQueryTemplates(request, templates);
        } catch (const CvException&) {
            found = 0;  // an unknown id
        }
    }
    if (found != 1) {
        templates.clearAndDestroy();
        trace(where, ("ERROR: Failed to find exact match for id - " + id).str());
        return nullptr;
    }
    std::unique_ptr<DataQuery> q;
    try {
        CvXMLElement content(templates[0]->getQueryContent());
        templates.clearAndDestroy();
        q.reset(newQuery());
        q->fromConfiguration(1);
        q->readEntry(content);
        if (traceOn()) trace(where, (_type + " " + q->specifier() + " ...query created").str());
    } catch (const CvException& e) {
        trace(where, e.asString().str());
        return nullptr;
    } catch (const RWxmsg& e) {
        trace(where, CvException(e).asString().str());
        return nullptr;
    } catch (...) {
        trace(where, "Unknown exception caught.");
        return nullptr;
    }
    return q.release();
}

RWTPtrOrderedVector<DataQuery> QueryController::makeQueries(const RWTPtrOrderedVector<CvEvent>& events) {
    return makeQueries(events, RWBitVec(events.entries(), true));
}

RWTPtrOrderedVector<DataQuery> QueryController::makeQueries(const RWTPtrOrderedVector<CvEvent>& events,
                                                            const RWBitVec& selection) {
    RWTPtrOrderedVector<DataQuery> out;
    for (size_t i = 0; i < events.entries(); ++i) {
        if (!selection.testBit(i)) continue;
        DataQuery* q = makeQuery(events[i]->getId());
        if (q) out.insert(q);
    }
    return out;
}

FormFileEntry* QueryController::generateQueryDescription(CvXMLElement& request) {
    std::unique_ptr<DataQuery> q(query(request.getAttribute("Id")));
    if (!q) {
        CvException e("ERROR: Named query not found.");
        e.originator("DataServer");
        throw e;
    }
    return q->generateDescriptionEntry();
}

void QueryController::listQueries(FormFileEntry& list) {
    RWOrdered ids;
    _queryStore->getQueryIdsForType(_type, ids);
    for (size_t i = 0; i < ids.entries(); ++i) {
        const RWCString& id = *static_cast<RWCollectableString*>(ids[i]);
        FormFileEntry* entry = list.newentry("Query", nullptr);
        entry->newentry("Type", _type.data());
        entry->newentry("Id", id.data());
    }
    ids.clearAndDestroy();
}

DataServer& QueryController::dataServer() {
    if (!_dataServer) std::abort();  // the manager attaches the server before any use
    return *_dataServer;
}

void QueryController::setConcurrency(int limit) {
    static const char* const where = "QueryController::setConcurrency()";
    const int most = maxConcurrency();
    int value = limit < 1 ? 1 : (limit > most ? most : limit);
    if (value != limit && traceOn())
        trace(where, (_type + " - concurrency setting invalid, must 0 < x <= " + std::to_string(most) +
                      ", set to: " + std::to_string(value))
                         .str());
    if (_concurrencySemaphore) {
        std::fprintf(stderr, "Assertion failed: _concurrencySemaphore == 0, file QueryController, line 985\n");
        std::abort();
    }
    if (traceOn()) trace(where, (std::to_string(value) + " for " + _type.str()));
    _concurrencySemaphore = std::make_unique<RWSemaphore>(static_cast<unsigned>(value));
    _concurrency = value;
}

int QueryController::defaultConcurrency() {
    const int most = maxConcurrency();
    return most < 30 ? most : 30;
}

QueueLock& QueryController::accessLock() {
    std::call_once(_accessLockOnce, [this] { _accessLock = std::make_unique<FiFoReadersWriterLock>(); });
    return *_accessLock;
}

QueueLockGuard<QueueLock>* QueryController::queryLockGuard(DataServerContext&, DataQuery* q, int write, int mode) {
    if (!q || !write) return nullptr;
    return accessLock().lockGuard(1, mode);
}

QueueLockGuard<QueueLock>* QueryController::queryLockGuard(DataServerContext& context,
                                                           const RWTPtrOrderedVector<DataQuery>& queries,
                                                           int write, int mode) {
    if (queries.isEmpty()) return nullptr;
    return queryLockGuard(context, queries[0], write, mode);
}

void QueryController::registerEvents() {
    RWOrdered ids;
    _queryStore->getQueryIdsForType(_type, ids);
    for (size_t i = 0; i < ids.entries(); ++i)
        registerEvent(RWEString(*static_cast<RWCollectableString*>(ids[i])));
    ids.clearAndDestroy();
}
