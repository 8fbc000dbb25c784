// Reads a result table in blocks: vectors bound to its columns in order are filled with up
// to their number of entries of rows at a time, each value parsed from the server's text
// straight into its vector, nulls marked per entry.
//
//     RWDBBulkReader reader(table);
//     reader << ids << names;
//     while (size_t n = reader()) ... entries 0 .. n-1 ...
#pragma once

#include <cstddef>
#include <memory>

#include "kit/db.h"

class RWDBBulkReader {
  public:
    // Unbound: reads nothing.
    RWDBBulkReader();
    explicit RWDBBulkReader(const RWDBTable& table);

    // Binds the next column of the table.
    RWDBBulkReader& operator<<(RWDBVector<int>& v);
    RWDBBulkReader& operator<<(RWDBVector<unsigned>& v);
    RWDBBulkReader& operator<<(RWDBVector<long>& v);
    RWDBBulkReader& operator<<(RWDBVector<float>& v);
    RWDBBulkReader& operator<<(RWDBVector<double>& v);
    // Entries hold whole values, also those longer than the vector's width.
    RWDBBulkReader& operator<<(RWDBStringVector& v);
    RWDBBulkReader& operator<<(RWDBDateVector& v);

    // Fills the bound vectors with the next rows, at most the smallest vector's entries;
    // answers how many (0 at the end, and on a failure, which goes to the table's error
    // handler and the status).
    size_t operator()();

    bool isValid() const;
    RWDBStatus status() const;

  private:
    struct Body;
    std::shared_ptr<Body> body_;
};
