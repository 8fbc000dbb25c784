// Typed values of the expression language.
//
// A CvValue is a one-pointer counted handle on a shared, read-only CvValueBody. An empty
// handle, or one whose body answers isNull(), is the null value; operators on handles
// propagate null before any body operator runs. Body counts are atomic, so handles on one
// body may be copied and dropped in any thread. A body made by a value pool remembers
// its pool and goes back to it when its last handle lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class CvValueCollection;
class CvScalar;
class CvValuePool;
class RWEOrdered;
class RWEUniqueInsertor;
struct CvValuePoolAnchor;

// The attribute type codes used system-wide. 12 has no name.
enum AttributeType : int32_t {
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
    RELATION_ONE = 10,
    RELATION_MANY = 11,
    INCOMPARABLE = 13,
    UINT = 14
};

// The abstract value body. Operators never change a body; they answer a shared truth
// body, a new body with count 0 and no pool, or null for "no result".
class CvValueBody : public RWCollectable {
  public:
    CvValueBody() = default;
    // A copy holds the same value but no handles and no pool.
    CvValueBody(const CvValueBody& other) : RWCollectable(other) {}
    CvValueBody& operator=(const CvValueBody&) = delete;
    ~CvValueBody() override;

    // The shared truth bodies (INT 1 and 0) of every comparison and logical result. They
    // ignore counting and are never freed.
    static CvValueBody* const _true_;
    static CvValueBody* const _false_;
    static CvValueBody* truth(bool b) { return b ? _true_ : _false_; }

    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override = 0;

    virtual void addReference() { count_.fetch_add(1, std::memory_order_relaxed); }
    // The count afterwards.
    virtual int removeReference() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int references() const { return count_.load(std::memory_order_relaxed); }

    virtual int isNull() const = 0;
    virtual int getInt() const = 0;
    virtual float getFloat() const = 0;
    virtual double getDouble() const = 0;
    virtual long getLong() const = 0;
    virtual RWDate getDate() const = 0;
    virtual RWTime getTime() const = 0;
    virtual RWEString getString() const = 0;
    virtual RWEString getKey() const = 0;
    // A new literal body with the same value; the caller owns it.
    virtual CvValueBody* getLiteral() const = 0;
    // Puts the value into `out` as an unboxed number, date or time and answers 1, when
    // the operators of the unboxed kind give exactly this body's results; else 0 (the
    // default). The literal INT, DOUBLE, DATE and TIME bodies answer 1, their subclasses
    // 0 unless they override this.
    virtual int unbox(CvScalar& out) const;

    virtual void valueAsString(RWEString& out) const;
    virtual void appendValueAsString(RWEString& out) const;
    virtual void valueAsList(CvValueCollection& out) const;
    virtual void fetchFilterables(RWEUniqueInsertor& out) const;

    virtual AttributeType type() const = 0;
    virtual int isNumeric() const = 0;

    // Setters through which pooled bodies of data models load a value. The defaults
    // throw CvException.
    virtual void setNull();
    virtual void stringVal(const RWEString& text);
    virtual void stringVal(const char* text);
    virtual void intVal(int value);
    virtual void doubleVal(double value);
    virtual void timeVal(const RWTime& value);

    using RWCollectable::compareTo;
    virtual int compareTo(const CvValueBody* other) const = 0;

    virtual CvValueBody* EQ(const CvValueBody* other) const = 0;
    virtual CvValueBody* NE(const CvValueBody* other) const = 0;
    virtual CvValueBody* GT(const CvValueBody* other) const = 0;
    virtual CvValueBody* LT(const CvValueBody* other) const = 0;
    virtual CvValueBody* LE(const CvValueBody* other) const = 0;
    virtual CvValueBody* GE(const CvValueBody* other) const = 0;
    virtual CvValueBody* AND(const CvValueBody* other) const = 0;
    virtual CvValueBody* OR(const CvValueBody* other) const = 0;
    virtual CvValueBody* negate() const = 0;
    virtual CvValueBody* ADD(const CvValueBody* other) const = 0;
    virtual CvValueBody* SUB(const CvValueBody* other) const = 0;
    virtual CvValueBody* MUL(const CvValueBody* other) const = 0;
    virtual CvValueBody* DIV(const CvValueBody* other) const = 0;
    virtual CvValueBody* MOD(const CvValueBody* other) const = 0;
    virtual CvValueBody* POW(const CvValueBody* other) const = 0;

    // The pool that takes the body back, or null (made with new, or its pool is gone).
    CvValuePool* pool() const;
    // Records the owning pool; value factories call it for the bodies they make for a
    // pool. Null detaches the body from its pool.
    void pool(CvValuePool* owner);

    // True when the switch CV_QUIETDIVZERO is on (read once, at the first call).
    static int quietDivZero();

  protected:
    std::atomic<int> count_{0};

  private:
    CvValuePoolAnchor* anchor_ = nullptr;
};

// The handle: one body pointer, one count change per copy.
class CvValue {
  public:
    CvValue() noexcept = default;
    explicit CvValue(CvValueBody* body) noexcept : body_(body) {
        if (counted(body_)) body_->addReference();
    }
    CvValue(const CvValue& other) noexcept : body_(other.body_) {
        if (counted(body_)) body_->addReference();
    }
    CvValue(CvValue&& other) noexcept : body_(other.body_) { other.body_ = nullptr; }
    ~CvValue() {
        if (counted(body_)) doRemove(body_);
    }
    CvValue& operator=(const CvValue& other);
    CvValue& operator=(CvValue&& other) noexcept;

    // Drops one reference; a body whose count reaches 0 goes back to its pool, or is
    // deleted. `body` is null afterwards.
    static void doRemove(CvValueBody*& body);

    CvValueBody* body() const { return body_; }
    bool isEmpty() const { return body_ == nullptr; }
    int isNull() const { return !body_ || body_->isNull(); }

    // Forwarders. On an empty handle the getters give neutral answers (UNKNOWN, 0, 0.0,
    // the empty text, the invalid date and time, no literal) and the setters throw.
    AttributeType type() const { return body_ ? body_->type() : UNKNOWN; }
    int isNumeric() const { return body_ ? body_->isNumeric() : 0; }
    const RWEString& typeAsString() const { return toString(type()); }
    int getInt() const { return body_ ? body_->getInt() : 0; }
    float getFloat() const { return body_ ? body_->getFloat() : 0.0f; }
    double getDouble() const { return body_ ? body_->getDouble() : 0.0; }
    long getLong() const { return body_ ? body_->getLong() : 0; }
    RWDate getDate() const;
    RWTime getTime() const;
    RWEString getString() const;
    RWEString getKey() const;
    CvValueBody* getLiteral() const { return body_ ? body_->getLiteral() : nullptr; }
    void valueAsString(RWEString& out) const;
    void appendValueAsString(RWEString& out) const;
    void valueAsList(CvValueCollection& out) const;
    void fetchFilterables(RWEUniqueInsertor& out) const;
    void intVal(int value);
    void doubleVal(double value);
    void timeVal(const RWTime& value);
    void stringVal(const RWEString& value);
    void setNull();

    // Null in, null out; a body result of null is the null value too.
    CvValue EQ(const CvValue& other) const;
    CvValue NE(const CvValue& other) const;
    CvValue GT(const CvValue& other) const;
    CvValue LT(const CvValue& other) const;
    CvValue LE(const CvValue& other) const;
    CvValue GE(const CvValue& other) const;
    CvValue AND(const CvValue& other) const;
    CvValue OR(const CvValue& other) const;
    CvValue ADD(const CvValue& other) const;
    CvValue SUB(const CvValue& other) const;
    CvValue MUL(const CvValue& other) const;
    CvValue DIV(const CvValue& other) const;
    CvValue MOD(const CvValue& other) const;
    CvValue POW(const CvValue& other) const;
    CvValue negate() const;

    // 0 when either is null, 1 for the same body, else the integer of the body's EQ.
    int operator==(const CvValue& other) const;
    // Nulls sort first.
    int compareTo(const CvValue& other) const;
    unsigned hash() const { return body_ ? body_->hash() : 0; }
    int identical(const CvValue& other) const { return body_ == other.body_; }
    int identical(const CvValueBody* other) const { return body_ == other; }

    // Type rules. A value pair compares by its type codes.
    static int canCompare(CvValue a, CvValue b);
    static int canCompare(AttributeType a, AttributeType b);
    static int canAdd(AttributeType a, AttributeType b);
    static int canSubtract(AttributeType a, AttributeType b);
    static int canMultiply(AttributeType a, AttributeType b);
    static int canDivide(AttributeType a, AttributeType b);
    static int canMod(AttributeType a, AttributeType b);
    static int canPower(AttributeType a, AttributeType b);
    static int canNegate(AttributeType a);
    static int isNumericType(AttributeType a) { return a >= INT && a <= LONG; }

    // The type's name, or "** BAD ATTRIBUTE TYPE INDEX " for a code without one.
    static const RWEString& toString(AttributeType type);
    // The code of an exact type name; any other text throws CvException.
    static AttributeType toType(RWEString name);
    static constexpr double equalityTolerance() { return 0.00001; }
    // Orders two bodies by compareTo (the comparison handed to CvValueList::sort).
    static int sortFunction(const RWCollectable* a, const RWCollectable* b);

  private:
    // The shared truth bodies ignore counting: their handles skip the calls. They lie in
    // one block, false first, so one comparison tells both from every other body, with no
    // branch on which of the two it is (that changes from one result to the next, and
    // such a branch is mispredicted half the time).
    static bool counted(const CvValueBody* b) {
        const auto first = reinterpret_cast<uintptr_t>(CvValueBody::_false_);
        return b && reinterpret_cast<uintptr_t>(b) - first >
                        reinterpret_cast<uintptr_t>(CvValueBody::_true_) - first;
    }

    CvValueBody* body_ = nullptr;
};

// One evaluation result that keeps INT, DOUBLE, DATE and TIME values unboxed, so that the
// operators of a compiled expression compute on plain numbers and allocate nothing. Any
// other value stays a body. `body` is the body the value came from (also for unboxed
// ones, so that a value compared with itself is recognised as the generic operators do)
// and is borrowed from its holder for the evaluation; `held` owns it where nothing else
// does. A scalar is filled once, right after construction.
class CvScalar {
  public:
    enum Kind : uint8_t { Null, Int, Double, Date, Time, Boxed };
    // For scratch scalars that are written before they are read: only the held handle is
    // made (a null scalar without a body otherwise).
    enum Scratch { scratch };

    CvScalar() : d(0.0), body(nullptr) {}
    explicit CvScalar(Scratch) {}
    CvScalar(const CvScalar&) = delete;
    CvScalar& operator=(const CvScalar&) = delete;

    Kind kind = Null;
    union {
        int i;
        double d;
        uint32_t day;           // DATE: the julian day, 0 for the invalid date
        unsigned long seconds;  // TIME: the kit's seconds, 0 for the invalid time
    };
    const CvValueBody* body;
    CvValue held;

    bool isNull() const { return kind == Null; }
    bool isNumber() const { return kind == Int || kind == Double; }
    // The number as a double (Int or Double only). Forced inline: the operators read every
    // operand through it, and a large unit may otherwise leave it out of line.
    __attribute__((always_inline)) double number() const {
        return kind == Int ? static_cast<double>(i) : d;
    }

    void setInt(int v) {
        kind = Int;
        i = v;
    }
    void setDouble(double v) {
        kind = Double;
        d = v;
    }
    void setDate(uint32_t julian) {
        kind = Date;
        day = julian;
    }
    void setTime(unsigned long s) {
        kind = Time;
        seconds = s;
    }
    // An integer result: INT when it fits, else DOUBLE (see cvformula::fitsIntResult).
    void setIntOrDouble(double r);
    // The shared truth body's value.
    void setTruth(bool b) {
        setInt(b ? 1 : 0);
        body = CvValueBody::truth(b);
    }
    // A body that lives at least as long as the evaluation (of a node, an object or the
    // truth bodies); null or a null body give Null. Defined in literals.h: the literal
    // INT, DOUBLE and truth bodies are read there without a virtual call.
    inline void borrow(const CvValueBody* b);
    // A body handed out by a data model: borrowed while something else holds it,
    // otherwise owned. Forced inline: attribute reads run it once per value.
    __attribute__((always_inline)) void read(CvValueBody* b) {
        if (b && b->references() == 0) held = CvValue(b);
        borrow(b);
    }
    // A value computed by a generic node.
    void take(CvValue&& v) {
        held = std::move(v);
        borrow(held.body());
    }
    // Another scalar's value, which that scalar gives up.
    void takeFrom(CvScalar& other);

    // The value as a handle: the body it came from, else a new literal body.
    CvValue box() const { return body ? CvValue(const_cast<CvValueBody*>(body)) : boxNew(); }
    // The same, moving the held reference out when there is one.
    CvValue release() {
        if (!held.isEmpty() && held.body() == body) return std::move(held);
        return box();
    }

  private:
    // A new literal body of the unboxed value (none for Null and Boxed).
    CvValue boxNew() const;
};

// The base of the literal bodies: never null, no pool of its own. The six comparisons
// answer by compareTo; the logical and arithmetic operators answer "no result" unless a
// kind gives them a meaning.
class CvLiteralValue : public CvValueBody {
  public:
    CvLiteralValue() = default;
    CvLiteralValue(const CvLiteralValue& other) = default;
    ~CvLiteralValue() override;
    int isNull() const override { return 0; }

    using CvValueBody::compareTo;
    CvValueBody* EQ(const CvValueBody* other) const override;
    CvValueBody* NE(const CvValueBody* other) const override;
    CvValueBody* GT(const CvValueBody* other) const override;
    CvValueBody* LT(const CvValueBody* other) const override;
    CvValueBody* LE(const CvValueBody* other) const override;
    CvValueBody* GE(const CvValueBody* other) const override;
    CvValueBody* AND(const CvValueBody* other) const override;
    CvValueBody* OR(const CvValueBody* other) const override;
    CvValueBody* negate() const override;
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody* other) const override;
    CvValueBody* MUL(const CvValueBody* other) const override;
    CvValueBody* DIV(const CvValueBody* other) const override;
    CvValueBody* MOD(const CvValueBody* other) const override;
    CvValueBody* POW(const CvValueBody* other) const override;
};

// Makes empty bodies of a type for a pool (which it records as their owner).
class CvValueFactory {
  public:
    virtual ~CvValueFactory();
    virtual CvValueBody* newValue(AttributeType type, CvValuePool* pool) = 0;
};

class CvValueCollection {
  public:
    virtual ~CvValueCollection();
    // 1 when stored, 0 for a null value.
    virtual int add(CvValue value) = 0;
    virtual int entries() = 0;
    virtual CvValue value(int i) = 0;
    virtual void clear() = 0;
    virtual void sort(int (*cmp)(const void*, const void*)) = 0;
    virtual void freeSpace(unsigned n);
};

// Values in insertion order, each holding one reference on its body.
class CvValueList : public CvValueCollection {
  public:
    explicit CvValueList(int capacity = 64);
    CvValueList(const CvValueList& other);
    CvValueList& operator=(const CvValueList& other);
    ~CvValueList() override;

    int add(CvValue value) override;
    int entries() override;
    // The i-th value; an index outside the list raises RWBoundsErr.
    CvValue value(int i) override;
    void clear() override;
    void sort(int (*cmp)(const void*, const void*)) override;
    void freeSpace(unsigned n) override;
    void sort(int (*cmp)(const RWCollectable*, const RWCollectable*));

  private:
    void addAll(const CvValueList& other);
    std::unique_ptr<RWEOrdered> list_;
};

// The literal classes, for CvScalar::borrow.
#include "formula/literals.h"  // IWYU pragma: export
