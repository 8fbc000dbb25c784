// The detail sections that show perform tables:
//   ReportDetailTable   a whole table with an optional totals row; its rows are fixed when
//                       the section is made, in the order the table's row store walks them;
//   ReportDetailSub     one sub-table with an optional totals row, read on every call;
//   ReportDetailCPFail  a ReportDetailTable of a call-processing-failure summary with an
//                       extra "Highest" row.
// Data rows show the table's columns from dataStartColumn() on; the totals, highest and
// confidence rows show them from column 2 whatever dataStartColumn() says. Columns are
// joined by the section's separator(). What a section does not override (the entity
// list, which writes nothing; the report label; the control data, empty) is the base's.
#pragma once

#include <vector>

#include "perftable/handles.h"
#include "perftable/subtable.h"
#include "reportctl/reportdetail.h"

class ReportDetailTable : public ReportDetail {
  public:
    // Either handle may be invalid (no table: no rows; no totals: no totals row).
    ReportDetailTable(const PerformTableHandle& table, const PerformRowHandle& totals,
                      double confidenceFactor, const RWEString& text);
    ~ReportDetailTable() override;

    // "File Type\tAvailable Data Percent " while the fixed-heading flag is set; else the
    // headings of the columns from dataStartColumn() on: a column's SQL text when it has
    // one, else its heading for the line.
    RWEString columnHeadings(int line) override;
    int rows() override;
    int columnCount() override;
    // Row i of the rows taken at construction; empty outside 0 .. rows()-1.
    RWEString row(int i) override;
    // "TOTALS" + blankLabel() + separator + the totals row from column 2; empty without one.
    RWEString totalRow() override;
    int hasTotalRow() override;
    // The totals row from column 2 alone; empty without one.
    RWEString confidenceTotalRow() override;

    const PerformTableHandle& table() const { return _table; }
    const PerformRowHandle& totals() const { return _totals; }

  private:
    PerformTableHandle _table;
    PerformRowHandle _totals;
    std::vector<PerformRowHandle> _tableRows;
};

class ReportDetailSub : public ReportDetail {
  public:
    ReportDetailSub(const PerformSubTable& subTable, const PerformRowHandle& totals,
                    double confidenceFactor, const RWEString& text);
    ~ReportDetailSub() override;

    // As ReportDetailTable's, over the sub-table, without the fixed heading.
    RWEString columnHeadings(int line) override;
    int rows() override;
    int columnCount() override;
    RWEString row(int i) override;
    RWEString totalRow() override;
    int hasTotalRow() override;
    // The block's first line: the heading of the summary row's label column and the name
    // of the matrix that shows the block (the element or the time stamp of the page).
    RWEString nameAndLabel() override;
    // The rows in the text order of their fields, first field first (element pages: by
    // time, time pages: by the element shown first), not in the table's hash order.
    std::ostream& writeRawData(std::ostream& out) override;

    const PerformSubTable& subTable() const { return _subTable; }

  private:
    PerformSubTable _subTable;
    PerformRowHandle _totals;
};

class ReportDetailCPFail : public ReportDetailTable {
  public:
    // The base text is empty.
    ReportDetailCPFail(const PerformTableHandle& table, const PerformRowHandle& totals,
                       const PerformRowHandle& highest, double confidenceFactor);
    ~ReportDetailCPFail() override;

    // "Highest" + separator + the highest row from column 2 (no blank label); empty
    // without one.
    RWEString maxRow() override;
    int hasMaxRow() override;

  private:
    PerformRowHandle _highest;
};
