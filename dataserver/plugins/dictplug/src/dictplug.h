// The dictionary query plug-in (dictplug.so.1): the controller of the query type DD, its
// queries, and the in-process query server that dictionary environments use to ask the
// client's own data server.
#pragma once

#include <memory>

#include "hubcore/dataquery.h"
#include "hubcore/querycontroller.h"
#include "plugload/pluginentry.h"
#include "qiface/xmlqueryinterface.h"
#include "queryplug/providerresource.h"

class CvServiceProvider;
class DataServerContext;

// Runs a request on the client's data server without a socket. Making one switches the
// client's connection to XML for the rest of the connection.
class DSXMLQueryServer : public XMLQueryInterface {
  public:
    explicit DSXMLQueryServer(DataServerContext& context);
    // The answer tree (caller owns) or null when the result has status 0.
    CvXMLElement* executeQuery(CvXMLElement& request) override;

  private:
    DataServerContext& _context;
};

class DDQueryController : public QueryController {
  public:
    DDQueryController();

    void contributeSyntax(FormFileEntry& syntax) override;
    void init(bool registerEvents) override;
    QueueLockGuard<QueueLock>* queryLockGuard(DataServerContext&, DataQuery*, int, int) override {
        return nullptr;
    }
    QueueLockGuard<QueueLock>* queryLockGuard(DataServerContext&, const RWTPtrOrderedVector<DataQuery>&, int,
                                              int) override {
        return nullptr;
    }
    bool isUpdateController() override { return true; }
    bool needServiceProvider() const override { return true; }
    void setServiceProvider(CvServiceProvider* provider) override { _provider = provider; }
    void initializeConfig() override;
    using QueryController::makeQueries;
    RWTPtrOrderedVector<DataQuery> makeQueries(const RWTPtrOrderedVector<CvEvent>& events,
                                               const RWBitVec& selection) override;
    DataQuery* newQuery() override;
    void registerEvents() override;

  private:
    CvServiceProvider* _provider = nullptr;
};

class DDQuery : public DataQuery {
  public:
    explicit DDQuery(CvServiceProvider* provider);
    void setValues() override;
    int run(DataServerContext& context) override;
    DataQuery* copy() const override;

  private:
    DDQuery(const DDQuery& other);
    void doStartup();
    void doDDQuery();

    // Shared by every copy, released with the last of them.
    std::shared_ptr<DSXMLQueryServer> _server;
    queryplug::ProviderResource _resource;
};

class DDUpdateQuery : public DataQuery {
  public:
    DDUpdateQuery(const RWEString& eventId, CvServiceProvider* provider);
    bool operator==(const DataQuery& other) const override;
    int run(DataServerContext& context) override;
    // The refresh of the event's kind: 1 after it ran, 0 for an event of another name.
    int update();
    const RWEString& eventId() const { return _eventId; }

  private:
    std::shared_ptr<DSXMLQueryServer> _server;
    RWEString _eventId;
    queryplug::ProviderResource _resource;
};

class DDQueryCreator : public PluginCreator<DDQueryController, QueryController> {};
