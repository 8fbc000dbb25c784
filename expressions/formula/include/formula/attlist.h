// Values of the older attribute-list model.
//
// AttList is the LIST value: a list of objects that travels in a CvValue like any other
// value (built-in functions that return related objects make one; fetchFilterables gives
// the objects back). It prints as "{id, id}", sorts equal to every other list and answers
// no result to every operator.
//
// Attr is the abstract base of the older model's attribute classes, with their own type
// codes (AttrType) and compatibility rules. Its defaults report a call that the concrete
// class did not provide on standard error and answer a neutral value.
#pragma once

#include <vector>

#include "formula/filterable.h"
#include "formula/value.h"
#include "kit/collectable.h"
#include "kitext/ordered.h"

class AttList : public CvLiteralValue {
  public:
    AttList();
    explicit AttList(unsigned capacity);
    // Shares the other's objects (one more reference each).
    AttList(const AttList& other);
    AttList& operator=(const AttList& other);
    ~AttList() override;

    // Stores the object with one more reference; an invalid handle is ignored.
    void addFilterable(Filterable object);
    // The stored object bodies in order.
    RWOrdered& list() { return _list; }
    void clear();
    void fetchFilterables(RWEUniqueInsertor& out) const override;

    AttributeType type() const override { return LIST; }
    virtual AttributeType getAttrType() const { return LIST; }
    int isNumeric() const override { return 0; }
    unsigned hash() const override { return 0; }
    int getInt() const override { return 0; }
    float getFloat() const override { return 0.0f; }
    double getDouble() const override { return 0.0; }
    long getLong() const override { return 0; }
    RWDate getDate() const override;
    RWTime getTime() const override;
    RWEString getString() const override;
    RWEString getKey() const override { return RWEString(); }
    CvValueBody* getLiteral() const override;
    void valueAsString(RWEString& out) const override;
    void appendValueAsString(RWEString& out) const override;

    using CvLiteralValue::compareTo;
    int compareTo(const CvValueBody*) const override { return 0; }
    CvValueBody* EQ(const CvValueBody*) const override { return nullptr; }
    CvValueBody* NE(const CvValueBody*) const override { return nullptr; }
    CvValueBody* GT(const CvValueBody*) const override { return nullptr; }
    CvValueBody* LT(const CvValueBody*) const override { return nullptr; }
    CvValueBody* LE(const CvValueBody*) const override { return nullptr; }
    CvValueBody* GE(const CvValueBody*) const override { return nullptr; }

  private:
    RWEOrdered _list;                  // the bodies, for list()
    std::vector<Filterable> _handles;  // one reference on each
};

// The type codes of the older model; 3 is a double (named "FLOAT" as well).
enum class AttrType : int {
    UNKNOWN = 0,
    INT = 1,
    FLOAT = 2,
    DOUBLE = 3,
    LONG = 4,
    DATE = 5,
    TIME = 6,
    STRING = 7,
    RELATION = 8,
    LIST = 9,
    INCOMPARABLE = 10
};

class Attr : public RWCollectable {
  public:
    Attr() = default;
    Attr(const Attr& other) = default;
    ~Attr() override;

    virtual bool isNull() const { return false; }
    virtual int getInt() { return 0; }
    virtual float getFloat() { return 0.0f; }
    virtual double getDouble() { return 0.0; }
    virtual long getLong() { return 0; }
    // The defaults report and hand out today, now and the empty text.
    virtual RWDate& getDate();
    virtual RWTime& getTime();
    virtual RWEString& getEString();
    virtual const char* getString() { return ""; }
    virtual const char* getKey() { return getString(); }
    virtual void valueAsString(RWEString& out) const = 0;
    virtual Attr* clone() const = 0;
    virtual Attr& operator=(Attr& other);
    virtual AttrType getAttrType() const;
    virtual const char* getAttrName() const { return "UKNOWN"; }
    virtual int isNumeric() { return 0; }
    virtual int EQ(Attr& other);
    virtual int NE(Attr& other);
    virtual int GT(Attr& other);
    virtual int LT(Attr& other);
    virtual int LE(Attr& other);
    virtual int GE(Attr& other);
    virtual int AND(Attr& other);
    virtual int OR(Attr& other);
    // Arithmetic answers a new literal body (count 0, no pool) owned by the caller, or
    // null for no result.
    virtual CvValueBody* negate();
    virtual CvValueBody* ADD(Attr& other);
    virtual CvValueBody* SUB(Attr& other);
    virtual CvValueBody* MUL(Attr& other);
    virtual CvValueBody* DIV(Attr& other);
    virtual CvValueBody* MOD(Attr& other);
    virtual CvValueBody* POW(Attr& other);
    // Comparable pairs by LT and GT; others by their type codes.
    virtual int valueCompareTo(const RWCollectable* other) const;
    virtual bool valueIsEqual(const RWCollectable* other) const;

    static int canCompare(const Attr& a, const Attr& b);
    static int canCompare(AttrType a, AttrType b);
    static int canAdd(AttrType a, AttrType b);
    static int canSubtract(AttrType a, AttrType b);
    static int canMultiply(AttrType a, AttrType b);
    static int canDivide(AttrType a, AttrType b);
    static int canMod(AttrType a, AttrType b);
    static int canPower(AttrType a, AttrType b);
    static int canNegate(AttrType a);
    static int isNumericType(AttrType a);
    static RWEString toString(AttrType type);
    RWEString getAttrTypeAsString() const { return toString(getAttrType()); }
};
