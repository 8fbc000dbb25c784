// The report criteria language: one filter text per report ordinal of a field, such as
// "> 100", "in (1, 5...9, 'abc')" or "not in ('x', 'y')", read into a criteria test that
// decides in memory whether a column value passes, renders itself as an SQL condition and,
// through the field's set, is written as the report definition's filter objects.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvXMLElement;
class PerformColumnDef;

enum CriteriaTokenType {
    CRITERIA_EQ = 200,
    CRITERIA_NE = 201,
    CRITERIA_LT = 202,
    CRITERIA_LE = 203,
    CRITERIA_GT = 204,
    CRITERIA_GE = 205,
    CRITERIA_OPEN = 1000,
    CRITERIA_CLOSE = 1001,
    CRITERIA_IN = 1002,
    CRITERIA_NOT_IN = 1003,
    CRITERIA_STRING = 1004,
    CRITERIA_NUMBER = 1005,
    CRITERIA_SEPARATOR = 1006,
    CRITERIA_RANGE = 1007,
    CRITERIA_END = 1008
};

// A literal made once for each attribute type it may be compared as.
class CriteriaLiteral {
  public:
    explicit CriteriaLiteral(const RWEString& text);
    const RWEString& text() const { return _text; }
    // 1 when value, read as the column's type, compares to the literal by the operator
    // (200-205); throws CvException for another operator.
    int compare(AttributeType type, const RWEString& value, int op) const;
    // The same with the value already made as the type (null when it cannot be).
    int compareMade(AttributeType type, const CvValue& value, int op) const;

  private:
    RWEString _text;
    std::array<CvValue, STRING + 1> _typed;  // INT ... STRING
};

// A test of one column value; the kit integer is the ordinal of the field that owns it.
class CriteriaTest : public RWCollectableInt {
  public:
    CriteriaTest(int fieldOrdinal, const RWEString& criteriaText)
        : RWCollectableInt(fieldOrdinal), _criteriaText(criteriaText) {}
    ~CriteriaTest() override;

    virtual CriteriaTest* clone() const = 0;
    // Nonzero when value, a text of the column's data, passes; the slot matters only to sets.
    virtual int test(PerformColumnDef& column, const RWEString& value, int slot) const = 0;
    // The SQL condition on column (written unchanged) for a column of the given type.
    virtual RWEString sql(const RWCString& column, AttributeType type) const = 0;
    virtual RWEString criteriaText() const { return _criteriaText; }

    // A literal in SQL: numbers as they stand when wholly a number, dates and times through
    // to_date, everything else quoted; a quote inside quotes is doubled.
    static RWEString sqlStringForLiteral(const RWEString& literal, AttributeType type);

  private:
    RWEString _criteriaText;
};

class CriteriaTestRelational : public CriteriaTest {
  public:
    CriteriaTestRelational(int fieldOrdinal, int op, const RWEString& value,
                           const RWEString& criteriaText);
    ~CriteriaTestRelational() override;
    CriteriaTest* clone() const override { return new CriteriaTestRelational(*this); }
    int test(PerformColumnDef& column, const RWEString& value, int slot) const override;
    // A "*" in the value is a wildcard here ("%"), and "=" becomes " like ".
    RWEString sql(const RWCString& column, AttributeType type) const override;
    int op() const { return _op; }
    const RWEString& value() const { return _literal.text(); }

  private:
    int _op;
    CriteriaLiteral _literal;
};

class CriteriaGroupItem : public RWCollectable {
  public:
    ~CriteriaGroupItem() override;
    virtual CriteriaGroupItem* clone() const = 0;
    virtual int test(PerformColumnDef& column, const RWEString& value, int slot) const = 0;
    virtual RWEString sql(const RWCString& column, AttributeType type) const = 0;
};

// Passes a value equal to its own, as "=" with that literal decides.
class CriteriaGroupValueItem : public CriteriaGroupItem {
  public:
    explicit CriteriaGroupValueItem(const RWEString& value) : _literal(value) {}
    ~CriteriaGroupValueItem() override;
    CriteriaGroupItem* clone() const override { return new CriteriaGroupValueItem(*this); }
    int test(PerformColumnDef& column, const RWEString& value, int slot) const override;
    RWEString sql(const RWCString& column, AttributeType type) const override;
    const RWEString& value() const { return _literal.text(); }
    const CriteriaLiteral& literal() const { return _literal; }

  private:
    CriteriaLiteral _literal;
};

// The integers low <= n < high; a value counts by its leading integer, whatever the column.
class CriteriaGroupRangeItem : public CriteriaGroupItem {
  public:
    CriteriaGroupRangeItem(int low, int high) : _low(low), _high(high) {}
    explicit CriteriaGroupRangeItem(int v);
    ~CriteriaGroupRangeItem() override;
    CriteriaGroupItem* clone() const override { return new CriteriaGroupRangeItem(*this); }
    int test(PerformColumnDef& column, const RWEString& value, int slot) const override;
    // Only for the numeric types: otherwise "Invalid type for range comparison".
    RWEString sql(const RWCString& column, AttributeType type) const override;
    int low() const { return _low; }
    int high() const { return _high; }

  private:
    int _low;
    int _high;
};

class CriteriaTestGroup : public CriteriaTest {
  public:
    using CriteriaTest::CriteriaTest;
    CriteriaTestGroup(const CriteriaTestGroup& other);
    CriteriaTestGroup& operator=(const CriteriaTestGroup&) = delete;
    ~CriteriaTestGroup() override;

    // Takes the item over.
    void addItem(CriteriaGroupItem* item) { _items.emplace_back(item); }
    int itemsInGroup() const { return static_cast<int>(_items.size()); }
    CriteriaGroupItem* item(int index) const;  // the kit's bounds error outside
    int testItem(int index, PerformColumnDef& column, const RWEString& value, int slot) const {
        return item(index)->test(column, value, slot);
    }
    // One item's text, or the items' texts joined by " or " in brackets; "(1 = 0)" for none.
    RWEString sql(const RWCString& column, AttributeType type) const override;

  protected:
    // 1 when some item passes the value.
    int anyPasses(PerformColumnDef& column, const RWEString& value, int slot) const;

  private:
    std::vector<std::unique_ptr<CriteriaGroupItem>> _items;
};

class CriteriaTestInGroup : public CriteriaTestGroup {
  public:
    using CriteriaTestGroup::CriteriaTestGroup;
    ~CriteriaTestInGroup() override;
    CriteriaTest* clone() const override { return new CriteriaTestInGroup(*this); }
    // Fails when there are no items.
    int test(PerformColumnDef& column, const RWEString& value, int slot) const override {
        return anyPasses(column, value, slot);
    }
};

class CriteriaTestNotInGroup : public CriteriaTestGroup {
  public:
    using CriteriaTestGroup::CriteriaTestGroup;
    ~CriteriaTestNotInGroup() override;
    CriteriaTest* clone() const override { return new CriteriaTestNotInGroup(*this); }
    // Passes when there are no items.
    int test(PerformColumnDef& column, const RWEString& value, int slot) const override {
        return !anyPasses(column, value, slot);
    }
    RWEString sql(const RWCString& column, AttributeType type) const override;
};

// The filters of one report field: slot n holds the test of report ordinal n + 1.
class CriteriaSet : public CriteriaTest {
  public:
    explicit CriteriaSet(int fieldOrdinal) : CriteriaTest(fieldOrdinal, RWEString()) {}
    CriteriaSet(const CriteriaSet& other);
    CriteriaSet& operator=(const CriteriaSet&) = delete;
    ~CriteriaSet() override;

    // Takes the test over; a test already in the slot is replaced. slot >= 0.
    void add(CriteriaTest* test, int slot);
    // The slot's test, null when empty; the kit's bounds error outside the slots.
    CriteriaTest* test(int slot) const;
    // The number of slots: the highest slot ever filled plus one.
    int testCount() const { return _count; }
    int depth() const { return testCount(); }

    CriteriaTest* clone() const override { return new CriteriaSet(*this); }
    // Passes for a slot outside the set or an empty slot; otherwise the slot's test decides.
    int test(PerformColumnDef& column, const RWEString& value, int slot) const override;
    // The non-empty slots' texts joined by " or " in brackets; empty when every slot is.
    RWEString sql(const RWCString& column, AttributeType type) const override;

    // One "Filter" object per non-empty slot: "report|field|ordinal|criteria text", a "|"
    // inside the text written as DEL.
    void xmlData(CvXMLElement* parent, const RWEString& reportId, const RWEString& fieldId) const;
    // One "Filter" object with Id "STUBB::" per non-empty slot: "STUBB::|slot|sql".
    void xmlData(CvXMLElement* parent) const;

  private:
    // Only the filled slots: an ordinal comes from a definition row, and a far one must not
    // make room for every slot below it.
    std::map<int, std::unique_ptr<CriteriaTest>> _slots;
    int _count = 0;
};

class CriteriaToken {
  public:
    CriteriaToken(int type, const RWEString& value) : _type(type), _value(value) {}
    int type() const { return _type; }
    RWEString value() const { return _value; }
    // The leading decimal integer (0 when none), as atoi reads it; clamped to the int range.
    int getInt() const;
    double getDouble() const;

  private:
    int _type;
    RWEString _value;
};

// Lexer and parser in one: reads one criteria text into one test of the set.
class CriteriaTokenParser {
  public:
    // The set is not owned and must outlive the parser.
    explicit CriteriaTokenParser(CriteriaSet* set) : _set(set) {}
    virtual ~CriteriaTokenParser();

    // Stores the test read from text in the slot; a blank text stores nothing. A syntax
    // error throws CvException "Syntax error at character N in criteria expression: TEXT"
    // and leaves the set as it was.
    void parse(const RWEString& text, int slot);

    CriteriaToken next();
    void skipLeadingWhiteSpace();
    [[noreturn]] void throwParseException() const;
    RWEString getQuotedString();
    RWEString getNumericString();
    // 1 and the date's text when a date (optionally with a time) starts here.
    int getDate(RWEString& value);

  private:
    CriteriaSet* _set;
    RWEString _text;
    int _position = -1;
};
