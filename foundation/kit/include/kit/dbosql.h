// Open SQL: a statement whose input values come from bound buffers and whose rows are
// fetched block by block into a buffer of many rows.
//
// Placeholders are written ":1" or ":name" (every occurrence is the next position, bound in
// the order of the buffers) or as PostgreSQL's "$1" ...; the ":" forms become "$n" outside
// quotes and comments. Rows stream from the server one block at a time, so a statement never
// holds more than its output buffer. While rows are pending the connection serves nothing
// else: fetch them all, or drop the statement (which reads and discards the rest).
//
// Handles: copies share one statement. The statement takes its connection's error handler at
// execute unless it was given one of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "kit/db.h"

namespace rwdb {
struct OSqlBody;
}

// An input buffer: values bound to one placeholder. A statement sends entry 0; buffers of
// more entries (array execution) are refused at execute.
class RWDBBuffer {
  public:
    virtual ~RWDBBuffer();
    virtual size_t entries() const = 0;
    // Entry i as the statement sends it.
    virtual RWDBValue value(size_t i) const = 0;
    // The server type the value is declared as (0: the statement's context decides).
    virtual unsigned serverType() const = 0;
};

// An output buffer: entries filled by fetch from one column of the result set, one block of
// entries() rows at a time, each entry with a null mark.
class RWDBOutputBuffer {
  public:
    virtual ~RWDBOutputBuffer();
    virtual size_t entries() const = 0;
    // Entry i from the server's text of a value (not null); false (the entry null) for a
    // text that is no value of the buffer's type: the fetch then fails naming it.
    virtual bool store(size_t i, const char* text, size_t length) = 0;
    virtual void storeNull(size_t i) = 0;
    // The name of the buffer's value type ("int", "double", ...).
    virtual const char* typeName() const = 0;
};

namespace rwdb {
// Read the server's text form of a value; false when the text is not one. An integer takes
// a decimal text only when it holds a whole number that fits.
bool readText(const char* text, size_t length, int& v);
bool readText(const char* text, size_t length, unsigned& v);
bool readText(const char* text, size_t length, long& v);
bool readText(const char* text, size_t length, float& v);
bool readText(const char* text, size_t length, double& v);
bool readText(const char* text, size_t length, RWCString& v);
bool readText(const char* text, size_t length, RWDateTime& v);
bool readText(const char* text, size_t length, RWDBDateTime& v);
template <class T>
const char* typeName();

// A field of a row in COPY's text form, its escapes undone in place: null (\N), or
// `length` bytes at `text` followed by a NUL.
struct CopyField {
    const char* text = nullptr;
    size_t length = 0;
    bool null = false;
};
// Splits a row of `COPY ... TO STDOUT` in the text form (fields separated by tabs, an
// optional final newline) and decodes each field in place into `fields`, at most `count`
// of them. `row` holds length + 1 bytes (PQgetCopyData ends each row with a NUL). Answers
// the number of fields the row holds.
size_t splitCopyRow(char* row, size_t length, CopyField* fields, size_t count);
}  // namespace rwdb

// A buffer of values of T (int, unsigned, long, float, double, RWCString, RWDateTime and
// RWDBDateTime), each with a null mark. As input it binds a placeholder (entry 0 is sent);
// as output (statement[0] >> buffer) it receives the next column of the result set.
template <class T>
class RWDBTBuffer : public RWDBBuffer, public RWDBOutputBuffer {
  public:
    // Over the caller's storage, which must outlive every execute and fetch that uses it.
    explicit RWDBTBuffer(T* data, size_t entries = 1)
        : data_(data), entries_(entries), nulls_(entries, 0) {}
    // Over storage of its own: `entries` values in their initial state, none null.
    explicit RWDBTBuffer(size_t entries)
        : own_(entries), data_(own_.data()), entries_(entries), nulls_(entries, 0) {}
    RWDBTBuffer(const RWDBTBuffer&) = delete;
    RWDBTBuffer& operator=(const RWDBTBuffer&) = delete;
    ~RWDBTBuffer() override = default;

    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    size_t entries() const override { return entries_; }
    bool isNull(size_t i) const { return nulls_[i] != 0; }
    void setNull(size_t i) { nulls_[i] = 1; }
    void unsetNull(size_t i) { nulls_[i] = 0; }

    RWDBValue value(size_t i) const override;
    unsigned serverType() const override;
    bool store(size_t i, const char* text, size_t length) override {
        const bool read = rwdb::readText(text, length, data_[i]);
        nulls_[i] = read ? 0 : 1;
        return read;
    }
    void storeNull(size_t i) override { nulls_[i] = 1; }
    const char* typeName() const override { return rwdb::typeName<T>(); }

  private:
    std::vector<T> own_;
    T* data_;
    size_t entries_;
    std::vector<unsigned char> nulls_;
};

extern template class RWDBTBuffer<int>;
extern template class RWDBTBuffer<unsigned>;
extern template class RWDBTBuffer<long>;
extern template class RWDBTBuffer<float>;
extern template class RWDBTBuffer<double>;
extern template class RWDBTBuffer<RWCString>;
extern template class RWDBTBuffer<RWDateTime>;
extern template class RWDBTBuffer<RWDBDateTime>;

// One fetched row: its values in column order.
class RWDBRow {
  public:
    size_t entries() const { return values_.size(); }
    // Bounds-checked (RWBoundsErr).
    const RWDBValue& operator[](size_t i) const;

  private:
    friend class RWDBOSql;
    std::vector<RWDBValue> values_;
};

// An output buffer of a number of rows over a result's schema.
class RWDBMultiRow {
  public:
    RWDBMultiRow(const RWDBSchema& schema, size_t rows);

    size_t entries() const { return rows_.size(); }
    const RWDBSchema& schema() const { return schema_; }
    // Bounds-checked (RWBoundsErr).
    const RWDBRow& operator[](size_t i) const;

  private:
    friend class RWDBOSql;
    RWDBSchema schema_;
    std::vector<RWDBRow> rows_;
};

class RWDBOSql {
  public:
    // All statement types run alike; the type is kept for callers that ask.
    enum StatementType { Query = 0, NonQuery = 1, Procedure = 2 };

    RWDBOSql();
    explicit RWDBOSql(const RWCString& sql, StatementType type = Query);

    // Binds the next placeholder to the buffer (not owned; it must outlive execute).
    RWDBOSql& operator<<(RWDBBuffer& input);

    // Runs the statement; rows of an earlier run that were not fetched are discarded. The
    // block size of the second argument is not used: the output buffer sets the block.
    void execute(const RWDBConnection& conn, size_t blockSize = 0);

    // Whether a result set is open: after execute of a statement that returns rows (also
    // none), until a fetch finds no rows left.
    bool hasResult() const;
    // The open result set's columns (empty without one).
    RWDBSchema schema() const;

    // Output binding of result set `index`: statement[0] >> rows. A statement has one
    // result set; other indexes give the status invalidPosition at the next fetch.
    class OutputBinding {
      public:
        RWDBOSql& operator>>(RWDBMultiRow& rows);
        // Binds the buffer to the next column of the result set (in place of a multi-row);
        // the block is the smallest buffer's entries. Chains: statement[0] >> a >> b.
        OutputBinding& operator>>(RWDBOutputBuffer& column);

      private:
        friend class RWDBOSql;
        OutputBinding(RWDBOSql& statement, size_t index) : statement_(statement), index_(index) {}
        RWDBOSql& statement_;
        size_t index_;
    };
    OutputBinding operator[](size_t index);

    // A query without bound values is run as `COPY (query) TO STDOUT` and its rows read in
    // COPY's text form into typed output buffers (not a multi-row): a buffer a row rather
    // than a result each. The server shows the COPY with the query inside it. Set before
    // execute; the schema then comes from a description of the query.
    void readByCopy(bool on);

    // Fills the bound output buffer from its first row with the next rows of the result
    // set; a fetch that finds none closes the result set.
    void fetch();
    long rowsFetched() const;
    // The rows changed by a statement that returns none.
    long rowCount() const;

    bool isValid() const;
    RWDBStatus status() const;
    StatementType type() const;

    void setErrorHandler(RWDBErrorHandler handler);
    RWDBErrorHandler errorHandler() const;

  private:
    friend struct rwdb::Access;
    std::shared_ptr<rwdb::OSqlBody> body_;
};
