// The report control library: one report's output laid out as pages of matrices.
//
//   ReportControl  collects the pages of one report and writes its files;
//   ReportPage     one page: a title and the matrices in the order they were made;
//   ReportMatrix   one section of a page, showing one ReportDetail.
//
// Ownership: the control owns the pages added to it (addPage), a page the matrices made on
// it, a matrix its detail. The ReportControlData given to the control and to the matrices
// belongs to the caller and must outlive them.
//
// Files. Every file is created with mode 0644 (the process umask applies on top), since
// report files hold network data; an existing file is truncated.
//
// Control line: the Tokenizer given to the constructor (or to addReportControlData) is
// read for 18 fields separated by '|'; missing fields are empty, further ones are ignored.
//
// Control section (writeVellControl): two empty lines, the line
// "_VELL_CONTROL_INFORMATION_", one "key\tvalue" line per setting in this order, and the
// marker line again:
//   rptname        ReportControlData::reportName()
//   rptType        reportType()
//   usrMacro       userDefinedMacro()
//   toScreen       toDisplay(), decimal
//   toPrint        toPrinter(), decimal
//   toFile         toFile(), decimal
//   sDirName       directory()
//   sFileName      reportFile()
//   iFileFormat    fileFormat(), decimal
//   SumSortInfo    sumSortInfo() of the control (virtual)
//   IndSortInfo    indSortInfo() of the control
//   RawSortInfo    rawSortInfo() of the control
//   HideFields     hideFields() of the control
//   NumSumCols     numSumCols() of the control, decimal
//   ElementAndTime 0 or 1
//   Confidence     0 or 1
//   SummaryPage    the confidence summary page number (-1 when none)
//   PageCount      the number of pages
//   Page<i>        page i's number, a tab and its title (i from 1, in page order)
//   DataFile<i>    page i's data file name (empty before prepareDataFiles)
//
// Control file (writeControlFile): the 18 control-line fields joined by '|' on one line,
// then the control section.
//
// Data file of a page (writeDataFiles, one per page, named by prepareDataFiles as
// "<directory>/<base>.<page number>.dat", base = the file name of
// ReportControlData::reportFile(), or "report" when that is empty): the page title on the
// first line, then for each matrix of the page the detail's writeData lines (its header
// lines, heading lines 0 and 1, its rows, its total and highest rows; columns joined by the
// detail's separator), matrices one after the other.
//
// Report file (writeVellFile): every page through ReportPage::writeVellData with a page
// counter from 1, then the control section. A page there is a line "PAGE\t<counter>\t<title>"
// followed by each matrix's writeVellData lines.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "kitext/rwestring.h"
#include "reportdefs/reportcontroldata.h"
#include "reportdefs/reportdatatype.h"

class CvXMLElement;
class LogUser;
class ReportControl;
class ReportDetail;
class ReportMatrix;
class Tokenizer;

class ReportPage {
  public:
    ReportPage(const RWEString& name, const RWEString& subtitle, const RWEString& footer,
               int pageNumber);
    ReportPage(const ReportPage&) = delete;
    ReportPage& operator=(const ReportPage&) = delete;
    // Deletes the matrices, and with them their details.
    virtual ~ReportPage();

    int pageNumber() const { return _pageNumber; }
    const RWEString& name() const { return _name; }
    const RWEString& subtitle() const { return _subtitle; }
    const RWEString& footer() const { return _footer; }
    // Called by the ReportMatrix constructor; the page owns the matrix from then on.
    void addMatrix(ReportMatrix* matrix);
    int matrixCount() const { return static_cast<int>(_matrices.size()); }
    // Matrix i, or null outside 0 .. matrixCount()-1.
    ReportMatrix* matrix(int i) const;
    // The first matrix of that data type, or null.
    ReportMatrix* matrixOfType(ReportDataType type) const;

    // The data file's lines (title, then every matrix's writeData); 1 when the stream is
    // good afterwards.
    int writeData(std::ostream& out);
    // "PAGE\t<counter>\t<title>", then every matrix's writeVellData; advances the counter
    // by one. 0 when the stream failed.
    int writeVellData(std::ostream& out, int& pageCounter);

    const RWEString& dataFile() const { return _dataFile; }
    void dataFile(const RWEString& path) { _dataFile = path; }

  private:
    RWEString _name;
    RWEString _subtitle;
    RWEString _footer;
    int _pageNumber;
    RWEString _dataFile;
    std::vector<std::unique_ptr<ReportMatrix>> _matrices;
};

class ReportMatrix {
  public:
    // Attaches a matrix showing `detail` to `page` (which owns it); the matrix owns the
    // detail and gives it its separator (the data's separator() when not empty). A null
    // page leaves the matrix to the caller.
    ReportMatrix(ReportPage* page, ReportDetail* detail, const RWEString& name, ReportDataType type,
                 ReportControlData& data, const RWEString& blankLabel);
    ReportMatrix(const ReportMatrix&) = delete;
    ReportMatrix& operator=(const ReportMatrix&) = delete;
    virtual ~ReportMatrix();

    ReportPage* page() const { return _page; }
    ReportDetail* detail() const { return _detail.get(); }
    const RWEString& name() const { return _name; }
    ReportDataType dataType() const { return _type; }
    ReportControlData& controlData() const { return _data; }
    const RWEString& blankLabel() const { return _blankLabel; }
    // The item an N-highest section reports: the control data's nHighField().
    RWEString nHighField() const { return _data.nHighField(); }

  private:
    ReportPage* _page;
    std::unique_ptr<ReportDetail> _detail;
    RWEString _name;
    ReportDataType _type;
    ReportControlData& _data;
    RWEString _blankLabel;
};

class ReportControl {
  public:
    enum { controlFieldCount = 18 };

    // A control writing into `directory`, with the 18 fields of `controlLine`. `n` is a
    // hint of how many pages come (the callers pass 20, or 1); it sets no limit.
    ReportControl(const RWEString& directory, Tokenizer& controlLine, LogUser& log,
                  ReportControlData& data, int n);
    // Without a control line (all fields empty until addReportControlData).
    ReportControl(const RWEString& directory, LogUser& log, ReportControlData& data, int n);
    ReportControl(const ReportControl&) = delete;
    ReportControl& operator=(const ReportControl&) = delete;
    // Deletes the pages, their matrices and details.
    virtual ~ReportControl();

    // The path of a file of the report: `name` in the control's directory (a name with a
    // '/' at its start is kept as it is).
    virtual RWEString makeFile(const RWEString& name);
    // Writes the control section; 1 when the stream is good afterwards.
    virtual int writeVellControl(std::ostream& out);
    // A new page numbered after the pages made before it (from 1); not yet added.
    virtual ReportPage* makePage(const RWEString& name, const RWEString& subtitle,
                                 const RWEString& footer);
    // The column count of the detail of the first summary matrix (data type 1), else 0.
    virtual int numSumCols();
    // The control data's settings.
    virtual RWEString sumSortInfo();
    virtual RWEString indSortInfo();
    virtual RWEString rawSortInfo();
    virtual RWEString hideFields();

    // Appends the page; the control owns it from then on. A null page is ignored.
    void addPage(ReportPage* page);
    int pageCount() const { return static_cast<int>(_pages.size()); }
    // Page i (0 .. pageCount()-1) in the order added, or null.
    ReportPage* page(int i) const;
    // The first page with a matrix of that data type, or null.
    ReportPage* specialPage(ReportDataType type) const;

    // Replaces the control-line fields with those of the tokenizer.
    void addReportControlData(Tokenizer& controlLine);
    // Control-line field i (0 .. 17), or an empty text.
    RWEString controlField(int i) const;
    void setElementAndTime(int on) { _elementAndTime = on != 0; }
    int isElementAndTime() const { return _elementAndTime; }
    // Marks a confidence report: the summary sections (data type 1) get the fixed heading.
    void setConfidence(int on);
    int isConfidence() const { return _confidence; }
    void setConfidenceSummaryPageNumber(int page) { _summaryPage = page; }
    int confidenceSummaryPageNumber() const { return _summaryPage; }

    // A new element "REPORT" (Name, Directory, Pages) with one child "PAGE" (Number, Name)
    // per page, or one bare "PAGE" when there are none; the caller owns it.
    CvXMLElement* makeReportXML();

    // Names every page's data file.
    void prepareDataFiles();
    // The control file; 0 when it could not be written (the reason is logged).
    int writeControlFile(const RWEString& path);
    // Every page's data file (a page prepareDataFiles did not name is named now); 0 at the
    // first that could not be written.
    int writeDataFiles();
    // The whole report as one file; 0 when it could not be written.
    int writeVellFile(const RWEString& path);

    const RWEString& directory() const { return _directory; }
    ReportControlData& controlData() const { return _data; }
    LogUser& logUser() const { return _log; }

  private:
    void readControlLine(Tokenizer& controlLine);
    void markFixedHeadings(ReportPage* page);
    RWEString dataFileName(const ReportPage& page);
    void fileError(const RWEString& what, const RWEString& path);

    RWEString _directory;
    LogUser& _log;
    ReportControlData& _data;
    std::vector<RWEString> _fields;
    std::vector<std::unique_ptr<ReportPage>> _pages;
    int _pagesMade = 0;
    int _elementAndTime = 0;
    int _confidence = 0;
    int _summaryPage = -1;
};
