#include <algorithm>
#include <cassert>

#include "defnames.h"
#include "formula/value.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "trafficstore/reportpackagedef.h"

namespace {

const RWEString dash("-");
const RWEString nullWord("NULL");

RWEString undashed(const RWEString& text) { return text == dash ? RWEString() : text; }

RWEString quoted(const RWEString& text) { return text.quote("\""); }

}  // namespace

// ---------------------------------------------------------------- attribute

ReportAttributeDef::ReportAttributeDef(ReportPackageDef* owner, AttributeType type, const RWEString& name,
                                       const RWEString& table, const RWEString& column, const RWEString& aggregate,
                                       const RWEString& sql, const RWEString& summaryId, int flag)
    : _owner(owner),
      _type(type),
      _name(name),
      _table(undashed(table)),
      _column(undashed(column)),
      _aggregate(aggregate),
      _sql(undashed(sql)),
      _summaryId(summaryId),
      _flag(flag) {}

ReportAttributeDef::~ReportAttributeDef() = default;

int ReportAttributeDef::compareTo(const RWCollectable* other) const {
    const auto* a = dynamic_cast<const ReportAttributeDef*>(other);
    assert(a && "ReportAttributeDef::compareTo with another kind of object");
    return a ? defnames::compare(_name, a->_name) : RWCollectable::compareTo(other);
}

unsigned ReportAttributeDef::hash() const { return _name.hash(RWCString::exact); }

bool ReportAttributeDef::isEqual(const RWCollectable* other) const { return compareTo(other) == 0; }

const RWEString& ReportAttributeDef::attributeTypeString() const { return CvValue::toString(_type); }

RWEString ReportAttributeDef::expression(Use use) const {
    const bool sql = !_sql.isNull();
    const bool table = !_table.isNull();
    RWEString inner;
    switch (use) {
        case Alias:
            inner = sql ? _sql : "s" + (table ? sqlhelp::sqlIdentifier(_table) : _table) + "." + sqlhelp::sqlIdentifier(_column);
            break;
        case Layered:
            if (!sql)
                inner = RWEString(sqlhelp::LEFT_VIEW) + "." + sqlhelp::sqlIdentifier(_column);
            else
                inner = table ? RWEString(sqlhelp::LEFT_VIEW) + "." + _name : _sql;
            break;
        case Build:
            if (!sql)
                inner = "traffic." + sqlhelp::sqlIdentifier(_column);
            else
                inner = table ? sqlhelp::sqlIdentifier(_column) : _sql;
            break;
        case CpFail: inner = sql ? _sql : sqlhelp::sqlIdentifier(_column); break;
        case CpFailSql: inner = _sql; break;
    }
    if (!_owner->aggregated()) return (use == CpFail || use == CpFailSql) ? RWEString() : inner;
    if (_aggregate != nullWord) return _aggregate + "(" + inner + ")";
    switch (use) {
        case Alias: return quoted(nullWord);
        case Layered:
        case Build: return nullWord;
        default: return inner;
    }
}

RWEString ReportAttributeDef::aliasString() const { return expression(Alias); }

RWEString ReportAttributeDef::packageEntryString(const char* alias) const {
    return attributeTypeString() + " " + _name + " ALIAS " + quoted(alias ? RWEString(alias) : aliasString());
}

RWEString ReportAttributeDef::layeredPackageEntry() const {
    return attributeTypeString() + " " + _name + " ALIAS " + quoted(expression(Layered));
}

RWEString ReportAttributeDef::cpFailSQLEntry() const {
    return attributeTypeString() + " " + _name + " ALIAS " + quoted(expression(CpFailSql));
}

void ReportAttributeDef::build(ReportGatewayBuilder& builder, const RWEString& alias) const {
    builder.dbAddField(_name, attributeTypeString(), alias.isNull() ? expression(Build) : alias);
}

void ReportAttributeDef::cpFailBuild(ReportGatewayBuilder& builder) const {
    builder.dbAddField(_name, attributeTypeString(), expression(CpFail));
}

// ---------------------------------------------------------------- relation

ReportRelationDef::ReportRelationDef(ReportPackageDef* owner, ReportPackageDef* target, const RWEString& name,
                                     AttributeType type)
    : ReportAttributeDef(owner, type, name, RWEString(), RWEString(), RWEString(), RWEString(), RWEString(), 0),
      _target(target) {}

ReportRelationDef::~ReportRelationDef() {
    link(nullptr);
    for (ReportRelationDef* r : _referrers) r->_reverse = nullptr;
}

void ReportRelationDef::link(ReportRelationDef* to) {
    if (_reverse) {
        auto& back = _reverse->_referrers;
        back.erase(std::find(back.begin(), back.end(), this));
    }
    _reverse = to;
    if (to) to->_referrers.push_back(this);
}

void ReportRelationDef::setReverseRelation(ReportRelationDef* r) {
    link(r);
    if (r && !r->_reverse) r->link(this);
}

int ReportRelationDef::isParentRelation() const { return type() == RELATION_ONE ? 1 : 0; }

int ReportRelationDef::ntsRelation() const { return type() == RELATION_ONE && !_target->isTimeSeries() ? 1 : 0; }

RWEString ReportRelationDef::packageEntryString(const char* alias) const {
    RWEString text = attributeTypeString() + " " + name() + " ALIAS " + quoted(alias ? RWEString(alias) : RWEString()) +
                     " " + _target->name();
    if (_reverse) text += " REVERSE " + _reverse->name();
    return text;
}

// ---------------------------------------------------------------- package table

ReportPackageTable::ReportPackageTable(const RWEString& table, const RWEString& summaryId, const RWEString& entityId)
    : RWCollectableString(table), _summaryId(summaryId), _entityId(entityId) {}

ReportPackageTable::~ReportPackageTable() = default;
