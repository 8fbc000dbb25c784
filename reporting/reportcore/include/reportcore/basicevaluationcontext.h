// BasicEvaluationContext: the expression state of one processing step of the report engine
// (a hierarchy pass, an N-highest collation, a busy-hour walk). The state carries the
// report's function access ("ReportFunctionAccessState", owned by the state) and the context
// itself ("ReportEvaluationContext"); each run works out the NUMHOURS of the object that the
// report functions read through numHours().
//
// MorphEntityContextResolver: the entity-context resolver of call-failure reports, which sends
// every field to the entity that holds the call-failure counters of the report's kind.
#pragma once

#include <memory>

#include "dictmodel/instancetable.h"
#include "formula/expstateinitializer.h"
#include "formula/value.h"
#include "kitext/rwestring.h"
#include "reportfn/reportfunctions.h"

class CvExpression;
class CvExpState;
class CvGateway;
class Filterable;
class ReportFunctionAccess;

class BasicEvaluationContext : public CvExpStateInitializer, public CvExpReportEvaluationContext {
  public:
    // "NUMHOURS" over the package and "mean(<package>, NUMHOURS)" over "ElementAndTime"; a
    // text that does not compile is reported by the first run.
    BasicEvaluationContext(ReportFunctionAccess& functionAccess, CvGateway* gateway,
                           const RWEString& packageName);
    BasicEvaluationContext(const BasicEvaluationContext&) = delete;
    BasicEvaluationContext& operator=(const BasicEvaluationContext&) = delete;
    ~BasicEvaluationContext() override;

    // The state argument is not used. CvException for a bad hours expression or an object
    // of a collection other than the package and "ElementAndTime" (exact names).
    void initialiseRun(CvExpState* state, Filterable* object) override;
    void terminateRun(CvExpState* state, Filterable* object) override;
    CvExpState* theState() override { return _expState.get(); }
    CvExpState* state() { return _expState.get(); }
    // The hours of the current object; a null value when there are none.
    CvValue numHours() override;

    const RWEString& packageName() const { return _packageName; }

  private:
    ReportFunctionAccess& _functionAccess;
    std::unique_ptr<CvExpState> _expState;
    CvValue _numHoursValue;
    RWEString _packageName;
    std::unique_ptr<CvExpression> _numHoursExpression;
    std::unique_ptr<CvExpression> _meanNumHoursExpression;
    // The collection last seen and what it chose: names are compared once per collection.
    const void* _lastCollection = nullptr;
    CvExpression* _lastExpression = nullptr;
};

class MorphEntityContextResolver : public EntityContextResolver {
  public:
    MorphEntityContextResolver(const PRContextManagerHandle& dictionary, const RWEString& contextId,
                               int cpFailType, int dnEmpty);
    ~MorphEntityContextResolver() override;

    PREntityContext* entityContext(const RWEString& name) override;
    // The entity holding the counters of the count type, as the dictionary spells it (empty
    // when the dictionary lacks it); other count types keep `name`.
    RWEString morphFieldEntity(const RWEString& name) const override;
    int dnEmpty() const { return _dnEmpty; }
    int cpFailType() const { return _cpFailType; }

  private:
    PRContextManagerHandle _dictionary;
    int _dnEmpty;
    int _cpFailType;
};
