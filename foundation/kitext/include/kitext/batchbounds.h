// The batches in which clients send long lists of rows, and what the servers that take them
// accept: the data server's clients (a bulk insert, a list of procedure calls) and the
// process manager's loaders and reports (their tables of data dependencies). Both sides
// read these numbers here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kitext {

// At most `rows` rows a batch, ended early before a row that would take it past `bytes`;
// a batch always takes its first row, so that a row longer than `bytes` goes alone.
struct BatchBound {
    size_t rows;
    size_t bytes;

    // Whether a batch that holds `heldRows` rows of `heldBytes` bytes takes one more of
    // `rowBytes` bytes.
    constexpr bool takes(size_t heldRows, size_t heldBytes, size_t rowBytes) const {
        if (heldRows == 0) return true;
        return heldRows < rows && rowBytes <= bytes && heldBytes <= bytes - rowBytes;
    }
};

// A request to a data server: well within its default request bounds (700,000 nodes and
// 64 MiB) for rows of a few dozen nodes.
inline constexpr BatchBound kDataServerBatch{10000, size_t{8} << 20};

// One message of a dependency table to the process manager (a row is one OBJECT, at most
// four nodes): cvpm reads it on its one loop, which serves every other client after it.
inline constexpr BatchBound kPmDependBatch{10000, size_t{2} << 20};

// What the process manager takes of one message from a client that sends dependency
// tables: its frame payload and inflated text, and its XML nodes (two a row, four with a
// loader's Class and Id: 300,000 rows, about 220 MB peak while it is read).
inline constexpr int64_t kPmDependMessageBytes = int64_t{32} << 20;
inline constexpr long kPmDependMessageNodes = 600000;

// The entries of both kinds one process may hold in the process manager's conflict table
// (CVPM_MAX_DEPEND_ROWS), and all its clients together (CVPM_MAX_DEPEND_TOTAL): about 240
// bytes an entry.
inline constexpr size_t kPmDependRowsPerProcess = 1000000;
inline constexpr size_t kPmDependRowsTotal = 4000000;

}  // namespace kitext
