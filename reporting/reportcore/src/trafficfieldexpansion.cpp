#include "reportcore/trafficfieldexpansion.h"

#include <cctype>

#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "kit/ignorecase.h"
#include "kitext/exception.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"

namespace {

RWEString decimal(int n) { return RWEString(std::to_string(n).c_str()); }

bool isDDDebug(const RWEString& name) {
    return rwEqualIgnoreCase(name.view(), "dd_debug");
}

}  // namespace

CvTrafficFieldExpansion::CvTrafficFieldExpansion(PRContextManagerHandle handle, RWEString contextId)
    : _handle(handle), _contextId(contextId), _fields(64) {}

CvTrafficFieldExpansion::~CvTrafficFieldExpansion() { _fields.clearAndDestroy(); }

int CvTrafficFieldExpansion::expandFields(ReportDef* def) {
    if (!def) return 0;
    for (int i = 0; i < def->entries(); ++i)
        if (isDDDebug(def->fieldDef(i)->name())) return 1;
    return 0;
}

ReportFieldDef* CvTrafficFieldExpansion::fieldDef(int i) const {
    return static_cast<ReportFieldDef*>(_fields.at(static_cast<size_t>(i)));
}

int CvTrafficFieldExpansion::exists(RWEString fieldName, RWEString entityId) const {
    for (int i = 0; i < fieldDefEntries(); ++i) {
        const ReportFieldDef* f = fieldDef(i);
        if (f->name() == fieldName && f->entityId() == entityId) return 1;
    }
    return 0;
}

void CvTrafficFieldExpansion::addFieldDef(RWEString fieldName, RWEString entityName) {
    PRContextManager* dictionary = _handle.getBody();
    const RWEString entityId = dictionary ? dictionary->getEntityId(entityName) : RWEString();
    if (entityId.isNull())
        throw CvException("CvTrafficFieldExpansion::addFieldDef(): no entity named " + entityName +
                          " (attribute " + fieldName + ")");
    if (exists(fieldName, entityId)) return;
    PREntityContext* context = dictionary->findEntityContext(_contextId, entityId);
    if (!context || !context->entity())
        throw CvException("CvTrafficFieldExpansion::addFieldDef(): the entity " + entityName + " (" + entityId +
                          ") has no context in context " + _contextId);
    const int n = fieldDefEntries();
    _fields.insert(new ReportFieldDef(n, "foo" + decimal(n), fieldName, fieldName, fieldName, entityId, fieldName,
                                      RWEString(), context->entity()->name(), RWEString(), 0, true));
}

void CvTrafficFieldExpansion::augmentReportDef(ReportDef* def) {
    if (!def || fieldDefEntries() == 0) return;
    PRContextManager* dictionary = _handle.getBody();
    for (int i = 0; i < fieldDefEntries(); ++i) {
        const ReportFieldDef* recorded = fieldDef(i);
        PREntityContext* context =
            dictionary ? dictionary->findEntityContext(_contextId, recorded->entityId()) : nullptr;
        if (!context || !context->entity())
            throw CvException("CvTrafficFieldExpansion::augmentReportDef(): the entity " + recorded->entityId() +
                              " of field " + recorded->name() + " has no context in context " + _contextId);
        const int m = def->entries();
        def->addReportFieldDef(new ReportFieldDef(m, "foo" + decimal(m), recorded->name(), recorded->name(),
                                                  recorded->expression(), recorded->entityId(),
                                                  context->entity()->name(), recorded->heading(),
                                                  recorded->comment(), RWEString(), 0, true));
    }
}
