// SYSTEM queries: the shell commands of a stored query, run one after the other under
// /usr/bin/ksh, their standard output appended to the result as raw text.
//
// Only commands of the server's own configuration run (stored queries: the QUERIES entry
// and query files). A client names a stored query by its Id and may set parameters with
// SET_VALUE; a request that brings command text of its own is refused with "SYSTEM
// commands must be defined in the server's configuration" and nothing runs. Parameter
// values enter a command line as single-quoted shell words, so each stays one argument;
// a value holding a backtick is refused.
#pragma once

#include <memory>
#include <mutex>

#include "hubcore/dataquery.h"
#include "hubcore/querycontroller.h"
#include "statusinfo/informersources.h"

class QueryControllerManager;
class SystemQueryInformer;

class SystemQuery : public DataQuery {
  public:
    static const char* const QueryType;  // "SYSTEM"

    SystemQuery();
    SystemQuery(const SystemQuery& other);

    // The base's settings, then the time-out: "<type>.QueryTimeout" of the query's set; a
    // value below 1 (a request's 0 or negative one) takes the configured value instead.
    void setValues() override;
    // The QUERY text, then each COMMAND (an empty one skipped with its STDIN); a failing
    // command throws, so the later ones do not run. Nonzero when all due commands ran.
    int run(DataServerContext& context) override;
    DataQuery* copy() const override;
    int parametersUsed(RWOrdered& names) override;
    // Refuses a value with a backtick.
    void checkVariableSetting(RWEString& name, RWEString& value) override;

    // Runs one command and appends its standard output; nonzero on success.
    int execute(DataServerContext& context, RWEString command, RWEString stdinText);
    int forkCommand(RWEString command, RWEString stdinText, RWEString& out, RWEString& err);
    int timeout() const { return _timeout; }

  private:
    int _timeout = 300;
};

class SystemQueryController : public QueryController, public QueryControllerSource {
  public:
    SystemQueryController();
    ~SystemQueryController() override;

    // Adds the SYSTEM rule under the syntax's QUERIES entry.
    void contributeSyntax(FormFileEntry& syntax) override;
    bool isUpdateController() override { return true; }
    // The controller's SystemQueryInformer, made once (also with callers on several
    // threads) and kept for the controller's life.
    ConfigInformer* getInformer() override;
    // "SYSTEM.QueryTimeout" (default "180"), then the base's settings.
    void initializeConfig() override;
    DataQuery* newQuery() override;
    // A request is resolved against the stored query its Id names; one that holds
    // command text of its own (other than the very text of that stored query) is refused.
    DataQuery* makeQuery(CvXMLElement& request) override;
    using QueryController::makeQuery;

    RWEString getName() const override { return _type; }

    // The refusal of a request's own command text.
    static const char* const ClientCommandRefused;

  private:
    std::once_flag _informerOnce;
    std::unique_ptr<SystemQueryInformer> _informer;
};

// Adds the SYSTEM controller to the manager (the host adds it first); the controller.
SystemQueryController* addSystemController(QueryControllerManager& manager);
