// Queries of a gateway query controller.
//
// GatewayQueryBase: a query over some of the controller's packages; packagesUsed names
// them, and the controller locks them (for reading, or for writing for an update).
//
// GatewayQuery: one client request. It is normalised when read (CLASS Name regular
// expressions expanded over the package names in gateway order, ID and PARENT turned into
// data members, data member, sort and filter names moved into their texts, parameters
// split out), and runs as a scenario query: a plain request through a private reference,
// REGISTER_EVENTS, REFRESH, CLONE_QUERY and DEREGISTER_EVENTS through the controller's
// scenario query manager and the connection's ScenarioContextItem.
//
// ScenarioQueryFactory: the hierarchy extracter factory whose extracters are scenario
// queries.
#pragma once

#include "gwtools/extracterfactory.h"
#include "hubcore/dataquery.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "scenq/scenariomanager.h"

class CvGateway;
class GatewayQueryController;
class ScenarioContextItem;

class GatewayQueryBase : public DataQuery {
  public:
    using DataQuery::DataQuery;
    // Appends the names of the packages the query reads or changes, each once.
    virtual void packagesUsed(DataServerContext& context, std::vector<RWEString>& names) = 0;

    // Whether the caller of run already holds the query's package locks.
    bool locked() const { return _locked; }
    void locked(bool flag) { _locked = flag; }

  private:
    bool _locked = false;
};

class ScenarioQueryFactory : public HierarchyExtracterFactory {
  public:
    ScenarioQueryFactory(CvGateway& gateway, int useCharAsNull, int specialMembers,
                         int autoDatamembers, RWEString separator,
                         CvExpStateInitializer* initializer, CVConfiguration* configuration);
    SmartPtr<HierarchyExtracter> hierarchyExtracter(DataContent::Content content) override;

  private:
    int _specialMembers;
};

class GatewayQuery : public GatewayQueryBase {
  public:
    GatewayQuery(GatewayQueryController& controller, const RWEString& type);
    // All fields but the scenario reference, which starts empty.
    GatewayQuery(const GatewayQuery& other);

    void setValues() override;
    RWEString id(DataServerContext& context) override;
    RWEString id(DataServerContext& context) const;
    int sendUnchangedData() override { return isDeltaRequest(); }
    int run(DataServerContext& context) override;
    DataQuery* copy() const override { return new GatewayQuery(*this); }
    const char* incomingSyntax() override;
    RWTime validUntil() override { return _validTime; }
    void normalizeQuery() override;
    int parametersUsed(RWOrdered& names) override;
    int preserveLastRunEntry() override { return 1; }
    void packagesUsed(DataServerContext& context, std::vector<RWEString>& names) override;
    // The request's identity without the flags, the separator and the content.
    virtual RWEString idNoValidTime();

    int isDeltaRequest() const;
    int isRefreshQuery() const;
    int isDeregisterQuery() const;
    int isCloneQuery() const;
    int isRegistrationQuery();
    // The QueryId (NewQueryId) of the scenario element, parameters substituted; with
    // `required` a missing one throws "<element> request with no QueryId" (NewQueryId).
    RWEString clientQueryId(int required);
    RWEString cloneQueryId(int required);
    // REGISTER_EVENTS' EventId, else the connection's "EventOutputId"; refused with
    // "Client protocol error: no event output channel specified" when empty or when it
    // names an event that a listener of this process has registered.
    RWEString eventId(DataServerContext& context);
    ScenarioContextItem& scenarioContextItem(DataServerContext& context);
    ScenarioQueryManager& scenarioQueryManager();
    SmartPtr<ScenarioQueryRef> scenarioQueryRef(DataServerContext& context);
    SmartPtr<ScenarioQuery> scenarioQuery(DataServerContext& context);
    SmartPtr<ScenarioQuery> buildNewScenarioQuery();
    CvGateway& gateway();
    int objectLimit() const { return _objectLimit; }

  private:
    // The separator, flag and content suffix of the id.
    RWEString idSuffix();
    // The attribute of the first scenario element, parameters substituted (credential
    // names substitute as empty).
    RWEString scenarioAttribute(const char* attribute, const char* element, int required,
                                const char* missing);
    RWEString substituted(const RWEString& text);

    SmartPtr<ScenarioQueryRef> _scenarioRef;
    char _useCharAsNull = 0;
    char _specialMembers = 0;
    char _autoDatamembers = 1;
    int _objectLimit = -1;
    GatewayQueryController& _controller;
    RWTime _validTime{0UL};
};
