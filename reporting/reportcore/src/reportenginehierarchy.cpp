// The report engine's hierarchy operations: the hierarchy query of a request answered by a
// hierarchy agent, and the expression texts the agent's factory asks for, evaluated at a
// hierarchy level or aggregated up to it.
#include <cctype>
#include <memory>

#include "dictmodel/contexts.h"
#include "formula/aggregatefunctions.h"
#include "formula/expression.h"
#include "formula/functionnode.h"
#include "kitext/exception.h"
#include "reportcore/basicevaluationcontext.h"
#include "reportcore/reportengine.h"
#include "reportcore/reporthierarchyagent.h"
#include "reportdefs/reportfielddef.h"

namespace {

const char* const traceName = "hierarchyExpression()";

// The transient field the expression builders are given for a hierarchy value.
ReportFieldDef hierarchyField(const RWEString& expressionText, PREntityContext* context) {
    const RWEString entityId = context && context->entity() ? context->entity()->id() : RWEString();
    return ReportFieldDef(0, "0", "<hierarchyField>", RWEString(), expressionText, entityId, RWEString(), RWEString(),
                          RWEString(), RWEString(), ColumnSortDirection(), true);
}

// A bare identifier that names an aggregate of the function table: the name is spliced
// into an expression text, so nothing else may pass.
bool isAggregateName(const RWEString& name) {
    if (name.isNull()) return false;
    for (size_t i = 0; i < name.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name.data()[i]);
        if (!(std::isalpha(c) || c == '_' || (i > 0 && std::isdigit(c)))) return false;
    }
    const CvExpFunctionTable table;  // built once per process
    const CvExpFunctionTableEntry* entry = CvExpFunctionTable::findFunction(name.data());
    const CvExpFunctionNode* node = entry ? entry->prototype() : nullptr;
    return dynamic_cast<const CvExpFiltListFunctionNode*>(node) != nullptr ||
           dynamic_cast<const CvExpCountFunctionNode*>(node) != nullptr;
}

RWEString textOf(const CvExpression* expression) { return expression ? expression->asString(0) : RWEString(); }

}  // namespace

PREntityContext* ReportEngine::hierarchyContext(const RWEString& level) {
    if (level == "ElementAndTime") return _elementAndTimeContext;
    if (level == "TimeAndElement") return _timeAndElementContext;
    if (level == "All") return _allContext;
    const RWEString id = getEntityId(level);
    return id.isNull() ? nullptr : entityContext(id);
}

void ReportEngine::processHierarchy(CvXMLElement* result, CvXMLElement* request) {
    const char* const f = "ReportEngine::processHierarchy()";
    trace(f, "-> starting");
    if (!_entityContext) throw CvException("ReportEngine::processHierarchy(): no report entity context");
    CvGateway* gateway = tsGateway();
    BasicEvaluationContext context(*this, gateway, _entityContext->collectionName());
    ReportHierarchyAgent agent(*gateway, this, &context);
    agent.process(result, request);
    trace(f, "<- finished");
}

RWEString ReportEngine::hierarchyExpression(RWEString level, RWEString expressionText) {
    PREntityContext* context = hierarchyContext(level);
    RWEString result;
    if (context) {
        ReportFieldDef field = hierarchyField(expressionText, context);
        const std::unique_ptr<CvExpression> e(entityExpression(field, expressionText, context, 0));
        result = textOf(e.get());
    }
    trace(traceName, result);
    return result;
}

RWEString ReportEngine::hierarchyExpression(RWEString level, RWEString entity, RWEString expressionText,
                                            RWEString function) {
    const RWEString entityId = getEntityId(entity);
    PREntityContext* fieldContext = entityId.isNull() ? nullptr : entityContext(entityId);
    PREntityContext* target = hierarchyContext(level);
    RWEString result;
    if (fieldContext && target && _entityContext) {
        ReportFieldDef field = hierarchyField(expressionText, fieldContext);
        const RWEString own = fieldExpression(field, 2, 1);
        if (target == _entityContext) {
            const std::unique_ptr<CvExpression> e(entityExpression(field, own, _entityContext, 0));
            result = textOf(e.get());
        } else if (isAggregateName(function)) {
            const std::unique_ptr<CvExpression> e(entityExpression(field, own, _entityContext, 0));
            const RWEString aggregate = function + "(" + _entityContext->collectionName() + ", " + textOf(e.get()) + ")";
            const std::unique_ptr<CvExpression> t(timeExpression(field, aggregate, target));
            result = textOf(t.get());
        }
    }
    trace(traceName, result);
    return result;
}
