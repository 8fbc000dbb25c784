#include "oldgateway/attributedef.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "oldgateway/attdatetime.h"
#include "oldgateway/attgroupdef.h"
#include "oldgateway/attrelation.h"
#include "oldgateway/attributerelationdef.h"
#include "settings.h"

RWDEFINE_NAMED_COLLECTABLE(AttributeDef, 0x7003, "AttributeDef")

const RWEString AttributeDef::_separator("\t");
const RWEString AttributeDef::_undefined("* UNDEFINED *");
const RWEString AttributeDef::_regexStringUndefined("[A-Za-z0-9_]*");
const RWEString AttributeDef::_unknown("** UNKNOWN **");

const RWCRegexp& AttributeDef::regexUndefined() {
    static const RWCRegexp* pattern = new RWCRegexp("[A-Za-z0-9_]*");
    return *pattern;
}

const RWEString& AttributeDef::_nullAsString() {
    return gatewaySettings().nullAsString;
}

bool AttributeDef::tracing() {
    return gatewaySettings().trace;
}

void AttributeDef::readEnvironment() {
    gatewaySettings().read();
}

// --- Construction ------------------------------------------------------------------------

AttributeDef::AttributeDef() = default;

AttributeDef::AttributeDef(AttributeDefType type) : _type(type) {}

AttributeDef::AttributeDef(RWETokenizer& tokens) : _type(ATT_TYPE_GROUP) {
    _body = new AttGroupDef(tokens);
}

AttributeDef::AttributeDef(short position, RWETokenizer& tokens) : _position(position) {
    if (position == 0) {
        _type = ATT_TYPE_GROUP;
        _body = new AttGroupDef(tokens);
        return;
    }
    createFromTokens(tokens);
}

AttributeDef::AttributeDef(short position, AttributeDefType type, const char* text,
                           const char* more)
    : _type(type), _position(position) {
    if (type == ATT_TYPE_UNKNOWN || type == ATT_TYPE_GROUP) return;
    RWEString line(keyword(type));
    if (type == ATT_TYPE_AGGREGATE) line = "AGGREGATE";
    if (text) {
        line += _separator;
        line += text;
    }
    if (more) {
        line += _separator;
        line += more;
    }
    RWETokenizer tokens(line);
    // "AGGREGATE" starts no body: the given type stays.
    if (!createFromTokens(tokens)) _type = type;
}

AttributeDef::AttributeDef(short position, AttributeDefType type, RWETokenizer& tokens)
    : _type(type), _position(position) {
    readBody(tokens);
}

AttributeDef::AttributeDef(const AttributeDef& other)
    : Attr(other),
      _type(other._type),
      _position(other._position),
      _rangeApplies(other._rangeApplies),
      _lowerInt(other._lowerInt),
      _upperInt(other._upperInt),
      _lowerDouble(other._lowerDouble),
      _upperDouble(other._upperDouble),
      _lowerDate(other._lowerDate),
      _upperDate(other._upperDate),
      _lowerTime(other._lowerTime),
      _upperTime(other._upperTime),
      _status(other._status) {
    setEqualTo(other);
}

AttributeDef& AttributeDef::operator=(const AttributeDef& other) {
    setEqualTo(other);
    return *this;
}

AttributeDef::~AttributeDef() {
    delete _body;
    if (_enumeratedValues) _enumeratedValues->clearAndDestroy();
}

void AttributeDef::position(short p) {
    _position = p;
    if (_body) _body->_position = p;
}

// --- setEqualTo --------------------------------------------------------------------------

void AttributeDef::setEqualTo(const AttributeDef& other) {
    if (&other == this) return;
    _position = other._position;
    if (!(_type == ATT_TYPE_AGGREGATE && other._type == ATT_TYPE_GROUP)) _type = other._type;
    delete _body;
    _body = nullptr;
    if (other._body) {
        if (_type == ATT_TYPE_GROUP) {
            const auto* group = dynamic_cast<const AttGroupDef*>(other._body);
            _body = group ? new AttGroupDef(*group) : other._body->copyBody();
        } else if (_type == ATT_TYPE_RELATION || _type == ATT_TYPE_RELATIONMANY) {
            const auto* rel = dynamic_cast<const AttributeRelationDef*>(other._body);
            _body = rel ? new AttributeRelationDef(*rel) : other._body->copyBody();
        } else {
            _body = new AttributeDef(*other._body);
        }
        return;
    }
    copyQualifiers(other);
}

namespace {
std::unique_ptr<RWEString> copyOf(const std::unique_ptr<RWEString>& s) {
    return s ? std::make_unique<RWEString>(*s) : nullptr;
}
}  // namespace

void AttributeDef::copyQualifiers(const AttributeDef& other) {
    _rangeApplies = other._rangeApplies;
    _lowerInt = other._lowerInt;
    _upperInt = other._upperInt;
    _lowerDouble = other._lowerDouble;
    _upperDouble = other._upperDouble;
    _lowerDate = other._lowerDate;
    _upperDate = other._upperDate;
    _lowerTime = other._lowerTime;
    _upperTime = other._upperTime;
    _enumApplies = other._enumApplies;
    _status = other._status;
    _aliasApplies = other._aliasApplies;
    _aliasStringApplies = other._aliasStringApplies;
    _table = copyOf(other._table);
    _column = copyOf(other._column);
    _aliasString = copyOf(other._aliasString);
    _transient = other._transient;
    _transientQualifier = other._transientQualifier;
    _persistentQualifier = other._persistentQualifier;
    _virtualMap = copyOf(other._virtualMap);
    _propagateCopy = other._propagateCopy;
    _propagateDelete = other._propagateDelete;
    // A copy keeps PARENT as well, so that a relation brought in through a group stays
    // the parent relation.
    _parentRelation = other._parentRelation;
    _defaultValueApplies = other._defaultValueApplies;
    _defaultDouble = other._defaultDouble;
    _defaultInt = other._defaultInt;
    _defaultDate = other._defaultDate ? std::make_unique<RWDate>(*other._defaultDate) : nullptr;
    _defaultTime = other._defaultTime ? std::make_unique<RWTime>(*other._defaultTime) : nullptr;
    _defaultString = copyOf(other._defaultString);
    _noReadApplies = other._noReadApplies;
    _noWriteApplies = other._noWriteApplies;
    _regexpApplies = other._regexpApplies;
    _regexp = other._regexp ? std::make_unique<RWCRegexp>(*other._regexp) : nullptr;
    _regexpString = copyOf(other._regexpString);
    _databaseNameApplies = other._databaseNameApplies;
    _databaseName = copyOf(other._databaseName);
    _group = other._group;
    _groupName = other._groupName;
    _name = copyOf(other._name);
    if (other._enumeratedValues) {
        if (_enumeratedValues)
            _enumeratedValues->clearAndDestroy();
        else
            _enumeratedValues = std::make_unique<RWOrdered>(other._enumeratedValues->entries());
        for (RWCollectable* v : *other._enumeratedValues)
            _enumeratedValues->append(new RWCollectableString(
                static_cast<const RWCString&>(*static_cast<RWCollectableString*>(v))));
    }
}

// --- Identity ----------------------------------------------------------------------------

int AttributeDef::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const AttributeDef*>(other);
    if (!o) return -1;
    const int c = strcoll(name().data(), o->name().data());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

unsigned AttributeDef::hash() const {
    return name().hash();
}

bool AttributeDef::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const AttributeDef*>(other);
    return o && name() == o->name();
}

bool AttributeDef::operator==(const AttributeDef& other) const {
    return name() == other.name() && _type == other._type && _position == other._position;
}

void AttributeDef::valueAsString(RWEString& out) const {
    out = name();
}

Attr* AttributeDef::clone() const {
    return new AttributeDef(*this);
}

const char* AttributeDef::getAttrName() const {
    return name().data();
}

namespace {
AttrType attrTypeOf(AttributeDefType t) {
    switch (t) {
        case ATT_TYPE_DATE:
            return AttrType::DATE;
        case ATT_TYPE_FLOAT:
            return AttrType::DOUBLE;
        case ATT_TYPE_INT:
            return AttrType::INT;
        case ATT_TYPE_RELATION:
            return AttrType::RELATION;
        case ATT_TYPE_STRING:
            return AttrType::STRING;
        case ATT_TYPE_TIME:
            return AttrType::TIME;
        default:
            return AttrType::INCOMPARABLE;
    }
}
}  // namespace

AttrType AttributeDef::getAttrType() const {
    // A virtual attribute answers the type of the attribute it resolves to. Chains of
    // virtual attributes are followed with a cycle check (two walkers at different speeds),
    // so a definition bound to itself or a loop of them answers INCOMPARABLE.
    const AttributeDef* slow = this;
    const AttributeDef* fast = this;
    for (;;) {
        if (fast->_type != ATT_TYPE_VIRTUAL) return attrTypeOf(fast->_type);
        const AttributeDef* next = fast->virtualAttributeDef();
        if (!next || next == fast) return AttrType::INCOMPARABLE;
        if (next->_type != ATT_TYPE_VIRTUAL) return attrTypeOf(next->_type);
        fast = next->virtualAttributeDef();
        if (!fast || fast == next) return AttrType::INCOMPARABLE;
        slow = slow->virtualAttributeDef();
        if (slow == fast) return AttrType::INCOMPARABLE;
    }
}

// --- Strings -----------------------------------------------------------------------------

const RWEString& AttributeDef::stringField(std::unique_ptr<RWEString> AttributeDef::* field) const {
    if (_body && (_body->*field)) return *(_body->*field);
    if (this->*field) return *(this->*field);
    return _undefined;
}

const RWEString& AttributeDef::name() const {
    return stringField(&AttributeDef::_name);
}
void AttributeDef::name(const RWEString& text) {
    q()._name = std::make_unique<RWEString>(text);
}
const RWEString& AttributeDef::table() const {
    return stringField(&AttributeDef::_table);
}
void AttributeDef::table(const RWEString& text) {
    q()._table = std::make_unique<RWEString>(text);
}
const RWEString& AttributeDef::column() const {
    return stringField(&AttributeDef::_column);
}
void AttributeDef::column(const RWEString& text) {
    q()._column = std::make_unique<RWEString>(text);
}
const RWEString& AttributeDef::aliasString() const {
    return stringField(&AttributeDef::_aliasString);
}
void AttributeDef::aliasString(const RWEString& text) {
    q()._aliasString = std::make_unique<RWEString>(text);
}
const RWEString& AttributeDef::databaseName() const {
    return stringField(&AttributeDef::_databaseName);
}
void AttributeDef::databaseName(const RWEString& text) {
    q()._databaseName = std::make_unique<RWEString>(text);
}
const RWEString& AttributeDef::virtualMap() const {
    return stringField(&AttributeDef::_virtualMap);
}
const RWEString& AttributeDef::regexpString() const {
    if (_body && _body->_regexpString) return *_body->_regexpString;
    if (_regexpString) return *_regexpString;
    return _regexStringUndefined;
}
const RWCRegexp& AttributeDef::regexp() const {
    if (_body && _body->_regexp) return *_body->_regexp;
    if (_regexp) return *_regexp;
    return regexUndefined();
}
void AttributeDef::regexp(const RWEString& pattern) {
    q()._regexp = std::make_unique<RWCRegexp>(pattern);
    q()._regexpString = std::make_unique<RWEString>(pattern);
}

void AttributeDef::group(AttributeFactory* g, const RWEString& groupName) {
    q()._group = g;
    q()._groupName = groupName;
}

void AttributeDef::defaultValue(RWDate& out) const {
    if (q()._defaultDate) out = *q()._defaultDate;
}
void AttributeDef::defaultValue(RWTime& out) const {
    if (q()._defaultTime) out = *q()._defaultTime;
}
void AttributeDef::defaultValue(RWEString& out) const {
    if (q()._defaultString) out = *q()._defaultString;
}

// --- Range and enumeration ---------------------------------------------------------------

void AttributeDef::rangeWarning(const char* setter) const {
    std::cerr << "Internal Warning: " << setter << "\n"
              << "                  Setting range value when range does not apply.\n";
}

#define CV_RANGE_SETTER(Name, Type, Text)   \
    void AttributeDef::Name(Type v) {       \
        if (!q()._rangeApplies) {           \
            rangeWarning(Text);             \
            return;                         \
        }                                   \
        q()._##Name = v;                    \
    }
CV_RANGE_SETTER(lowerInt, int, "AttributeDef::lowerInt( int )")
CV_RANGE_SETTER(upperInt, int, "AttributeDef::upperInt( int )")
CV_RANGE_SETTER(lowerDouble, double, "AttributeDef::lowerDouble( double )")
CV_RANGE_SETTER(upperDouble, double, "AttributeDef::upperDouble( double )")
CV_RANGE_SETTER(lowerDate, const RWDate&, "AttributeDef::lowerDate( RWDate )")
CV_RANGE_SETTER(upperDate, const RWDate&, "AttributeDef::upperDate ( RWDate )")
CV_RANGE_SETTER(lowerTime, const RWTime&, "AttributeDef::lowerTime( RWTime )")
CV_RANGE_SETTER(upperTime, const RWTime&, "AttributeDef::upperTime ( RWTime )")
#undef CV_RANGE_SETTER

void AttributeDef::enumApplies(int v) {
    AttributeDef& d = q();
    if (v) {
        if (!d._enumeratedValues) d._enumeratedValues = std::make_unique<RWOrdered>();
    } else if (d._enumeratedValues) {
        d._enumeratedValues->clearAndDestroy();
        d._enumeratedValues.reset();
    }
    d._enumApplies = v;
}

void AttributeDef::addEnumValue(const char* text) {
    AttributeDef& d = q();
    if (d._enumeratedValues) d._enumeratedValues->append(new RWCollectableString(text));
}

// --- Group and relation operations (passed to the body) ---------------------------------

namespace {
bool groupLike(AttributeDefType t) {
    return t == ATT_TYPE_GROUP || t == ATT_TYPE_AGGREGATE;
}
}  // namespace

AttributeDef* AttributeDef::operator[](int i) {
    return groupLike(_type) && _body ? (*_body)[i] : nullptr;
}
AttributeDef* AttributeDef::find(const AttributeDef* def) {
    return groupLike(_type) && _body ? _body->find(def) : nullptr;
}
AttributeDef* AttributeDef::findAttributeDef(const RWEString& name) {
    return groupLike(_type) && _body ? _body->findAttributeDef(name) : nullptr;
}
const AttributeDef* AttributeDef::const_findAttributeDef(const RWEString& name) const {
    return groupLike(_type) && _body ? _body->const_findAttributeDef(name) : nullptr;
}
size_t AttributeDef::entries() const {
    return groupLike(_type) && _body ? _body->entries() : 0;
}
AttributeDef* AttributeDef::remove(AttributeDef* def) {
    return groupLike(_type) && _body ? _body->remove(def) : nullptr;
}
void AttributeDef::insertAt(size_t index, AttributeDef* def) {
    if (groupLike(_type) && _body) _body->insertAt(index, def);
}
void AttributeDef::expand() {
    if (groupLike(_type) && _body) _body->expand();
}
int AttributeDef::inDerivation(const RWEString& name, int& depth) const {
    return _type == ATT_TYPE_GROUP && _body ? _body->inDerivation(name, depth) : 0;
}
const AttGroupDerivation* AttributeDef::inheritance() const {
    return _type == ATT_TYPE_GROUP && _body ? _body->inheritance() : nullptr;
}
const RWEString& AttributeDef::relatedName() const {
    if ((_type == ATT_TYPE_RELATION || _type == ATT_TYPE_RELATIONMANY) && _body)
        return _body->relatedName();
    return _unknown;
}
const RWEString& AttributeDef::remoteLabelName() const {
    return _body ? _body->remoteLabelName() : _undefined;
}
const RWEString& AttributeDef::localLabelName() const {
    return _body ? _body->localLabelName() : _undefined;
}
const RWEString& AttributeDef::reverseName() const {
    return _body ? _body->reverseName() : _undefined;
}

void AttributeDef::writeTemplateDefinitions(std::ostream& out, int indent) {
    if (groupLike(_type) && _body) _body->writeTemplateDefinitions(out, indent);
}

void AttributeDef::writeTemplateDefinitions(const char* file, int indent) {
    if (!groupLike(_type) || !_body) return;
    _body->writeTemplateDefinitions(file, indent);
}

// --- Values ------------------------------------------------------------------------------

Attribute* AttributeDef::newValue(RWETokenizer& tokens) {
    switch (_type) {
        case ATT_TYPE_DATE:
            return new AttDate(tokens, this);
        case ATT_TYPE_FLOAT:
            return new AttDouble(tokens, this);
        case ATT_TYPE_INT:
            return new AttInt(tokens, this);
        case ATT_TYPE_RELATION:
            return new AttRelationOne(tokens, this);
        case ATT_TYPE_RELATIONMANY:
            return new AttRelationMany(tokens, this);
        case ATT_TYPE_STRING:
            return new AttString(tokens, this);
        case ATT_TYPE_TIME:
            return new AttTime(tokens, this);
        default:
            return nullptr;
    }
}

Attribute* AttributeDef::newValue() {
    switch (_type) {
        case ATT_TYPE_DATE:
            return new AttDate(this);
        case ATT_TYPE_FLOAT:
            return new AttDouble(this);
        case ATT_TYPE_INT:
            return new AttInt(this);
        case ATT_TYPE_RELATION:
            return new AttRelationOne(this);
        case ATT_TYPE_RELATIONMANY:
            return new AttRelationMany(this);
        case ATT_TYPE_STRING:
            return new AttString(this);
        case ATT_TYPE_TIME:
            return new AttTime(this);
        default:
            return nullptr;
    }
}

// --- Debug output ------------------------------------------------------------------------

void AttributeDef::dprint(int indent, std::ostream& out, int newline) const {
    if (_body) {
        _body->dprint(indent, out, 1);
        return;
    }
    out << std::string(static_cast<size_t>(indent > 0 ? indent : 0), ' ') << "Attribute Name: "
        << (_name ? _name->data() : "<NULL>") << ".";
    if (newline) out << "\n";
}

std::ostream& operator<<(std::ostream& out, const AttributeDef& def) {
    const short position = def.body() ? def.body()->position() : def.position();
    return out << def.name() << AttributeDef::_separator << position;
}
