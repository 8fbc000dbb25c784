// The fields of a report definition: one column each (dictionary attribute, entity,
// two-line heading, position, sort order, comment and filter criteria), and the list that
// keeps a definition's fields in ordinal order and owns them.
#pragma once

#include <memory>

#include "dictmodel/aggregation.h"
#include "kit/collectable.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "perftable/columns.h"
#include "reportdefs/busyhourdeterminerdef.h"

class CriteriaSet;
class CvTokenizer;
class CvXMLElement;
class EntityContextResolver;
class PerformColumnDef;
class RWOrdered;

class ReportFieldDef : public RWCollectable, public PerformColumnHeading {
  public:
    // Joins the two heading lines of new fields: one blank.
    static RWEString _defaultHeaderInternalSeparator;

    ReportFieldDef(int ordinal, const RWEString& id, const RWEString& name, const RWEString& fieldId,
                   const RWEString& expression, const RWEString& entityId, const RWEString& heading,
                   const RWEString& heading1, const RWEString& commentName, const RWEString& comment,
                   const ColumnSortDirection& sortOrder, bool isShown);
    // Copies get a clone of the criteria of their own.
    ReportFieldDef(const ReportFieldDef& other);
    ReportFieldDef& operator=(const ReportFieldDef& other);
    ~ReportFieldDef() override;
    ReportFieldDef* clone() const { return new ReportFieldDef(*this); }

    // By ordinal (negative, 0 or positive); -1 against anything that is not a field.
    int compareTo(const RWCollectable* other) const override;
    // 0: heading, separator, heading1; 1: heading; 2: heading1; otherwise empty.
    RWEString columnHeading(int line) override;

    // Parses the criteria text into the field's set (made on first use) for the given
    // filter ordinal; answers the set's depth. Syntax errors pass out, the set stays.
    int addCriteria(const RWEString& text, int number);
    // 1 without criteria, else whether the criteria pass the value.
    int test(PerformColumnDef& column, const RWEString& value, int number) const;
    // The aggregation letters and time-series flag of the dictionary attribute; left as
    // they were when the entity context or the attribute is missing. With force 0 nothing
    // is done while a letter is still unknown.
    void lookupAttributes(EntityContextResolver& resolver, int force);

    void setOrdinal(int ordinal) { _ordinal = ordinal; }
    // The letters and flag of another field.
    void setAttributes(const ReportFieldDef& other);
    void setHeaderInternalSeparator(const RWEString& separator) { _headerInternalSeparator = separator; }

    // "Field" with its attributes; the caller owns it.
    CvXMLElement* asXML() const;
    // The twelve values joined by separator; a separator character inside a value is
    // written as DEL.
    RWEString asCDATA(const RWEString& separator) const;
    // A field from the next twelve values; the caller owns it.
    static ReportFieldDef* fromTokenizer(CvTokenizer& values);

    int ordinal() const { return _ordinal; }
    const RWEString& id() const { return _id; }
    const RWEString& name() const { return _name; }
    const RWEString& fieldId() const { return _fieldId; }
    const RWEString& expression() const { return _expression; }
    const RWEString& entityId() const { return _entityId; }
    const RWEString& heading() const { return _heading; }
    const RWEString& heading1() const { return _heading1; }
    const RWEString& headerInternalSeparator() const { return _headerInternalSeparator; }
    const RWEString& commentName() const { return _commentName; }
    const RWEString& comment() const { return _comment; }
    ColumnSortDirection sortOrder() const { return _sortOrder; }
    bool isShown() const { return _isShown; }
    PRAggregationType emitsAggregator() const { return _emitsAggregator; }
    PRAggregationType aggregator() const { return _aggregator; }
    int timeSeries() const { return _timeSeries; }
    // Null until criteria are attached.
    const CriteriaSet* criteria() const { return _criteria.get(); }

  private:
    int _ordinal;
    RWEString _id;
    RWEString _name;
    RWEString _fieldId;
    RWEString _expression;
    RWEString _entityId;
    RWEString _heading;
    RWEString _heading1;
    RWEString _headerInternalSeparator;
    RWEString _commentName;
    RWEString _comment;
    ColumnSortDirection _sortOrder;
    bool _isShown;
    PRAggregationType _emitsAggregator = PRAggU;
    PRAggregationType _aggregator = PRAggU;
    int _timeSeries = 0;
    std::unique_ptr<CriteriaSet> _criteria;
};

class ReportFieldList {
  public:
    ReportFieldList();
    ReportFieldList(const ReportFieldList&) = delete;
    ReportFieldList& operator=(const ReportFieldList&) = delete;
    // Destroys the fields.
    virtual ~ReportFieldList();

    // Forgets the fields without destroying them.
    void clear() { _fields.clear(); }
    int entries() const { return static_cast<int>(_fields.entries()); }
    // Takes the field at its ordinal's place (after fields of an equal ordinal); a null
    // field throws CvException "Invalid ReportFieldDef. (NULL).".
    ReportFieldDef* insert(ReportFieldDef* field);
    // The field at index (0 .. entries() - 1) in ordinal order.
    ReportFieldDef* fieldDef(int index) const;
    ReportFieldDef* fieldFromId(const RWEString& id) const;
    // The first field with both that name and that entity, or null.
    ReportFieldDef* find(const RWEString& name, const RWEString& entityId) const;
    int exists(const RWEString& name, const RWEString& entityId) const { return find(name, entityId) ? 1 : 0; }
    // A new RWCollectableInt per field whose field id reads as a number above 0; the
    // collection owns them.
    void populateFieldIdList(RWOrdered& ids) const;
    void lookupAttributes(EntityContextResolver& resolver);

    // "Template" with a "Field" per field, or null for an empty list; the caller owns it.
    CvXMLElement* asXML() const;
    // The "Template" class description (eleven members for a twelve-value row: readers
    // take values by position).
    void xmlSchema(CvXMLElement* parent) const;
    // One "Template" object per field.
    void xmlCData(CvXMLElement* parent) const;
    // "Template" with ordinal, name and (when there is a comment) comment of each field.
    void xmlVellInfo(CvXMLElement* parent) const;

  private:
    RWESortedVector _fields{64, nullptr};
};
