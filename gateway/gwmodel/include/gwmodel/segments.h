// The storage under a package's columns: fixed-length typed data segments, the data
// holder of each column (its segments by segment number) and the segment master that keeps
// every holder of a package in step (numbers handed out, reused and released together).
//
// A row reference (segment number, row) addresses the same row in every column. Segment
// numbers and rows are checked: a reference into a deleted segment or past a segment's end
// throws CvException instead of reading foreign memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class CvRelation;
class CvTokenizer;
class LogUser;
class CvSegmentMaster;

// The address of one object row of a package.
struct CvRowRef {
    uint16_t segment = 0;
    uint16_t row = 0;
};

// The null cells of the four storable types.
inline constexpr int32_t cvNullIntCell = -2147483647;
inline constexpr double cvNullDoubleCell = 8.98846567431157854e307;  // largest double / 2

// The base of every segment. Readers and writers of another type throw CvException.
class CvDataSegment : public RWCollectable {
  public:
    explicit CvDataSegment(int length) : length_(length) {}
    CvDataSegment(const CvDataSegment&) = delete;
    CvDataSegment& operator=(const CvDataSegment&) = delete;
    ~CvDataSegment() override;

    int length() const { return length_; }
    virtual void initialize() = 0;

    virtual double doubleValue(int row) const;
    virtual int intValue(int row) const;
    virtual RWTime timeValue(int row) const;
    virtual const RWEString& stringValue(int row) const;
    virtual CvRelation* relationValue(int row) const;

    virtual void setNull(int row) = 0;
    virtual void setInt(int row, int value);
    virtual void setDouble(int row, double value);
    virtual void setString(int row, const RWEString& value);
    // A null pointer makes the cell null.
    virtual void setString(int row, const char* value);
    virtual void setTime(int row, const RWTime& value);
    // Sets the cell from the next field: an empty field is null.
    virtual void read(int row, CvTokenizer& fields) = 0;
    // 1 when both cells hold the same stored value.
    virtual int rawCompare(int row, CvDataSegment* other, int otherRow) = 0;
    // Null for a missing or null value, else the value read as the segment's type.
    virtual void setValue(int row, CvValueBody* value);

    // Throws CvException unless 0 <= row < length().
    void checkRow(int row) const {
        if (static_cast<unsigned>(row) >= static_cast<unsigned>(length_)) badRow(row);
    }

  protected:
    [[noreturn]] void badRow(int row) const;
    int length_;
};

// The cells of a numeric segment: a plain array, checked by row.
template <class T>
class CvNumberSegment : public CvDataSegment {
  public:
    // The checked cell without a virtual call.
    T cell(int row) const {
        checkRow(row);
        return cells_[row];
    }
    // The cell of a row already checked.
    T rawCell(int row) const { return cells_[row]; }

  protected:
    explicit CvNumberSegment(int length)
        : CvDataSegment(length), cells_(length > 0 ? new T[length] : nullptr) {}
    void fill(T value) { std::fill_n(cells_.get(), length_ > 0 ? length_ : 0, value); }
    void put(int row, T value) {
        checkRow(row);
        cells_[row] = value;
    }
    std::unique_ptr<T[]> cells_;
};

class CvIntSegment : public CvNumberSegment<int32_t> {
  public:
    explicit CvIntSegment(int length) : CvNumberSegment(length) {}
    ~CvIntSegment() override;

    void initialize() override { fill(cvNullIntCell); }
    int intValue(int row) const override { return cell(row); }
    void setInt(int row, int value) override { put(row, value); }
    void setNull(int row) override { put(row, cvNullIntCell); }
    void read(int row, CvTokenizer& fields) override;
    int rawCompare(int row, CvDataSegment* other, int otherRow) override;
    void setValue(int row, CvValueBody* value) override;
};

// Seconds since 1901-01-01 00:00:00 UTC, unsigned, kept in the integer cells; 0 is null.
class CvTimeSegment : public CvIntSegment {
  public:
    explicit CvTimeSegment(int length) : CvIntSegment(length) {}
    ~CvTimeSegment() override;

    void initialize() override { fill(0); }
    RWTime timeValue(int row) const override;
    void setTime(int row, const RWTime& value) override;
    void setNull(int row) override { put(row, 0); }
    // "%Y/%m/%d %H:%M:%S"; an unreadable field is null.
    void read(int row, CvTokenizer& fields) override;
};

class CvDoubleSegment : public CvNumberSegment<double> {
  public:
    explicit CvDoubleSegment(int length) : CvNumberSegment(length) {}
    ~CvDoubleSegment() override;

    void initialize() override { fill(cvNullDoubleCell); }
    double doubleValue(int row) const override { return cell(row); }
    void setDouble(int row, double value) override { put(row, value); }
    void setNull(int row) override { put(row, cvNullDoubleCell); }
    void read(int row, CvTokenizer& fields) override;
    int rawCompare(int row, CvDataSegment* other, int otherRow) override;
    void setValue(int row, CvValueBody* value) override;
};

// A counted immutable text that cells share (the kit's string copies its text).
class CvSharedText;

class CvStringSegment : public CvDataSegment {
  public:
    explicit CvStringSegment(int length);
    ~CvStringSegment() override;

    void initialize() override;
    const RWEString& stringValue(int row) const override;
    // Shares the text of the nearest of the ten rows before `row` that holds the same
    // text, else takes a text of its own. The empty text is null.
    void setString(int row, const RWEString& value) override;
    using CvDataSegment::setString;
    void setNull(int row) override;
    void read(int row, CvTokenizer& fields) override;
    int rawCompare(int row, CvDataSegment* other, int otherRow) override;
    void setValue(int row, CvValueBody* value) override;

    // 1 when the two rows share one text (the look-back found it).
    int sharesText(int row, int otherRow) const;

  private:
    void assign(int row, CvSharedText* text);
    std::unique_ptr<CvSharedText*[]> cells_;  // null: the empty text
};

// The placeholder of a free segment number: no cells; every access throws.
class CvEmptySegment : public CvDataSegment {
  public:
    CvEmptySegment() : CvDataSegment(0) {}
    ~CvEmptySegment() override;

    void initialize() override {}
    void setNull(int row) override;
    void read(int row, CvTokenizer& fields) override;
    int rawCompare(int row, CvDataSegment* other, int otherRow) override;
};

// The common base of a column's data holder.
class CvVirtualColumn : public RWCollectable {
  public:
    ~CvVirtualColumn() override;
};

// A column's segments, position = segment number. Registers with its master when made
// and leaves it when destroyed.
class CvSegmentHead : public CvVirtualColumn {
  public:
    explicit CvSegmentHead(CvSegmentMaster* master);
    CvSegmentHead(const CvSegmentHead&) = delete;
    CvSegmentHead& operator=(const CvSegmentHead&) = delete;
    ~CvSegmentHead() override;

    virtual int relationCardinality(CvRowRef row);
    virtual CvDataSegment* newSegment(int length) = 0;

    // A new segment (empty for length 0) with null cells, at `index` or appended for -1.
    uint16_t addSegment(int length, int index);
    void deleteSegment(int index);
    void deleteSegments();
    int rawCompare(CvRowRef a, CvRowRef b);

    int nSegments() const { return count_.load(std::memory_order_acquire); }
    // The segment of a number; a number without one throws CvException.
    CvDataSegment* segment(int n) const {
        if (static_cast<unsigned>(n) >= static_cast<unsigned>(nSegments())) badSegment(n);
        return slot(n).load(std::memory_order_acquire);
    }
    CvSegmentMaster* master() const { return master_; }

  private:
    // The segment table is two-level and never moves: a chunk of slots, once made, stays
    // where it is, so a reader of one segment may run while another thread appends a
    // segment (a result package that gets new objects while workers fill cells).
    static constexpr int chunkBits = 8;
    static constexpr int chunkSlots = 1 << chunkBits;
    static constexpr int maxChunks = 65536 / chunkSlots;
    struct Chunk {
        std::atomic<CvDataSegment*> slots[chunkSlots] = {};
    };
    std::atomic<CvDataSegment*>& slot(int n) const {
        return chunks_[static_cast<size_t>(n >> chunkBits)]
            .load(std::memory_order_acquire)
            ->slots[n & (chunkSlots - 1)];
    }
    // Puts `segment` (owned) at `n`, making its chunk when needed; deletes what was there.
    void place(int n, CvDataSegment* segment);
    [[noreturn]] void badSegment(int n) const;
    CvSegmentMaster* master_;
    mutable std::atomic<Chunk*> chunks_[maxChunks] = {};
    std::atomic<int> count_{0};
};

class CvIntData : public CvSegmentHead {
  public:
    explicit CvIntData(CvSegmentMaster* master) : CvSegmentHead(master) {}
    ~CvIntData() override;
    CvDataSegment* newSegment(int length) override { return new CvIntSegment(length); }
};

class CvDoubleData : public CvSegmentHead {
  public:
    explicit CvDoubleData(CvSegmentMaster* master) : CvSegmentHead(master) {}
    ~CvDoubleData() override;
    CvDataSegment* newSegment(int length) override { return new CvDoubleSegment(length); }
};

class CvStringData : public CvSegmentHead {
  public:
    explicit CvStringData(CvSegmentMaster* master) : CvSegmentHead(master) {}
    ~CvStringData() override;
    CvDataSegment* newSegment(int length) override { return new CvStringSegment(length); }
};

class CvTimeData : public CvSegmentHead {
  public:
    explicit CvTimeData(CvSegmentMaster* master) : CvSegmentHead(master) {}
    ~CvTimeData() override;
    CvDataSegment* newSegment(int length) override { return new CvTimeSegment(length); }
};

// What a segment master asks of its owner (the package).
class CvSegmentClient {
  public:
    virtual ~CvSegmentClient();
    virtual int segmentLength() = 0;
    virtual LogUser* logUser() = 0;
    // The owner's name for messages ("" by default).
    virtual RWEString segmentClientName() const;
};

class CvSegmentMaster {
  public:
    // At most this many segment numbers (16 bits).
    static constexpr int maxSegments = 65536;

    explicit CvSegmentMaster(CvSegmentClient* client);
    CvSegmentMaster(const CvSegmentMaster&) = delete;
    CvSegmentMaster& operator=(const CvSegmentMaster&) = delete;
    ~CvSegmentMaster();

    void manage(CvSegmentHead* head);
    void forget(CvSegmentHead* head);
    // Gives a new holder the segments the others have (free numbers as empty segments).
    void buildSegments(CvSegmentHead* head);
    // A segment of `length` rows in every holder; the most recently freed number first.
    // A length below 1, or no number left, throws CvException and changes nothing.
    int addSegments(int length);
    void deleteSegment(int index);
    void deleteAllSegments();

    int numDataSegments() const { return numDataSegments_; }
    const std::vector<int>& freeNumbers() const { return free_; }
    int nHeads() const { return static_cast<int>(heads_.size()); }
    int segmentLength() { return client_ ? client_->segmentLength() : 0; }
    LogUser* logUser() { return client_ ? client_->logUser() : nullptr; }

  private:
    void trace(const char* function, const RWEString& message);
    CvSegmentClient* client_;
    std::vector<CvSegmentHead*> heads_;  // by address
    std::vector<int> free_;              // in the order of deletion
    int numDataSegments_ = 0;
};
