// Dictionary attributes (fields): the plain attribute and its kinds. Each answers which table
// holds it for a summary, which column, which SQL per time aggregation, whether it is a time
// series and which repository it comes from, and writes itself as a "|"-joined field record.
#pragma once

#include "dictmodel/aggregation.h"
#include "formula/value.h"
#include "gwmodel/repository.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"

class CvExpCalcDef;
class PREntityContext;
class PRFunctionSet;
class PRTableSet;
class RWCollection;
class RWOrdered;

// Attribute type code of calculation attributes, which no named type uses.
inline constexpr AttributeType PRCalculationType = static_cast<AttributeType>(12);

class PRAttribute : public RWCollectable {
  public:
    PRAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                PRAggregationType aggregation, PRAggregationType timeAggregation, PRAggregationType emitsAggregation,
                const RWEString& header, const RWEString& header2, const RWEString& fieldId);
    // A key for look-ups by name: type UNKNOWN, codes N, texts empty.
    PRAttribute(const RWEString& name, PREntityContext* entityContext);
    PRAttribute(const PRAttribute&) = delete;
    PRAttribute& operator=(const PRAttribute&) = delete;
    ~PRAttribute() override;

    // By name, then entity name, both ignoring case; the other object must be an attribute.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }

    virtual bool isTimeSeries() const { return true; }
    virtual int frequencyId(const RWEString& summaryId) const;
    virtual RWEString tableName(const RWEString& summaryId) const;
    virtual RWEString tableId() const { return RWEString(); }
    virtual RWEString tableColumn() const { return RWEString(); }
    virtual RWEString sqlExpression(CvTimeAggregation aggregation) const;
    virtual bool isCalculated() const { return false; }
    virtual bool isPrimitive() const { return false; }
    virtual CvRepository::Type getRepositoryType() const { return CvRepository::DATABASE; }
    virtual void fetchDataSourceForField(RWCollection& sources, const RWEString& summaryId) const;
    virtual bool isHidden() const { return false; }
    virtual RWEString fieldId() const { return _fieldId; }
    // The field record of a field read from a column or without a table (isFunction 0).
    virtual RWEString cData() const { return getCommonCData(0); }
    virtual void xmlData(RWOrdered& out) const;

    // The entity name of the entity context's entity.
    RWEString collectionName() const;
    // "DATE", "TIME", "DOUBLE", "INT", "STRING"; empty for every other type.
    RWEString getTypeString() const;
    RWEString timeAggregationString() const;
    // Fourteen values joined by "|", "|" inside a value written as DEL.
    RWEString getCommonCData(int isFunction) const;

    const RWEString& name() const { return _name; }
    AttributeType type() const { return _type; }
    PRAggregationType aggregation() const { return _aggregation; }
    PRAggregationType timeAggregation() const { return _timeAggregation; }
    PRAggregationType emitsAggregation() const { return _emitsAggregation; }
    const RWEString& header() const { return _header; }
    const RWEString& header2() const { return _header2; }
    PREntityContext* entityContext() const { return _entityContext; }

  private:
    AttributeType _type;
    PRAggregationType _aggregation;
    PRAggregationType _timeAggregation;
    PRAggregationType _emitsAggregation;
    PREntityContext* _entityContext;
    RWEString _name;
    RWEString _header;
    RWEString _header2;
    RWEString _fieldId;
};

// The kinds with a table set: they count it, and the last holder destroys it.
class PRAttributeWithTableset : public PRAttribute {
  public:
    PRAttributeWithTableset(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                            PRAggregationType aggregation, PRAggregationType timeAggregation,
                            PRAggregationType emitsAggregation, const RWEString& header, const RWEString& header2,
                            PRTableSet* tableSet, const RWEString& fieldId);
    ~PRAttributeWithTableset() override;

    int frequencyId(const RWEString& summaryId) const override;
    // noTable when the set has no table for the summary.
    RWEString tableName(const RWEString& summaryId) const override;
    static const RWEString noTable;  // "<notFound>"
    RWEString tableId() const override;
    PRTableSet* tableSet() const { return _tableSet; }

  private:
    PRTableSet* _tableSet;
};

class PRStoredAttribute : public PRAttributeWithTableset {
  public:
    PRStoredAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                      PRAggregationType aggregation, PRAggregationType timeAggregation,
                      PRAggregationType emitsAggregation, const RWEString& header, const RWEString& header2,
                      PRTableSet* tableSet, const RWEString& tableColumn, const RWEString& fieldId,
                      CvRepository::Type repositoryType);
    ~PRStoredAttribute() override;

    bool isTimeSeries() const override;
    // Repository types 4 and 5 read the table of summary "0" for every summary.
    RWEString tableName(const RWEString& summaryId) const override;
    RWEString tableColumn() const override { return _tableColumn; }
    bool isPrimitive() const override { return true; }
    CvRepository::Type getRepositoryType() const override { return _repositoryType; }
    // Adds the table's loader source id (once) to `sources`, which owns what is added.
    void fetchDataSourceForField(RWCollection& sources, const RWEString& summaryId) const override;

  private:
    CvRepository::Type _repositoryType;
    RWEString _tableColumn;
};

class PRFuncAttribute : public PRAttributeWithTableset {
  public:
    PRFuncAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                    PRAggregationType aggregation, PRAggregationType timeAggregation,
                    PRAggregationType emitsAggregation, const RWEString& header, const RWEString& header2,
                    PRTableSet* tableSet, const RWEString& sqlText, int timeSeries, const RWEString& fieldId);
    ~PRFuncAttribute() override;

    bool isTimeSeries() const override { return _timeSeries; }
    RWEString tableColumn() const override { return _sqlText; }
    RWEString sqlExpression(CvTimeAggregation) const override { return _sqlText; }
    RWEString cData() const override { return getCommonCData(2); }

  private:
    RWEString _sqlText;
    bool _timeSeries;
};

class PRSqlAttribute : public PRAttribute {
  public:
    PRSqlAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext,
                   PRAggregationType aggregation, PRAggregationType timeAggregation,
                   PRAggregationType emitsAggregation, const RWEString& header, const RWEString& header2,
                   PRFunctionSet* functionSet);
    ~PRSqlAttribute() override;

    // The function set's SQL of the aggregation, or "NULL".
    RWEString sqlExpression(CvTimeAggregation aggregation) const override;
    // The function set's id; empty without a set.
    RWEString fieldId() const override;
    RWEString cData() const override { return getCommonCData(1); }

  private:
    PRFunctionSet* _functionSet;
};

class PRHiddenAttribute : public PRAttribute {
  public:
    PRHiddenAttribute(const RWEString& name, AttributeType type, PREntityContext* entityContext);
    ~PRHiddenAttribute() override;
    bool isPrimitive() const override { return true; }
    bool isHidden() const override { return true; }
};

// A predefined calculation (system calculation or user-defined counter); the calculation is
// held by the context manager's table.
class PRCalculationAttribute : public PRAttribute {
  public:
    PRCalculationAttribute(CvExpCalcDef* calculation, PRAggregationType aggregation,
                           PRAggregationType timeAggregation, PRAggregationType emitsAggregation,
                           PREntityContext* entityContext, const RWEString& header, const RWEString& header2,
                           const RWEString& fieldId);
    ~PRCalculationAttribute() override;

    bool isCalculated() const override { return true; }
    // Eight values: "|name|agg|timeAgg|emitsAgg|header|header2|expression".
    RWEString cData() const override;
    // One "SystemCalc" or "UDC" OBJECT element: "fieldId|entityId|contextId" + cData().
    void xmlData(RWOrdered& out) const override;
    CvExpCalcDef* calculation() const { return _calculation; }

  private:
    CvExpCalcDef* _calculation;
};
