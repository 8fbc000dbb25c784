// EXTERNAL queries: each configured "EXTERNAL.<name>" entry (its COMMAND the program's
// command line) is a query type whose controller keeps a pool of running instances of the
// program. A query takes a process of the pool when it runs (inside the controller's
// concurrency limit) and gives it back when the run ends; it sends its request element as
// one query-request message and adds the program's answer text unchanged: uncached
// ("T.QueryNoCache" YES), without CDATA ("T.CDATAWrap" NO; values the configuration sets
// stay) and without the RESPONSE wrapper and stamp of the other query types.
#pragma once

#include <memory>
#include <mutex>

#include "hubcore/dataquery.h"
#include "hubcore/externalprocess.h"
#include "hubcore/querycontroller.h"

class QueryControllerManager;

class ExternalQueryController : public QueryController {
  public:
    // Named after the entry; the command line is built from its COMMAND (empty without one:
    // every query of the type then fails).
    explicit ExternalQueryController(FormFileEntry& entry);
    ~ExternalQueryController() override;

    // "T.QueryNoCache" YES and "T.CDATAWrap" NO when absent, then the base's settings.
    void initializeConfig() override;
    DataQuery* newQuery() override;
    // Leaves the program's answer as it came.
    void postExecuteQuery(DataQuery*, DataServerContext&) override {}
    // The pool, made on first use.
    ExternalProcessManager* getExternalProcessManager();
    const ExternalProcessDef& definition() const { return _definition; }

  private:
    ExternalProcessDef _definition;
    std::once_flag _managerOnce;
    std::unique_ptr<ExternalProcessManager> _manager;
};

class ExternalQuery : public DataQuery {
  public:
    // A query of the type whose runs take a process of `pool` for `definition`.
    ExternalQuery(const RWEString& type, ExternalProcessManager& pool, const ExternalProcessDef& definition);
    ExternalQuery(const ExternalQuery& other);
    ~ExternalQuery() override;

    // The base's settings, then "T.QueryTimeout" (absent or below 1: 300 seconds).
    void setValues() override;
    // Writes the request element as XML text and executes it.
    int run(DataServerContext& context) override;
    // A copy takes its own process when it runs.
    DataQuery* copy() const override;

    // One exchange: the answer added as it came, 1; a failure raised as the exception its
    // error text describes ("External program gave no answer: " and the command when
    // there is none).
    int execute(DataServerContext& context, RWEString request);
    int communicate(const RWEString& request, RWEString& response, RWEString& error);
    int timeout() const { return _timeout; }
    // The process of the last run (for tests: its pid), or -1.
    int lastPid() const { return _lastPid; }

  private:
    ExternalProcessManager& _pool;
    const ExternalProcessDef& _definition;
    SmartPtr<ExternalProcess> _process;
    int _timeout = 300;
    int _lastPid = -1;
};

// One ExternalQueryController per entry of `serverEntry` whose name begins with
// "EXTERNAL.", added to the manager in entry order (the host adds them last); their number.
int addExternalControllers(QueryControllerManager& manager, FormFileEntry& serverEntry);
