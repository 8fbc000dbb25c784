#include "dicttrans/emitsaggrvisitor.h"

#include "dicttrans/udctranslator.h"
#include "formula/attrnode.h"
#include "formula/filterable.h"
#include "formula/traversal.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment emitsTrace("CV_EMITS_AGGR_TRACE");
const char* const kLabel = "EmitsAggrVisitor::visiting()";
const RWEString unknownAggregator("U");
}  // namespace

EmitsAggrVisitor::EmitsAggrVisitor(UdcTranslator& translator)
    : _emitsAggr(unknownAggregator), _translator(translator) {}

EmitsAggrVisitor::~EmitsAggrVisitor() = default;

int EmitsAggrVisitor::descendPdcExpression(const CvExpNode* node) {
    visiting(node);
    return 1;
}

void EmitsAggrVisitor::visiting(const CvExpNode* node) {
    if (!node) return;
    if (emitsTrace) CvTraceStatic::output(kLabel, node->asString().data());
    if (node->isA() != CvExpClassId::FilterableAttrNode || _emitsAggr != unknownAggregator) return;
    const auto* attr = static_cast<const CvExpFilterableAttrNode*>(node);
    const TraversalSpec* spec = attr->spec();
    if (!attr->calculation() || !spec || !spec->endCollection()) return;
    const RWEString entity = spec->endCollection()->collectionName();
    const RWEString field = spec->attrName();
    const RWEString letter = _translator.emitsAggregator(entity, field);
    if (letter != unknownAggregator) _emitsAggr = letter;
    if (emitsTrace)
        CvTraceStatic::output(
            kLabel, (RWEString("Emits Aggr for ") + entity + "." + field + " = " + letter).data());
}
