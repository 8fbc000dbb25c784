// FieldWriter: writes chosen fields of one record, tab-separated, with no line end.
#pragma once

#include <iosfwd>
#include <vector>

class RWEStringCollection;

class FieldWriter {
  public:
    FieldWriter();
    virtual ~FieldWriter();

    void addFieldIndex(int i);
    // The record's items at the indexes, in the order added. An index at or past the
    // record's end appends empty items to it and writes an empty field; a negative index
    // writes an empty field.
    void write(std::ostream& out, RWEStringCollection& record) const;

  private:
    std::vector<int> fields_;
};
