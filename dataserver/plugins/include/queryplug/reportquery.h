// The report query servers' family: a controller and a query that hand the request to a
// generator environment made fresh for each run from the generator's plug-in, and append
// the generator's XML answer. A member names its differences in a Traits class:
//
//   type, syntax, generator, the trace names and texts, lockless (no access lock),
//   traceFailures (generator exceptions and resource failures traced always, and a
//   generator that cannot be loaded or made answers 0).
#pragma once

#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubcore/dataquery.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "plugload/sharedenv.h"
#include "plugload/somanager.h"
#include "queryplug/providerresource.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

namespace queryplug {

template <class Traits>
class ReportQuery : public DataQuery {
  public:
    explicit ReportQuery(CvServiceProvider* provider)
        : DataQuery(Traits::type), _resource(provider, Traits::destructorName,
                                             Traits::traceFailures ? Traits::constructorName : nullptr) {
        if (Traits::queryOn()) CvTraceStatic::output(Traits::constructorName, "");
        noCache(1);
    }

    void setValues() override {
        noCache(1);
        DataQuery::setValues();
        if (!noCache()) {
            if (Traits::queryOn()) CvTraceStatic::output(Traits::setValuesName, Traits::noCacheText);
            noCache(1);
        }
    }

    int run(DataServerContext& context) override {
        const char* const where = Traits::runName;
        if (Traits::queryOn()) CvTraceStatic::output(where, "started");
        SOCreator* creator = creatorOf(Traits::generator);
        if (!creator) {
            if (!Traits::traceFailures) return finished();
            if (Traits::queryOn()) CvTraceStatic::output(where, Traits::noLoadText);
            return 0;
        }
        std::unique_ptr<SharedEnv> env(static_cast<SharedEnv*>(creator->create()));
        if (!env) {
            if (!Traits::traceFailures) return finished();
            if (Traits::queryOn()) CvTraceStatic::output(where, Traits::noCreateText);
            return 0;
        }
        if (Traits::queryOn()) CvTraceStatic::output(where, Traits::executingText);
        try {
            std::unique_ptr<CvXMLElement> answer(env->runQuery(request(), &context));
            if (answer) data().append(CvXMLio::writeToString(answer.get()));
        } catch (...) {
            if (Traits::traceFailures) traceTermination(std::current_exception());
            throw;
        }
        return finished();
    }

    DataQuery* copy() const override { return new ReportQuery(*this); }

  protected:
    ReportQuery(const ReportQuery& other)
        : DataQuery(other), _resource(other._resource.provider(), Traits::destructorName,
                                      Traits::traceFailures ? Traits::constructorName : nullptr) {}

  private:
    int finished() {
        if (Traits::queryOn()) CvTraceStatic::output(Traits::runName, Traits::finishedText);
        return 1;
    }
    // "Exception terminated <generator>: " and the failure's report, written always.
    static void traceTermination(std::exception_ptr failure) {
        RWEString line = RWEString("Exception terminated ") + Traits::generator;
        try {
            std::rethrow_exception(failure);
        } catch (const CvException& e) {
            line += ": " + e.asString();
        } catch (const RWxmsg& e) {
            line += RWEString(": ") + e.why();
        } catch (...) {
            line += ".";
        }
        CvTraceStatic::output(Traits::runName, line.data());
    }

    ProviderResource _resource;
};

template <class Traits, class Query>
class ReportQueryController : public QueryController {
  public:
    ReportQueryController() : QueryController(Traits::type) {}

    void contributeSyntax(FormFileEntry& syntax) override {
        auto entry = std::make_unique<FormFileEntry>();
        entry->readFromString(Traits::syntax);
        syntax.newentry(entry.release(), -1);
    }
    QueueLockGuard<QueueLock>* queryLockGuard(DataServerContext& context, DataQuery* query, int write,
                                              int mode) override {
        if (Traits::lockless) return nullptr;
        return QueryController::queryLockGuard(context, query, write, mode);
    }
    QueueLockGuard<QueueLock>* queryLockGuard(DataServerContext& context,
                                              const RWTPtrOrderedVector<DataQuery>& queries, int write,
                                              int mode) override {
        if (Traits::lockless) return nullptr;
        return QueryController::queryLockGuard(context, queries, write, mode);
    }
    bool needServiceProvider() const override { return true; }
    void setServiceProvider(CvServiceProvider* provider) override { _provider = provider; }
    void initializeConfig() override {
        if (Traits::controllerOn()) CvTraceStatic::output(Traits::initializeConfigName, "");
        if (GlobalCurrentConfig) {
            ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryTimeout").data(), "180");
            ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryNoCache").data(), "YES");
        }
        QueryController::initializeConfig();
    }
    DataQuery* newQuery() override { return new Query(_provider); }

  private:
    CvServiceProvider* _provider = nullptr;
};

}  // namespace queryplug
