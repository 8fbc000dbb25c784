// RequestBatch: how many rows go in one request to a data server. A data server reads a
// request of at most "DataServer.MaxRequestNodes" nodes and "DataServer.MaxRequestBytes"
// bytes; a client that sends more rows than that holds (the rows of a bulk insert, a list
// of procedure calls) sends them in batches of kitext::kDataServerBatch, each well within
// both for rows of a few dozen nodes.
#pragma once

#include <cstddef>

#include "kitext/batchbounds.h"

class RequestBatch {
  public:
    static constexpr size_t kRows = kitext::kDataServerBatch.rows;
    static constexpr size_t kBytes = kitext::kDataServerBatch.bytes;

    // A bound below 1 counts as 1.
    explicit RequestBatch(size_t rows = kRows, size_t bytes = kBytes);

    // Whether the batch takes one more row of about `bytes` bytes of sent text: a batch
    // always takes its first row; after it, a row that would take it past its row or byte
    // bound goes in the next batch (so a row longer than the byte bound goes alone).
    bool takes(size_t bytes) const { return _bound.takes(_rows, _bytes, bytes); }
    // Counts one row of about `bytes` bytes as sent text.
    void add(size_t bytes);
    size_t rows() const { return _rows; }
    size_t bytes() const { return _bytes; }
    bool empty() const { return _rows == 0; }
    // Starts the next batch.
    void clear();

  private:
    kitext::BatchBound _bound;
    size_t _rows = 0;
    size_t _bytes = 0;
};
