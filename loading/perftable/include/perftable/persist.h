// Reading and writing perform tables, rows, cells and their handles through the kit's
// binary streams (RWFile is one). A table stores its rows, and every row its table as a
// reference back, so a restored table comes back with its rows attached to it.
//
// Restoring raises CvException when the input is cut short or damaged; nothing that the
// failed restore made is left behind. A restored table holds one reference per row:
// attach a handle to it at once (the handle extraction does), and releasing that handle
// frees the table with its rows and the table information restored with it.
#pragma once

#include "perftable/handles.h"

class PerformTable;
class PerformTableCell;
class PerformTableRow;
class RWvistream;
class RWvostream;

// The stored object, taken by the caller (a table: attach a handle), or null when nil.
// An object of another class is refused.
RWvistream& operator>>(RWvistream& s, PerformTable*& table);
RWvistream& operator>>(RWvistream& s, PerformTableRow*& row);
RWvistream& operator>>(RWvistream& s, PerformTableCell*& cell);

// A handle is stored as its table or row pointer (nil for an invalid handle); reading
// one attaches the handle to what was read. A row handle reads back only a row of a table
// restored before it in the same store.
RWvostream& operator<<(RWvostream& s, const PerformTableHandle& handle);
RWvostream& operator<<(RWvostream& s, const PerformRowHandle& handle);
RWvistream& operator>>(RWvistream& s, PerformTableHandle& handle);
RWvistream& operator>>(RWvistream& s, PerformRowHandle& handle);
