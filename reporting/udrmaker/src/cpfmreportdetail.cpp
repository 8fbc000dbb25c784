// The "Summary" section of a message report: the answer's rows, headings and criteria.
#include "udrmaker/cpfmreportdetail.h"

#include <ostream>

#include "delimitedvalue.h"
#include "domtree/xmlelement.h"
#include "formula/stringfunctions.h"
#include "kit/collections.h"
#include "kitext/exception.h"

namespace {

constexpr char kDel = '\x7f';

}  // namespace

CPFMReportDetail::CPFMReportDetail(CvXMLElement& answer, RWEStringCollection& headings1,
                                   RWEStringCollection& headings2, int spreadsheetFormat, RWEString delimiter,
                                   RWEStringCollection& criteria)
    : ReportDetail(0.0, RWEString()),
      _headings1(headings1),
      _headings2(headings2),
      _spreadsheetFormat(spreadsheetFormat),
      _outputSeparator(delimiter.isNull() ? '\t' : delimiter(0)) {
    RWOrdered objects;
    answer.getNamedElements(objects, "DATA.OBJECT");
    _rows.reserve(objects.entries() + 16);
    for (size_t i = 0; i < objects.entries(); ++i) _rows.push_back(static_cast<CvXMLElement*>(objects.at(i)));
    const RWEString separator = answer.getAttribute("Separator");
    if (separator.isNull()) throw CvException("CPFMReportDetail: answer without Separator attribute");
    _inputSeparator = separator(0);
    _delimiter.assign(1, _outputSeparator);
    for (int i = 0; i < headings1.entries(); ++i) {
        const bool number = headings1[i] == "Direct" && i < headings2.entries() && headings2[i] == "Number";
        _directoryNumber.push_back(number ? 1 : 0);
        _anyDirectoryNumber |= number;
    }
    if (criteria.entries() > 0) insertCriteria(criteria);
}

CPFMReportDetail::~CPFMReportDetail() = default;

void CPFMReportDetail::insertRow(size_t at, const RWEString& text) {
    auto element = std::make_unique<CvXMLElement>(nullptr, "OBJECT");
    element->setAttribute("Class", "Table1", 0);
    element->appendCharacterData(text);
    _rows.insert(_rows.begin() + static_cast<std::ptrdiff_t>(std::min(at, _rows.size())), element.get());
    _made.push_back(std::move(element));
}

void CPFMReportDetail::insertCriteria(const RWEStringCollection& criteria) {
    // The first row split at its "NL" markers (each with the one character after it).
    if (!_rows.empty()) {
        const std::string s = _rows.front()->getCharacterDataString().str();
        if (s.find("NL") != std::string::npos) {
            size_t start = 0;
            size_t k = 0;
            for (size_t hit = s.find("NL"); hit != std::string::npos; hit = s.find("NL", start)) {
                ++k;
                insertRow(k, RWEString(s.data() + start, hit - start));
                start = hit + 3;
            }
            if (start < s.size()) insertRow(k + 1, RWEString(s.data() + start, s.size() - start));
            _rows.erase(_rows.begin());
        }
    }
    // The block: the parts of each text, "AND" between parts, "OR" between texts, an empty
    // row after the block.
    size_t p = 0;
    for (int j = 0; j < criteria.entries(); ++j) {
        if (j == 0) {
            insertRow(0, RWEString());
        } else {
            insertRow(p, RWEString());
            insertRow(p + 1, "OR");
            insertRow(p + 2, RWEString());
            p += 3;
        }
        const std::string c = criteria[j].str();
        size_t start = 0;
        for (size_t hit = c.find(" and "); hit != std::string::npos; hit = c.find(" and ", start)) {
            insertRow(p, RWEString(c.data() + start, hit - start));
            insertRow(p + 1, "AND");
            p += 2;
            start = hit + 5;
        }
        if (start < c.size()) {
            insertRow(p, RWEString(c.data() + start, c.size() - start));
            p += 1;
        }
    }
}

RWEString CPFMReportDetail::columnHeadings(int line) {
    if (line == 1) return _headings1.concat(_outputSeparator);
    if (line != 0) return _headings2.concat(_outputSeparator);
    RWEString text;
    for (int i = 0; i < _headings1.entries(); ++i) {
        if (i > 0) text += _outputSeparator;
        text += _headings1[i] + " " + (i < _headings2.entries() ? RWEString(_headings2[i]) : RWEString());
    }
    return text;
}

int CPFMReportDetail::writeVellEntityList(std::ostream& out) { return out ? 1 : 0; }

RWEString CPFMReportDetail::row(int i) {
    if (i < 0 || static_cast<size_t>(i) >= _rows.size())
        throw CvException("CPFMReportDetail: no row " + RWEString(i));
    const RWEString text = _rows[static_cast<size_t>(i)]->getCharacterDataString();
    const std::string& d = text.str();
    // The plain form: separators swapped, when no value needs more.
    if (!_spreadsheetFormat && !_anyDirectoryNumber &&
        d.find_first_of(std::string("\"\r\n") + kDel + _outputSeparator) == std::string::npos) {
        std::string out = d;
        for (char& c : out)
            if (c == _inputSeparator) c = _outputSeparator;
        return RWEString(out.data(), out.size());
    }
    std::string out;
    out.reserve(d.size() + 16);
    std::string value;
    size_t start = 0;
    for (size_t column = 0;; ++column) {
        const size_t end = d.find(_inputSeparator, start);
        value.assign(d, start, end == std::string::npos ? std::string::npos : end - start);
        for (char& c : value)
            if (c == kDel) c = '|';
        if (column > 0) out += _outputSeparator;
        // The spreadsheet form is decided on the value as the answer gave it.
        const bool wrap = _spreadsheetFormat && udrout::spreadsheetForm(value);
        if (column < _directoryNumber.size() && _directoryNumber[column])
            value = CvExpFormatPhoneFunctionNode::reformat(RWEString(value.data(), value.size())).str();
        udrout::appendValue(out, value, _delimiter, wrap);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return RWEString(out.data(), out.size());
}
