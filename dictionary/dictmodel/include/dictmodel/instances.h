// Entity instances: the concrete network elements of the reporting hierarchy, placed under
// their parent element, with their keys.
#pragma once

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class PREntityInstance;

class PREntityInstanceVisitor {
  public:
    virtual ~PREntityInstanceVisitor();
    virtual void visitInstance(PREntityInstance* instance) = 0;
};

// The string is the instance id.
class PREntityInstance : public RWCollectableString {
  public:
    PREntityInstance(const RWEString& id, const RWEString& entityId, const RWEString& fullKey,
                     const RWEString& localKey, const RWEString& parentInstanceId);
    // A placeholder that carries only its id.
    explicit PREntityInstance(const RWEString& id);
    PREntityInstance(const PREntityInstance&) = delete;
    PREntityInstance& operator=(const PREntityInstance&) = delete;
    // Forgets its children without destroying them.
    ~PREntityInstance() override;

    void setData(const RWEString& entityId, const RWEString& fullKey, const RWEString& localKey);
    // Appends the child and becomes its parent; a child that had another parent leaves that
    // parent's children. A child that is this instance or one of its ancestors would close
    // a cycle: refused (0), nothing changes. 1 when added.
    int addChild(PREntityInstance* child);
    // The local keys from below the nearest ancestor-or-self of the entity down to this
    // one, joined by the separator; empty when this instance is of that entity.
    RWEString nameToEntity(const RWEString& entityId, const RWEString& separator);
    RWEString instanceOfParentEntity(const RWEString& entityId) const;
    PREntityInstance* parentEntityInstance(const RWEString& entityId);
    int isAncestor(PREntityInstance* other) const;
    // Every instance of the entity in the subtree, not descending below a match.
    void giveUpChildren(RWCollection& out, const RWEString& entityId);
    // This instance, then each child's subtree in order.
    virtual void visit(PREntityInstanceVisitor& visitor);

    RWEString id() const { return *this; }
    const RWEString& entityId() const { return _entityId; }
    const RWEString& fullKey() const { return _fullKey; }
    const RWEString& localKey() const { return _localKey; }
    // The fifth text of the five-text constructor.
    const RWEString& parentInstanceId() const { return _parentInstanceId; }
    // Display name and label, empty until set.
    const RWEString& name() const { return _name; }
    const RWEString& label() const { return _label; }
    void setName(const RWEString& name) { _name = name; }
    void setLabel(const RWEString& label) { _label = label; }
    PREntityInstance* parent() const { return _parent; }
    const RWOrdered& children() const { return _children; }

  private:
    RWEString _entityId;
    RWOrdered _children{3};
    RWEString _fullKey;
    RWEString _localKey;
    RWEString _parentInstanceId;
    RWEString _name;
    RWEString _label;
    PREntityInstance* _parent = nullptr;
};
