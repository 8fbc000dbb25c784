#include "kitext/databuffer.h"

#include <algorithm>
#include <cstring>

DataBuffer::DataBufferItem::~DataBufferItem() = default;

DataBuffer::DataBuffer(unsigned itemSize) : itemSize_(itemSize ? itemSize : 1) {
    newItem();
}

DataBuffer::~DataBuffer() = default;

DataBuffer::DataBufferItem* DataBuffer::newItem() {
    items_.push_back(std::make_unique<DataBufferItem>(itemSize_));
    current_ = items_.back().get();
    used_ = 0;
    return current_;
}

// Fills the rest of the current chunk, then new chunks, only for bytes left over.
// fill(dest, offset, n) writes n bytes of the appended data starting at offset.
template <class Fill>
void DataBuffer::appendWith(unsigned length, Fill fill) {
    appended_ += length;
    const uint64_t kept = size();
    if (kept >= limit_) return;
    if (length > limit_ - kept) length = static_cast<unsigned>(limit_ - kept);
    unsigned done = 0;
    while (done < length) {
        if (used_ == itemSize_) newItem();
        const unsigned n = std::min(itemSize_ - used_, length - done);
        fill(current_->data() + used_, done, n);
        used_ += n;
        done += n;
    }
}

void DataBuffer::append(const char* data, unsigned length) {
    if (!data) return;
    appendWith(length, [data](char* dest, unsigned offset, unsigned n) {
        std::memcpy(dest, data + offset, n);
    });
}

void DataBuffer::append(const char c, int count) {
    if (count < 1) return;
    appendWith(static_cast<unsigned>(count),
               [c](char* dest, unsigned, unsigned n) { std::memset(dest, c, n); });
}

void DataBuffer::clear() {
    items_.resize(1);
    current_ = items_.front().get();
    used_ = 0;
    limit_ = UINT64_MAX;
    appended_ = 0;
}

unsigned DataBuffer::size() const {
    return static_cast<unsigned>(items_.size() - 1) * itemSize_ + used_;
}

RWCString DataBuffer::toString() const {
    RWCString out;
    out.capacity(size());
    for (size_t i = 0; i + 1 < items_.size(); ++i) out.append(items_[i]->data(), itemSize_);
    out.append(current_->data(), used_);
    return out;
}
