// The definition model of one package (class) of a report's gateway: the package
// definition base with its sorted attributes and relations, the attribute definition with
// the texts that name a field in SQL, the relation definition linked to its reverse, and
// the package table (a source table with its summary and entity id).
//
// Every entity id and summary id written into SQL must be a decimal integer and every
// table and column name a plain name (sqlhelp::sqlInteger, sqlhelp::sqlIdentifier):
// anything else raises CvException before any SQL is made. Attribute SQL texts are the
// dictionary's expressions and are used as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gwmodel/repository.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "reportdefs/datetimescopesql.h"
#include "reportdefs/reportdefs.h"
#include "sqlhelp/select.h"

enum AttributeType : int32_t;  // formula/value.h
class RWCollection;
class RWOrdered;
class ReportGatewayBuilder;
class ReportGatewayDef;
class ReportPackageDef;

// A range-table choice: 1 yes, 0 no, -1 not yet decided.
using tristate = int;

class ReportAttributeDef : public RWCollectable {
  public:
    // A table, column or SQL text given as exactly "-" is stored empty.
    ReportAttributeDef(ReportPackageDef* owner, AttributeType type, const RWEString& name, const RWEString& table,
                       const RWEString& column, const RWEString& aggregate, const RWEString& sql,
                       const RWEString& summaryId, int flag);
    ~ReportAttributeDef() override;

    // By name, byte-wise; a proper prefix sorts first.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    virtual RWEString packageEntryString(const char* alias) const;
    virtual int isParentRelation() const { return 0; }
    virtual int ntsRelation() const { return 0; }

    const RWEString& attributeTypeString() const;
    RWEString aliasString() const;
    // Addresses the layered data select's columns through "left".
    RWEString layeredPackageEntry() const;
    RWEString cpFailSQLEntry() const;
    // dbAddField(name, type name, alias when not empty, else the traffic expression).
    void build(ReportGatewayBuilder& builder, const RWEString& alias) const;
    void cpFailBuild(ReportGatewayBuilder& builder) const;

    ReportPackageDef* owner() const { return _owner; }
    AttributeType type() const { return _type; }
    const RWEString& name() const { return _name; }
    const RWEString& table() const { return _table; }
    const RWEString& column() const { return _column; }
    const RWEString& aggregate() const { return _aggregate; }
    const RWEString& sql() const { return _sql; }
    const RWEString& summaryId() const { return _summaryId; }
    int flag() const { return _flag; }
    void clearFlag() { _flag = 0; }

  private:
    enum Use { Alias, Layered, Build, CpFail, CpFailSql };
    // The inner expression of a use, wrapped by the aggregation rule of that use.
    RWEString expression(Use use) const;

    ReportPackageDef* _owner;
    AttributeType _type;
    RWEString _name;
    RWEString _table;
    RWEString _column;
    RWEString _aggregate;
    RWEString _sql;
    RWEString _summaryId;
    int _flag;
};

// A relation of one package definition to another. Whichever of a linked pair is
// destroyed first clears the other's link; a relation that another points at one-sidedly
// clears that link too, so no reverse pointer ever outlives its relation.
class ReportRelationDef : public ReportAttributeDef {
  public:
    ReportRelationDef(ReportPackageDef* owner, ReportPackageDef* target, const RWEString& name, AttributeType type);
    ~ReportRelationDef() override;
    ReportRelationDef(const ReportRelationDef&) = delete;
    ReportRelationDef& operator=(const ReportRelationDef&) = delete;

    // Sets this relation's reverse; r gets this one as its reverse only when it has none.
    void setReverseRelation(ReportRelationDef* r);
    ReportRelationDef* reverseRelation() const { return _reverse; }
    ReportPackageDef* target() const { return _target; }

    RWEString packageEntryString(const char* alias) const override;
    int isParentRelation() const override;
    int ntsRelation() const override;

  private:
    void link(ReportRelationDef* to);

    ReportPackageDef* _target;
    ReportRelationDef* _reverse = nullptr;
    std::vector<ReportRelationDef*> _referrers;  // relations whose reverse is this one
};

// A source table of a package's attributes; equal to a collectable string of its name.
class ReportPackageTable : public RWCollectableString {
  public:
    ReportPackageTable(const RWEString& table, const RWEString& summaryId, const RWEString& entityId);
    ~ReportPackageTable() override;
    RWEString tableName() const { return RWEString(static_cast<const RWCString&>(*this)); }
    RWEString summaryId() const { return _summaryId; }
    RWEString entityId() const { return _entityId; }

  private:
    RWEString _summaryId;
    RWEString _entityId;
};

class ReportPackageDef : public DateTimeScopeSQL, public RWCollectable {
  public:
    ReportPackageDef(const RWEString& name, CvRepository::Type type);
    ~ReportPackageDef() override;
    ReportPackageDef(const ReportPackageDef&) = delete;
    ReportPackageDef& operator=(const ReportPackageDef&) = delete;

    // The date-time scope SQL hooks.
    int aggregated() const override;
    CvTimeAggregation drivingFrequency() const override;
    int isSummary() const override { return 0; }
    DateTimeScope* dateTimeScope() const override;
    RWEString sqlCommand(const RWEString& sql, int noFail) const override;

    // By name, byte-wise; a proper prefix sorts first.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    virtual ReportPackageDef* findPackageDef(const RWEString& name);
    // Throws here; the entity definition makes its traffic packages.
    virtual ReportPackageDef* createPackageDef(const RWEString& name, bool traffic, const RWEString& table,
                                               int frequencyId, const RWEString& summaryId, bool aggregated,
                                               bool remap, CvRepository::Type type, tristate rangeTable);
    virtual const ReportGatewayDef& gatewayDef() const = 0;
    virtual ReportGatewayDef& gatewayDef() = 0;
    virtual RWEString entityId() const = 0;
    virtual int ancestorOfCluster() const = 0;
    virtual int bhClusterFlag() const = 0;
    virtual AggregationStrategy strategy() const = 0;
    virtual int isFocal() const = 0;
    virtual void build(ReportGatewayBuilder& builder) = 0;
    // Null when the name is taken by an attribute of another type (unless the flag rule
    // clears the existing one's flag).
    virtual ReportAttributeDef* addAttribute(AttributeType type, const RWEString& name, const RWEString& table,
                                             const RWEString& column, const RWEString& aggregate,
                                             const RWEString& sql, const RWEString& summaryId, int flag);
    virtual int reportFrequencyId();
    virtual int isTimeSeries() { return 1; }
    virtual void setBHClusterFlag() {}
    virtual int needsBHClusterFields();
    virtual void setAncestorOfCluster() {}
    virtual RWEString repositoryEntry(const RWEString& name);
    virtual void setEntityIdForScenario(const RWEString& entityId);
    virtual RWEString entityIdForScenario() const { return entityId(); }
    virtual void getFrequenciesUsed(RWCollection& out) const;
    virtual int isEntity() const { return 0; }
    virtual void disableBusyHourTruncation() {}
    virtual RWEString idAliasString(const char* prefix);
    virtual RWEString parentIdAliasString(const char* prefix);
    virtual RWEString tstampAliasString(const char* prefix, int noTruncation);
    virtual LayeredSelect dataSelect(RWOrdered& tables, int taskId);
    virtual RWEString hint() const;

    const RWEString& name() const { return _name; }
    CvRepository::Type repositoryType() const { return _type; }
    // In name order.
    const std::vector<std::unique_ptr<ReportAttributeDef>>& attributes() const { return _attributes; }

    ReportAttributeDef* attribute(const RWEString& name) const;
    ReportAttributeDef* addRelation(const RWEString& package, const RWEString& relation, const RWEString& reverse);
    ReportAttributeDef* addReverseRelation(ReportPackageDef* other, const RWEString& name);
    int hasParent() const;
    int hasNtsRelation() const;

    int usingBusyHour() const;
    int ignoreScenario();
    RWEString aggregationName();

    RWEString calendarBaseName() const { return RWEString(); }
    static RWEString toChar(const RWEString& e);
    static RWEString quote(const RWEString& e);
    static RWEString epoch();
    // Seconds from 1970 to the start of the hour of e.
    static RWEString epochId(const RWEString& e);
    // The report period id of a rg_dtscope row (its own id when it names none).
    static RWEString periodId(const RWEString& table);
    // The task's report periods from rg_dtscope: task_id, tstamp (the first period's) and
    // tstamp_id (the report period's id), one row each.
    static RWEString reportPeriods(const RWEString& taskId);
    RWEString scenarioTable() const;
    RWEString dtScopeTable() const;
    int hasSql() const;

    // Appends a ReportPackageTable per distinct attribute table whose time-series property
    // is `timeSeries`; the caller owns them.
    void generateTableList(RWOrdered& tables, int timeSeries);
    void addIsValid(ReportGatewayBuilder& builder, int flag);

  protected:
    SelectStatement* addSelectsForNTS(SelectStatement* base);
    ReportAttributeDef* insert(ReportAttributeDef* attribute);
    // The attribute's table and column (or SQL text) into a joined table or a data layer.
    template <class Target>
    void addColumnsOf(Target& target, const RWEString& table) const;

  private:
    RWEString _name;
    CvRepository::Type _type;
    std::vector<std::unique_ptr<ReportAttributeDef>> _attributes;
};
