// ReportEvaluationContext: the evaluation context of one collation task of a report table.
// Its expression state carries the report's function access ("ReportFunctionAccessState")
// and the context itself ("ReportEvaluationContext"); at the start of every run it works
// out the NUMHOURS value of the object from one of four expressions chosen by the object's
// collection name (the report package, "All", "TimeAndElement", "ElementAndTime"), which
// the "NUMHOURS" function reads through numHours(); for the last three (aggregates over the
// object's objects) at the run's first numHours().
#pragma once

#include "formula/value.h"
#include "kitext/rwestring.h"
#include "perftable/placeholder.h"
#include "reportfn/reportfunctions.h"

class CvExpression;
class ReportFunctionAccess;

class ReportEvaluationContext : public PerformEvaluationContext,
                                public CvExpReportEvaluationContext {
  public:
    // The four expressions are not owned (the table definition keeps them).
    ReportEvaluationContext(FilterableCollection* collection, RWEString packageName,
                            CvExpression* packageHours, CvExpression* allHours,
                            CvExpression* timeAndElementHours,
                            CvExpression* elementAndTimeHours, unsigned capacity);
    ~ReportEvaluationContext() override;

    // Copies `state` (when given) into the context's own state, then adds the function
    // access entry (an existing one stays) and the context entry (not owned).
    void init(CvExpState* state, ReportFunctionAccess& access);

    // NUMHOURS of the object; CvException "Error evaluating NUMHOURS for package P" when an
    // object of the package has none.
    void initialiseRun(CvExpState* state, Filterable* object) override;
    void terminateRun(CvExpState* state, Filterable* object) override;
    CvExpState* theState() override { return PerformEvaluationContext::theState(); }
    // The current run's value; null before the first run and after a failed one.
    CvValue numHours() override;

  private:
    void setHours(double hours);

    RWEString _packageName;
    CvValue _hours;  // empty (null) until a run sets it
    CvValue _body;   // the double body the value reuses while nobody else holds it
    CvExpression* _packageHours;
    CvExpression* _allHours;
    CvExpression* _timeAndElementHours;
    CvExpression* _elementAndTimeHours;
    // The collection last seen and what it chose: names are compared once per collection.
    FilterableCollection* _lastCollection = nullptr;
    CvExpression* _lastExpression = nullptr;
    bool _lastIsPackage = false;
    // The object of the run (not held: the run's caller holds it) and its hours expression
    // while its hours are not yet asked for.
    CvFilterableBody* _pending = nullptr;
    CvExpression* _pendingExpression = nullptr;
};
