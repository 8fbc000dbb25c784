// CPFMReportDetail: the "Summary" section of a call-processing-failure message report: the
// rows of the message query's answer (DATA.OBJECT, values separated by the answer's
// "Separator") as lines joined by the delimiter (a tab when it is empty), the column headings
// of the report's fields, the telephone form of columns headed "Direct" / "Number", the
// spreadsheet form ="0..." of values with a leading zero, and with criteria a block of
// criteria rows on top ("AND" between the parts of a text, "OR" between texts) and the first
// row split at its "NL" markers.
//
// A "|" inside a value travels as DEL: each value is written with DEL turned back into "|",
// and a value holding the delimiter or a line end is written in double quotes (inner ones
// doubled). The answer's row elements stay the answer's (it must outlive the detail); the
// heading collections must outlive it too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kitext/rwestring.h"
#include "kitext/stringcollection.h"
#include "reportctl/reportdetail.h"

class CvXMLElement;

class CPFMReportDetail : public ReportDetail {
  public:
    // "CPFMReportDetail: answer without Separator attribute" when the answer names none.
    CPFMReportDetail(CvXMLElement& answer, RWEStringCollection& headings1, RWEStringCollection& headings2,
                     int spreadsheetFormat, RWEString delimiter, RWEStringCollection& criteria);
    ~CPFMReportDetail() override;

    // 0: "heading1 heading2" per column; 1: the first lines; otherwise the second lines.
    RWEString columnHeadings(int line) override;
    int rows() override { return static_cast<int>(_rows.size()); }
    int columnCount() override { return _headings1.entries(); }
    int writeVellEntityList(std::ostream& out) override;
    RWEString nameAndLabel() override { return RWEString(); }
    // Row i (0-based); a bad number in a directory-number column raises the formatter's
    // CvException, an index outside the rows "CPFMReportDetail: no row i".
    RWEString row(int i) override;
    RWEString totalRow() override { return RWEString(); }
    int hasTotalRow() override { return 1; }

    bool directoryNumber(int column) const { return _directoryNumber.at(static_cast<size_t>(column)) != 0; }

  private:
    void insertRow(size_t at, const RWEString& text);
    void insertCriteria(const RWEStringCollection& criteria);

    std::vector<CvXMLElement*> _rows;                  // the answer's, or _made
    std::vector<std::unique_ptr<CvXMLElement>> _made;  // rows of the detail's own
    RWEStringCollection& _headings1;
    RWEStringCollection& _headings2;
    std::vector<int> _directoryNumber;
    int _spreadsheetFormat;
    char _outputSeparator;
    char _inputSeparator;
    std::string _delimiter;  // the output separator as text
    bool _anyDirectoryNumber = false;
};
