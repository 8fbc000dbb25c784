#include "reportdefs/reportfielddef.h"

#include "dictmodel/instancetable.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdefs.h"
#include "reportsupport/criteria.h"

RWEString ReportFieldDef::_defaultHeaderInternalSeparator(" ");

ReportFieldDef::ReportFieldDef(int ordinal, const RWEString& id, const RWEString& name,
                               const RWEString& fieldId, const RWEString& expression,
                               const RWEString& entityId, const RWEString& heading,
                               const RWEString& heading1, const RWEString& commentName,
                               const RWEString& comment, const ColumnSortDirection& sortOrder,
                               bool isShown)
    : _ordinal(ordinal),
      _id(id),
      _name(name),
      _fieldId(fieldId),
      _expression(expression),
      _entityId(entityId),
      _heading(heading),
      _heading1(heading1),
      _headerInternalSeparator(_defaultHeaderInternalSeparator),
      _commentName(commentName),
      _comment(comment),
      _sortOrder(sortOrder),
      _isShown(isShown) {}

ReportFieldDef::ReportFieldDef(const ReportFieldDef& other)
    : RWCollectable(other),
      PerformColumnHeading(other),
      _ordinal(other._ordinal),
      _id(other._id),
      _name(other._name),
      _fieldId(other._fieldId),
      _expression(other._expression),
      _entityId(other._entityId),
      _heading(other._heading),
      _heading1(other._heading1),
      _headerInternalSeparator(other._headerInternalSeparator),
      _commentName(other._commentName),
      _comment(other._comment),
      _sortOrder(other._sortOrder),
      _isShown(other._isShown),
      _emitsAggregator(other._emitsAggregator),
      _aggregator(other._aggregator),
      _timeSeries(other._timeSeries) {
    if (other._criteria) _criteria.reset(static_cast<CriteriaSet*>(other._criteria->clone()));
}

ReportFieldDef& ReportFieldDef::operator=(const ReportFieldDef& other) {
    if (this == &other) return *this;
    // The clone comes first, so that a failure leaves this field as it was.
    std::unique_ptr<CriteriaSet> criteria;
    if (other._criteria) criteria.reset(static_cast<CriteriaSet*>(other._criteria->clone()));
    _ordinal = other._ordinal;
    _id = other._id;
    _name = other._name;
    _fieldId = other._fieldId;
    _expression = other._expression;
    _entityId = other._entityId;
    _heading = other._heading;
    _heading1 = other._heading1;
    _headerInternalSeparator = other._headerInternalSeparator;
    _commentName = other._commentName;
    _comment = other._comment;
    _sortOrder = other._sortOrder;
    _isShown = other._isShown;
    _emitsAggregator = other._emitsAggregator;
    _aggregator = other._aggregator;
    _timeSeries = other._timeSeries;
    _criteria = std::move(criteria);
    return *this;
}

ReportFieldDef::~ReportFieldDef() = default;

int ReportFieldDef::compareTo(const RWCollectable* other) const {
    auto* field = dynamic_cast<const ReportFieldDef*>(other);
    if (!field) return -1;
    // A three-way answer: a difference of two ordinals may not fit an int.
    return _ordinal < field->_ordinal ? -1 : _ordinal > field->_ordinal ? 1 : 0;
}

RWEString ReportFieldDef::columnHeading(int line) {
    switch (line) {
        case 0: return _heading + _headerInternalSeparator + _heading1;
        case 1: return _heading;
        case 2: return _heading1;
        default: return RWEString();
    }
}

int ReportFieldDef::addCriteria(const RWEString& text, int number) {
    if (!_criteria) _criteria = std::make_unique<CriteriaSet>(_ordinal);
    CriteriaTokenParser parser(_criteria.get());
    parser.parse(text, number);
    return _criteria->depth();
}

int ReportFieldDef::test(PerformColumnDef& column, const RWEString& value, int number) const {
    if (!_criteria) return 1;
    return _criteria->test(column, value, number) ? 1 : 0;
}

void ReportFieldDef::lookupAttributes(EntityContextResolver& resolver, int force) {
    if (!force && (_emitsAggregator == PRAggU || _aggregator == PRAggU)) return;
    PREntityContext* context = resolver.entityContext(_entityId);
    if (!context) return;
    PRAttribute* attribute = context->attributeFromName(_expression);
    if (!attribute) return;
    _emitsAggregator = attribute->emitsAggregation();
    _aggregator = attribute->aggregation();
    _timeSeries = static_cast<unsigned char>(attribute->isTimeSeries());
}

void ReportFieldDef::setAttributes(const ReportFieldDef& other) {
    _emitsAggregator = other._emitsAggregator;
    _aggregator = other._aggregator;
    _timeSeries = other._timeSeries;
}

CvXMLElement* ReportFieldDef::asXML() const {
    auto* field = new CvXMLElement(nullptr, "Field");
    field->setAttribute("id", _id, 0);
    field->setAttribute("name", _name, 0);
    field->setAttribute("fieldId", _fieldId, 0);
    field->setAttribute("entityId", _entityId, 0);
    field->setAttribute("heading", _heading, 0);
    field->setAttribute("heading1", _heading1, 0);
    field->setAttribute("commentName", _commentName, 0);
    field->setAttribute("comment", _comment, 0);
    return field;
}

RWEString ReportFieldDef::asCDATA(const RWEString& separator) const {
    // A one-character separator inside a value would shift the columns after it.
    const char escaped = separator.length() == 1 ? separator[0] : '\0';
    auto value = [&](const RWEString& text) { return escaped ? rowValue(text, escaped) : text; };
    // Column 5 carries the expression (equal to the name for rows from the database), so
    // that a written and re-read field keeps it.
    return value(_id) + separator + decimalText(_ordinal) + separator + value(_name) + separator +
           value(_fieldId) + separator + value(_expression) + separator + value(_entityId) + separator +
           _sortOrder.toString() + separator + (_isShown ? "1" : "0") + separator + value(_heading) +
           separator + value(_heading1) + separator + value(_commentName) + separator + value(_comment);
}

ReportFieldDef* ReportFieldDef::fromTokenizer(CvTokenizer& values) {
    const RWEString id = values.next();
    const int ordinal = fieldInt(values.next());
    const RWEString name = values.next();
    const RWEString fieldId = values.next();
    const RWEString expression = values.next();
    const RWEString entityId = values.next();
    const ColumnSortDirection sortOrder(ColumnSortDirection::fromString(values.next()));
    const bool isShown = fieldInt(values.next()) != 0;
    const RWEString heading = values.next();
    const RWEString heading1 = values.next();
    const RWEString commentName = values.next();
    const RWEString comment = values.next();
    return new ReportFieldDef(ordinal, id, name, fieldId, expression, entityId, heading, heading1,
                              commentName, comment, sortOrder, isShown);
}

// ---- ReportFieldList ----

ReportFieldList::ReportFieldList() = default;

ReportFieldList::~ReportFieldList() { _fields.clearAndDestroy(); }

ReportFieldDef* ReportFieldList::insert(ReportFieldDef* field) {
    if (!field) throw CvException("Invalid ReportFieldDef. (NULL).");
    _fields.insert(field);
    return field;
}

ReportFieldDef* ReportFieldList::fieldDef(int index) const {
    return static_cast<ReportFieldDef*>(_fields.at(static_cast<size_t>(index)));
}

ReportFieldDef* ReportFieldList::fieldFromId(const RWEString& id) const {
    for (int i = 0; i < entries(); ++i)
        if (fieldDef(i)->id() == id) return fieldDef(i);
    return nullptr;
}

ReportFieldDef* ReportFieldList::find(const RWEString& name, const RWEString& entityId) const {
    for (int i = 0; i < entries(); ++i) {
        ReportFieldDef* f = fieldDef(i);
        if (f->name() == name && f->entityId() == entityId) return f;
    }
    return nullptr;
}

void ReportFieldList::populateFieldIdList(RWOrdered& ids) const {
    for (int i = 0; i < entries(); ++i) {
        const int id = fieldInt(fieldDef(i)->fieldId());
        if (id > 0) ids.insert(new RWCollectableInt(id));
    }
}

void ReportFieldList::lookupAttributes(EntityContextResolver& resolver) {
    for (int i = 0; i < entries(); ++i) fieldDef(i)->lookupAttributes(resolver, 1);
}

CvXMLElement* ReportFieldList::asXML() const {
    if (entries() == 0) return nullptr;
    auto* list = new CvXMLElement(nullptr, "Template");
    for (int i = 0; i < entries(); ++i) list->appendChild(fieldDef(i)->asXML());
    return list;
}

void ReportFieldList::xmlSchema(CvXMLElement* parent) const {
    CvXMLElement* cls = parent->appendElement("CLASS");
    cls->setAttribute("Name", "Template", 0);
    static const char* const members[][2] = {
        {"Id", "STRING"},        {"ordinal", "INT"},   {"fieldName", "STRING"}, {"expression", "STRING"},
        {"entityId", "STRING"},  {"sortOrder", "STRING"}, {"isShown", "INT"},   {"header", "STRING"},
        {"header2", "STRING"},   {"commentname", "STRING"}, {"comment", "STRING"}};
    for (const auto& m : members) addToSchema(cls, m[0], m[1]);
}

void ReportFieldList::xmlCData(CvXMLElement* parent) const {
    for (int i = 0; i < entries(); ++i) {
        const ReportFieldDef* f = fieldDef(i);
        CvXMLElement* object = parent->appendElement("OBJECT");
        object->setAttribute("Class", "Template", 0);
        object->setAttribute("Id", f->id(), 0);
        object->appendCharacterData(f->asCDATA("|"));
    }
}

void ReportFieldList::xmlVellInfo(CvXMLElement* parent) const {
    if (entries() == 0) return;
    CvXMLElement* list = parent->appendElement("Template");
    for (int i = 0; i < entries(); ++i) {
        const ReportFieldDef* f = fieldDef(i);
        CvXMLElement* field = list->appendElement("Field");
        field->setAttribute("ordinal", decimalText(f->ordinal()), 0);
        field->appendElement("Name")->appendText(f->name());
        if (!f->comment().isNull()) {
            field->appendElement("CommentName")->appendText(f->commentName());
            field->appendElement("Comment")->appendText(f->comment());
        }
    }
}
