// ReportDetail: the base of every detail section a report matrix shows, and
// ReportLineOffset, the seven integer words a section gives for one of its lines.
//
// A section answers its headings line by line, its rows and totals as texts whose columns
// are joined by separator(), and a few descriptive texts. The base answers empty texts and
// zero counts for the operations a section does not override; the descriptive texts come
// from the report control data of the matrix that shows the section (empty without one).
// The matrix that shows a detail owns it (reportctl/reportcontrol.h).
#pragma once

#include <iosfwd>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class ReportMatrix;

class ReportLineOffset {
  public:
    enum { wordCount = 7 };
    ReportLineOffset() = default;
    ReportLineOffset(int w0, int w1, int w2, int w3, int w4, int w5, int w6);

    // Word i; 0 outside 0 .. 6.
    int word(int i) const;
    void word(int i, int value);
    friend bool operator==(const ReportLineOffset& a, const ReportLineOffset& b);

  private:
    int _words[wordCount] = {};
};

class ReportDetail : public RWCollectable {
  public:
    ReportDetail(double confidenceFactor, const RWEString& text);
    ReportDetail(const ReportDetail&) = delete;
    ReportDetail& operator=(const ReportDetail&) = delete;
    ~ReportDetail() override;

    // Heading line `line` of the section (lines 0 and 1 are written).
    virtual RWEString columnHeadings(int line);
    virtual int rows();
    virtual int columnCount();
    // hasTotalRow() plus hasMaxRow().
    virtual int totalRowCount();
    // The header lines, the name and label line (when not empty), heading lines 0 and 1,
    // the rows, the total and highest rows and the footer lines, one per line; 1 when the
    // stream is good afterwards.
    virtual int writeData(std::ostream& out);
    // Nothing; 1 when the stream is good.
    virtual int writeVellEntityList(std::ostream& out);
    // As writeData.
    virtual int writeVellData(std::ostream& out);
    // All words 0.
    virtual ReportLineOffset lineOffset(int line);
    virtual RWEString folderName();
    virtual RWEString scenarioName();
    virtual RWEString labelDefinition();
    // The label text the matrix was made with.
    virtual RWEString blankLabel();
    // The matrix's name.
    virtual RWEString reportLabel();
    virtual RWEString dateTimeScope();
    virtual RWEString scheduledTime();
    virtual RWEString highlightBy();
    virtual RWEString highlightByLine();
    virtual RWEString sortBy();
    virtual RWEString nameAndLabel();
    // The rows alone, one per line.
    virtual std::ostream& writeRawData(std::ostream& out);
    // Data row i, its columns joined by separator(); empty here.
    virtual RWEString row(int i);
    virtual RWEString totalRow();
    virtual RWEString maxRow();
    virtual int hasTotalRow();
    virtual int hasMaxRow();
    virtual RWEString confidenceTotalRow();
    virtual RWEString controlData(int line);

    // The column separator: the control data's separator() of the matrix that shows the
    // detail when that is not empty, else a tab (also before a matrix shows it).
    const RWEString& separator() const { return _separator; }
    void separator(const RWEString& separator) { _separator = separator; }
    // Texts written before and after the rows: the base text, and nothing.
    RWEString headerLines() const { return _text; }
    RWEString footerLines() const { return RWEString(); }
    // The first perform-table column a data row shows (1: column 0 is the row's key).
    int dataStartColumn() const { return _dataStartColumn; }
    void dataStartColumn(int column) { _dataStartColumn = column; }

    double confidenceFactor() const { return _confidenceFactor; }
    const RWEString& text() const { return _text; }
    // Set by the report control library: the matrix that shows the detail (not owned) and
    // the fixed-heading flag (the control sets it on the summary sections of a confidence
    // report).
    ReportMatrix* matrix() const { return _matrix; }
    void matrix(ReportMatrix* matrix);
    int isFixedHeading() const { return _fixedHeading; }
    void fixedHeading(int on) { _fixedHeading = on != 0; }

  private:

    double _confidenceFactor;
    RWEString _text;
    RWEString _separator{"\t"};
    ReportMatrix* _matrix = nullptr;
    int _fixedHeading = 0;
    int _dataStartColumn = 1;
};
