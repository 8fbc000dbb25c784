// Bulk columns: the values of one table column for many rows, filled one row at a time (from
// text or typed) and handed to a kit bulk inserter in slices. BulkColumn::columnFromType
// makes a column by type name: INT, LONG, UINT, FLOAT, DOUBLE (numeric columns with null
// marks), STRING (texts) or DATE, DATETIME, TIME (points in time), letter case ignored.
//
// Numeric texts are read whole, as BIND and ARG values are (blanks around them allowed): a
// text that is not a number ("12abc", "abc", "--3"), an infinity or NaN, or a number beyond
// the column's range throws CvException naming the text, leaving the column unchanged; the
// empty text is a null. INT and UINT hold 32 bits, LONG this platform's long (64
// bits). Date texts are read with the column's format ("%Y/%m/%d %H:%M:%S" at first), or as
// kit seconds when the format is "RWTime"; a date text that does not read throws
// CvException "Couldn't parse date: " and the text, leaving the column unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kitext/rwestring.h"

class RWDBBulkInserter;
class RWDBConnection;
class RWTime;
template <class T>
class RWDBVector;
class RWDBStringVector;
class RWDBDateVector;

class BulkColumn {
  public:
    explicit BulkColumn(const RWEString& name);
    virtual ~BulkColumn();
    BulkColumn(const BulkColumn&) = delete;
    BulkColumn& operator=(const BulkColumn&) = delete;

    // A new column of the type named (see above); throws CvException "Unsupported column
    // type: " and the name for any other name.
    static std::unique_ptr<BulkColumn> columnFromType(const RWEString& type, const RWEString& name,
                                                      int capacity);

    // Empties the column; name, capacity and format stay.
    virtual void clear() = 0;
    // The format of date texts; other columns ignore it.
    virtual void format(const RWEString& format);
    // Adds the value of the next row from its text.
    virtual void addValue(const RWEString& text) = 0;
    // Adds the value of the next row from a number: INT and UINT take it, STRING and date
    // columns ignore it, the others throw CvException.
    virtual void addUnsignedInt(uint32_t value);
    // Binds a copy of rows start .. start+n-1 to the inserter under the column's name and
    // returns n: count, or fewer at the end of the values. Below 1 nothing is bound. The
    // copy lives until the next slice or the column's end, so the inserter must execute
    // before then.
    virtual int appendColumn(RWDBBulkInserter& inserter, RWDBConnection& connection, int start,
                             int count) = 0;
    // The number of rows added since construction or the last clear.
    virtual int entries() const = 0;
    // What the column holds on the heap: its values (with the room made for them) and the
    // slice bound last.
    virtual uint64_t heldBytes() const = 0;

    RWEString name() const { return _name; }
    // Identity.
    bool operator==(const BulkColumn& other) const { return this == &other; }

  private:
    RWEString _name;
};

// A numeric column over T (int, long, unsigned, float or double). It holds at most capacity
// values between clears; one more throws CvException and changes nothing.
template <class T>
class BulkBasetypeColumn : public BulkColumn {
  public:
    BulkBasetypeColumn(const RWEString& name, int capacity);
    ~BulkBasetypeColumn() override;

    void clear() override;
    void addValue(const RWEString& text) override;
    void addUnsignedInt(uint32_t value) override;
    int appendColumn(RWDBBulkInserter& inserter, RWDBConnection& connection, int start,
                     int count) override;
    int entries() const override { return _count; }
    uint64_t heldBytes() const override;

    virtual void append(const T& value);
    virtual void setNull();

  private:
    // The entry for the next value; throws when the column is full.
    size_t next() const;

    std::unique_ptr<RWDBVector<T>> _values;  // capacity entries, allocated once
    int _count = 0;
    std::unique_ptr<RWDBVector<T>> _pending;  // the slice bound last
};
extern template class BulkBasetypeColumn<int>;
extern template class BulkBasetypeColumn<long>;
extern template class BulkBasetypeColumn<unsigned>;
extern template class BulkBasetypeColumn<float>;
extern template class BulkBasetypeColumn<double>;

// Texts; the empty text is an empty string (which the database layer stores as NULL).
class BulkStringColumn : public BulkColumn {
  public:
    BulkStringColumn(const RWEString& name, int capacity);
    ~BulkStringColumn() override;

    void clear() override;
    void addValue(const RWEString& text) override;
    int appendColumn(RWDBBulkInserter& inserter, RWDBConnection& connection, int start,
                     int count) override;
    int entries() const override { return static_cast<int>(_values.size()); }
    uint64_t heldBytes() const override;

  private:
    std::vector<RWEString> _values;
    uint64_t _textBytes = 0;  // what the values' texts hold beyond their objects
    std::unique_ptr<RWDBStringVector> _pending;
    uint64_t _pendingBytes = 0;
};

// Points in time, held as kit seconds (64 bits) and sent as local date-times.
class BulkDateColumn : public BulkColumn {
  public:
    BulkDateColumn(const RWEString& name, int capacity);
    ~BulkDateColumn() override;

    void clear() override;
    void format(const RWEString& format) override;
    void addValue(const RWEString& text) override;
    int appendColumn(RWDBBulkInserter& inserter, RWDBConnection& connection, int start,
                     int count) override;
    int entries() const override { return static_cast<int>(_values.size()); }
    uint64_t heldBytes() const override;

    virtual void addTime(const RWTime& time);

  private:
    std::vector<uint64_t> _values;
    std::unique_ptr<RWDBDateVector> _pending;
    RWEString _format;
};
