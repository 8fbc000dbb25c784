// NUMHOURS of the object about to be evaluated, the state entries of one engine step, and
// the call-failure entity mapping.
#include "reportcore/basicevaluationcontext.h"

#include "dictmodel/entity.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "gwmodel/gateway.h"
#include "kitext/exception.h"

namespace {

const char* const kElementAndTime = "ElementAndTime";

std::unique_ptr<CvExpression> compile(const RWEString& text, CvGateway* gateway, const char* package) {
    FilterableCollection* collection = gateway ? gateway->findCollection(package) : nullptr;
    return std::make_unique<CvExpression>(text.data(), nullptr, collection);
}

void checkCompiled(const CvExpression& e) {
    // The parser keeps a tree for names that do not resolve; such a text is invalid as well.
    if (e.root() != nullptr && e.isValid()) return;
    RWEString text("BasicEvaluationContext::invalid expression: ");
    text += e.asString(0);
    text += " :reason: ";
    text += e.errorString();
    throw CvException(text.data());
}

}  // namespace

BasicEvaluationContext::BasicEvaluationContext(ReportFunctionAccess& functionAccess, CvGateway* gateway,
                                               const RWEString& packageName)
    : _functionAccess(functionAccess),
      _expState(std::make_unique<CvExpState>()),
      _packageName(packageName),
      _numHoursExpression(compile(RWEString("NUMHOURS"), gateway, packageName.data())),
      _meanNumHoursExpression(
          compile(RWEString("mean(") + packageName + ", NUMHOURS)", gateway, kElementAndTime)) {
    _expState->add(RWEString(ReportFunctionAccessState::entryName),
                   new ReportFunctionAccessState(_functionAccess), 1);
    _expState->add(RWEString(CvExpReportEvaluationContext::entryName),
                   static_cast<CvExpReportEvaluationContext*>(this), 0);
}

BasicEvaluationContext::~BasicEvaluationContext() = default;

void BasicEvaluationContext::initialiseRun(CvExpState*, Filterable* object) {
    checkCompiled(*_numHoursExpression);
    checkCompiled(*_meanNumHoursExpression);
    _numHoursValue = CvValue();
    FilterableCollection* collection = object ? object->collection() : nullptr;
    if (collection != _lastCollection || collection == nullptr) {
        const RWEString name = collection ? collection->collectionName() : RWEString();
        if (name == _packageName)
            _lastExpression = _numHoursExpression.get();
        else if (name == kElementAndTime)
            _lastExpression = _meanNumHoursExpression.get();
        else
            throw CvException(
                (RWEString("BasicEvaluationContext not supported for this entity: ") + name).data());
        _lastCollection = collection;
    }
    const CvValue value = _lastExpression->evaluate(object, _expState.get());
    if (!value.isNull()) _numHoursValue = CvValue(new CvExpDoubleAttr(value.getDouble()));
}

void BasicEvaluationContext::terminateRun(CvExpState*, Filterable*) {}

CvValue BasicEvaluationContext::numHours() { return _numHoursValue; }

// MorphEntityContextResolver

MorphEntityContextResolver::MorphEntityContextResolver(const PRContextManagerHandle& dictionary,
                                                       const RWEString& contextId, int cpFailType,
                                                       int dnEmpty)
    : EntityContextResolver(dictionary, contextId),
      _dictionary(dictionary),
      _dnEmpty(dnEmpty),
      _cpFailType(cpFailType) {}

MorphEntityContextResolver::~MorphEntityContextResolver() = default;

PREntityContext* MorphEntityContextResolver::entityContext(const RWEString& name) {
    return morphEntityContext(name);
}

RWEString MorphEntityContextResolver::morphFieldEntity(const RWEString& name) const {
    const char* target = nullptr;
    switch (_cpFailType) {
        case 1: target = _dnEmpty ? "Cell" : "CPF"; break;
        case 2: target = "VoiceLAF"; break;
        case 3: case 4: case 5: case 6: case 7: target = "CPF"; break;
        case 20: case 21: target = "PCMD"; break;
        default: return name;
    }
    PRContextManager* m = _dictionary.getBody();
    PREntity* entity = m ? m->findEntityByName(RWEString(target)) : nullptr;
    return entity ? entity->name() : RWEString();
}
