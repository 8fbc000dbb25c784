#include "dictmodel/entity.h"

#include "recordtext.h"

PREntity::PREntity(const RWEString& id, const RWEString& name, int scenario, const RWEString& defaultNameExpr,
                   const RWEString& fullNameAttr, const RWEString& reportNameExpr,
                   const RWEString& reportNameHeader, const RWEString& baseEntityId, int last)
    : RWCollectableString(id),
      _scenario(scenario),
      _last(last),
      _name(name),
      _defaultNameExpr(defaultNameExpr),
      _reportNameExpr(reportNameExpr),
      _reportNameHeader(reportNameHeader),
      _baseEntityId(baseEntityId),
      _fullNameAttr(fullNameAttr) {}

PREntity::PREntity(const RWEString& id) : RWCollectableString(id) {}

// The entity contexts belong to their contexts: the list only forgets them.
PREntity::~PREntity() { _entityContexts.clear(); }

int PREntity::isTimeSeries() const {
    return _name.length() >= 3 && _name[0] == 'n' && _name[1] == 't' && _name[2] == 's' ? 0 : 1;
}

RWEString PREntity::cData() const {
    return dictrecord::join(
        {id(), _name, dictrecord::decimal(_scenario), _reportNameExpr, _reportNameHeader, _baseEntityId});
}
