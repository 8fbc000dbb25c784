// NUMHOURS of the object about to be evaluated, and the state entries of a report run.
#include "reportcore/reportevaluationcontext.h"

#include <utility>

#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "kitext/exception.h"

ReportEvaluationContext::ReportEvaluationContext(FilterableCollection* collection,
                                                 RWEString packageName,
                                                 CvExpression* packageHours,
                                                 CvExpression* allHours,
                                                 CvExpression* timeAndElementHours,
                                                 CvExpression* elementAndTimeHours,
                                                 unsigned capacity)
    : PerformEvaluationContext(collection, capacity),
      _packageName(std::move(packageName)),
      _packageHours(packageHours),
      _allHours(allHours),
      _timeAndElementHours(timeAndElementHours),
      _elementAndTimeHours(elementAndTimeHours) {}

ReportEvaluationContext::~ReportEvaluationContext() = default;

void ReportEvaluationContext::init(CvExpState* state, ReportFunctionAccess& access) {
    CvExpState* own = theState();
    if (state) own->copy(state);
    // A name already present keeps its entry; add deletes the new one then.
    own->add(RWEString(ReportFunctionAccessState::entryName), new ReportFunctionAccessState(access),
             1);
    own->add(RWEString(CvExpReportEvaluationContext::entryName),
             static_cast<CvExpReportEvaluationContext*>(this), 0);
}

void ReportEvaluationContext::setHours(double hours) {
    // One body serves every run while no value handed out still holds it.
    if (!_body.isEmpty() && _body.body()->references() == 1)
        _body.doubleVal(hours);
    else
        _body = CvValue(new CvExpDoubleAttr(hours));
    _hours = _body;
}

void ReportEvaluationContext::initialiseRun(CvExpState*, Filterable* object) {
    _hours = CvValue();
    _pending = nullptr;
    _pendingExpression = nullptr;
    FilterableCollection* collection = object->collection();
    if (collection != _lastCollection || !_lastCollection) {
        const RWEString name = collection ? collection->collectionName() : RWEString();
        _lastIsPackage = collection && name == _packageName;
        if (_lastIsPackage)
            _lastExpression = _packageHours;
        else if (name == "All")
            _lastExpression = _allHours;
        else if (name == "TimeAndElement")
            _lastExpression = _timeAndElementHours;
        else if (name == "ElementAndTime")
            _lastExpression = _elementAndTimeHours;
        else
            _lastExpression = nullptr;
        _lastCollection = collection;
    }
    if (_lastExpression && !_lastIsPackage) {
        // The hours of a summary object are an aggregate over its objects, and most
        // expressions never ask for them: worked out at the first NUMHOURS of the run (the
        // object is not changed by the run's evaluation, and a null value is 0 here).
        _pending = const_cast<CvFilterableBody*>(object->body());
        _pendingExpression = _lastExpression;
        return;
    }
    if (_lastExpression) {
        CvValue value = _lastExpression->evaluate(object);
        if (!value.isNull()) {
            setHours(value.getDouble());
            return;
        }
    }
    if (_lastIsPackage) {
        RWEString text("Error evaluating NUMHOURS for package ");
        text += _packageName;
        throw CvException(text.data());
    }
    setHours(0.0);
}

void ReportEvaluationContext::terminateRun(CvExpState*, Filterable*) {
    // The run's hours as they are: its object may go now.
    numHours();
}

CvValue ReportEvaluationContext::numHours() {
    if (_pendingExpression) {
        CvExpression* expression = _pendingExpression;
        _pendingExpression = nullptr;
        Filterable object(_pending);
        _pending = nullptr;
        const CvValue value = expression->evaluate(&object);
        setHours(value.isNull() ? 0.0 : value.getDouble());
    }
    return _hours;
}
