// The informers of the query controllers and of the trace switches. A query informer's
// package identifier is its controller's name, so its values are that controller's
// parameters; every member is a string. The trace informer is the only informer whose
// values a request may change (when its context allows it).
#pragma once

#include "kitext/rwestring.h"
#include "statusinfo/configinformer.h"
#include "statusinfo/informersources.h"

// QueryName, QueryNoCache, QueryForceRerun, QueryLockInCache, QueryExecOnStartup,
// QueryDataSeparator, QuerySubstParams; one row "0".
class QueryInformer : public ConfigInformer {
  public:
    // The seven common members.
    void buildModelSchema() override;
    int generateData(InformerContext& context, DataSetClass& cls) override;
    // The member's value (names compared exactly); empty for a name that matches nothing.
    virtual RWEString getQueryData(const RWEString& member) const;
    const RWEString& getQueryName() const { return getPackageIdentifier(); }

  protected:
    // Adds the seven common members; a subclass adds its own after them.
    explicit QueryInformer(const QueryControllerSource& controller);

    const QueryControllerSource& _controller;
};

// Adds ExecutionTimeout (the controller's QueryTimeout).
class SystemQueryInformer : public QueryInformer {
  public:
    explicit SystemQueryInformer(const QueryControllerSource& controller);
    void buildModelSchema() override;
    RWEString getQueryData(const RWEString& member) const override;
};

// Adds DbInstance and DbUser.
class DbQueryInformer : public QueryInformer {
  public:
    explicit DbQueryInformer(const DbControllerSource& controller);
    void buildModelSchema() override;
    RWEString getQueryData(const RWEString& member) const override;

  private:
    const DbControllerSource& _db;
};

// Adds GatewayDef.
class GatewayQueryInformer : public QueryInformer {
  public:
    explicit GatewayQueryInformer(const GatewayControllerSource& controller);
    void buildModelSchema() override;
    RWEString getQueryData(const RWEString& member) const override;

  private:
    const GatewayControllerSource& _gateway;
};

// The members are the parameters of the "Trace" list (named by the package identifier)
// at construction, typed by their type names; the list is not read again. Before its row
// it applies the request's DATAMEMBER Values in document order, with notification, so the
// trace switches bound to them follow; without the context's permission a Value fails
// the request with "Not authorized to change trace settings" and nothing changes.
class TraceInformer : public ConfigInformer {
  public:
    explicit TraceInformer(const RWEString& name);
    void buildModelSchema() override;
    int generateData(InformerContext& context, DataSetClass& cls) override;
    // Applies the Values of the request; 0.
    int updateData(InformerContext& context);
    // Sets "<package identifier>.<member>"; 1, or 0 when there is no such parameter.
    int setDataMemberValue(const RWEString& member, const RWEString& value);
    // Its value text; empty when there is no such parameter.
    RWEString getTraceData(const RWEString& member) const;
};
