// CvTrafficFieldExpansion: a report with a field named "dd_debug" (any case) gains a field
// for every gateway attribute its expressions reach. The engine records each attribute it
// registers (addFieldDef) and appends the recorded fields to the definition at the end of its
// field pass (augmentReportDef).
//
// A recorded field keeps the attribute name as its expression, the entity id as its entity
// id and the entity's name as its comment name; an added field has the attribute, the entity
// id and the entity's name (its heading) in the same places.
#pragma once

#include "dictmodel/contextmanager.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class ReportDef;
class ReportFieldDef;

class CvTrafficFieldExpansion {
  public:
    CvTrafficFieldExpansion(PRContextManagerHandle handle, RWEString contextId);
    CvTrafficFieldExpansion(const CvTrafficFieldExpansion&) = delete;
    CvTrafficFieldExpansion& operator=(const CvTrafficFieldExpansion&) = delete;
    virtual ~CvTrafficFieldExpansion();

    // 1 when a field of the definition is named "dd_debug" in any letter case.
    static int expandFields(ReportDef* def);
    // Records the attribute of the entity (by name) unless recorded already; CvException
    // when the dictionary has no such entity or the context has none of it.
    void addFieldDef(RWEString fieldName, RWEString entityName);
    int fieldDefEntries() const { return static_cast<int>(_fields.entries()); }
    ReportFieldDef* fieldDef(int i) const;
    // 1 when a recorded field has exactly that name and entity id.
    int exists(RWEString fieldName, RWEString entityId) const;
    // One new field per recorded one, numbered "foo" + n on from the definition's count.
    void augmentReportDef(ReportDef* def);

  private:
    PRContextManagerHandle _handle;
    RWEString _contextId;
    RWESortedVector _fields;  // owned
};
