// AttGroupDef: the body of a package, group or group reference: its members in order,
// a by-name index once expanded, the expansion of group references into their members,
// and the derivation tree (AttGroupDerivation) of the groups a package was built from.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "oldgateway/attributedef.h"

class AttGroupDerivation : public RWCollectable {
    RWDECLARE_COLLECTABLE(AttGroupDerivation)

  public:
    AttGroupDerivation() = default;
    // Named node, made a parent of `child` (the node that includes this one).
    AttGroupDerivation(const RWEString& name, AttGroupDerivation* child);
    AttGroupDerivation(const AttGroupDerivation& other);
    AttGroupDerivation& operator=(const AttGroupDerivation& other);
    ~AttGroupDerivation() override;

    void addChild(AttGroupDerivation* child);
    // Takes ownership of the node.
    void addParent(AttGroupDerivation& node);
    // The i-th parent, or null with an error line when out of range.
    AttGroupDerivation* parent(int i) const;
    int numParents() const { return static_cast<int>(_parents.size()); }
    const std::vector<std::unique_ptr<AttGroupDerivation>>& parents() const { return _parents; }
    AttGroupDerivation* child() const { return _child; }
    const RWEString& name() const { return _name; }
    int inDerivation(const RWEString& name, int& depth) const;
    virtual void dprint(int indent, std::ostream& out) const;

  private:
    void copyParents(const AttGroupDerivation& other);
    std::vector<std::unique_ptr<AttGroupDerivation>> _parents;
    AttGroupDerivation* _child = nullptr;
    RWEString _name;
};

class AttGroupDef : public AttributeDef {
    RWDECLARE_COLLECTABLE(AttGroupDef)

  public:
    AttGroupDef();
    // A package or group: name, DATABASE, TRANSIENT/PERSISTENT, "{", members.
    explicit AttGroupDef(RWETokenizer& tokens);
    // A group reference inside a package (no members).
    AttGroupDef(short position, RWETokenizer& tokens);
    AttGroupDef(const AttGroupDef& other);
    AttGroupDef& operator=(const AttGroupDef& other);
    ~AttGroupDef() override;

    Attr* clone() const override;
    void writeTemplateDefinitions(const char* file, int indent) override;
    void writeTemplateDefinitions(std::ostream& out, int indent) override;
    AttributeDef* operator[](int i) override;
    AttributeDef* find(const AttributeDef* def) override;
    AttributeDef* findAttributeDef(const RWEString& name) override;
    const AttributeDef* const_findAttributeDef(const RWEString& name) const override;
    size_t entries() const override { return _orderedAttributes.size(); }
    AttributeDef* remove(AttributeDef* def) override;
    void insertAt(size_t index, AttributeDef* def) override;
    void expand() override;
    int inDerivation(const RWEString& name, int& depth) const override;
    const AttGroupDerivation* inheritance() const override { return _derivation.get(); }
    void dprint(int indent, std::ostream& out, int newline) const override;

    // Appends a member (taking ownership); null answers null.
    virtual AttributeDef* insert(RWCollectable* item);
    virtual void copyAttributes(const AttGroupDef& other);
    virtual void clearAttributes();
    virtual int expandGroup(AttributeDef& group, short start, AttGroupDerivation* parent,
                            int record);
    virtual void hashGroup();

    // Calls of expandGroup after which one expansion gives up.
    static constexpr int recursionLimit = 500;

  protected:
    AttributeDef* copyBody() const override { return new AttGroupDef(*this); }

  private:
    // Takes the first member out of this group (no name look-up).
    AttributeDef* takeFirst();
    void adopt(AttributeDef* def);

    int _hashing = 0;
    std::unordered_map<std::string, AttributeDef*> _attributes;
    std::vector<AttributeDef*> _orderedAttributes;  // owned
    int _expansionCount = 0;
    std::unique_ptr<AttGroupDerivation> _derivation;
};
