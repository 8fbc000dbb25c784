// RequestBatch: how many rows go in one request to a data server. A data server reads a
// request of at most "DataServer.MaxRequestNodes" nodes (700,000 by default) and
// "DataServer.MaxRequestBytes" bytes (64 MiB); a client that sends more rows than that
// holds (the rows of a bulk insert, a list of procedure calls) sends them in batches, each
// well within both for rows of a few dozen nodes: at most 10,000 rows and about 8 MiB.
#pragma once

#include <cstddef>

class RequestBatch {
  public:
    static constexpr size_t kRows = 10000;
    static constexpr size_t kBytes = size_t{8} << 20;

    // A bound below 1 counts as 1.
    explicit RequestBatch(size_t rows = kRows, size_t bytes = kBytes);

    // Counts one row of about `bytes` bytes as sent text.
    void add(size_t bytes);
    // No more row fits: the batch is to be sent. A batch always takes its first row,
    // however long.
    bool full() const { return _rows >= _maxRows || _bytes >= _maxBytes; }
    size_t rows() const { return _rows; }
    size_t bytes() const { return _bytes; }
    bool empty() const { return _rows == 0; }
    // Starts the next batch.
    void clear();

  private:
    size_t _maxRows;
    size_t _maxBytes;
    size_t _rows = 0;
    size_t _bytes = 0;
};
