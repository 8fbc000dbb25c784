// Typed columns of a package and the attribute values that stand for one cell.
//
// A column stores INT (also UINT), DOUBLE (also FLOAT), TIME or STRING cells in the
// segments of its data holder. An attribute value is a pooled value body bound to a
// column and row: every reading goes to the cell, so it sees later writes, and writing
// through it writes the cell. Values come from the package's value pool.
//
// Conversions of doubles to integers (getInt, integer cells, integer results) truncate
// toward zero and saturate at the int limits; NaN gives 0.
#pragma once

#include <atomic>
#include <memory>

#include "formula/value.h"
#include "gwmodel/segments.h"
#include "kit/collectable.h"

class CvObjectBody;
class CvPackage;
class Filterable;

class CvColumn : public RWCollectableString {
  public:
    // A storable type makes the data holder over `master` and takes the segments the
    // package's other columns have; UINT is stored as INT and FLOAT as DOUBLE. Any other
    // type makes no holder (a subclass installs its own).
    CvColumn(CvPackage* package, CvSegmentMaster* master, const RWEString& name,
             AttributeType type);
    CvColumn(const CvColumn&) = delete;
    CvColumn& operator=(const CvColumn&) = delete;
    ~CvColumn() override;

    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    CvPackage* package() const { return package_; }
    virtual AttributeType attributeType() const { return type_; }
    // The type the column was made with (UINT and FLOAT as such): index keys follow it.
    AttributeType declaredType() const { return declared_; }
    virtual int segmentLength();
    // Relation columns only: plain columns throw CvException.
    virtual int cardinality(CvRowRef row);
    virtual CvObjectBody* object(CvRowRef row, int i);
    // A pooled value bound to the cell (count 0; the caller's CvValue holds it), or null
    // for a type without values.
    virtual CvValueBody* value(CvRowRef row);
    virtual CvValueBody* value(const Filterable& object);
    virtual void setValue(const CvRowRef& row, CvValueBody* value);
    virtual void setValue(const Filterable& object, CvValueBody* value);

    // The data segment of a number (low 16 bits); a number without one, or a column
    // without a data holder, throws CvException.
    CvDataSegment* segment(int n) const {
        if (!holder_) noHolder();
        return holder_->segment(n & 0xffff);
    }
    int rawCompare(const CvRowRef& a, const CvRowRef& b);
    // INT: the leading integer ("abc" is 0); DOUBLE: the leading number; STRING: the
    // text (empty is null); any other type, TIME included: null.
    void setUnknownType(const CvRowRef& row, const RWEString& text);
    CvSegmentHead* dataHolder() const { return holder_.get(); }
    // The cell read for the typed evaluation without a value body (see
    // CvFilterableBody::ownNumber): Int or Double for a plain INT or DOUBLE column whose
    // pooled values are CvIntAttribute or CvDoubleAttribute (their operators give the
    // literal bodies' results wherever the typed evaluation computes), Null for a null
    // cell, Boxed for every other column.
    CvScalar::Kind number(CvRowRef row, int& i, double& d);
    // number() where `pool` is the value pool of the column's package, asked once by a
    // caller reading several of its columns.
    CvScalar::Kind number(const CvValuePool* pool, CvRowRef row, int& i, double& d) {
        if (!pool || !holder_ || plainPool_.load(std::memory_order_relaxed) != pool)
            return number(row, i, d);
        return cellNumber(row, i, d);
    }
    // Whether number() reads this column's cells in place: asked once for a run of cells,
    // which cellNumber() then reads without asking again.
    bool numbersInPlace() { return plainValues(); }
    // number() of a column whose numbersInPlace() answered true.
    CvScalar::Kind cellNumber(CvRowRef row, int& i, double& d) const;

  protected:
    // For subclasses with their own storage: takes the holder and the reported type.
    void installDataHolder(CvSegmentHead* holder, AttributeType type);

  private:
    [[noreturn]] void noHolder() const;
    bool plainValues();
    CvPackage* package_;
    AttributeType type_;
    AttributeType declared_;
    std::unique_ptr<CvSegmentHead> holder_;
    // The package pool last seen making plain attribute values for this column.
    std::atomic<const CvValuePool*> plainPool_{nullptr};
};

// The base of the attribute values: a cell address, no copy of the cell.
class CvAttribute : public CvValueBody {
  public:
    CvAttribute() = default;
    CvAttribute(CvColumn* column, CvRowRef row) : column_(column), row_(row) {}
    ~CvAttribute() override;

    void bind(CvColumn* column, CvRowRef row) {
        column_ = column;
        row_ = row;
    }
    CvColumn* column() const { return column_; }
    CvRowRef rowRef() const { return row_; }
    // The cell's segment; an unbound value throws CvException.
    CvDataSegment* segment() const {
        if (!column_) unbound();
        return column_->segment(row_.segment);
    }
    void setNull() override;
    // Values hold no list: `out` is emptied.
    void valueAsList(CvValueCollection& out) const override;

  protected:
    [[noreturn]] static void unbound();
    CvColumn* column_ = nullptr;
    CvRowRef row_;
};

class CvIntAttribute : public CvAttribute {
  public:
    static constexpr int _nullValue = -2147483647;
    static constexpr int _invalidValue = -2147483646;
    static constexpr int _bothValue = -2147483645;
    static int nullValue() { return _nullValue; }

    using CvAttribute::CvAttribute;
    ~CvIntAttribute() override;

    // The cell (for a TIME column, its seconds as a signed int).
    int cell() const;

    unsigned hash() const override { return static_cast<unsigned>(cell()); }
    int isNull() const override { return cell() == _nullValue; }
    int getInt() const override { return cell(); }
    float getFloat() const override { return static_cast<float>(cell()); }
    double getDouble() const override { return cell(); }
    long getLong() const override { return cell(); }
    RWDate getDate() const override;
    RWTime getTime() const override;
    RWEString getString() const override;
    RWEString getKey() const override;
    CvValueBody* getLiteral() const override;
    AttributeType type() const override { return INT; }
    int isNumeric() const override { return 1; }

    void stringVal(const RWEString& text) override;
    using CvValueBody::stringVal;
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
    // -(-2147483648) is the DOUBLE 2147483648.0.
    CvValueBody* negate() const override;
    // INT when the result lies in -2147483644..2147483647 (truncated), else DOUBLE.
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody* other) const override;
    CvValueBody* MUL(const CvValueBody* other) const override;
    // DOUBLE i / getDouble(); no value for a zero divisor.
    CvValueBody* DIV(const CvValueBody* other) const override;
    // The remainder with the sign of i; no value for 0; by -1 always 0.
    CvValueBody* MOD(const CvValueBody* other) const override;
    // No value above 2147483647 or for NaN; below -2147483648 gives -2147483648.
    CvValueBody* POW(const CvValueBody* other) const override;
};

// A TIME cell: unsigned seconds since 1901, read as a signed int wherever an integer is
// asked for; 0 is null.
class CvTimeAttribute : public CvIntAttribute {
  public:
    using CvIntAttribute::CvIntAttribute;
    ~CvTimeAttribute() override;

    int isNull() const override { return cell() == 0; }
    RWTime getTime() const override;
    // "%Y/%m/%d %H:%M:%S" in the local zone; the empty text for null.
    RWEString getString() const override;
    CvValueBody* getLiteral() const override;
    AttributeType type() const override { return TIME; }

    // A time literal text; anything else makes the cell null.
    void stringVal(const RWEString& text) override;
    using CvValueBody::stringVal;
    void doubleVal(double value) override;
    void timeVal(const RWTime& value) override;
    // Moves the time by getInt() seconds (unsigned 32-bit); a null time stays null.
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody* other) const override;
    CvValueBody* negate() const override { return nullptr; }
    CvValueBody* MUL(const CvValueBody*) const override { return nullptr; }
    CvValueBody* DIV(const CvValueBody*) const override { return nullptr; }
    CvValueBody* MOD(const CvValueBody*) const override { return nullptr; }
    CvValueBody* POW(const CvValueBody*) const override { return nullptr; }
    CvValueBody* AND(const CvValueBody*) const override { return nullptr; }
    CvValueBody* OR(const CvValueBody*) const override { return nullptr; }
};

class CvDoubleAttribute : public CvAttribute {
  public:
    static double nullValue() { return cvNullDoubleCell; }

    using CvAttribute::CvAttribute;
    ~CvDoubleAttribute() override;

    double cell() const;

    // Truncated, as an unsigned 32-bit number; saturating; NaN 0.
    unsigned hash() const override;
    int isNull() const override { return cell() == cvNullDoubleCell; }
    int getInt() const override;
    float getFloat() const override { return static_cast<float>(cell()); }
    double getDouble() const override { return cell(); }
    long getLong() const override { return getInt(); }
    RWDate getDate() const override;
    RWTime getTime() const override;
    RWEString getString() const override;
    RWEString getKey() const override;
    CvValueBody* getLiteral() const override;
    AttributeType type() const override { return DOUBLE; }
    int isNumeric() const override { return 1; }

    void stringVal(const RWEString& text) override;
    using CvValueBody::stringVal;
    void intVal(int value) override;
    void doubleVal(double value) override;

    using CvValueBody::compareTo;
    int compareTo(const CvValueBody* other) const override;
    // Within CvValue::equalityTolerance(); false with a NaN.
    CvValueBody* EQ(const CvValueBody* other) const override;
    CvValueBody* NE(const CvValueBody* other) const override;
    CvValueBody* GT(const CvValueBody* other) const override;
    CvValueBody* LT(const CvValueBody* other) const override;
    CvValueBody* LE(const CvValueBody* other) const override;
    CvValueBody* GE(const CvValueBody* other) const override;
    CvValueBody* AND(const CvValueBody*) const override { return nullptr; }
    CvValueBody* OR(const CvValueBody*) const override { return nullptr; }
    CvValueBody* negate() const override;
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody* other) const override;
    CvValueBody* MUL(const CvValueBody* other) const override;
    CvValueBody* DIV(const CvValueBody* other) const override;
    CvValueBody* MOD(const CvValueBody*) const override { return nullptr; }
    // pow(d, getDouble()); a range or domain error writes "Expression Warning: In d ^ e"
    // and the error text to standard error and gives no value.
    CvValueBody* POW(const CvValueBody* other) const override;
};

class CvStringAttribute : public CvAttribute {
  public:
    static const RWEString& nullValue() { return RWEString::_nullString; }

    using CvAttribute::CvAttribute;
    ~CvStringAttribute() override;

    const RWEString& cell() const;

    unsigned hash() const override { return cell().hash(); }
    int isNull() const override { return cell().isNull(); }
    // The numeric readings throw CvException.
    int getInt() const override;
    float getFloat() const override;
    double getDouble() const override;
    long getLong() const override;
    RWDate getDate() const override;
    RWTime getTime() const override;
    RWEString getString() const override { return cell(); }
    RWEString getKey() const override { return cell(); }
    CvValueBody* getLiteral() const override;
    void valueAsString(RWEString& out) const override { out = cell(); }
    void appendValueAsString(RWEString& out) const override { out.append(cell()); }
    AttributeType type() const override { return STRING; }
    int isNumeric() const override { return 0; }

    void stringVal(const RWEString& text) override;
    using CvValueBody::stringVal;
    void intVal(int value) override;
    void doubleVal(double value) override;
    void timeVal(const RWTime& value) override;

    using CvValueBody::compareTo;
    // Bytes unsigned; on a common prefix the shorter first.
    int compareTo(const CvValueBody* other) const override;
    // Length and bytes.
    CvValueBody* EQ(const CvValueBody* other) const override;
    CvValueBody* NE(const CvValueBody* other) const override;
    // As C strings (a zero byte ends the text).
    CvValueBody* GT(const CvValueBody* other) const override;
    CvValueBody* LT(const CvValueBody* other) const override;
    CvValueBody* LE(const CvValueBody* other) const override;
    CvValueBody* GE(const CvValueBody* other) const override;
    CvValueBody* AND(const CvValueBody*) const override { return nullptr; }
    CvValueBody* OR(const CvValueBody*) const override { return nullptr; }
    CvValueBody* negate() const override { return nullptr; }
    // Concatenation.
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody*) const override { return nullptr; }
    CvValueBody* MUL(const CvValueBody*) const override { return nullptr; }
    CvValueBody* DIV(const CvValueBody*) const override { return nullptr; }
    CvValueBody* MOD(const CvValueBody*) const override { return nullptr; }
    CvValueBody* POW(const CvValueBody*) const override { return nullptr; }
};

// Makes unbound attribute values for a pool.
class CvAttributeFactory : public CvValueFactory {
  public:
    ~CvAttributeFactory() override;
    // INT/UINT, FLOAT/DOUBLE, TIME and STRING values; null for any other type.
    CvValueBody* newValue(AttributeType type, CvValuePool* pool) override;
};

// An attribute name with its type.
class CvAttributeSpec : public RWCollectableString {
  public:
    CvAttributeSpec(const RWEString& name, AttributeType type)
        : RWCollectableString(name), type_(type) {}
    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    AttributeType type() const { return type_; }

  private:
    AttributeType type_;
};

inline CvScalar::Kind CvColumn::cellNumber(CvRowRef row, int& i, double& d) const {
    const CvDataSegment* s = segment(row.segment);
    s->checkRow(row.row);
    if (type_ == INT) {
        const int cell = static_cast<const CvIntSegment*>(s)->rawCell(row.row);
        if (cell == CvIntAttribute::_nullValue) return CvScalar::Null;
        i = cell;
        return CvScalar::Int;
    }
    const double cell = static_cast<const CvDoubleSegment*>(s)->rawCell(row.row);
    if (cell == cvNullDoubleCell) return CvScalar::Null;
    d = cell;
    return CvScalar::Double;
}
