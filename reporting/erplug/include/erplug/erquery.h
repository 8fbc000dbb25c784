// The query type ERM of the enterprise report plug-in: the controller that a data server
// gets from the plug-in "erplug", the client's ERM query (never cached, no data) and the
// update query that every "__ERM_UPDATE__" event makes, whose run drives one update cycle
// of the enterprise report manager. The first update creates and starts the manager.
#pragma once

#include <mutex>

#include "hubcore/dataquery.h"
#include "hubcore/querycontroller.h"
#include "kitext/rwestring.h"
#include "plugload/pluginentry.h"

class ERManager;

class ERQueryController : public QueryController {
  public:
    ERQueryController();
    // Shuts the manager down; a manager whose steps still run is not destroyed.
    ~ERQueryController() override;
    ERQueryController(const ERQueryController&) = delete;
    ERQueryController& operator=(const ERQueryController&) = delete;

    void contributeSyntax(FormFileEntry& syntax) override;
    // The base's init(false), then ERM.PoolSize (> 0), ERM.CleanupOffsetDays and
    // ERM.RetryDelayMins (>= 0); registers the events when the flag is set.
    void init(bool registerAll) override;
    bool isUpdateController() override { return true; }
    void initializeConfig() override;
    using QueryController::makeQueries;
    // One ER_UPDATE query per selected event, in event order.
    RWTPtrOrderedVector<DataQuery> makeQueries(const RWTPtrOrderedVector<CvEvent>& events,
                                               const RWBitVec& selection) override;
    DataQuery* newQuery() override;
    void registerEvents() override;

    // One update: the first creates and starts the manager, later ones run a cycle. A
    // CvException is traced and not passed on.
    virtual void updateERM();
    virtual void startupERM();

    int poolSize() const { return poolSize_; }
    int cleanupOffset() const { return cleanupOffset_; }
    int retryDelay() const { return retryDelay_; }
    // The manager, null until the first update.
    ERManager* manager() const;

    // The leading decimal integer of the text, 0 when it does not start with one.
    static int leadingInteger(const RWEString& text);

  private:
    int poolSize_ = 4;
    int cleanupOffset_ = 0;
    int retryDelay_ = 0;
    ERManager* manager_ = nullptr;
    // The manager is made once, under this lock, even when two updates run at once.
    mutable std::mutex managerMutex_;
};

class ERQuery : public DataQuery {
  public:
    static const char* const QueryType;  // "ERM"

    explicit ERQuery(const RWEString& type);
    ERQuery(const ERQuery& other);
    ~ERQuery() override;
    // No-cache stays on whatever the configuration says.
    void setValues() override;
    // No data; 1.
    int run(DataServerContext& context) override;
    // A plain ERQuery with this query's state.
    DataQuery* copy() const override;
};

class ERUpdateQuery : public ERQuery {
  public:
    ERUpdateQuery(ERQueryController& controller, const RWEString& eventId);
    ~ERUpdateQuery() override;
    // Same type and same event id, exactly.
    bool operator==(const DataQuery& other) const override;
    // XML data format, the controller's updateERM; no data, 0.
    int run(DataServerContext& context) override;
    const RWEString& eventId() const { return eventId_; }

  private:
    RWEString eventId_;
    ERQueryController& controller_;
};

class ERQueryCreator : public PluginCreator<ERQueryController, QueryController> {};
