// AttributeRelationDef: the body of a RELATION or RELATIONMANY definition: the related
// package, the remote and local labels and the reverse name.
#pragma once

#include "oldgateway/attributedef.h"

class AttributeRelationDef : public AttributeDef {
    RWDECLARE_COLLECTABLE(AttributeRelationDef)

  public:
    AttributeRelationDef();
    // The body constructor, then the relation tail.
    AttributeRelationDef(short position, AttributeDefType type, RWETokenizer& tokens);
    AttributeRelationDef(const AttributeRelationDef& other) = default;
    ~AttributeRelationDef() override;

    bool operator==(const AttributeRelationDef& other) const;

    Attr* clone() const override { return new AttributeRelationDef(*this); }
    const RWEString& remoteLabelName() const override { return _remoteLabel; }
    const RWEString& localLabelName() const override { return _localLabel; }
    const RWEString& reverseName() const override { return _reverseName; }
    const RWEString& relatedName() const override { return _relatedName; }
    void dprint(int indent, std::ostream& out, int newline) const override;

    int extractLabel(RWETokenizer& tokens, RWEString& label);
    int extractReverse(RWETokenizer& tokens);

  protected:
    AttributeDef* copyBody() const override { return new AttributeRelationDef(*this); }

  private:
    RWEString _relatedName;
    RWEString _remoteLabel{"Default"};
    RWEString _localLabel{"Default"};
    RWEString _reverseName;
};
