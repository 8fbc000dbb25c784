// AttributeDef: the definition of one attribute, package or group of the old gateway.
//
// A definition read from template text is an envelope (type, position, body pointer)
// with a body that holds the name and every qualifier: an AttGroupDef for groups and
// packages, an AttributeRelationDef for relations, a plain AttributeDef otherwise. Every
// qualifier accessor works on the body when there is one, so callers never need to know
// whether they hold an envelope. Definitions made without text keep their own qualifiers.
//
// The one-line text form (reading a member from template tokens, writing it back with
// tab separators) lives here too; see templatetext.cpp.
#pragma once

#include <iosfwd>
#include <memory>

#include "formula/attlist.h"
#include "kit/collections.h"
#include "kit/regexp.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/tokenizer.h"
#include "sysutil/status.h"

class Attribute;
class AttributeFactory;
class AttGroupDerivation;
class Repository;

// The type of a definition, as the template keywords name it.
enum AttributeDefType : int {
    ATT_TYPE_UNKNOWN = 0,
    ATT_TYPE_GROUP = 1,
    ATT_TYPE_AGGREGATE = 2,
    ATT_TYPE_DATE = 3,
    ATT_TYPE_FLOAT = 4,
    ATT_TYPE_INT = 5,
    ATT_TYPE_RELATION = 6,
    ATT_TYPE_RELATIONMANY = 7,
    ATT_TYPE_STRING = 8,
    ATT_TYPE_TIME = 9,
    ATT_TYPE_VIRTUAL = 10
};

class AttributeDef : public Attr {
    RWDECLARE_COLLECTABLE(AttributeDef)

  public:
    AttributeDef();
    explicit AttributeDef(AttributeDefType type);
    // A whole package or group (the tokens after its opening keyword).
    explicit AttributeDef(RWETokenizer& tokens);
    // One member definition, starting at its type keyword; position 0 reads a package.
    AttributeDef(short position, RWETokenizer& tokens);
    // The definition read from "<keyword>\t<text>[\t<more>]".
    AttributeDef(short position, AttributeDefType type, const char* text, const char* more);
    // The body constructor: name and qualifiers after the type keyword.
    AttributeDef(short position, AttributeDefType type, RWETokenizer& tokens);
    AttributeDef(const AttributeDef& other);
    AttributeDef& operator=(const AttributeDef& other);
    ~AttributeDef() override;

    // Collectable identity: by name.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    bool operator==(const AttributeDef& other) const;
    bool operator!=(const AttributeDef& other) const { return !(*this == other); }

    // Attr: the name as value, the expression type code by the definition's type.
    void valueAsString(RWEString& out) const override;
    Attr* clone() const override;
    AttrType getAttrType() const override;
    const char* getAttrName() const override;

    // Own virtual operations; groups and relations override them in part.
    virtual void writeTemplateDefinitions(const char* file, int indent);
    virtual void writeTemplateDefinitions(std::ostream& out, int indent);
    virtual const RWEString& remoteLabelName() const;
    virtual const RWEString& localLabelName() const;
    virtual const RWEString& reverseName() const;
    // New values (owned by the caller), or null for types without a value class.
    virtual Attribute* newValue(RWETokenizer& tokens);
    virtual Attribute* newValue();
    virtual Attribute* newValue(Repository& repository);
    virtual AttributeDef* operator[](int i);
    virtual AttributeDef* find(const AttributeDef* def);
    virtual AttributeDef* findAttributeDef(const RWEString& name);
    virtual const AttributeDef* const_findAttributeDef(const RWEString& name) const;
    virtual size_t entries() const;
    virtual AttributeDef* remove(AttributeDef* def);
    virtual void insertAt(size_t index, AttributeDef* def);
    virtual void expand();
    virtual const RWEString& relatedName() const;
    virtual int inDerivation(const RWEString& name, int& depth) const;
    virtual const AttGroupDerivation* inheritance() const;
    virtual void dprint(int indent, std::ostream& out, int newline) const;
    virtual void setEqualTo(const AttributeDef& other);

    // Envelope.
    AttributeDefType type() const { return _type; }
    void type(AttributeDefType t) { _type = t; }
    AttributeDef* body() const { return _body; }
    short position() const { return _position; }
    void position(short p);
    // The group body that holds this member (set by insertion), or null.
    AttributeDef* parent() const { return _parent; }
    void parent(AttributeDef* p) { _parent = p; }
    // The status of the definition (of its body); the group operations record here.
    Status& status() { return q()._status; }
    const Status& status() const { return q()._status; }
    // Where values record their checks: the parent's status, else this one's.
    Status& recordStatus() { return _parent ? _parent->status() : status(); }

    // Qualifiers.
    const RWEString& name() const;
    void name(const RWEString& text);
    int rangeApplies() const { return q()._rangeApplies; }
    void rangeApplies(int v) { q()._rangeApplies = v; }
    int lowerInt() const { return q()._lowerInt; }
    int upperInt() const { return q()._upperInt; }
    double lowerDouble() const { return q()._lowerDouble; }
    double upperDouble() const { return q()._upperDouble; }
    const RWDate& lowerDate() const { return q()._lowerDate; }
    const RWDate& upperDate() const { return q()._upperDate; }
    const RWTime& lowerTime() const { return q()._lowerTime; }
    const RWTime& upperTime() const { return q()._upperTime; }
    void lowerInt(int v);
    void upperInt(int v);
    void lowerDouble(double v);
    void upperDouble(double v);
    void lowerDate(const RWDate& v);
    void upperDate(const RWDate& v);
    void lowerTime(const RWTime& v);
    void upperTime(const RWTime& v);
    int enumApplies() const { return q()._enumApplies; }
    void enumApplies(int v);
    RWOrdered* enumeratedValues() { return q()._enumeratedValues.get(); }
    const RWOrdered* const_enumeratedValues() const { return q()._enumeratedValues.get(); }
    void addEnumValue(const char* text);
    int transient() const { return q()._transient; }
    void transient(int v) { q()._transient = v; }
    int transientQualifier() const { return q()._transientQualifier; }
    void transientQualifier(int v) { q()._transientQualifier = v; }
    int persistentQualifier() const { return q()._persistentQualifier; }
    void persistentQualifier(int v) { q()._persistentQualifier = v; }
    int parentRelation() const { return q()._parentRelation; }
    void parentRelation(int v) { q()._parentRelation = v; }
    int propagateCopy() const { return q()._propagateCopy; }
    void propagateCopy(int v) { q()._propagateCopy = v; }
    int propagateDelete() const { return q()._propagateDelete; }
    void propagateDelete(int v) { q()._propagateDelete = v; }
    int aliasApplies() const { return q()._aliasApplies; }
    void aliasApplies(int v) { q()._aliasApplies = v; }
    int aliasStringApplies() const { return q()._aliasStringApplies; }
    void aliasStringApplies(int v) { q()._aliasStringApplies = v; }
    int defaultValueApplies() const { return q()._defaultValueApplies; }
    void defaultValueApplies(int v) { q()._defaultValueApplies = v; }
    int noReadApplies() const { return q()._noReadApplies; }
    void noReadApplies(int v) { q()._noReadApplies = v; }
    int noWriteApplies() const { return q()._noWriteApplies; }
    void noWriteApplies(int v) { q()._noWriteApplies = v; }
    int regexpApplies() const { return q()._regexpApplies; }
    void regexpApplies(int v) { q()._regexpApplies = v; }
    int databaseNameApplies() const { return q()._databaseNameApplies; }
    void databaseNameApplies(int v) { q()._databaseNameApplies = v; }
    int dictionaryIndex() const { return q()._dictionaryIndex; }
    void dictionaryIndex(int v) { q()._dictionaryIndex = v; }
    const RWEString& table() const;
    void table(const RWEString& text);
    const RWEString& column() const;
    void column(const RWEString& text);
    const RWEString& aliasString() const;
    void aliasString(const RWEString& text);
    const RWEString& databaseName() const;
    void databaseName(const RWEString& text);
    const RWCRegexp& regexp() const;
    void regexp(const RWEString& pattern);
    const RWEString& regexpString() const;
    const RWEString& virtualMap() const;
    AttributeDef* virtualAttributeDef() const { return q()._virtualAttributeDef; }
    void virtualAttributeDef(AttributeDef* def) { q()._virtualAttributeDef = def; }
    // The group package a member came from, with that package's name for the written form.
    AttributeFactory* group() const { return q()._group; }
    const RWEString& groupName() const { return q()._groupName; }
    void group(AttributeFactory* g, const RWEString& groupName);
    // The member was brought in from a group (it has a group package or its name).
    bool fromGroup() const { return q()._group || !q()._groupName.isNull(); }
    void defaultValue(double& out) const { out = q()._defaultDouble; }
    void defaultValue(int& out) const { out = q()._defaultInt; }
    void defaultValue(RWDate& out) const;
    void defaultValue(RWTime& out) const;
    void defaultValue(RWEString& out) const;

    static int isAttributeNumeric(AttributeDefType type) {
        return type == ATT_TYPE_FLOAT || type == ATT_TYPE_INT;
    }

    // Text form.
    int createFromTokens(RWETokenizer& tokens);
    int extractDefaultValue(RWETokenizer& tokens);
    int extractNoRead(RWETokenizer& tokens);
    int extractNoWrite(RWETokenizer& tokens);
    int extractAlias(RWETokenizer& tokens);
    int extractRange(RWETokenizer& tokens);
    int extractRegexp(RWETokenizer& tokens);
    int extractEnum(RWETokenizer& tokens);
    int extractDatabaseName(RWETokenizer& tokens);
    int extractTransientOrPersistent(RWETokenizer& tokens);
    int extractRelationProperties(RWETokenizer& tokens);
    static void getValueBetweenQuotes(RWEString& text, RWETokenizer& tokens);
    static bool nextAttrDef(const RWEString& word);
    RWEString attributeDefAsString() const;
    // Appends the text, between double quotes when it holds a blank, tab or newline.
    static void addNameToString(RWEString& out, const RWEString& text);
    // The template keyword of a type ("UNKNOWN" for none).
    static const char* keyword(AttributeDefType type);

    // Class-level values.
    static const RWEString _separator;
    static const RWEString _undefined;
    static const RWEString _regexStringUndefined;
    static const RWEString _unknown;
    static const RWCRegexp& regexUndefined();
    static const RWEString& _nullAsString();
    // The trace switch (TRACE).
    static bool tracing();
    // Re-reads the environment switches of the old gateway (GATEWAY_USE_CHAR_AS_NULL,
    // TRACE, GATEWAY_DATE, ATTRIBUTE_SEPARATOR, CV_QUIETDIVZERO, GATEWAY_READ_HASH,
    // CV_IGNORE_DUPLICATES, CV_ALARM_TRACE,
    // APPGATEWAY_REL_DEF_COLN_SIZE); they are read once when the library loads, and
    // programs that set them later call this at start-up.
    static void readEnvironment();

  protected:
    AttributeDef& q() { return _body ? *_body : *this; }
    const AttributeDef& q() const { return _body ? *_body : *this; }
    // A fresh copy of this definition's own class (a body copy for setEqualTo).
    virtual AttributeDef* copyBody() const { return new AttributeDef(*this); }
    void readBody(RWETokenizer& tokens);
    void writeDefault(RWEString& out) const;

    AttributeDefType _type = ATT_TYPE_UNKNOWN;
    AttributeDef* _body = nullptr;
    short _position = 0;
    AttributeDef* _parent = nullptr;

  private:
    void copyQualifiers(const AttributeDef& other);
    static const RWEString& held(const std::unique_ptr<RWEString>& own,
                                 const std::unique_ptr<RWEString>& body);
    const RWEString& stringField(std::unique_ptr<RWEString> AttributeDef::* field) const;
    void rangeWarning(const char* setter) const;

    std::unique_ptr<RWEString> _name;
    int _rangeApplies = 0;
    int _lowerInt = 0, _upperInt = 0;
    double _lowerDouble = 0.0, _upperDouble = 0.0;
    RWDate _lowerDate, _upperDate;
    RWTime _lowerTime, _upperTime;
    int _enumApplies = 0;
    std::unique_ptr<RWOrdered> _enumeratedValues;
    int _parentRelation = 0;
    int _aliasApplies = 0;
    std::unique_ptr<RWEString> _column;
    std::unique_ptr<RWEString> _table;
    int _aliasStringApplies = 0;
    std::unique_ptr<RWEString> _aliasString;
    int _transient = 0;
    int _transientQualifier = 0;
    int _persistentQualifier = 0;
    std::unique_ptr<RWEString> _virtualMap;
    AttributeDef* _virtualAttributeDef = nullptr;
    int _propagateCopy = 0;
    int _propagateDelete = 0;
    int _defaultValueApplies = 0;
    double _defaultDouble = 0.0;
    int _defaultInt = 0;
    std::unique_ptr<RWDate> _defaultDate;
    std::unique_ptr<RWTime> _defaultTime;
    std::unique_ptr<RWEString> _defaultString;
    int _regexpApplies = 0;
    std::unique_ptr<RWCRegexp> _regexp;
    std::unique_ptr<RWEString> _regexpString;
    int _databaseNameApplies = 0;
    std::unique_ptr<RWEString> _databaseName;
    int _noReadApplies = 0;
    int _noWriteApplies = 0;
    int _dictionaryIndex = -1;
    AttributeFactory* _group = nullptr;
    RWEString _groupName;
    Status _status;
};

std::ostream& operator<<(std::ostream& out, const AttributeDef& def);
