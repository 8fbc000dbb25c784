// ReportWriter: one perform table as a plain tab-separated text report: a banner with the
// report's name, a heading line of the columns the aggregation strategy selects (strategy 1
// leaves out column 0, strategy 2 column 1, every other strategy prints all columns), the
// totals line when there is a total row ("TOTAL" in place of column 0, the total row's
// values under the heading's columns), an empty line and the rows in the table's sorted
// row order (by key, then by text), so that one table always prints the same text.
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"
#include "reportdefs/reportdefs.h"

class PerformTable;
class PerformTableRow;

class ReportWriter {
  public:
    // Neither the table nor the total row (may be null) is owned.
    ReportWriter(RWEString name, PerformTable* table, PerformTableRow* totalRow, AggregationStrategy strategy);
    virtual ~ReportWriter();

    // Writes the report; 1 while the stream is still good afterwards, else 0 (every line
    // is still tried).
    int write(std::ostream& out);

  private:
    bool selected(int column) const;

    PerformTable* _table;
    PerformTableRow* _totalRow;
    AggregationStrategy _strategy;
    RWEString _name;
};
