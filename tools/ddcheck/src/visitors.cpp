// The validator's expression visitors.
#include "ddcheck/visitors.h"

#include "ddcheck/htmlgenerator.h"
#include "ddcheck/model.h"
#include "ddcheck/validateenv.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "formula/attrnode.h"
#include "formula/filterable.h"
#include "formula/traversal.h"
#include "htmlpage.h"

namespace ddcheck {

bool fieldReference(CvExpNode* node, CvExpVisitor& visitor, int pdcOnly, int needAttr,
                    RWEString& entity, RWEString& field) {
    if (!node || node->isA() != CvExpClassId::FilterableAttrNode) return false;
    auto* ref = static_cast<CvExpFilterableAttrNode*>(node);
    auto* spec = const_cast<TraversalSpec*>(ref->spec());
    if (!spec) return false;
    // The filters of the path's steps hold expressions of their own.
    spec->traverse(visitor);
    if (pdcOnly && !ref->calculation()) return false;
    if (needAttr && !spec->specifiesAttr()) return false;
    FilterableCollection* end = spec->endCollection();
    if (!end) return false;
    entity = end->collectionName();
    field = spec->attrName();
    return true;
}

}  // namespace ddcheck

void DependencyVisitor::visiting(CvExpNode* node) {
    RWEString entity, field;
    if (ddcheck::fieldReference(node, *this, _pdcOnly, 1, entity, field))
        _validator.outputField(entity, field);
}

int DependencyVisitor::descendPdcExpression(CvExpNode* node) {
    visiting(node);
    return 1;
}

void UsedByVisitor::visiting(CvExpNode* node) {
    if (_found) return;
    RWEString entity, field;
    if (!ddcheck::fieldReference(node, *this, _pdcOnly, 0, entity, field)) return;
    if (entity.compareTo(_entity) == 0 && field.compareTo(_field) == 0) _found = 1;
}

int UsedByVisitor::descendPdcExpression(CvExpNode* node) {
    visiting(node);
    return 1;
}

namespace {

// False for a field of a table entity (and for an entity without a context).
bool documented(PRContextManager* manager, const RWEString& contextId, const RWEString& entity) {
    PREntityContext* context = manager ? manager->findEntityContext(contextId, manager->getEntityId(entity)) : nullptr;
    return context && !(context->entity() && context->entity()->entityType() == PREntity::Table);
}

}  // namespace

void HtmlUsedByVisitor::visiting(CvExpNode* node) {
    RWEString entity, field;
    if (!ddcheck::fieldReference(node, *this, _pdcOnly, 1, entity, field)) return;
    if (!documented(_contextManager.getBody(), _contextId, entity)) return;
    _dictionary.insertKeyValue(new RWCollectableString(entity + field), _calcDef);
    _validator.findNonPdc(entity, field);
}

int HtmlUsedByVisitor::descendPdcExpression(CvExpNode* node) {
    visiting(node);
    return 1;
}

void HtmlDependencyVisitor::visiting(CvExpNode* node) {
    RWEString entity, field;
    if (!ddcheck::fieldReference(node, *this, _pdcOnly, 1, entity, field)) return;
    if (!documented(_contextManager, _contextId, entity)) return;
    RWEString table, column;
    ddcheck::attributeStorage(_contextManager, entity, field, table, column);
    const bool calculation = static_cast<CvExpFilterableAttrNode*>(node)->calculation() != nullptr;
    if (calculation || (!table.isNull() && !column.isNull())) _generator.outputField(entity, field);
}

int HtmlDependencyVisitor::descendPdcExpression(CvExpNode* node) {
    visiting(node);
    return 1;
}
