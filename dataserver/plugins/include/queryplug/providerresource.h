// One resource held on a service provider for the life of a query: taken when made, given
// back when destroyed. A failure to give it back is traced always under the owner's
// function name and swallowed, so the query's destruction goes on.
#pragma once

#include <exception>

#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "plugload/plugin.h"
#include "plugload/somanager.h"
#include "serviceregistry/client.h"
#include "tracelog/trace.h"

namespace queryplug {

// The report of an exception for a trace line: a CvException's full report, another
// kit message's text, or `unknown`.
inline RWEString exceptionReport(std::exception_ptr failure, const char* unknown) {
    try {
        std::rethrow_exception(failure);
    } catch (const CvException& e) {
        return e.asString();
    } catch (const RWxmsg& e) {
        return RWEString(e.why());
    } catch (...) {
        return RWEString(unknown);
    }
}

// The creator registered under `key`, loading its library on first use, or null when the
// library loads but holds no creator under the key. A library that cannot be opened
// raises the loader's CvException. (SOManager::creator raises for a missing creator too;
// the query servers treat that case as an empty answer.)
inline SOCreator* creatorOf(const RWEString& key) {
    SOManager& loader = SOManager::instance();
    return loader.loadLibByKey(key) ? loader.findCreator(key) : nullptr;
}

class ProviderResource {
  public:
    // `owner` names the destructor in trace lines. With traceFailure, a CvException
    // raised while taking the resource is traced always under `maker` and raised again.
    ProviderResource(CvServiceProvider* provider, const char* owner, const char* maker = nullptr)
        : _provider(provider), _owner(owner) {
        if (!_provider) return;
        try {
            _provider->addResource();
        } catch (CvException& e) {
            if (maker) CvTraceStatic::output(maker, e.asString().data());
            throw;
        }
    }
    ProviderResource(const ProviderResource&) = delete;
    ProviderResource& operator=(const ProviderResource&) = delete;
    ~ProviderResource() {
        if (!_provider) return;
        try {
            _provider->freeResource();
        } catch (...) {
            CvTraceStatic::output(_owner, exceptionReport(std::current_exception(),
                                                          "Caught unknown exception during free resource")
                                              .data());
        }
    }

    CvServiceProvider* provider() const { return _provider; }

  private:
    CvServiceProvider* _provider;
    const char* _owner;
};

}  // namespace queryplug
