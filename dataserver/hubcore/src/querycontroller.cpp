#include "hubcore/querycontroller.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "domtree/ffetranslator.h"
#include "domtree/loggedxml.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "eventhub/eventgroup.h"
#include "gwmodel/events.h"
#include "hubcore/datacache.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubtrace.h"
#include "kit/collectable.h"
#include "kit/exceptions.h"
#include "kit/ignorecase.h"
#include "kit/leadingnumber.h"
#include "kit/regexp.h"
#include "kit/thread.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sysutil/doublevalue.h"
#include "sysutil/timeval.h"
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
    return rwEqualIgnoreCase(a.view(), b.view());
}

// "Trace.Time": run measures each query.
hubcore::TraceLevel& timeTrace() {
    static hubcore::TraceLevel level(TraceParameters{"Trace.Time"});
    return level;
}

CvException withContext(const char* message, const char* context, bool fromServer) {
    CvException e(message);
    if (context) e.context(context);
    if (fromServer) e.originator("DataServer");
    return e;
}

// The completion stamp of a result: the local time, or the zero stamp.
RWEString completionText(const RWTime& at) {
    if (at.seconds() == 0) return "1900/00/00 00:00:00";
    return RWEString(at.asString("%Y/%m/%d %H:%M:%S"));
}

constexpr uint64_t kPaddedSize = 1445;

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
    if (hubcore::controllerTrace().on()) trace(where, "reading query");
    std::unique_ptr<DataQuery> q(newQuery());
    try {
        q->readEntry(definition);
    } catch (const CvException& e) {
        trace(where, kitext::loggedText(e.asString()).str());
        return 0;
    }
    if (hubcore::controllerTrace().on())
        trace(where, (_type + " " + q->specifier() + " ...query created").str());
    return 1;
}

void QueryController::contributeSyntax(FormFileEntry&) {}

void QueryController::init(bool registerEventsToo) {
    int limit = defaultConcurrency();
    if (GlobalCurrentConfig) {
        initializeConfig();
        RWEString text = GlobalCurrentConfig->parameterValueAsString(_type + ".Concurrency");
        int value = rwLeadingInt(text.data());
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
    if (hubcore::controllerTrace().on()) trace("QueryController::initializeConfig()", "");
    if (!GlobalCurrentConfig) return;
    static const char* const keys[][2] = {
        {"QueryNoCache", "NO"},     {"QueryForceRerun", "YES"},
        {"QueryLockInCache", "NO"}, {"QueryExecuteOnStartup", "NO"},
        {"DataSeparator", "\t"},    {"SubstituteParameters", "YES"},
        {"CDATAWrap", "YES"},       {"Content", nullptr},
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
    if (translateTrace() && e)
        trace("QueryController::translateQuery(ffe)", loggedElement(e).str());
    if (e && markFormat)
        e->setAttribute("Format", DataContent::stringFromFormat(DataContent::FFE), 1);
    return e;
}

bool QueryController::translationWritesText(FormFileEntry&) {
    std::vector<const FormFileEntry*> open{&_translationRules};
    while (!open.empty()) {
        const FormFileEntry& rule = *open.back();
        open.pop_back();
        if (rule.name() == "CDATA_LITERAL") return true;
        for (int i = 0; i < rule.numberOfStrings(); ++i)
            if (rule.string(i) == "CDATA_LITERAL") return true;
        for (int i = 0; i < rule.numberOfNodes(); ++i) open.push_back(rule.entry(i));
    }
    return false;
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
    if (hubcore::controllerTrace().on()) trace("QueryController::makeQuery(..)", "finished");
    return q.release();
}

DataQuery* QueryController::makeQuery(const RWEString& id) {
    static const char* const where = "QueryController::makeQuery()";
    if (hubcore::controllerTrace().level() >= 2) trace(where, kitext::loggedText(id).str());
    DataQuery* q = query(id);
    if (!q && (hubcore::controllerTrace().level() >= 2))
        trace(where, ("no query \"" + kitext::loggedText(id) + "\" for controller " + _type).str());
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
        trace(where, ("ERROR: Failed to find exact match for id - " + kitext::loggedText(id)).str());
        return nullptr;
    }
    std::unique_ptr<DataQuery> q;
    try {
        CvXMLElement content(templates[0]->getQueryContent());
        templates.clearAndDestroy();
        q.reset(newQuery());
        q->fromConfiguration(1);
        q->readEntry(content);
        if (hubcore::controllerTrace().on())
            trace(where, (_type + " " + q->specifier() + " ...query created").str());
    } catch (const CvException& e) {
        trace(where, kitext::loggedText(e.asString()).str());
        return nullptr;
    } catch (const RWxmsg& e) {
        trace(where, kitext::loggedText(CvException(e).asString()).str());
        return nullptr;
    } catch (...) {
        trace(where, "Unknown exception caught.");
        return nullptr;
    }
    return q.release();
}

RWTPtrOrderedVector<DataQuery> QueryController::makeQueries(
    const RWTPtrOrderedVector<CvEvent>& events) {
    return makeQueries(events, RWBitVec(events.entries(), true));
}

RWTPtrOrderedVector<DataQuery> QueryController::makeQueries(
    const RWTPtrOrderedVector<CvEvent>& events, const RWBitVec& selection) {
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
    if (value != limit && hubcore::controllerTrace().on())
        trace(where, (_type + " - concurrency setting invalid, must 0 < x <= " +
                      std::to_string(most) + ", set to: " + std::to_string(value))
                         .str());
    if (_concurrencySemaphore) {
        std::fprintf(
            stderr,
            "Assertion failed: _concurrencySemaphore == 0, file QueryController, line 985\n");
        std::abort();
    }
    if (hubcore::controllerTrace().on())
        trace(where, (std::to_string(value) + " for " + _type.str()));
    _concurrencySemaphore = std::make_unique<RWSemaphore>(static_cast<unsigned>(value));
    _concurrency = value;
}

int QueryController::defaultConcurrency() {
    const int most = maxConcurrency();
    return most < 30 ? most : 30;
}

QueueLock& QueryController::accessLock() {
    std::call_once(_accessLockOnce,
                   [this] { _accessLock = std::make_unique<FiFoReadersWriterLock>(); });
    return *_accessLock;
}

QueueLockGuard<QueueLock>* QueryController::queryLockGuard(DataServerContext&, DataQuery* q,
                                                           int write, int mode) {
    if (!q || !write) return nullptr;
    return accessLock().lockGuard(1, mode);
}

// The list's guard only takes its place in the lock's order: it is made under the
// controller's monitor, and the exclusive hold is waited for after the monitor is let go.
QueueLockGuard<QueueLock>* QueryController::queryLockGuard(
    DataServerContext&, const RWTPtrOrderedVector<DataQuery>& queries, int write, int mode) {
    if (queries.isEmpty() || !write) return nullptr;
    return accessLock().queueGuard(1, mode);
}

void QueryController::registerEvents() {
    RWOrdered ids;
    _queryStore->getQueryIdsForType(_type, ids);
    for (size_t i = 0; i < ids.entries(); ++i)
        registerEvent(RWEString(*static_cast<RWCollectableString*>(ids[i])));
    ids.clearAndDestroy();
}

DataCache& QueryController::dataCache() {
    return dataServer().dataCache();
}

void QueryController::processEventGroup(EventGroup& group, const RWBitVec& selection) {
    doHandleUpdateList(&group, selection);
}

CacheData QueryController::getCacheData(DataQuery& q, DataServerContext& context) {
    static const char* const where = "QueryController::getCacheData()";
    const RWEString id = q.id(context);
    if (q.noCache()) {
        if (hubcore::controllerTrace().on()) trace(where, "made uncached item");
        return CacheData(id, CacheData::New, q.lockInCache(), nullptr);
    }
    if (q.forceRerun()) {
        if (hubcore::controllerTrace().on()) trace(where, "forced new item in cache");
        return dataCache().newData(id, q.lockInCache(), q.validUntil());
    }
    if (hubcore::controllerTrace().on()) trace(where, "obtained item from cache");
    return dataCache().getData(id, q.lockInCache(), q.validUntil());
}

CacheData QueryController::doDefinedQuery(CvXMLElement& request, DataServerContext& context,
                                          int lock) {
    // Only when the request has none: a Format it already has wins, and an element never
    // carries the attribute twice.
    if (!request.getAttributeNode("Format"))
        request.setAttribute("Format", DataContent::stringFromFormat(context.format()), 0);
    if (hubcore::controllerTrace().on()) trace("QueryController::doDefinedQuery()", _type.str());
    std::unique_ptr<DataQuery> q(makeQuery(request));
    if (!q) {
        CvException e("Query requested not defined in server: \n" +
                      CvXMLio::writeToString(&request));
        e.context("Attempting to run requested query in DataServer");
        throw e;
    }
    if (!q->data().isValid()) q->data(getCacheData(*q, context));
    return doQuery(q.get(), &context, lock);
}

CacheData QueryController::doQuery(DataQuery* q, DataServerContext* context, int lock) {
    static const char* const where = "QueryController::doQuery()";
    CacheData item = q->data();
    if (!item.isValid())
        throw withContext("Internal error - result not valid",
                          "Query Controller execution failed unexpectedly", true);
    if (item.status() == CacheData::New && item.status(CacheData::Executing)) {
        if (hubcore::controllerTrace().on()) trace(where, (_type + " executing query...").str());
        std::unique_ptr<QueueLockGuard<QueueLock>> guard;
        if (lock) guard.reset(queryLockGuard(*context, q, 0, 0));
        run(q, *context);
    } else if (item.status() == CacheData::Executing) {
        if (hubcore::controllerTrace().on())
            trace(where, (_type + " Query already executing...").str());
        item.returnWhenComplete();
    } else if (hubcore::controllerTrace().on()) {
        trace(where, (_type + " Completed query results are in cache...").str());
    }

    if (item.isValid() && item.status() != CacheData::Error) {
        if (q->noCache() || item.completedAt().seconds() == 0) return item;
        if (hubcore::controllerTrace().on())
            trace(where, (_type + " good data - moving to top of cache").str());
        CacheData touched = dataCache().touch(item.id());
        if (touched.isValid()) item = touched;
        if (q->lastRun().seconds() != 0 && item.status() == CacheData::Complete &&
            q->lastRun().seconds() == item.completedAt().seconds()) {
            if (hubcore::controllerTrace().on())
                trace(where, (_type + " data unchanged since last client run").str());
            if (!q->sendUnchangedData()) {
                CacheData dummy("Dummy item", CacheData::Complete, 0, nullptr);
                dummy.append(context && context->format() == DataContent::FFE
                                 ? "(\"DATA UNCHANGED\")"
                                 : "<DATA_UNCHANGED/>");
                return dummy;
            }
        }
        return item;
    }
    if (hubcore::controllerTrace().on()) trace(where, (_type + " bad data...").str());
    if (item.isValid()) dataCache().remove(item);
    return item;
}

void QueryController::run(DataQuery* q, DataServerContext& context) {
    static const char* const where = "QueryController::run()";
    if (hubcore::controllerTrace().on()) trace(where, (_type + " " + q->specifier()).str());
    RWSemaphore& limit = *_concurrencySemaphore;
    limit.acquire();
    struct Release {
        RWSemaphore& s;
        ~Release() { s.release(); }
    } release{limit};
    if (hubcore::controllerTrace().on()) trace(where, "starting");
    CacheData item = q->data();
    // Marks the item failed (waking its waiters) and takes it out of the cache.
    auto fail = [&] {
        if (!item.isValid()) return;
        item.status(CacheData::Error);
        if (_dataServer) dataCache().remove(item);
    };
    try {
        if (!item.isValid())
            throw withContext("invalid CacheData in query",
                              "QueryController::run() running query - unexpected error", true);
        Stopwatch watch(timeTrace().level() != 0);
        // Shared with the clients that wait for the same item: the running client's
        // disconnect does not end the run while another waits.
        item.runShared([&] {
            // A cancellation that reaches the run (its client gone and nobody else waiting
            // for it) also has the client's statements cancelled, by the server's watch.
            RWCancellationWaker statements([&context] { context.runCancelled(); });
            rwServiceCancellation();
            preExecuteQuery(q);
            rwServiceCancellation();
            q->run(context);
            if (item.status() == CacheData::Error)
                throw CvException("invalid data returned from query");
            rwServiceCancellation();
            postExecuteQuery(q, context);
            item.status(CacheData::Complete);
        });
        if (timeTrace().level() != 0) {
            char line[80];
            std::snprintf(line, sizeof line, "query execution time (seconds): %.5lf", watch.stop());
            trace(where, line);
        }
    } catch (const CvException& e) {
        trace(where, kitext::loggedText(e.asString()).str());
        fail();
        throw;
    } catch (const RWCancellation&) {
        trace(where, "THREAD CANCELING");
        fail();
        throw;
    } catch (const RWxmsg& e) {
        CvException wrapped(e);
        trace(where, kitext::loggedText(wrapped.asString()).str());
        fail();
        throw wrapped;
    } catch (...) {
        trace(where, "Unknown exception.");
        fail();
        throw withContext("Unknown exception.", "QueryController::run()", false);
    }
}

void QueryController::postExecuteQuery(DataQuery* q, DataServerContext& context) {
    if (hubcore::controllerTrace().level() >= 2) trace("QueryController::postExecuteQuery()", "");
    CacheData item = q->data();
    if (!item.isValid() || item.status() == CacheData::Error) return;
    if (item.completedAt().seconds() == 0) item.completedAt(RWTime::now());
    const RWEString stamp = completionText(item.completedAt());
    if (context.format() == DataContent::FFE) {
        RWEString text;
        item.writeToString(text);
        if (text.index("(METADATA") != 0) {
            static const RWCRegexp completed(
                "(COMPLETED \"[0-9][0-9][0-9]./[0-9][0-9]/[0-9][0-9] "
                "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\")");
            size_t length = 0;
            const size_t at = completed.index(text, &length);
            if (at != RW_NPOS) {
                RWEString stamped = RWEString(text(0, at)) + "(COMPLETED \"" + stamp + "\")" +
                                    RWEString(text(at + length, text.length() - at - length));
                item.clear();
                item.append(stamped);
            }
        }
    } else {
        const uint64_t size = item.size();
        item.prepend("<RESPONSE Completed=\"" + stamp + "\">\n");
        if (q->needPadding() && size < kPaddedSize)
            item.append(RWEString(std::string(static_cast<size_t>(kPaddedSize - size), ' ')));
        item.append("</RESPONSE>\n");
    }
    // An uncached result is sent once and dropped: compressing it only costs time.
    if (!q->noCache()) dataCache().compress(item);
}

RWTIOUResult<CacheData> QueryController::doQueryThr(DataQuery& q, DataServerContext& context,
                                                    RWRunnableTrap* trap) {
    static const char* const where = "QueryController::doQueryThr()";
    if (hubcore::controllerTrace().on()) trace(where, "starting");
    if (!q.data().isValid()) q.data(getCacheData(q, context));
    auto thread = RWTThreadIOUFunction<CacheData>::make(
        [this, &q, &context] { return doQuery(&q, &context, 0); });
    if (trap) trap->setTrap(thread, RW_THR_ENDED);  // handed over when it ends
    thread.start();
    addThread(thread);
    if (hubcore::controllerTrace().on()) trace(where, "returning IOU");
    return thread.result();
}

int QueryController::doHandleUpdateList(EventGroup* group, const RWBitVec& selection) {
    static const char* const where = "QueryController::doHandleUpdateList()";
    if (hubcore::controllerTrace().level() >= 2) trace(where, (_type + " started").str());
    DataServerContext context(_dataServer, nullptr, DataContent::FFE, 1);
    RWTPtrOrderedVector<DataQuery> made = makeQueries(group->events(), selection);
    if (made.isEmpty()) {
        if (hubcore::controllerTrace().level() >= 2)
            trace(where, ("no required queries for" + _type).str());
        if (hubcore::controllerTrace().level() >= 2) trace(where, (_type + " finished").str());
        return 1;
    }
    std::vector<DataQuery*> required;
    std::unique_ptr<QueueLockGuard<QueueLock>> guard;
    // Whatever way this ends: no query of this batch stays queued, every made query goes.
    struct Cleanup {
        QueryController& self;
        RWTPtrOrderedVector<DataQuery>& made;
        std::vector<DataQuery*>& required;
        ~Cleanup() {
            {
                LockGuard hold(self.monitor());
                for (DataQuery* q : required) std::erase(self._queuedQueries, q);
            }
            made.clearAndDestroy();
        }
    } cleanup{*this, made, required};
    {
        LockGuard hold(monitor());
        for (size_t i = made.entries(); i-- > 0;) {
            DataQuery* q = made[i];
            bool queued = false;
            for (DataQuery* other : _queuedQueries)
                if (*other == *q) queued = true;
            if (queued) {
                if (hubcore::controllerTrace().on())
                    trace(where, (q->specifier() + " already queued").str());
            } else {
                if (hubcore::controllerTrace().on())
                    trace(where, (q->specifier() + " required").str());
                _queuedQueries.push_back(q);
                required.insert(required.begin(), q);
            }
        }
        if (hubcore::controllerTrace().on())
            trace(where, "required query count: " + std::to_string(required.size()));
        if (!required.empty()) {
            RWTPtrOrderedVector<DataQuery> list;
            for (DataQuery* q : required) list.insert(q);
            // Only placed in the lock's order here; the wait comes after the monitor is let go.
            guard.reset(queryLockGuard(context, list, 1, 1));
        }
    }
    if (guard && !guard->exclusive()) accessLock().acquireExclusive(guard.get());
    if (!required.empty()) {
        group->inProgress(1);
        if (hubcore::controllerTrace().on()) trace(where, "running queries");
        {
            LockGuard hold(monitor());
            for (DataQuery* q : required) std::erase(_queuedQueries, q);
        }
        if (required.size() == 1) {
            DataQuery* q = required.front();
            q->forceRerun(1);
            if (!q->data().isValid()) q->data(getCacheData(*q, context));
            doQuery(q, &context, 0);
        } else {
            RWRunnableTrap trap = RWRunnableTrap::make();
            for (DataQuery* q : required) {
                q->forceRerun(1);
                doQueryThr(*q, context, &trap);
            }
            for (size_t i = 0; i < required.size(); ++i) trap.getNext();
        }
        if (hubcore::controllerTrace().on()) trace(where, (_type + " queries complete").str());
    }
    guard.reset();
    if (hubcore::controllerTrace().level() >= 2) trace(where, (_type + " finished").str());
    return 1;
}
