// ADMIN queries: process variables set by an administrator's connection, the server's
// informers asked for one data set describing the server, its cache, its event server, its
// trace switches and each controller, and the connection tied to an event output. Never
// cached.
#pragma once

#include <vector>

#include "hubcore/dataquery.h"
#include "hubcore/querycontroller.h"
#include "kitext/rwestring.h"
#include "sysutil/doublevalue.h"

class ConfigInformer;
class DataSetCreator;
class DataServer;

class AdminQuery : public DataQuery {
  public:
    static const char* const QueryType;  // "ADMIN"

    explicit AdminQuery(DataServer& server);
    // The copy's informer list starts empty.
    AdminQuery(const AdminQuery& other);
    DataQuery* copy() const override { return new AdminQuery(*this); }

    void setValues() override;
    int run(DataServerContext& context) override;
    const char* incomingSyntax() override;

    // The SETVAR children: 1 when a variable was set. Only a connection logged in as an
    // administrator may set them ("SETVAR needs an administrator").
    int environmentQuery(CvXMLElement& query, DataServerContext& context);
    virtual int execute(CvXMLElement& request, DataSetCreator& creator);
    virtual ConfigInformer* handlerForRequest(const CvXMLElement& request);
    virtual int askAllHandlers(CvXMLElement& request, DataSetCreator& creator);
    int setEventConnection(CvXMLElement& element, DataServerContext& context);
    DataContent::Content getContentType(const DataServerContext& context);
    // The server's informers, then each controller's; absent ones are left out.
    void initInformers();
    const std::vector<ConfigInformer*>& informers() const { return _informers; }

  private:
    DataServer& _server;
    std::vector<ConfigInformer*> _informers;
    // Whether the running request may change settings through an informer (set by run).
    bool _mayChangeSettings = false;
};

class AdminQueryController : public QueryController {
  public:
    AdminQueryController();
    void initializeConfig() override;
    DataQuery* newQuery() override;
};
