// Typed parameters of requests that arrive as text: the arguments of a stored-procedure
// call and the bind values of an open statement. A parameter reads its value from a text,
// binds it to a procedure (by value, or by address for an output) or to a statement, and
// prints it again. RWEToString<T> and RWEFromString<T> fix the text form of every value type.
//
// Texts: integers "%d" (long values "%ld"), doubles "%1.14G", dates "%Y/%m/%d", date-times
// "%Y/%m/%d %H:%M:%S" in the local zone; invalid or null dates print as the empty text.
#pragma once

#include <memory>

#include "kit/db.h"
#include "kit/dbosql.h"
#include "kitext/rwestring.h"

// The abstract parameter; the factories hand new objects to the caller, who deletes them.
class DbParam {
  public:
    DbParam() = default;
    DbParam(const DbParam&) = delete;
    DbParam& operator=(const DbParam&) = delete;
    virtual ~DbParam();

    virtual RWEString valueAsString() const = 0;
    virtual void valueFromString(const RWEString& value) = 0;
    // The format is not looked at: every kind reads its text alike.
    virtual void valueFromString(const RWEString& value, const RWEString& format);
    // Bind the value (or, for an output, its address); the base binds nothing.
    virtual void addToProc(RWDBStoredProc& proc);
    virtual void addToQuery(RWDBOSql& statement);
    // Appends a database null as the next argument.
    void addNull(RWDBStoredProc& proc) const;

    bool isNull() const { return _null; }
    void setNull(bool null) { _null = null; }
    bool isOutput() const { return _output; }
    void setOutput(bool output) { _output = output; }

    // "UNKNOWN", "INT", "FLOAT", "DATE", "DATETIME" or "STRING".
    static const RWEString& typeToString(RWDBValue::ValueType type);
    // "string", "int"/"integer", "float"/"real"/"double", "date", "time"/"datetime" in any
    // letter case; any other text gives NoType.
    static RWDBValue::ValueType typeFromString(const RWEString& name);
    // A parameter of int (char, short and int kinds), long (unsigned int, long and
    // unsigned long, so that no value is cut), double (float, double, decimal), date-time
    // (date, date-time) or string (string kinds, blob) values; null for other kinds.
    static DbParam* createType(RWDBValue::ValueType type);
    // The same for a procedure parameter, marked as output for an OUT or INOUT one.
    static DbParam* createType(const RWDBColumn& column);
    // As createType, with a one-entry buffer for binding to a statement.
    static DbParam* createOSql(RWDBValue::ValueType type);

  private:
    bool _null = false;
    bool _output = false;
};

// A parameter holding one value of T: int, long, double, RWDBDateTime or RWCString.
template <class T>
class DbTypeParam : public DbParam {
  public:
    DbTypeParam() = default;

    RWEString valueAsString() const override;
    void valueFromString(const RWEString& value) override;
    void valueFromString(const RWEString& value, const RWEString& format) override;
    // By value, or by address when the parameter is an output.
    void addToProc(RWDBStoredProc& proc) override;

    T value{};
};

// The same with a buffer bound to the value: a statement reads the value when it executes,
// so the parameter must outlive that.
template <class T>
class DbOSqlParam : public DbTypeParam<T> {
  public:
    DbOSqlParam() : _buffer(&this->value) {}
    void addToQuery(RWDBOSql& statement) override;

  private:
    RWDBTBuffer<T> _buffer;
};

extern template class DbTypeParam<int>;
extern template class DbTypeParam<long>;
extern template class DbTypeParam<double>;
extern template class DbTypeParam<RWDBDateTime>;
extern template class DbTypeParam<RWCString>;
extern template class DbOSqlParam<int>;
extern template class DbOSqlParam<long>;
extern template class DbOSqlParam<double>;
extern template class DbOSqlParam<RWDBDateTime>;
extern template class DbOSqlParam<RWCString>;

template <class T>
struct RWEToString;
template <class T>
struct RWEFromString;

template <>
struct RWEToString<char> {
    RWEString toString(const char& c) const;
};
template <>
struct RWEToString<int> {
    RWEString toString(const int& v) const;
};
template <>
struct RWEToString<unsigned> {
    RWEString toString(const unsigned& v) const;
};
template <>
struct RWEToString<long> {
    RWEString toString(const long& v) const;
};
template <>
struct RWEToString<unsigned long> {
    RWEString toString(const unsigned long& v) const;
};
template <>
struct RWEToString<double> {
    RWEString toString(const double& v) const;
};
template <>
struct RWEToString<RWCString> {
    RWEString toString(const RWCString& v) const;
};
template <>
struct RWEToString<RWEString> {
    RWEString toString(const RWEString& v) const;
};
template <>
struct RWEToString<RWDate> {
    RWEString toString(const RWDate& v) const;
};
template <>
struct RWEToString<RWTime> {
    RWEString toString(const RWTime& v) const;
};
template <>
struct RWEToString<RWDateTime> {
    RWEString toString(const RWDateTime& v) const;
};
template <>
struct RWEToString<RWDBDateTime> {
    RWEString toString(const RWDBDateTime& v) const;
};
// By the value's kind: integers in full, unsigned as unsigned; float and double kinds as
// doubles; decimals, durations and strings as the database's text; dates and date-times
// by their rules; blobs and unknown kinds as the empty text.
template <>
struct RWEToString<RWDBValue> {
    RWEString toString(const RWDBValue& v) const;
};

template <>
struct RWEFromString<int> {
    int fromString(const RWEString& text) const;
};
template <>
struct RWEFromString<long> {
    long fromString(const RWEString& text) const;
};
template <>
struct RWEFromString<double> {
    double fromString(const RWEString& text) const;
};
template <>
struct RWEFromString<RWCString> {
    RWCString fromString(const RWEString& text) const;
};
template <>
struct RWEFromString<RWDate> {
    RWDate fromString(const RWEString& text) const;
};
template <>
struct RWEFromString<RWTime> {
    RWTime fromString(const RWEString& text) const;
};
template <>
struct RWEFromString<RWDateTime> {
    RWDateTime fromString(const RWEString& text) const;
};
template <>
struct RWEFromString<RWDBDateTime> {
    RWDBDateTime fromString(const RWEString& text) const;
};
