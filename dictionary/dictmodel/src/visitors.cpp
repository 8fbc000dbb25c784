#include "dictmodel/visitors.h"

#include <memory>

#include "dictmodel/contexts.h"
#include "formula/attrnode.h"
#include "formula/traversal.h"
#include "tracelog/trace.h"

namespace {

constexpr unsigned kFilterableAttrNode = 526;
constexpr unsigned kTrendingKindA = 676;
constexpr unsigned kTrendingKindB = 677;

unsigned classOf(const CvExpNode* node) { return static_cast<unsigned>(node->isA()) & 0xffffu; }

}  // namespace

PREntityVisitor::PREntityVisitor() : _attributes(64), _entities(64) {}

PREntityVisitor::~PREntityVisitor() = default;

PRAttribute* PREntityVisitor::attribute(int i) const {
    return static_cast<PRAttribute*>(_attributes.at(static_cast<size_t>(i)));
}

PREntityContext* PREntityVisitor::entity(int i) const {
    return static_cast<PREntityContext*>(_entities.at(static_cast<size_t>(i)));
}

void PREntityVisitor::visiting(const CvExpNode* node) {
    if (classOf(node) != kFilterableAttrNode) return;
    const TraversalSpec* spec = static_cast<const CvExpFilterableAttrNode*>(node)->spec();
    if (!spec) return;
    auto* end = dynamic_cast<PREntityContext*>(const_cast<TraversalSpec*>(spec)->endCollection());
    if (spec->specifiesAttr() && end && spec->attrIndex() >= 0 && spec->attrIndex() < end->nAttributes()) {
        PRAttribute* attr = end->attribute(spec->attrIndex());
        if (attr->name() != "LocalKey" && !_attributes.find(attr)) _attributes.insert(attr);
    }
    auto* start = dynamic_cast<PREntityContext*>(const_cast<TraversalSpec*>(spec)->startCollection());
    if (!start) return;
    // The walk itself never changes the path; it runs on a copy all the same.
    std::unique_ptr<TraversalSpec> path(spec->clone());
    RWESortedVector passed;
    start->followSpec(*path, 0, &passed, 1);
    for (RWCollectable* c : passed.items()) {
        auto* e = dynamic_cast<PREntityContext*>(c);
        if (!e || e->entity()->entityType() == PREntity::Table) continue;
        if (e->isTimeSeries() && (!_highestEntity || e->generation() < _highestEntity->generation()))
            _highestEntity = e;
        if (!_entities.find(e)) _entities.insert(e);
    }
}

PRTrendingUDCVisitor::PRTrendingUDCVisitor() = default;

PRTrendingUDCVisitor::~PRTrendingUDCVisitor() = default;

void PRTrendingUDCVisitor::visiting(CvExpNode* node) {
    static const CvEnvironment development("CV_DEVELOPMENT");
    const bool tracing = development.intValue() != 0;
    if (tracing) CvTraceStatic::output("PRTrendingUDCVisitor::visiting", node->basicAsString().data());
    const unsigned kind = classOf(node);
    auto* trending = dynamic_cast<CvExpTrendingFunctionNode*>(node);
    if ((kind != kTrendingKindA && kind != kTrendingKindB) || !trending) return;
    if (tracing) CvTraceStatic::output("PRTrendingUDCVisitor::visiting", "found trending UDC");
    fingerprint = trending->getFunctionFingerprint();
    found = 1;
}
