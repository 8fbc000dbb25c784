#include "hubclient/requestbatch.h"

RequestBatch::RequestBatch(size_t rows, size_t bytes)
    : _bound{rows < 1 ? 1 : rows, bytes < 1 ? 1 : bytes} {}

void RequestBatch::add(size_t bytes) {
    ++_rows;
    _bytes += bytes;
}

void RequestBatch::clear() {
    _rows = 0;
    _bytes = 0;
}
