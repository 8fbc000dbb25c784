// Relation values: AttRelationOne (the key of one related object) and AttRelationMany
// (an ordered list of keys, "{n,k1,k2}" in data files), and AttRelationNode, one key.
#pragma once

#include <vector>

#include "oldgateway/attribute.h"

class AttRelationNode : public RWCollectable {
    RWDECLARE_COLLECTABLE(AttRelationNode)

  public:
    AttRelationNode() = default;
    explicit AttRelationNode(const RWEString& key) : _key(key) {}
    AttRelationNode(const AttRelationNode& other) = default;
    AttRelationNode& operator=(const AttRelationNode& other) = default;
    ~AttRelationNode() override;

    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override { return _key.hash(); }
    bool isEqual(const RWCollectable* other) const override;
    bool operator==(const AttRelationNode& other) const;
    const RWEString& key() const { return _key; }

  private:
    RWEString _key;
};

class AttRelationMany : public Attribute {
    RWDECLARE_COLLECTABLE(AttRelationMany)

  public:
    AttRelationMany();
    AttRelationMany(const AttRelationMany& other);
    AttRelationMany(RWETokenizer& tokens, AttributeDef* def);
    AttRelationMany(Repository& repository, AttributeDef* def);
    explicit AttRelationMany(AttributeDef* def);
    ~AttRelationMany() override;
    AttRelationMany& operator=(const AttRelationMany& other);

    bool isNull() const override { return _null; }
    void valueAsString(RWEString& out) const override { createRelationString(out); }
    using Attribute::valueAsString;
    Attr* clone() const override { return new AttRelationMany(*this); }
    AttrType getAttrType() const override { return AttrType::RELATION; }
    int EQ(Attr&) override { return -1; }
    int NE(Attr&) override { return -1; }
    int GT(Attr&) override { return -1; }
    int LT(Attr&) override { return -1; }
    int LE(Attr&) override { return -1; }
    int GE(Attr&) override { return -1; }
    int AND(Attr&) override { return -1; }
    int OR(Attr&) override { return -1; }

    int type() const override { return ATT_TYPE_RELATIONMANY; }
    // The keys joined by ", ".
    explicit operator RWEString() const override;
    RWEString relationId(int i) const override;
    int relationIdEntries() const override { return static_cast<int>(_keys.size()); }
    using Attribute::stringVal;
    void stringVal(AttributeDef& def, const char* text) override;
    int addRelation(const RWEString& key) override;
    int removeRelation(const RWEString& key) override;
    void clear(AttributeDef&) override { _keys.clear(); }
    bool valid() const override { return _valid; }
    void valid(int v) override { _valid = v != 0; }
    void isNull(int v) override { _null = v != 0; }
    void valueIntoRepository(AttributeDef& def, Repository& repository) override;
    void setEqualTo(const Attribute& other, AttributeDef* def) override;
    // Same type, same number of keys, every key of the other found here.
    bool operator==(const AttRelationMany& other) const;

    // Appends the keys of "{n,k1,...}"; a key missing from the text becomes "0". A count
    // that cannot be met by the text (above the keys present plus 10,000) clears the valid
    // flag and adds nothing.
    void extractRelations(const RWEString& text);
    void createRelationString(RWEString& out) const;
    void copyRelations(const AttRelationMany& other);

    // APPGATEWAY_REL_DEF_COLN_SIZE, else 1.
    static int initialCapacity();
    static constexpr size_t missingKeyAllowance = 10000;

  private:
    std::vector<RWEString> _keys;
    bool _valid = true;
    bool _null = false;
};

class AttRelationOne : public Attribute {
    RWDECLARE_COLLECTABLE(AttRelationOne)

  public:
    AttRelationOne() = default;
    AttRelationOne(const AttRelationOne& other) = default;
    AttRelationOne(RWETokenizer& tokens, AttributeDef* def);
    AttRelationOne(Repository& repository, AttributeDef* def);
    explicit AttRelationOne(AttributeDef* def);
    ~AttRelationOne() override;
    AttRelationOne& operator=(const AttRelationOne& other);

    bool isNull() const override { return _key.isNull(); }
    const char* getString() override { return _key.text().data(); }
    const char* getKey() override { return _key.text().data(); }
    void valueAsString(RWEString& out) const override { createRelationString(out); }
    using Attribute::valueAsString;
    Attr* clone() const override { return new AttRelationOne(*this); }
    AttrType getAttrType() const override { return AttrType::RELATION; }
    int EQ(Attr& other) override;
    int NE(Attr& other) override { return !EQ(other); }
    int GT(Attr& other) override;
    int LT(Attr& other) override;
    int LE(Attr& other) override;
    int GE(Attr& other) override;
    int AND(Attr&) override { return -1; }
    int OR(Attr&) override { return -1; }
    CvValueBody* ADD(Attr& other) override;
    bool isEqual(const RWCollectable* other) const override;
    bool valueIsEqual(const RWCollectable* other) const override { return isEqual(other); }

    int type() const override { return ATT_TYPE_RELATION; }
    explicit operator RWEString() const override { return _key.text(); }
    RWEString relationId(int i) const override { return i == 0 ? _key.text() : RWEString(); }
    int relationIdEntries() const override { return _key.text().isNull() ? 0 : 1; }
    using Attribute::stringVal;
    void stringVal(AttributeDef& def, const char* text) override;
    int addRelation(const RWEString& key) override;
    int removeRelation(const RWEString& key) override;
    void clear(AttributeDef&) override { _key.set(RWEString()); }
    bool valid() const override { return _key.valid(); }
    void valid(int v) override { _key.valid(v); }
    void isNull(int v) override { _key.isNull(v); }
    void valueIntoRepository(AttributeDef& def, Repository& repository) override;
    void setEqualTo(const Attribute& other, AttributeDef* def) override;
    bool operator==(const AttRelationOne& other) const;

    // "{1,key}" or "key".
    void extractRelation(const RWEString& text);
    void createRelationString(RWEString& out) const;

  private:
    MarkedText _key;
};
