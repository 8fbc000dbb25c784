// DataBuffer: collects bytes that arrive in many small pieces in a chain of fixed-size
// chunks, so that appending never moves stored bytes, and hands the content out as one
// string at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kit/cstring.h"

class DataBuffer {
  public:
    class DataBufferItem {
      public:
        explicit DataBufferItem(unsigned size) : bytes_(new char[size]) {}
        virtual ~DataBufferItem();
        char* data() { return bytes_.get(); }
        const char* data() const { return bytes_.get(); }

      private:
        std::unique_ptr<char[]> bytes_;
    };

    // A size of 0 counts as 1.
    explicit DataBuffer(unsigned itemSize);
    virtual ~DataBuffer();
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    void append(const char* data, unsigned length);
    // Appends `count` copies of `c`; a count below 1 appends nothing.
    void append(const char c, int count);
    // Keeps only the first chunk, empty; every byte is kept again.
    void clear();
    // From now on keeps at most `bytes` in all; what is appended past them is only counted.
    void keepAtMost(uint64_t bytes) { limit_ = bytes; }
    // The bytes kept.
    unsigned size() const;
    // The bytes appended since the buffer was made or cleared, kept or not.
    uint64_t appended() const { return appended_; }
    bool empty() const { return items_.size() == 1 && used_ == 0; }
    RWCString toString() const;

    // Appends an empty chunk and makes it the one being filled.
    DataBufferItem* newItem();

  private:
    template <class Fill>
    void appendWith(unsigned length, Fill fill);

    unsigned itemSize_;
    std::vector<std::unique_ptr<DataBufferItem>> items_;
    unsigned used_ = 0;
    DataBufferItem* current_ = nullptr;
    uint64_t limit_ = UINT64_MAX;
    uint64_t appended_ = 0;
};
