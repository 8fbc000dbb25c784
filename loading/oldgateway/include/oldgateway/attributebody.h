// The old gateway's values seen by the expression engine.
//
// AttributeBody is a CvValueBody that borrows an Attribute (and its definition): its type
// is the attribute's getAttrType() code (INCOMPARABLE 10 becomes the engine's 13), an
// invalid or null attribute is the engine's null, the getters and setters forward to the
// attribute, and the operators call the attribute's own, the other operand seen as an Attr
// (another AttributeBody gives its attribute; any other body is seen through an
// AttrOperand). Comparison results 1 and 0 become the truth bodies, -1 no result.
#pragma once

#include "formula/value.h"
#include "oldgateway/attribute.h"

class AttributeBody : public CvValueBody {
  public:
    // Borrows both; `def` may be null (then the text setters throw as the base does).
    AttributeBody(Attribute& attribute, AttributeDef* def) : _attribute(attribute), _def(def) {}
    AttributeBody(const AttributeBody& other) = default;
    ~AttributeBody() override;

    Attribute& attribute() const { return _attribute; }
    AttributeDef* definition() const { return _def; }

    unsigned hash() const override;
    int isNull() const override;
    int getInt() const override { return _attribute.getInt(); }
    float getFloat() const override { return _attribute.getFloat(); }
    double getDouble() const override { return _attribute.getDouble(); }
    long getLong() const override { return _attribute.getLong(); }
    RWDate getDate() const override { return _attribute.getDate(); }
    RWTime getTime() const override { return _attribute.getTime(); }
    RWEString getString() const override { return RWEString(_attribute.getString()); }
    RWEString getKey() const override { return RWEString(_attribute.getKey()); }
    CvValueBody* getLiteral() const override;
    void valueAsString(RWEString& out) const override { _attribute.valueAsString(out); }
    // The printed value (the base appends getString(), empty for numbers of this model).
    void appendValueAsString(RWEString& out) const override {
        RWEString text;
        _attribute.valueAsString(text);
        out.append(text);
    }
    AttributeType type() const override;
    int isNumeric() const override { return _attribute.isNumeric(); }

    void setNull() override { _attribute.isNull(1); }
    void stringVal(const RWEString& text) override;
    void stringVal(const char* text) override;
    void intVal(int value) override;
    void doubleVal(double value) override;

    using CvValueBody::compareTo;
    int compareTo(const CvValueBody* other) const override;
    CvValueBody* EQ(const CvValueBody* other) const override;
    CvValueBody* NE(const CvValueBody* other) const override;
    CvValueBody* GT(const CvValueBody* other) const override;
    CvValueBody* LT(const CvValueBody* other) const override;
    CvValueBody* LE(const CvValueBody* other) const override;
    CvValueBody* GE(const CvValueBody* other) const override;
    CvValueBody* AND(const CvValueBody* other) const override;
    CvValueBody* OR(const CvValueBody* other) const override;
    CvValueBody* negate() const override { return _attribute.negate(); }
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody* other) const override;
    CvValueBody* MUL(const CvValueBody* other) const override;
    CvValueBody* DIV(const CvValueBody* other) const override;
    CvValueBody* MOD(const CvValueBody* other) const override;
    CvValueBody* POW(const CvValueBody* other) const override;

    // The engine code of an old-model type code, and back.
    static AttributeType engineType(AttrType type);
    static AttrType attrType(AttributeType type);

  protected:
    // For a body that outlives the definition it was made with.
    void forgetDefinition() { _def = nullptr; }

  private:
    Attribute& _attribute;
    AttributeDef* _def;
};

// Any engine body seen as an Attr operand of the old model.
class AttrOperand : public Attr {
  public:
    explicit AttrOperand(const CvValueBody& body);
    AttrOperand(const AttrOperand& other) = default;
    ~AttrOperand() override;

    bool isNull() const override { return _body.isNull(); }
    int getInt() override { return _body.getInt(); }
    float getFloat() override { return _body.getFloat(); }
    double getDouble() override { return _body.getDouble(); }
    long getLong() override { return _body.getLong(); }
    RWDate& getDate() override;
    RWTime& getTime() override;
    RWEString& getEString() override;
    const char* getString() override { return getEString().data(); }
    const char* getKey() override;
    void valueAsString(RWEString& out) const override { _body.valueAsString(out); }
    Attr* clone() const override { return new AttrOperand(*this); }
    AttrType getAttrType() const override { return AttributeBody::attrType(_body.type()); }
    int isNumeric() override { return _body.isNumeric(); }

  private:
    const CvValueBody& _body;
    RWDate _date{0UL};
    RWTime _time{0UL};
    RWEString _text;
    RWEString _key;
    bool _haveText = false;
};
