// Typed bulk arrays that receive one selected column each, a block of rows at a time, and
// copy their entries into a package column's data segment (nulls included) or read them as
// text. CvDbBuffer members bind to the result set of a statement (RWDBOSql), CvDbVector
// members to a bulk reader; the n-th member made on a statement or reader receives its
// n-th column.
#pragma once

#include <memory>

#include "kit/collectable.h"
#include "kit/db.h"
#include "kit/dbbulkreader.h"
#include "kit/dbosql.h"
#include "kitext/rwestring.h"

class CvDataSegment;

class CvDbBuffer : public RWCollectable {
  public:
    // Copies `count` entries from `first` on into the segment's rows from `start` on.
    virtual void write(CvDataSegment* segment, int first, int start, int count) = 0;
    // The text of entry i; a null entry reads as the empty text.
    virtual RWEString operator[](int i) = 0;
};

class CvDbVector : public RWCollectable {
  public:
    virtual void write(CvDataSegment* segment, int first, int start, int count) = 0;
    virtual RWEString operator[](int i) = 0;
};

class CvDbIntBuffer : public CvDbBuffer {
  public:
    static const char* const _DefaultFormat;  // "%d"
    CvDbIntBuffer(RWDBOSql statement, int entries, const char* format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBTBuffer<int> _array;
    const char* _format;
};

// The 32 bits go to the segment read as a signed int.
class CvDbUnsignedIntBuffer : public CvDbBuffer {
  public:
    CvDbUnsignedIntBuffer(RWDBOSql statement, int entries);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBTBuffer<unsigned> _array;
};

class CvDbFloatBuffer : public CvDbBuffer {
  public:
    static const char* const _DefaultFormat;  // "%lf"
    CvDbFloatBuffer(RWDBOSql statement, int entries, const char* format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBTBuffer<float> _array;
    const char* _format;
};

class CvDbDoubleBuffer : public CvDbBuffer {
  public:
    static const char* const _DefaultFormat;  // "%lf"
    CvDbDoubleBuffer(RWDBOSql statement, int entries, const char* format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBTBuffer<double> _array;
    const char* _format;
};

// Entries hold strings of any length; the width is not used.
class CvDbStringBuffer : public CvDbBuffer {
  public:
    CvDbStringBuffer(RWDBOSql statement, int entries, int width);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBTBuffer<RWCString> _array;
};

class CvDbTimeBuffer : public CvDbBuffer {
  public:
    CvDbTimeBuffer(RWDBOSql statement, int entries, const RWEString& format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBTBuffer<RWDateTime> _array;
    RWEString _format;
};

class CvDbIntVector : public CvDbVector {
  public:
    static const char* const _DefaultFormat;  // "%d"
    CvDbIntVector(RWDBBulkReader reader, int entries, const char* format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBVector<int> _array;
    const char* _format;
};

class CvDbUnsignedIntVector : public CvDbVector {
  public:
    CvDbUnsignedIntVector(RWDBBulkReader reader, int entries);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBVector<unsigned> _array;
};

// 64-bit integers (counts, sums, bigint and decimal columns without a fraction). Into a
// segment they go as their low 32 bits.
class CvDbLongVector : public CvDbVector {
  public:
    static const char* const _DefaultFormat;  // "%ld"
    CvDbLongVector(RWDBBulkReader reader, int entries, const char* format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBVector<long> _array;
    const char* _format;
};

class CvDbFloatVector : public CvDbVector {
  public:
    static const char* const _DefaultFormat;  // "%lf"
    CvDbFloatVector(RWDBBulkReader reader, int entries, const char* format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBVector<float> _array;
    const char* _format;
};

class CvDbDoubleVector : public CvDbVector {
  public:
    static const char* const _DefaultFormat;  // "%lf"
    CvDbDoubleVector(RWDBBulkReader reader, int entries, const char* format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBVector<double> _array;
    const char* _format;
};

// Entries keep whole values; `width` is the room each entry has before a value needs room
// of its own.
class CvDbStringVector : public CvDbVector {
  public:
    CvDbStringVector(RWDBBulkReader reader, int entries, int width);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    RWDBStringVector _array;
};

class CvDbTimeVector : public CvDbVector {
  public:
    CvDbTimeVector(RWDBDatabase database, RWDBBulkReader reader, int entries,
                   const RWEString& format);
    void write(CvDataSegment* segment, int first, int start, int count) override;
    RWEString operator[](int i) override;

  private:
    std::unique_ptr<RWDBDateVector> _array;
    RWEString _format;
};
