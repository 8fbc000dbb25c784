#include "hubcore/queryexecutor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/resultstreamer.h"
#include "hubtrace.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "templstore/querytemplate.h"

namespace {

hubcore::TraceLevel& executorTrace() {
    static hubcore::TraceLevel level("Trace.QueryExecutor");
    return level;
}
hubcore::TraceLevel& sequenceTrace() {
    static hubcore::TraceLevel level("Trace.QuerySequenceExecutor");
    return level;
}
hubcore::TraceLevel& parallelTrace() {
    static hubcore::TraceLevel level("Trace.QueryParallelExecutor");
    return level;
}
int level(hubcore::TraceLevel& own) {
    return std::max(own.level(), hubcore::dataServerTrace().level());
}

int positiveParameter(const char* name, int fallback) {
    if (!GlobalCurrentConfig) return fallback;
    RWEString text;
    GlobalCurrentConfig->parameterValueAsString(name, text, nullptr);
    if (text.isNull()) return fallback;
    const int value = GlobalCurrentConfig->parameterValueAsInt(name);
    return value > 0 ? value : fallback;
}

std::string firstPart(const RWEString& text, int traceLevel, const char* mark) {
    std::string s = text.str();
    if (traceLevel < 2 && s.size() > 500) s = s.substr(0, 500) + mark;
    return s;
}

}  // namespace

QueryExecutor::QueryExecutor(QueryResultStreamer& s, QueryControllerManager& manager,
                             CvQueryTemplateList& list)
    : controllerManager(manager), templates(list), streamer(s) {}

QueryExecutor::~QueryExecutor() = default;

void QueryExecutor::returnData(CacheData& result, int packageMarkers) {
    streamer.returnData(result, packageMarkers);
}

void QueryExecutor::returnData(RWTValOrderedVector<CacheData>& results, int packageMarkers) {
    streamer.returnData(results, packageMarkers);
}

void QueryExecutor::sendError(DataServerContext& context, CvException& error) {
    streamer.sendError(context, error);
}

CvXMLElement* QueryExecutor::queryFromResults(CvXMLElement& query, CacheData& results) {
    static const char* const where = "QueryExecutor::queryFromResults()";
    const int lv = level(executorTrace());
    RWEString text;
    results.writeToString(text);
    RWEString error;
    std::unique_ptr<CvXMLElement> answer(CvXMLio::elementFromString(text, &error));
    if (!answer) {
        if (lv >= 1) hubcore::trace(where, "result parse failed");
        if (lv >= 2) hubcore::trace("QueryExecutor::queryFromResults() string: ", text.str());
        throw CvException("Cannot parse query results for RerunQuery request: " + error);
    }
    RWOrdered objects;
    answer->getNamedElements(objects, "DATASET.DATA.OBJECT");
    if (objects.isEmpty()) {
        if (lv >= 1) hubcore::trace(where, "no OBJECT data to extract");
        throw CvException("No OBJECT entries found to construct query");
    }
    RWEString extracted;
    for (size_t i = 0; i < objects.entries(); ++i) {
        auto* object = static_cast<CvXMLElement*>(objects[i]);
        for (int c = 0; c < object->getChildCount(); ++c) {
            auto* data = dynamic_cast<CvXMLCharacterData*>(object->getChildNode(c));
            if (data) extracted += data->getData();
        }
    }
    RWEString separator;
    if (CvXMLElement* dataset = answer->getNamedElement("DATASET"))
        separator = dataset->getAttribute("Separator");
    else if (answer->getNodeName() == "DATASET")
        separator = answer->getAttribute("Separator");
    answer.reset();
    if (!separator.isNull()) {
        std::string s = extracted.str();
        std::replace(s.begin(), s.end(), '\x7f', separator.str()[0]);
        extracted = RWEString(s.c_str());
    }
    std::unique_ptr<CvXMLElement> next(CvXMLio::elementFromString(extracted, &error));
    if (!next) {
        if (lv >= 1) hubcore::trace(where, "extraction parse failed.");
        if (lv >= 2) hubcore::trace("QueryExecutor::queryFromResults() string", extracted.str());
        throw CvException("Cannot parse data extracted from RerunQuery results: " + error);
    }
    if (query.getAttribute("ForwardSetValues").toLower() == "yes") {
        for (int c = 0; c < query.getChildCount(); ++c) {
            auto* child = dynamic_cast<CvXMLElement*>(query.getChildNode(c));
            if (child && child->getNodeName() == "SET_VALUE")
                next->appendChild(new CvXMLElement(*child));
        }
    }
    if (lv >= 1)
        hubcore::trace(where,
                       firstPart(CvXMLio::writeToString(next.get()), lv, " ...truncated..."));
    return next.release();
}

RWTValOrderedVector<CacheData> QuerySequenceExecutor::execute(DataServerContext& context) {
    static const char* const where = "QuerySequenceExecutor::execute(...)";
    RWTValOrderedVector<CacheData> results;
    for (size_t t = 0; t < templates.entries(); ++t) {
        auto query = std::make_unique<CvXMLElement>(templates[t]->getQueryContent());
        CacheData result;
        bool done = false;
        for (int depth = 0; depth < 10 && !done; ++depth) {
            try {
                QueryController* controller = controllerManager.controllerForQuery(*query, context);
                result = controller->doDefinedQuery(*query, context, 1);
                if (!result.isValid()) {
                    if (level(sequenceTrace()) >= 1) hubcore::trace(where, "invalid data");
                    throw CvException("query execution failed (reason unknown)");
                }
                // Exact comparison: "YES" does not rerun.
                if (query->getAttribute("RerunQuery") != "yes") {
                    results.append(result);
                    done = true;
                    break;
                }
                if (context.format() == DataContent::FFE)
                    throw CvException("RerunQueries only available for XML requests");
                std::unique_ptr<CvXMLElement> next(queryFromResults(*query, result));
                result = CacheData();
                query = std::move(next);
            } catch (CvException& e) {
                if (depth >= 1) e.context("query recursion depth " + std::to_string(depth));
                throw;
            }
        }
        if (!done) throw CvException("Maximum RerunQuery recursion depth reached");
    }
    returnData(results, context.format() == DataContent::FFE ? 1 : 0);
    return results;
}

namespace {

// The worker threads of every query list of the server at this moment.
std::atomic<int> listWorkers{0};

// Takes up to `wanted` of the server-wide worker places, `limit` in all; how many.
int takeWorkers(int wanted, int limit) {
    int used = listWorkers.load();
    int taken = 0;
    do {
        taken = std::max(0, std::min(wanted, limit - used));
    } while (taken > 0 && !listWorkers.compare_exchange_weak(used, used + taken));
    return taken;
}

}  // namespace

int QueryParallelExecutor::threadLimit() {
    return positiveParameter("DataServer.QueryListThreads", 30);
}

int QueryParallelExecutor::itemLimit() {
    return positiveParameter("DataServer.QueryListLimit", 1000);
}

RWTValOrderedVector<CacheData> QueryParallelExecutor::execute(DataServerContext& context) {
    static const char* const where = "QueryParallelExecutor::execute(..)";
    const bool traced = level(parallelTrace()) >= 1;
    const size_t count = templates.entries();
    const size_t limit = static_cast<size_t>(itemLimit());
    if (count > limit)
        throw CvException("Query list too long: " + std::to_string(count) + " items, at most " +
                          std::to_string(limit));
    // The controllers, each once in first-seen order; nothing runs when one is missing.
    std::vector<std::unique_ptr<CvXMLElement>> queries;
    std::vector<QueryController*> controllers;
    std::vector<QueryController*> distinct;
    try {
        for (size_t t = 0; t < count; ++t) {
            queries.push_back(std::make_unique<CvXMLElement>(templates[t]->getQueryContent()));
            QueryController* c = controllerManager.controllerForQuery(*queries.back(), context);
            controllers.push_back(c);
            if (std::find(distinct.begin(), distinct.end(), c) == distinct.end())
                distinct.push_back(c);
        }
    } catch (CvException& e) {
        e.context("executing query list");
        throw;
    }
    if (traced) hubcore::trace(where, "valid");
    std::vector<std::unique_ptr<QueueLockGuard<QueueLock>>> guards;
    for (QueryController* c : distinct)
        if (QueueLockGuard<QueueLock>* g = c->queryLockGuard(context, nullptr, 0, 0))
            guards.emplace_back(g);
    if (traced) hubcore::trace(where, "starting queries, locks acquired");

    // A bounded set of worker threads takes the items in list order.
    struct Outcome {
        CacheData result;
        std::exception_ptr error;
    };
    std::vector<Outcome> outcomes(count);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                outcomes[i].result = controllers[i]->doDefinedQuery(*queries[i], context, 0);
            } catch (...) {
                outcomes[i].error = std::current_exception();
            }
        }
    };
    {
        // The limit holds for all the lists of the server together; a list that finds no
        // place free runs its items itself, one after the other.
        const int workers = takeWorkers(static_cast<int>(std::min(count, static_cast<size_t>(threadLimit()))),
                                        threadLimit());
        struct Give {
            int n;
            ~Give() { listWorkers.fetch_sub(n); }
        } give{workers};
        if (workers == 0) work();
        std::vector<RWThread> threads;
        threads.reserve(static_cast<size_t>(workers));
        for (int w = 0; w < workers; ++w) {
            threads.push_back(RWThreadFunction::make(work));
            threads.back().start();
        }
        // Waits in 1-second slices; a cancellation of the calling thread (its client has
        // gone, or the server stops) cancels the items, which are still waited for.
        bool cancelled = false;
        for (RWThread& th : threads) {
            while (!th.join(1000)) {
                if (cancelled) continue;
                try {
                    rwServiceCancellation();
                } catch (RWCancellation&) {
                    cancelled = true;
                    for (RWThread& other : threads) other.requestCancellation(0);
                }
            }
        }
    }
    guards.clear();
    // A cancellation still pending ends the list here: nothing is delivered.
    rwServiceCancellation();
    if (traced) hubcore::trace(where, "queries complete, locks released");

    // The markers follow the request's form, as for a single request.
    const int packageMarkers = context.format() == DataContent::FFE ? 1 : 0;
    RWTValOrderedVector<CacheData> results;
    for (size_t i = 0; i < count; ++i) {
        try {
            if (outcomes[i].error) std::rethrow_exception(outcomes[i].error);
            if (!outcomes[i].result.isValid())
                throw CvException("query execution failed (reason unknown).");
            returnData(outcomes[i].result, packageMarkers);
            results.append(outcomes[i].result);
        } catch (CvException& e) {
            sendError(context, e);
        } catch (RWxmsg& e) {
            CvException wrapped(e);
            sendError(context, wrapped);
        } catch (...) {
            CvException unknown("Unknown exception");
            sendError(context, unknown);
        }
    }
    return results;
}
