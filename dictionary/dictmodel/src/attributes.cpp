#include "dictmodel/attributes.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "dictmodel/contexts.h"
#include "dictmodel/functionsets.h"
#include "dictmodel/tablesets.h"
#include "domtree/xmlelement.h"
#include "formula/pdc.h"
#include "kit/collectable.h"
#include "recordtext.h"

PRAttribute::PRAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                         PRAggregationType aggregation, PRAggregationType timeAggregation,
                         PRAggregationType emitsAggregation, const RWEString& header, const RWEString& header2,
                         const RWEString& fieldId)
    : _type(type),
      _aggregation(aggregation),
      _timeAggregation(timeAggregation),
      _emitsAggregation(emitsAggregation),
      _entityContext(entityContext),
      _name(name),
      _header(header),
      _header2(header2),
      _fieldId(fieldId) {}

PRAttribute::PRAttribute(const RWEString& name, PREntityContext* entityContext)
    : PRAttribute(name, UNKNOWN, entityContext, PRAggN, PRAggN, PRAggN, "", "", "") {}

PRAttribute::~PRAttribute() = default;

RWEString PRAttribute::collectionName() const {
    return _entityContext && _entityContext->entity() ? _entityContext->entity()->name() : RWEString();
}

int PRAttribute::compareTo(const RWCollectable* other) const {
    const auto* that = dynamic_cast<const PRAttribute*>(other);
    if (!that) {
        std::cerr << "Assertion failed in PRAttribute: that != NULL" << std::endl;
        std::abort();
    }
    const int byName = _name.compareTo(that->_name, RWCString::ignoreCase);
    return byName != 0 ? byName : collectionName().compareTo(that->collectionName(), RWCString::ignoreCase);
}

unsigned PRAttribute::hash() const {
    return _name.hash(RWCString::ignoreCase) + collectionName().hash(RWCString::ignoreCase);
}

int PRAttribute::frequencyId(const RWEString&) const { return 0; }
RWEString PRAttribute::tableName(const RWEString&) const { return RWEString(); }
RWEString PRAttribute::sqlExpression(CvTimeAggregation) const { return RWEString(); }
void PRAttribute::fetchDataSourceForField(RWCollection&, const RWEString&) const {}
void PRAttribute::xmlData(RWOrdered&) const {}

RWEString PRAttribute::getTypeString() const {
    switch (_type) {
        case DATE: return "DATE";
        case TIME: return "TIME";
        case DOUBLE: return "DOUBLE";
        case INT: return "INT";
        case STRING: return "STRING";
        default: return RWEString();
    }
}

RWEString PRAttribute::timeAggregationString() const {
    switch (_timeAggregation) {
        case 'A': case 'a': return "avg";
        case 'C': case 'L': return "max";
        case 'M': return "min";
        case 'Q': case 'S': return "sum";
        case 'd': return "stddev";
        default: return RWEString();
    }
}

RWEString PRAttribute::getCommonCData(int isFunction) const {
    RWEString entityId = _entityContext ? _entityContext->entity()->id() : RWEString();
    if (entityId.length() > 3 && std::strncmp(entityId.data(), "nts", 3) == 0) entityId = RWEString(entityId.data() + 3);
    const RWEString contextId = _entityContext && _entityContext->context() ? _entityContext->context()->id() : "";
    return dictrecord::join({fieldId(), contextId, entityId, getTypeString(), _name, aggregationString(_aggregation),
                             aggregationString(_timeAggregation), aggregationString(_emitsAggregation), _header,
                             _header2, tableId(), tableColumn(), dictrecord::decimal(isFunction),
                             dictrecord::decimal(getRepositoryType())});
}

PRAttributeWithTableset::PRAttributeWithTableset(const RWEString& name, AttributeType type,
                                                 PREntityContext* entityContext, PRAggregationType aggregation,
                                                 PRAggregationType timeAggregation,
                                                 PRAggregationType emitsAggregation, const RWEString& header,
                                                 const RWEString& header2, PRTableSet* tableSet,
                                                 const RWEString& fieldId)
    : PRAttribute(name, type, entityContext, aggregation, timeAggregation, emitsAggregation, header, header2, fieldId),
      _tableSet(tableSet) {
    ++_tableSet->useCount;
}

PRAttributeWithTableset::~PRAttributeWithTableset() {
    if (--_tableSet->useCount < 1) delete _tableSet;
}

int PRAttributeWithTableset::frequencyId(const RWEString& summaryId) const { return _tableSet->frequencyId(summaryId); }

const RWEString PRAttributeWithTableset::noTable("<notFound>");

RWEString PRAttributeWithTableset::tableName(const RWEString& summaryId) const {
    const RWEString name = _tableSet->tableName(summaryId);
    return name.isNull() ? noTable : name;
}

RWEString PRAttributeWithTableset::tableId() const { return *_tableSet; }

PRStoredAttribute::PRStoredAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                                     PRAggregationType aggregation, PRAggregationType timeAggregation,
                                     PRAggregationType emitsAggregation, const RWEString& header,
                                     const RWEString& header2, PRTableSet* tableSet, const RWEString& tableColumn,
                                     const RWEString& fieldId, CvRepository::Type repositoryType)
    : PRAttributeWithTableset(name, type, entityContext, aggregation, timeAggregation, emitsAggregation, header,
                              header2, tableSet, fieldId),
      _repositoryType(repositoryType),
      _tableColumn(tableColumn) {}

PRStoredAttribute::~PRStoredAttribute() = default;

bool PRStoredAttribute::isTimeSeries() const { return tableSet()->timeSeries() == 1; }

RWEString PRStoredAttribute::tableName(const RWEString& summaryId) const {
    const bool external = _repositoryType == CvRepository::EDSASCII || _repositoryType == CvRepository::EDSODBC;
    return PRAttributeWithTableset::tableName(external ? RWEString("0") : summaryId);
}

void PRStoredAttribute::fetchDataSourceForField(RWCollection& sources, const RWEString& summaryId) const {
    const int id = tableSet()->loaderSourceId(summaryId);
    if (id < 0) return;
    const RWCollectableInt probe(id);
    if (!sources.find(&probe)) sources.insert(new RWCollectableInt(id));
}

PRFuncAttribute::PRFuncAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                                 PRAggregationType aggregation, PRAggregationType timeAggregation,
                                 PRAggregationType emitsAggregation, const RWEString& header,
                                 const RWEString& header2, PRTableSet* tableSet, const RWEString& sqlText,
                                 int timeSeries, const RWEString& fieldId)
    : PRAttributeWithTableset(name, type, entityContext, aggregation, timeAggregation, emitsAggregation, header,
                              header2, tableSet, fieldId),
      _sqlText(sqlText),
      _timeSeries(timeSeries == 1) {}

PRFuncAttribute::~PRFuncAttribute() = default;

PRSqlAttribute::PRSqlAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                               PRAggregationType aggregation, PRAggregationType timeAggregation,
                               PRAggregationType emitsAggregation, const RWEString& header, const RWEString& header2,
                               PRFunctionSet* functionSet)
    : PRAttribute(name, type, entityContext, aggregation, timeAggregation, emitsAggregation, header, header2, ""),
      _functionSet(functionSet) {}

PRSqlAttribute::~PRSqlAttribute() = default;

RWEString PRSqlAttribute::sqlExpression(CvTimeAggregation aggregation) const {
    const RWEString sql = _functionSet ? _functionSet->function(aggregation) : RWEString();
    return sql.isNull() ? RWEString("NULL") : sql;
}

RWEString PRSqlAttribute::fieldId() const { return _functionSet ? RWEString(*_functionSet) : RWEString(); }

PRHiddenAttribute::PRHiddenAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext)
    : PRAttribute(name, type, entityContext, PRAggN, PRAggN, PRAggN, "", "", "") {}

PRHiddenAttribute::~PRHiddenAttribute() = default;

PRCalculationAttribute::PRCalculationAttribute(CvExpCalcDef* calculation, PRAggregationType aggregation,
                                               PRAggregationType timeAggregation, PRAggregationType emitsAggregation,
                                               PREntityContext* entityContext, const RWEString& header,
                                               const RWEString& header2, const RWEString& fieldId)
    : PRAttribute(calculation->name(), PRCalculationType, entityContext, aggregation, timeAggregation,
                  emitsAggregation, header, header2, fieldId),
      _calculation(calculation) {}

PRCalculationAttribute::~PRCalculationAttribute() = default;

RWEString PRCalculationAttribute::cData() const {
    return "|" + dictrecord::join({name(), aggregationString(aggregation()), aggregationString(timeAggregation()),
                                   aggregationString(emitsAggregation()), header(), header2(),
                                   _calculation->expressionText()});
}

void PRCalculationAttribute::xmlData(RWOrdered& out) const {
    auto* object = new CvXMLElement(nullptr, "OBJECT");
    object->setAttribute("Class", _calculation->system() ? "SystemCalc" : "UDC", 0);
    const RWEString entityId = entityContext() ? entityContext()->entity()->id() : RWEString();
    const RWEString contextId = entityContext() && entityContext()->context() ? entityContext()->context()->id() : "";
    object->appendCharacterData(dictrecord::join({fieldId(), entityId, contextId}) + cData());
    out.insert(object);
}
