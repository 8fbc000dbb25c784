#include "reportctl/reportcontrol.h"

#include <ostream>

#include "domtree/xmlelement.h"
#include "kitext/tokenizer.h"
#include "reportctl/reportdetail.h"
#include "reportgen/reportspoolfile.h"
#include "sysutil/loguser.h"

namespace {

const char* const kControlMarker = "_VELL_CONTROL_INFORMATION_";

RWEString decimal(int n) { return RWEString::format("%d", n); }

// The last component of a path.
RWEString baseName(const RWEString& path) {
    const std::string& s = path.str();
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? path : RWEString(s.substr(slash + 1));
}

}  // namespace

// ReportPage

ReportPage::ReportPage(const RWEString& name, const RWEString& subtitle, const RWEString& footer,
                       int pageNumber)
    : _name(name), _subtitle(subtitle), _footer(footer), _pageNumber(pageNumber) {}

ReportPage::~ReportPage() = default;

void ReportPage::addMatrix(ReportMatrix* matrix) {
    if (matrix) _matrices.emplace_back(matrix);
}

ReportMatrix* ReportPage::matrix(int i) const {
    return i >= 0 && i < matrixCount() ? _matrices[static_cast<size_t>(i)].get() : nullptr;
}

ReportMatrix* ReportPage::matrixOfType(ReportDataType type) const {
    for (const auto& m : _matrices)
        if (m->dataType() == type) return m.get();
    return nullptr;
}

int ReportPage::writeData(std::ostream& out) {
    out << _name << '\n';
    for (const auto& m : _matrices)
        if (!m->detail()->writeData(out)) return 0;
    return out.good() ? 1 : 0;
}

int ReportPage::writeVellData(std::ostream& out, int& pageCounter) {
    out << "PAGE\t" << pageCounter << '\t' << _name << '\n';
    ++pageCounter;
    for (const auto& m : _matrices)
        if (!m->detail()->writeVellData(out)) return 0;
    return out.good() ? 1 : 0;
}

// ReportMatrix

ReportMatrix::ReportMatrix(ReportPage* page, ReportDetail* detail, const RWEString& name,
                           ReportDataType type, ReportControlData& data, const RWEString& blankLabel)
    : _page(page), _detail(detail), _name(name), _type(type), _data(data), _blankLabel(blankLabel) {
    if (_detail) _detail->matrix(this);
    if (_page) _page->addMatrix(this);
}

ReportMatrix::~ReportMatrix() = default;

// ReportControl

ReportControl::ReportControl(const RWEString& directory, Tokenizer& controlLine, LogUser& log,
                             ReportControlData& data, int n)
    : ReportControl(directory, log, data, n) {
    readControlLine(controlLine);
}

ReportControl::ReportControl(const RWEString& directory, LogUser& log, ReportControlData& data, int n)
    : _directory(directory), _log(log), _data(data), _fields(controlFieldCount) {
    if (n > 0 && n < 1000) _pages.reserve(static_cast<size_t>(n));
}

ReportControl::~ReportControl() = default;

void ReportControl::readControlLine(Tokenizer& controlLine) {
    _fields.assign(controlFieldCount, RWEString());
    for (int i = 0; i < controlFieldCount; ++i) {
        RWEString field = controlLine.next('|');
        if (controlLine.done()) break;
        _fields[static_cast<size_t>(i)] = field;
    }
}

void ReportControl::addReportControlData(Tokenizer& controlLine) { readControlLine(controlLine); }

RWEString ReportControl::controlField(int i) const {
    return i >= 0 && i < controlFieldCount ? _fields[static_cast<size_t>(i)] : RWEString();
}

RWEString ReportControl::makeFile(const RWEString& name) {
    if (name.str().starts_with('/') || _directory.isNull()) return name;
    RWEString path = _directory;
    if (!path.str().ends_with('/')) path.append("/");
    path.append(name);
    return path;
}

ReportPage* ReportControl::makePage(const RWEString& name, const RWEString& subtitle,
                                    const RWEString& footer) {
    return new ReportPage(name, subtitle, footer, ++_pagesMade);
}

void ReportControl::addPage(ReportPage* page) {
    if (!page) return;
    _pages.emplace_back(page);
    if (_confidence) markFixedHeadings(page);
}

ReportPage* ReportControl::page(int i) const {
    return i >= 0 && i < pageCount() ? _pages[static_cast<size_t>(i)].get() : nullptr;
}

ReportPage* ReportControl::specialPage(ReportDataType type) const {
    for (const auto& p : _pages)
        if (p->matrixOfType(type)) return p.get();
    return nullptr;
}

void ReportControl::markFixedHeadings(ReportPage* page) {
    for (int i = 0; i < page->matrixCount(); ++i) {
        ReportMatrix* m = page->matrix(i);
        if (m->dataType() == 1 && m->detail()) m->detail()->fixedHeading(1);
    }
}

void ReportControl::setConfidence(int on) {
    _confidence = on != 0;
    if (_confidence)
        for (const auto& p : _pages) markFixedHeadings(p.get());
}

int ReportControl::numSumCols() {
    const ReportPage* p = specialPage(1);
    if (!p) return 0;
    ReportDetail* d = p->matrixOfType(1)->detail();
    return d ? d->columnCount() : 0;
}

RWEString ReportControl::sumSortInfo() { return _data.sumSortInfo(); }
RWEString ReportControl::indSortInfo() { return _data.indSortInfo(); }
RWEString ReportControl::rawSortInfo() { return _data.rawSortInfo(); }
RWEString ReportControl::hideFields() { return _data.hideFields(); }

int ReportControl::writeVellControl(std::ostream& out) {
    auto line = [&out](const char* key, const RWEString& value) { out << key << '\t' << value << '\n'; };
    out << "\n\n" << kControlMarker << '\n';
    line("rptname", _data.reportName());
    line("rptType", _data.reportType());
    line("usrMacro", _data.userDefinedMacro());
    line("toScreen", decimal(_data.toDisplay()));
    line("toPrint", decimal(_data.toPrinter()));
    line("toFile", decimal(_data.toFile()));
    line("sDirName", _data.directory());
    line("sFileName", _data.reportFile());
    line("iFileFormat", decimal(_data.fileFormat()));
    line("SumSortInfo", sumSortInfo());
    line("IndSortInfo", indSortInfo());
    line("RawSortInfo", rawSortInfo());
    line("HideFields", hideFields());
    line("NumSumCols", decimal(numSumCols()));
    line("ElementAndTime", decimal(_elementAndTime));
    line("Confidence", decimal(_confidence));
    line("SummaryPage", decimal(_summaryPage));
    line("PageCount", decimal(pageCount()));
    for (int i = 0; i < pageCount(); ++i) {
        const ReportPage* p = _pages[static_cast<size_t>(i)].get();
        out << "Page" << i + 1 << '\t' << p->pageNumber() << '\t' << p->name() << '\n';
        out << "DataFile" << i + 1 << '\t' << p->dataFile() << '\n';
    }
    out << kControlMarker << '\n';
    out.flush();
    return out.good() ? 1 : 0;
}

CvXMLElement* ReportControl::makeReportXML() {
    auto* report = new CvXMLElement(nullptr, "REPORT");
    report->setAttribute("Name", _data.reportName(), 1);
    report->setAttribute("Directory", _directory, 1);
    report->setAttribute("Pages", decimal(pageCount()), 1);
    for (const auto& p : _pages) {
        CvXMLElement* page = report->appendElement("PAGE");
        page->setAttribute("Number", decimal(p->pageNumber()), 1);
        page->setAttribute("Name", p->name(), 1);
    }
    if (_pages.empty()) report->appendElement("PAGE");
    return report;
}

RWEString ReportControl::dataFileName(const ReportPage& page) {
    RWEString base = baseName(_data.reportFile());
    if (base.isNull()) base = "report";
    return makeFile(RWEString::format("%s.%d.dat", base.data(), page.pageNumber()));
}

void ReportControl::prepareDataFiles() {
    for (const auto& p : _pages) p->dataFile(dataFileName(*p));
}

void ReportControl::fileError(const RWEString& what, const RWEString& path) {
    _log.logError(RWEString("Error. Unable to write the report " + what + ": " + path + "\n").data(),
                  nullptr);
}

int ReportControl::writeControlFile(const RWEString& path) {
    ReportSpoolFile out(path, ReportSpoolFile::Truncate);
    if (!out.isOpen()) {
        fileError("control file", path);
        return 0;
    }
    for (int i = 0; i < controlFieldCount; ++i) {
        if (i) out << '|';
        out << _fields[static_cast<size_t>(i)];
    }
    out << '\n';
    const int written = writeVellControl(out);
    if (!out.close() || !written) {
        fileError("control file", path);
        return 0;
    }
    return 1;
}

int ReportControl::writeDataFiles() {
    for (const auto& p : _pages) {
        if (p->dataFile().isNull()) p->dataFile(dataFileName(*p));
        ReportSpoolFile out(p->dataFile(), ReportSpoolFile::Truncate);
        const int written = out.isOpen() && p->writeData(out);
        if (!out.close() || !written) {
            fileError("data file", p->dataFile());
            return 0;
        }
    }
    return 1;
}

int ReportControl::writeVellFile(const RWEString& path) {
    ReportSpoolFile out(path, ReportSpoolFile::Truncate);
    if (!out.isOpen()) {
        fileError("file", path);
        return 0;
    }
    int counter = 1;
    int written = 1;
    for (const auto& p : _pages)
        if (!(written = p->writeVellData(out, counter))) break;
    if (written) written = writeVellControl(out);
    if (!out.close() || !written) {
        fileError("file", path);
        return 0;
    }
    return 1;
}
